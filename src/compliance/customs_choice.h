#pragma once
// The decision for one select of the customs dialog (rule option when offered, else an "other"
// option, else the first option, keeping a value already right), the field's option list (read
// once per cleaned label and cached for the run), and the learning of the dialog's values into
// the rule list just before it is confirmed.
#include "compliance/customs_dialog.h"
#include "compliance/customs_fields.h"
#include "compliance/customs_picks.h"
#include "compliance/customs_rules.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::compliance {

class CustomsChoice {
public:
    CustomsChoice(AutomationEngine& engine, CustomsFields& fields, CustomsPicks& picks)
        : engine_(engine), fields_(fields), picks_(picks) {}

    // ---- rules without a browser ----
    static bool _customs_is_handmade_binary_options(const std::vector<std::string>& options);
    static std::vector<std::string> _customs_handmade_semantic_terms(const std::string& target);
    static bool _customs_strict_label_match(const std::string& option, const std::string& keyword);
    static std::vector<std::string> _customs_resolve_config_terms_for_modal_options(
        const std::string& target, const std::vector<std::string>& options, const std::string& label = "");

    // Whether `target` (its terms for these options) matches one of `options` strictly.
    static bool option_offered(const std::string& target, const std::vector<std::string>& options,
                               const std::string& label = "");

    // ---- option cache (product record) ----
    std::optional<std::vector<std::string>> _customs_modal_options_cache_get(const std::string& label);
    void _customs_modal_options_cache_set(const std::string& label, const std::vector<std::string>& options);

    // ---- browser ----
    std::vector<std::string> _customs_modal_dropdown_option_texts(Session* driver, const std::string& label,
                                                                  bool force_refresh = false);
    bool _customs_config_option_in_modal(Session* driver, const std::string& label, const std::string& target);
    bool _customs_clear_select_search_by_label(Session* driver, const std::string& label);
    // `known`: the field's state as the caller has just read it (nothing done on the page
    // since); it stands for the field's own state read when the fill does nothing on the page
    // before that read.
    bool _customs_fill_one_field_with_priority(Session* driver, const std::string& label, const Json& rules,
                                               double op_deadline = 0, const CustomsFieldState* known = nullptr);

private:
    // The inner pick of one field: keywords, or the first option when `first` is set.
    bool pick_keywords(Session* driver, const std::string& label, const std::string& short_label,
                       const std::vector<std::string>& keywords, bool first, double deadline);
    double now() { return engine_.clock().now(); }

    AutomationEngine& engine_;
    CustomsFields& fields_;
    CustomsPicks& picks_;
};

class CustomsLearning {
public:
    CustomsLearning(AutomationEngine& engine, CustomsRules& rules, CustomsPage& page)
        : engine_(engine), rules_(rules), page_(page) {}

    // The option without its recommendation suffixes, trimmed.
    static std::string _normalize_customs_learned_option(const std::string& option);
    // True when a rule was learned. `storage_cache` is the shared list to work on (no write).
    bool _learn_customs_supervision_after_auto_select(const std::string& label, const std::string& selected,
                                                      bool had_config_mapping, bool persist = true,
                                                      bool log_result = true, Json* storage_cache = nullptr);
    int _learn_customs_modal_filled_mappings(const Json* rules = nullptr, bool persist = false);

private:
    AutomationEngine& engine_;
    CustomsRules& rules_;
    CustomsPage& page_;
};

}  // namespace quorrel::compliance
