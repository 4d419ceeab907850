#pragma once
// The customs supervision rules: the stored list `customs_supervision_rules` (a one-line JSON
// array of {title, option, value, unit, locked, created_at}) with its alias keys and retention,
// the choice of a rule for a dialog field, and the vocabulary the customs picks compare option
// texts with (generic options, yes/no fields, "other" keyword lists).
#include "engine/automation_engine.h"
#include "foundation/json_util.h"

#include <optional>
#include <string>
#include <vector>

namespace quorrel::compliance {

using engine::AutomationEngine;

// One names the handmade answer and the other the non-handmade one (非手工 / non-handmade):
// 手工制作 is contained in 非手工制作, so containment must not join the two answers.
bool customs_handmade_negation_differs(const std::string& a, const std::string& b);

class CustomsRules {
public:
    static constexpr const char* SETTING = "customs_supervision_rules";
    // The fallback option texts, in the order they are tried.
    static const std::vector<std::string>& CUSTOMS_OTHER_OPTION_TERMS();

    explicit CustomsRules(AutomationEngine& engine) : engine_(engine) {}

    // One {title, option[, locked][, created_at]} record per array element that is an object
    // with a title (title, label, 属性名; option, 选项, value; only text values count, trimmed).
    // Text that is blank, not an array or not JSON gives an empty list.
    static Json _parse_customs_supervision_rules(const std::string& text);
    // The run's list with retention applied; written back into the run's settings when
    // retention changed it.
    Json _load_customs_supervision_rules_storage();
    // Stores the list as one-line JSON under the bare key and the run mode's key.
    void _write_customs_supervision_rules_storage(const Json& records);

    static bool _is_generic_customs_pick_option(const std::string& option);
    // The rule for a field label: matching titles, specific options before generic ones, the
    // longest normalised title, the later rule on a tie. None for an empty label or list.
    static std::optional<Json> _best_customs_supervision_rule(const std::string& label, const Json& rules);
    static bool _customs_field_is_yes_no(const std::string& label, const std::string& target);
    static bool _customs_keywords_are_other_only(const std::vector<std::string>& keywords);

    // A rule's title and option as the choice reads them (aliases; text values only).
    static std::string rule_title(const Json& rule);
    static std::string rule_option(const Json& rule);

private:
    AutomationEngine& engine_;
};

}  // namespace quorrel::compliance
