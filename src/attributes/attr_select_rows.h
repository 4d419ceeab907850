#pragma once
// Row-level select fillers shared by the attribute passes: a row's select by option keyword (the
// first option as fall-back), the ERP's wrapped select (d-selector) committed so that the pick
// sticks, the emptiness test and fill of a snapshot row, every required select of the required
// area, mapped selects reached through their empty placeholders, and the next required select
// that no rule maps. Every row is handled in its own error guard.
#include "attributes/attr_form_rows.h"
#include "attributes/attr_rules.h"
#include "attributes/attr_value_rows.h"
#include "attributes/high_concern.h"
#include "attributes/material_rows.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorrel::attributes {

class AttrSelectRows {
public:
    static constexpr const char* HIGH_CONCERN_DEFAULT = "无(None)";
    static constexpr const char* MATERIAL_FILLED = "material-filled";

    AttrSelectRows(AutomationEngine& engine, AttrFormRows& rows, AttrRules& rules, AttrValueRows& values,
                   MaterialRows& material, HighConcernRows& high_concern)
        : engine_(engine), rows_(rows), rules_(rules), values_(values), material_(material), high_concern_(high_concern) {}

    bool _fill_ant_select_in_row_by_keyword(const Element& row, const std::string& keyword, bool fast = false);
    std::string _fill_d_selector_attr_row(const Element& row, const Element& placeholder = {},
                                          const std::string& keyword = "");
    // The high-concern chemicals row answered with `keyword` (empty: the row's none answer) as
    // far as the page takes it: the answer the row shows once it stands (a tag on a multiple
    // select, the row's red message gone); a wrapped select whose message stays is committed
    // once more for the same answer. First: that answer, "" when the page took none; second:
    // whether the wrapped commit gave it (a pick for a keyword, which teaches nothing).
    std::pair<std::string, bool> _answer_high_concern_row(const Element& row, const std::string& keyword,
                                                          bool fast = true);
    bool _required_empty_select_still_empty(AttrSnapshotRow& snap);
    std::string _fill_required_empty_select_row(AttrSnapshotRow& snap, const std::optional<std::string>& pick_kw = std::nullopt,
                                                bool learn = true);
    int _fill_remaining_required_empty_selects(Session* driver, const std::string& area_xpath = "",
                                               const std::vector<RulePair>* pairs = nullptr, const Json* records = nullptr);
    int _fill_mapped_selects_by_rules_via_placeholders(const std::vector<RulePair>& pairs, const std::string& placeholder_xpath,
                                                       const std::string& second_xpath, const Json* rules_storage = nullptr,
                                                       std::set<std::string>* skip_labels = nullptr);
    std::optional<Element> _pick_required_unmapped_placeholder(const std::vector<Element>& placeholders,
                                                               const std::vector<RulePair>& pairs,
                                                               const std::set<std::string>& skip,
                                                               std::map<std::string, std::string>& label_cache,
                                                               const Json* rules_storage = nullptr);

private:
    std::string chosen_of_row(const Element& row);
    void learn(const std::string& label, const std::string& chosen, bool had_keyword);
    void pause(double seconds);
    void escape_body();

    AutomationEngine& engine_;
    AttrFormRows& rows_;
    AttrRules& rules_;
    AttrValueRows& values_;
    MaterialRows& material_;
    HighConcernRows& high_concern_;
};

}  // namespace quorrel::attributes
