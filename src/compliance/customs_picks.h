#pragma once
// Option picks of the customs dialog: the element pick (find, open, search, a fixed order of
// strategies within a time cap, read-back), the page-script pick (the whole sequence in one
// asynchronous page script), the strategies themselves, the auto-complete pick, and the logged
// other-or-first wrapper.
#include "compliance/customs_fields.h"
#include "engine/automation_engine.h"
#include "foundation/json_util.h"

#include <string>
#include <vector>

namespace quorrel::compliance {

// The answer of an option pick. `reason` is empty when ok, else one of "no-modal", "no-select",
// "no-dropdown", "no-match", "no-open", "time-cap", "verify-failed", "exception".
struct CustomsPickResult {
    bool ok = false;
    std::string value;
    bool skipped = false;
    std::string reason;
};

// The one reader of the pick scripts' answers ({ok, value, skipped, reason}); anything else is a
// failed pick with reason "exception".
CustomsPickResult pick_result_from_script(const Json& answer);

class CustomsPicks {
public:
    static constexpr double CUSTOMS_FIELD_OP_MAX_SEC = 5.0;
    static constexpr const char* DEFAULT_AGE = ">12岁";
    // The order in which a pick with pick_first chooses before the first option.
    static const std::vector<std::string>& NOT_APPLICABLE_PREFERENCE();

    CustomsPicks(AutomationEngine& engine, CustomsFields& fields) : engine_(engine), fields_(fields) {}

    // ---- rules without a browser ----
    // Blank entries dropped, each keyword followed by its normalised form, case-insensitive
    // repeats dropped.
    static std::vector<std::string> expand_keywords(const std::vector<std::string>& keywords);
    // The same with each normalised form before its keyword (the virtual-scroll pick's order).
    static std::vector<std::string> expand_keywords_normalised_first(const std::vector<std::string>& keywords);
    // The strategy loop's time cap: CUSTOMS_FIELD_OP_MAX_SEC (at least 1.2 s), 2.0 s for an
    // other-only list without pick_first.
    static double strategy_cap_sec(bool other_only, bool pick_first);
    // What the element pick types into the select's search for keyword k ("" for nothing).
    static std::string search_term_for(const std::string& k);
    static bool is_age_field(const std::string& label, const std::string& k);
    // Does the value stand for any of the keywords (the customs text match).
    static bool matches_any(const std::string& value, const std::vector<std::string>& keywords);

    // ---- entry points ----
    CustomsPickResult _customs_modal_pick_option(Session* driver, const std::string& label,
                                                 const std::vector<std::string>& keywords, bool pick_first = false);
    CustomsPickResult _customs_modal_pick_option_js(Session* driver, const std::string& label,
                                                    const std::vector<std::string>& keywords, bool pick_first = false);

    // ---- strategies (each: the clicked option's text, or "") ----
    std::string try_age_option_click(Session* driver, const std::string& wanted, const std::string& dropdown_id);
    std::string try_age_keyboard_pick(Session* driver, const Element& select, const std::string& label,
                                      const std::string& k, const std::vector<std::string>& expanded);
    std::string try_value_name_click(Session* driver, const std::string& dropdown_id,
                                     const std::vector<std::string>& expanded, const std::vector<std::string>& raw);
    std::string _customs_pick_option_with_virtual_scroll(Session* driver, const std::vector<std::string>& keywords,
                                                         bool pick_first = false, const std::string& dropdown_id = "");
    std::string _customs_pick_option_webdriver_fallback(Session* driver, const std::vector<std::string>& keywords,
                                                        bool pick_first = false, const std::string& dropdown_id = "");
    CustomsPickResult _customs_modal_pick_auto_complete_option(const Element& select,
                                                               const std::vector<std::string>& expanded,
                                                               bool pick_first, bool other_only);

    // ---- logged wrappers ----
    // The element pick with the given match terms (else the match terms of target), logged;
    // true when the field holds a configured (or, with no terms, any) value.
    bool _open_customs_ant_select_pick(Session* driver, const std::string& step_label, const std::string& target,
                                       const std::vector<std::string>& match_terms = {}, bool pick_first = false);
    // The fallback option terms, else the preferred or first option.
    bool _open_customs_select_other_or_first(Session* driver, const std::string& step_label);

private:
    CustomsPickResult pick_impl(Session* driver, const std::string& label, const std::vector<std::string>& keywords,
                                bool pick_first);

    AutomationEngine& engine_;
    CustomsFields& fields_;
};

}  // namespace quorrel::compliance
