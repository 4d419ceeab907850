// The SKU code column steps: the one-key code step (keep-and-clean or the user's format) over
// every table variant of the code column, and the sea-hosted shortening of codes that are too
// long (chat model, else mechanical rules). The final codes stay in the product record
// (listing_sku_codes) for the semi-hosted edit.
#include "sku/sku_module.h"

#include "engine/dynamic_value.h"
#include "engine/product_keys.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/dom_probes.h"
#include "foundation/text_util.h"
#include "services/api_helper.h"
#include "sku/sku_page_scripts.h"

#include <algorithm>
#include <set>

namespace quorrel::sku {

using engine::LogLevel;

namespace {

// Route marker between reading and writing the column: _read_sku_code_column_values stores the
// input placeholder here when it read render-container rows, and _write_sku_code_column_values
// takes the scrolling write when the entry is present. Each read erases it first, so a write has
// to follow the read it belongs to.
const char* const kVirtualPhKey = "_sku_code_virtual_ph";
const char* const kListingCodesKey = "listing_sku_codes";
// Locator reported when the column script did the read, and the stand-by for the batch write when
// the given locator is empty or carries the "virtual:" mark, which is not an XPath.
const char* const kPlaceholderLocator = "//input[@placeholder='SKU编码']";

// The column script: the code inputs are the first non-empty of four groups; barcode-like and
// goods-code inputs are left out. arguments: mode ('read' | 'write'), values.
const char* const kCodeColumnIoJs = R"JS(
var mode = arguments[0], values = arguments[1] || [];
function usable(el) {
  var t = (el.getAttribute('type') || '').toLowerCase();
  if (t === 'hidden' || t === 'checkbox' || t === 'radio') return false;
  var n = el.getAttribute('name') || '';
  if (n === 'variationGoodsCode') return false;
  return !/barcode|goodsbar|scitem/i.test(n);
}
var groups = ['input[placeholder="SKU编码"]', 'input[name="variationSku"]', 'input[name="skuCodeInput"]',
              'input[placeholder="商品编码"]'];
var inputs = [];
for (var g = 0; g < groups.length && !inputs.length; g++)
  inputs = Array.prototype.filter.call(document.querySelectorAll(groups[g]), usable);
function put(el, v) {
  try { el.focus({preventScroll: true}); } catch (e) {}
  nativeSet(el, v);
  pasteEvents(el, v);
  try { el.blur(); } catch (e) {}
}
if (mode === 'read') return inputs.map(function (el) { return String(el.value == null ? '' : el.value); });
var n = 0;
for (var i = 0; i < inputs.length && i < values.length; i++) {
  var v = String(values[i] == null ? '' : values[i]);
  if (v.trim() === '') continue;
  put(inputs[i], v);
  n++;
}
return n;
)JS";

// Gives the number of rows as text for the log lines, not the rows themselves: three codes give
// "3".
std::string join_rows(const std::vector<std::string>& v) { return std::to_string(v.size()); }

}  // namespace

// ---------------------------------------------------------------- locators

std::vector<std::string> SkuModule::_sku_table_code_xpaths_resolved() {
    // Header cell of the code column. The barcode header is excluded by its own text, so a heading
    // that carries both names is not taken for the code column.
    const std::string H =
        "th[(contains(normalize-space(.),'SKU编码') or contains(normalize-space(.),'商品编码') or "
        "contains(normalize-space(.),'产品编码')) and not(contains(normalize-space(.),'货品条码'))]";
    const std::string GF = "contains(@class,'g-form-component')";
    // Goes from the header cell up to its nearest enclosing table and down to that table's body
    // rows, so a hit needs header and rows in the same table. The entries below that do not pass
    // through the header cover tables that draw the two apart.
    const auto htable = [&](const std::string& scope) { return "(" + scope + "//" + H + "/ancestor::table[1])//tbody/tr"; };
    const std::string any = htable("");
    const std::string sku = htable("//div[@id='skuEditTable']");
    const std::string myj = htable("//table[contains(@class,'myj-table')]");
    const std::string wrap = htable("//div[contains(@class,'batch-table-wrap')]");
    const std::string cur = htable("//div[contains(@class,'cur-table')]");
    const std::string names_or_ph =
        "(@name='variationSku' or @name='skuCodeInput' or @placeholder='SKU编码' or @placeholder='商品编码')";
    // The order is a priority: _resolve_sku_code_fill_xpath takes the first entry that matches
    // anything, and the batch read reports the first entry when it falls back to the visible
    // inputs. A broad pattern moved up would win over the narrower ones after it and could shift
    // the column to other inputs.
    return {
        "//input[@placeholder='SKU编码' and " + GF + "]",
        "//input[@placeholder='商品编码' and " + GF + "]",
        any + "//input[@name='variationSku' and " + GF + "]",
        sku + "//input[@name='variationSku']",
        myj + "//input[@name='variationSku']",
        wrap + "//input[@name='variationSku']",
        cur + "//input[@name='variationSku']",
        "(//" + H + "/ancestor::*[contains(@class,'ant-table')][1])//tbody/tr//input[@name='variationSku']",
        "//div[@id='skuEditTable']//tbody/tr//input[@name='variationSku' and " + GF + "]",
        "//div[contains(@class,'batch-table-wrap')]//tbody/tr//input[@name='variationSku']",
        "//div[contains(@class,'cur-table')]//tbody/tr//input[@name='variationSku']",
        "//table[contains(@class,'myj-table')]//tbody/tr//input[@name='variationSku']",
        any + "//input[@name='skuCodeInput' and " + GF + "]",
        "//div[@id='skuEditTable']//tbody/tr//input[@name='skuCodeInput']",
        "//table[contains(@class,'myj-table')]//tbody/tr//input[@name='skuCodeInput']",
        any + "//input[@placeholder='SKU编码' and " + GF + "]",
        sku + "//input[@placeholder='SKU编码']",
        myj + "//input[@placeholder='SKU编码']",
        any + "/td//input[" + GF + " and " + names_or_ph + "]",
        wrap + "//input[" + names_or_ph + "]",
        "//div[@id='skuEditTable']//tbody/tr//input[@placeholder='SKU编码']",
        "//div[@id='skuEditTable']//tbody/tr//input[@placeholder='商品编码' and " + GF + "]",
        "//table[contains(@class,'myj-table')]//tbody/tr//input[@placeholder='SKU编码']",
        "//table[contains(@class,'myj-table')]//tbody/tr//input[@placeholder='商品编码' and " + GF + "]",
        "//tbody/tr//input[@name='variationSku' and " + GF + "]",
    };
}

// Last resort of _resolve_sku_code_fill_xpath, so its callers get a usable expression even when no
// variant matches; it may itself match nothing on the page.
std::string SkuModule::default_sku_code_fill_xpath() {
    return "//div[@id='skuEditTable']//tbody/tr//input[@name='variationSku']";
}

// Covers only inputs visible at this moment. In a list that mounts part of its rows, a position in
// this result is therefore not a row number.
std::vector<Element> SkuModule::_find_sku_code_inputs() { return first_visible_matches(_sku_table_code_xpaths_resolved()); }

std::vector<std::string> SkuModule::_read_sku_codes_from_visible_inputs() {
    std::vector<std::string> out;
    for (const auto& el : _find_sku_code_inputs()) {
        auto v = el.property("value");
        // An input whose value cannot be read still adds an empty string, which keeps the later
        // codes at the position of their own input.
        out.push_back(v ? text::trim(engine::value::text(*v)) : "");
    }
    return out;
}

// Reads the column in one script call that receives every locator variant, and returns the values
// with the XPath the script reports. A failed script gives two empty results; a script that ran
// but found no values falls back to the visible inputs, paired with the first variant.
std::pair<std::vector<std::string>, std::string> SkuModule::_read_sku_table_codes_batch_js() {
    auto d = e_.driver();
    if (d == nullptr) return {{}, ""};
    const auto xps = _sku_table_code_xpaths_resolved();
    auto r = d->execute(scripts::kColumnReadJs, {Json(xps)});
    if (!r) {
        e_.log("⚠️ JS 批量读取 SKU 编码列失败: " + r.error().describe(), LogLevel::Warning);
        return {{}, ""};
    }
    std::vector<std::string> values;
    const Json res = r->json();
    if (res.is_object() && res.contains("values") && res["values"].is_array())
        for (const Json& v : res["values"]) values.push_back(engine::value::text(v));
    if (!values.empty()) return {values, engine::value::text(res["xpath"])};
    return {_read_sku_codes_from_visible_inputs(), xps.front()};
}

int SkuModule::_sku_code_inputs_dom_count() {
    if (e_.driver() == nullptr) return 0;
    return static_cast<int>(_find_sku_code_inputs().size());
}

// Asks the page for the list's row total and the number of rows mounted now; windowed() on the
// result decides in several methods whether positions on the page can stand for row numbers. A
// failed script leaves the counts at their defaults.
SkuModule::SkuListCount SkuModule::sku_list_count() {
    SkuListCount c;
    const auto r = page_script(scripts::with_table_kit(scripts::kSkuListCountJs));
    if (!r || !r->is_object()) return c;
    c.rows = static_cast<int>(engine::value::to_number((*r)["rows"]).value_or(0));
    c.mounted = static_cast<int>(engine::value::to_number((*r)["mounted"]).value_or(0));
    return c;
}

// Learns the row keys by scrolling the list step by step; list_keys_ then holds them in row order
// for the calls that address a row by index. Two flags tell why a result is unusable:
// list_unkeyed_ when rows carry no key, list_walk_cut_ when the walk ended early. A script failure
// on the very first step gives an empty list with neither flag set.
std::vector<std::string> SkuModule::sku_list_keys() {
    list_keys_.clear();
    list_unkeyed_ = false;
    list_walk_cut_ = false;
    Json keys = Json::array();
    bool ended = false;
    // The step limit keeps a list that does not report its end from holding the run forever; the
    // stop check runs before each scroll so a user's stop takes effect between steps.
    for (int step = 0; step < SKU_LIST_WALK_STEPS && !ended; ++step) {
        e_._abort_if_stopped();
        const auto r = page_script(scripts::with_table_kit(scripts::kSkuListWalkJs), {keys});
        if (!r || !r->is_object()) break;
        // The keys gathered so far go into the script and the returned array replaces them, so the
        // script does the merging. Appending here would repeat the keys of earlier steps.
        if (r->contains("keys") && r->at("keys").is_array()) keys = r->at("keys");
        if (r->contains("unkeyed") && engine::value::truthy(r->at("unkeyed"))) {
            // Keys gathered before an unkeyed row turned up are dropped: a partial list would give
            // later rows a wrong index.
            keys = Json::array();
            list_unkeyed_ = true;
            break;
        }
        ended = r->contains("done") && engine::value::truthy(r->at("done"));
        if (!ended) pause(0.06);
    }
    for (const Json& k : keys) list_keys_.push_back(engine::value::text(k));
    if (!ended && !list_unkeyed_ && !list_keys_.empty()) {
        // The walk stopped before the end of the list: the keys cover only its first rows.
        list_walk_cut_ = true;
        e_.log("⚠️ SKU 表逐行滚动 " + std::to_string(SKU_LIST_WALK_STEPS) + " 步后仍未到底：只认出 " +
                   std::to_string(list_keys_.size()) + " 行（表约 " + std::to_string(sku_list_count().rows) + " 行）",
               LogLevel::Warning);
    }
    return list_keys_;
}

// Tries the sources from most to least reliable: the walk of a windowed list, the match count of
// the resolved XPath, the batch read, the visible inputs, and last the product record. Zero means
// the number is not known.
int SkuModule::_estimate_sku_table_row_count() {
    if (e_.driver() != nullptr) {
        // A windowed list holds more rows than the page shows: its rows are counted by walking it.
        // Its walk knows every row: no cap applies.
        if (sku_list_count().windowed())
            if (const int walked = static_cast<int>(sku_list_keys().size()); walked > 0) return walked;
        int n = _sku_code_xpath_snapshot_length(_resolve_sku_code_fill_xpath());
        if (n <= 0) n = static_cast<int>(_read_sku_table_codes_batch_js().first.size());
        if (n <= 0) n = _sku_code_inputs_dom_count();
        if (n > 0) return std::min(n, SKU_TABLE_ROW_COUNT_CAP);
    }
    // Without a count from the page, the length of the price list in the product record stands in.
    // A length above the cap is reported as 0, that is unknown, while a page count above the cap
    // is cut down to it.
    const auto it = e_.product_data.find("获取价格");
    if (it != e_.product_data.end() && it->is_array() && !it->empty())
        return static_cast<int>(it->size()) > SKU_TABLE_ROW_COUNT_CAP ? 0 : static_cast<int>(it->size());
    return 0;
}

// Takes the smallest of the cap and the counts that are above zero, so an unknown source does not
// pull the result down to 0. With an estimate of 30, 12 visible inputs and a batch of 20, the
// result is 12, provided the constant is not lower. With nothing known, the constant itself comes
// back.
int SkuModule::_cap_sku_table_row_count(int estimate, int batch_len) {
    // The inputs on the page and the batch read count only the mounted rows of a windowed list;
    // its walk counted every row, so no cap applies to it.
    if (sku_list_count().windowed()) return estimate > 0 ? estimate : SKU_TABLE_ROW_COUNT_CAP;
    int cap = SKU_TABLE_ROW_COUNT_CAP;
    if (const int visible = _sku_code_inputs_dom_count(); visible > 0) cap = std::min(cap, visible);
    if (batch_len > 0) cap = std::min(cap, batch_len);
    if (estimate > 0) cap = std::min(cap, estimate);
    return cap;
}

// Returns the row's key and its code. The empty second argument to read_list_cell selects the code
// column; no value comes back when the cell could not be read.
std::optional<std::pair<std::string, std::string>> SkuModule::read_code_row(int row_index) {
    const auto cell = read_list_cell(row_index, {});
    if (!cell) return std::nullopt;
    return std::make_pair(cell->key, cell->value);
}

// Writes one code and reports whether it holds. A blank value is refused, so this method cannot be
// used to clear a cell. The row is addressed by key first; its position among the visible inputs
// is used only when the list is not windowed.
bool SkuModule::_fill_sku_code_row_via_gform(int row_index, const std::string& value) {
    const std::string want = text::trim(value);
    if (want.empty() || e_.driver() == nullptr) return false;
    // The row centred in the list, found by its key (the list's keys in row order), written and
    // read back through the key.
    if (const auto cell = read_list_cell(row_index, {}); cell && !cell->missing) return write_list_cell(cell->key, {}, want);
    // In a windowed list the input at this index may belong to another row, so failing here is
    // better than writing a code to the wrong SKU.
    if (sku_list_count().windowed()) return false;
    // Every row is on the page: the visible code input at that index.
    const auto visible = _find_sku_code_inputs();
    if (row_index < 0 || static_cast<size_t>(row_index) >= visible.size()) return false;
    const auto& input = visible[static_cast<size_t>(row_index)];
    if (!e_.dom_probes()._input_gform_value(input, want, 0.06)) return false;
    // A read-back that could not run does not undo the write the g-form write confirmed.
    const auto back = page_script("return String(arguments[0].value == null ? '' : arguments[0].value).trim();", {input});
    // The comparison is made on trimmed text on both sides, so blanks added around the code by the
    // page do not count as a failed write.
    return !back || text::trim(engine::value::text(*back)) == want;
}

// Picks the locator for a fill. With a browser it is the first variant that matches at least one
// node; without one nothing can be tested, so the first variant built on variationSku is returned.
std::string SkuModule::_resolve_sku_code_fill_xpath() {
    const auto xps = _sku_table_code_xpaths_resolved();
    if (e_.driver() == nullptr) {
        for (const auto& xp : xps)
            if (xp.find("variationSku") != std::string::npos) return xp;
        return default_sku_code_fill_xpath();
    }
    for (const auto& xp : xps)
        if (_sku_code_xpath_snapshot_length(xp) > 0) return xp;
    return default_sku_code_fill_xpath();
}

// Counts the nodes an XPath matches, hidden ones included, unlike _find_sku_code_inputs. An
// invalid expression, a failed script and a true absence all give 0, so 0 cannot tell these cases
// apart.
int SkuModule::_sku_code_xpath_snapshot_length(const std::string& xpath) {
    const auto r = page_script(
        "try { return document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null)"
        ".snapshotLength; } catch (e) { return 0; }",
        {xpath});
    const auto n = r ? engine::value::to_number(*r) : std::nullopt;
    return n ? static_cast<int>(*n) : 0;
}

// No value means the script failed; an empty vector means it ran and found no code input. The
// codes come back untrimmed, which lets a later comparison with the page see stray blanks.
std::optional<std::vector<std::string>> SkuModule::_js_read_sku_code_column() {
    const auto r = page_script(scripts::with_native_set(kCodeColumnIoJs), {std::string("read"), Json::array()});
    if (!r || !r->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& v : *r) out.push_back(engine::value::text(v));
    return out;
}

// Returns how many inputs were given a value, without reading them back. Blank values are skipped
// and leave the input as it is: {"A1", "", "B2"} over three inputs returns 2. Values beyond the
// last input are ignored.
int SkuModule::_js_write_sku_code_column(const std::vector<std::string>& values) {
    auto d = e_.driver();
    if (d == nullptr) return 0;
    auto r = d->execute(scripts::with_native_set(kCodeColumnIoJs), {std::string("write"), values});
    if (!r) {
        e_.log("⚠️ JS 直写 SKU 编码失败: " + r.error().describe(), LogLevel::Warning);
        return 0;
    }
    const auto n = engine::value::to_number(r->json());
    return n ? static_cast<int>(*n) : 0;
}

// Counts the listed rows whose read-back equals the expected code. Rows outside either list, blank
// expectations and codes the platform would refuse do not count, so the result can be lower than
// rows.size() even when the texts agree. For rows {0, 2}, expected {"A1", "B2", "C3"} and read
// {"A1", "B2", "X9"}, with valid codes, it is 1.
int SkuModule::_sku_code_rows_match_expected(const std::vector<int>& rows, const std::vector<std::string>& expected,
                                             const std::vector<std::string>& read) {
    int n = 0;
    for (int i : rows) {
        if (i < 0 || static_cast<size_t>(i) >= expected.size() || static_cast<size_t>(i) >= read.size()) continue;
        const std::string want = text::trim(expected[static_cast<size_t>(i)]);
        if (!want.empty() && want == text::trim(read[static_cast<size_t>(i)]) && codes::value_platform_valid(want)) ++n;
    }
    return n;
}

// Gives the placeholder by which render-container rows can be read and written, SKU编码 before 商品编码.
// No value can also mean that such rows are active but their inputs lack both placeholders;
// callers then test render_rows_active for the other route.
std::optional<std::string> SkuModule::_virtual_sku_code_placeholder() {
    const auto probe = _probe_virtual_render_table();
    if (!probe || !probe->active) return std::nullopt;
    const auto r = page_script(R"JS(
var phs = ['SKU编码', '商品编码'];
for (var i = 0; i < phs.length; i++)
  if (document.querySelector('tbody tr.render-container input[placeholder="' + phs[i] + '"]')) return phs[i];
return '';
)JS");
    const std::string ph = r ? engine::value::text(*r) : "";
    if (ph.empty()) return std::nullopt;
    return ph;
}

// ---------------------------------------------------------------- whole column

std::pair<std::vector<std::string>, std::string> SkuModule::_read_sku_code_column_values() {
    // What an earlier read left behind is cleared first, because the write picks its route from
    // these fields. A marker kept from another table state would send the codes down the wrong
    // path.
    e_.product_data.erase(kVirtualPhKey);
    code_column_windowed_ = false;
    list_unkeyed_ = false;
    list_walk_cut_ = false;
    if (const auto ph = _virtual_sku_code_placeholder()) {
        if (auto vals = _read_virtual_render_column(*ph); vals && !vals->empty()) {
            // The placeholder is stored only once values were really read; a failed scrolling read
            // goes on to the next route, and the write must not take this one.
            e_.product_data[kVirtualPhKey] = *ph;
            return {*vals, "virtual:" + *ph};
        }
    }
    // A list that draws only some of its rows (a windowed list, render-container rows whose code
    // inputs carry no code placeholder) is read row by row, and written so too. Codes copied from
    // variant names repeat on purpose here: every row is taken as read.
    if (list_shows_part()) {
        const auto keys = sku_list_keys();
        if (list_unkeyed_) {
            // Its mounted rows are only the first screen: the column cannot be told whole.
            e_.log("❌ SKU 表只显示部分行，且行没有行键（data-row-key），无法逐行滚动读写整列 SKU 编码", LogLevel::Error);
            return {{}, ""};
        }
        if (list_walk_cut_) {
            e_.log("❌ SKU 表只认出前 " + std::to_string(keys.size()) + " 行（表约 " + std::to_string(sku_list_count().rows) +
                       " 行），无法逐行滚动读写整列 SKU 编码",
                   LogLevel::Error);
            return {{}, ""};
        }
        // From here on the keys cover the whole list. A row that cannot be read adds an empty
        // string instead of being left out, so the index in the result stays the row number the
        // write uses.
        const int rows = static_cast<int>(keys.size());
        std::vector<std::string> vals;
        for (int i = 0; i < rows; ++i) {
            const auto got = read_code_row(i);
            vals.push_back(got ? got->second : "");
        }
        if (!vals.empty()) {
            code_column_windowed_ = true;
            return {vals, _resolve_sku_code_fill_xpath()};
        }
    }
    if (auto vals = _js_read_sku_code_column(); vals && !vals->empty()) return {*vals, kPlaceholderLocator};
    // Kept in scope for the rest of the method so that both fallback reads run under the zero
    // wait. They try many locator variants, and a wait on each one that matches nothing would add
    // up.
    auto zero = e_._dom_probe_zero_implicit_wait();
    auto [vals, xp] = _read_sku_table_codes_batch_js();
    if (vals.empty()) vals = _read_sku_codes_from_visible_inputs();
    return {vals, xp.empty() ? kPlaceholderLocator : xp};
}

// Writes the whole column by the route the last read took and returns the number of rows written,
// with 0 for a failed scrolling write. final_codes has to be in the row order of that read;
// rows_needed is the smallest count at which the plain script write is accepted.
int SkuModule::_write_sku_code_column_values(const std::vector<std::string>& final_codes, const std::string& locator,
                                             int rows_needed) {
    const auto ph = e_.product_data.find(kVirtualPhKey);
    if (ph != e_.product_data.end() && ph->is_string()) {
        const auto n = _fill_virtual_render_column(ph->get<std::string>(), final_codes);
        return n.value_or(0);
    }
    if (code_column_windowed_) {
        // The empty row list means every row here, whereas the scrolled fill below needs the row
        // numbers spelled out.
        if (render_rows_active()) return fill_render_code_rows(final_codes, {});
        std::vector<int> all(final_codes.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
        return _fill_sku_code_column_scrolled(final_codes, all);
    }
    // The script counts each non-blank code, kept rows included, while rows_needed counts only
    // changed ones. With 10 codes of which 3 are new, a full write returns 10 and passes; a count
    // below 3 leads to the batch write.
    const int wrote = _js_write_sku_code_column(final_codes);
    if (wrote >= rows_needed) return wrote;
    const std::string xp = locator.empty() || locator.rfind("virtual:", 0) == 0 ? kPlaceholderLocator : locator;
    // The chunk is at least the size of the column, so the codes go out in a single chunk: 12
    // codes use 40, 130 codes use 130.
    const int chunk = std::max(40, static_cast<int>(final_codes.size()));
    return _fill_sku_table_column_batch_js(xp, final_codes, "SKU编码", chunk, _find_sku_code_inputs(), true, false);
}

// Stores the codes in row order, with an empty string where one is not valid for the platform, so
// positions still match the SKU rows. When no code is valid the record is left as it was, and an
// earlier list is not replaced by blanks.
void SkuModule::_remember_listing_sku_codes(const std::vector<std::string>& list) {
    Json out = Json::array();
    bool any = false;
    for (const auto& c : list) {
        const std::string v = codes::sanitize(c);
        const bool ok = codes::value_platform_valid(v);
        out.push_back(ok ? v : "");
        any = any || ok;
    }
    if (any) e_.product_data[kListingCodesKey] = out;
}

// ---------------------------------------------------------------- the one-key step

bool SkuModule::_run_sku_code_one_key_gen(const Json& step, double wait) {
    (void)step;
    // Set before the first check, so a step that fails for want of a browser also counts as
    // attempted. The completed flag is set separately, by the table fills below, only when they
    // succeed.
    e_._sku_code_gen_attempted = true;
    if (e_.driver() == nullptr) {
        e_.log("❌ SKU编码一键生成：浏览器未就绪", LogLevel::Error);
        return false;
    }
    try {
        _ensure_product_sku_mode_detected(false);
    } catch (const AutomationAborted&) {
        // A stop has to pass the general handler that follows, which drops detection errors so
        // that the step can go on with the mode known so far.
        throw;
    } catch (const std::exception&) {
    }
    // The day's used codes have to be loaded before either path builds a code, since both can fall
    // back to generated ones.
    _sku_ensure_daily_uniqueness_loaded();
    const bool original = _sku_code_gen_uses_original();
    try {
        if (_should_use_no_sku_sku_code_fill()) {
            e_.log(original ? "📦 无SKU：优化原 SKU 编码" : "📦 无SKU：按自定义格式/月日时分写入 SKU 编码单框", LogLevel::Info);
            return _run_no_sku_sku_code_fill(wait);
        }
        return original ? _run_sku_table_original_code_optimize() : _run_sku_table_custom_format_fill();
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::runtime_error& ex) {
        // Exhausted random digits of the day end the step.
        e_.log(std::string("❌ ") + ex.what(), LogLevel::Error);
        return false;
    }
}

// Shared entry of both table fills: returns the codes with their locator, or logs the reason and
// returns nothing. The column in the result is not empty, so callers can index it directly.
std::optional<std::pair<std::vector<std::string>, std::string>> SkuModule::read_code_column_or_fail(
    const std::string& no_browser_line) {
    if (e_.driver() == nullptr) {
        e_.log(no_browser_line, LogLevel::Error);
        return std::nullopt;
    }
    auto column = _read_sku_code_column_values();
    if (column.first.empty()) {
        // An unkeyed or cut list has already logged its own error during the read; the general
        // line would wrongly blame a lack of inputs.
        if (!list_unkeyed_ && !list_walk_cut_) e_.log("❌ 未找到 SKU 表「商品编码/SKU编码」输入框", LogLevel::Error);
        return std::nullopt;
    }
    return column;
}

// Keeps the seller's codes where cleaning makes them acceptable and generates a code only for
// blank or unusable rows. The codes are then made unique as one list, written together, and
// remembered only after the write reached its count.
bool SkuModule::_run_sku_table_original_code_optimize() {
    const auto column = read_code_column_or_fail("❌ SKU 编码优化：浏览器未就绪");
    if (!column) return false;
    const auto& [page, locator] = *column;
    std::vector<std::string> final_codes;
    std::vector<std::string> notes;
    for (size_t i = 0; i < page.size(); ++i) {
        const std::string src = page[i];
        const std::string row = std::to_string(i + 1);
        if (!text::is_blank(src)) {
            const std::string cleaned = codes::sanitize(src);
            if (codes::original_platform_ok(cleaned)) {
                if (cleaned != src) notes.push_back("行 " + row + ": 「" + text::char_prefix(src, 40) + "」→ " + cleaned);
                final_codes.push_back(cleaned);
                continue;
            }
        }
        // Fallbacks in order: the configured format, the default body, and finally "SKU" with the
        // one-based row number, such as "SKU3" for the third row. The last one ensures that a row
        // does not end up without a code.
        std::string built = _build_sku_code_from_format(false, static_cast<int>(i));
        if (text::is_blank(built)) built = _sku_default_code_body(false);
        built = codes::sanitize(built);
        if (built.empty()) built = "SKU" + row;
        notes.push_back("行 " + row + ": 「" + (text::is_blank(src) ? std::string("空") : text::char_prefix(src, 40)) +
                        "」无法整理，改用随机码 " + built);
        final_codes.push_back(built);
    }
    for (auto& c : final_codes) c = codes::sanitize(c);
    final_codes = codes::ensure_unique(final_codes, codes::CODE_MAX_LEN);
    // Counted after ensure_unique, because that step can change a code that cleaning left alone.
    // The comparison uses the raw page text, so a row that differs only by a blank also counts as
    // a change.
    int to_change = 0;
    for (size_t i = 0; i < page.size(); ++i)
        if (page[i] != final_codes[i] || !codes::original_platform_ok(page[i])) ++to_change;
    if (to_change == 0) {
        e_.log("⏭️ SKU 编码 " + join_rows(final_codes) + " 行均已符合规则，跳过", LogLevel::Info);
        _remember_listing_sku_codes(final_codes);
        e_._sku_code_gen_completed = true;
        return true;
    }
    e_.log("📋 优化原 SKU 编码：共 " + join_rows(final_codes) + " 行，改写 " + std::to_string(to_change) + " 行",
           LogLevel::Info);
    // The log shows at most eight rows and sums up the rest: 11 notes give eight lines and a
    // remainder of 3.
    for (size_t i = 0; i < notes.size() && i < 8; ++i) e_.log("  · " + notes[i], LogLevel::Info);
    if (notes.size() > 8) e_.log("  · … 另有 " + std::to_string(notes.size() - 8) + " 行", LogLevel::Info);
    const int filled = _write_sku_code_column_values(final_codes, locator, to_change);
    if (filled >= to_change) {
        e_.log("✅ 原 SKU 编码已整理 " + std::to_string(to_change) + " 行", LogLevel::Success);
        _remember_listing_sku_codes(final_codes);
        e_._sku_code_gen_completed = true;
        return true;
    }
    // Part of the column may already be on the page at this point. The remembered codes and the
    // completed flag stay untouched, so later steps do not take the new list as final.
    e_.log("❌ 原 SKU 编码未写完（" + std::to_string(filled) + "/" + std::to_string(to_change) + " 行）", LogLevel::Error);
    return false;
}

// Replaces only rows that need a code and keeps the usable ones, yet hands the complete column to
// the write. The list of illegal rows serves the log; the choice of rows is made in the loop after
// it.
bool SkuModule::_run_sku_table_custom_format_fill() {
    const auto column = read_code_column_or_fail("❌ SKU 编码规则填入：浏览器未就绪");
    if (!column) return false;
    const auto& [page, locator] = *column;
    std::vector<size_t> illegal;
    for (size_t i = 0; i < page.size(); ++i)
        if (!text::is_blank(page[i]) && !codes::value_platform_valid(page[i])) illegal.push_back(i);
    if (!illegal.empty()) {
        e_.log("ℹ️ SKU 编码列含非法/中文内容（多为变种主题拷贝，如「黑色」），将按规则覆盖", LogLevel::Info);
        for (size_t k = 0; k < illegal.size() && k < 4; ++k)
            e_.log("  · 行 " + std::to_string(illegal[k] + 1) + ": 「" + text::char_prefix(text::trim(page[illegal[k]]), 24) +
                       "」",
                   LogLevel::Info);
    }
    // A row needs a code when its own is unusable, or when it repeats an earlier row's (a
    // variant word copied into every size): codes are unique across the product.
    std::vector<size_t> rows;
    int prefill_n = 0;
    std::set<std::string> earlier;
    for (size_t i = 0; i < page.size(); ++i) {
        // The code enters the set only after its own test, so the first row with a given code
        // keeps it and later repeats are refilled. For {"A1", "A1", "B2"} with usable codes, only
        // index 1 is chosen. Codes are compared trimmed.
        const std::string code = text::trim(page[i]);
        if (_sku_code_row_needs_custom_fill(page[i]) || (!code.empty() && earlier.count(code) > 0)) rows.push_back(i);
        if (codes::looks_platform_prefill(page[i])) ++prefill_n;
        if (!code.empty()) earlier.insert(code);
    }
    if (rows.empty()) {
        const auto filled_n = std::count_if(page.begin(), page.end(), [](const std::string& c) { return !text::is_blank(c); });
        e_.log("⏭️ SKU 编码列 " + std::to_string(filled_n) + " 行均已为合法编码，跳过", LogLevel::Info);
        // Nothing is written, but the codes on the page are still recorded and the step completed,
        // so later steps see the same state as after a fill.
        _remember_listing_sku_codes(page);
        e_._sku_code_gen_completed = true;
        return true;
    }
    if (prefill_n > 0)
        e_.log("ℹ️ SKU 编码列含 " + std::to_string(prefill_n) + " 行平台默认数字 ID，将按规则覆盖写入", LogLevel::Info);
    e_.log("📋 SKU 编码规则填入：共 " + join_rows(page) + " 行，待填 " + std::to_string(rows.size()) + " 行", LogLevel::Info);
    std::vector<std::string> fresh;
    for (size_t i : rows) {
        std::string c = _build_sku_code_from_format(false, static_cast<int>(i));
        if (text::is_blank(c)) c = _sku_default_code_body(false);
        // An empty result ends the step before anything reaches the page, rather than leaving a
        // half-filled column.
        if (text::is_blank(c)) {
            e_.log("❌ SKU 编码生成结果为空（请检查格式配置或旧版前缀）", LogLevel::Error);
            return false;
        }
        fresh.push_back(c);
    }
    // The new codes differ from each other and from every code a kept row holds.
    std::set<std::string> kept;
    // rows is in ascending order, so one pass with the cursor k separates the rows to fill from
    // those kept. With four rows and rows {1, 3}, the codes at 0 and 2 go into kept.
    for (size_t i = 0, k = 0; i < page.size(); ++i) {
        if (k < rows.size() && rows[k] == i) {
            ++k;
            continue;
        }
        if (!text::is_blank(page[i])) kept.insert(text::trim(page[i]));
    }
    fresh = codes::ensure_unique(fresh, codes::CODE_MAX_LEN, kept);
    // Recorded after ensure_unique, so the day's record holds the codes as they will be written,
    // and before the write, so they count as used even if the write falls short.
    _sku_record_daily_codes(fresh);
    std::vector<std::string> final_codes;
    for (const auto& c : page) final_codes.push_back(text::trim(c));
    // fresh[k] belongs to page row rows[k]; the pairing relies on ensure_unique returning the
    // codes in the order given.
    for (size_t k = 0; k < rows.size(); ++k) final_codes[rows[k]] = fresh[k];
    const int need = static_cast<int>(rows.size());
    const int filled = _write_sku_code_column_values(final_codes, locator, need);
    if (filled >= need) {
        // The write may report the whole column, so the count is limited to the rows needed: 10
        // written for a need of 3 is logged as 3/3.
        e_.log("✅ SKU 编码已按规则写入 " + std::to_string(std::min(filled, need)) + "/" + std::to_string(need) + " 行",
               LogLevel::Success);
        for (size_t k = 0; k < rows.size() && k < 5; ++k)
            e_.log("  · 行 " + std::to_string(rows[k] + 1) + ": " + fresh[k], LogLevel::Info);
        _remember_listing_sku_codes(final_codes);
        e_._sku_code_gen_completed = true;
        return true;
    }
    e_.log("❌ SKU 编码未真正写入（JS " + std::to_string(filled) + "/" + std::to_string(need) + " 行）", LogLevel::Error);
    return false;
}

// ---------------------------------------------------------------- scrolled read and write

std::pair<std::vector<std::string>, std::string> SkuModule::_read_sku_table_codes_scrolled() {
    if (e_.driver() == nullptr) return {{}, ""};
    // Completes a batch result that names no XPath, so that the caller still gets a locator for
    // the column.
    const auto with_fill = [&](std::pair<std::vector<std::string>, std::string> r) {
        if (r.second.empty()) r.second = _resolve_sku_code_fill_xpath();
        return r;
    };
    // Render-container rows hold their inputs only while on screen: the column is read by scrolling.
    if (const auto ph = _virtual_sku_code_placeholder())
        if (auto vals = _read_virtual_render_column(*ph); vals && !vals->empty()) return {*vals, "virtual:" + *ph};
    if (render_rows_active()) {
        // Code inputs without a code placeholder: every render row read at the code column.
        std::vector<std::string> vals;
        // Values are taken over only from a complete column, which is also what makes reading each
        // optional entry valid. A column with gaps returns no codes at all instead of shifted
        // ones.
        if (const auto column = read_list_column({}); column && column->complete())
            for (const auto& v : column->values) vals.push_back(*v);
        return {vals, _resolve_sku_code_fill_xpath()};
    }
    if (!_sku_table_virtual_scroll_active()) return with_fill(_read_sku_table_codes_batch_js());
    // Scrolling through the body first gives a lazy table the chance to mount its rows. The batch
    // read is accepted only if it reaches the expected row count and does not look like the same
    // rows repeated; otherwise the rows are read one at a time.
    _scroll_sku_table_body_load_all();
    auto batch = with_fill(_read_sku_table_codes_batch_js());
    const int rows = _cap_sku_table_row_count(_estimate_sku_table_row_count(), static_cast<int>(batch.first.size()));
    if (static_cast<int>(batch.first.size()) >= std::max(1, rows) && !codes::look_duplicated(batch.first)) return batch;
    if (rows == 0) return batch;
    // Tested again because loading the body may have ended the virtual state; the visible inputs
    // can then be read directly.
    if (!_sku_table_virtual_scroll_active()) {
        auto visible = _read_sku_codes_from_visible_inputs();
        return visible.empty() ? batch : std::make_pair(visible, batch.second);
    }
    // Row by row: each row centred in the list and read at the code column.
    sku_list_keys();
    std::vector<std::string> by_row;
    for (int i = 0; i < rows; ++i) {
        // The row is brought to the middle of the list by its key (read_code_row waits for it).
        const auto got = read_code_row(i);
        by_row.push_back(got ? got->second : "");
        if ((i + 1) % 20 == 0) pause(0.05);
    }
    // The row-by-row result wins if it has codes and no suspicious repeats. Failing that, a batch
    // with at least one code is preferred, and an all-blank row read is returned only when the
    // batch has nothing either.
    if (codes::distinct_non_blank(by_row) > 0 && !codes::look_duplicated(by_row)) return {by_row, batch.second};
    if (codes::distinct_non_blank(batch.first) > 0) return batch;
    return {by_row, batch.second};
}

// Writes the listed rows and returns a count to compare with rows.size(). values must hold the
// whole column, since the render-container and batch routes write from it by position; rows
// selects what the row-by-row part has to bring into place.
int SkuModule::_fill_sku_code_column_scrolled(const std::vector<std::string>& values, const std::vector<int>& rows) {
    if (const auto ph = _virtual_sku_code_placeholder()) {
        // Render-container rows: the whole column is written by scrolling (rows kept hold their
        // own code); it counts only when every row took its value.
        const int n = _fill_virtual_render_column(*ph, values).value_or(0);
        // Turns a full-column count into a count for the listed rows, all or nothing: with 50
        // values and 4 listed rows, 50 written returns 4, while 49 returns 0 because it is not
        // known which row was missed.
        return n >= static_cast<int>(values.size()) ? static_cast<int>(rows.size()) : 0;
    }
    if (render_rows_active()) return fill_render_code_rows(values, rows);
    const std::string xp = _resolve_sku_code_fill_xpath();
    _scroll_sku_table_into_view();
    int snap = _sku_code_xpath_snapshot_length(xp);
    const bool virt = _sku_table_virtual_scroll_active();
    if (snap < static_cast<int>(values.size()) && virt) {
        _scroll_sku_table_body_load_all();
        snap = _sku_code_xpath_snapshot_length(xp);
    }
    int batch = 0;
    // The batch writes by position, so it runs only when there is an input for each value. With
    // fewer inputs the codes could land in other rows.
    if (snap >= static_cast<int>(values.size())) {
        e_.log("📝 SKU 编码列 DOM 快照 " + std::to_string(snap) + " 个 input，XPath 批量 JS 写入", LogLevel::Info);
        batch = _fill_sku_table_column_batch_js(xp, values, "SKU编码", std::max(40, static_cast<int>(values.size())), {},
                                                true, false);
    }
    // Rows that can really be written: index in range and a non-blank code. The batch count and
    // the read-back are measured against these, not against the raw list.
    std::vector<int> needed;
    for (int i : rows)
        if (i >= 0 && static_cast<size_t>(i) < values.size() && !text::is_blank(values[static_cast<size_t>(i)]))
            needed.push_back(i);
    // A windowed list's batch read holds only the mounted rows, in no fixed relation to the row
    // numbers: its rows are checked one by one instead.
    const bool windowed = virt && sku_list_count().windowed();
    if (batch > 0 && batch >= static_cast<int>(needed.size())) {
        // Without virtual scrolling the batch count is taken as it is. With it, rows may be
        // redrawn after the write, so the codes have to be found again in a fresh read.
        if (!virt) return batch;
        if (!windowed) {
            const auto back = _read_sku_table_codes_batch_js().first;
            if (_sku_code_rows_match_expected(needed, values, back) >= static_cast<int>(needed.size())) return batch;
        }
    }
    // For a windowed list this stays empty on purpose: no row then passes as already correct, and
    // each needed row is written by its key.
    const auto back = windowed ? std::vector<std::string>{} : _read_sku_table_codes_batch_js().first;
    // The keys are learnt again before the row writes, which look up each row by its index in
    // them.
    if (!needed.empty()) sku_list_keys();
    int per_row = 0;
    for (int i : needed) {
        e_._abort_if_stopped();
        const std::string want = text::trim(values[static_cast<size_t>(i)]);
        if (static_cast<size_t>(i) < back.size() && text::trim(back[static_cast<size_t>(i)]) == want &&
            codes::value_platform_valid(want))
            continue;
        if (_fill_sku_code_row_via_gform(i, want)) ++per_row;
    }
    // The larger count, not the sum, since a row redone one by one may be in the batch count
    // already: a batch of 10 with 2 rows rewritten gives 10, not 12.
    return std::max(batch, per_row);
}

// A probe that could not run counts as inactive, so callers go on with the ordinary table routes.
bool SkuModule::render_rows_active() {
    const auto probe = _probe_virtual_render_table();
    return probe && probe->active;
}

// Walks the rows and supplies a code for each wanted one; an empty rows list selects every row.
// Returning no value from the callback leaves the row as it is, which covers unlisted rows, rows
// beyond values and blank codes.
int SkuModule::fill_render_code_rows(const std::vector<std::string>& values, const std::vector<int>& rows) {
    const auto wanted = [&](int row) {
        return rows.empty() || std::find(rows.begin(), rows.end(), row) != rows.end();
    };
    const auto r = fill_list_column({}, [&](int row, const std::string&) -> std::optional<std::string> {
        if (!wanted(row) || static_cast<size_t>(row) >= values.size() || text::is_blank(values[static_cast<size_t>(row)]))
            return std::nullopt;
        return values[static_cast<size_t>(row)];
    });
    if (!r) return 0;
    // A walk with gaps reports 0 even if some rows were written, so the caller treats the column
    // as unfinished.
    if (!r->complete()) {
        log_list_column_gap("SKU编码", *r);
        return 0;
    }
    return r->written;
}

// ---------------------------------------------------------------- sea-hosted shortening

bool SkuModule::_run_haituo_sku_code_length_optimize(int max_len, double wait_time) {
    const std::string label = "海托SKU编码超长优化";
    // Another mode counts as success, since there is nothing to shorten and the surrounding run
    // should go on.
    if (e_.mode_key != "haituo") {
        e_.log("⏭️ 非海托模式，跳过【" + label + "】", LogLevel::Info);
        return true;
    }
    if (e_.driver() == nullptr) return false;
    const auto L = static_cast<size_t>(max_len);
    e_.log("▶ 开始执行【" + label + "】", LogLevel::Info);
    // The table is brought into view and its rows loaded before the first read, and a short pause
    // lets it settle: a wait of 0.05 is raised to 0.2 and one of 5 cut to 1.0.
    _scroll_sku_table_into_view();
    const std::string load = _scroll_sku_table_body_load_all();
    e_.log("  · 【" + label + "】SKU 表虚拟滚动预加载: " + load, LogLevel::Info);
    pause(std::clamp(wait_time, 0.2, 1.0));

    // Cleared because the scrolled read does not walk the list on every path; a flag left by an
    // earlier step would otherwise fail this one.
    list_walk_cut_ = false;
    auto [codes_now, locator] = _read_sku_table_codes_scrolled();
    if (list_walk_cut_) {
        // Rows past those the walk learnt were neither read nor could be written.
        e_.log("❌ 【" + label + "】SKU 表只认出前 " + std::to_string(list_keys_.size()) + " 行（表约 " +
                   std::to_string(sku_list_count().rows) + " 行），无法逐行读写整列 SKU 编码",
               LogLevel::Error);
        return false;
    }
    if (codes_now.empty()) {
        e_.log("⚠️ 【" + label + "】未读取到 SKU 编码列，跳过优化", LogLevel::Warning);
        return true;
    }
    if (codes::look_duplicated(codes_now)) {
        e_.log("⚠️ 【" + label + "】逐行读取疑似重复（" + std::to_string(codes::distinct_non_blank(codes_now)) + "/" +
                   std::to_string(codes_now.size()) + " 种），改用批量 XPath 读取…",
               LogLevel::Warning);
        // The batch replaces the suspicious read if it looks clean of repeats, or if it has at
        // least as many rows. A shorter batch with repeats is no improvement and is dropped.
        auto batch = _read_sku_table_codes_batch_js().first;
        if (!codes::look_duplicated(batch) || batch.size() >= codes_now.size()) codes_now = batch;
    }
    if (load == "no-scroll-root")
        e_.log("⚠️ 【" + label + "】未定位 SKU 表滚动容器（" + load + "），逐行滚动可能不完整", LogLevel::Warning);

    std::vector<int> long_rows;
    // Only codes strictly over the limit are chosen: with a limit of 20, a length of 20 stays and
    // 21 is shortened. Blanks at the ends are not counted.
    for (size_t i = 0; i < codes_now.size(); ++i)
        if (text::char_length(text::trim(codes_now[i])) > L) long_rows.push_back(static_cast<int>(i));
    const std::string total = std::to_string(codes_now.size());
    if (long_rows.empty()) {
        e_.log("ℹ️ 【" + label + "】SKU 编码 " + total + " 行均未超过 " + std::to_string(max_len) + " 字符，无需优化",
               LogLevel::Info);
        return true;
    }
    e_.log("📋 【" + label + "】" + std::to_string(long_rows.size()) + "/" + total + " 行超过 " + std::to_string(max_len) +
               " 字符，开始优化…",
           LogLevel::Info);
    // Runs parallel to long_rows: olds[k] is the code of page row long_rows[k], and the shortened
    // and unique lists below are read with the same k.
    std::vector<std::string> olds;
    for (int i : long_rows) olds.push_back(text::trim(codes_now[static_cast<size_t>(i)]));

    std::optional<std::vector<std::string>> shortened;
    // A setting that is absent counts as switched on; the model is then used only if its service
    // and API object exist.
    const bool ai_on = !e_.config.contains("deepseek_enabled") || e_._config_bool_on(e_.config["deepseek_enabled"]);
    if (ai_on && e_.deepseek && e_.deepseek->api() != nullptr) {
        try {
            shortened = e_.deepseek->api()->shorten_sku_codes(olds, max_len);
        } catch (const AutomationAborted&) {
            throw;
        } catch (const std::exception&) {
            // A failed model call does not end the step: the empty result leads to the mechanical
            // rules below, while a stop is passed on.
            shortened.reset();
        }
    }
    // The answers are matched to the rows by position, so a list of another length is discarded as
    // a whole; using part of it could give a row its neighbour's code.
    if (!shortened || shortened->size() != olds.size()) {
        e_.log("⚠️ 【" + label + "】AI 压缩 SKU 编码失败或未启用，使用规则截断", LogLevel::Warning);
        shortened = std::vector<std::string>{};
        for (const auto& o : olds) shortened->push_back(codes::mechanical_shorten(o, max_len));
    }
    const auto unique = codes::ensure_unique(*shortened, max_len);
    std::vector<std::string> final_codes;
    for (const auto& c : codes_now) final_codes.push_back(text::trim(c));
    // An empty result keeps the old code. That row is still too long and shows up as such in the
    // check after the write.
    for (size_t k = 0; k < long_rows.size(); ++k)
        if (!unique[k].empty()) final_codes[static_cast<size_t>(long_rows[k])] = unique[k];

    const int filled = _fill_sku_code_column_scrolled(final_codes, long_rows);
    // The page is read again so that the outcome rests on what the table now holds and not only on
    // the reported write count.
    auto back = _read_sku_table_codes_scrolled().first;
    if (codes::look_duplicated(back)) back = _read_sku_table_codes_batch_js().first;
    int still_long = 0;
    for (const auto& c : back)
        if (text::char_length(text::trim(c)) > L) ++still_long;
    const int uniq_after = codes::distinct_non_blank(back);
    const auto non_blank = std::count_if(back.begin(), back.end(), [](const std::string& c) { return !text::is_blank(c); });
    // Guards against a read-back in which a few rows stand in for the whole table. At least a
    // third of the rows, and no fewer than 3, must be distinct: 30 rows need 10, 6 rows need 3.
    // With fewer than 4 filled rows the test is waived.
    const bool accepted = non_blank < 4 || uniq_after >= std::max<int>(3, static_cast<int>(codes_now.size()) / 3);
    const bool all_written = filled >= static_cast<int>(long_rows.size());
    if (all_written && still_long == 0 && accepted && !codes::look_duplicated(back)) {
        e_.log("✅ 【" + label + "】已优化并写入 " + std::to_string(filled) + "/" + total + " 行（≤" + std::to_string(max_len) +
                   " 字符）",
               LogLevel::Success);
        for (size_t k = 0; k < long_rows.size() && k < 5; ++k)
            e_.log("  · 行 " + std::to_string(long_rows[k] + 1) + ": " + text::char_prefix(olds[k], 36) + "… → " +
                       final_codes[static_cast<size_t>(long_rows[k])],
                   LogLevel::Info);
        return true;
    }
    e_.log("⚠️ 【" + label + "】写入 " + std::to_string(filled) + "/" + std::to_string(long_rows.size()) + " 行需优化项，仍有 " +
               std::to_string(still_long) + " 行超长，读回 " + std::to_string(uniq_after) + " 种编码",
           LogLevel::Warning);
    if (still_long > 0 && !all_written)
        e_.log("❌ 【" + label + "】SKU 编码未全部写入页面，请检查 #skuEditTable 滚动容器", LogLevel::Error);
    // Success needs every long row written, none over the limit in the read-back, and enough
    // distinct codes. A read-back that merely looks duplicated withholds the success line above
    // but does not by itself fail the step.
    return still_long == 0 && all_written && accepted;
}

}  // namespace quorrel::sku
