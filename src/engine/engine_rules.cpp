// Rules that several handler modules share and that need nothing but the run's settings and the
// product record: option vocabularies, SKU-mode flags, priorities, waits and locator lists.
#include "engine/automation_engine.h"
#include "engine/dynamic_value.h"
#include "engine/settings_lookup.h"
#include "engine/supply_price.h"
#include "foundation/config.h"
#include "foundation/shown_value.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace quorrel::engine {

namespace {

std::string remove_white_space(std::string_view s) { return text::regex_replace(s, R"(\s+)", ""); }

// Exact and case-sensitive; callers that accept any capitalisation lower the text first.
bool in_list(std::string_view s, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), s) != words.end();
}

}  // namespace

// ---------------------------------------------------------------- category and attributes

bool AutomationEngine::_variant_theme_option_is_ships_from(std::string_view option_text) {
    const std::string t = text::trim(option_text);
    if (t.empty()) return false;
    const std::string lower = text::to_lower(t);
    if (lower.find("ships from") != std::string::npos || lower.find("ship from") != std::string::npos) return true;
    if (t.find("发货地") != std::string::npos) return true;
    // 发货 counts only as the whole text, because it also begins unrelated labels: 发货时间 is not
    // matched, while 发货地 is accepted anywhere in the text by the test above.
    return t == "发货" || t == "ship from";
}

bool AutomationEngine::_is_high_concern_chemical_label(std::string_view label) {
    const std::string t = text::trim(label);
    if (t.empty()) return false;
    if (t.find("高关注化学品") != std::string::npos) return true;
    // Blanks are removed and case is lowered so that spacing does not matter: "High - Concerned
    // Chemical" becomes "high-concernedchemical" and matches.
    const std::string compact = text::to_lower(remove_white_space(t));
    return compact.find("high-concerned") != std::string::npos || compact.find("highconcerned") != std::string::npos;
}

// The caller's keyword leads and the built-in spellings of "none" follow, without repeats. A
// keyword " None " gives None first and leaves it out of its later place.
std::vector<std::string> AutomationEngine::_high_concern_option_keywords(const std::optional<std::string>& keyword) {
    std::vector<std::string> out;
    auto add = [&](const std::string& k) {
        if (!k.empty() && std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
    };
    if (keyword) add(text::trim(*keyword));
    for (const char* k : {"无(None)", "无(none)", "NONE(NONE)", "无", "None", "none"}) add(k);
    return out;
}

bool AutomationEngine::_category_mapping_uses_self_flow() const { return mode_key == "self" || mode_key == "full"; }

// ---------------------------------------------------------------- SKU, codes and packaging

void AutomationEngine::_invalidate_product_sku_mode_cache() {
    // With this flag gone, _is_no_sku_product falls back to _used_fallback_locator, and with
    // neither present it takes the product as having SKUs.
    product_data.erase("has_sku_price_table");
    product_data.erase("_sku_mode_logged");
}

// The fallback mark is erased as well, or it would decide again once the flag is dropped by
// _invalidate_product_sku_mode_cache and turn the product into a no-SKU one.
void AutomationEngine::_apply_has_sku_mode_flags() {
    product_data["has_sku_price_table"] = true;
    product_data.erase("_used_fallback_locator");
}

// The result is 1 or 2 seconds. Unreadable values and 0 give 2, 10 is cut to 2, and 1.9 is cut
// toward zero to 1; 0.5 becomes 0 on that cut and so gives 2.
int AutomationEngine::_no_sku_fast_wait(const Json& wait) {
    const auto n = value::to_whole_number(wait);
    if (!n || *n == 0) return 2;
    return static_cast<int>(std::clamp<long long>(*n, 1, 2));
}

// Unreadable or 0 gives 3 in every mode. In full and haituo other values are held to 2..3, so 10
// gives 3 and 1 gives 2; the remaining modes keep 10 as 10.
int AutomationEngine::_hosted_mode_price_collect_wait(const Json& wait) const {
    const auto n = value::to_whole_number(wait);
    const long long w = n ? *n : 0;
    if (mode_key == "full" || mode_key == "haituo") return w == 0 ? 3 : static_cast<int>(std::clamp<long long>(w, 2, 3));
    return w == 0 ? 3 : static_cast<int>(w);
}

// has_sku_price_table decides whenever it is present, even as null, which counts as no SKU table.
// Only when it is absent does the fallback mark count.
bool AutomationEngine::_is_no_sku_product() const {
    if (auto it = product_data.find("has_sku_price_table"); it != product_data.end()) return !value::truthy(*it);
    auto fb = product_data.find("_used_fallback_locator");
    return fb != product_data.end() && value::truthy(*fb);
}

bool AutomationEngine::_input_value_matches_expected(std::string_view actual, std::string_view expected) {
    return shown_value::same_value(actual, expected);
}

// Nothing is skipped for a product with SKUs. Otherwise the action word or the step name must
// match exactly, except that 批量填充 anywhere in the step name is enough.
bool AutomationEngine::_should_skip_sku_only_step(std::string_view step_name, std::string_view action) const {
    if (!_is_no_sku_product()) return false;
    if (in_list(action, {"AI编辑SKU名称", "SKU尺寸旧版映射", "SKU材质默认首项", "海托SKU编码超长优化", "批量填入SKU自定义名称"}))
        return true;
    if (in_list(step_name, {"采集SKU重量", "AI编辑SKU名称", "SKU尺寸旧版映射", "SKU材质未选时默认首项"})) return true;
    return step_name.find("批量填充") != std::string_view::npos;
}

// Only "config" selects the settings; an empty or unknown value means link. The stock rule below
// differs: there an empty value means config.
std::string AutomationEngine::_weight_package_priority_normalized() const {
    const std::string v = text::to_lower(_resolve_config_value_str("weight_package_priority"));
    return v == "config" ? "config" : "link";
}

std::string AutomationEngine::_stock_priority_normalized() const {
    const std::string v = text::to_lower(_resolve_config_value_str("stock_priority"));
    return v.empty() || v == "config" ? "config" : "link";
}

// Texts such as "12.5" are read as numbers too; a value that is absent, unreadable, not finite or
// below the minimum is not trusted.
bool AutomationEngine::_link_priority_trust_collected_package_cm(const Json& v) {
    const auto n = value::to_number(v);
    return n && std::isfinite(*n) && *n > 0 && *n >= LINK_PRIORITY_MIN_TRUST_PACKAGE_CM;
}

// The name with choice_ in front wins over the plain name, and an empty value counts as not set,
// so it passes the search on.
std::string AutomationEngine::_resolve_sku_classification_config(std::string_view name,
                                                                 const std::string& default_value,
                                                                 const Json& /*unused*/) const {
    const std::string choice = _resolve_config_value_str("choice_" + std::string(name));
    if (!choice.empty()) return choice;
    const std::string plain = _resolve_config_value_str(name);
    if (!plain.empty()) return plain;
    return default_value;
}

// Takes either the code or the label itself: " 2 " and 同款多件 both give 同款多件. Anything unknown,
// blank included, gives 单品单件.
std::string AutomationEngine::_sku_classification_type_label(const std::string& value) {
    static const std::vector<std::pair<std::string, std::string>> labels{
        {"1", "单品单件"}, {"2", "同款多件"}, {"3", "混合套装"}};
    const std::string v = text::trim(value);
    for (const auto& [code, label] : labels)
        if (v == code || v == label) return label;
    return "单品单件";
}

bool AutomationEngine::_step_uses_ant_controlled_input(const Json& step, std::string_view step_name) {
    if (step.is_object()) {
        auto it = step.find("ant_controlled_input");
        // The field can only switch this on: a false value still leaves the decision to the step
        // name below.
        if (it != step.end() && value::truthy(*it)) return true;
    }
    for (std::string_view part : {"包装长度", "包装宽度", "包装高度", "包装后尺寸", "包装尺寸"})
        if (step_name.find(part) != std::string_view::npos) return true;
    return false;
}

// ---------------------------------------------------------------- images, video and detail page

fs::path AutomationEngine::_resolve_main_images_local_root() const {
    std::string root = json::get_string(config::IMAGE_CONFIG(), "main_images_local_root", "product_main_images");
    root = text::trim(root);
    if (root.empty()) root = "product_main_images";
    // Only "~" and "~/..." are expanded: with HOME=/home/u, "~/pics" becomes /home/u/pics. Without
    // HOME the "~" stays and is treated as a relative folder name.
    if (root == "~" || root.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        if (home && *home) root = std::string(home) + root.substr(1);
    }
    fs::path p = fs::u8path(root);
    if (p.is_relative()) {
        std::error_code ec;
        // The error_code form does not throw when the working directory cannot be read; it yields
        // an empty path and the root stays relative.
        p = fs::current_path(ec) / p;
    }
    // Works on the text of the path only: the folder need not exist and symbolic links are not
    // resolved.
    return p.lexically_normal();
}

// The plain key comes first, then the prefixed ones in this fixed order, whatever mode the run
// has; blank values are passed over.
std::string AutomationEngine::_get_detail_optimize_mode() const {
    std::string raw;
    for (const std::string key : {"detail_optimize_mode", "self__detail_optimize_mode", "full__detail_optimize_mode",
                                  "haituo__detail_optimize_mode"}) {
        auto it = config.find(key);
        if (it == config.end()) continue;
        const std::string t = value::setting_text(*it);
        if (!t.empty()) {
            raw = t;
            break;
        }
    }
    const std::string mode = text::to_lower(text::trim(raw.empty() ? "original" : raw));
    if (mode == "ai") return "main";
    if (mode == "xiangji" || mode == "xj_detail" || mode == "detail_xiangji") return "xiangji";
    if (mode == "custom") return "custom";
    if (mode == "original" || mode == "keep" || mode == "preserve" || mode.empty()) return "original";
    // Reached by "main" itself and by any unknown word, whereas a missing setting became
    // "original" above.
    return "main";
}

// Splits at every "|", so "//a | //b" gives two locators tried separately, and a locator cannot
// contain that character as part of its text. Repeats keep their first position.
std::vector<std::string> AutomationEngine::_expand_step_locators(std::string_view locator,
                                                                 std::string_view fallback_locator) {
    std::vector<std::string> out;
    for (std::string_view source : {locator, fallback_locator}) {
        for (const std::string& part : text::split(source, "|")) {
            const std::string t = text::trim(part);
            if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
        }
    }
    return out;
}

// On unless switched off: absent, null and blank give true. A value that is present must be a
// known word, so the number 1 gives true, but 2 and 1.0 (text form "1.0") give false.
bool AutomationEngine::_is_four_grid_enabled() const {
    const Json* v = find_setting(config, mode_key, "grid_processing_enabled");
    if (v == nullptr || v->is_null()) return true;
    if (v->is_boolean()) return v->get<bool>();
    const std::string t = text::to_lower(text::trim(value::text(*v)));
    if (t.empty()) return true;
    if (in_list(t, {"0", "false", "no", "off"})) return false;
    return in_list(t, {"1", "true", "yes", "on"});
}

bool AutomationEngine::_generate_image_video_config_enabled() const {
    const std::string name = "generate_image_video_enabled";
    std::vector<std::string> keys{name, mode_key + "__" + name};
    for (const char* m : MODE_KEYS) keys.push_back(std::string(m) + "__" + name);
    // The first key with a clear answer ends the search. Null and blank count as a clear "off"
    // here, unlike in the four-grid switch, while an unrecognised word moves on to the next key.
    for (const auto& key : keys) {
        auto it = config.find(key);
        if (it == config.end()) continue;
        if (it->is_boolean()) return it->get<bool>();
        if (it->is_null()) return false;
        const std::string t = text::to_lower(text::trim(value::text(*it)));
        if (in_list(t, {"1", "true", "yes", "on"})) return true;
        if (t.empty() || in_list(t, {"0", "false", "no"})) return false;
    }
    return false;
}

bool AutomationEngine::_main_slide_video_cos_url_ready() const {
    auto it = product_data.find("main_slide_video_cos_url");
    if (it == product_data.end() || it->is_null()) return false;
    const std::string url = text::to_lower(text::trim(value::text(*it)));
    // Only the start of the text is checked, which covers https as well; the address is not
    // requested.
    return url.rfind("http", 0) == 0;
}

// ---------------------------------------------------------------- pricing

bool AutomationEngine::_choice_semi_hosted_enabled() const { return _config_flag_enabled("choice_semi_hosted_enabled"); }

bool AutomationEngine::_pop_sku_variants_enabled() const {
    const std::string v = text::to_lower(resolve_config_value_str(config, mode_key, "pop_sku_variants_enabled"));
    return in_list(v, {"1", "true", "yes", "on"});
}

// Null is handled first because its text form would be "None". The parameter does not hide the
// namespace in value::text, since a name before :: is looked up only among namespaces, types and
// templates.
std::string AutomationEngine::_pop_norm_whitespace(const Json& value) {
    if (value.is_null()) return "";
    return text::trim(text::regex_replace(value::text(value), R"(\s+)", " "));
}

double round_money_2(double value) {
    if (!std::isfinite(value)) return value;
    // printf rounds the exact binary value, so 2.675 (stored as 2.67499…) gives 2.67.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    const double out = std::strtod(buf, nullptr);
    // Turns negative zero into plain zero: -0.001 prints as "-0.00" and would otherwise keep its
    // minus sign when shown.
    return out == 0 ? 0.0 : out;
}

// When disabled, the result is the cost alone, with extra and the percentages ignored. Otherwise
// profit is added to cost plus extra, and the sum is divided by what fee and loss leave: cost 80,
// extra 20, profit 20, fee 5, loss 15 gives 100 * 1.2 / 0.8 = 150.
std::optional<double> compute_haituo_listing_supply_price(double cost, double extra, double profit_pct,
                                                          double fee_pct, double loss_pct, bool enabled) {
    if (!enabled) return round_money_2(std::max(0.0, cost));
    const double total = std::max(0.0, cost + extra);
    const double denominator = 1.0 - fee_pct / 100.0 - loss_pct / 100.0;
    // Fee and loss of 100 % or more leave no price that could cover them, so there is no result.
    // The small margin also catches rounding residue where the exact difference would be zero.
    if (denominator <= 1e-9) return std::nullopt;
    return round_money_2(std::max(0.0, total * (1.0 + profit_pct / 100.0) / denominator));
}

}  // namespace quorrel::engine
