#pragma once
// The user's attribute mapping rules (setting empty_attr_select_rules): reading the stored
// forms (a JSON array of rule records, or legacy "title|option" lines) with the seven-day
// retention, writing them back into the run's settings, matching form labels against rule
// titles (strict over records, loose over title/option pairs), learning new rules from what the
// fillers picked, and writing the learned settings into the config document the run came from.
//
// Rules live only as the setting's text in the run's config; every load parses it afresh. A
// caller that walks many rows loads once and hands the list to the learners as storage_cache.
#include "engine/automation_engine.h"
#include "foundation/json_util.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::attributes {

using engine::AutomationEngine;

// (title, option), both non-empty.
using RulePair = std::pair<std::string, std::string>;

class AttrRules {
public:
    static constexpr const char* SETTING = "empty_attr_select_rules";

    explicit AttrRules(AutomationEngine& engine) : engine_(engine) {}

    // ---- stored forms ----
    // JSON array first (title/标题 and option/选项 both non-empty), legacy lines otherwise.
    static std::vector<RulePair> _parse_empty_attr_rules(const std::string& text);
    static std::vector<RulePair> _parse_empty_attr_rules_lines_legacy(const std::string& text);
    // The rule records of the run's setting (title-only records included), retention applied.
    Json _load_empty_attr_rules_storage();
    // Stores the records as one-line JSON under the bare key and its mode form of the run's config.
    void _write_empty_attr_rules_storage(const Json& records);
    // Completes the meta fields, drops expired unlocked records and calls the writer when the
    // list changed (its failures ignored).
    static Json _mapping_rules_apply_ttl(const Json& records, const std::function<void(const Json&)>& writer = {});
    static Json _new_auto_learned_mapping_record(const Json& fields);
    static bool _empty_attr_rule_has_pick_value(const Json& record);
    // JSON text with the separators ", " and ": ", non-ASCII kept.
    static std::string rules_json_text(const Json& records);

    // ---- matching ----
    static std::string _normalize_attr_label_match_text(std::string_view text);
    static std::string _attr_rule_label_cn_prefix(std::string_view text);
    static bool _attr_rule_label_matches(std::string_view form_label, std::string_view rule_title);
    static std::optional<Json> _best_empty_attr_rule_dict(const std::string& label, const Json& records);
    static std::optional<std::string> _match_attr_rule_option(const std::string& label,
                                                              const std::vector<RulePair>& pairs);
    static std::optional<std::string> _pick_required_empty_select_kw(const std::string& label,
                                                                     const Json* records = nullptr,
                                                                     const std::vector<RulePair>* pairs = nullptr);
    static bool _is_lining_material_label(std::string_view label);
    static bool _is_material_form_label(std::string_view label);
    static bool _is_china_province_attr_label(std::string_view label);

    // ---- learning ----
    bool _learn_empty_attr_after_auto_select(const std::string& label, const std::string& chosen,
                                             bool had_config_mapping, bool allow_material_checkbox = false,
                                             bool persist = true, bool log_result = true, Json* storage_cache = nullptr);
    bool _learn_empty_attr_numeric_unit_mapping(const std::string& label, const std::string& value,
                                                const std::string& unit, bool had_value_config, bool had_unit_config,
                                                bool persist = true, bool log_result = true,
                                                Json* storage_cache = nullptr);
    // Filled rows of the scope: {label, kind ("option"/"numeric"), value, unit}.
    Json _js_collect_filled_attr_mappings(const std::string& scope_xpath);
    int _learn_filled_attr_mappings_from_scope(const std::string& scope_xpath, const Json& step = nullptr);

    // ---- persistence ----
    void _persist_learned_profile_fields();
    void _flush_learned_fields_to_disk();
    void _finalize_empty_attr_loop_learning(const std::string& scope_xpath, const Json& step = nullptr);

private:
    std::string mode_form() const;
    AutomationEngine& engine_;
};

}  // namespace quorrel::attributes
