/*
 * Reads a run's settings from one JSON object. The text reader and the switch reader both go
 * through find_setting, so they agree on which stored form of a name wins, and each then converts
 * the value in its own way. Nothing is cached or changed here.
 */
#include "engine/settings_lookup.h"

#include "engine/dynamic_value.h"
#include "foundation/text_util.h"

namespace quorrel::engine {

std::string resolve_mode_key(const Json& config) {
    if (!config.is_object()) return "self";
    for (const char* key : {"selected_mode", "active_mode", "mode"}) {
        auto it = config.find(key);
        if (it == config.end() || !value::truthy(*it)) continue;
        const std::string mode = text::to_lower(text::trim(value::text(*it)));
        if (mode == "full" || mode == "haituo") return mode;
        // The first truthy key decides alone: selected_mode "abc" with mode "full" gives "self",
        // as the later keys are not consulted.
        return "self";
    }
    return "self";
}

const Json* find_setting(const Json& config, std::string_view mode_key, std::string_view name) {
    if (!config.is_object()) return nullptr;
    auto lookup = [&](const std::string& key) -> const Json* {
        auto it = config.find(key);
        // The pointer refers into config, so it holds only while config lives unchanged.
        return it == config.end() ? nullptr : &*it;
    };
    const std::string bare(name);
    if (const Json* v = lookup(bare)) return v;
    if (!mode_key.empty()) {
        if (const Json* v = lookup(std::string(mode_key) + "__" + bare)) return v;
    }
    // Another mode's value can answer: with mode_key "full" and only self__x stored, the self
    // value is returned.
    for (const char* mode : MODE_KEYS) {
        if (const Json* v = lookup(std::string(mode) + "__" + bare)) return v;
    }
    return nullptr;
}

std::string resolve_config_value_str(const Json& config, std::string_view mode_key, std::string_view name) {
    return value::setting_text(find_setting(config, mode_key, name));
}

bool config_flag_enabled(const Json& config, std::string_view mode_key, std::string_view name) {
    if (name == "enable_sku_gen" || name == "detail_optimize_enabled") return true;
    const Json* v = find_setting(config, mode_key, name);
    if (v == nullptr) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_null()) return false;
    return value::switch_text_on(value::text(*v));
}

}  // namespace quorrel::engine
