// Collected SKU prices and the sea-hosted price columns: the zero-row treatment and forward fill
// of collected prices, the goods values computed from them (adjustment, supply formula), the
// per-row goods-value and logistics-fee columns, and the header's batch-edit dialogs with the
// dialog operations they use.
#include "sku/sku_module.h"

#include "engine/dynamic_value.h"
#include "engine/product_keys.h"
#include "engine/supply_price.h"
#include "foundation/browser_automation.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"
#include "sku/fixed_price_rows.h"
#include "sku/sku_price_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorrel::sku {

using engine::LogLevel;
using engine::round_money_2;
namespace pk = engine::product_keys;

namespace {

constexpr const char* kGoodsXpath = kHaituoGoodsInputsXpath;
// The batch dialog step also uses this path to read a value back, so the fills and the check look
// at the same first cell.
constexpr const char* kLogisticsXpath = "//input[@name='gloLogisticValue' and contains(@class,'g-form-component')]";

// Whether the dialog content is gone or hidden (its wrap closed).
constexpr const char* kModalClosedJs = R"JS(
var m = arguments[0];
if (!m || !m.isConnected) return true;
var wrap = m.closest('.ant-modal-wrap') || m;
if (window.getComputedStyle(wrap).display === 'none') return true;
var r = m.getBoundingClientRect();
return r.width === 0 || r.height === 0;
)JS";

// The value of the first node of the XPath (null without one): a column's first cell, found
// where the column's fills find it.
constexpr const char* kFirstCellValueJs = R"JS(
var el = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
return el ? String(el.value == null ? '' : el.value) : null;
)JS";

// For log lines. Values that go to the page are formatted by shortest_decimal_text or
// batch_price_text instead.
std::string fixed2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// A settings number: blank or invalid text gives the fallback.
double number_or(const Json& v, double fallback) {
    // Booleans are refused before the conversion, so a stray true cannot turn into a number;
    // infinities and NaN also end in the fallback.
    if (v.is_null() || v.is_boolean()) return fallback;
    const auto n = engine::value::to_number(v);
    return n && std::isfinite(*n) ? *n : fallback;
}

// Any word outside this list, blank included, means that the adjustment is added.
bool subtract_direction(std::string_view raw) {
    const std::string d = text::to_lower(text::trim(raw));
    return d == "subtract" || d == "sub" || d == "minus" || d == "dec" || d == "减少";
}

// A bare switch: true, the number 1, or 1/true/yes/on as text (trimmed, any case).
bool bare_switch_on(const Json& v) {
    // Numbers other than 1 count as off, so 2 is off, while the text " Yes " is on after trimming
    // and lowering.
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() == 1.0;
    if (!v.is_string()) return false;
    const std::string t = text::to_lower(text::trim(v.get<std::string>()));
    return t == "1" || t == "true" || t == "yes" || t == "on";
}

// Finds the title element of a dialog, then its content, through the two forms of the XPath.
constexpr const char* kModalOkScript = R"JS(
var el = arguments[0];
try { el.scrollIntoView({block: 'center', inline: 'nearest'}); } catch (e) {}
return true;
)JS";

// A DOM click goes straight to the element, so it works even when something is drawn over it,
// which a pointer click would hit instead.
constexpr const char* kClickScript = "arguments[0].click(); return true;";

// Ticks radio value 1 and writes the price into price1 (arguments: dialog content, text).
constexpr const char* kBatchModalFillJs = R"JS(
var root = arguments[0], text = String(arguments[1]);
var ctx = root.querySelector('.editPrice-context');
var radio = (ctx && ctx.querySelector('input.ant-radio-input[value="1"]')) ||
            root.querySelector('input.ant-radio-input[value="1"]');
if (radio && !radio.checked) {
  var wrap = radio.closest('label.ant-radio-wrapper');
  (wrap || radio).click();
}
var input = root.querySelector('input[name="price1"]');
if (!input) return {ok: false, reason: 'no-input'};
try { input.scrollIntoView({block: 'center', inline: 'nearest'}); } catch (e) {}
input.focus();
var desc = Object.getOwnPropertyDescriptor(window.HTMLInputElement.prototype, 'value');
var before = String(input.value);
if (desc && desc.set) desc.set.call(input, text); else input.value = text;
var tracker = input._valueTracker;
if (tracker && before !== text) { try { tracker.setValue(before); } catch (e) {} }
input.dispatchEvent(new Event('input', {bubbles: true}));
input.dispatchEvent(new Event('change', {bubbles: true}));
return {ok: true};
)JS";

}  // namespace

// ---------------------------------------------------------------- collected prices

std::string SkuModule::_sku_zero_price_fill_mode_normalized() {
    return normalize_zero_price_fill_mode(e_._resolve_config_value_str("sku_zero_price_fill_mode"));
}

std::vector<double> SkuModule::_preprocess_collected_sku_prices_for_zero_rows(const Json& values,
                                                                              const std::string& label) {
    // The mode is normalised first, while the custom price is passed on as the text of the
    // setting; log lines go to the engine's log through the callback.
    return preprocess_zero_price_rows(values, label, _sku_zero_price_fill_mode_normalized(),
                                      Json(e_._resolve_config_value_str("sku_zero_price_custom")),
                                      [this](const std::string& l, LogLevel lv) { e_.log(l, lv); });
}

std::vector<double> SkuModule::_normalize_sku_numeric_series_forward_fill(const Json& values,
                                                                          const std::string& label) {
    return forward_fill_sku_series(values, label, [this](const std::string& l, LogLevel lv) { e_.log(l, lv); });
}

// Turns collected prices into goods values in three stages: a fixed price per row or an adjustment
// of the collected price, then the optional supply formula, then a forward fill. An empty result
// means there is nothing to fill in, either because no rows came in or because a fixed price was
// missing.
std::vector<double> SkuModule::_compute_haituo_listing_prices_from_collected(const Json& collected) {
    // Reads the stored setting directly, and a missing key becomes null, which the helpers below
    // turn into their defaults.
    const auto bare = [this](const char* key) -> Json {
        auto it = e_.config.find(key);
        return it == e_.config.end() ? Json() : *it;
    };
    const std::string type = text::to_lower(text::trim(engine::value::setting_text(bare("price_adjust_type"))));
    // In the fixed_price branch the collected list supplies nothing but this row count; its prices
    // are not used.
    const std::size_t rows = collected.is_array() ? collected.size() : 0;
    std::vector<double> prices;
    if (type == "fixed_price") {
        // A key that is missing and a key set to null both come back as nullptr, so the lookup
        // sees one kind of absence.
        const auto find = [this](const std::string& key) -> const Json* {
            auto it = e_.config.find(key);
            return it == e_.config.end() || it->is_null() ? nullptr : &*it;
        };
        // Booleans and text that is not a finite number count as no price; the rest is rounded to
        // cents here, since this branch has no later rounding of its own.
        const auto read = [](const Json& v) -> std::optional<double> {
            if (v.is_boolean()) return std::nullopt;
            const auto n = engine::value::to_number(v);
            if (!n || !std::isfinite(*n)) return std::nullopt;
            return round_money_2(*n);
        };
        const FilledFixedPrices fixed = filled_fixed_prices(find, "", read);
        for (std::size_t i = 0; i < rows; ++i) {
            const std::optional<double> price = fixed.for_row(i);
            // One row without a price discards the whole list, because a shorter or gapped list
            // would put later prices on the wrong rows.
            if (!price) {
                e_.log(unfilled_fixed_price_line("托管", i + 1), LogLevel::Error);
                return {};
            }
            prices.push_back(*price);
        }
    } else {
        // A blank or invalid amount becomes 0, which leaves the collected prices unchanged apart
        // from rounding.
        const double value = number_or(bare("price_adjust_value"), 0);
        const bool subtract = subtract_direction(engine::value::setting_text(bare("price_adjust_direction")));
        for (double p : _preprocess_collected_sku_prices_for_zero_rows(collected, "采集价")) {
            double r;
            // With a price of 20 and a value of 10, percent gives 22 when adding and 18 when
            // subtracting. Every other type, blank included, is a plain amount: 30 or 10.
            if (type == "percent") r = subtract ? p * (1 - value / 100) : p * (1 + value / 100);
            else r = subtract ? p - value : p + value;
            // The floor matters when subtracting: 20 minus 25 would be -5 and is stored as 0.
            prices.push_back(std::max(0.0, round_money_2(r)));
        }
    }

    if (bare_switch_on(bare("haituo_supply_formula_enabled"))) {
        const char* keys[4] = {"haituo_logistics_extra_cny", "haituo_cost_profit_rate_pct",
                               "haituo_supply_platform_fee_pct", "haituo_supply_loss_rate_pct"};
        // Order follows the keys above: extra logistics cost, profit rate, platform fee, loss
        // rate. The checks and the formula call below use these positions, so keys and indexes
        // must change together.
        double p[4] = {0, 0, 0, 0};
        std::string bad;
        for (int i = 0; i < 4 && bad.empty(); ++i) {
            const Json v = bare(keys[i]);
            const std::string t = text::trim(engine::value::setting_text(v));
            // A blank parameter keeps its 0 and is not an error; text that is present but not a
            // number is, and the loop stops at the first such key so that the log names it.
            if (v.is_null() || t.empty()) continue;
            const auto n = engine::value::to_number(Json(t));
            if (!n || !std::isfinite(*n)) bad = std::string(keys[i]) + " 不是数字: '" + t + "'";
            else p[i] = *n;
        }
        if (!bad.empty()) {
            // A bad parameter skips the formula for all rows, and the list goes on with the
            // adjusted prices from the stage above.
            e_.log("❌ 海托供货价公式参数无效: " + bad, LogLevel::Error);
        } else if (1 - p[2] / 100 - p[3] / 100 <= 1e-9) {
            // The fee and loss percentages form the divisor 1 - fee - loss. Fee 60 and loss 40
            // leave about 0 and are rejected; the small tolerance catches sums that miss zero
            // through floating-point rounding. Fee 5 and loss 3 leave 0.92 and pass.
            e_.log("❌ 海托供货价公式分母≤0：请保证 平台费率%+损耗% < 100", LogLevel::Error);
        } else {
            // Results collect in a separate list that replaces prices once every row has worked.
            // If row 3 fails, rows 1 and 2 are dropped too, so the list never mixes supply prices
            // with adjusted ones.
            std::vector<double> supplied;
            bool failed = false;
            for (std::size_t i = 0; i < prices.size(); ++i) {
                const auto v = engine::compute_haituo_listing_supply_price(prices[i], p[0], p[1], p[2], p[3], true);
                if (!v) {
                    e_.log("❌ 海托供货价计算失败（分母无效）", LogLevel::Error);
                    failed = true;
                    break;
                }
                e_.log("   海托测算 " + std::to_string(i + 1) + ": 采购 " + fixed2(prices[i]) + " → 货值 " + fixed2(*v),
                       LogLevel::Info);
                supplied.push_back(*v);
            }
            if (!failed) prices = std::move(supplied);
        }
    }
    // An empty list is returned before the fill, so callers can test for it directly.
    if (prices.empty()) return prices;
    return _normalize_sku_numeric_series_forward_fill(Json(prices), "货值");
}

std::string SkuModule::_haituo_price_fill_mode_normalized() {
    const std::string m = text::to_lower(text::trim(e_._resolve_config_value_str("haituo_price_fill_mode")));
    // Everything except "batch", blank and misspelt values included, selects the sequential mode.
    return m == "batch" ? "batch" : "sequential";
}

std::optional<double> SkuModule::_resolve_haituo_batch_goods_value(const Json& collected) {
    const std::string source = text::to_lower(text::trim(e_._resolve_config_value_str("haituo_batch_goods_source")));
    // The custom source ignores the collected prices and always yields a value: blank or invalid
    // text gives 0, and a negative number is raised to 0.
    if (source == "custom")
        return round_money_2(std::max(0.0, number_or(Json(e_._resolve_config_value_str("haituo_batch_goods_custom_cny")), 0)));
    const auto values = _compute_haituo_listing_prices_from_collected(collected);
    if (values.empty()) return std::nullopt;
    // The header dialog takes one price for the whole column, so the highest row decides: 12.50,
    // 18.00 and 9.90 give 18.00.
    return round_money_2(*std::max_element(values.begin(), values.end()));
}

// ---------------------------------------------------------------- per-row columns

bool SkuModule::_try_fill_haituo_goods_and_logistics_prices(const std::vector<double>& goods_values,
                                                            double logistics_fee, double wait) {
    // Another mode counts as not filled here, unlike _run_haituo_batch_fill_goods_logistics, which
    // reports success when it has nothing to do.
    if (e_.mode_key != "haituo" || !e_.browser || e_.driver() == nullptr) return false;
    std::vector<Element> goods;
    // The wait is at least 3 seconds even if the caller passes less. The search runs before the
    // deadline test, so the table is looked up at least once.
    const double deadline = e_.clock().now() + std::max(3.0, wait);
    for (;;) {
        goods = all_matches(kGoodsXpath);
        if (!goods.empty() || e_.clock().now() >= deadline) break;
        pause(0.2);
    }
    // No log line is written for a missing goods column, so the caller learns of it from the
    // return value alone.
    if (goods.empty()) return false;
    // A table that draws only the rows in view: both columns by the row walk, over every row. A
    // row drawn without a logistics input takes no goods value either: the columns align on the
    // shorter one, as on a table that draws every row.
    if (list_shows_part()) {
        const std::string fee_text = shortest_decimal_text(logistics_fee);
        std::vector<int> fee_rows;
        // The fee column must be walked first, because the goods walk below consults fee_rows. A
        // row is noted when its fee is asked for, which shows that it has a fee input, not that
        // the write succeeded.
        const auto f = fill_list_column({"input[name=\"gloLogisticValue\"]"},
                                        [&](int row, const std::string&) -> std::optional<std::string> {
                                            // Rows beyond the computed values get no fee either,
                                            // so no row ends up with a fee but no goods value.
                                            if (static_cast<size_t>(row) >= goods_values.size()) return std::nullopt;
                                            fee_rows.push_back(row);
                                            return fee_text;
                                        });
        const auto g = fill_list_column({"input[name=\"gloGoodsValue\"]"}, [&](int row, const std::string&) -> std::optional<std::string> {
            if (static_cast<size_t>(row) >= goods_values.size()) return std::nullopt;
            // This filter applies when the fee column was found; a row that never asked for a fee
            // is then skipped here.
            if (f && !f->no_column && std::find(fee_rows.begin(), fee_rows.end(), row) == fee_rows.end()) return std::nullopt;
            return shortest_decimal_text(goods_values[static_cast<size_t>(row)]);
        });
        // Counts the inputs actually met: 10 rows with 2 lacking an input and 1 not reached give
        // 7.
        const auto cells = [](const ListColumnFill& c) { return c.total - c.missing - c.unreached; };
        if (g && f && !g->no_column && !f->no_column && cells(*g) != cells(*f))
            e_.log("⚠️ 货值输入 " + std::to_string(cells(*g)) + " 个、物流费输入 " + std::to_string(cells(*f)) +
                       " 个，按较少者对齐",
                   LogLevel::Warning);
        // Both walks must be complete and must have written something. A partial result is a
        // failure on this path, while the path for fully drawn tables below accepts one with a
        // warning.
        if (g && f && g->complete() && f->complete() && g->written > 0 && f->written > 0) {
            e_.log("✅ 已逐行填入 " + std::to_string(g->written) + " 行货值与 " + std::to_string(f->written) + " 行物流费（物流费统一 " +
                       fee_text + "）",
                   LogLevel::Success);
            return true;
        }
        if (g && !g->complete()) log_list_column_gap("海托货值", *g);
        if (f && !f->complete()) log_list_column_gap("海托物流费", *f);
        e_.log("❌ 海托填价失败：货值 " + std::to_string(g ? g->written : 0) + " 行，物流费 " + std::to_string(f ? f->written : 0) +
                   " 行",
               LogLevel::Error);
        return false;
    }
    const std::vector<Element> fees = all_matches(kLogisticsXpath);
    // The fee column is required: without it nothing is written, not even the goods values already
    // computed.
    if (fees.empty()) {
        e_.log("❌ 新版海托表需「物流费」列 gloLogisticValue，未找到输入框", LogLevel::Error);
        return false;
    }
    if (goods.size() != fees.size())
        e_.log("⚠️ 货值输入 " + std::to_string(goods.size()) + " 个、物流费输入 " + std::to_string(fees.size()) +
                   " 个，按较少者对齐",
               LogLevel::Warning);
    // With 12 goods inputs, 11 fee inputs and 10 values, the first 10 rows are filled. Being the
    // smallest of the three sizes, count also keeps the slices passed to the fills within their
    // lists.
    const std::size_t count = std::min({goods.size(), fees.size(), goods_values.size()});
    if (count == 0) return false;
    std::vector<std::string> goods_texts;
    for (std::size_t i = 0; i < count; ++i) goods_texts.push_back(shortest_decimal_text(goods_values[i]));
    const std::string fee_text = shortest_decimal_text(logistics_fee);
    const std::vector<std::string> fee_texts(count, fee_text);
    // The inputs already found are handed over, cut to count, so both columns are written for the
    // same leading rows.
    const int g = _fill_sku_table_column_batch_js(kGoodsXpath, goods_texts, "海托货值", 0,
                                                  std::vector<Element>(goods.begin(), goods.begin() + count));
    const int f = _fill_sku_table_column_batch_js(kLogisticsXpath, fee_texts, "海托物流费", 0,
                                                  std::vector<Element>(fees.begin(), fees.begin() + count));
    const std::string n = std::to_string(count);
    if (g >= static_cast<int>(count) && f >= static_cast<int>(count)) {
        e_.log("✅ 已 JS 批量填入 " + n + " 行货值与物流费（物流费统一 " + fee_text + "）", LogLevel::Success);
        return true;
    }
    // Each column needs at least one written cell for a partial success; if either has none, the
    // step fails.
    if (g > 0 && f > 0) {
        e_.log("⚠️ 海托填价部分成功：货值 " + std::to_string(g) + "/" + n + "，物流费 " + std::to_string(f) + "/" + n,
               LogLevel::Warning);
        return true;
    }
    e_.log("❌ 海托填价失败：货值 " + std::to_string(g) + "/" + n + "，物流费 " + std::to_string(f) + "/" + n,
           LogLevel::Error);
    return false;
}

// ---------------------------------------------------------------- header batch dialogs

Element SkuModule::_find_ant_modal_content_by_title(const std::string& title_part) {
    if (e_.driver() == nullptr) return {};
    // Turns the title into a quoted XPath string, so quote characters in it cannot break the
    // expression.
    const std::string lit = option_text::xpath_literal(title_part);
    // The first form starts at the content box and looks down for the title; the second starts at
    // the title and climbs to the nearest enclosing content box. The second is used when the first
    // matches nothing.
    const std::string xps[2] = {
        "//*[contains(concat(' ',normalize-space(@class),' '),' ant-modal-content ')][.//*[contains(concat(' ',"
        "normalize-space(@class),' '),' ant-modal-title ') and contains(normalize-space(.)," + lit + ")]]",
        "//*[contains(concat(' ',normalize-space(@class),' '),' ant-modal-title ') and contains(normalize-space(.)," +
            lit + ")]/ancestor::*[contains(concat(' ',normalize-space(@class),' '),' ant-modal-content ')][1]",
    };
    for (const auto& xp : xps) {
        const auto found = all_matches(xp);
        if (found.empty()) continue;
        for (const auto& el : found) {
            // Closed antd dialogs can stay in the page hidden, so a visible match is preferred. A
            // failed visibility query counts as hidden.
            auto shown = el.displayed();
            if (shown && *shown) return el;
        }
        // With no visible match the first hidden one is returned, so a non-empty result does not
        // prove that the dialog is on screen.
        return found.front();
    }
    return {};
}

bool SkuModule::_click_ant_modal_primary_ok(const Element& modal) {
    if (modal.empty() || e_.driver() == nullptr) return false;
    // antd writes a two-character label spaced ("确 定") unless the page turns that off.
    const char* xps[2] = {
        ".//*[contains(@class,'ant-modal-footer')]//button[contains(@class,'ant-btn-primary')]"
        "[.//span[translate(normalize-space(.),' ','')='确定']]",
        ".//button[contains(@class,'ant-btn-primary')][.//span[translate(normalize-space(.),' ','')='确定']]",
    };
    // Held until the method returns, so a search without a match comes back at once and the loop
    // below sets the pace.
    auto zero = e_._dom_probe_zero_implicit_wait();
    // A dialog still in its opening motion shows its button a moment later.
    const double deadline = e_.clock().now() + 3.0;
    for (;;) {
        // The button in the footer is tried first; the wider search covers a dialog whose button
        // sits elsewhere in its content.
        for (const char* xp : xps) {
            auto found = modal.find_all(webdriver::By::xpath(xp));
            if (!found) continue;
            for (const auto& btn : *found) {
                auto shown = btn.displayed();
                if (!shown || !*shown) continue;
                (void)page_script(kModalOkScript, {btn});
                pause(0.06);
                // The first visible button decides the result, without a second try. True means
                // that the click script ran, not that the dialog closed;
                // _fill_haituo_batch_edit_price_modal checks that itself.
                return page_script(kClickScript, {btn}).has_value();
            }
        }
        // A stop ends the wait; the caller's own stop check decides what the step reports.
        if (e_.clock().now() >= deadline || !e_._sleep_interruptible(0.15)) return false;
    }
}

bool SkuModule::click_haituo_header_batch(const std::string& column) {
    const std::string lit = option_text::xpath_literal(column);
    // The first form wants a link whose text contains 批量; the second accepts any link in a header
    // whose required label contains the column name.
    const std::string xps[2] = {
        "//th[contains(normalize-space(.)," + lit +
            ")]//span[contains(@class,'link') and contains(normalize-space(.),'批量')]",
        "//th[.//div[contains(@class,'required') and contains(normalize-space(.)," + lit +
            ")]]//span[contains(@class,'link')]",
    };
    for (const auto& xp : xps) {
        const auto found = all_matches(xp);
        if (found.empty()) continue;
        (void)page_script(kModalOkScript, {found.front()});
        pause(0.12);
        // A click that fails on one form moves on to the other instead of ending the search.
        if (!page_script(kClickScript, {found.front()})) continue;
        e_.log("  ✅ 已点击「" + column + "（CNY）」列批量", LogLevel::Info);
        return true;
    }
    e_.log("  ❌ 未找到「" + column + "（CNY）-批量」入口", LogLevel::Error);
    return false;
}

// Expects click_haituo_header_batch to have been called for the same column, since it waits for
// the dialog but does not open it.
bool SkuModule::_fill_haituo_batch_edit_price_modal(const std::string& title, double price, double wait) {
    Element modal;
    const double deadline = e_.clock().now() + std::max(3.0, wait);
    for (;;) {
        e_._abort_if_stopped();
        modal = _find_ant_modal_content_by_title(title);
        if (!modal.empty() || e_.clock().now() >= deadline) break;
        pause(0.2);
    }
    if (modal.empty()) {
        e_.log("  ❌ 未出现弹窗「" + title + "」", LogLevel::Error);
        return false;
    }
    // The same text is typed, compared and logged, so all three agree on the rounding.
    const std::string price_str = batch_price_text(price);
    auto d = e_.driver();
    // The script writes through the browser's own value setter and puts React's value tracker back
    // to the old text. Without that, React would see no change and ignore the input event, and the
    // dialog would confirm its earlier value.
    auto r = d->execute(kBatchModalFillJs, {modal, price_str});
    if (!r) {
        e_.log("  ❌ 「" + title + "」填写失败: " + r.error().describe(), LogLevel::Error);
        return false;
    }
    const Json answer = r->json();
    // The call can succeed while the script reports a problem, such as no-input when the price1
    // field is absent, so its answer is checked separately.
    if (!answer.is_object() || !engine::value::truthy(answer.value("ok", Json(false)))) {
        const std::string reason = answer.is_object() ? engine::value::text(answer.value("reason", Json(""))) : "";
        e_.log("  ❌ 「" + title + "」填写 price1 失败: " + reason, LogLevel::Error);
        return false;
    }
    if (!_click_ant_modal_primary_ok(modal)) {
        e_.log("  ❌ 「" + title + "」未点到确定", LogLevel::Error);
        return false;
    }
    // The dialog took the value once it has closed and the column shows it: one cell is read back.
    const std::string cell = title.find("物流费") != std::string::npos ? kLogisticsXpath : kGoodsXpath;
    // The comparison uses the typed text rather than the price passed in, because formatting may
    // have rounded it; the price is the fallback if that text cannot be read as a number.
    const double want = engine::value::to_number(Json(price_str)).value_or(price);
    const double until = e_.clock().now() + std::max(3.0, wait);
    bool closed = false;
    std::string back;
    for (;;) {
        e_._abort_if_stopped();
        // Once seen closed, the dialog is not probed again, and the later rounds just read the
        // cell.
        if (!closed) {
            const auto c = page_script(kModalClosedJs, {modal});
            // A probe that returns nothing also counts as closed, as the dialog element may be
            // gone from the page; the cell check below still has to pass.
            closed = !c || engine::value::truthy(*c);
        }
        if (closed) {
            const auto v = page_script(kFirstCellValueJs, {cell});
            back = v && v->is_string() ? text::trim(v->get<std::string>()) : "";
            const auto got = engine::value::to_number(Json(back));
            // Compared as numbers within half a cent, so a cell showing 12.50 matches a typed
            // 12.5.
            if (got && std::fabs(*got - want) < 0.005) break;
        }
        // Tested after the read, so a value that arrives in the last round still counts. The two
        // messages tell a dialog that stayed open from a table that did not take the value.
        if (e_.clock().now() >= until) {
            if (!closed) e_.log("  ❌ 「" + title + "」点确定后弹窗未关闭", LogLevel::Error);
            else e_.log("  ❌ 「" + title + "」确定后表格未取到 " + price_str + "（读回「" + back + "」）", LogLevel::Error);
            return false;
        }
        pause(0.1);
    }
    e_.log("  ✅ 「" + title + "」已填 " + price_str + " 并确定", LogLevel::Success);
    return true;
}

bool SkuModule::_run_haituo_batch_fill_goods_logistics(const Json& /*step*/, double wait) {
    // Nothing to do in other modes, so the step passes.
    if (e_.mode_key != "haituo") return true;
    if (!e_.browser || e_.driver() == nullptr) {
        e_.log("❌ 浏览器未就绪", LogLevel::Error);
        return false;
    }
    auto it = e_.product_data.find(std::string(pk::kCollectedPrices));
    // Collected prices are required even with a custom goods value, because this check comes
    // before the source is consulted.
    if (it == e_.product_data.end()) {
        e_.log("❌ 未找到采集价格（键: 获取价格）", LogLevel::Error);
        return false;
    }
    if (!it->is_array() || it->empty()) {
        e_.log("❌ 采集价格为空", LogLevel::Error);
        return false;
    }
    const Json collected = *it;
    // Chooses the wording of the log line below; the value itself comes from
    // _resolve_haituo_batch_goods_value, which reads the same setting.
    const bool custom =
        text::to_lower(text::trim(e_._resolve_config_value_str("haituo_batch_goods_source"))) == "custom";
    const std::optional<double> found_goods = _resolve_haituo_batch_goods_value(collected);
    if (!found_goods) return false;
    const double goods = *found_goods;
    // A blank, invalid or negative fee becomes 0, and that 0 is still written to the column.
    const double fee =
        round_money_2(std::max(0.0, number_or(Json(e_._resolve_config_value_str("haituo_sku_logistics_fee_cny")), 0)));
    e_.log("📦 海托批量填价：货值=" + fixed2(goods) + "（" + (custom ? "自定义" : "采集最高价测算") + "） | 物流费=" +
               fixed2(fee),
           LogLevel::Info);
    // The order matters: the goods dialog must be confirmed and closed before the logistics header
    // is clicked. The first failure ends the step, and a goods value already confirmed stays in
    // the table.
    if (!click_haituo_header_batch("货值")) return false;
    if (!_fill_haituo_batch_edit_price_modal("批量改货值", goods, wait)) return false;
    if (!click_haituo_header_batch("物流费")) return false;
    if (!_fill_haituo_batch_edit_price_modal("批量改物流费", fee, wait)) return false;
    e_.log("✅ 海托批量货值与物流费已写入", LogLevel::Success);
    return true;
}

}  // namespace quorrel::sku
