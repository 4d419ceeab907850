// The smart input steps 智能输入重量, 智能输入库存 and 智能输入包装尺寸: weights, stock and package
// sizes into the SKU table (one page script per column, or the chunked column write) or into
// the single form box by box, by the weight/package and stock priorities. Under the link
// priority the product's own values stay and only empty, zero, invalid or out-of-range boxes
// are filled; under the config priority every box is overwritten.
#include "sku/sku_module.h"
#include "sku/sku_text.h"

#include "engine/dynamic_value.h"
#include "engine/step_fields.h"
#include "engine/product_keys.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/text_util.h"
#include "sku/sku_smart_input_scripts.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <regex>
#include <functional>
#include <set>
#include <stdexcept>

namespace quorrel::sku {

using engine::LogLevel;
namespace pk = engine::product_keys;

namespace {

using sku_text::kAxes;
// The axis index is shared by these arrays, kAxes, the size triples and the loops over the three
// axes: 0 is length, 1 width, 2 height. Reordering one of them alone would write sizes into the
// wrong boxes.
const char* const kAxisWords[3] = {"长度", "宽度", "高度"};
const char* const kDimNames[3] = {"variationLength", "variationWidth", "variationHeight"};
const SkuModule::ColumnSelectors kWeightCells = SkuModule::weight_cells();
// A row's stock input, as the SKU-table stock locators name it.
const SkuModule::ColumnSelectors kStockCells{"input.g-form-component[placeholder=\"库存\"]",
                                             "input.g-form-component[name=\"variationStock\"]",
                                             "input[placeholder=\"请输入库存数量\"][class*=\"input-number\"]"};
// A row's size input of an axis: placeholder and g-form, placeholder, name and g-form.
SkuModule::ColumnSelectors size_cells(int axis) {
    const std::string ph = std::string("[placeholder=\"") + sku_text::kAxes[axis] + "\"]";
    return {"input.g-form-component" + ph, "input" + ph, std::string("input.g-form-component[name=\"") + kDimNames[axis] + "\"]"};
}

// A missing key, a null and a blank text all come back as "", so callers have a single test for
// "not configured".
std::string step_str(const Json& step, const char* key) {
    auto it = step.find(key);
    if (it == step.end() || it->is_null()) return "";
    return text::trim(engine::value::text(*it));
}

double step_wait(const Json& step) { return engine::step_seconds(step, "wait_time", 3); }

std::string element_value(const Element& el) {
    // The live property is read instead of the attribute, because the attribute keeps the initial
    // value and does not follow what was typed or set later.
    auto v = el.property("value");
    if (!v || v->is_null()) return "";
    return v->is_string() ? v->get<std::string>() : json::to_text(*v);
}

std::vector<std::string> split_alternatives(const std::string& text_value) {
    std::vector<std::string> out;
    // A configured fallback may hold several locators parted by "|", and they are tried one after
    // another. An XPath union is split in the same way, so "//a | //b" becomes two attempts, with
    // //a first.
    for (const auto& part : text::split(text_value, "|")) {
        const std::string t = text::trim(part);
        if (!t.empty()) out.push_back(t);
    }
    return out;
}

std::string single_weight_xpath(const char* cls) {
    return std::string("//input[@placeholder='请输入重量' and contains(@class,'") + cls + "')]";
}

// The single form's three locators of a size axis.
std::vector<std::string> single_size_xpaths(const std::string& a) {
    // The order matters to smart_package_size, which tries the regular number box before the boxes
    // shown in an error state.
    return {
        "//input[@placeholder='" + a + "' and contains(@class,'input-number')]",
        "//div[contains(@class,'ant-form-item-control-input-content')]//input[@placeholder='" + a +
            "' and contains(@class,'ant-input-status-error')]",
        "//input[@placeholder='" + a + "' and contains(@class,'ant-input-status-error')]",
    };
}

// A bare setting as Python's float() reads it; a value that is no number raises with its text.
double bare_grams(const Json& config, const char* key, double fallback) {
    auto it = config.find(key);
    if (it == config.end() || it->is_null()) return fallback;
    if (it->is_number()) return it->get<double>();
    const std::string raw = engine::value::setting_text(*it);
    const auto n = engine::value::to_number(Json(text::trim(raw)));
    // The exception leaves smart_weight and is caught in run_smart_action, so a weight setting
    // that is not a number fails the step with this text in the log.
    if (!n) throw std::runtime_error("could not convert string to float: '" + raw + "'");
    return *n;
}

// A cell value as the table scripts read numbers: spaces dropped, a plain decimal or exponent form.
std::optional<double> cell_number(const std::string& raw) {
    std::string v;
    for (char c : raw)
        if (!std::isspace(static_cast<unsigned char>(c))) v.push_back(c);
    static const std::regex numeric(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)");
    // The pattern is checked before std::stod because stod accepts a numeric start and would read
    // "12abc" as 12. Here " 0.35 " gives 0.35 and "1e3" gives 1000, while "1,200" and an empty
    // cell give no number. A value too large for a double makes stod throw and also counts as no
    // number.
    if (!std::regex_match(v, numeric)) return std::nullopt;
    try {
        return std::stod(v);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A clamped size as the table script writes it: whole numbers without decimals, else up to six
// decimals without trailing zeros.
std::string dim_text(double v) {
    // The tolerance absorbs rounding noise, so 30.0000000001 is written as "30". A value such as
    // 12.5 is first printed as "12.500000" and then trimmed to "12.5"; the last test removes a
    // point left without digits.
    if (std::fabs(v - std::round(v)) < 1e-9) return std::to_string(static_cast<long long>(std::llround(v)));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    std::string t = buf;
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
}

}  // namespace

// ---------------------------------------------------------------- shared

bool SkuModule::type_into(const std::string& locator, const std::string& value, double wait, bool js_fallback,
                          bool css) {
    // A blank locator is a plain failure, so callers can put unset step locators into a chain of
    // attempts. Ordinary exceptions become false for the same reason and the next locator gets its
    // turn, while a stop request still passes through.
    if (text::trim(locator).empty() || !e_.browser) return false;
    try {
        return e_.browser->input_text(css ? Locator::by_css(locator) : Locator::by_xpath(locator), value, wait, true,
                                      js_fallback);
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

// Decides which way the weight and package steps take. A hosted table that is ready wins, and a
// product already known to have no SKU is taken as the single form without further checks.
// Otherwise the mode is first brought in line with the page.
SkuModule::SmartForm SkuModule::smart_form() {
    if (hosted() && _hosted_sku_table_ready()) {
        _scroll_hosted_sku_price_section_into_view();
        e_._apply_has_sku_mode_flags();
        return kHostedTable;
    }
    if (e_._is_no_sku_product()) return kSingle;
    _sync_sku_mode_from_visible_table();
    if (!hosted()) _ensure_product_sku_mode_light(true);
    else if (!e_.product_data.contains("has_sku_price_table")) _ensure_product_sku_mode_light(false);
    // The question is asked a second time because the calls above may have changed the product's
    // mode.
    return e_._is_no_sku_product() ? kSingle : kTable;
}

// ---------------------------------------------------------------- table writers

std::optional<int> SkuModule::_fill_sku_weight_column_per_row_link_priority(double kg, double /*wait*/,
                                                                           bool overwrite,
                                                                           const std::string& source_label) {
    // The result has three meanings for the caller. No value means that there was no usable weight
    // column or the script failed, so a retry or the single form may follow. kColumnIncomplete
    // means that a column exists but was not written through, which fails the step. Any other
    // number is the count of rows handled.
    auto d = e_.driver();
    if (d == nullptr) return std::nullopt;
    const std::string wstr = _weight_kg_to_fill_str(kg);
    const std::string src = overwrite ? "主菜单覆盖" : (text::trim(source_label).empty() ? "空位补全" : source_label);
    e_.log("📝 JS 批量填入重量：目标 " + wstr + " kg（" + (overwrite ? "覆盖" : "空/0 补全") + "，来源 " + src + "）",
           LogLevel::Info);
    // A table that draws only the rows in view (a windowed list, render-container rows) is walked
    // row by row, under the same keep rule as the rows on screen.
    const auto walked = fill_list_column(kWeightCells, [&](int, const std::string& raw) -> std::optional<std::string> {
        // In the fill-gaps mode a blank, unreadable or zero cell takes the target weight, and a
        // cell above LINK_PRIORITY_MAX_WEIGHT_KG takes the replacement weight for that case.
        // Returning nullopt leaves the cell as it is.
        const auto n = cell_number(raw);
        if (overwrite || !n || *n == 0) return wstr;
        if (*n > LINK_PRIORITY_MAX_WEIGHT_KG) return _weight_kg_to_fill_str(LINK_PRIORITY_WEIGHT_OVER_CAP_KG);
        return std::nullopt;
    });
    // No weight column in the table: the ordinary locators find none either, and the step takes
    // its whole-page path.
    if (walked && !walked->no_column) {
        const auto& r = walked;
        const int total = r->total, filled = r->filled, skipped = r->skipped;
        // A partly walked column is reported with its gap and does not go on to the batch script.
        if (!r->complete()) {
            log_list_column_gap("重量", *r);
            return kColumnIncomplete;
        }
        if (filled == total)
            e_.log("✅ JS 批量填入重量完成：" + std::to_string(total) + " 行，写入 " + std::to_string(filled) + "，跳过 " +
                       std::to_string(skipped),
                   LogLevel::Success);
        else if (filled > 0)
            e_.log("⚠️ JS 批量填入重量部分成功：写入 " + std::to_string(filled) + "，跳过 " + std::to_string(skipped) + "，共 " +
                       std::to_string(total) + " 行",
                   LogLevel::Warning);
        else
            e_.log("ℹ️ JS 批量重量：" + std::to_string(total) + " 行均有有效值，跳过 " + std::to_string(skipped) + " 行",
                   LogLevel::Info);
        e_.log("📦 SKU 表重量：" + std::to_string(total) + " 行，本步写入 " + std::to_string(r->written) + " 行（" +
                   (overwrite ? "优先已配置·覆盖" : "空/0 补全（有采集重量则优先）") + "）",
               LogLevel::Info);
        return total;
    }
    const std::vector<std::string> xps = _sku_table_weight_xpaths_ordered();
    if (hosted()) {
        _scroll_hosted_sku_price_section_into_view();
    } else {
        const auto inputs = _sku_table_weight_inputs_for_per_row_fill();
        // With one to three boxes the first box itself is brought to the middle of the view; with
        // none or more than three, the table as a whole is scrolled.
        if (!inputs.empty() && inputs.size() <= 3) {
            (void)page_script("arguments[0].scrollIntoView({block: 'center', inline: 'nearest'}); return true;",
                              {inputs.front()});
            pause(0.05);
        } else {
            _scroll_sku_table_into_view();
        }
    }
    auto r = d->execute(scripts::with_native_set(scripts::kGformSkuWeightBatchJs), {overwrite, wstr, Json(xps)});
    if (!r) {
        e_.log("❌ JS 批量填入重量异常: " + r.error().describe(), LogLevel::Error);
        return std::nullopt;
    }
    const Json res = r->json();
    if (!res.is_object()) return std::nullopt;
    const int total = res.value("total", 0), filled = res.value("filled", 0), skipped = res.value("skipped", 0);
    // No rows counts as "no column here" rather than as success, so the caller can scroll and try
    // again or turn to the single form.
    if (total == 0) return std::nullopt;
    if (filled == total || (overwrite && filled > 0))
        e_.log("✅ JS 批量填入重量完成：" + std::to_string(total) + " 行，写入 " + std::to_string(filled) + "，跳过 " +
                   std::to_string(skipped),
               LogLevel::Success);
    else if (filled > 0)
        e_.log("⚠️ JS 批量填入重量部分成功：写入 " + std::to_string(filled) + "，跳过 " + std::to_string(skipped) +
                   "，共 " + std::to_string(total) + " 行",
               LogLevel::Warning);
    else
        e_.log("ℹ️ JS 批量重量：" + std::to_string(total) + " 行均有有效值，跳过 " + std::to_string(skipped) + " 行",
               LogLevel::Info);
    if (overwrite && filled < total) {
        e_.log("⚠️ 重量批量未全覆盖，回退逐行补写 " + std::to_string(total - filled) + " 行…", LogLevel::Warning);
        // The script reports counts and not which rows it missed, so all boxes are written again.
        // With 10 rows and 7 filled the log names 3, yet the loop goes through the full list;
        // repeating the same value does no harm in overwrite mode. The stop check on each pass
        // lets a long table be interrupted.
        for (const auto& el : _sku_table_weight_inputs_for_per_row_fill()) {
            e_._abort_if_stopped();
            e_.dom_probes()._input_gform_value(el, wstr, 0.03);
        }
    }
    e_.log("📦 SKU 表重量：" + std::to_string(total) + " 行，本步写入 " + std::to_string(filled) + " 行（" +
               (overwrite ? "优先已配置·覆盖" : "空/0 补全（有采集重量则优先）") + "）",
           LogLevel::Info);
    // The number of rows is returned, not the number written. A table whose values were all kept
    // is thereby still a handled table, and the step does not go on to the single-form boxes.
    return total;
}

// Works like the weight column, with the same three meanings of the result, but for three columns
// at once. In overwrite mode the sizes come from the configuration; otherwise the variant with the
// collected fallback supplies the values for the gaps.
std::optional<int> SkuModule::_fill_sku_package_dims_per_row_link_priority(double /*wait*/, bool overwrite) {
    auto d = e_.driver();
    if (d == nullptr) return std::nullopt;
    const CmTriple defs =
        overwrite ? _package_dimensions_cm_strings() : _package_dimensions_cm_strings_with_collected_fallback();
    e_.log("📝 JS 批量填入包装尺寸：" + defs[0] + "×" + defs[1] + "×" + defs[2] + " cm（" +
               (overwrite ? "覆盖" : "空/0 补全") + "）",
           LogLevel::Info);
    if (list_shows_part()) {
        // A table that draws only the rows in view: each size column is walked row by row, with
        // the same keep and clamp rule as the rows on screen. A row counts only with all three
        // size cells: a table without one of the columns has no size rows.
        for (int a = 0; a < 3; ++a)
            if (list_column_absent(size_cells(a))) return std::nullopt;
        int rows = 0, filled = 0, skipped = 0;
        for (int a = 0; a < 3; ++a) {
            const ColumnSelectors cells = size_cells(a);
            const auto r = fill_list_column(cells, [&](int, const std::string& raw) -> std::optional<std::string> {
                const auto n = cell_number(raw);
                // In the fill-gaps mode a blank, unreadable, zero or negative size takes the
                // default. A positive size outside the platform range is moved to the nearest
                // limit, and one inside it is kept. The template argument of dim_text's input
                // comes from the clamp, so the product's own value is preserved as far as the
                // range allows.
                if (overwrite || !n || *n <= 0) return defs[static_cast<size_t>(a)];
                if (*n < PACKAGE_DIM_MIN_CM || *n > PACKAGE_DIM_MAX_CM)
                    return dim_text(std::clamp(*n, PACKAGE_DIM_MIN_CM, PACKAGE_DIM_MAX_CM));
                return std::nullopt;
            });
            if (!r || r->no_column) return std::nullopt;
            if (!r->complete()) {
                log_list_column_gap(std::string("包装尺寸·") + kAxes[a], *r);
                // Leaving here also skips the remaining axes. Axes written before this point keep
                // their new values, and the caller fails the step.
                return kColumnIncomplete;
            }
            // Rows are taken as the maximum over the axes, while written and skipped cells are
            // added up. Ten rows with all sizes blank give 10 rows and 30 written boxes.
            rows = std::max(rows, r->total);
            filled += r->written;
            skipped += r->skipped;
        }
        if (filled > 0)
            e_.log("✅ JS 批量填入包装尺寸完成：" + std::to_string(rows) + " 行×3 列，写入 " + std::to_string(filled) +
                       " 格，跳过 " + std::to_string(skipped) + " 格",
                   LogLevel::Success);
        else
            e_.log("ℹ️ JS 批量包装尺寸：" + std::to_string(rows) + " 行均有有效值，跳过 " + std::to_string(skipped) + " 格",
                   LogLevel::Info);
        e_.log("📦 SKU 表包装尺寸：遍历 " + std::to_string(rows) + " 行（含尺寸列 " + std::to_string(rows) + "），写入 " +
                   std::to_string(filled) + " 个框（" + (overwrite ? "优先已配置·覆盖" : "空/0 补全（有采集尺寸则优先）") +
                   "）",
               LogLevel::Info);
        return rows;
    }
    if (hosted()) _scroll_hosted_sku_price_section_into_view();
    else _scroll_sku_table_into_view();
    auto r = d->execute(scripts::with_native_set(scripts::kGformSkuPackageDimsBatchJs),
                        {overwrite, defs[0], defs[1], defs[2], PACKAGE_DIM_MIN_CM, PACKAGE_DIM_MAX_CM});
    if (!r) {
        e_.log("❌ JS 批量填入包装尺寸异常: " + r.error().describe(), LogLevel::Error);
        return std::nullopt;
    }
    const Json res = r->json();
    if (!res.is_object()) return std::nullopt;
    const int rows = res.value("rows", 0), with = res.value("rowsWithDims", 0), filled = res.value("filled", 0),
              skipped = res.value("skipped", 0);
    // Rows may exist without size cells. Such a table counts as having no size columns, so the
    // caller gets no value rather than a row count.
    if (with == 0) return std::nullopt;
    if (filled > 0)
        e_.log("✅ JS 批量填入包装尺寸完成：" + std::to_string(with) + " 行×3 列，写入 " + std::to_string(filled) +
                   " 格，跳过 " + std::to_string(skipped) + " 格",
               LogLevel::Success);
    else
        e_.log("ℹ️ JS 批量包装尺寸：" + std::to_string(with) + " 行均有有效值，跳过 " + std::to_string(skipped) + " 格",
               LogLevel::Info);
    e_.log("📦 SKU 表包装尺寸：遍历 " + std::to_string(rows) + " 行（含尺寸列 " + std::to_string(with) + "），写入 " +
               std::to_string(filled) + " 个框（" +
               (overwrite ? "优先已配置·覆盖" : "空/0 补全（有采集尺寸则优先）") + "）",
           LogLevel::Info);
    _fix_sku_table_package_dims_out_of_range_on_page();
    return with;
}

bool SkuModule::_is_sku_table_header_stock_input(const Element& el) {
    if (el.empty()) return false;
    // The script answers in one call. If it gives no boolean, the ancestors are searched through
    // the driver instead.
    if (auto r = page_script("return !!(arguments[0].closest && arguments[0].closest('thead, th'));", {el});
        r && r->is_boolean())
        return r->get<bool>();
    auto zero = e_._dom_probe_zero_implicit_wait();
    auto found = el.find_all(webdriver::By::xpath("./ancestor::*[self::thead or self::th]"));
    return found && !found->empty();
}

// Gathers the stock boxes in the order of the locators, and in page order within each. With
// row_only set, the bulk box in the table header is left out, so it cannot pass a value on to rows
// that should keep theirs.
std::vector<Element> SkuModule::_collect_stock_input_elements(bool row_only) {
    std::vector<Element> out;
    std::set<std::string> seen;
    const auto& xps = SKU_TABLE_STOCK_XPATHS();
    for (std::size_t i = 0; i < xps.size(); ++i) {
        for (const auto& el : all_matches(xps[i])) {
            // Several locators can match the same box, so elements are told apart by their id. The
            // id is recorded before the header test, which spares a header box from being examined
            // again when a later locator finds it.
            if (!seen.insert(el.id()).second) continue;
            if (row_only && _is_sku_table_header_stock_input(el)) continue;
            out.push_back(el);
        }
        // Entries 1, 5 and 9 lie inside #skuEditTable: what they found is the table's own.
        if ((i == 0 || i == 4 || i == 8) && !out.empty()) break;
    }
    return out;
}

std::string SkuModule::_resolve_sku_stock_column_xpath(bool row_only) {
    if (e_.driver() == nullptr) return "";
    const auto& xps = SKU_TABLE_STOCK_XPATHS();
    // The row-only search is limited to indexes 3 to 9 of the list, a range that depends on the
    // order of SKU_TABLE_STOCK_XPATHS. A change to that list has to be carried over here and to
    // the break positions in _collect_stock_input_elements.
    const std::size_t first = row_only ? 3 : 0, last = row_only ? 10 : xps.size();
    for (std::size_t i = first; i < last && i < xps.size(); ++i)
        if (!all_matches(xps[i]).empty()) return xps[i];
    return "";
}

// Returns the number of boxes written. Zero can mean that no box was found, that all values were
// kept or that the writes failed; smart_stock decides by the priority what to make of it.
int SkuModule::_fill_stock_inputs_unified(const std::string& stock, bool overwrite) {
    const std::string sstr = _platform_stock_str_for_write(stock);
    _scroll_sku_table_into_view();
    // The flag is inverted on purpose: overwriting includes the header's bulk box, while filling
    // gaps is confined to the data rows.
    const auto inputs = _collect_stock_input_elements(!overwrite);
    if (inputs.empty()) return 0;
    const std::string n = std::to_string(inputs.size());
    e_.log("📦 找到 " + n + " 个库存输入框（" + (overwrite ? "含表头批量框" : "SKU 数据行") + "），目标 " + sstr + "（" +
               (overwrite ? "覆盖" : "空白补全") + "）",
           LogLevel::Info);
    if (overwrite) {
        const std::string column = _resolve_sku_stock_column_xpath(false);
        if (!column.empty()) {
            // The column writer gets one value per collected box, so the value list and the input
            // list have the same length. If it writes nothing, the loop below goes box by box.
            const int written = _fill_sku_table_column_batch_js(
                column, std::vector<std::string>(inputs.size(), sstr), "库存", 0, inputs);
            if (written > 0) return written;
        }
    }
    int filled = 0, skipped = 0;
    for (const auto& el : inputs) {
        e_._abort_if_stopped();
        const std::string raw = text::trim(element_value(el));
        if (!overwrite) {
            if (_link_priority_stock_ok_to_keep(raw)) {
                ++skipped;
                continue;
            }
            const auto q = _parse_stock_quantity(raw);
            // The parsed quantity serves the log line only. The box is written in any case,
            // because the keep test above has already refused its value.
            if (q && *q > PLATFORM_STOCK_MAX) e_.log("  📝 优先原链接：行库存 " + raw + " 超限 → " + sstr, LogLevel::Info);
        }
        if (e_.dom_probes()._input_gform_value(el, sstr, 0.02)) ++filled;
    }
    if (filled > 0 || overwrite)
        e_.log("✅ 逐框写入库存完成：" + std::to_string(filled) + "/" + n +
                   (skipped > 0 ? "，跳过 " + std::to_string(skipped) + " 个已有值" : ""),
               LogLevel::Success);
    else if (skipped > 0)
        e_.log("ℹ️ 库存框均有有效值，跳过 " + std::to_string(skipped) + " 个", LogLevel::Info);
    return filled;
}

// ---------------------------------------------------------------- the actions

bool SkuModule::run_smart_action(const char* label, const std::function<bool()>& body) {
    // Common frame of the three steps: an exception from the body is logged and becomes a failed
    // step, so the bodies can simply throw. A stop request is passed on to the caller.
    e_.log(std::string("🔧 开始执行【") + label + "】动作...", LogLevel::Info);
    try {
        return body();
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& ex) {
        e_.log(std::string("❌ ") + label + "失败: " + ex.what(), LogLevel::Error);
        return false;
    }
}

bool SkuModule::smart_input_weight(const Json& step) {
    return run_smart_action("智能输入重量", [&] { return smart_weight(step); });
}

bool SkuModule::smart_input_stock(const Json& step) {
    return run_smart_action("智能输入库存", [&] { return smart_stock(step); });
}

bool SkuModule::smart_input_package_size(const Json& step) {
    return run_smart_action("智能输入包装尺寸", [&] { return smart_package_size(step); });
}

// ---------------------------------------------------------------- weight

bool SkuModule::smart_weight(const Json& step) {
    // Fills the table column if the page has one, and otherwise a single weight box. The table way
    // ends the step as soon as a column was found, with success or failure. The single way picks a
    // weight, then tries locators from the specific to the general until one accepts it.
    const bool link = link_weight_priority();
    const double wait = step_wait(step);
    // The wait is cut to whole seconds before the short wait is worked out from it, so 3.7 is
    // passed on as 3.
    const double short_wait = AutomationEngine::_no_sku_fast_wait(Json(std::trunc(wait)));
    const std::string locator = step_str(step, "locator");
    const std::string fallback = step_str(step, "fallback_locator");
    const bool css = step_str(step, "locator_type") == "css_selector";

    const SmartForm form = smart_form();
    if (form != kSingle) {
        auto [fill_kg, src] = link ? _fallback_weight_kg_for_link_priority_fill_gaps() : _resolved_weight_kg_for_smart_input();
        const std::string shown = _weight_kg_to_fill_str(fill_kg);
        if (link)
            e_.log("📦 优先原链接：SKU 表 JS 批量检查重量，空/0 填 " + shown + " kg（" + src + "；采集优先于主菜单）",
                   LogLevel::Info);
        else
            e_.log("📦 优先已配置：SKU 表 JS 批量覆盖重量为 " + shown + " kg（" + src + "）", LogLevel::Info);
        // When the limiter gives no value, the unlimited weight is kept, so the column fill always
        // has a number to work with.
        fill_kg = _clamp_weight_kg_for_link_priority(fill_kg, "补全重量").value_or(fill_kg);
        auto total = _fill_sku_weight_column_per_row_link_priority(fill_kg, wait, !link, src);
        // One second attempt follows after scrolling, and only if the first found no column
        // although the page has table inputs. An incomplete column holds a value in total and is
        // therefore not tried again.
        if (!total && form != kHostedTable && _page_has_sku_table_retail_inputs()) {
            (void)page_script(scripts::kScrollSkuEditTableJs);
            pause(0.06);
            total = _fill_sku_weight_column_per_row_link_priority(fill_kg, wait, !link, src);
        }
        // A column found but not written in every row fails the step: the single-form boxes
        // are no substitute for it.
        if (total && *total == kColumnIncomplete) return false;
        if (total) {
            if (link) _fix_page_weight_over_link_limit_on_page(1);
            return true;
        }
    }

    e_.log("📦 未找到 SKU 重量列，回退为整页单次填写…", LogLevel::Info);
    // The page's own weight is limited before it is read further down, so the reading starts from
    // the adjusted value.
    if (link) _fix_page_weight_over_link_limit_on_page(1);

    double weight_value = 0;
    // The setting is in grams and the box takes kilograms. Without a setting the default of 20 g
    // gives 0.02 kg.
    auto configured = [&](const char* line) {
        const double grams = bare_grams(e_.config, "weight", 20);
        weight_value = grams / 1000.0;
        e_.log(std::string(line) + json::to_text(Json(grams)) + "g = " + json::to_text(Json(weight_value)) + " KG",
               LogLevel::Info);
    };
    std::string priority;
    if (auto it = e_.config.find("weight_package_priority"); it != e_.config.end())
        priority = text::to_lower(text::trim(engine::value::setting_text(*it)));
    // Only the word config, after trimming and lower-casing, selects the configured weight
    // directly. A missing or different setting reads the page first.
    if (priority == "config") {
        configured("📦 优先已配置，使用配置的重量: ");
    } else {
        // Takes the first box that holds a finite number; empty, unreadable or failing boxes pass
        // the turn to the next locator. A page value of 0 ends the search too, and the test after
        // the loop then replaces it with the configured weight.
        std::optional<double> taken;
        for (const std::string xp : {std::string("//input[@id='form_item_grossWeight']"), single_weight_xpath("input-number"),
                                     single_weight_xpath("ant-input-status-error")}) {
            try {
                auto el = e_.browser ? e_.browser->find_element_safe(Locator::by_xpath(xp), 1, false) : std::nullopt;
                if (!el) continue;
                const std::string raw = text::trim(element_value(*el));
                if (raw.empty()) continue;
                const auto n = engine::value::to_number(Json(raw));
                if (!n || !std::isfinite(*n)) {
                    e_.log("⚠️ 页面重量值格式错误: " + raw + "，将使用配置值", LogLevel::Warning);
                    continue;
                }
                taken = _clamp_weight_kg_for_link_priority(*n, "页面重量");
                e_.log("📦 优先原链接，获取到页面重量值: " + json::to_text(Json(*taken)) + " KG", LogLevel::Info);
                break;
            } catch (const AutomationAborted&) {
                throw;
            } catch (const std::exception& ex) {
                e_.log("⚠️ 获取页面重量值失败(" + text::char_prefix(xp, 40) + "…): " + ex.what() + "，继续尝试其它定位",
                       LogLevel::Warning);
            }
        }
        if (!taken || *taken <= 0) configured("📦 页面为空，使用配置的重量: ");
        else weight_value = *taken;
    }
    const std::string weight_str = _weight_kg_to_fill_str(weight_value);
    e_.log("📝 将要输入重量: " + weight_str + " KG", LogLevel::Info);

    // This flag marks the form without SKUs. There the typing attempts mostly run without the
    // script fallback, which could write into a hidden header box and report success while the
    // visible box stays empty.
    const bool single = flag(std::string(pk::kUsedFallbackLocator).c_str());
    bool written = false;
    if (single) {
        e_.log("📦 无SKU模式：优先尝试「请输入重量」专用输入框（禁用 JS 兜底，避免误写隐藏表头）", LogLevel::Info);
        written = _fill_no_sku_visible_input(weight_str,
                                             {single_weight_xpath("input-number"), single_weight_xpath("ant-input-status-error"),
                                              "//input[@id='form_item_grossWeight']"},
                                             "重量(无SKU)", short_wait);
        for (const char* cls : {"input-number", "ant-input-status-error"})
            if (!written) written = type_into(single_weight_xpath(cls), weight_str, short_wait, false);
        if (!written) e_.log("⚠️ 无SKU专用定位未成功，继续尝试步骤主/备用及通用定位...", LogLevel::Warning);
    }
    const double main_wait = single ? short_wait : wait;
    if (!written && !locator.empty()) {
        e_.log("🔍 尝试定位重量输入框: " + locator, LogLevel::Info);
        // The locator type applies to the main locator alone; the fallback below is read as XPath.
        written = type_into(locator, weight_str, main_wait, !single, css);
    }
    if (!written && !fallback.empty()) {
        e_.log("⚠️ 主定位失败，尝试备用定位...", LogLevel::Warning);
        written = type_into(fallback, weight_str, main_wait, !single);
    }
    if (!written) {
        e_.log("⚠️ 尝试通用定位器...", LogLevel::Warning);
        const std::string generic[5] = {
            single_weight_xpath("input-number"), single_weight_xpath("ant-input-status-error"),
            "//input[@placeholder='重量' and contains(@class,'g-form-component')]", "//input[@placeholder='重量']",
            "//th//input[@placeholder='重量']"};
        for (int i = 0; i < 5 && !written; ++i) {
            // In the form without SKUs the first three generic locators run without the script
            // fallback. The last two are allowed to use it as a final resort.
            written = type_into(generic[i], weight_str, short_wait, !(single && i < 3));
            if (written) e_.log("✅ 使用通用定位器成功: " + generic[i], LogLevel::Success);
        }
    }
    if (written) e_.log("✅ 重量输入成功: " + weight_str + " KG", LogLevel::Success);
    else e_.log("❌ 重量输入失败", LogLevel::Error);
    // Under the link priority, a page weight that was over the limit and has been corrected counts
    // as success even if the typing failed.
    if (link && _fix_page_weight_over_link_limit_on_page(1)) return true;
    return written;
}

// ---------------------------------------------------------------- stock

bool SkuModule::smart_stock(const Json& step) {
    // Works out one stock value and writes it by the first way that fits: the single form, a table
    // walked row by row, all boxes found on the page, and under the config priority a chain of
    // locators at the end. The form without SKUs returns from its own branch and does not reach
    // the table code.
    const bool link = e_._stock_priority_normalized() == "link";
    const double wait = step_wait(step);
    const double short_wait = AutomationEngine::_no_sku_fast_wait(Json(std::trunc(wait)));
    const std::string locator = step_str(step, "locator");
    const std::string fallback = step_str(step, "fallback_locator");
    const bool css = step_str(step, "locator_type") == "css_selector";
    const std::string raw = text::trim(_resolved_unified_stock_str());

    // Without a configured stock the step can still succeed in one case: under the link priority,
    // on a page with the single form whose stock is already valid. In all other cases there is
    // nothing to write and it fails.
    if (raw.empty()) {
        if (link) {
            if (!e_._is_no_sku_product()) _sync_sku_mode_from_visible_table();
            if ((e_._is_no_sku_product() || _probe_no_sku_price_inputs_visible()) && !_no_sku_stock_needs_fill()) {
                e_.log("📦 优先原链接：页面库存已有效，未配置统一库存亦可跳过", LogLevel::Info);
                return true;
            }
        }
        e_.log(std::string("⚠️ 统一库存未配置，无法填写") +
                   (link ? "（库存优先=原链接时，页面库存为空仍须在主菜单填「统一库存」作补全值）" : ""),
               LogLevel::Warning);
        return false;
    }
    // From here on the value in the platform's form is used, and the warning tells the user when
    // it differs from the setting.
    const std::string fill_stock = _platform_stock_str_for_write(raw);
    if (fill_stock != raw)
        e_.log("⚠️ 统一库存 " + raw + " 超出平台范围，写入时改为 " + fill_stock, LogLevel::Warning);
    if (link) _fix_page_stock_out_of_platform_range_for_link_priority(fill_stock);

    if (!e_._is_no_sku_product()) {
        _ensure_product_sku_mode_light(true);
        // The visible table has the last word on the mode, which is why the question is asked
        // again right after this.
        _sync_sku_mode_from_visible_table();
    }
    if (e_._is_no_sku_product()) {
        if (!link) {
            e_.log("📦 无SKU优先已配置：写入统一库存 " + fill_stock, LogLevel::Info);
        } else if (!_no_sku_stock_needs_fill()) {
            // A stock of 0 counts as a real value here and is kept, unlike a weight or size of 0,
            // which is treated as missing.
            e_.log("📦 无SKU优先原链接：库存有效（含 0 且在平台范围内），跳过", LogLevel::Info);
            return true;
        } else {
            e_.log("📦 无SKU优先原链接：库存为空或超限，补全 " + fill_stock, LogLevel::Info);
        }
        if (_fill_no_sku_visible_input(fill_stock, _no_sku_stock_input_xpaths(), "库存(无SKU)", short_wait)) return true;
        e_.log("⚠️ 无SKU专用库存框未写入，尝试步骤备用定位…", LogLevel::Warning);
        bool written = false;
        const auto parts = split_alternatives(fallback);
        for (std::size_t i = 0; i < parts.size() && !written; ++i) {
            e_.log("📦 无SKU备用 " + std::to_string(i + 1) + ": " + text::char_prefix(parts[i], 90) + "...", LogLevel::Info);
            written = type_into(parts[i], fill_stock, short_wait, true);
            if (written) e_.log("✅ 无SKU备用定位器 " + std::to_string(i + 1) + " 成功", LogLevel::Success);
        }
        if (!written) {
            e_.log("⚠️ 尝试通用定位器...", LogLevel::Warning);
            // Ordered from strict to loose. The last one accepts any placeholder that contains 库存,
            // so it must not come earlier, where it could take a box that a stricter locator would
            // have told apart.
            for (const std::string gen : {"//input[@placeholder='请输入库存数量' and contains(@class,'input-number')]",
                                          "//input[@placeholder='库存' and contains(@class,'g-form-component')]",
                                          "//input[@placeholder='库存']", "//input[contains(@placeholder,'库存')]"}) {
                if ((written = type_into(gen, fill_stock, short_wait, true))) {
                    e_.log("✅ 使用通用定位器成功: " + gen, LogLevel::Success);
                    break;
                }
            }
        }
        if (written) e_.log("✅ 库存输入成功: " + fill_stock, LogLevel::Success);
        else e_.log("❌ 无SKU库存输入失败", LogLevel::Error);
        return written;
    }

    // A table that draws only the rows in view is walked row by row.
    const auto walked = fill_list_column(kStockCells, [&](int, const std::string& v) -> std::optional<std::string> {
        // Under the link priority a valid value stays, 0 included; under the config priority all
        // rows get the configured stock.
        if (link && _link_priority_stock_ok_to_keep(v)) return std::nullopt;
        return fill_stock;
    });
    // No stock column in the table: the ordinary locators decide, as on a table without one.
    if (walked && !walked->no_column) {
        if (!walked->complete()) {
            log_list_column_gap("库存", *walked);
            e_.log("❌ 虚拟列表库存未写入", LogLevel::Error);
            return false;
        }
        e_.log("✅ 虚拟列表库存已写入 " + std::to_string(walked->written) + " 行: " + fill_stock +
                   (walked->skipped > 0 ? "，跳过 " + std::to_string(walked->skipped) + " 行已有值" : ""),
               LogLevel::Success);
        // A complete walk is success even if no row was written, because all rows then held values
        // worth keeping.
        return true;
    }

    if (!link)
        e_.log("📦 优先已配置：全部库存框（含表头批量）写入 " + fill_stock, LogLevel::Info);
    else
        e_.log("📦 优先原链接：SKU 数据行空白或超限库存补全 " + fill_stock + "（有效货源含 0 保留，不写表头批量框）",
               LogLevel::Info);
    if (_fill_stock_inputs_unified(fill_stock, !link) > 0) return true;
    // Under the link priority zero written boxes ends the step as success. Going on would reach
    // the whole-page locators below, which write without looking at the present value and could
    // replace stock that was just kept.
    if (link) {
        e_.log("📦 优先原链接，库存无需改写或已补全，跳过回退重试", LogLevel::Info);
        return true;
    }

    e_.log("📦 未找到 SKU 库存框，回退为整页单次填写…", LogLevel::Info);
    e_.log("📦 优先已配置，使用统一库存: " + fill_stock, LogLevel::Info);
    e_.log("📝 将要输入库存: " + fill_stock, LogLevel::Info);
    // The locator may be blank here; type_into then returns false and the chain moves on.
    bool written = type_into(locator, fill_stock, wait, true, css);
    if (!written && !fallback.empty()) {
        e_.log("⚠️ 主定位失败，尝试备用定位...", LogLevel::Warning);
        const auto parts = split_alternatives(fallback);
        for (std::size_t i = 0; i < parts.size() && !written; ++i) {
            e_.log("   尝试备用定位器 " + std::to_string(i + 1) + ": " + text::char_prefix(parts[i], 80) + "...",
                   LogLevel::Info);
            written = type_into(parts[i], fill_stock, 2, true);
            if (written) e_.log("✅ 备用定位器 " + std::to_string(i + 1) + " 成功", LogLevel::Success);
        }
    }
    if (!written) {
        const auto rows = _sku_table_stock_inputs_for_per_row_fill();
        // The row-only search keeps the header's bulk box out of this column write. Both the boxes
        // and a column locator are needed, so an empty result of either leads on to the generic
        // locators.
        const std::string column = _resolve_sku_stock_column_xpath(true);
        if (!rows.empty() && !column.empty()) {
            const std::string n = std::to_string(rows.size());
            e_.log("📦 优先已配置：SKU 表分块覆盖 " + n + " 个库存框…", LogLevel::Info);
            const int filled = _fill_sku_table_column_batch_js(column, std::vector<std::string>(rows.size(), fill_stock),
                                                               "库存", 0, rows);
            if (filled > 0) {
                written = true;
                e_.log("✅ 已逐行写入库存 " + fill_stock + "（" + std::to_string(filled) + "/" + n + " 行）",
                       LogLevel::Success);
            }
        }
    }
    if (!written) {
        e_.log("⚠️ 尝试通用定位器...", LogLevel::Warning);
        for (const std::string gen : {"//input[@placeholder='请输入库存数量' and contains(@class,'input-number')]",
                                      "//input[@placeholder='库存' and contains(@class,'g-form-component')]",
                                      "//input[@placeholder='库存']", "//th//input[@placeholder='库存']",
                                      "//input[contains(@placeholder,'库存')]"}) {
            if ((written = type_into(gen, fill_stock, 2, true))) {
                e_.log("✅ 使用通用定位器成功: " + gen, LogLevel::Success);
                break;
            }
        }
    }
    if (written) e_.log("✅ 库存输入成功: " + fill_stock, LogLevel::Success);
    else e_.log("❌ 库存输入失败", LogLevel::Error);
    return written;
}

// ---------------------------------------------------------------- package size

bool SkuModule::smart_package_size(const Json& step) {
    // Tries the three table columns first and falls back to single boxes, one axis at a time. A
    // page may show both a table and the single form, so a table result does not end the step
    // until the single form has been ruled out.
    const bool link = link_weight_priority();
    const double wait = step_wait(step);
    const double short_wait = AutomationEngine::_no_sku_fast_wait(Json(std::trunc(wait)));
    const std::string locator = step_str(step, "locator");
    const std::string fallback = step_str(step, "fallback_locator");

    const SmartForm form = smart_form();
    if (form != kSingle) {
        e_.log(link ? "📦 优先原链接：SKU 表 JS 批量检查长/宽/高，空/0 先采集尺寸后主菜单"
                    : "📦 优先已配置：SKU 表 JS 批量覆盖长/宽/高为主菜单包装尺寸",
               LogLevel::Info);
        auto rows = _fill_sku_package_dims_per_row_link_priority(wait, !link);
        if (!rows && form != kHostedTable && _page_has_sku_table_retail_inputs()) {
            (void)page_script(scripts::kScrollSkuEditTableJs);
            pause(0.06);
            rows = _fill_sku_package_dims_per_row_link_priority(wait, !link);
        }
        if (rows && *rows == kColumnIncomplete) return false;
        if (rows) {
            // A row count alone is not trusted: if the page shows the price form without SKUs, the
            // sizes belong in its single boxes and the code continues below.
            if (!_probe_no_sku_price_inputs_visible() && !_page_looks_like_no_sku_price_form()) {
                if (link) _fix_page_package_dims_out_of_range_on_page(1);
                return true;
            }
            e_.log("📦 SKU 表未写入包装尺寸但页面为无 SKU 单框，改走无 SKU 定位…", LogLevel::Info);
        }
    }

    e_.log("📦 未找到 SKU 包装尺寸列，回退为整页单次填写…", LogLevel::Info);
    // This is probed again because the table branch may have been skipped, and the result is used
    // twice: for the mode flags here and for the choice of locators further down.
    const bool single_boxes = _probe_no_sku_price_inputs_visible() || _page_looks_like_no_sku_price_form();
    if (single_boxes) {
        _apply_no_sku_mode_flags();
        e_.log("📦 检测到无 SKU 价格/库存单框，包装尺寸用 input-number 定位", LogLevel::Info);
    }
    // Out-of-range sizes are corrected before the page is read, so the completeness test and the
    // targets below work on adjusted values.
    _fix_page_package_dims_out_of_range_on_page(1);
    (void)page_script(scripts::kScrollFirstLengthInputJs);
    pause(0.12);

    // Under the link priority a complete set of three sizes is left as it is and nothing is typed.
    // One missing axis is enough to go on to the filling below.
    if (link && _link_priority_no_sku_package_dims_complete_on_page()) {
        const OptCmTriple cur = _read_no_sku_package_cm_triple();
        e_.log("📦 优先原链接：价格区包装尺寸已有有效值 " + cur[0].value_or("") + "×" + cur[1].value_or("") + "×" +
                   cur[2].value_or("") + " cm，跳过覆盖",
               LogLevel::Info);
        _fix_sku_table_package_dims_out_of_range_on_page();
        return true;
    }
    CmTriple targets;
    if (!link) {
        targets = _package_dimensions_cm_strings();
        e_.log("📦 优先已配置，使用配置的包装尺寸: " + targets[0] + " x " + targets[1] + " x " + targets[2] + " cm",
               LogLevel::Info);
    } else {
        targets = _resolve_no_sku_package_dims_for_smart_input(false);
        e_.log("📦 优先原链接，包装尺寸（采集/页面/空轴补全）: " + targets[0] + "×" + targets[1] + "×" + targets[2] + " cm",
               LogLevel::Info);
    }
    const char* labels[3] = {"包装长", "包装宽", "包装高"};
    std::optional<std::string> values[3];
    // An axis that cannot be normalized gets no value. The loop then skips it, and it is counted
    // neither as a success nor as an error in the log.
    for (int i = 0; i < 3; ++i) values[i] = _normalize_cm_dimension_str_for_fill(targets[i], labels[i]);

    // Any one of the three signs is enough for the single-form treatment, so a stale product flag
    // does not hide boxes that are visible on the page.
    const bool single = e_._is_no_sku_product() || flag(std::string(pk::kUsedFallbackLocator).c_str()) || single_boxes;
    const double write_wait = single ? short_wait : wait;
    int success = 0;
    for (int i = 0; i < 3; ++i) {
        if (!values[i]) continue;
        const std::string& v = *values[i];
        const std::string a = kAxes[i];
        const std::string word = kAxisWords[i];
        e_.log("📝 将要输入" + word + ": " + v + " cm", LogLevel::Info);
        const auto firsts = single_size_xpaths(a);
        bool ok = false;
        if (single) {
            if (i == 0) e_.log("📦 无SKU模式：长度优先使用无 SKU 专用输入框（前 3 个定位禁用 JS 兜底）", LogLevel::Info);
            ok = _fill_no_sku_visible_input(v, firsts, word + "(无SKU)", short_wait);
        }
        // Holds the attempts in order; the flag says whether the script fallback may be used. In
        // the single form the three specific boxes come first without it and return later with it,
        // so a visible box gets its chance before a script write is risked.
        std::vector<std::pair<std::string, bool>> tries;  // locator, script fallback allowed
        if (single)
            for (const auto& xp : firsts) tries.emplace_back(xp, false);
        // The step has one pair of locators, and it is used for the length alone. Trying it for
        // width or height would write those values into the same box.
        if (i == 0) {
            if (!locator.empty()) tries.emplace_back(locator, true);
            if (!fallback.empty()) tries.emplace_back(fallback, true);
        } else {
            tries.emplace_back("//input[@placeholder='" + a + "' and contains(@class,'g-form-component')]", true);
        }
        for (const auto& xp : firsts) tries.emplace_back(xp, true);
        tries.emplace_back("//th[@data-v-c8a461bf]//input[@placeholder='" + a +
                               "' and contains(@class,'g-form-component') and @data-v-c8a461bf]",
                           true);
        tries.emplace_back("//th//input[@placeholder='" + a + "']", true);
        tries.emplace_back("(//input[@placeholder='" + a + "'])[1]", true);
        // If the single-form write above has already succeeded, ok is true and the loop does not
        // run at all.
        for (std::size_t k = 0; k < tries.size() && !ok; ++k) {
            ok = type_into(tries[k].first, v, write_wait, tries[k].second);
            if (ok)
                e_.log("✅ " + word + "输入成功: " + v + " cm (使用定位器: " + text::char_prefix(tries[k].first, 50) + "...)",
                       LogLevel::Success);
        }
        if (ok) ++success;
        else e_.log("❌ " + word + "输入失败（所有定位器都失败）", LogLevel::Error);
    }
    // One written axis is enough for success: if the width fails and the other two are written,
    // the log says 2/3 and the step returns true. It fails only when nothing was written.
    if (success > 0) {
        e_.log("✅ 包装尺寸输入完成（成功 " + std::to_string(success) + "/3）", LogLevel::Success);
        _fix_sku_table_package_dims_out_of_range_on_page();
        return true;
    }
    e_.log("❌ 包装尺寸输入全部失败", LogLevel::Error);
    return false;
}

}  // namespace quorrel::sku
