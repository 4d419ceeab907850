// SKU classification of the SKU table: the unit table and the settings' values, the Ant select
// picker by labels, the header batch modal (full-service page), the batch panel (semi-hosted
// edit), the row-by-row fill, the one-script fill of every row and the row menu's 应用到全部.
#include "sku/sku_classification.h"

#include "engine/dynamic_value.h"
#include "engine/product_keys.h"
#include "foundation/ant_select.h"
#include "foundation/browser_automation.h"
#include "foundation/dom_probes.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"
#include "sku/sku_module.h"
#include "sku/sku_page_scripts.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quorrel::sku {

using engine::LogLevel;
using webdriver::By;

namespace classification {

// Pairs of label and option id. The native picker accepts an option whose value or text equals its
// pick, so both sides must stay exactly as the page writes them.
const std::vector<std::pair<std::string, std::string>>& SKU_CLASSIFICATION_UNIT_OPTIONS() {
    static const std::vector<std::pair<std::string, std::string>> units{
        {"袋 (bag/bags)", "100000000"},          {"桶 (barrel/barrels)", "100000001"},
        {"蒲式耳 (bushel/bushels)", "100000002"}, {"箱 (carton)", "100078580"},
        {"厘米 (centimeter)", "100078581"},       {"立方米 (cubic meter)", "100000003"},
        {"打 (dozen)", "100000004"},              {"英尺 (feet)", "100078584"},
        {"加仑 (gallon)", "100000005"},           {"克 (gram)", "100000006"},
        {"英寸 (inch)", "100078587"},             {"千克 (kilogram)", "100000007"},
        {"千升 (kiloliter)", "100078589"},        {"千米 (kilometer)", "100000008"},
        {"升 (liter/liters)", "100078559"},       {"英吨 (long ton)", "100000009"},
        {"米 (meter)", "100000010"},              {"公吨 (metric ton)", "100000011"},
        {"毫克 (milligram)", "100078560"},        {"毫升 (milliliter)", "100078596"},
        {"毫米 (millimeter)", "100078597"},       {"盎司 (ounce)", "100000012"},
        {"包 (pack/packs)", "100000014"},         {"双 (pair)", "100000013"},
        {"件/个 (piece/pieces)", "100000015"},    {"磅 (pound)", "100000016"},
        {"夸脱 (quart)", "100078603"},            {"套 (set/sets)", "100000017"},
        {"美吨 (short ton)", "100000018"},        {"平方英尺 (square feet)", "100078606"},
        {"平方英寸 (square inch)", "100078607"},  {"平方米 (square meter)", "100000019"},
        {"平方码 (square yard)", "100078609"},    {"吨 (ton)", "100000020"},
        {"码 (yard/yards)", "100078558"},
    };
    return units;
}

// Accepts an id or a full label and returns the label: "100000010" gives 米 (meter). Blank stands
// for pieces, and a text found in neither column comes back trimmed but otherwise unchanged.
std::string unit_display(const std::string& value) {
    const std::string v = text::trim(value);
    if (v.empty()) return "件/个 (piece/pieces)";
    for (const auto& [label, id] : SKU_CLASSIFICATION_UNIT_OPTIONS())
        if (v == id || v == label) return label;
    return v;
}

// 米 (meter) becomes 米. A label without a space and bracket is returned whole, which is why callers
// check for a duplicate before adding the short form.
std::string short_unit_label(const std::string& label) {
    const auto cut = label.find(" (");
    return cut == std::string::npos ? label : label.substr(0, cut);
}

// The three type names become the codes 1 to 3; any other text, a code included, passes through
// trimmed.
std::string type_code_of(const std::string& value) {
    const std::string v = text::trim(value);
    if (v == "单品单件") return "1";
    if (v == "同款多件") return "2";
    if (v == "混合套装") return "3";
    return v;
}

// With write_count set and a count of 3 the tail starts " ×3 · " and ends with the unit; without
// it the count is left out, so the log does not claim a quantity that was not written.
std::string Values::summary_tail() const {
    std::string out;
    if (write_count) out += " ×" + count;
    return out + " · " + unit_shown();
}

}  // namespace classification

namespace {

namespace cls = classification;

// Picks an option of a native select: for each (pick, by value first) in order, the option whose
// value equals the pick (when by value first), else whose non-empty text equals it; with
// textFirst the text is tried before the value. The chosen option's text, or null.
const char* const kPickNativeFn = R"JS(
const __pickNative = (sel, picks, textFirst) => {
  if (!sel || !sel.options) return null;
  const opts = Array.from(sel.options);
  const byValue = (p) => opts.findIndex((o) => o.value !== '' && o.value === p);
  const byText = (p) => opts.findIndex((o) => { const t = (o.text || '').trim(); return t !== '' && t === p; });
  for (const p of picks) {
    if (!p) continue;
    let i = textFirst ? byText(p) : byValue(p);
    if (i < 0) i = textFirst ? byValue(p) : byText(p);
    if (i < 0) continue;
    sel.selectedIndex = i;
    for (const ev of ['input', 'change']) sel.dispatchEvent(new Event(ev, { bubbles: true }));
    return (opts[i].text || '').trim() || p;
  }
  return null;
};
)JS";

// The batch modal: a displayed batchSkuCateNum input that is not inside a closing dialog; its
// nearest displayed .ant-modal-content, else its nearest displayed div.p20.
const char* const kFindBatchModalJs = R"JS(
const shown = (el) => !!el && el.getClientRects().length > 0;
const closing = (el) => { const m = el.closest('.ant-modal'); return !!m && /-leave/.test(String(m.className)); };
for (const inp of document.querySelectorAll("input[name='batchSkuCateNum']")) {
  if (!shown(inp) || closing(inp)) continue;
  for (let a = inp.parentElement; a; a = a.parentElement)
    if (a.classList.contains('ant-modal-content') && shown(a)) return a;
  for (let a = inp.parentElement; a; a = a.parentElement)
    if (a.tagName === 'DIV' && a.classList.contains('p20') && shown(a)) return a;
}
return null;
)JS";

// The semi-hosted batch panel: displayed modal contents and p20 blocks whose text holds SKU分类
// and 数量 and which hold an Ant select; a modal content at once, else the first block's nearest
// modal content, else the block.
const char* const kFindChoicePanelJs = R"JS(
const shown = (el) => !!el && el.getClientRects().length > 0;
const closing = (el) => { const m = el.closest('.ant-modal'); return !!m && /-leave/.test(String(m.className)); };
const fits = (el) => {
  if (!shown(el) || closing(el)) return false;
  const t = (el.textContent || '').replace(/\s+/g, '');
  return t.indexOf('SKU分类') >= 0 && t.indexOf('数量') >= 0 && !!el.querySelector('div.ant-select');
};
let first = null;
for (const el of document.querySelectorAll('div.ant-modal-content, div.p20')) {
  if (!fits(el)) continue;
  if (el.classList.contains('ant-modal-content')) return el;
  if (!first) first = el;
}
if (!first) return null;
const modal = first.closest('.ant-modal-content');
return modal && shown(modal) ? modal : first;
)JS";

// Inside the batch modal: the type select (class w-180, else the first select after a span
// holding SKU分类), the unit select (class w-80, else the first select after the quantity input).
const char* const kBatchModalPartsJs = R"JS(
const root = arguments[0];
const qty = root.querySelector("input[name='batchSkuCateNum']");
let type = root.querySelector('select[class*="w-180"]');
if (!type) {
  for (const sp of root.querySelectorAll('span')) {
    if ((sp.textContent || '').indexOf('SKU分类') < 0) continue;
    for (const s of root.querySelectorAll('select'))
      if (sp.compareDocumentPosition(s) & Node.DOCUMENT_POSITION_FOLLOWING) { type = s; break; }
    if (type) break;
  }
}
let unit = root.querySelector('select[class*="w-80"]');
if (!unit && qty) {
  for (let s = qty.nextElementSibling; s; s = s.nextElementSibling) if (s.tagName === 'SELECT') { unit = s; break; }
}
return { qty: qty, type: type, unit: unit };
)JS";

// Clicks the radio whose label reads 全部SKU.
const char* const kAllSkuRadioJs = R"JS(
for (const l of arguments[0].querySelectorAll('label.ant-radio-wrapper')) {
  for (const sp of l.querySelectorAll('span'))
    if ((sp.textContent || '').replace(/\s+/g, '') === '全部SKU') { l.click(); return true; }
}
return false;
)JS";

// The first displayed primary button reading 确定 inside the root, else its first displayed
// primary button. Two-character button texts are written with a space between the characters.
const char* const kPrimaryConfirmJs = R"JS(
const shown = (el) => !!el && el.getClientRects().length > 0;
const buttons = Array.from(arguments[0].querySelectorAll('button.ant-btn-primary')).filter(shown);
for (const b of buttons)
  for (const sp of b.querySelectorAll('span')) if ((sp.textContent || '').replace(/\s+/g, '') === '确定') return b;
return buttons.length ? buttons[0] : null;
)JS";

// The last displayed Ant select dropdown that is open and not closing.
const char* const kOpenDropdownJs = R"JS(
const ds = Array.from(document.querySelectorAll('div.ant-select-dropdown')).filter((d) =>
  !d.classList.contains('ant-select-dropdown-hidden') && d.getClientRects().length > 0 &&
  !/ant-slide-(up|down)-leave/.test(String(d.className)));
return ds.length ? ds[ds.length - 1] : null;
)JS";

// One look at the options a dropdown shows: arguments[0] the dropdown (when it holds no option,
// the first displayed open dropdown that has any), arguments[1] the labels. An option matches a
// label when the label equals its text or title ("exact"), or is contained in either ("part",
// the first such option in list order). The answer also tells where antd's virtual list
// (.rc-virtual-list-holder) stands: its scroll position, the largest one, a step of three
// quarters of its height, and whether the rendered options cover the holder (after a scroll
// the list renders the new window a moment later).
const char* const kScanOptionsJs = R"JS(
const shown = (el) => !!el && el.getClientRects().length > 0;
const labels = (arguments[1] || []).filter((l) => !!l);
const opts = (d) => Array.from(d.querySelectorAll('.ant-select-item-option'));
let dd = arguments[0];
if (!opts(dd).length) {
  for (const d of document.querySelectorAll('div.ant-select-dropdown:not(.ant-select-dropdown-hidden)'))
    if (shown(d) && opts(d).length) { dd = d; break; }
}
const out = { exact: null, exactText: '', part: null, partText: '', holder: false, top: 0, max: 0, step: 0, fresh: true };
for (const o of opts(dd)) {
  const t = (o.innerText || o.textContent || '').trim(), ti = (o.getAttribute('title') || '').trim();
  if (!out.exact && labels.some((l) => t === l || ti === l)) { out.exact = o; out.exactText = t || ti; }
  if (!out.part && labels.some((l) => t.indexOf(l) >= 0 || ti.indexOf(l) >= 0)) { out.part = o; out.partText = t || ti; }
}
const holder = dd.querySelector('.rc-virtual-list-holder');
if (holder && holder.scrollHeight > holder.clientHeight + 1) {
  out.holder = true;
  out.top = holder.scrollTop;
  out.max = holder.scrollHeight - holder.clientHeight;
  out.step = Math.max(24, Math.floor(holder.clientHeight * 0.75));
  const inner = holder.querySelector('.rc-virtual-list-holder-inner');
  if (inner) {
    const h = holder.getBoundingClientRect(), r = inner.getBoundingClientRect();
    out.fresh = r.top <= h.top + 2 && r.bottom >= h.bottom - 2;
  }
}
return out;
)JS";

// Scrolls the virtual list of the dropdown (or of the first displayed open dropdown with
// options) to a position; antd's list follows the holder's scroll events.
const char* const kScrollOptionsJs = R"JS(
const shown = (el) => !!el && el.getClientRects().length > 0;
let dd = arguments[0];
if (!dd.querySelector('.ant-select-item-option')) {
  for (const d of document.querySelectorAll('div.ant-select-dropdown:not(.ant-select-dropdown-hidden)'))
    if (shown(d) && d.querySelector('.ant-select-item-option')) { dd = d; break; }
}
const holder = dd.querySelector('.rc-virtual-list-holder');
if (holder) holder.scrollTop = arguments[1];
return holder ? holder.scrollTop : -1;
)JS";

// The text the select shows: its selection item's title, else its text.
const char* const kShownSelectionJs = R"JS(
const it = arguments[0].querySelector('.ant-select-selection-item');
return it ? ((it.getAttribute('title') || '').trim() || (it.textContent || '').trim()) : '';
)JS";

// Every row by one script (see _js_batch_fill_sku_classification_all_rows).
const char* const kAllRowsJs = R"JS(
const typePicks = arguments[0], unitPicks = arguments[1], qty = arguments[2];
// An option whose value or text equals a pick (picks in order) wins over one whose text merely
// contains a pick or is contained in one (吨 is in 英吨 (long ton) before 吨 (ton) in the list).
const equal = (o, p) => (o.value || '').trim() === p || (o.text || '').trim() === p;
const near = (o, picks) => {
  const t = (o.text || '').trim();
  return !!t && picks.some((p) => !!p && (t.indexOf(p) >= 0 || p.indexOf(t) >= 0));
};
const pick = (sel, picks) => {
  if (!sel) return false;
  const opts = Array.from(sel.options);
  let i = -1;
  for (const p of picks) if (p && i < 0) i = opts.findIndex((o) => equal(o, p));
  if (i < 0) i = opts.findIndex((o) => near(o, picks));
  if (i < 0) return false;
  sel.selectedIndex = i;
  for (const ev of ['input', 'change', 'blur']) sel.dispatchEvent(new Event(ev, { bubbles: true }));
  return true;
};
const sibling = (el, dir) => {
  let s = el;
  for (let k = 0; k < 6; k++) {
    s = dir < 0 ? s.previousElementSibling : s.nextElementSibling;
    if (!s) return null;
    if (s.tagName === 'SELECT') return s;
  }
  return null;
};
const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
let total = 0, ok = 0, fail = 0;
// arguments[3]: one row's cell to fill instead of every row of the page.
for (const inp of (arguments[3] || document).querySelectorAll('input[name="variationGoodsCode"]')) {
  total++;
  let good = pick(sibling(inp, -1), typePicks);
  good = pick(sibling(inp, 1), unitPicks) && good;
  if (qty) {
    inp.focus();
    if (setter && setter.set) setter.set.call(inp, qty); else inp.value = qty;
    for (const ev of ['input', 'change', 'blur']) inp.dispatchEvent(new Event(ev, { bubbles: true }));
    if (String(inp.value).trim() !== String(qty).trim()) good = false;
  }
  if (good) ok++; else fail++;
}
return { total: total, ok: ok, fail: fail };
)JS";

// The row menu's 应用到全部 by script: inside an open dropdown first, else anywhere.
// The item's menu id is "all", or antd's generated "<menu uuid>-all". A closed menu stays in the
// page (class ant-dropdown-hidden, hidden by the style sheet): its item belongs to another row.
const char* const kApplyAllJs = R"JS(
const hit = (li) => ((li.getAttribute('title') || '') + (li.textContent || '')).indexOf('应用到全部') >= 0;
const allItem = (li) => /(^|-)all$/.test(li.getAttribute('data-menu-id') || '');
const open = (dd) => {
  if ((dd.getAttribute('style') || '').replace(/\s+/g, '').indexOf('display:none') >= 0) return false;
  if (dd.classList.contains('ant-dropdown-hidden')) return false;
  const cs = getComputedStyle(dd);
  return cs.display !== 'none' && cs.visibility !== 'hidden';
};
for (const dd of document.querySelectorAll('div.ant-dropdown')) {
  if (!open(dd)) continue;
  for (const li of dd.querySelectorAll('li.ant-dropdown-menu-item'))
    if (allItem(li) && hit(li)) { li.scrollIntoView({ block: 'center' }); li.click(); return true; }
}
for (const li of document.querySelectorAll('li.ant-dropdown-menu-item')) {
  const dd = li.closest('div.ant-dropdown');
  if (dd && !open(dd)) continue;
  if (allItem(li) && (li.textContent || '').indexOf('应用到全部') >= 0) { li.click(); return true; }
}
return false;
)JS";

// Brings the other separators down to a comma and then splits: "袋，桶|箱" gives three labels. Blank
// parts are dropped and the order is kept, because the first label is the one named in the warning
// when nothing matches.
std::vector<std::string> split_labels(const std::string& value) {
    std::string v = value;
    for (const char* sep : {"，", "|", ";", "\r", "\n"}) v = text::replace_all(v, sep, ",");
    std::vector<std::string> out;
    for (const auto& part : text::split(v, ","))
        if (!text::is_blank(part)) out.push_back(text::trim(part));
    return out;
}

// A substring test on the whole class text, so ant-select-single counts as ant-select too.
bool has_class(const std::string& cls, const std::string& part) { return cls.find(part) != std::string::npos; }

}  // namespace

// ---------------------------------------------------------------- values

std::string SkuModule::_sku_classification_unit_display(const std::string& value) {
    return cls::unit_display(value);
}

// Gathers what the fills need in one place, so that they agree on type, count and unit. The caller
// gives the count to use when none is configured, and says whether the page is a full-service one,
// which decides whether the count may be written.
cls::Values SkuModule::_sku_classification_values(const std::string& count_default, bool full_service) {
    cls::Values v;
    v.type_code = cls::type_code_of(e_._resolve_sku_classification_config("sku_classification_type", "1"));
    v.type_label = AutomationEngine::_sku_classification_type_label(v.type_code);
    v.count = text::trim(e_._resolve_sku_classification_config("sku_classification_count", count_default));
    v.unit_id = text::trim(e_._resolve_sku_classification_config("sku_classification_unit", ""));
    // A blank unit setting leaves unit_id empty while the label becomes that of pieces. The
    // pickers skip empty picks and then match by label.
    v.unit_label = cls::unit_display(v.unit_id);
    v.unit_short = cls::short_unit_label(v.unit_label);
    // The count is written only for types 2 and 3 on a full-service page with the input setting
    // filled in; type 1 leaves the quantity field as it is.
    v.write_count = full_service && (v.type_code == "2" || v.type_code == "3") &&
                    e_._config_value_is_non_empty("sku_classification_input_enabled");
    return v;
}

// Absent means recorded as false. Without a record the answer is no, so the batch methods go on
// and look for the column themselves. _run_sku_classification_fast is what writes the record here.
bool SkuModule::classification_absent() const {
    auto it = e_.product_data.find(std::string(engine::product_keys::kHasSkuClassification));
    return it != e_.product_data.end() && !engine::value::truthy(*it);
}

// ---------------------------------------------------------------- page helpers

std::optional<Element> SkuModule::script_element(const std::string& script, const std::vector<webdriver::Arg>& args) {
    // No driver, a failed script and a script that found nothing all come back empty, so a polling
    // caller simply looks again.
    auto d = e_.driver();
    if (!d) return std::nullopt;
    auto r = d->execute(script, args);
    if (!r) return std::nullopt;
    return r->element();
}

// Tries a pointer click, then the driver's element click, then a script click, and stops at the
// first that goes through. True means that a click was delivered, not that the page reacted; the
// select picker therefore checks the outcome itself.
bool SkuModule::click_like_user(const Element& el, double settle) {
    auto d = e_.driver();
    if (!d) return false;
    (void)d->execute("arguments[0].scrollIntoView({block:'center', inline:'nearest'});", {el});
    // The wait lets the page settle after scrolling, before the pointer is aimed at the element.
    pause(settle);
    auto a = d->actions();
    a.move_to(el).pause(std::chrono::milliseconds(60)).click();
    if (a.perform()) return true;
    if (el.click()) return true;
    auto r = d->execute("arguments[0].click(); return true;", {el});
    return r && r->truthy();
}

// ---------------------------------------------------------------- Ant select by labels

bool SkuModule::_pick_sku_ant_select_by_labels(const Json& step, double wait) {
    if (!e_.driver()) return false;
    // Held for the whole call, so that lookups that find nothing do not each sit out the driver's
    // implicit wait. The other methods that probe the page do the same.
    auto zero = e_._dom_probe_zero_implicit_wait();
    const std::string raw = engine::value::text(step.is_object() ? step.value("action_value", Json("")) : Json(""));
    // Configuration variables are filled in before the split, so one variable may bring in several
    // labels.
    const auto labels = split_labels(e_.replace_config_variables(raw));
    // The name used in the log: step_name, else name, else the fixed text. A step that is not an
    // object takes the fixed text as well, and ends without a root since it has no locator.
    std::string label = step.is_object() ? engine::value::text(step.value("step_name", Json(""))) : "";
    if (label.empty() && step.is_object()) label = engine::value::text(step.value("name", Json("")));
    if (label.empty()) label = "SKU分类";
    std::optional<Element> root;
    // The fallback locator is consulted only when the first one gave no displayed element.
    for (const char* key : {"locator", "fallback_locator"}) {
        const std::string xp = step.is_object() ? text::trim(engine::value::text(step.value(key, Json("")))) : "";
        if (xp.empty()) continue;
        for (const auto& el : all_matches(xp)) {
            auto shown = el.displayed();
            if (!shown || !*shown) continue;
            const std::string cls = el.attribute("class").value_or(std::nullopt).value_or("");
            // A locator may point at the select itself or at a wrapper around it. With neither,
            // the element is kept as found, and the overload below reports the missing selector.
            if (has_class(cls, "ant-select")) {
                root = el;
            } else if (auto inner = el.find(By::css("div.ant-select"))) {
                root = *inner;
            } else {
                root = el;
            }
            // Only the first displayed match of a locator counts; hidden copies before it are
            // passed over.
            break;
        }
        if (root) break;
    }
    if (!root) {
        e_.log("  ⚠️ 「" + label + "」未找到 ant-select", LogLevel::Warning);
        return false;
    }
    return _pick_sku_ant_select_by_labels(*root, labels, label, wait);
}

// Opens the select, finds the option, clicks it and then waits until the select shows it. Both the
// step form above and the batch and row fills come through here, and true is returned only once
// the page displays the choice.
bool SkuModule::_pick_sku_ant_select_by_labels(const Element& root, const std::vector<std::string>& labels,
                                               const std::string& log_label, double wait) {
    auto d = e_.driver();
    if (!d) return false;
    auto zero = e_._dom_probe_zero_implicit_wait();
    // The scan script drops empty labels, so with none left no option could match; this returns
    // before anything is opened.
    if (std::none_of(labels.begin(), labels.end(), [](const std::string& l) { return !text::is_blank(l); })) return false;
    auto selector = root.find(By::css(".ant-select-selector"));
    if (!selector) {
        e_.log("  ⚠️ 「" + log_label + "」未找到 ant-select 选择器", LogLevel::Warning);
        return false;
    }
    // The result of the click is not tested, because the poll for an open dropdown below settles
    // whether it worked.
    click_like_user(*selector, 0.12);
    pause(0.35);

    std::optional<Element> dropdown;
    // Keeps the wait between 1 and 4 seconds: 0.2 becomes 1, 2 stays 2 and 10 becomes 4.
    const double limit = std::max(1.0, std::min(wait, 4.0));
    const double start = e_.clock().now();
    while (true) {
        // The look comes before the time check, so there is at least one even if the clock has run
        // out. The dropdown is searched for in the whole document, not under the select's own
        // element.
        dropdown = script_element(kOpenDropdownJs);
        if (dropdown || e_.clock().now() - start >= limit) break;
        if (!e_._sleep_interruptible(0.08)) break;
    }
    if (!dropdown) {
        e_.log("  ⚠️ 「" + log_label + "」下拉弹层未展开", LogLevel::Warning);
        return false;
    }

    // The option: an exact match anywhere in the list wins over a label contained in an option's
    // text (so 米 (meter) with its short label 米 is not taken for 厘米 (centimeter)); antd's virtual
    // list renders only the options in view, so a list longer than its window is scrolled from
    // the top, step by step, until the match shows or the list ends.
    const Json wanted(labels);
    using Scan = webdriver::ScriptValue;
    auto scan = [&](const Json& want) -> std::optional<Scan> {
        // A script error or an answer that is not a record gives no scan; the helpers below then
        // yield their fallbacks and the search ends without a choice.
        auto r = d->execute(kScanOptionsJs, {*dropdown, want});
        if (!r || !r->is_record()) return std::nullopt;
        return *r;
    };
    // The fallback applies when there is no scan, or when the field is missing or not a number.
    auto num = [](const std::optional<Scan>& j, const char* key, double fallback) {
        const Json v = j ? (*j)[key].json() : Json();
        return v.is_number() ? v.get<double>() : fallback;
    };
    auto flag_of = [](const std::optional<Scan>& j, const char* key) { return j && (*j)[key].truthy(); };
    auto text_of = [](const std::optional<Scan>& j, const char* key) { return j ? (*j)[key].text() : std::string(); };
    auto element_of = [](const std::optional<Scan>& j, const char* key) -> std::optional<Element> {
        if (!j) return std::nullopt;
        return (*j)[key].element();
    };
    // Scrolls to a position and scans once the list has rendered the window there. A list that
    // moved elsewhere meanwhile (antd brings the selected option into view just after opening)
    // is scrolled back.
    auto scan_at = [&](double top, const Json& want) -> std::optional<Scan> {
        (void)d->execute(kScrollOptionsJs, {*dropdown, top});
        std::optional<Scan> j;
        // At most 40 looks, which is about 2 seconds of sleeping (0.08 once and 0.05 for the other
        // 39). After that the last scan is returned even if the list has not settled.
        for (int tries = 0; tries < 40; ++tries) {
            if (!e_._sleep_interruptible(tries == 0 ? 0.08 : 0.05)) e_._abort_if_stopped();
            j = scan(want);
            // Without a scrollable holder the options do not depend on a scroll position, so there
            // is nothing to wait for.
            if (!j || !flag_of(j, "holder")) break;
            // The target is capped at the largest position the list can take: asking for 500 where
            // the maximum is 430 must be compared with 430, or the loop would keep scrolling back.
            // One pixel of difference is accepted for rounding.
            if (std::abs(num(j, "top", 0) - std::min(top, num(j, "max", 0))) > 1) {
                (void)d->execute(kScrollOptionsJs, {*dropdown, top});
                continue;
            }
            // The position can be right while the old options are still drawn; the scan counts
            // only when the rendered block covers the visible window.
            if (flag_of(j, "fresh")) break;
        }
        return j;
    };
    std::optional<Element> chosen;
    std::string disp;
    // The first look takes the list as it opened. An exact match already in view saves the walk
    // through the list.
    auto s = scan(wanted);
    if ((chosen = element_of(s, "exact"))) {
        disp = text_of(s, "exactText");
    } else if (flag_of(s, "holder")) {
        // Position and text of the first option that merely contains a label. The walk goes on
        // after it, since an exact match may still follow further down.
        std::optional<double> part_at;
        std::string part_text;
        double top = 0, reached = 0;
        // Back to the top first: a list that opened at the selected option has not rendered the
        // options before it.
        s = scan_at(0, wanted);
        // The step limit bounds the walk even if the list keeps reporting new positions. A lost
        // scan ends it as well.
        for (int step = 0; s && step < 200; ++step) {
            e_._abort_if_stopped();
            if ((chosen = element_of(s, "exact"))) {
                disp = text_of(s, "exactText");
                break;
            }
            // Recorded once, so a later partial match does not replace the earlier one.
            if (!part_at && element_of(s, "part")) {
                part_at = num(s, "top", 0);
                part_text = text_of(s, "partText");
            }
            const double now_at = num(s, "top", 0), max = num(s, "max", 0);
            // The end of the list, or a list that does not follow the scroll.
            if (now_at >= max - 1 || (step > 0 && now_at <= reached + 0.5)) break;
            reached = now_at;
            // A step is three quarters of the window, so neighbouring windows overlap and no
            // option is jumped over. With a window of 256 and a maximum of 864 the step is 192 and
            // the positions are 0, 192, 384, 576, 768 and 864.
            top = std::min(max, now_at + num(s, "step", 100));
            s = scan_at(top, wanted);
        }
        if (!chosen && part_at && !part_text.empty()) {
            // The list has moved on, so the element seen earlier may no longer be in the page. It
            // is looked up again at its old position by its full text, which now has to match
            // exactly.
            s = scan_at(*part_at, Json::array({part_text}));
            if ((chosen = element_of(s, "exact"))) disp = text_of(s, "exactText");
        }
    } else if ((chosen = element_of(s, "part"))) {
        // Reached only when the list does not scroll. The single scan saw all the rendered
        // options, so a partial match is final here.
        disp = text_of(s, "partText");
    }
    if (!chosen) {
        e_.log("  ⚠️ 「" + log_label + "」弹层内未找到选项（期望: " + labels.front() + "）", LogLevel::Warning);
        // Escape is sent to close the dropdown. Left open, it could be found by the next pick,
        // which takes the last open dropdown in the page.
        if (auto body = d->find(By::tag_name("body"))) (void)body->send_keys(webdriver::keys::Escape);
        return false;
    }
    if (disp.empty()) disp = labels.front();
    // Read before the click, because the option may leave the page once the dropdown closes. The
    // title is the second text accepted in the check below.
    const std::string title = text::trim(chosen->attribute("title").value_or(std::nullopt).value_or(""));
    (void)d->execute("arguments[0].scrollIntoView({block:'nearest'});", {*chosen});
    if (!click_like_user(*chosen, 0.08)) return false;
    pause(0.25);
    // The select shows the option's text (antd writes it into the selection item and its title).
    const double until = e_.clock().now() + 2.5;
    while (true) {
        auto shown = d->execute(kShownSelectionJs, {root});
        const std::string now_shown = shown ? text::trim(shown->text()) : "";
        // Equality is required, so a select still showing a longer unit name that contains the
        // wanted one does not pass as done.
        if (!now_shown.empty() && (now_shown == disp || now_shown == title)) {
            e_.log("  ✅ 「" + log_label + "」→ 「" + disp + "」", LogLevel::Success);
            return true;
        }
        if (e_.clock().now() >= until) break;
        // A pause cut short is followed by the stop check; if that lets the call go on, the loop
        // keeps polling until its deadline.
        if (!e_._sleep_interruptible(0.08)) e_._abort_if_stopped();
    }
    e_.log("  ⚠️ 「" + log_label + "」已点击选项但选择未生效", LogLevel::Warning);
    return false;
}

// ---------------------------------------------------------------- batch modal and panel

std::optional<Element> SkuModule::poll_for_element(const char* script, double timeout) {
    // Looks for at least 2 seconds: a timeout of 0.5 becomes 2, and 6 stays 6. An element that is
    // already there is returned by the first look without any wait.
    const double limit = std::max(2.0, timeout);
    const double start = e_.clock().now();
    // When the run is no longer going, the loop is not entered or ends, and the result is the same
    // as for an element that never appeared.
    while (e_.is_running) {
        if (auto el = script_element(script)) return el;
        if (e_.clock().now() - start >= limit) break;
        if (!e_._sleep_interruptible(0.12)) break;
    }
    return std::nullopt;
}

std::optional<Element> SkuModule::_find_sku_classification_batch_modal(double timeout) {
    return poll_for_element(kFindBatchModalJs, timeout);
}

std::optional<Element> SkuModule::_find_choice_sku_class_batch_panel(double timeout) {
    return poll_for_element(kFindChoicePanelJs, timeout);
}

// Finds the confirm button inside the dialog and clicks it by script. True says that the click was
// sent; both callers then look for the dialog again to learn whether it closed. With
// modal_fallback set, a dialog without such a button is handed to the general modal confirm first.
bool SkuModule::confirm_classification_dialog(const Element& root, bool modal_fallback) {
    auto button = script_element(kPrimaryConfirmJs, {root});
    if (!button) {
        if (modal_fallback && e_.page_widgets()._click_ant_modal_primary_confirm()) return true;
        e_.log("❌ SKU分类批量弹窗未找到「确定」按钮", LogLevel::Error);
        return false;
    }
    auto d = e_.driver();
    (void)d->execute("arguments[0].scrollIntoView({block:'center'});", {*button});
    // A short rest after scrolling before the click is sent.
    pause(0.08);
    auto r = d->execute("arguments[0].click(); return true;", {*button});
    if (!r) {
        e_.log("❌ 点击 SKU分类批量「确定」失败: " + r.error().describe(), LogLevel::Error);
        return false;
    }
    return true;
}

// Fills the header batch modal in the order type, quantity, unit and scope, then confirms. A
// missing type or unit control, or a pick that fails, ends the call with false before the confirm
// button is touched, so the modal is not submitted half filled.
bool SkuModule::_run_batch_sku_classification(const Json&, double wait) {
    auto zero = e_._dom_probe_zero_implicit_wait();
    // Nothing to fill counts as success, so the surrounding steps go on. The same holds for the
    // mode test below.
    if (classification_absent()) {
        e_.log("⏭️ 跳过【批量填写SKU分类】（无 SKU 分类列）");
        return true;
    }
    if (e_.mode_key != "full" && e_.mode_key != "self") {
        e_.log("⏭️ 跳过【批量填写SKU分类】（非全托管/自营）");
        return true;
    }
    auto d = e_.driver();
    if (!d) return false;
    // The count falls back to 2 here, while the semi-hosted batch falls back to 1.
    const auto v = _sku_classification_values("2", true);
    _scroll_sku_table_into_view();
    if (!e_.page_widgets()._click_th_batch_link("SKU分类")) {
        e_.log("❌ 未找到「SKU分类」表头批量入口", LogLevel::Error);
        return false;
    }
    pause(0.35);
    // Waits for at least 6 seconds, however small the step's own wait is.
    auto modal = _find_sku_classification_batch_modal(std::max(6.0, wait));
    if (!modal) {
        e_.log("❌ SKU分类批量弹窗未出现（无 batchSkuCateNum）", LogLevel::Error);
        return false;
    }
    // One script returns all three controls in a single record. If it fails, all three are empty
    // and the type check below reports it.
    auto parts = d->execute(kBatchModalPartsJs, {*modal});
    const auto type_sel = parts ? (*parts)["type"].element() : std::nullopt;
    const auto unit_sel = parts ? (*parts)["unit"].element() : std::nullopt;
    const auto qty = parts ? (*parts)["qty"].element() : std::nullopt;
    if (!type_sel) {
        e_.log("❌ SKU分类批量弹窗内未找到类型 select", LogLevel::Error);
        return false;
    }
    // Each execute call runs on its own, so the helper's source is put in front of every script
    // that uses it.
    const std::string pick_fn = kPickNativeFn;
    // The code is tried first, as value and then as text, and after it the label in the same way.
    // A null answer means that no option matched and that the select was left unchanged.
    auto picked = d->execute(pick_fn + "return __pickNative(arguments[0], arguments[1], false);",
                             {*type_sel, Json::array({v.type_code, v.type_label})});
    if (!picked || picked->is_null()) {
        e_.log("❌ SKU分类类型选择失败（期望 " + v.type_label + "/" + v.type_code + "）", LogLevel::Error);
        return false;
    }
    e_.log("  ✅ SKU分类类型 → " + v.type_label, LogLevel::Success);
    // For type 1 write_count is false and the quantity stays as the modal shows it.
    if (v.write_count && !v.count.empty() && qty) {
        // When the form-aware input fails, the field is cleared and the count typed as keys; only
        // a failure of that too ends the call.
        if (!e_.dom_probes()._input_gform_value(*qty, v.count, 0.08)) {
            (void)qty->clear();
            if (auto st = qty->send_keys(v.count); !st) {
                e_.log("❌ SKU分类数量填写失败: " + st.error().describe(), LogLevel::Error);
                return false;
            }
        }
        e_.log("  ✅ SKU分类数量 → " + v.count, LogLevel::Success);
    }
    if (!unit_sel) {
        e_.log("❌ SKU分类批量弹窗内未找到单位 select", LogLevel::Error);
        return false;
    }
    // First the id and the full label, by value before text; if neither fits, the short label by
    // text before value. With a blank unit setting the empty id is skipped, then 件/个
    // (piece/pieces) is tried and after it 件/个.
    auto unit = d->execute(pick_fn + "return __pickNative(arguments[0], arguments[1], false) || "
                                     "__pickNative(arguments[0], arguments[2], true);",
                           {*unit_sel, Json::array({v.unit_id, v.unit_label}), Json::array({v.unit_short})});
    if (!unit || unit->is_null()) {
        e_.log("❌ SKU分类单位选择失败（期望 " + v.unit_label + "/" + v.unit_id + "）", LogLevel::Error);
        return false;
    }
    e_.log("  ✅ SKU分类单位 → " + v.unit_shown(), LogLevel::Success);
    (void)d->execute(kAllSkuRadioJs, {*modal});
    // False means no general fallback: without a primary button in this modal the call fails.
    if (!confirm_classification_dialog(*modal, false)) return false;
    pause(0.35);
    // A modal seen at any look during 2 seconds counts as not submitted. One that is playing its
    // closing animation is ignored by the search script, so a slow close is not mistaken for a
    // refusal.
    if (_find_sku_classification_batch_modal(2)) {
        e_.log("⚠️ SKU分类批量弹窗仍在，可能未提交成功", LogLevel::Warning);
        return false;
    }
    e_.log("✅ SKU分类批量已确定（" + v.type_label + v.summary_tail() + " · 全部SKU）", LogLevel::Success);
    return true;
}

// The semi-hosted counterpart of the header batch. Its panel has Ant selects instead of native
// ones, so type and unit go through the label picker, and the quantity is written whenever the
// field can be edited, not just for types 2 and 3.
bool SkuModule::_run_choice_sku_classification_batch(const Json&, double wait) {
    auto zero = e_._dom_probe_zero_implicit_wait();
    if (classification_absent()) {
        e_.log("⏭️ 跳过【批量填写SKU分类】（无 SKU 分类列）");
        return true;
    }
    auto d = e_.driver();
    if (!d) return false;
    auto v = _sku_classification_values("1", false);
    _scroll_sku_table_into_view();
    auto& widgets = e_.page_widgets();
    // The entry is looked for together with 变种信息 first and by the column title alone after that;
    // the second try runs only if the first finds nothing.
    if (!widgets._click_th_batch_link("SKU分类", "变种信息") && !widgets._click_th_batch_link("SKU分类")) {
        e_.log("❌ 未找到半托管「SKU分类」批量入口", LogLevel::Error);
        return false;
    }
    pause(0.35);
    auto panel = _find_choice_sku_class_batch_panel(std::max(6.0, wait));
    if (!panel) {
        e_.log("❌ SKU分类批量弹窗未出现", LogLevel::Error);
        return false;
    }
    // A function rather than a list, because the displayed selects are read again after the type
    // and quantity have been set. The first is taken as the type and the last as the unit.
    auto selects = [&] {
        std::vector<Element> out;
        if (auto all = panel->find_all(By::css("div.ant-select")))
            for (const auto& el : *all)
                if (auto shown = el.displayed(); shown && *shown) out.push_back(el);
        return out;
    };
    auto roots = selects();
    if (roots.empty()) {
        e_.log("❌ SKU分类批量弹窗内未找到下拉框", LogLevel::Error);
        return false;
    }
    if (!_pick_sku_ant_select_by_labels(roots.front(), {v.type_label}, "SKU分类", wait)) return false;
    pause(0.2);
    std::optional<Element> qty;
    // The selectors run from specific to general; the first displayed input that passes wins and
    // the later selectors are not tried.
    for (const char* css : {"input.input-number", "input[name='inputName']", "input.ant-input"}) {
        if (auto all = panel->find_all(By::css(css))) {
            for (const auto& el : *all) {
                auto shown = el.displayed();
                if (!shown || !*shown) continue;
                // The search box of an Ant select is an input as well; without this test it could
                // be taken for the quantity.
                if (el.attribute("type").value_or(std::nullopt).value_or("") == "search") continue;
                qty = el;
                break;
            }
        }
        if (qty) break;
    }
    if (qty && !v.count.empty()) {
        // The mere presence of either attribute locks the field, whatever its value. A locked
        // field is skipped with a log line and is not a failure.
        const bool locked = qty->attribute("disabled").value_or(std::nullopt).has_value() ||
                            qty->attribute("readonly").value_or(std::nullopt).has_value();
        if (locked) {
            e_.log("  ⏭️ 数量框不可编辑，跳过数量");
        } else if (!e_.dom_probes()._input_gform_value(*qty, v.count, 0.08)) {
            e_.log("❌ SKU分类数量填写失败", LogLevel::Error);
            return false;
        } else {
            e_.log("  ✅ SKU分类数量 → " + v.count, LogLevel::Success);
        }
    }
    roots = selects();
    // With a single select in the panel there is no separate unit control; taking the last one
    // would then overwrite the type just chosen.
    if (roots.size() > 1) {
        const Element unit_root = roots.back();
        auto cur = d->execute(
            "const it = arguments[0].querySelector('.ant-select-selection-item');"
            "return it ? ((it.getAttribute('title') || '').trim() || (it.textContent || '').trim()) : '';",
            {unit_root});
        // A failed script leaves this empty, which leads to a normal pick rather than to a skip.
        const std::string current = cur ? text::trim(cur->text()) : "";
        // The shown unit is the wanted one only by equality: 厘米 (centimeter) holds the short
        // label 米 of 米 (meter).
        if (!current.empty() && (current == v.unit_label || current == v.unit_short)) {
            e_.log("  ⏭️ 单位已是「" + current + "」");
        } else if (!_pick_sku_ant_select_by_labels(unit_root, {v.unit_label, v.unit_short}, "SKU分类单位", wait)) {
            return false;
        }
    }
    // Unlike the header batch, this dialog may be confirmed through the general modal button when
    // it has no primary button of its own.
    if (!confirm_classification_dialog(*panel, true)) return false;
    pause(0.35);
    if (_find_choice_sku_class_batch_panel(2)) {
        e_.log("⚠️ SKU分类批量弹窗仍在，可能未提交成功", LogLevel::Warning);
        return false;
    }
    // The values were read with full_service false, which left write_count false. It is set now
    // for the log line alone, so that types 2 and 3 show their count.
    v.write_count = v.type_code == "2" || v.type_code == "3";
    e_.log("✅ SKU分类批量已确定（" + v.type_label + v.summary_tail() + "）", LogLevel::Success);
    return true;
}

// ---------------------------------------------------------------- all rows

namespace {

// The quantity input of a classification cell.
const SkuModule::ColumnSelectors kQuantityCell{"input[name=\"variationGoodsCode\"]"};

// Row i's classification cell of a list that draws only the rows in view, the row brought on
// screen by its key; nothing when it did not show or has no such cell.
std::optional<Element> walked_class_cell(SkuModule& m, webdriver::Session& d, int i) {
    // Asks for the row by index and gets its key back with the answer. A row that did not show and
    // a row without the quantity input both end as no cell, which the callers count as a failed
    // row.
    const auto c = m.read_list_cell(i, kQuantityCell);
    if (!c || c->missing) return std::nullopt;
    // The row is picked out by its key, not by its index: in a list that draws only part of its
    // rows, the position in the page does not tell which row it is.
    auto r = d.execute(scripts::with_table_kit(scripts::kSkuRowCellElementJs), {c->key, Json(kQuantityCell)});
    if (!r || !r->element()) return std::nullopt;
    return *r->element();
}

}  // namespace

// Fills type, quantity and unit in each row's own cell and counts the rows that went through. One
// bad row does not stop the others, but the result is true only when no row failed; otherwise
// _run_sku_classification_fast goes on to the script fill.
bool SkuModule::write_sku_classification_row_by_row() {
    auto d = e_.driver();
    if (!d) return false;
    auto zero = e_._dom_probe_zero_implicit_wait();
    const auto v = _sku_classification_values("2", true);
    // The picker accepts any of these labels, so a select that lists the code instead of the name
    // can also be matched.
    std::vector<std::string> type_labels{v.type_label, v.type_code};
    std::vector<std::string> unit_labels{v.unit_label};
    if (!v.unit_id.empty()) unit_labels.push_back(v.unit_id);
    // The short form is added only when it differs: for 米 (meter) it adds 米, while for a custom
    // unit without brackets it would repeat the label.
    if (std::find(unit_labels.begin(), unit_labels.end(), v.unit_short) == unit_labels.end())
        unit_labels.push_back(v.unit_short);

    _scroll_sku_table_into_view();
    // A table that draws only the rows in view: each row is brought on screen by its key and its
    // own cell taken; otherwise every row's cell is on the page, in row order.
    const bool walked = list_shows_part();
    int rows = 0;
    if (walked) {
        rows = static_cast<int>(sku_list_keys().size());
        // No keys means that no row can be addressed. The gap is logged and false sends the caller
        // to the next way of filling.
        if (rows == 0) {
            log_list_column_gap("SKU分类", ListColumnFill{0, 0, 0, 0, 0, list_unkeyed_});
            return false;
        }
    } else {
        // All rows have to be loaded before they are counted, because the count is the upper bound
        // of the loop below.
        _scroll_sku_table_body_load_all();
        pause(0.12);
        for (const auto& el : all_matches("//input[@name='variationGoodsCode']"))
            if (auto shown = el.displayed(); shown && *shown) ++rows;
    }
    if (rows == 0) return false;
    auto row_cell = [&](int i) -> std::optional<Element> {
        if (!walked) {
            _scroll_sku_table_body_to_row(i);
            pause(0.1);
            // XPath positions start at 1, so row 0 is [1]. The parentheses make the number count
            // over the whole page; without them it would count cells within each parent row.
            const auto cells = all_matches("(//td[.//input[@name='variationGoodsCode']])[" + std::to_string(i + 1) + "]");
            if (cells.empty()) return std::nullopt;
            return cells.front();
        }
        return walked_class_cell(*this, *d, i);
    };

    const std::string pick_fn = kPickNativeFn;
    // The axis is the DOM property that leads from the quantity input to its neighbour: the type
    // select stands before the input and the unit select after it. Text is tried before value
    // because the picks begin with labels.
    auto native_pick = [&](const Element& input, const char* axis, const std::vector<std::string>& picks) {
        auto r = d->execute(pick_fn + "const s = arguments[0]." + axis +
                                "; return s && s.tagName === 'SELECT' ? __pickNative(s, arguments[1], true) : null;",
                            {input, Json(picks)});
        return r && !r->is_null();
    };
    // Tells whether the neighbour is a native select, so that the type pick is attempted only on a
    // control of that kind.
    auto has_native = [&](const Element& input, const char* axis) {
        auto r = d->execute(std::string("const s = arguments[0].") + axis + "; return !!s && s.tagName === 'SELECT';",
                            {input});
        return r && r->truthy();
    };
    int ok_n = 0, fail_n = 0;
    for (int i = 0; i < rows; ++i) {
        // Checked once per row, so a stop takes effect between rows instead of after the whole
        // table.
        e_._abort_if_stopped();
        const auto found = row_cell(i);
        // A row that cannot be reached counts as failed and the loop moves on.
        if (!found) {
            ++fail_n;
            continue;
        }
        const Element cell = *found;
        auto input = cell.find(By::css("input[name='variationGoodsCode']"));
        std::vector<Element> ants;
        if (auto all = cell.find_all(By::css("div.ant-select-single"))) ants = *all;
        const std::string row_no = std::to_string(i + 1);
        bool good = true;
        // Ant selects take precedence over a native one. The first in the cell is the type and the
        // last is the unit.
        if (!ants.empty()) {
            good = _pick_sku_ant_select_by_labels(ants.front(), type_labels, "SKU分类类型·行" + row_no, 2);
        } else if (input && has_native(*input, "previousElementSibling")) {
            good = native_pick(*input, "previousElementSibling", type_labels);
        }
        // The fields depend on each other in order: a failed type leaves the quantity and the unit
        // of that row untouched.
        if (good && v.write_count && !v.count.empty())
            good = input && e_.dom_probes()._input_gform_value(*input, v.count, 0.05);
        if (good) {
            // Two Ant selects are needed before the last can be the unit; with only one it would
            // be the type select again, so the unit is then expected as a native select after the
            // input.
            if (ants.size() >= 2)
                good = _pick_sku_ant_select_by_labels(ants.back(), unit_labels, "SKU分类单位·行" + row_no, 2);
            else
                good = input && native_pick(*input, "nextElementSibling", unit_labels);
        }
        if (good) ++ok_n; else ++fail_n;
    }
    // When no row succeeded, this returns without the summary line; the caller logs the outcome of
    // the ways it tries next.
    if (ok_n == 0) return false;
    e_.log("  ⚡ SKU分类逐行 ant-select：共 " + std::to_string(rows) + " 行，成功 " + std::to_string(ok_n) + "，失败 " +
               std::to_string(fail_n) + " （" + v.type_label + v.summary_tail() + "）",
           fail_n == 0 ? LogLevel::Success : LogLevel::Warning);
    return fail_n == 0;
}

// Writes native selects and quantities by script instead of through the pickers. When the whole
// list is in the page one call handles it; when only part is drawn, the same script runs once for
// each row's cell. It succeeds only if at least one row was filled and none failed.
bool SkuModule::_js_batch_fill_sku_classification_all_rows() {
    auto d = e_.driver();
    if (!d) return false;
    const auto v = _sku_classification_values("2", true);
    Json type_picks = Json::array({v.type_code, v.type_label});
    Json unit_picks = Json::array();
    // Order of preference is id, full label, short label. Blank entries and repeats are left out,
    // so a blank unit setting gives just the two forms of the pieces label.
    for (const std::string& p : {v.unit_id, v.unit_label, v.unit_short})
        if (!p.empty() && std::find(unit_picks.begin(), unit_picks.end(), Json(p)) == unit_picks.end())
            unit_picks.push_back(p);
    // An empty quantity tells the script to leave the number fields alone.
    const std::string qty = v.write_count ? v.count : std::string();
    int total = 0, ok_n = 0, fail_n = 0;
    if (list_shows_part()) {
        // The script reaches only the rows in the page: each row of the list is brought on screen
        // by its key and its own cell filled; a row that does not show fails.
        total = static_cast<int>(sku_list_keys().size());
        if (total == 0) {
            log_list_column_gap("SKU分类", ListColumnFill{0, 0, 0, 0, 0, list_unkeyed_});
            return false;
        }
        for (int i = 0; i < total; ++i) {
            e_._abort_if_stopped();
            bool good = false;
            if (const auto cell = walked_class_cell(*this, *d, i)) {
                // The fourth argument confines the script to this cell; without it the script
                // would fill all the rows in the page on each pass.
                auto r = d->execute(kAllRowsJs, {type_picks, unit_picks, qty, *cell});
                const Json rec = r ? r->json() : Json();
                // A total above 0 is required, because a cell without the input reports no failure
                // either and must not count as filled.
                good = rec.is_object() && rec.value("total", 0) > 0 && rec.value("fail", 0) == 0;
            }
            ++(good ? ok_n : fail_n);
        }
    } else {
        auto r = d->execute(kAllRowsJs, {type_picks, unit_picks, qty});
        if (!r) {
            e_.log("  ⚠️ SKU分类 JS 批量异常: " + r.error().describe(), LogLevel::Warning);
            return false;
        }
        const Json rec = r->json();
        if (!rec.is_object()) return false;
        // The missing-key defaults are 0, so an incomplete answer ends in the empty-table return
        // below.
        total = rec.value("total", 0), ok_n = rec.value("ok", 0), fail_n = rec.value("fail", 0);
    }
    if (total == 0) return false;
    e_.log("  ⚡ SKU分类 JS 批量：共 " + std::to_string(total) + " 行，成功 " + std::to_string(ok_n) + "，失败 " +
               std::to_string(fail_n) + " （" + v.type_label + v.summary_tail() + "）",
           fail_n == 0 ? LogLevel::Success : LogLevel::Warning);
    return ok_n > 0 && fail_n == 0;
}

// Looks for the menu item with XPath until the time is up and then once more by script. It needs
// the row menu to be open already; in _run_sku_classification_fast the click on the send icon
// comes before it.
bool SkuModule::_click_sku_classification_apply_all(const Json&, double wait) {
    auto d = e_.driver();
    if (!d) return false;
    auto zero = e_._dom_probe_zero_implicit_wait();
    // The menu id "all", or antd's generated one ending in "-all"; a menu left closed in the page
    // is not open.
    const std::string all_id =
        "(@data-menu-id='all' or substring(@data-menu-id, string-length(@data-menu-id) - 3) = '-all')";
    // The class text is wrapped in spaces so that ant-dropdown-hidden is matched as a whole class
    // and not as part of a longer name.
    const std::string open_menu =
        "not(ancestor::div[contains(concat(' ', normalize-space(@class), ' '), ' ant-dropdown-hidden ')])";
    // Tried in order in each round: the item inside a dropdown that is not hidden, then by its
    // title content element, by its exact title and by the exact text of a span. All four also
    // require the menu id.
    const std::vector<std::string> paths{
        "//div[contains(@class,'ant-dropdown') and not(contains(@style,'display: none')) and "
        "not(contains(concat(' ', normalize-space(@class), ' '), ' ant-dropdown-hidden '))]"
        "//li[" + all_id + " and contains(@title,'应用到全部')]",
        "//li[" + all_id + " and " + open_menu + "][.//span[contains(@class,'ant-dropdown-menu-title-content') and "
        "contains(.,'应用到全部')]]",
        "//li[" + all_id + " and " + open_menu + " and @title='应用到全部']",
        "//li[" + all_id + " and " + open_menu + "][.//span[normalize-space()='应用到全部']]",
    };
    // Limits the wait to between 1.5 and 6 seconds, so the 2 passed by
    // _run_sku_classification_fast stays 2.
    const double limit = std::max(1.5, std::min(wait, 6.0));
    const double start = e_.clock().now();
    while (true) {
        for (const auto& p : paths) {
            for (const auto& el : all_matches(p)) {
                auto shown = el.displayed();
                if (!shown || !*shown) continue;
                (void)d->execute("arguments[0].scrollIntoView({block:'center'});", {el});
                pause(0.08);
                auto r = d->execute("arguments[0].click(); return true;", {el});
                // The driver's click is used only if the script click raised an error. If that
                // fails too, the next match is tried.
                if (!r && !el.click()) continue;
                e_.log("  ✅ 已点击「应用到全部」", LogLevel::Success);
                return true;
            }
        }
        if (e_.clock().now() - start >= limit) break;
        if (!e_._sleep_interruptible(0.12)) break;
    }
    // Last resort after the polling. The script applies its own test for open menus and also
    // checks the item's title together with its text.
    if (auto r = d->execute(kApplyAllJs); r && r->truthy()) {
        e_.log("  ✅ 已点击「应用到全部」（JS）", LogLevel::Success);
        return true;
    }
    e_.log("  ⚠️ 未找到「应用到全部」菜单项", LogLevel::Warning);
    return false;
}

// ---------------------------------------------------------------- one call

bool SkuModule::_run_sku_classification_fast(const Json&, double wait) {
    // Fills the first row, clicks its send icon and then makes sure of all rows: row by row first,
    // by script if that fails, and through the apply-to-all menu if the script fails as well. It
    // also records whether the table has a classification column, which the two batch methods
    // consult before they start.
    auto d = e_.driver();
    auto b = e_.browser;
    if (!d || !b) return false;
    _scroll_sku_table_into_view();
    // The first quantity input is the anchor: the type select is found as its nearest preceding
    // sibling and the unit select as the nearest following one.
    const std::string qty_xpath = "(//input[@name='variationGoodsCode'])[1]";
    // The search time lies between 0.4 and 2 seconds, since a table without this column is a
    // normal case and should not hold up the run for long.
    auto first = b->find_element_safe(Locator(qty_xpath), std::max(0.4, std::min(wait, 2.0)), false);
    const std::string key(engine::product_keys::kHasSkuClassification);
    if (!first) {
        // With the record set to false, later calls of the batch methods skip themselves through
        // classification_absent. Returning true keeps a missing column from counting as an error.
        e_.product_data[key] = false;
        e_.log("检测到该链接无SKU分类项，跳过SKU分类的相关步骤");
        return true;
    }
    e_.product_data[key] = true;
    const auto v = _sku_classification_values("2", true);
    e_.log("⚡ SKU分类填写：" + v.type_label + (v.write_count ? " ×" + v.count : "") + " " + v.unit_label);
    {
        auto zero = e_._dom_probe_zero_implicit_wait();
        const std::string type_xpath = qty_xpath + "/preceding-sibling::select[1]";
        // Stops at the first attempt that works: the sibling select by label, the same by code,
        // then any select with the type's width class. If all fail there is only a warning, as the
        // fills below write the type again for every row.
        if (!b->select_dropdown(Locator(type_xpath), v.type_label, 2) &&
            !b->select_dropdown(Locator(type_xpath), v.type_code, 2) &&
            !b->select_dropdown(Locator("//select[contains(@class,'w-180!')]"), v.type_label, 2))
            e_.log("  ⚠️ SKU分类类型选择失败", LogLevel::Warning);
        if (v.write_count) {
            // The typed-keys fallback reports its failure by throwing, so one handler logs it. The
            // call then continues with the unit.
            try {
                if (!e_.dom_probes()._input_gform_value(*first, v.count, 0.06)) {
                    (void)first->clear();
                    if (auto st = first->send_keys(v.count); !st) throw std::runtime_error(st.error().describe());
                }
                e_.log("  ✅ SKU分类数量 → " + v.count, LogLevel::Success);
            } catch (const std::exception& ex) {
                e_.log(std::string("  ⚠️ SKU分类数量填写失败: ") + ex.what(), LogLevel::Warning);
            }
        }
        const std::string unit_xpath = qty_xpath + "/following-sibling::select[1]";
        // The wider search by class runs only when a unit is configured; with a blank setting the
        // two sibling attempts are all there is.
        if (b->select_dropdown(Locator(unit_xpath), v.unit_label, 2) ||
            b->select_dropdown(Locator(unit_xpath), v.unit_id, 2) ||
            (!v.unit_id.empty() && b->select_dropdown(Locator("//select[contains(@class,'w-80!')]"), v.unit_label, 2)))
            e_.log("  ✅ SKU分类单位 → " + v.unit_shown(), LogLevel::Success);
        else
            e_.log("  ⚠️ SKU分类单位选择失败", LogLevel::Warning);
    }
    // Prefers a displayed send icon in a cell that holds the quantity input and falls back to the
    // first displayed one anywhere. The answer matters only if both of the fills below fail.
    auto sent = d->execute(R"JS(
const shown = (el) => !!el && el.getClientRects().length > 0;
for (const inp of document.querySelectorAll('input[name="variationGoodsCode"]')) {
  const td = inp.closest('td');
  const icon = td && Array.from(td.querySelectorAll('i.icon_send.link')).find(shown);
  if (icon) { icon.click(); return true; }
}
const any = Array.from(document.querySelectorAll('i.icon_send.link')).find(shown);
if (any) { any.click(); return true; }
return false;
)JS");
    const bool clicked = sent && sent->truthy();
    // Either fill returns true only when all its rows went through, so a partial result falls to
    // the next way, which goes over the rows again from the start.
    if (write_sku_classification_row_by_row()) {
        e_.log("✅ SKU分类填写完成（逐行 ant-select 批量）", LogLevel::Success);
        return true;
    }
    if (_js_batch_fill_sku_classification_all_rows()) {
        e_.log("✅ SKU分类填写完成（JS 批量写入全部行）", LogLevel::Success);
        return true;
    }
    // Without the send click no row menu was opened, so there is nothing left to try.
    if (!clicked) {
        e_.log("  ❌ 未找到 SKU 分类发送按钮", LogLevel::Error);
        return false;
    }
    e_.log("  ✅ 已点击 SKU 分类发送", LogLevel::Success);
    // Gives the menu a moment to appear before the search for its item starts.
    pause(0.2);
    if (_click_sku_classification_apply_all(Json::object(), 2)) {
        e_.log("✅ SKU分类填写完成（含应用到全部）", LogLevel::Success);
        return true;
    }
    e_.log("⚠️ SKU分类已填写，批量与菜单应用到全部均未确认", LogLevel::Warning);
    return true;
}

}  // namespace quorrel::sku
