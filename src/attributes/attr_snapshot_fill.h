#pragma once
// One-scan filling of an attribute area: a single page script reads every row of the area into
// a snapshot (label, required, kind, empty placeholder, what it shows), then fixed passes fill
// from it: material items, number and plain value rows, selects a rule names (in rule order),
// required selects by rule or first option, and required checkbox groups with nothing ticked.
// The passes update the snapshot rows instead of reading the page again.
//
// Also here: the checkbox passes used by the other attribute fills, and the required-attribute
// re-check (one script lists the required rows still empty; they are filled again, optionally
// within a deadline and an item budget).
//
// Every operation expects the caller to hold the zero-implicit-wait scope.
#include "attributes/attr_form_rows.h"
#include "attributes/attr_rules.h"
#include "attributes/attr_select_rows.h"
#include "attributes/high_concern.h"
#include "attributes/material_rows.h"

#include <string>
#include <vector>

namespace quorrel::attributes {

struct AttrSnapshot {
    std::vector<AttrSnapshotRow> rows;   // page order
    std::vector<Element> checkbox_groups;  // every group under the root, ticked or not
    std::string scope;
    Element root;  // empty: no root found
};

class AttrSnapshotFill {
public:
    AttrSnapshotFill(AutomationEngine& engine, AttrFormRows& rows, AttrRules& rules, AttrSelectRows& selects,
                     MaterialRows& material, HighConcernRows& high_concern)
        : engine_(engine), rows_(rows), rules_(rules), selects_(selects), material_(material), high_concern_(high_concern) {}

    AttrSnapshot _scan_product_attrs_snapshot(const std::string& area_xpath = AttrFormRows::PRODUCT_AREA);
    int _fill_product_attrs_from_snapshot(AttrSnapshot& snapshot, const Json& step, bool need_numeric_pass = false,
                                          const Json& rules_storage = Json::array(),
                                          const std::vector<RulePair>& attr_rules = {});
    bool _fill_snapshot_numeric_row(AttrSnapshotRow& snap, const Json& records, bool only_mapped = false);

    // Checkbox groups already found; rules: records (none: the stored records).
    int _process_checkbox_groups_list(const std::vector<Element>& groups, const Json& step, const Json& rules = Json::array());
    // The wholly unticked groups under the area (default the required area).
    int _process_unchecked_checkboxes(const std::string& area_xpath, const Json& step);

    // The required re-check; the number of items filled.
    int _verify_required_empty_product_attrs(const std::string& area_xpath, const std::vector<RulePair>& attr_rules,
                                             const Json& rules_storage, const Json& step_config, double max_scan_sec = 1.0,
                                             bool preflight_fast = false, double max_fill_sec = 0.0, int max_fill_items = 0);

    // "a、b、c" of the first six labels (each cut to 20 characters), then " 等{n}项" past six.
    static std::string skipped_labels_text(const std::vector<std::string>& labels);

private:
    bool snap_required(AttrSnapshotRow& snap);
    bool snap_material(const AttrSnapshotRow& snap) const;
    int rule_pass(AttrSnapshot& snapshot, const Json& records);
    void learn_quietly(const std::string& title, const std::string& chosen, bool had_mapping, bool material_ok);
    void pause(double seconds);

    AutomationEngine& engine_;
    AttrFormRows& rows_;
    AttrRules& rules_;
    AttrSelectRows& selects_;
    MaterialRows& material_;
    HighConcernRows& high_concern_;
};

}  // namespace quorrel::attributes
