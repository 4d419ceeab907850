// Which form the product's price area has: the multi-SKU table (#skuEditTable, one row per SKU)
// or the single form (one retail price, stock, cargo-value and code box). The answer is cached
// in product_data; an undecided page counts as a table and caches nothing, and a cached single
// form turns into the table as soon as table inputs show.
#include "sku/sku_module.h"

#include "engine/dynamic_value.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/text_util.h"
#include "sku/sku_page_scripts.h"

#include <cmath>

namespace quorrel::sku {

using engine::LogLevel;

namespace {

// A substring test, so a longer class token that contains this text matches too.
constexpr const char* kGform = "contains(@class,'g-form-component')";

// The class token itself (ant-input, not ant-input-number).
std::string has_class(const char* token) {
    // Spaces are put around both the class list and the token, so only a whole token matches: "
    // ant-input-number " does not contain " ant-input ".
    return std::string("contains(concat(' ',normalize-space(@class),' '),' ") + token + " ')";
}

// The condition is joined by a plain "and" without brackets, so it must not hold a bare "or": "a
// or b and c" reads as "a or (b and c)". The result has no leading axis; callers put "//" or a
// table scope in front.
std::string gform_input(const std::string& condition) { return "input[" + condition + " and " + kGform + "]"; }

// A bare "or" chain, so each user sets it in its own predicate brackets. "." is the whole text
// below a node, so a container of the label matches as well as the label.
const char* const kCodeWords = "contains(normalize-space(.),'SKU编码') or contains(normalize-space(.),'商品编码') or "
                               "contains(normalize-space(.),'产品编码')";

}  // namespace

// ---------------------------------------------------------------- locator families

std::vector<std::string> SkuModule::_sku_table_retail_price_input_xpaths() {
    // The two unscoped entries cover whatever the scoped ones match, so the order decides which
    // input is met first, not whether one is found. The placeholder is compared whole: the single
    // form's 请输入零售价格 does not match 零售价.
    const std::string by_name = gform_input("@name='price'");
    const std::string by_ph = gform_input("@placeholder='零售价'");
    return {
        "//div[@id='skuEditTable']//tbody//" + by_name,
        "//" + by_name,
        "//div[@id='skuEditTable']//tbody//" + by_ph,
        "//div[contains(@class,'smtSkuEditTable')]//tbody//" + by_ph,
        "//table[contains(@class,'myj-table')]//tbody//" + by_ph,
        "//td//" + by_ph,
        "//" + by_ph,
    };
}

// The stock box counts as evidence too, so a single form is recognised even when its price box is
// not visible.
std::vector<std::string> SkuModule::_no_sku_detection_xpaths() {
    return {
        "//input[@placeholder='请输入零售价格']",
        "//input[contains(@placeholder,'请输入零售价格')]",
        "//input[@placeholder='请输入库存数量' and contains(@class,'input-number')]",
    };
}

// Goes from the exact placeholder with the ant-input token to a loose part match; a reader that
// stops at the first hit gets the most specific box.
std::vector<std::string> SkuModule::_no_sku_retail_price_input_xpaths() {
    return {
        "//input[@placeholder='请输入零售价格' and " + has_class("ant-input") + "]",
        "//input[@placeholder='请输入零售价格']",
        "//input[contains(@placeholder,'请输入零售价格')]",
        "//input[contains(@placeholder,'零售价格') and contains(@class,'input')]",
    };
}

std::vector<std::string> SkuModule::_no_sku_cargo_value_input_xpaths() {
    return {
        "//input[@placeholder='请输入货值' and " + has_class("ant-input") + "]",
        "//input[@placeholder='请输入货值']",
        "//input[contains(@placeholder,'请输入货值')]",
        "//" + gform_input("@placeholder='货值'"),
    };
}

std::vector<std::string> SkuModule::_no_sku_stock_input_xpaths() {
    return {
        "//input[@placeholder='请输入库存数量' and contains(@class,'input-number')]",
        "//input[" + has_class("ant-input") + " and contains(@class,'input-number') and @placeholder='请输入库存数量']",
        "//input[@placeholder='请输入库存数量']",
        "//input[contains(@placeholder,'库存数量') and contains(@class,'input')]",
    };
}

std::vector<std::string> SkuModule::_no_sku_sku_code_input_xpaths() {
    // The code box is not searched by placeholder, so this filter keeps number boxes out. An input
    // without a type attribute is a text input in HTML, hence the not(@type) branch.
    const std::string text_input = "input[(not(@type) or @type='text') and " + has_class("ant-input") +
                                   " and not(contains(@class,'input-number'))]";
    // The first three entries start from the label words and go to an input in the same form item
    // or row; [1] on the ancestor axis takes the nearest one. The last entry needs no label and
    // goes by width class and maxlength.
    return {
        "//div[" + has_class("ant-form-item") + "][.//*[" + kCodeWords + "]]//" + text_input,
        "//label[" + std::string(kCodeWords) + "]/ancestor::div[contains(@class,'form-item')][1]//" + text_input,
        "//*[contains(text(),'SKU编码') or contains(text(),'商品编码')]/ancestor::div[contains(@class,'row') or "
        "contains(@class,'flex')][1]//input[" +
            has_class("ant-input") + " and " + has_class("w-250") + "]",
        "//input[(not(@type) or @type='text') and " + has_class("ant-input") + " and " + has_class("w-250") +
            " and @maxlength='50']",
    };
}

std::vector<std::string> SkuModule::_sku_custom_name_column_xpaths() {
    const std::string cell = "//tbody//td[@data-column-index='1']//input[" + std::string(kGform) +
                             " and not(@type='hidden')]";
    return {
        "//table[contains(@class,'myj-table')]" + cell,
        "//div[@id='skuEditTable']//table" + cell,
        "//table[.//th//div[contains(@class,'custom-name')]]" + cell,
    };
}

std::vector<std::string> SkuModule::_sku_table_package_dim_xpaths() {
    const std::string by_name = gform_input("@name='variationLength'");
    const std::string by_ph = "//div[@id='skuEditTable']//tbody//" + gform_input("@placeholder='长'");
    // Only the length input is looked for; width and height are not probed. Hosted modes try the
    // field name first and also accept it outside a table body, while the other modes stay inside
    // table bodies.
    if (hosted()) return {"//tbody//tr//" + by_name, "//" + by_name, by_ph};
    return {by_ph, "//tbody//tr//" + by_name};
}

// ---------------------------------------------------------------- probes

std::vector<Element> SkuModule::_visible_elements_by_xpath(const std::string& xpath) {
    if (text::trim(xpath).empty() || e_.driver() == nullptr) return {};
    try {
        return e_.dom_probes()._find_visible_elements_by_xpath(xpath, 0, /*require_visible=*/true);
    } catch (const AutomationAborted&) {
        // Must stay ahead of the general handler, so that a stop leaves the probe and is not read
        // as "nothing visible".
        throw;
    } catch (const std::exception&) {
        return {};
    }
}

bool SkuModule::_any_visible(const std::vector<std::string>& xpaths) {
    if (e_.driver() == nullptr) return false;
    // Held in a named variable so that it lasts through the loop; a temporary would be destroyed
    // at the end of this line. With an implicit wait in force, each XPath without a match could
    // cost the full wait.
    auto zero = e_._dom_probe_zero_implicit_wait();
    for (const auto& xp : xpaths)
        if (!_visible_elements_by_xpath(xp).empty()) return true;
    return false;
}

bool SkuModule::_probe_no_sku_price_inputs_visible() { return _any_visible(_no_sku_retail_price_input_xpaths()); }

bool SkuModule::_sku_table_has_body_retail_rows() {
    // A failed script or an answer that is not a boolean reads as "no rows".
    const auto r = page_script(scripts::kBodyRetailRowsJs);
    return r && r->is_boolean() && r->get<bool>();
}

// Rows in the table body settle it at once. Otherwise signs of the single form answer no before
// the general locators run, because some of those are not tied to a table and could match
// elsewhere on the page.
bool SkuModule::_page_has_sku_table_retail_inputs() {
    if (e_.driver() == nullptr) return false;
    if (_sku_table_has_body_retail_rows()) return true;
    if (e_._is_no_sku_product() || _probe_no_sku_price_inputs_visible()) return false;
    return _any_visible(_sku_table_retail_price_input_xpaths());
}

bool SkuModule::_page_has_sku_table_weight_inputs() { return _any_visible(_sku_table_weight_xpaths_ordered()); }

bool SkuModule::_page_has_sku_table_package_dim_inputs() { return _any_visible(_sku_table_package_dim_xpaths()); }

// Returns both keys whatever the script answers, with the prices turned into text, so callers can
// index the result without checks.
Json SkuModule::_hosted_sku_price_probe_js() {
    Json none{{"hasTable", false}, {"prices", Json::array()}};
    const auto r = page_script(scripts::kHostedPriceProbeJs);
    if (!r || !r->is_object()) return none;
    Json out{{"hasTable", r->contains("hasTable") && engine::value::truthy((*r)["hasTable"])},
             {"prices", Json::array()}};
    if (r->contains("prices") && (*r)["prices"].is_array())
        for (const Json& p : (*r)["prices"]) out["prices"].push_back(engine::value::text(p));
    return out;
}

bool SkuModule::_hosted_sku_table_ready() {
    if (!hosted()) return false;
    return engine::value::truthy(_hosted_sku_price_probe_js()["hasTable"]);
}

// Table inputs outrank the stored single-form marks, so a stale mark does not hide a table that
// has appeared.
bool SkuModule::_page_looks_like_no_sku_price_form() {
    if (_page_has_sku_table_retail_inputs()) return false;
    if (e_._is_no_sku_product() || flag("_used_fallback_locator")) return true;
    return _any_visible(_no_sku_detection_xpaths());
}

// ---------------------------------------------------------------- mode answers

void SkuModule::_apply_no_sku_mode_flags() {
    e_.product_data["has_sku_price_table"] = false;
    e_.product_data["_used_fallback_locator"] = true;
    e_.product_data["has_sku_variant_table"] = false;
}

// Without force, stored answers come first: a cached table returns at once, while a cached single
// form is checked against the page on each call. With force, both stored marks are skipped and the
// page decides.
bool SkuModule::_detect_product_sku_price_table(bool force) {
    auto& pd = e_.product_data;
    if (!force && pd.contains("has_sku_price_table")) {
        if (engine::value::truthy(pd["has_sku_price_table"])) return true;
        if (_any_visible(_sku_table_retail_price_input_xpaths())) {
            e_.log("📦 检测到 SKU 价格表（此前缓存为无 SKU，已刷新）", LogLevel::Info);
            e_._apply_has_sku_mode_flags();
            return true;
        }
        return false;
    }
    // Reached only when no mode is cached, for example after
    // _apply_no_sku_empty_price_placeholder, which sets this mark alone. If table inputs show, the
    // mark is dropped and the full check below runs; if not, the single form is cached.
    if (!force && flag("_used_fallback_locator")) {
        if (_any_visible(_sku_table_retail_price_input_xpaths())) {
            e_.log("📦 页面已出现 SKU 表，取消无 SKU 标记", LogLevel::Info);
            pd.erase("_used_fallback_locator");
        } else {
            pd["has_sku_price_table"] = false;
            return false;
        }
    }
    // Unlike the undecided page at the end, this answer is cached, so later unforced calls return
    // true without probing.
    if (e_.driver() == nullptr) {
        pd["has_sku_price_table"] = true;
        return true;
    }
    (void)page_script(scripts::kScrollPriceAreaJs);
    // Gives the price area time to draw after the scroll, before the probes below look at it.
    pause(force ? 0.12 : 0.35);

    if (hosted() && _hosted_sku_table_ready()) {
        e_._apply_has_sku_mode_flags();
        return true;
    }
    if (_any_visible(_sku_table_retail_price_input_xpaths())) {
        e_._apply_has_sku_mode_flags();
        return true;
    }
    // Asked only after the table locators have missed, so a page that shows both forms counts as a
    // table.
    if (_any_visible(_no_sku_detection_xpaths())) {
        _apply_no_sku_mode_flags();
        return false;
    }
    // Weaker evidence, used when neither form shows a price or stock box: a custom-name input or
    // any row in the table body is enough.
    if (_any_visible(_sku_custom_name_column_xpaths()) ||
        _any_visible({"//div[@id='skuEditTable']//tbody//tr"})) {
        e_._apply_has_sku_mode_flags();
        return true;
    }
    // has_sku_price_table stays unset here, so the next unforced call looks at the page again.
    e_.log("📦 未能明确判定 SKU 模式（价格区可能未渲染），暂不标记无 SKU", LogLevel::Info);
    return true;
}

bool SkuModule::_ensure_product_sku_mode_detected(bool force) {
    const bool table = _detect_product_sku_price_table(force);
    auto& pd = e_.product_data;
    // _sku_mode_logged holds the answer last reported, so a line appears only on a change: answers
    // true, true, false log twice. A value that is not a boolean counts as not reported.
    const auto logged = pd.find("_sku_mode_logged");
    if (logged == pd.end() || !logged->is_boolean() || logged->get<bool>() != table) {
        e_.log(table ? "📦 检测到 SKU 价格/库存表，走多 SKU 流程"
                     : "📦 检测到无 SKU（单框零售价/库存），跳过 SKU 专属步骤并直用无 SKU 定位",
               LogLevel::Info);
    }
    pd["_sku_mode_logged"] = table;
    return table;
}

// Returns a cached mode as it stands; unlike _detect_product_sku_price_table, it does not check a
// cached single form against the page.
bool SkuModule::_ensure_product_sku_mode_light(bool force) {
    if (!force) {
        if (e_._is_no_sku_product()) return false;
        auto it = e_.product_data.find("has_sku_price_table");
        if (it != e_.product_data.end()) return engine::value::truthy(*it);
    }
    return _ensure_product_sku_mode_detected(force);
}

// Moves the mode only towards the table. When nothing shows, the flags stay as they are, since a
// table out of view proves nothing.
void SkuModule::_sync_sku_mode_from_visible_table() {
    if ((hosted() && _hosted_sku_table_ready()) || _any_visible(_sku_table_retail_price_input_xpaths()) ||
        _page_has_sku_table_weight_inputs() || _page_has_sku_table_package_dim_inputs())
        e_._apply_has_sku_mode_flags();
}

void SkuModule::_scroll_hosted_sku_price_section_into_view() {
    if (!hosted()) return;
    (void)page_script(scripts::kScrollHostedPriceSectionJs);
    pause(0.06);
}

void SkuModule::_prepare_hosted_price_stage_fast() {
    if (!hosted()) return;
    // Scrolls before probing, so the readiness check sees the section after it was brought into
    // view. A table that is not ready leaves the flags untouched.
    _scroll_hosted_sku_price_section_into_view();
    if (!_hosted_sku_table_ready()) return;
    e_._apply_has_sku_mode_flags();
    auto it = e_.product_data.find("_sku_mode_logged");
    if (it != e_.product_data.end() && it->is_boolean() && it->get<bool>()) return;
    e_.log("📦 全托管/海托：SKU 价格区已就绪（input[name=price]）", LogLevel::Info);
    // Shares the mark of _ensure_product_sku_mode_detected, which then does not report the table a
    // second time.
    e_.product_data["_sku_mode_logged"] = true;
}

void SkuModule::_ensure_sku_mode_for_price_steps(const std::string& price_locator) {
    if (hosted()) {
        _scroll_hosted_sku_price_section_into_view();
        if (_hosted_sku_table_ready()) {
            e_._apply_has_sku_mode_flags();
            return;
        }
        // A visible match of the step's own price locator also counts as a table; only then does
        // the cached or detected mode decide.
        if (!text::trim(price_locator).empty() && _any_visible({price_locator})) {
            e_._apply_has_sku_mode_flags();
            return;
        }
        _ensure_product_sku_mode_light(false);
        return;
    }
    // Outside hosted modes a visible single price box overrides even a cached table.
    if (_probe_no_sku_price_inputs_visible()) {
        _apply_no_sku_mode_flags();
        // False records the single form as the last answer, not that nothing was reported, so a
        // later detection with the same answer stays silent.
        e_.product_data["_sku_mode_logged"] = false;
        return;
    }
    // With nothing cached, detection is forced, so a leftover _used_fallback_locator cannot settle
    // the mode before the page is probed.
    if (e_.product_data.contains("has_sku_price_table"))
        _ensure_product_sku_mode_light(false);
    else
        _ensure_product_sku_mode_detected(true);
}

// ---------------------------------------------------------------- single form

Element SkuModule::_find_first_visible_input_by_xpaths(const std::vector<std::string>& xpaths) {
    auto b = e_.browser;
    if (!b) return {};
    for (const auto& xp : xpaths) {
        if (text::trim(xp).empty()) continue;
        for (const Element& el : b->find_elements_safe(Locator::by_xpath(xp), 0)) {
            // A failed visibility check gives no value and is treated as hidden, so it is tested
            // before being dereferenced.
            auto shown = el.displayed();
            if (shown && *shown) return el;
        }
    }
    return {};
}

// Tries three ways in turn: the controlled-input fill on the first visible match, the gform write
// on the same element, then typing through each locator. A blank value returns false without a log
// line.
bool SkuModule::_fill_no_sku_visible_input(const std::string& value, const std::vector<std::string>& xpaths,
                                           const std::string& label, double wait) {
    const std::string v = text::trim(value);
    if (v.empty()) return false;
    const Element el = _find_first_visible_input_by_xpaths(xpaths);
    if (!el.empty()) {
        if (e_.dom_probes()._fill_ant_controlled_input_element(el, v, /*fast=*/true)) {
            e_.log("✅ " + label + " 已填入 " + v, LogLevel::Success);
            return true;
        }
        if (e_.dom_probes()._input_gform_value(el, v, 0.05)) {
            e_.log("✅ " + label + " 已填入 " + v + "（gform）", LogLevel::Success);
            return true;
        }
    }
    auto b = e_.browser;
    if (!b) return false;
    // Fractions of the wait are dropped first: 5.9 becomes 5.
    const double short_wait = AutomationEngine::_no_sku_fast_wait(Json(std::trunc(wait)));
    for (const auto& xp : xpaths) {
        if (b->input_text(Locator::by_xpath(xp), v, short_wait, true, /*allow_js_fallback=*/false)) {
            e_.log("✅ " + label + " 已填入 " + v + "（定位 " + text::char_prefix(xp, 72) + "…）", LogLevel::Success);
            return true;
        }
    }
    e_.log("❌ " + label + " 未找到可见输入框", LogLevel::Error);
    return false;
}

// The product's no-SKU answer is enough alone; a visible single price box or the fallback mark
// counts only while the page shows no table inputs.
bool SkuModule::_should_use_no_sku_sku_code_fill() {
    if (e_._is_no_sku_product()) return true;
    if (_probe_no_sku_price_inputs_visible() && !_page_has_sku_table_retail_inputs()) return true;
    return flag("_used_fallback_locator") && !_page_has_sku_table_retail_inputs();
}

bool SkuModule::_apply_no_sku_empty_price_placeholder(const std::string& step_name) {
    std::string key = text::trim(step_name);
    // The default is the key that _should_fill_no_sku_price_placeholder reads when it is given no
    // prices.
    if (key.empty()) key = "获取价格";
    e_.product_data[key] = Json::array({NO_SKU_EMPTY_PRICE_PLACEHOLDER});
    // Both marks matter later: the placeholder mark makes _should_fill_no_sku_price_placeholder
    // answer yes without looking at prices, as long as no table inputs show.
    e_.product_data["_used_fallback_locator"] = true;
    e_.product_data["_no_sku_empty_price_placeholder"] = true;
    e_.log("⚠️ 无SKU且价格为空/采集失败，使用占位价 " + engine::value::text(Json(NO_SKU_EMPTY_PRICE_PLACEHOLDER)) +
               " 元填入（请后续手工修改；不走包邮运费公式）",
           LogLevel::Warning);
    return true;
}

bool SkuModule::_should_fill_no_sku_price_placeholder(const Json& prices) {
    if (_page_has_sku_table_retail_inputs()) return false;
    if (flag("_no_sku_empty_price_placeholder")) return true;
    if (!flag("_used_fallback_locator")) return false;
    Json list = prices;
    // Null means "use the collected prices"; a missing entry stays null and so counts as empty
    // below.
    if (list.is_null()) {
        auto it = e_.product_data.find("获取价格");
        list = it == e_.product_data.end() ? Json() : *it;
    }
    if (!list.is_array() || list.empty()) return true;
    // One finite price above zero is enough to refuse the placeholder: [0, 12.5] gives false, [0,
    // -1] gives true.
    for (const Json& p : list) {
        const auto n = engine::value::to_number(p);
        if (n && std::isfinite(*n) && *n > 0) return false;
    }
    return true;
}

}  // namespace quorrel::sku
