// Where weights, stock and package sizes come from: the two priority settings (keep the source's
// values and fill the gaps, or overwrite with the configured values), the parsing and limits of
// each kind, the configured values, what the edit page already shows, the collection steps that
// store page values in product_data, and the per-row weights of the free-shipping formula.
#include "sku/sku_module.h"
#include "sku/sku_text.h"

#include "engine/dynamic_value.h"
#include "engine/product_keys.h"
#include "foundation/browser_automation.h"
#include "foundation/text_util.h"
#include "sku/sku_price_rows.h"

#include <cmath>
#include <cstdio>

namespace quorrel::sku {

using engine::LogLevel;
namespace pk = engine::product_keys;

namespace {

using sku_text::kAxes;

// Every white-space character removed (ASCII and the ideographic space).
std::string strip_ws(std::string_view s) {
    // Full-width spaces are matched as their three UTF-8 bytes E3 80 80. The extra step of 2 plus
    // the loop's own step passes the whole character, so no stray bytes are left to break the
    // number parse. "1 000 g" becomes "1000g".
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
        if (c == 0xE3 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            static_cast<unsigned char>(s[i + 2]) == 0x80) {
            i += 2;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

// A finite decimal number, or nothing.
std::optional<double> number(std::string_view s) {
    // The finiteness test keeps infinities and NaN out of the callers' range checks and casts,
    // which assume an ordinary number.
    const auto n = engine::value::to_number(Json(std::string(s)));
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return n;
}

// Six decimals, trailing zeros and then a trailing point removed.
std::string fixed6(double v) { return trimmed_fixed_text(v, 6); }

// The shortest form that reads back to the value, ".0" for whole numbers (600.0).
std::string shortest(double v) { return json::to_text(Json(v)); }

// Lowers only the tail of the text, so the suffix must be passed in lower case already; "1.5KG"
// then matches "kg".
bool ends_with_ci(const std::string& s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    return text::to_lower(s.substr(s.size() - suffix.size())) == suffix;
}

// A name other than 宽 or 高 falls to 0, the length slot. A caller that must reject unknown names
// has to check them first, as _collect_packaging_dimension_cm_from_dom does.
int axis_index(const std::string& axis) {
    if (axis == "宽") return 1;
    if (axis == "高") return 2;
    return 0;
}

std::string_view collected_size_key(int axis) {
    return axis == 1 ? pk::kCollectedPackageWidth : axis == 2 ? pk::kCollectedPackageHeight : pk::kCollectedPackageLength;
}

using sku_text::or_dash;

}  // namespace

const std::vector<std::string>& SkuModule::SKU_TABLE_STOCK_XPATHS() {
    // Built once and handed out by reference. The last two entries are not tied to a table or any
    // other container, so they match far more than the ones before them and belong at the end when
    // the list is tried in order.
    static const std::vector<std::string> xps{
        "//div[@id='skuEditTable']//input[@placeholder='库存' and contains(@class,'g-form-component')]",
        "//table[contains(@class,'myj-table')]//input[@placeholder='库存' and contains(@class,'g-form-component')]",
        "//th//input[@placeholder='库存' and contains(@class,'g-form-component')]",
        "//tbody//input[@placeholder='库存' and contains(@class,'g-form-component')]",
        "//div[@id='skuEditTable']//tbody//tr//input[@placeholder='库存' and contains(@class,'g-form-component')]",
        "//table[contains(@class,'myj-table')]//tbody//tr//input[@placeholder='库存' and "
        "contains(@class,'g-form-component')]",
        "//tbody//tr//input[@placeholder='库存' and contains(@class,'g-form-component')]",
        "//tbody//tr//input[@name='variationStock' and contains(@class,'g-form-component')]",
        "//div[@id='skuEditTable']//tbody//tr//input[@placeholder='请输入库存数量' and contains(@class,'input-number')]",
        "//tbody//tr//input[@placeholder='请输入库存数量' and contains(@class,'input-number')]",
        "//input[@name='variationStock' and contains(@class,'g-form-component')]",
        "//input[@placeholder='库存' and contains(@class,'g-form-component')]",
    };
    return xps;
}

// Nothing means no driver, no visible match or a property that could not be read. A field that is
// there but blank gives an empty string instead, so callers can tell the two apart.
std::optional<std::string> SkuModule::first_input_value(const std::string& xpath) {
    if (e_.driver() == nullptr) return std::nullopt;
    // Kept in a named local so that it lives until the function returns and covers the lookup
    // below.
    auto zero = e_._dom_probe_zero_implicit_wait();
    const auto found = e_.dom_probes()._find_visible_elements_by_xpath(xpath, 1);
    if (found.empty()) return std::nullopt;
    auto v = found.front().property("value");
    if (!v) return std::nullopt;
    // A null property counts as blank, and a value that is not a string is used as its JSON text.
    return text::trim(v->is_string() ? v->get<std::string>() : v->is_null() ? "" : json::to_text(*v));
}

// Does not filter by visibility, so a caller that cares must test each element itself. A failed
// lookup looks the same as no match: both give an empty list.
std::vector<Element> SkuModule::all_matches(const std::string& xpath) {
    auto d = e_.driver();
    if (d == nullptr) return {};
    auto zero = e_._dom_probe_zero_implicit_wait();
    auto found = d->find_all(webdriver::By::xpath(xpath));
    return found ? *found : std::vector<Element>{};
}

// ---------------------------------------------------------------- weight

std::string SkuModule::_weight_kg_to_fill_str(double kg) { return fixed6(kg); }

// The setting is in grams: "20" gives 0.02. Zero and negative numbers count as not set, which lets
// the caller move on to its next source.
std::optional<double> SkuModule::_parse_weight_grams_field_to_kg(const std::string& raw) {
    const auto g = number(strip_ws(raw));
    if (!g || *g <= 0) return std::nullopt;
    return *g / 1000.0;
}

// Takes a number with an optional unit and returns kilograms; without a unit the number is already
// kilograms. "500g" gives 500 / 1000 = 0.5, "1.5kg" gives 1.5.
std::optional<double> SkuModule::_parse_price_menu_weight_kg(const std::string& raw) {
    const std::string t = strip_ws(raw);
    if (t.empty()) return std::nullopt;
    std::string rest = t;
    double factor = 1.0;
    // The kilogram units must be tested before the gram ones, because "kg" also ends in "g" and 千克
    // also ends in 克. The other way round "1.5kg" would leave "1.5k", which is no number.
    if (ends_with_ci(t, "kg")) {
        rest = t.substr(0, t.size() - 2);
    } else if (t.ends_with("千克") || t.ends_with("公斤")) {
        // 千克 and 公斤 are both two characters of three UTF-8 bytes, so one length cuts off either.
        rest = t.substr(0, t.size() - std::string("千克").size());
    } else if (ends_with_ci(t, "g")) {
        rest = t.substr(0, t.size() - 1);
        factor = 1000.0;
    } else if (t.ends_with("克")) {
        rest = t.substr(0, t.size() - std::string("克").size());
        factor = 1000.0;
    }
    const auto n = number(rest);
    if (!n || *n <= 0) return std::nullopt;
    return *n / factor;
}

// Tries the gram setting, then custom_weight_kg, then the default. A setting that is blank, not a
// number or not positive is passed over without a log line. The second part of the pair names the
// source used and ends up in the callers' log lines.
std::pair<double, std::string> SkuModule::_resolved_weight_kg_for_smart_input() {
    const std::string grams = e_._resolve_config_value_str("weight");
    if (const auto kg = _parse_weight_grams_field_to_kg(grams)) return {*kg, "weight(g)=" + grams + "→kg"};
    const std::string custom = e_._resolve_config_value_str("custom_weight_kg");
    if (const auto kg = _parse_price_menu_weight_kg(custom))
        return {*kg, "custom_weight_kg='" + custom + "'→" + shortest(*kg) + "kg"};
    return {DEFAULT_WEIGHT_KG, "default=20g→kg"};
}

double SkuModule::_configured_weight_kg() { return _resolved_weight_kg_for_smart_input().first; }

std::pair<std::string, std::string> SkuModule::_configured_packaging_weight_kg_str() {
    auto [kg, note] = _resolved_weight_kg_for_smart_input();
    return {_weight_kg_to_fill_str(kg > 0 ? kg : DEFAULT_WEIGHT_KG), note};
}

// Acts only when the source's weight has priority; otherwise the value passes unchanged. Nothing
// and non-positive values also pass unchanged, and a value that goes in always comes out as a
// value, which is what lets callers dereference the result. The limit itself is still accepted;
// only more than it is replaced, with a warning.
std::optional<double> SkuModule::_clamp_weight_kg_for_link_priority(std::optional<double> kg, const std::string& label) {
    if (!kg || *kg <= 0 || !link_weight_priority()) return kg;
    if (*kg > LINK_PRIORITY_MAX_WEIGHT_KG) {
        e_.log("⚠️ 优先原链接：" + label + " " + shortest(*kg) + " kg 超过平台上限 500 kg，已改为 499.99 kg",
               LogLevel::Warning);
        return LINK_PRIORITY_WEIGHT_OVER_CAP_KG;
    }
    return kg;
}

// A zero in the field counts as unfilled, the same as a blank or unreadable one.
bool SkuModule::_link_priority_numeric_nonzero(const std::string& raw) {
    const auto n = number(strip_ws(raw));
    return n && *n != 0;
}

bool SkuModule::_link_priority_weight_ok_to_skip(const std::string& raw) {
    // The first test has already shown that the text parses, so the dereference after && has a
    // value to read. The order of the two must stay.
    return _link_priority_numeric_nonzero(raw) && *number(strip_ws(raw)) <= LINK_PRIORITY_MAX_WEIGHT_KG;
}

// A missing field and a blank one both come back as an empty string; the reader of this value
// treats either as no weight.
std::string SkuModule::_read_editor_form_item_gross_weight_raw() {
    return first_input_value("//input[@id='form_item_grossWeight']").value_or("");
}

// The field is read as kilograms, unlike the weight setting, which is in grams. The limit is
// applied before the text is made, so the returned string can be stored or written as it is.
std::optional<std::string> SkuModule::_collect_packaging_weight_kg_str_from_dom() {
    const auto kg = number(strip_ws(_read_editor_form_item_gross_weight_raw()));
    if (!kg || *kg <= 0) return std::nullopt;
    return _weight_kg_to_fill_str(*_clamp_weight_kg_for_link_priority(kg, "包装后重量"));
}

// The stored weight passes through the same limit again on each read, so the result follows the
// priority setting in force now, not the one at the time of collection.
std::optional<double> SkuModule::_collected_packaging_weight_kg_optional() {
    auto it = e_.product_data.find(pk::kCollectedPackageWeight);
    if (it == e_.product_data.end() || it->is_null()) return std::nullopt;
    const auto kg = number(strip_ws(engine::value::text(*it)));
    if (!kg || *kg <= 0) return std::nullopt;
    return _clamp_weight_kg_for_link_priority(kg, "采集包装重量");
}

std::pair<double, std::string> SkuModule::_fallback_weight_kg_for_link_priority_fill_gaps() {
    // The collected weight wins over the settings. With none usable, the configured chain answers,
    // so the caller gets a weight and its source in either case.
    if (const auto kg = _collected_packaging_weight_kg_optional()) return {*kg, "采集包装重量(kg)"};
    return _resolved_weight_kg_for_smart_input();
}

std::optional<double> SkuModule::_parse_sku_weight_kg_optional(const std::string& raw) {
    const auto kg = number(strip_ws(raw));
    if (!kg || *kg <= 0) return std::nullopt;
    return _clamp_weight_kg_for_link_priority(kg, "SKU行重量");
}

// One entry per row, in table order. A row without a usable weight stays in the list as an empty
// entry, because later code matches weights to rows by position alone.
std::vector<std::optional<double>> SkuModule::_collect_sku_weights_kg_from_dom() {
    std::vector<std::optional<double>> out;
    // A table that draws only the rows in view (a windowed list, render-container rows) is read
    // by walking every row.
    if (auto column = read_walked_weight_column()) {
        // Once the walk applies, its result is final: an empty column gives an empty list and the
        // locators below are not tried.
        for (const auto& raw : *column) out.push_back(_parse_sku_weight_kg_optional(text::trim(raw)));
        return out;
    }
    // The first locator that matches anything supplies the whole column. Adding up several would
    // list the same row more than once and shift the positions.
    for (const auto& xp : SKU_TABLE_WEIGHT_XPATHS()) {
        const auto found = all_matches(xp);
        if (found.empty()) continue;
        for (const auto& el : found) {
            auto v = el.property("value");
            // An unreadable value becomes a blank and then an empty entry, so the rows after it
            // keep their index.
            const std::string raw = v && v->is_string() ? text::trim(v->get<std::string>()) : "";
            out.push_back(_parse_sku_weight_kg_optional(raw));
        }
        return out;
    }
    return out;
}

// Uses the list stored in product_data when it is a non-empty array; otherwise it reads the page
// and stores the result. An empty read is not stored, so the next call looks at the page again.
std::vector<std::optional<double>> SkuModule::_ensure_collected_sku_weights_kg() {
    std::vector<std::optional<double>> out;
    auto it = e_.product_data.find(pk::kCollectedSkuWeights);
    if (it != e_.product_data.end() && it->is_array() && !it->empty()) {
        for (const auto& entry : *it)
            out.push_back(entry.is_null() ? std::nullopt : _parse_sku_weight_kg_optional(engine::value::text(entry)));
        return out;
    }
    out = _collect_sku_weights_kg_from_dom();
    if (!out.empty()) {
        Json texts = Json::array();
        // An empty string marks a row without a weight and reads back as an empty entry. The
        // shortest form is used rather than six decimals, so the stored text gives back the same
        // number.
        for (const auto& w : out) texts.push_back(w ? shortest(*w) : "");
        e_.product_data[std::string(pk::kCollectedSkuWeights)] = texts;
    }
    return out;
}

std::pair<double, std::string> SkuModule::_resolve_free_shipping_weight_kg_for_formula() {
    // The bare weight setting, read leniently: blank or no number is 20 g.
    auto bare_weight_kg = [this] {
        // Looks at the weight setting alone, not at custom_weight_kg. "350" gives 0.35, and a text
        // that is no number gives 20 / 1000 = 0.02.
        auto it = e_.config.find("weight");
        const std::string t = it == e_.config.end() ? "" : strip_ws(engine::value::setting_text(*it));
        return number(t).value_or(20.0) / 1000.0;
    };
    // Without link priority the page and the collected data are not consulted at all. With it the
    // order is collected weight, page field, then the bare setting.
    if (!link_weight_priority()) return {bare_weight_kg(), "主菜单配置(优先已配置)"};
    if (const auto kg = _collected_packaging_weight_kg_optional()) return {*kg, "采集包装重量(product_data)"};
    if (const auto page = _collect_packaging_weight_kg_str_from_dom()) {
        const auto kg = number(*page);
        if (kg && *kg > 0) {
            // The page weight is kept for later steps, but only when the key is absent; an entry
            // that is already there is not replaced.
            if (!e_.product_data.contains(pk::kCollectedPackageWeight))
                e_.product_data[std::string(pk::kCollectedPackageWeight)] = *page;
            return {*kg, "页面包装后重量(form_item_grossWeight)"};
        }
    }
    return {bare_weight_kg(), "主菜单配置(原链接无有效重量回退)"};
}

// Returns exactly one weight per row, and at least one even when rows is 0 or negative.
std::vector<double> SkuModule::_resolve_free_shipping_weights_kg_for_formula(int rows) {
    const size_t n = static_cast<size_t>(std::max(1, rows));
    if (!link_weight_priority()) return std::vector<double>(n, _configured_weight_kg());
    // With the fallback-locator flag set, or just one row, the table's own weights are not read
    // and a single weight is repeated for all rows.
    if (flag(pk::kUsedFallbackLocator.data()) || n <= 1)
        return std::vector<double>(n, _resolve_free_shipping_weight_kg_for_formula().first);
    const auto per_row = _ensure_collected_sku_weights_kg();
    if (per_row.empty()) return std::vector<double>(n, _resolve_free_shipping_weight_kg_for_formula().first);
    const double configured = _configured_weight_kg();
    // Starts with the configured weight in every slot and overwrites those with a usable row
    // weight, so gaps and rows past the end of the list keep the configured one. With 3 rows, read
    // weights 0.3 and blank, and 0.02 configured, the result is 0.3, 0.02, 0.02. Read weights
    // beyond n are ignored.
    std::vector<double> out(n, configured);
    for (size_t i = 0; i < n && i < per_row.size(); ++i)
        if (per_row[i] && *per_row[i] > 0) out[i] = *per_row[i];
    return out;
}

// ---------------------------------------------------------------- stock

bool SkuModule::_stock_field_has_value(const std::string& raw) { return !text::trim(raw).empty(); }

// Commas are dropped as thousands separators: "1,200" gives 1200. "1200.0" is accepted as whole,
// "1.5" is not.
std::optional<long long> SkuModule::_parse_stock_quantity(const std::string& raw) {
    std::string t = text::trim(raw);
    if (t.empty()) return std::nullopt;
    t = text::replace_all(t, ",", "");
    const auto n = number(t);
    // Up to 9e15 a double still holds every whole number exactly, and the cast to long long cannot
    // overflow.
    if (!n || *n != std::floor(*n) || std::fabs(*n) > 9e15) return std::nullopt;
    return static_cast<long long>(*n);
}

// Both ends are included. Zero is a separate case that the keep test accepts on its own.
bool SkuModule::_platform_stock_in_valid_range(long long n) { return n >= PLATFORM_STOCK_MIN && n <= PLATFORM_STOCK_MAX; }

// A stock of 0 is a real value here and is kept, while for weights a 0 means unfilled. Blank,
// fractional and out-of-range entries are not kept.
bool SkuModule::_link_priority_stock_ok_to_keep(const std::string& raw) {
    if (!_stock_field_has_value(raw)) return false;
    const auto n = _parse_stock_quantity(raw);
    return n && (*n == 0 || _platform_stock_in_valid_range(*n));
}

std::string SkuModule::_platform_stock_str_for_write(const std::string& raw) {
    // Text that is blank or not a whole number becomes "1". Zero is answered before the clamp, so
    // the lower limit does not apply to it; other numbers outside the range move to the nearer
    // end.
    const auto n = _parse_stock_quantity(raw);
    if (!n) return "1";
    if (*n == 0) return "0";
    return std::to_string(std::clamp(*n, PLATFORM_STOCK_MIN, PLATFORM_STOCK_MAX));
}

std::string SkuModule::_resolved_unified_stock_str() { return e_._resolve_config_value_str("unified_stock"); }

bool SkuModule::_no_sku_stock_needs_fill() {
    const auto found = _find_first_visible_input_by_xpaths(_no_sku_stock_input_xpaths());
    // No visible input, or one whose value cannot be read, counts as needing a fill.
    if (found.empty()) return true;
    auto v = found.property("value");
    if (!v || !v->is_string()) return true;
    return !_link_priority_stock_ok_to_keep(v->get<std::string>());
}

// ---------------------------------------------------------------- package size

std::optional<double> SkuModule::_parse_cm_dimension_float(const std::string& raw) {
    // Only parses: zero, negative and oversized numbers pass, and the callers apply their own
    // limits.
    const std::string t = strip_ws(raw);
    if (t.empty()) return std::nullopt;
    return number(t);
}

bool SkuModule::_link_priority_valid_package_cm(const std::string& raw) {
    const auto n = _parse_cm_dimension_float(raw);
    return n && *n >= PACKAGE_DIM_MIN_CM && *n <= PACKAGE_DIM_MAX_CM;
}

bool SkuModule::_link_priority_usable_package_cm(const std::string& raw) {
    // Two separate conditions: the platform's range, and the engine's own test of whether a
    // collected size can be believed. The range test comes first because it also shows that the
    // text parses, which the dereference needs.
    return _link_priority_valid_package_cm(raw) && engine::AutomationEngine::_link_priority_trust_collected_package_cm(
                                                       Json(*_parse_cm_dimension_float(raw)));
}

// Turns a size into the text to fill in. Blank, unreadable, zero and negative input gives nothing,
// so the caller can go to its next source; a positive number outside the limits is moved to the
// limit with a warning. "30.0" gives "30", "12.5" stays "12.5", "0.004" becomes "0.01" and "900"
// becomes "700".
std::optional<std::string> SkuModule::_normalize_cm_dimension_str_for_fill(const std::string& raw,
                                                                          const std::string& label) {
    const auto n = _parse_cm_dimension_float(raw);
    if (!n || *n <= 0) return std::nullopt;
    double v = *n;
    if (v < PACKAGE_DIM_MIN_CM) {
        e_.log("⚠️ " + label + " " + shortest(v) + " cm 低于下限 0.01 cm，已改为 0.01 cm", LogLevel::Warning);
        v = PACKAGE_DIM_MIN_CM;
    } else if (v > PACKAGE_DIM_MAX_CM) {
        e_.log("⚠️ " + label + " " + shortest(v) + " cm 超过平台上限 700 cm，已改为 700 cm", LogLevel::Warning);
        v = PACKAGE_DIM_MAX_CM;
    }
    // The tolerance absorbs floating-point noise so that whole sizes are written without decimals.
    // The lower limit has already been applied, so a tiny size cannot round to "0" here.
    if (std::fabs(v - std::round(v)) < 1e-9) return std::to_string(static_cast<long long>(std::round(v)));
    return fixed6(v);
}

std::string SkuModule::_coerce_packaging_after_size_int_cm_str(const std::string& raw) {
    // Input that is no usable size is returned trimmed but otherwise as it came, not replaced by a
    // default. Limits are applied before rounding: "900" gives 700, "12.5" gives 12, "13.5" gives
    // 14 and "0.3" gives 1.
    const auto norm = _normalize_cm_dimension_str_for_fill(raw, "包装后尺寸");
    if (!norm) return text::trim(raw);
    // Nearest whole centimetre, ties to the even one; the form takes no 0, so anything that
    // rounds to 0 becomes 1.
    const long long whole = std::llrint(*number(*norm));
    return std::to_string(std::max(1LL, whole));
}

std::string SkuModule::_resolve_package_dim_cm_raw(const std::string& package_key, const std::string& custom_key) {
    // The custom key is consulted only when the own key is blank. Whether the text is a usable
    // number is decided later by the caller.
    const std::string own = e_._resolve_config_value_str(package_key);
    return own.empty() ? e_._resolve_config_value_str(custom_key) : own;
}

engine::SkuServices::CmTriple SkuModule::_package_dimensions_cm_strings() {
    // Both key lists must stay in the order length, width, height, since axis_index picks from the
    // result by position.
    static const char* const own[3] = {"package_length", "package_width", "package_height"};
    static const char* const custom[3] = {"custom_package_length_cm", "custom_package_width_cm",
                                          "custom_package_height_cm"};
    CmTriple out;
    // The default is applied per axis, so one missing or unusable size leaves the other two as
    // configured.
    for (int i = 0; i < 3; ++i)
        out[i] = _normalize_cm_dimension_str_for_fill(_resolve_package_dim_cm_raw(own[i], custom[i]))
                     .value_or(DEFAULT_PACKAGE_DIM_CM);
    return out;
}

std::string SkuModule::_configured_packaging_dimension_cm_str(const std::string& axis) {
    // All three axes are resolved to get one, so a limit warning for another axis may be logged as
    // well.
    return _package_dimensions_cm_strings()[axis_index(axis)];
}

engine::SkuServices::OptCmTriple SkuModule::_read_no_sku_package_cm_triple() {
    OptCmTriple out;
    for (int i = 0; i < 3; ++i) {
        // Each axis is looked up by its name as the placeholder, independently of the others, so
        // the triple can be partly filled.
        const auto raw = first_input_value(std::string("//input[@placeholder='") + kAxes[i] +
                                           "' and contains(@class,'input-number')]");
        if (raw) out[i] = _normalize_cm_dimension_str_for_fill(*raw);
    }
    return out;
}

// Tries three places in turn: the strict reader, the labelled group in the package panel, then the
// inputs with axis placeholders. The first place that yields at least one axis supplies the whole
// triple; missing axes are not filled from the next place.
engine::SkuServices::OptCmTriple SkuModule::_read_editor_uniform_package_cm_triple() {
    auto any = [](const OptCmTriple& t) { return t[0] || t[1] || t[2]; };
    OptCmTriple strict = _read_packaging_after_size_strict_cm_triple();
    if (any(strict)) return strict;
    {
        const std::string xp =
            "//div[@id='packageInfo']//label[contains(normalize-space(.),'包装后尺寸') or @title='包装后尺寸']"
            "/ancestor::div[contains(@class,'ant-form-item')][1]//div[contains(@class,'flex-y-center')]"
            "//input[@type='text' and contains(@class,'ant-input')]";
        const auto found = all_matches(xp);
        // Position decides the axis here, so fewer than three inputs cannot be assigned and the
        // group is skipped.
        if (found.size() >= 3) {
            OptCmTriple second;
            for (int i = 0; i < 3; ++i) {
                auto shown = found[i].displayed();
                // The lookup also returns hidden inputs. A hidden one, or one whose state cannot
                // be read, leaves its own axis empty without moving the others.
                if (!shown || !*shown) continue;
                auto v = found[i].property("value");
                if (v && v->is_string()) second[i] = _normalize_cm_dimension_str_for_fill(v->get<std::string>());
            }
            if (any(second)) return second;
        }
    }
    return _read_no_sku_package_cm_triple();
}

engine::SkuServices::OptCmTriple SkuModule::_get_editor_uniform_package_cm_triple_cached() {
    auto& cache = e_._packaging_dom_cm_cache;
    // Anything but an array of three is a miss and leads to a fresh read. A triple with no sizes
    // at all is cached too, so after the page changes the cache must be reset before a new value
    // can be seen.
    if (cache.is_array() && cache.size() == 3) {
        OptCmTriple out;
        for (int i = 0; i < 3; ++i)
            if (cache[i].is_string()) out[i] = cache[i].get<std::string>();
        return out;
    }
    const auto read = _read_editor_uniform_package_cm_triple();
    Json stored = Json::array();
    // Null holds the place of an axis that was not found, which keeps the array at three and the
    // positions right.
    for (const auto& v : read) stored.push_back(v ? Json(*v) : Json());
    cache = stored;
    return read;
}

std::optional<std::string> SkuModule::_collect_packaging_dimension_cm_from_dom(const std::string& axis) {
    // Without this check an unknown name would be answered with the length, because axis_index
    // maps it to 0.
    if (axis != "长" && axis != "宽" && axis != "高") return std::nullopt;
    return _get_editor_uniform_package_cm_triple_cached()[axis_index(axis)];
}

std::optional<std::string> SkuModule::_collected_package_dimension_cm_str(const std::string& axis) {
    auto it = e_.product_data.find(collected_size_key(axis_index(axis)));
    if (it == e_.product_data.end() || it->is_null()) return std::nullopt;
    const auto norm = _normalize_cm_dimension_str_for_fill(engine::value::text(*it));
    // The engine's test is applied to the size after limits and formatting, that is, to the number
    // that would be filled in.
    if (!norm || !engine::AutomationEngine::_link_priority_trust_collected_package_cm(Json(*number(*norm))))
        return std::nullopt;
    return norm;
}

// Chooses per axis: the collected size, then the page's, then the configured one, so a result can
// mix sources. With only the width collected and only the length on the page, the height is the
// configured one.
engine::SkuServices::CmTriple SkuModule::_package_dimensions_cm_strings_with_collected_fallback() {
    const CmTriple configured = _package_dimensions_cm_strings();
    const OptCmTriple page = _read_editor_uniform_package_cm_triple();
    if (page[0] || page[1] || page[2])
        e_.log("📦 页面统一包装尺寸(包装后尺寸): " + or_dash(page[0]) + " × " + or_dash(page[1]) + " × " +
                   or_dash(page[2]) + " cm",
               LogLevel::Info);
    CmTriple out;
    for (int i = 0; i < 3; ++i) {
        if (auto c = _collected_package_dimension_cm_str(kAxes[i])) out[i] = *c;
        else if (page[i]) out[i] = *page[i];
        else out[i] = configured[i];
    }
    return out;
}

// Picks one axis from four sources in order: the current field, the collected size, the page's
// uniform size and the configured size. The last one falls back to a default, so there is always
// an answer.
std::string SkuModule::_merge_link_priority_package_dim_axis_cm(const std::string& axis, const std::string& current) {
    const std::string label = "包装" + axis;
    if (_link_priority_usable_package_cm(current))
        if (auto v = _normalize_cm_dimension_str_for_fill(current, label)) return *v;
    if (auto c = _collected_package_dimension_cm_str(axis)) return *c;
    // Reads the page afresh rather than through the cache, and only when the first two sources
    // gave nothing.
    const auto page = _read_editor_uniform_package_cm_triple()[axis_index(axis)];
    if (page)
        if (auto v = _normalize_cm_dimension_str_for_fill(*page, label)) return *v;
    return _configured_packaging_dimension_cm_str(axis);
}

engine::SkuServices::CmTriple SkuModule::_resolve_no_sku_package_dims_for_smart_input(bool overwrite) {
    // When overwriting, the settings decide alone and the page is not read.
    if (overwrite) return _package_dimensions_cm_strings();
    const OptCmTriple page = _read_no_sku_package_cm_triple();
    CmTriple out;
    // An axis that was not found is passed as a blank, which fails the test for a usable current
    // value and so moves on to the other sources.
    for (int i = 0; i < 3; ++i) out[i] = _merge_link_priority_package_dim_axis_cm(kAxes[i], page[i].value_or(""));
    return out;
}

bool SkuModule::_link_priority_no_sku_package_dims_complete_on_page() {
    // One missing or unusable axis is enough to make the page incomplete.
    const OptCmTriple page = _read_no_sku_package_cm_triple();
    for (const auto& v : page)
        if (!v || !_link_priority_usable_package_cm(*v)) return false;
    return true;
}

// ---------------------------------------------------------------- collection steps

bool SkuModule::_execute_collect_packaging_attribute_step(const std::string& step_name, bool /*skip_if_not_found*/) {
    // Handles the weight step here; every other name is treated as a size step below. Both
    // branches end with a value under the step's own key, from the page or from the settings, and
    // report success.
    if (step_name == pk::kCollectedPackageWeight) {
        const auto page = _collect_packaging_weight_kg_str_from_dom();
        if (!page) {
            const auto [val, src] = _configured_packaging_weight_kg_str();
            // Stored under the same key as a page weight, so later readers of product_data do not
            // see which source it came from; only the log line tells.
            e_.product_data[step_name] = val;
            e_.log("📦 页面重量为空或0，使用已配置重量: " + val + " kg（来源: " + src + "）", LogLevel::Info);
            return true;
        }
        const std::string val =
            _weight_kg_to_fill_str(*_clamp_weight_kg_for_link_priority(number(*page), "采集包装重量"));
        e_.product_data[step_name] = val;
        e_.log("✅ 保存数据: " + step_name + " = " + val, LogLevel::Success);
        return true;
    }
    const std::string prefix = "采集包装尺寸_";
    // The axis is what follows the prefix: 采集包装尺寸_宽 gives 宽. Taking the smaller length keeps
    // substr from throwing on a name shorter than the prefix.
    const std::string axis = step_name.substr(std::min(step_name.size(), prefix.size()));
    auto page = _collect_packaging_dimension_cm_from_dom(axis);
    bool dropped = false;
    // A page size the engine does not accept is dropped in favour of the configured one. The flag
    // only selects the log text, so that a rejected size is not reported as blank.
    if (page && !engine::AutomationEngine::_link_priority_trust_collected_package_cm(Json(*number(*page)))) {
        e_.log("📦 页面包装" + axis + "=" + *page + " cm 为 0.xx（<1cm），改用已配置尺寸", LogLevel::Info);
        page.reset();
        dropped = true;
    }
    if (!page) {
        const std::string val = _configured_packaging_dimension_cm_str(axis);
        e_.product_data[step_name] = val;
        e_.log(dropped ? "📦 使用已配置包装" + axis + ": " + val + " cm"
                       : "📦 页面" + axis + "为空或0，使用已配置包装" + axis + ": " + val + " cm",
               LogLevel::Info);
        return true;
    }
    e_.product_data[step_name] = *page;
    e_.log("✅ 保存数据: " + step_name + " = " + *page, LogLevel::Success);
    return true;
}

// Collects the row weights from the first source that yields any: the row walk, then the step's
// locator. Unless the step may be skipped, the fallback locators and finally the general table
// reader follow. What is found replaces the stored list; when nothing is found the stored list is
// removed.
bool SkuModule::_execute_collect_sku_weights_step(const std::string& locator, const std::string& fallback_locator,
                                                  double wait, const std::string& attribute, bool skip_if_not_found,
                                                  bool exact_wait_time) {
    e_.log("⚖️ 采集 SKU 表各行重量（用于包邮按行计运费）…", LogLevel::Info);
    const std::string what = attribute == "text" ? "text" : "value";
    auto b = e_.browser;
    auto read = [&](const std::string& xp, double w) -> std::vector<std::string> {
        // No browser or a blank locator counts as no match, so the next source gets its turn.
        // Blank cells are asked for on purpose: leaving them out would move later weights up to
        // the wrong rows.
        if (!b || text::trim(xp).empty()) return {};
        return b->get_elements_attribute(Locator::by_xpath(xp), what, w, std::nullopt, /*include_empty=*/true);
    };
    std::vector<std::string> values;
    // A table that draws part of its rows: every row's cell of the step's locators, else of the
    // weight column.
    SkuModule::ColumnSelectors own;
    // The step's own locator goes in ahead of its fallbacks. "|" separates the fallbacks, so an
    // XPath union written there is taken apart and used as separate expressions.
    if (!text::trim(locator).empty()) own.push_back(text::trim(locator));
    for (const auto& part : text::split(fallback_locator, "|"))
        if (!text::trim(part).empty()) own.push_back(text::trim(part));
    if (auto column = read_walked_weight_column(own)) {
        // The list is there, but its walk learnt no row: no weights were read.
        if (column->empty()) {
            // Old weights are removed so that the shipping formula cannot pick up a list from an
            // earlier collection. This case fails even when the step may be skipped, because the
            // table does exist.
            e_.product_data.erase(std::string(pk::kCollectedSkuWeights));
            e_.log("❌ 未采集到 SKU 重量", LogLevel::Error);
            return false;
        }
        values = *column;
    } else if (skip_if_not_found) {
        // An optional step waits at most one second unless the exact wait is requested, so
        // products without such a table are not held up.
        values = read(locator, exact_wait_time ? wait : std::min(wait, 1.0));
    } else {
        values = read(locator, wait);
        if (values.empty()) {
            for (const auto& part : text::split(fallback_locator, "|")) {
                if (text::trim(part).empty()) continue;
                values = read(text::trim(part), 5);
                if (!values.empty()) break;
            }
        }
        if (values.empty()) {
            // These weights are already parsed and limited; they are turned back into text so that
            // the loop below can treat every source alike.
            for (const auto& w : _collect_sku_weights_kg_from_dom()) values.push_back(w ? shortest(*w) : "");
        }
    }
    if (values.empty()) {
        // For an optional step a missing column is a success, but the old list is still removed.
        e_.product_data.erase(std::string(pk::kCollectedSkuWeights));
        if (skip_if_not_found) {
            e_.log("⏭️ 未找到 SKU 重量列（可能无多 SKU），跳过采集", LogLevel::Info);
            return true;
        }
        e_.log("❌ 未采集到 SKU 重量", LogLevel::Error);
        return false;
    }
    Json texts = Json::array();
    int valid = 0;
    for (const auto& v : values) {
        // Unusable rows are stored as empty strings to keep their place; the shipping formula
        // later gives them the configured weight. "0.3", blank and "0" are stored as "0.3", "" and
        // "", and the log reports 3 rows with 1 valid.
        const auto kg = _parse_sku_weight_kg_optional(v);
        if (kg) ++valid;
        texts.push_back(kg ? shortest(*kg) : "");
    }
    e_.product_data[std::string(pk::kCollectedSkuWeights)] = texts;
    e_.log("✅ 采集 SKU 重量 " + std::to_string(values.size()) + " 行（有效 " + std::to_string(valid) +
               " 行，单位 kg；空/0 行算价时用已配置重量）",
           LogLevel::Success);
    return true;
}

}  // namespace quorrel::sku
