/*
 * Rewrites old forms of a mode's settings into the current ones inside the JSON profile, and turns
 * the line form of the attribute rules into JSON text. The profile functions normalise a mode's
 * text through mode_text() before deciding, so outer blanks and letter case do not count. The
 * Xiangji step has to run before the always-on step, because it may set the very switch and mode
 * that the latter reads. The other profile functions touch separate keys and do not depend on that
 * order.
 */
#include "app/config_migrations.h"

#include "app/settings_vars.h"
#include "foundation/text_util.h"

namespace quorrel::app {

namespace {

// The value's text where null, false, zero and empty values count as the empty text.
std::string loose_text(const Json& v) {
    if (!json::truthy(v)) return {};
    return json::to_text(v);
}

std::string mode_text(const Json& profile, const char* key) {
    return text::to_lower(text::trim(loose_text(json::get_or_null(profile, key))));
}

bool is_blank_value(const Json& v) {
    // Unlike loose_text(), this does not treat 0 or false as blank, so a stored cap of 0 counts as
    // present.
    if (v.is_null()) return true;
    if (v.is_string()) return text::is_blank(v.get_ref<const std::string&>());
    return false;
}

bool one_of(const std::string& s, std::initializer_list<std::string_view> options) {
    for (auto o : options) {
        if (s == o) return true;
    }
    return false;
}

}  // namespace

void _migrate_detail_optimize_xiangji_from_legacy(Json& profile) {
    if (!profile.is_object()) return;
    std::string mode = mode_text(profile, "detail_optimize_mode");
    if (mode == "ai") {
        mode = "main";
        profile["detail_optimize_mode"] = "main";
    }
    // Only an empty or "main" mode gives way to the old switch: mode "AI" with the switch on
    // becomes "main" and then "xiangji". With "custom" or "original" the mode wins and the switch
    // is turned off below. A mode outside the known ones leaves the switch as it was.
    if (is_on_value(json::get_or_null(profile, "xiangji_translate_detail_images")) && (mode.empty() || mode == "main")) {
        mode = "xiangji";
        profile["detail_optimize_mode"] = "xiangji";
        profile["detail_optimize_enabled"] = true;
    }
    if (mode == "xiangji") profile["xiangji_translate_detail_images"] = true;
    else if (one_of(mode, {"main", "custom", "original", ""})) profile["xiangji_translate_detail_images"] = false;
}

void _migrate_detail_optimize_always_on(Json& profile) {
    if (!profile.is_object()) return;
    // Read before the next line forces the switch on; afterwards the old state would be lost.
    const bool was_on = is_on_value(json::get_or_null(profile, "detail_optimize_enabled"));
    profile["detail_optimize_enabled"] = true;
    std::string mode = mode_text(profile, "detail_optimize_mode");
    if (mode == "ai") mode = "main";
    // With the switch off and mode "custom" the result is "original"; keeping the mode would
    // activate a treatment that had been switched off.
    if (!(was_on && one_of(mode, {"original", "main", "xiangji", "custom"}))) mode = "original";
    profile["detail_optimize_mode"] = mode;
}

void _migrate_sku_gen_always_on(Json& profile) {
    if (!profile.is_object()) return;
    const bool was_on = is_on_value(json::get_or_null(profile, "enable_sku_gen"));
    profile["enable_sku_gen"] = "1";
    std::string code_mode = mode_text(profile, "sku_code_gen_mode");
    // The older "optimize" texts all mean "original" here. With the switch on, whatever else is
    // stored, an empty text included, ends as "random".
    if (one_of(code_mode, {"optimize", "优化", "优化原编码", "优化原sku编码"})) code_mode = "original";
    std::string result;
    if (!was_on) result = "original";
    else if (code_mode == "original") result = "original";
    else result = "random";
    profile["sku_code_gen_mode"] = result;
}

void _migrate_sku_variant_image_mode(Json& profile) {
    if (!profile.is_object()) return;
    std::string mode = mode_text(profile, "sku_variant_image_mode");
    if (mode == "cutout" || mode == "white_bg") mode = "whitebg";
    // The two old flags are consulted only when the mode text is of no use. Both on gives
    // "translate", cutout alone gives "whitebg", and neither gives an empty mode.
    if (mode != "translate" && mode != "whitebg") {
        const bool cutout = is_on_value(json::get_or_null(profile, "sku_variant_image_cutout_enabled"));
        const bool translate = is_on_value(json::get_or_null(profile, "sku_variant_image_translate_enabled"));
        if (cutout && !translate) mode = "whitebg";
        else if (translate) mode = "translate";
        else mode.clear();
    }
    profile["sku_variant_image_mode"] = mode;

    if (is_blank_value(json::get_or_null(profile, "sku_variant_image_max_count"))) {
        std::string cap = "6";
        for (auto key : LEGACY_SKU_IMAGE_CAP_KEYS) {
            const Json& legacy = json::get_or_null(profile, key);
            // The first legacy key that is not blank decides, even when it is no number: "abc" in
            // the first and "4" in the second give the default "6".
            if (is_blank_value(legacy)) continue;
            const std::string s = text::trim(json::to_text(legacy));
            bool digits = !s.empty();
            size_t start = (s[0] == '-' || s[0] == '+') ? 1 : 0;
            if (start == s.size()) digits = false;
            // Accepts an optional sign followed by digits only, so "+3" passes while "3.5", "-"
            // and "3a" leave the cap at "6".
            for (size_t i = start; digits && i < s.size(); ++i) digits = s[i] >= '0' && s[i] <= '9';
            if (digits) {
                long long n = 0;
                try {
                    n = std::stoll(s);
                } catch (...) {
                    // Reached when the digits overflow long long: a huge negative number becomes
                    // 1, a huge positive one 1,000,000.
                    n = s[0] == '-' ? 1 : 1'000'000;
                }
                // The cap is at least 1, so "0" and "-5" both become "1". It is stored as text,
                // like the default.
                cap = std::to_string(std::max(1LL, n));
            }
            break;
        }
        profile["sku_variant_image_max_count"] = cap;
    }
}

void _migrate_product_attr_fill_mode(Json& profile) {
    if (!profile.is_object()) return;
    const std::string mode = mode_text(profile, "product_attr_fill_mode");
    if (mode.empty()) {
        profile["product_attr_fill_mode"] = "template";
        return;
    }
    // Smart filling depends on the smart category, so without it the mode falls back. Other modes
    // keep their text exactly as stored, not the trimmed lower-case copy.
    if (one_of(mode, {"smart", "智能", "智能填写", "auto"}) &&
        !is_on_value(json::get_or_null(profile, "smart_category_auto"))) {
        profile["product_attr_fill_mode"] = "template";
    }
}

std::string _migrate_empty_attr_rules_value(const Json& stored) {
    if (stored.is_array() || stored.is_object()) return json::dump(stored, -1);
    const std::string original = stored.is_null() ? std::string() : json::to_text(stored);
    const std::string s = text::trim(original);
    if (s.empty()) return "[]";
    // Returned untrimmed and unparsed, so text that merely begins with a bracket passes through as
    // it is.
    if (s[0] == '[') return original;
    Json rules = Json::array();
    for (const auto& line : text::split(s, "\n")) {
        // Only the first bar splits: "a|b|c" gives title "a" and option "b|c".
        const auto bar = line.find('|');
        if (bar == std::string::npos) continue;
        const std::string title = text::trim(std::string_view(line).substr(0, bar));
        const std::string option = text::trim(std::string_view(line).substr(bar + 1));
        if (title.empty() || option.empty()) continue;
        rules.push_back(Json{{"title", title}, {"option", option}, {"value", ""}, {"unit", ""}});
    }
    return json::dump(rules, -1);
}

}  // namespace quorrel::app
