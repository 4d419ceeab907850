/*
 * Turns the settings table into the flat configuration one run uses, and holds the converters for
 * single values. Setting names are either shared or carry a mode prefix such as "self__".
 * collect_active_config() first flushes pending edits into the table, then lays the active mode's
 * fields, without their prefix, over the shared ones and finally forces or normalises some
 * entries. The collectors also write to the table, so they are more than plain reads.
 */
#include "app/run_config.h"

#include "app/settings_model.h"
#include "foundation/config.h"
#include "foundation/text_util.h"
#include "services/bgm_mode.h"

namespace quorrel::app {

// Codes must be upper case: to_code() raises the input before comparing, so a lower-case code here
// would not match. The row count is part of the type, here and in the header; a row too many fails
// to compile, while one too few leaves an empty row at the end.
const std::array<LanguageRow, 11> XIANGJI_SOURCE_LANGUAGES = {{
    {"CHS", "中文（简体）"}, {"CHT", "中文（繁体）"}, {"DEU", "德语"},   {"ENG", "英语"},
    {"ESP", "西班牙语"},     {"JPN", "日语"},         {"KOR", "韩语"},   {"PT", "葡萄牙语"},
    {"ROM", "罗马尼亚语"},   {"RUS", "俄语"},         {"VIN", "越南语"},
}};

// Wider than the source table, so the two are not interchangeable: "FRA" is valid here but falls
// back to "CHS" as a source language.
const std::array<LanguageRow, 54> XIANGJI_TARGET_LANGUAGES = {{
    {"AR", "阿拉伯语"},     {"BG", "保加利亚语"},   {"BN", "孟加拉语"},
    {"CHS", "中文（简体）"}, {"CHT", "中文（繁体）"}, {"CKB", "中库尔德语（索拉尼语）"},
    {"CSY", "捷克语"},       {"DA", "丹麦语"},       {"DEU", "德语"},
    {"EL", "希腊语"},        {"ENG", "英语"},        {"ESP", "西班牙语"},
    {"ET", "爱沙尼亚语"},    {"FA", "波斯语"},       {"FI", "芬兰语"},
    {"FIL", "菲律宾语"},     {"FRA", "法语"},        {"GU", "古吉拉特语"},
    {"HE", "希伯来语"},      {"HI", "印地语"},       {"HUN", "匈牙利语"},
    {"ID", "印度尼西亚语"},  {"ITA", "意大利语"},    {"JPN", "日语"},
    {"JW", "爪哇语"},        {"KOR", "韩语"},        {"LO", "老挝语"},
    {"LT", "立陶宛语"},      {"LV", "拉脱维亚语"},   {"MN", "蒙古语"},
    {"MR", "马拉地语"},      {"MS", "马来语"},       {"MY", "缅甸语"},
    {"NLD", "荷兰语"},       {"NO", "挪威语"},       {"PLK", "波兰语"},
    {"PT", "葡萄牙语"},      {"PTB", "葡萄牙语（巴西）"}, {"ROM", "罗马尼亚语"},
    {"RUS", "俄语"},         {"SK", "斯洛伐克语"},   {"SL", "斯洛文尼亚语"},
    {"SV", "瑞典语"},        {"SW", "斯瓦希里语"},   {"TA", "泰米尔语"},
    {"TE", "泰卢固语"},      {"TG", "塔吉克语"},     {"TH", "泰语"},
    {"TL", "他加禄语（菲律宾）"}, {"TRK", "土耳其语"}, {"UK", "乌克兰语"},
    {"UR", "乌尔都语"},      {"UZ", "乌兹别克语"},   {"VIN", "越南语"},
}};

bool is_obsolete_config_key(std::string_view key) {
    for (auto k : config::OBSOLETE_CONFIG_KEYS) {
        if (k == key) return true;
    }
    return false;
}

namespace {

// A value's text as the settings read it; null and false count as empty.
std::string value_text(const Json& v) {
    if (v.is_null()) return {};
    return json::to_text(v);
}

// An integer written in full (optional sign, digits); none otherwise. Values beyond the range
// are saturated, which is all the callers need.
std::optional<long long> parse_integer(std::string_view raw) {
    const std::string s = text::trim(raw);
    if (s.empty()) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    // A sign alone is not a number.
    if (i == s.size()) return std::nullopt;
    long long n = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        // Further digits are dropped once n reaches 10^12, which keeps the multiplication far from
        // overflow, yet they are still checked. "12345678901234567" gives 1234567890123, and the
        // same text with a letter at the end gives none.
        if (n < 1'000'000'000'000LL) n = n * 10 + (s[i] - '0');
    }
    return negative ? -n : n;
}

template <size_t N>
std::string to_code(const std::array<LanguageRow, N>& table, const Json& value, std::string_view fallback) {
    // Labels are compared exactly and first, codes afterwards without regard to case. With the
    // target table, " eng " and "英语" both give "ENG", and an unknown "XX" gives the fallback.
    const std::string s = text::trim(value_text(value));
    if (s.empty()) return std::string(fallback);
    for (const auto& [code, label] : table) {
        if (s == label) return std::string(code);
    }
    const std::string upper = text::to_upper(s);
    for (const auto& [code, label] : table) {
        if (upper == code) return std::string(code);
    }
    return std::string(fallback);
}

template <size_t N>
std::string to_label(const std::array<LanguageRow, N>& table, const std::string& code, std::string_view fallback) {
    // The callers pass a code that came out of to_code(), so the fallback matters only if a
    // default code is taken out of its table.
    for (const auto& [c, label] : table) {
        if (c == code) return std::string(label);
    }
    return std::string(fallback);
}

}  // namespace

std::string _validate_category_selection_index(const Json& value) {
    const std::string s = text::trim(value_text(value));
    if (s.empty()) return "1";
    // Out-of-range numbers are clamped, not rejected: "150" gives "99", "-4" gives "1" and "+05"
    // gives "5".
    auto n = parse_integer(s);
    if (!n) return "1";
    if (*n > CATEGORY_SELECTION_INDEX_MAX) return std::to_string(CATEGORY_SELECTION_INDEX_MAX);
    if (*n < 1) return "1";
    return std::to_string(*n);
}

std::string _xiangji_src_to_api_code(const Json& value) { return to_code(XIANGJI_SOURCE_LANGUAGES, value, "CHS"); }
std::string _xiangji_tgt_to_api_code(const Json& value) { return to_code(XIANGJI_TARGET_LANGUAGES, value, "ENG"); }
std::string _xiangji_src_to_ui_label(const Json& value) {
    // Going through the code first lets a label or a code in any case end up as the label: "jpn"
    // becomes "JPN" and then "日语".
    return to_label(XIANGJI_SOURCE_LANGUAGES, _xiangji_src_to_api_code(value), "中文（简体）");
}
std::string _xiangji_tgt_to_ui_label(const Json& value) {
    return to_label(XIANGJI_TARGET_LANGUAGES, _xiangji_tgt_to_api_code(value), "英语");
}

std::string _bgm_combo_label_from_saved(std::string_view saved) {
    const std::string mode = services::normalize_bgm_mode(saved);
    if (mode == services::BGM_MODE_PRESET_2) return "预设2";
    if (mode == services::BGM_MODE_PRESET_3) return "预设3";
    if (mode == services::BGM_MODE_CUSTOM) return "自选MP3";
    return "预设1";
}

void add_run_entries(RunConfig& config, const std::filesystem::path& persist_path, const std::string& config_name,
                     int browser_port, const std::filesystem::path& chrome_profile_dir) {
    // Plain assignments, so a run entry replaces a collected setting of the same name.
    config["_config_persist_path"] = persist_path.string();
    config["_config_name"] = config_name;
    config["browser_port"] = browser_port;
    config["chrome_profile_dir"] = chrome_profile_dir.string();
}

// ---- Collectors ----

bool has_mode_prefix(std::string_view name) {
    for (auto m : MODE_KEYS) {
        // Something must follow the two underscores. For the mode "self", "self__shop_name" has
        // the prefix, while "self__" and "self_shop" do not.
        if (name.size() > m.size() + 2 && name.substr(0, m.size()) == m && name.substr(m.size(), 2) == "__") {
            return true;
        }
    }
    return false;
}

namespace {

// Types 2 and 3 need a count of at least 2.
void fix_classification_count(Json& profile, const char* type_key, const char* count_key) {
    const std::string type = text::trim(value_text(json::get_or_null(profile, type_key)));
    if (type != "2" && type != "3") return;
    // A missing count is read as "1", so for types 2 and 3 it is replaced by "2", as is any text
    // that is not an integer. A count of "5" stays as it is.
    const Json& raw = profile.contains(count_key) ? profile[count_key] : Json("1");
    auto n = parse_integer(value_text(raw));
    if (!n || *n < 2) profile[count_key] = "2";
}

}  // namespace

Json SettingsModel::collect_mode_config(std::string_view mode_key) {
    const std::string mode(mode_key);
    const std::string prefix = mode + "__";
    json::ObjectBuilder fields;
    // Keeps the active mode's settings and stores them without the prefix: "self__shop_name"
    // becomes the field "shop_name".
    for (const auto& name : vars.names()) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string field = name.substr(prefix.size());
        if (is_obsolete_config_key(field)) continue;
        auto var = vars.find(name);
        Json value = var->value();
        if (field == "category_selection_index") value = _validate_category_selection_index(value);
        fields[field] = std::move(value);
    }
    Json profile = fields.take();

    _sync_enable_sku_gen_from_ui(mode);
    // Set in the profile directly, because the fields were already read before the sync above
    // touched the table.
    profile["enable_sku_gen"] = "1";

    if (mode == "full") fix_classification_count(profile, "sku_classification_type", "sku_classification_count");
    if (mode == "self") {
        fix_classification_count(profile, "choice_sku_classification_type", "choice_sku_classification_count");
    }

    // A recognised mode text decides. Otherwise the two old switches do, cutout before translate:
    // with a blank mode and both switches on, the result is "whitebg".
    std::string effective = text::to_lower(text::trim(value_text(json::get_or_null(profile, "sku_variant_image_mode"))));
    if (effective == "cutout" || effective == "white_bg") effective = "whitebg";
    if (effective != "translate" && effective != "whitebg") {
        if (is_narrowly_on_value(json::get_or_null(profile, "sku_variant_image_cutout_enabled"))) effective = "whitebg";
        else if (is_narrowly_on_value(json::get_or_null(profile, "sku_variant_image_translate_enabled")))
            effective = "translate";
        else effective.clear();
        profile["sku_variant_image_mode"] = effective;
    }
    // Both switches are rewritten from the result, so at most one of them is true and they cannot
    // contradict each other.
    profile["sku_variant_image_translate_enabled"] = effective == "translate";
    profile["sku_variant_image_cutout_enabled"] = effective == "whitebg";

    // Without automatic category choice, the "self" mode always fills attributes from the
    // template, whatever was selected.
    if (mode == "self" && !is_on_value(json::get_or_null(profile, "smart_category_auto"))) {
        profile["product_attr_fill_mode"] = "template";
    }
    return profile;
}

Json SettingsModel::collect_shared_config() const {
    json::ObjectBuilder shared;
    for (const auto& name : vars.names()) {
        // Settings of every mode are left out, not just those of the inactive ones; the active
        // mode's come in through collect_mode_config().
        if (has_mode_prefix(name) || is_obsolete_config_key(name)) continue;
        shared[name] = vars.find(name)->value();
    }
    return shared.take();
}

RunConfig SettingsModel::collect_active_config() {
    const std::string mode = get_active_mode_key();
    // Pending channel values go into the table before anything is collected from it.
    _flush_bg_slot_channel_vars(mode);
    RunConfig config = collect_shared_config();
    if (hooks._sync_regional_price_adjustments_vars) hooks._sync_regional_price_adjustments_vars();

    // Text boxes are not bound to their settings, so their text is copied in here, before
    // collect_mode_config() reads the mode's fields. A box without readable text leaves the
    // setting as it was; a setting that does not exist yet is created.
    auto copy = [this](const TextBoxSetting& t) {
        if (t.setting.empty()) return;
        auto text = text_box_text(t.box);
        if (!text) return;
        if (auto v = vars.find(t.setting)) v->assign(Json(text::trim(*text)));
        else vars.put(t.setting, SettingVar::make_string(text::trim(*text)));
    };
    if (auto it = views.detail_custom_widgets.find(mode); it != views.detail_custom_widgets.end()) {
        for (const auto& t : it->second) copy(t);
    }
    if (auto it = views.detail_head_tail_text_widgets.find(mode); it != views.detail_head_tail_text_widgets.end()) {
        for (const auto& t : it->second) copy(t);
    }

    const Json profile = collect_mode_config(mode);
    json::ObjectBuilder merged(std::move(config));
    // On a shared name the mode's value wins: "shop_name" taken from "self__shop_name" replaces a
    // shared "shop_name".
    for (const auto& [key, value] : profile.items()) merged[key] = value;
    config = merged.take();

    // Forced after the merge, so no stored value can override these entries.
    config["enable_sku_gen"] = "1";
    config["selected_mode"] = mode;
    config["detail_optimize_enabled"] = true;
    std::string way = text::to_lower(text::trim(value_text(json::get_or_null(config, "detail_optimize_mode"))));
    if (way.empty()) way = "original";
    if (way == "ai") way = "main";
    config["detail_optimize_mode"] = way;
    // Derived from the chosen way on each collection, so a stale stored switch has no effect.
    config["xiangji_translate_detail_images"] = way == "xiangji";
    // The run needs codes, while the table keeps its labels: only the collected copy is converted.
    // The test avoids adding a language entry that the settings do not have.
    if (config.contains("xiangji_source_language")) {
        config["xiangji_source_language"] = _xiangji_src_to_api_code(config["xiangji_source_language"]);
    }
    if (config.contains("xiangji_target_language")) {
        config["xiangji_target_language"] = _xiangji_tgt_to_api_code(config["xiangji_target_language"]);
    }
    // Writes back to the table, so the setting shown for this mode agrees with the value forced
    // into the run.
    if (auto v = vars.find(get_mode_var_key("detail_optimize_enabled", mode))) v->assign(Json(true));
    return config;
}

}  // namespace quorrel::app
