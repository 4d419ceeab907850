#pragma once
// The directed attribute sweep of a step that fills only what the rules map (and what is
// required): in the hosted modes the required area row by row; on the self-mode product-attribute
// page one snapshot scan with its passes and the re-check; otherwise a bounded number of passes
// over the required placeholders. Every path learns what was filled, writes the learned settings
// to the config document and, when the sweep succeeds, marks the product so that the pre-save
// check skips its own attribute re-check. Also the rule-order fill of the folded further
// attributes and the one-time follow-up of the 中国省份 row the ERP adds after the origin is set.
#include "attributes/attr_form_rows.h"
#include "attributes/attr_rules.h"
#include "attributes/attr_select_rows.h"
#include "attributes/attr_snapshot_fill.h"
#include "attributes/attr_value_rows.h"
#include "attributes/high_concern.h"
#include "attributes/material_rows.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorrel::attributes {

class MappedAttrFill {
public:
    MappedAttrFill(AutomationEngine& engine, AttrFormRows& rows, AttrRules& rules, AttrValueRows& values, AttrSelectRows& selects,
                   MaterialRows& material, HighConcernRows& high_concern, AttrSnapshotFill& snapshot)
        : engine_(engine), rows_(rows), rules_(rules), values_(values), selects_(selects), material_(material),
          high_concern_(high_concern), snapshot_(snapshot) {}

    // The number of mapped passes for E placeholders empty at the start: min(max(4, E+2), 8).
    static int max_mapped_passes(int empty_at_start);
    // Which sweep a step takes: "hosted", "pop" or "mapped".
    static std::string path_for(const std::string& mode_key, const std::string& attr_fill_scope);

    bool _run_pop_product_attrs_mapped_select_fast(const Json& step, const std::string& cb_root_checkbox, bool need_numeric_pass,
                                                   const std::vector<std::string>& numeric_scan_roots,
                                                   const std::string& ph_xpath_primary, const std::string& ph_xpath_fallback,
                                                   bool mapped_split_required_other = false);
    int _fill_other_attrs_by_mapping_rules_ordered(const Json& step);
    // scopes: none for the mode's default areas.
    bool _fill_china_province_if_present_once(const std::vector<std::string>& scopes = {}, const Json* rules_storage = nullptr,
                                              const std::vector<RulePair>* attr_rules = nullptr);
    std::vector<std::string> _resolve_china_province_search_scopes(const std::vector<std::string>& scopes = {});

private:
    int hosted_path(const Json& step, const std::string& cb_root, bool need_numeric_pass, const std::vector<RulePair>& pairs,
                    const Json& records);
    int pop_path(const Json& step, const std::string& cb_root, bool need_numeric_pass, const std::vector<RulePair>& pairs,
                 const Json& records);
    int mapped_passes(const Json& step, const std::string& cb_root, bool need_numeric_pass,
                      const std::vector<std::string>& numeric_scan_roots, const std::string& primary,
                      const std::string& fallback, const std::vector<RulePair>& pairs, const Json& records);
    // One chosen placeholder of the mapped passes; true when it was counted.
    bool fill_unmapped_required(const Element& ph, const std::vector<RulePair>& pairs, const Json& records,
                                std::set<std::string>& skip);
    // The labels of the required selects the hosted final check finds still empty.
    std::vector<std::string> hosted_final_check(const std::string& primary, const std::string& fallback);
    // The label (48 characters) of the chemicals row when it shows an answer while the page's
    // red message under it stands; empty otherwise.
    std::string unconfirmed_chemicals_answer();
    void learn_quietly(const std::string& label, const std::string& chosen, bool had_mapping);
    void pause(double seconds);

    AutomationEngine& engine_;
    AttrFormRows& rows_;
    AttrRules& rules_;
    AttrValueRows& values_;
    AttrSelectRows& selects_;
    MaterialRows& material_;
    HighConcernRows& high_concern_;
    AttrSnapshotFill& snapshot_;
};

}  // namespace quorrel::attributes
