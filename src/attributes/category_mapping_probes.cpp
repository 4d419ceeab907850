/*
 * Reads the state of the category mapping page by running scripts in the browser and turning their
 * small JSON answers into yes or no probes. Whether a category is chosen is judged first from the
 * pick state script, with the scoped XPath state as second opinion; the readiness probes combine
 * both with the page URL and the save button. A failed script or lookup mostly ends as "not seen"
 * instead of an exception, so callers can poll while the page is still loading. No results are
 * kept between calls, but the tab search moves the driver to another window when it finds the page
 * there.
 */
#include "attributes/category_mapping_probes.h"

#include "attributes/record_fields.h"
#include "engine/save_next_state.h"
#include "foundation/diag_log.h"
#include "foundation/dom_probes.h"
#include "foundation/text_util.h"

#include <algorithm>

namespace quorrel::attributes {

using engine::LogLevel;

namespace {

// A div carrying the class token ant-select (not ant-select-selector and the like).
constexpr const char* kAntSelectStep = "div[contains(concat(' ',normalize-space(@class),' '),' ant-select ')]";
// The class is padded with spaces so that only the whole token matches: "ant-form-item ant-row"
// passes, while a div with just "ant-form-item-label" does not.
constexpr const char* kFormItem = "div[contains(concat(' ',normalize-space(@class),' '),' ant-form-item ')]";

std::string xp(const std::string& a, const char* b) { return a + b; }

// Works upward from the unselected placeholder text. On the ancestor axis [1] means the nearest
// match, so this yields the select that owns the placeholder and not some outer one.
std::vector<std::string> placeholder_root_xpaths() {
    return {std::string("//span[contains(@class,'ant-select-selection-placeholder')][contains(.,'请选择分类')]/ancestor::") +
            kAntSelectStep + "[1]"};
}

// Two ways to reach a category select from the auto-identify text: every select in the nearest
// form item around it, or the first select after the link in document order. The brackets around
// the second path matter, since without them [1] would apply to each link separately instead of to
// the whole result.
std::vector<std::string> auto_link_root_xpaths() {
    return {std::string("//span[contains(.,'自动识别分类')]/ancestor::") + kFormItem + "[1]//" + kAntSelectStep,
            std::string("(//span[contains(@class,'link') and contains(.,'自动识别分类')]/following::") + kAntSelectStep +
                ")[1]"};
}

// Button texts are compared with all whitespace removed, and elements whose text is longer than 20
// characters are passed over, so a large container that merely holds a button does not count as
// one. Both the full-width and the ASCII comma of the save label are accepted. catValue comes from
// the first visible select with a chosen value, whichever field it belongs to, so it hints at a
// filled page and does not reliably name the category.
const char* const kUiStateJs = R"JS(
function vis(el) { if (!el) return false; var r = el.getBoundingClientRect(); return r.width > 2 && r.height > 2; }
function sq(t) { return String(t || '').replace(/\s+/g, ''); }
function phrase(list) {
  var els = document.querySelectorAll('a, button, span');
  for (var i = 0; i < els.length; i++) {
    var el = els[i];
    var t = sq(el.textContent);
    if (!t || t.length > 20) continue;
    var hit = false;
    for (var j = 0; j < list.length; j++) if (t.indexOf(list[j]) >= 0) { hit = true; break; }
    if (hit && vis(el)) return true;
  }
  return false;
}
var saveBtn = phrase(['保存，下一步', '保存,下一步']);
var hasChange = phrase(['更换分类', '选择分类']);
var hasAuto = phrase(['自动识别分类']);
var hasVariant = false;
var tables = document.querySelectorAll('table');
for (var i = 0; i < tables.length; i++) {
  if (!vis(tables[i])) continue;
  if (sq(tables[i].textContent).slice(0, 80).indexOf('变种主题') >= 0) { hasVariant = true; break; }
}
var catValue = '';
var sels = document.querySelectorAll('.ant-select');
for (var k = 0; k < sels.length; k++) {
  var s = sels[k];
  if (!vis(s)) continue;
  var item = s.querySelector('.ant-select-selection-item') || s.querySelector('.ant-select-selection-item-content');
  var txt = item ? String(item.innerText || item.textContent || '').trim() : '';
  if (txt && txt.indexOf('请选择') < 0) { catValue = txt.split('\n')[0].trim(); break; }
}
return {saveBtn: saveBtn, hasChange: hasChange, hasAuto: hasAuto, hasVariant: hasVariant, catValue: catValue,
        locked: saveBtn && !hasChange && !hasAuto && !hasVariant};
)JS";

// Tries its sources from most to least specific and stops at the first answer: the category column
// of a table, the surroundings of a 更换分类 control, areas labelled 速卖通分类, visible placeholders, then
// the page URL. Headers containing 1688 or 来源 are skipped so that the source column is not read as
// the target one. Plain cell text such as "Home > Cups" counts as a choice because of its path
// sign. With no evidence at all the answer is needPick, so a completed run sets exactly one of
// selected and needPick; value may be empty even when selected is true.
const char* const kPickStateJs = R"JS(
function vis(el) { if (!el) return false; var r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0; }
function sq(t) { return String(t || '').replace(/\s+/g, ''); }
function txt(el) { return String((el && (el.innerText || el.textContent)) || ''); }
function readSelect(sel) {
  if (!vis(sel)) return null;
  var item = sel.querySelector('.ant-select-selection-item') || sel.querySelector('.ant-select-selection-item-content');
  if (item && vis(item)) {
    var t = String(item.getAttribute('title') || txt(item)).trim();
    if (t && t.indexOf('请选择') < 0) return {selected: true, value: t};
  }
  var ph = sel.querySelector('.ant-select-selection-placeholder');
  if (ph && vis(ph) && txt(ph).indexOf('请选择分类') >= 0) return {needPick: true};
  var box = sel.querySelector('.ant-select-selector') || sel;
  var bt = txt(box).trim();
  if (bt && bt.indexOf('请选择') < 0 && bt.length > 1) return {selected: true, value: bt.split('\n')[0].trim()};
  return null;
}
function readCell(cell) {
  if (!vis(cell)) return null;
  var sels = cell.querySelectorAll('.ant-select');
  for (var i = 0; i < sels.length; i++) { var a = readSelect(sels[i]); if (a) return a; }
  var ct = txt(cell);
  if (ct.indexOf('请选择分类') >= 0) return {needPick: true};
  var lines = ct.split('\n');
  for (var j = 0; j < lines.length; j++) {
    var l = lines[j].trim();
    if (l && l.indexOf('请选择') < 0 &&
        (l.indexOf('(') >= 0 || l.indexOf('>') >= 0 || l.indexOf('->') >= 0 || l.indexOf('→') >= 0))
      return {selected: true, value: l};
  }
  var t = ct.trim();
  if (t.length > 2 && t.indexOf('请选择') < 0 && sels.length) return {selected: true, value: t.split('\n')[0].trim()};
  return null;
}
function isCatHeader(th) {
  var t = sq(txt(th));
  if (!t || t.indexOf('1688') >= 0 || t.indexOf('来源') >= 0) return false;
  return t.indexOf('速卖通分类') >= 0 || t.indexOf('平台分类') >= 0 ||
         (t.indexOf('AliExpress') >= 0 && t.indexOf('分类') >= 0) || t.indexOf('类目') >= 0 || t === '分类';
}
function run() {
  var ths = document.querySelectorAll('th');
  for (var i = 0; i < ths.length; i++) {
    if (!isCatHeader(ths[i])) continue;
    var table = ths[i].closest('table');
    if (!table) continue;
    var rows = table.querySelectorAll('tbody tr');
    for (var r = 0; r < rows.length; r++) {
      var cells = rows[r].cells;
      if (!cells || !cells.length) continue;
      var cell = null;
      for (var c = 0; c < cells.length; c++) if (cells[c].querySelector('.ant-select')) { cell = cells[c]; break; }
      if (!cell) cell = cells[cells.length - 1];
      var a = readCell(cell);
      if (a) return a;
    }
  }
  var changers = document.querySelectorAll('span, a, button, div');
  for (var k = 0; k < changers.length; k++) {
    var el = changers[k];
    if (sq(el.textContent).indexOf('更换分类') < 0 || !vis(el)) continue;
    var scope = el.tagName === 'DIV' ? el : el.closest('td, th, tr, .ant-form-item, div');
    for (var up = 0; scope && up <= 5; up++) {
      var ans = readCell(scope);
      if (ans) return ans;
      scope = scope.parentElement;
    }
  }
  var labels = document.querySelectorAll('label, .ant-form-item-label, span, div, th');
  var scopes = [];
  for (var m = 0; m < labels.length; m++) {
    if (sq(labels[m].textContent).indexOf('速卖通分类') < 0) continue;
    var sc = labels[m].closest('.ant-form-item, .ant-row, tr, section, div, td, th');
    if (sc && scopes.indexOf(sc) < 0) scopes.push(sc);
  }
  for (var s = 0; s < scopes.length; s++) {
    var ss = scopes[s].querySelectorAll('.ant-select');
    for (var q = 0; q < ss.length; q++) { var b = readSelect(ss[q]); if (b) return b; }
    var st = txt(scopes[s]);
    if ((st.indexOf('->') >= 0 || st.indexOf('→') >= 0 || st.indexOf('>') >= 0) && st.indexOf('请选择分类') < 0)
      return {selected: true, value: ''};
  }
  var phs = document.querySelectorAll('.ant-select-selection-placeholder');
  for (var p = 0; p < phs.length; p++) if (vis(phs[p]) && txt(phs[p]).indexOf('请选择分类') >= 0) return {needPick: true};
  if (String(location.href).toLowerCase().indexOf('modifycategory') >= 0) {
    var links = document.querySelectorAll('span, a');
    for (var z = 0; z < links.length; z++)
      if (sq(links[z].textContent) === '更换分类' && vis(links[z])) return {selected: true, value: ''};
  }
  return {needPick: true};
}
var res = run();
return {selected: !!res.selected, needPick: !!res.needPick, value: String(res.value || '').trim()};
)JS";

// arguments: category root XPaths, roots near the auto-identify link, variant table XPath.
const char* const kScopedCategoryJs = R"JS(
function all(x) {
  var out = [];
  try {
    var r = document.evaluate(x, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
    for (var i = 0; i < r.snapshotLength; i++) out.push(r.snapshotItem(i));
  } catch (e) {}
  return out;
}
function shown(el) {
  if (!el || !el.getBoundingClientRect) return false;
  var st = window.getComputedStyle(el);
  if (st.display === 'none' || st.visibility === 'hidden') return false;
  var r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}
function txt(el) { return String(el.innerText || el.textContent || '').trim(); }
function collect(list) {
  var out = [];
  for (var i = 0; i < list.length; i++) {
    var els = all(list[i]);
    for (var j = 0; j < els.length; j++) if (shown(els[j]) && out.indexOf(els[j]) < 0) out.push(els[j]);
  }
  return out;
}
var roots = collect(arguments[0]);
var near = roots.length ? [] : collect(arguments[1]);
var vtables = all(arguments[2]);
function inVt(el) { for (var i = 0; i < vtables.length; i++) if (vtables[i].contains(el)) return true; return false; }
var use = roots.length ? roots : near;
var hasSelection = false, placeholder = false;
for (var k = 0; k < use.length; k++) {
  if (inVt(use[k])) continue;
  var items = use[k].querySelectorAll('.ant-select-selection-item');
  for (var a = 0; a < items.length; a++) {
    var t = txt(items[a]);
    if (shown(items[a]) && t && t !== '请选择') { hasSelection = true; break; }
  }
  var phs = use[k].querySelectorAll('.ant-select-selection-placeholder');
  for (var b = 0; b < phs.length; b++)
    if (shown(phs[b]) && txt(phs[b]).indexOf('请选择分类') >= 0) { placeholder = true; break; }
}
return {roots: roots.length, hasSelection: hasSelection, placeholder: placeholder};
)JS";

// arguments: variant table XPath, whether the first cell needs a text line.
const char* const kVariantRowsJs = R"JS(
var want = !!arguments[1];
var r;
try { r = document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null); }
catch (e) { return false; }
for (var i = 0; i < r.snapshotLength; i++) {
  var rows = r.snapshotItem(i).querySelectorAll('tbody > tr');
  for (var j = 0; j < rows.length; j++) {
    var cells = rows[j].querySelectorAll(':scope > td, :scope > th');
    if (cells.length < 2 || !rows[j].querySelector('div.ant-select')) continue;
    if (!want) return true;
    var first = String(cells[0].innerText || cells[0].textContent || '').split('\n');
    for (var k = 0; k < first.length; k++) if (first[k].trim()) return true;
  }
}
return false;
)JS";

// What shows that the variant theme table is on its way, outside dialogs and dropdowns: a loading
// sign ("loading"), a table header naming the variant themes without its rows ("header"), or the
// section's own short title naming them ("section"); "" for none.
const char* const kVariantTableComingJs = R"JS(
function shown(el) {
  var r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return false;
  var st = window.getComputedStyle(el);
  return st.display !== 'none' && st.visibility !== 'hidden';
}
function aside(el) { return !!el.closest('.ant-modal-wrap, .ant-select-dropdown, .ant-dropdown, .ant-popover, .ant-tooltip'); }
var spins = document.querySelectorAll('.ant-spin-spinning, .ant-skeleton-active, .ant-table-placeholder .ant-spin');
for (var i = 0; i < spins.length; i++) if (!aside(spins[i]) && shown(spins[i])) return 'loading';
var walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
  acceptNode: function (n) { return String(n.nodeValue || '').indexOf('变种主题') >= 0 ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP; }
});
var n, found = '';
while ((n = walk.nextNode())) {
  var el = n.parentElement;
  if (!el || aside(el) || !shown(el)) continue;
  if (el.closest('th, thead')) return 'header';
  if (el.closest('td, tbody')) continue;
  if (String(n.nodeValue).replace(/\s+/g, '').length <= 24) found = 'section';
}
return found;
)JS";

// Strips whitespace before comparing, so it also matches a label that is broken up by spaces or
// line breaks, which the XPath contains() tests miss. It covers button elements as well and hands
// back the element itself, not a flag.
const char* const kAutoLinkJs = R"JS(
var els = document.querySelectorAll('span, a, button');
for (var i = 0; i < els.length; i++) {
  var t = String(els[i].textContent || '').replace(/\s+/g, '');
  if (t.indexOf('自动识别分类') < 0) continue;
  var r = els[i].getBoundingClientRect();
  if (r.width > 0 && r.height > 0) return els[i];
}
return null;
)JS";

}  // namespace

// The URL is lowercased first, so any casing of the page name matches, wherever in the address it
// stands. An unreadable URL counts as another page.
bool CategoryMappingProbes::_is_modify_category_page_url(Session* driver) {
    if (driver == nullptr) return false;
    try {
        auto url = driver->current_url();
        return url && text::to_lower(*url).find("modifycategory") != std::string::npos;
    } catch (const std::exception&) {
        return false;
    }
}

// Callers get an object in every case: a missing driver, a failed script or a non-object result
// all become an empty one.
Json CategoryMappingProbes::_category_mapping_ui_js(Session* driver) {
    if (driver == nullptr) return Json::object();
    try {
        auto r = driver->execute(kUiStateJs);
        if (!r || !r->json().is_object()) return Json::object();
        return r->json();
    } catch (const std::exception&) {
        return Json::object();
    }
}

// The URL alone is enough. Other addresses must show the save button plus one more sign of the
// mapping page.
bool CategoryMappingProbes::_category_mapping_page_visible(Session* driver) {
    if (driver == nullptr) return false;
    if (_is_modify_category_page_url(driver)) return true;
    const Json ui = _category_mapping_ui_js(driver);
    if (!flag_of(ui, "saveBtn")) return false;
    // locked means the save button is there without change link, auto link or variant table. So
    // with the save button shown, the one combination turned down is a variant table with no
    // change link, no auto link and no chosen value in a visible select.
    return flag_of(ui, "hasChange") || flag_of(ui, "hasAuto") || flag_of(ui, "locked") ||
           !text::trim(text_of(ui, "catValue")).empty();
}

// Rebuilds the answer with exactly three keys. A non-empty object therefore means that the script
// ran, and an empty one that there is no answer, a difference _category_mapping_needs_pick relies
// on.
Json CategoryMappingProbes::_category_pick_state_js(Session* driver) {
    if (driver == nullptr) return Json::object();
    try {
        auto r = driver->execute(kPickStateJs);
        if (!r || !r->json().is_object()) return Json::object();
        const Json& v = r->json();
        return Json{{"selected", flag_of(v, "selected")},
                    {"needPick", flag_of(v, "needPick")},
                    {"value", text::trim(text_of(v, "value"))}};
    } catch (const std::exception&) {
        return Json::object();
    }
}

// Three page layouts are covered: a table with the category header, a form item containing the
// label anywhere in its text, and a form item found upward from the element that holds the label
// text. The table path takes selects from every body column, not just the one under the header.
std::vector<std::string> CategoryMappingProbes::_category_aliexpress_category_select_xpaths() {
    return {xp("//table[.//th[contains(normalize-space(.),'速卖通分类')]]/tbody//td//", kAntSelectStep),
            std::string("//") + kFormItem + "[contains(.,'速卖通分类')]//" + kAntSelectStep,
            std::string("//*[contains(text(),'速卖通分类')]/ancestor::") + kFormItem + "[1]//" + kAntSelectStep};
}

// Looks for the category selects by XPath and reports whether they hold a value or still show the
// placeholder. The selects near the auto-identify link are consulted only if the main paths give
// no visible root. Selects inside the variant theme table are skipped, as a chosen theme would
// otherwise pass for a chosen category. The flags add up over the roots, so one filled and one
// unfilled select set both. Failure gives a null value, not an empty object.
Json CategoryMappingProbes::scoped_category_state(Session* driver) {
    if (driver == nullptr) return nullptr;
    std::vector<std::string> roots = _category_aliexpress_category_select_xpaths();
    for (const auto& x : placeholder_root_xpaths()) roots.push_back(x);
    try {
        // The order of this list is the script's arguments[0] to arguments[2]: main roots,
        // fallback roots, table to exclude.
        auto r = driver->execute(kScopedCategoryJs,
                                 {roots, auto_link_root_xpaths(), std::string(AutomationEngine::VARIANT_THEME_TABLE_XPATH)});
        if (!r || !r->json().is_object()) return nullptr;
        return r->json();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Returns the first displayed match, going from the strictest XPath to looser ones and then to the
// script. A lookup without a result moves on to the next path, while an exception ends the search
// with an empty element.
Element CategoryMappingProbes::_find_auto_identify_category_link(Session* driver) {
    if (driver == nullptr) return {};
    static const std::vector<std::string> kXpaths = {
        "//span[contains(@class,'link') and contains(.,'自动识别分类')]",
        "//span[contains(.,'自动识别分类')]",
        "//a[contains(.,'自动识别分类')]",
    };
    try {
        for (const auto& x : kXpaths) {
            auto found = driver->find_all(webdriver::By::xpath(x));
            if (!found) continue;
            for (const auto& el : *found) {
                auto shown = el.displayed();
                if (shown && *shown) return el;
            }
        }
        // Last resort for labels that the XPaths above cannot match.
        auto r = driver->execute(kAutoLinkJs);
        if (r) {
            if (auto el = r->element()) return *el;
        }
    } catch (const std::exception&) {
    }
    return {};
}

bool CategoryMappingProbes::_auto_identify_category_link_visible(Session* driver) {
    return !_find_auto_identify_category_link(driver).empty();
}

bool CategoryMappingProbes::_category_placeholder_unselected_scoped(Session* driver) {
    return flag_of(scoped_category_state(driver), "placeholder");
}

// A select can be filled while another still shows its placeholder, so this being true does not
// rule out _category_placeholder_unselected_scoped.
bool CategoryMappingProbes::_category_already_has_selection_scoped(Session* driver) {
    return flag_of(scoped_category_state(driver), "hasSelection");
}

bool CategoryMappingProbes::_category_is_settled(Session* driver) {
    if (driver == nullptr) return false;
    const Json st = _category_pick_state_js(driver);
    // An open pick outranks everything else, so the scoped check below cannot turn it into a
    // settled category.
    if (flag_of(st, "needPick")) return false;
    // Either sign will do, because the script can report a selection without being able to read
    // its name.
    if (flag_of(st, "selected") || !text_of(st, "value").empty()) return true;
    // Comes into play when the pick state script gave no answer, since a completed run has already
    // returned above.
    return _category_already_has_selection_scoped(driver);
}

bool CategoryMappingProbes::_category_mapping_needs_pick(Session* driver) {
    if (driver == nullptr) return false;
    const Json st = _category_pick_state_js(driver);
    // The script's verdict is final whenever there is one. The lookups further down serve the case
    // of an empty object, where the script failed.
    if (!st.empty()) {
        if (flag_of(st, "needPick")) return true;
        if (flag_of(st, "selected")) return false;
    }
    // Must stay in a named local: it then lives until the function returns and covers the lookups
    // below, where finding nothing is a normal outcome.
    auto zero = engine_._dom_probe_zero_implicit_wait();
    if (_category_placeholder_unselected_scoped(driver)) return true;
    try {
        auto found = driver->find_all(webdriver::By::xpath(
            "//span[contains(@class,'ant-select-selection-placeholder')][contains(.,'请选择分类')]"));
        if (found)
            for (const auto& el : *found) {
                auto shown = el.displayed();
                if (shown && *shown) return true;
            }
    } catch (const std::exception&) {
    }
    return false;
}

// Either answer is enough: a category that could be read, or no sign that a pick is still due.
bool CategoryMappingProbes::_category_pick_completed(Session* driver) {
    return _category_is_settled(driver) || !_category_mapping_needs_pick(driver);
}

// Applies only to the modify-category URL; there, one sign that the page has drawn its controls is
// enough. An open placeholder counts as much as a chosen value, because the question is whether
// the page can be worked on, not whether it is done.
bool CategoryMappingProbes::_category_mapping_fast_ready(Session* driver) {
    if (driver == nullptr || !_is_modify_category_page_url(driver)) return false;
    if (engine_._save_next_step_button_visible(driver)) return true;
    if (_auto_identify_category_link_visible(driver)) return true;
    const Json scoped = scoped_category_state(driver);
    if (flag_of(scoped, "placeholder") || flag_of(scoped, "hasSelection")) return true;
    const Json st = _category_pick_state_js(driver);
    return flag_of(st, "needPick") || flag_of(st, "selected") || !text_of(st, "value").empty();
}

std::string CategoryMappingProbes::save_next_state(Session* driver) { return engine::save_next_button_state(driver); }

bool CategoryMappingProbes::_category_mapping_page_min_ready(Session* driver) {
    if (driver == nullptr) return false;
    // Runs before the button check, so on the modify-category page a sign such as the visible
    // auto-identify link wins even if the save button is still blocked.
    if (_category_mapping_fast_ready(driver)) return true;
    // Only a 保存，下一步 that is there but hidden or disabled says the page is not ready yet;
    // a layout without one is judged by the rest.
    if (save_next_state(driver) == "blocked") return false;
    if (_category_is_settled(driver)) return true;
    return _category_mapping_page_visible(driver);
}

// Leaves the driver on the first tab that shows the mapping page and returns true, or returns
// false when no tab does. The probe sees only the driver's current window, hence a real switch for
// each candidate.
bool CategoryMappingProbes::_switch_to_tab_with_category_mapping(bool prefer_newest) {
    auto d = engine_.driver();
    if (!d) return false;
    try {
        auto handles = d->window_handles();
        if (!handles || handles->empty()) return false;
        std::vector<std::string> order = *handles;
        // Takes the last handle as the newest: A, B, C are tried as C, B, A.
        if (prefer_newest) std::reverse(order.begin(), order.end());
        auto zero = engine_._dom_probe_zero_implicit_wait();
        auto current = d->window_handle();
        // The current tab goes first whatever the order, which avoids needless switching when the
        // page is already in front.
        if (current && _category_mapping_page_visible(d.get())) return true;
        for (const auto& h : order) {
            // A tab may close between listing and switching; a handle that cannot be reached is
            // skipped and the search goes on.
            if (!d->switch_to_window(h)) continue;
            if (_category_mapping_page_visible(d.get())) {
                engine_.log("✅ 已切换到分类映射页标签", LogLevel::Success);
                return true;
            }
        }
        // The loop has moved the driver through the other tabs, so later steps would act on the
        // wrong page without this return to the starting one.
        if (current) (void)d->switch_to_window(*current);
        return false;
    } catch (const std::exception& e) {
        diag::debug(std::string("分类映射页标签查找失败: ") + e.what());
        return false;
    }
}

// One body row with at least two cells and a select in it is enough. A single-cell row, such as an
// empty-table notice, does not count. The false argument means that the first cell may still be
// blank.
bool CategoryMappingProbes::_variant_theme_table_has_rows(Session* driver) {
    if (driver == nullptr) return false;
    try {
        auto r = driver->execute(kVariantRowsJs, {std::string(AutomationEngine::VARIANT_THEME_TABLE_XPATH), false});
        return r && r->json().is_boolean() && r->json().get<bool>();
    } catch (const std::exception&) {
        return false;
    }
}

// Stricter than _variant_theme_table_has_rows: the same row must also have a non-blank line in its
// first cell, so selects drawn before their row labels do not pass yet.
bool CategoryMappingProbes::_variant_theme_table_content_ready(Session* driver) {
    if (driver == nullptr) return false;
    try {
        auto r = driver->execute(kVariantRowsJs, {std::string(AutomationEngine::VARIANT_THEME_TABLE_XPATH), true});
        return r && r->json().is_boolean() && r->json().get<bool>();
    } catch (const std::exception&) {
        return false;
    }
}

// The script does not look at the rows itself and reports "header" for a filled table too, so the
// answer tells something only after _variant_theme_table_has_rows has said no. A loading sign is
// returned before any title is looked at, and a header found later in the page replaces "section".
std::string CategoryMappingProbes::_variant_theme_table_coming(Session* driver) {
    if (driver == nullptr) return "";
    try {
        auto r = driver->execute(kVariantTableComingJs);
        return r && r->json().is_string() ? r->json().get<std::string>() : "";
    } catch (const std::exception&) {
        return "";
    }
}

// Polls until a row appears, the time is up or the engine stops; only the first gives true. It
// waits for rows, not for their label text.
bool CategoryMappingProbes::_wait_variant_theme_table_ready(Session* driver, double timeout_sec, bool progress_log) {
    auto& clock = engine_.clock();
    // Short timeouts are raised to 0.8 seconds: 0.2 waits 0.8, while 5 stays 5.
    const double deadline = clock.now() + std::max(0.8, timeout_sec);
    // Far enough in the past for the first progress line to appear at once; later ones keep 1.5
    // seconds apart.
    double last_progress = -1e9;
    while (true) {
        if (!engine_.is_running.load()) return false;
        while (engine_.is_paused.load() && engine_.is_running.load()) clock.sleep(0.5);
        // The engine can be stopped during a pause, which also ends the pause loop, so the flag is
        // read again before the page is touched.
        if (!engine_.is_running.load()) return false;
        if (_variant_theme_table_has_rows(driver)) return true;
        const double now = clock.now();
        // Checked after the probe, so the table is looked at once even if a pause has used up the
        // time. The deadline is not extended by pauses.
        if (now >= deadline) return false;
        if (progress_log && now - last_progress >= 1.5) {
            engine_.log("  ⏳ 等待变种主题表加载…", LogLevel::Info);
            last_progress = now;
        }
        clock.sleep(0.08);
    }
}

// DOM contains() is also true for the node itself, so passing the table element gives true as
// well. If the XPath matches several tables, being inside one of them is enough.
bool CategoryMappingProbes::_element_inside_variant_theme_table(Session* driver, const Element& element) {
    if (driver == nullptr || element.empty()) return false;
    try {
        auto r = driver->execute(R"JS(
var r;
try { r = document.evaluate(arguments[0], document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null); }
catch (e) { return false; }
for (var i = 0; i < r.snapshotLength; i++) if (r.snapshotItem(i).contains(arguments[1])) return true;
return false;
)JS",
                                 {std::string(AutomationEngine::VARIANT_THEME_TABLE_XPATH), element});
        return r && r->json().is_boolean() && r->json().get<bool>();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace quorrel::attributes
