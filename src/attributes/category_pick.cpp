/*
 * Gets a marketplace category chosen on the category-mapping page: it keeps one that is already
 * set, lets the page's own recommendation dialog choose, or searches by keyword.
 * _run_category_pick_if_needed finds the tab, ends early on a locked category, then hands over to
 * the smart flow or the manual search flow; the smart flow turns to the manual one when the
 * recommendation brings no category. Injected scripts and the probes read the page, and the flows
 * act on what they return. The link-clicked and locked marks live in engine_.product_data, and
 * _variant_theme_table_warmed and sighting_ carry what is known of the variant table. After a
 * pause that returns false the flows stop instead of going on.
 */
#include "attributes/category_pick.h"

#include "attributes/record_fields.h"
#include "engine/product_keys.h"
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace quorrel::attributes {

using engine::LogLevel;
namespace keys = engine::product_keys;

namespace {

// The upper bound is applied last, and a NaN input comes out as lo, because std::max(lo, NaN)
// returns its first argument. Example: clampd(12, 3, 10) gives 10.
double clampd(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

const char* py_bool(bool v) { return v ? "True" : "False"; }

// Shared helpers of the dialog scripts: visibility (with or without the opacity test), text
// without whitespace, and the visible 推荐分类 dialog wrappers from the top-most down.
const char* const kRecommendHelpersJs = R"JS(
function vis(el, op) {
  if (!el || !el.getBoundingClientRect) return false;
  var r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return false;
  var st = window.getComputedStyle(el);
  if (st.display === 'none' || st.visibility === 'hidden') return false;
  if (op && parseFloat(st.opacity || '1') <= 0.05) return false;
  return true;
}
function sq(t) { return String(t || '').replace(/\s+/g, ''); }
function dialogs(op) {
  var out = [];
  var ws = document.querySelectorAll('div.ant-modal-wrap');
  for (var i = ws.length - 1; i >= 0; i--) {
    var w = ws[i];
    if (String(w.className || '').indexOf('ant-modal-wrap-hidden') >= 0 || !vis(w, op)) continue;
    var t = w.querySelector('.ant-modal-title');
    var tt = t ? String(t.textContent || '') : '';
    if (tt.indexOf('推荐分类') < 0 && tt.indexOf('平台推荐分类') < 0) continue;
    out.push({w: w, title: tt.trim()});
  }
  return out;
}
function enabledConfirm(b) {
  var cls = String(b.className || '');
  if (b.disabled || cls.indexOf('ant-btn-disabled') >= 0 || cls.indexOf('ant-btn-loading') >= 0) return false;
  var ad = String(b.getAttribute('aria-disabled') || '');
  return ad !== 'true' && ad !== '1' && sq(b.textContent).indexOf('确定') >= 0;
}
)JS";

// Must be joined to kRecommendHelpersJs, which defines dialogs, vis, sq and enabledConfirm. It
// describes the top-most recommendation dialog only. That dialog counts as ready once no spinner
// or loading button shows in it and it holds radios, or more than 36 characters of text with white
// space left out; a body with just a short title or hint is therefore still waited for.
const char* const kRecommendStateJs = R"JS(
var ds = dialogs(true);
if (!ds.length) return {open: false, loading: false, ready: false, confirmEnabled: false, title: ''};
var w = ds[0].w;
var loading = false;
var sp = w.querySelectorAll('.ant-spin-spinning, .ant-btn-loading');
for (var i = 0; i < sp.length; i++) if (vis(sp[i], true)) { loading = true; break; }
var radios = w.querySelectorAll('.ant-radio-wrapper, .ant-radio, label.ant-radio-button-wrapper').length > 0;
var body = w.querySelector('.ant-modal-body') || w;
var ready = !loading && (radios || sq(body.innerText || body.textContent).length > 36);
var confirmEnabled = false;
var bs = w.querySelectorAll('button.ant-btn-primary');
for (var j = 0; j < bs.length; j++) if (vis(bs[j], true) && enabledConfirm(bs[j])) { confirmEnabled = true; break; }
return {open: true, loading: loading, ready: ready, confirmEnabled: confirmEnabled, title: ds[0].title};
)JS";

// Keeps a choice that is already made: any checked radio returns true before anything is clicked.
// Otherwise it clicks the first label not marked disabled, and failing that the first enabled
// input. It calls dialogs(false), so a dialog that is still nearly transparent is accepted here,
// unlike in the state and confirm scripts. False means no dialog or nothing to choose.
const char* const kRecommendRadioJs = R"JS(
var ds = dialogs(false);
if (!ds.length) return false;
var w = ds[0].w;
if (w.querySelector('.ant-radio-wrapper-checked input')) return true;
var inputs = w.querySelectorAll('input.ant-radio-input');
for (var i = 0; i < inputs.length; i++) if (inputs[i].checked) return true;
var labels = w.querySelectorAll('label.ant-radio-wrapper, label.ant-radio-button-wrapper');
for (var j = 0; j < labels.length; j++) {
  if (String(labels[j].className || '').indexOf('disabled') >= 0) continue;
  labels[j].click();
  return true;
}
for (var k = 0; k < inputs.length; k++) if (!inputs[k].disabled) { inputs[k].click(); return true; }
return false;
)JS";

// Goes through the dialogs from the top-most down and clicks the first visible, enabled 确定 button.
// A visible spinner ends the whole script with false, so a lower dialog is not confirmed while one
// above it is still loading. True says that a click was sent, not that the page has taken the
// category.
const char* const kRecommendConfirmJs = R"JS(
var ds = dialogs(true);
for (var i = 0; i < ds.length; i++) {
  var w = ds[i].w;
  var sp = w.querySelectorAll('.ant-spin-spinning');
  for (var s = 0; s < sp.length; s++) if (vis(sp[s], false)) return false;
  var bs = w.querySelectorAll('button.ant-btn-primary');
  for (var j = 0; j < bs.length; j++) {
    if (!vis(bs[j], true) || !enabledConfirm(bs[j])) continue;
    bs[j].scrollIntoView({block: 'center', inline: 'nearest'});
    bs[j].click();
    return true;
  }
}
return false;
)JS";

// Gathers the visible toast and alert texts, then searches the whole body text for a prediction
// failure shown elsewhere. 分类预测 and 失败 may stand far apart on the page, so only the line that
// starts at 分类预测 is added, cut at its newline or after 124 characters;
// category_prediction_failure_text judges the joined result. The same text can appear twice
// through nested elements, which does not matter to a substring search.
const char* const kPredictionFailureJs = R"JS(
function shown(el) {
  var r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return false;
  var st = window.getComputedStyle(el);
  return st.display !== 'none' && st.visibility !== 'hidden';
}
var sels = ['.ant-message-notice-content', '.ant-message-custom-content', '.ant-notification-notice-message',
            '.ant-alert-message', '.ant-alert-description', '[role="alert"]'];
var parts = [];
for (var i = 0; i < sels.length; i++) {
  var els = document.querySelectorAll(sels[i]);
  for (var j = 0; j < els.length; j++) {
    if (!shown(els[j])) continue;
    var t = String(els[j].innerText || els[j].textContent || '').trim();
    if (t) parts.push(t);
  }
}
var body = document.body ? String(document.body.innerText || document.body.textContent || '') : '';
if (body.indexOf('分类预测上传图片失败') >= 0) {
  parts.push('分类预测上传图片失败');
} else if (body.indexOf('分类预测') >= 0 && body.indexOf('失败') >= 0) {
  var at = body.indexOf('分类预测');
  var line = body.slice(at, at + 4 + 120);
  var nl = line.indexOf('\n');
  parts.push(nl >= 0 ? line.slice(0, nl) : line);
}
return parts.join('\n');
)JS";

// searchResults(): the search dialog's result items that are shown, in page order.
const char* const kSearchResultsFn = R"JS(
function shown(el) {
  var st = window.getComputedStyle(el);
  if (st.display === 'none' || st.visibility === 'hidden') return false;
  var r = el.getBoundingClientRect();
  return r.width > 2 && r.height > 2;
}
function resultText(el) { return String(el.innerText || el.textContent || '').replace(/\s+/g, ' ').trim(); }
function searchResults() {
  var sels = ['div.search-result-item', 'div[class*="search-result-item"]', '.search-result .search-result-item',
              'div.search-result > div', '.ant-modal div[class*="search-result"] div'];
  var items = [];
  for (var i = 0; i < sels.length; i++) {
    var els = document.querySelectorAll(sels[i]);
    for (var j = 0; j < els.length; j++) if (items.indexOf(els[j]) < 0 && shown(els[j])) items.push(els[j]);
  }
  return items;
}
)JS";

// Notes the results the dialog shows before a search (items and their texts); the number noted.
const char* const kNoteSearchResultsJs = R"JS(
var items = searchResults(), texts = new WeakMap();
for (var i = 0; i < items.length; i++) texts.set(items[i], resultText(items[i]));
window.__quorrelSearchBefore = {count: items.length, texts: texts};
return items.length;
)JS";

// arguments: 1-based index, whether only the results of the new search count (the list must
// differ from the one noted before the search: another number of items, or an item that is new
// or shows another text; or the dialog was seen loading since and has finished), and a keyword
// that one of the results must contain (any case, white space ignored; empty: none).
const char* const kClickSearchResultJs = R"JS(
// A search dialog that still loads may show the results of an earlier search: none is taken yet.
var before = window.__quorrelSearchBefore;
var modals = document.querySelectorAll('.ant-modal');
for (var m = 0; m < modals.length; m++) {
  if (!shown(modals[m]) || !modals[m].querySelector('input[name="searchCategory"], .ant-input-search')) continue;
  var busy = modals[m].querySelectorAll('.ant-spin-spinning, .ant-input-search-button.ant-btn-loading');
  for (var b = 0; b < busy.length; b++) if (shown(busy[b])) { if (before) before.busySeen = true; return false; }
}
var items = searchResults();
if (!items.length) return false;
var kw = String(arguments[2] || '').replace(/\s+/g, '').toLowerCase();
if (kw && !items.some(function (it) { return resultText(it).replace(/\s+/g, '').toLowerCase().indexOf(kw) >= 0; }))
  return false;
if (arguments[1] && before) {
  // The same keyword may give the very list that was shown: once the dialog has loaded, it is
  // the new search's.
  var fresh = !!before.busySeen || items.length !== before.count;
  for (var k = 0; k < items.length && !fresh; k++)
    if (!before.texts.has(items[k]) || before.texts.get(items[k]) !== resultText(items[k])) fresh = true;
  if (!fresh) return false;
}
var idx = Math.max(1, Number(arguments[0]) || 1);
var el = items[Math.min(idx, items.length) - 1];
el.scrollIntoView({block: 'center', inline: 'nearest'});
try { el.click(); } catch (e) { el.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window})); }
return true;
)JS";

// A visible button whose span reads 搜索 is preferred, with white space removed first because the
// page's button component may put a space between two Chinese characters. Without one, the first
// visible search button is clicked. False lets the caller press Enter in the input instead.
const char* const kClickSearchButtonJs = R"JS(
function shown(el) {
  var st = window.getComputedStyle(el);
  if (st.display === 'none' || st.visibility === 'hidden') return false;
  var r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}
var bs = document.querySelectorAll('button.ant-input-search-button');
var any = null;
for (var i = 0; i < bs.length; i++) {
  if (!shown(bs[i])) continue;
  if (!any) any = bs[i];
  var spans = bs[i].querySelectorAll('span');
  for (var j = 0; j < spans.length; j++)
    if (String(spans[j].textContent || '').replace(/\s+/g, '') === '搜索') { bs[i].click(); return true; }
}
if (any) { any.click(); return true; }
return false;
)JS";

const char* const kScrollCentreJs = "arguments[0].scrollIntoView({block: 'center', inline: 'nearest'});";

// A failed script, a null and a value of another type all count as false; the type test has to
// come before get<bool>(), which throws on a non-boolean.
bool script_true(const webdriver::Result<webdriver::ScriptValue>& r) {
    return r && r->json().is_boolean() && r->json().get<bool>();
}

// The first displayed element of the XPaths, in order; empty when none.
webdriver::Element first_displayed(Session* d, const std::vector<std::string>& xpaths) {
    for (const auto& x : xpaths) {
        auto found = d->find_all(webdriver::By::xpath(x));
        // A failed query is treated like one without matches, so the next XPath still gets its
        // turn.
        if (!found) continue;
        for (const auto& el : *found) {
            // An element can vanish between the query and this call; an error then counts as not
            // shown and the search goes on.
            auto shown = el.displayed();
            if (shown && *shown) return el;
        }
    }
    return {};
}

// Native click, else a script click; false when both fail.
bool click_native_else_script(Session* d, const webdriver::Element& el) {
    if (el.click()) return true;
    // A script click also reaches an element that something else covers. Success here only means
    // that the script ran, not that the page reacted to it.
    return static_cast<bool>(d->execute("arguments[0].click();", {el}));
}

}  // namespace

// ------------------------------------------------------------------------------ modes and waits

CategoryPickMode category_pick_mode_for(std::string_view mode_key, std::string_view setting) {
    // This mode key wins over the setting: even "fixed" gives search here.
    if (mode_key == "haituo") return CategoryPickMode::search;
    // Case and outer white space do not matter, so " Fixed " selects the fixed mode.
    const std::string s = text::to_lower(text::trim(setting));
    if (s == "manual" || s == "search" || s == "search_if_empty") return CategoryPickMode::search;
    if (s == "fixed" || s == "fixed_search") return CategoryPickMode::fixed;
    return CategoryPickMode::smart;  // empty, smart, auto, auto_detect, skip, none and anything else
}

// Each name returned is itself a setting that category_pick_mode_for maps back to the same mode,
// as long as the mode key does not override it.
std::string_view category_pick_mode_name(CategoryPickMode mode) {
    switch (mode) {
        case CategoryPickMode::search: return "search";
        case CategoryPickMode::fixed: return "fixed";
        default: return "smart";
    }
}

std::string_view category_pick_mode_label(CategoryPickMode mode) {
    switch (mode) {
        case CategoryPickMode::search: return "未选时搜索（已有分类沿用，未选则搜索选类）";
        case CategoryPickMode::fixed: return "固定搜索（始终按 product_category 搜索选类）";
        default: return "智能识别（已有分类沿用，未选则自动识别）";
    }
}

// Reads a 1-based result number and falls back to 1 for whatever is not a whole positive number.
// Examples: "3" gives 3; "", "2a", "0" and "-5" give 1; a number too long for long long gives
// 1000000. A number beyond the result list is no error, since the click script then takes the last
// result.
int category_selection_index(std::string_view setting) {
    const std::string s = text::trim(setting);
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole string has to be consumed, which rejects "2a" and also "+3", because from_chars
    // takes no plus sign.
    if (s.empty() || end != s.data() + s.size()) return 1;
    // On overflow from_chars leaves v at 0, so this case must be decided before the v < 1 test,
    // which would turn a huge number into 1.
    if (ec == std::errc::result_out_of_range) return s[0] == '-' ? 1 : 1000000;
    if (ec != std::errc() || v < 1) return 1;
    return static_cast<int>(std::min<long long>(v, 1000000));
}

// Decides whether page text reports a failed prediction and gives a short one-line reason, or ""
// for no failure; callers test only for emptiness. The tests run from the most specific message to
// the loosest, so a known upload failure is not replaced by a longer excerpt around it.
std::string category_prediction_failure_text(std::string_view joined) {
    const std::string t(joined);
    // The text in from must occur in t, since substr throws for a position of npos; both calls
    // below stand behind a has() test for the same text. The length is cut before line breaks
    // become spaces, and "\r\n" is replaced first so that it yields one space instead of two.
    const auto excerpt = [&](std::string_view from, size_t chars) {
        const size_t at = t.find(from);
        std::string part = text::char_prefix(std::string_view(t).substr(at), chars);
        part = text::replace_all(text::replace_all(part, "\r\n", " "), "\n", " ");
        return text::trim(text::replace_all(part, "\r", " "));
    };
    const auto has = [&](std::string_view s) { return t.find(s) != std::string::npos; };
    if (has("分类预测上传图片失败")) return "分类预测上传图片失败";
    // The word 错误 alone is not enough: the text must also speak of 分类 and carry a failure word or
    // a trace marker, so that an unrelated error toast does not count as a failed prediction.
    if (has("错误") && has("分类") && (has("失败") || has("Trace id") || has("Trace_id"))) return excerpt("错误", 200);
    if (has("分类预测") && (has("失败") || has("Trace_id") || has("trace_id"))) return excerpt("分类预测", 160);
    return "";
}

// Derives the time limits from one step wait. With 5: w is 5, the fast budget is 4000 ms raised to
// 6 s, the input wait is cut to 1.5 s, the results wait goes from 6.5 to 6 s and the table wait is
// 10 s. With 10: w is 10, the fast budget 8 s, the results wait 6 s and the table wait 12 s.
CategoryPickWaits CategoryPickWaits::from_step_wait(double step_wait) {
    CategoryPickWaits out{};
    // A zero, negative, infinite or NaN wait means the default of 5 s; any other value is brought
    // into 3 to 10 s before the limits below are worked out from it.
    out.w = (!std::isfinite(step_wait) || step_wait <= 0) ? 5.0 : clampd(step_wait, 3, 10);
    out.fast_budget_sec = clampd(800 * out.w, 6000, 12000) / 1000.0;
    out.search_input_sec = clampd(out.w, 0.8, 1.5);
    out.search_results_sec = clampd(out.w + 1.5, 2.5, 6);
    out.variant_table_sec = clampd(out.w + 5, 4, 12);
    return out;
}

// Adds 3 s to the budget within 4 to 14 s: a budget of 6 gives 9 s, and 0 counts as 5 and gives 8
// s.
double CategoryPickWaits::dialog_deadline_sec(double s) { return clampd((s <= 0 ? 5 : s) + 3, 4, 14); }
// Time allowed after 确定 was clicked, counted from the click: a budget of 6 gives 10 s, and a
// budget of 8 or more gives the full 12 s.
double CategoryPickWaits::after_confirm_sec(double s) { return clampd((s <= 0 ? 5 : s) + 4, 6, 12); }

// ------------------------------------------------------------------------------ the step

bool CategoryPicker::pause(double seconds) { return engine_._sleep_interruptible(seconds, 0.05); }

// Uses the same two inputs as _run_category_pick_if_needed, so the name returned agrees with the
// mode that method runs.
std::string CategoryPicker::_resolve_category_pick_mode() {
    return std::string(category_pick_mode_name(
        category_pick_mode_for(engine_.mode_key, engine_._resolve_config_value_str("category_pick_mode"))));
}

// True means that nothing is left to choose: the category is locked, was already set, or has been
// picked now. The tab must be found first, because each later probe reads whichever tab is
// current.
bool CategoryPicker::_run_category_pick_if_needed(double wait) {
    const CategoryPickMode mode =
        category_pick_mode_for(engine_.mode_key, engine_._resolve_config_value_str("category_pick_mode"));
    engine_.log("📂 变种页分类选择：" + std::string(category_pick_mode_label(mode)), LogLevel::Info);
    auto d = engine_.driver();
    if (!d) {
        engine_.log("❌ 浏览器未连接", LogLevel::Error);
        return false;
    }
    if (!probes_._switch_to_tab_with_category_mapping(true)) {
        engine_.log("  ⚠️ 未定位到分类映射页标签，尝试切到最新标签…", LogLevel::Warning);
        auto handles = d->window_handles();
        // Takes the last handle in the list and ignores a failed switch; the checks that follow
        // then simply run on the tab that is current.
        if (handles && handles->size() > 1) (void)d->switch_to_window(handles->back());
    }
    // Held until the method returns. The probes expect the implicit wait at 0; otherwise each
    // query for an element that is absent would block for the full implicit wait.
    auto zero = engine_._dom_probe_zero_implicit_wait();
    // Comes before the mode is looked at, because even the fixed mode cannot change a category
    // that the page has locked.
    if (_mark_category_locked_if_needed(d.get())) return true;
    if (mode != CategoryPickMode::fixed) {
        const Json st = probes_._category_pick_state_js(d.get());
        // needPick outranks everything else. Without it, a selected flag or a value is enough to
        // keep the category. When the record is empty because the script failed, or shows neither,
        // the separate needs-pick probe decides.
        if (!flag_of(st, "needPick") &&
            ((!st.empty() && (flag_of(st, "selected") || !text_of(st, "value").empty())) ||
             !probes_._category_mapping_needs_pick(d.get()))) {
            engine_.log("  ⏭️ 分类已选，沿用链接已有分类", LogLevel::Info);
            return true;
        }
    }
    if (mode == CategoryPickMode::smart) return _run_auto_detect_category_if_needed(wait);
    // Only the fixed mode passes force, which makes the manual flow search again even though a
    // category is already set.
    return _run_manual_pick_category_if_needed(wait, mode == CategoryPickMode::fixed);
}

// True ends the selection step successfully without a pick. An empty record from a failed script
// has no locked flag and so counts as not locked.
bool CategoryPicker::_mark_category_locked_if_needed(Session* driver) {
    if (driver == nullptr) return false;
    const Json ui = probes_._category_mapping_ui_js(driver);
    if (!flag_of(ui, "locked")) return false;
    // Left for later steps, which the log line below says go straight to saving; nothing in this
    // class's methods here clears it again.
    engine_.product_data[std::string(keys::kCategoryLockedReadonly)] = true;
    std::string line = "ℹ️ 分类不可改（无更换分类、自动识别、变种映射）";
    const std::string value = text::trim(text_of(ui, "catValue"));
    if (!value.empty()) line += "，当前分类：" + text::char_prefix(value, 40);
    engine_.log(line + "，跳过选类与变种映射，直接保存", LogLevel::Info);
    return true;
}

// ------------------------------------------------------------------------------ smart mode

void CategoryPicker::forget_link_click() {
    // With the key gone, reads of it fall back to false, so
    // _click_auto_identify_category_link_once may click again.
    engine_.product_data.erase(std::string(keys::kCategoryAutoDetectLinkClicked));
}

// Reads the page anew instead of reusing an earlier record, so that the log shows the category as
// it is after the pick.
std::string CategoryPicker::picked_value_suffix(Session* driver) {
    return text::char_prefix(text_of(probes_._category_pick_state_js(driver), "value"), 48);
}

bool CategoryPicker::_run_auto_detect_category_if_needed(double wait) {
    auto d = engine_.driver();
    if (!d) {
        engine_.log("❌ 自动识别分类：浏览器未连接", LogLevel::Error);
        return false;
    }
    auto zero = engine_._dom_probe_zero_implicit_wait();
    try {
        return auto_detect_flow(d.get(), wait);
    } catch (const std::exception& e) {
        // Without this, a mark left by the aborted run would make a later call believe that the
        // link had already been clicked.
        forget_link_click();
        engine_.log(std::string("  ❌ 自动识别分类流程异常: ") + e.what(), LogLevel::Error);
        return false;
    }
}

// Works in stages, each entered only if the one before left the category open: look for an
// existing category, make a fast attempt, read the page for a failure message, wait again on a
// dialog already started, and finally click the link if that has not happened yet. Most ways out
// clear the link-clicked mark so that it does not leak into the next run.
bool CategoryPicker::auto_detect_flow(Session* d, double wait) {
    const CategoryPickWaits waits = CategoryPickWaits::from_step_wait(wait);
    const std::string clicked_key(keys::kCategoryAutoDetectLinkClicked);
    // Evaluated anew at each use, because the click method sets the mark and forget_link_click
    // removes it during this flow.
    const auto link_clicked = [&] { return json::truthy(engine_.product_data.value(clicked_key, Json(false))); };

    if (probes_._category_is_settled(d)) {
        engine_.log("  ⏭️ 速卖通分类已确定（含固定类目），跳过自动识别", LogLevel::Info);
        return true;
    }
    Json st = probes_._category_pick_state_js(d);
    if (!flag_of(st, "needPick") &&
        ((!st.empty() && (flag_of(st, "selected") || !text_of(st, "value").empty())) ||
         !probes_._category_mapping_needs_pick(d))) {
        engine_.log("  ⏭️ 分类已选或无「请选择分类」，跳过自动识别", LogLevel::Info);
        return true;
    }
    // A mark left from an earlier run would make the click method refuse its first click.
    forget_link_click();
    // The page is read once more just before anything is clicked, so a category that the page has
    // filled in meanwhile is kept.
    if (probes_._category_is_settled(d)) {
        engine_.log("  ⏭️ 速卖通分类已确定，跳过自动识别", LogLevel::Info);
        return true;
    }
    st = probes_._category_pick_state_js(d);
    // An empty record comes from a failed script and proves nothing, so it does not end the flow
    // here.
    if (!st.empty() && !flag_of(st, "needPick")) {
        engine_.log("  ⏭️ 分类已选或未出现「请选择分类」，跳过自动识别", LogLevel::Info);
        return true;
    }

    // Fast attempt: an open dialog from an earlier try is only waited for; otherwise one click.
    bool fast_ok = false;
    if (flag_of(_category_recommend_modal_state_js(d), "open")) {
        fast_ok = _wait_category_recommend_confirm_only(d, waits.fast_budget_sec);
    } else if (_click_auto_identify_category_link_once(d)) {
        fast_ok = _wait_category_recommend_confirm_only(d, waits.fast_budget_sec);
    }
    // The wait returns false on a stop as well as on a timeout. Without this test a stop would be
    // handled as a failed recognition and could start the manual search.
    if (!engine_.is_running.load()) return false;
    if (fast_ok) {
        forget_link_click();
        // The wait already saw the category completed; it is looked at again because the page may
        // redraw after the dialog closes. If it no longer holds, the finishing step decides.
        if (probes_._category_pick_completed(d)) {
            // The variant table depends on the category, so a table found ready earlier says
            // nothing about the one for the new category.
            engine_._variant_theme_table_warmed = false;
            return true;
        }
        return _category_auto_detect_finish_or_fallback(d, "推荐弹窗流程结束", wait);
    }

    // A failure that the page reports itself makes further waiting pointless, so the flow goes
    // straight to the manual search.
    const std::string failure = _detect_category_prediction_failure(d);
    if (!failure.empty()) {
        forget_link_click();
        return _category_auto_detect_fallback_to_manual(failure, wait);
    }

    // An attempt is still under way, so it gets a second wait rather than a second click. With a
    // step wait of 5 the fast wait lasts up to 9 s and this one up to 8 s, each longer if 确定 is
    // clicked late.
    if (flag_of(_category_recommend_modal_state_js(d), "open") || link_clicked()) {
        if (_wait_category_recommend_confirm_only(d, waits.w)) {
            forget_link_click();
            if (probes_._category_pick_completed(d)) {
                engine_._variant_theme_table_warmed = false;
                return true;
            }
            return _category_auto_detect_finish_or_fallback(d, "弹窗等待结束", wait);
        }
        if (!engine_.is_running.load()) return false;
    }

    // The category may have arrived just after the last wait ended.
    if (probes_._category_already_has_selection_scoped(d)) {
        forget_link_click();
        return true;
    }
    // Without the link there is nothing to start recognition with; this exit returns false
    // directly and does not go through the manual search.
    if (!probes_._auto_identify_category_link_visible(d)) {
        engine_.log("  ⚠️ 未找到「自动识别分类」链接", LogLevel::Warning);
        forget_link_click();
        return false;
    }
    // If the mark is still set from the fast attempt, the link is not clicked again and only the
    // wait below is repeated.
    if (!link_clicked()) {
        engine_.log("  🔍 检测到未选分类，点击「自动识别分类」…", LogLevel::Info);
        if (!_click_auto_identify_category_link_once(d)) {
            forget_link_click();
            return false;
        }
    }
    const bool ok = _wait_category_recommend_confirm_only(d, waits.w);
    forget_link_click();
    if (ok && probes_._category_pick_completed(d)) {
        engine_._variant_theme_table_warmed = false;
        const std::string value = picked_value_suffix(d);
        engine_.log("  ✅ 速卖通分类已选: " + value, LogLevel::Success);
        return true;
    }
    if (!engine_.is_running.load()) return false;
    return _category_auto_detect_finish_or_fallback(d, "页面未检测到已选分类（非弹窗未点确定）", wait);
}

// Clicks the link at most once until forget_link_click is called. False covers several cases:
// already clicked, no link found, a stop during the pause, or a failed click.
bool CategoryPicker::_click_auto_identify_category_link_once(Session* driver) {
    const std::string clicked_key(keys::kCategoryAutoDetectLinkClicked);
    if (json::truthy(engine_.product_data.value(clicked_key, Json(false)))) return false;
    const webdriver::Element link = probes_._find_auto_identify_category_link(driver);
    if (link.empty()) return false;
    (void)driver->execute(kScrollCentreJs, {link});
    if (!pause(0.06)) return false;
    if (!click_native_else_script(driver, link)) return false;
    // Set only after a click that succeeded, so a failed one leaves a later attempt possible.
    engine_.product_data[clicked_key] = true;
    return true;
}

// Always returns an object with an open flag. A failed script reads as a closed dialog, which
// makes the polling loop look again instead of giving up.
Json CategoryPicker::_category_recommend_modal_state_js(Session* driver) {
    if (driver == nullptr) return Json{{"open", false}};
    const Json failed{{"open", false}, {"loading", false}, {"ready", false}, {"confirmEnabled", false}, {"title", ""}};
    auto r = driver->execute(std::string(kRecommendHelpersJs) + kRecommendStateJs);
    if (!r || !r->json().is_object()) return failed;
    const Json& v = r->json();
    return Json{{"open", flag_of(v, "open")},
                {"loading", flag_of(v, "loading")},
                {"ready", flag_of(v, "ready")},
                {"confirmEnabled", flag_of(v, "confirmEnabled")},
                {"title", text_of(v, "title")}};
}

// Chooses a radio only if none is checked yet. Its callers ignore the result, since the state of
// the 确定 button shows on the next look whether the choice was enough.
bool CategoryPicker::ensure_recommend_radio(Session* driver) {
    return script_true(driver->execute(std::string(kRecommendHelpersJs) + kRecommendRadioJs));
}

bool CategoryPicker::click_recommend_confirm(Session* driver) {
    return script_true(driver->execute(std::string(kRecommendHelpersJs) + kRecommendConfirmJs));
}

// Polls until the page shows a completed category, and returns true only for that; a closed dialog
// is not success by itself. Each round reads the page anew and does at most one thing: wait,
// choose a radio, or choose and confirm. A stop, a reported failure or the deadline ends it.
bool CategoryPicker::_wait_category_recommend_confirm_only(Session* driver, double budget_sec) {
    auto& clock = engine_.clock();
    double deadline = clock.now() + CategoryPickWaits::dialog_deadline_sec(budget_sec);
    bool confirmed = false;
    while (clock.now() < deadline) {
        if (!engine_.is_running.load()) return false;
        // Tested before the failure text, so that an error toast still on screen cannot spoil a
        // category that has been chosen.
        if (probes_._category_pick_completed(driver)) return true;
        if (!_detect_category_prediction_failure(driver).empty()) return false;
        const Json st = _category_recommend_modal_state_js(driver);
        double nap = 0.1;
        if (!flag_of(st, "open")) {
            nap = 0.1;
        } else if (flag_of(st, "loading") || !flag_of(st, "ready")) {
            nap = 0.12;
        } else if (confirmed) {
            nap = 0.15;  // the confirm is never clicked twice
        } else if (!flag_of(st, "confirmEnabled")) {
            // A dialog whose 确定 stays disabled until a category is chosen: choose one first.
            (void)ensure_recommend_radio(driver);
            nap = 0.1;
        } else {
            (void)ensure_recommend_radio(driver);
            // The button can become busy between the state script and this one. The click then
            // returns false, confirmed stays false and the next round tries again.
            if (click_recommend_confirm(driver)) {
                confirmed = true;
                sighting_.missed_after_pick = false;  // a new category: its table not looked for yet
                engine_.log("  ✅ 已点击确定（自动识别分类）", LogLevel::Success);
                nap = 0.25;
                // Only ever moves the deadline later. With a budget of 6 the loop starts with 9 s:
                // a click at 1 s extends it to 11 s, a click at 7 s to 17 s.
                deadline = std::max(deadline, clock.now() + CategoryPickWaits::after_confirm_sec(budget_sec));
            }
        }
        if (!pause(nap)) return false;
    }
    // One last look, because the category may have been completed during the final nap.
    return probes_._category_pick_completed(driver);
}

// The script collects the page's messages and category_prediction_failure_text judges them. A
// script that fails reads as no failure, so callers keep waiting.
std::string CategoryPicker::_detect_category_prediction_failure(Session* driver) {
    if (driver == nullptr) return "";
    auto r = driver->execute(kPredictionFailureJs);
    if (!r || !r->json().is_string()) return "";
    return category_prediction_failure_text(r->json().get<std::string>());
}

// The page has the last word here: a completed category is a success even if the wait before ran
// out. Otherwise what the page shows is logged and the manual search takes over.
bool CategoryPicker::_category_auto_detect_finish_or_fallback(Session* driver, const std::string& label, double wait) {
    if (probes_._category_pick_completed(driver)) {
        engine_.log("  ✅ 速卖通分类已选: " + picked_value_suffix(driver), LogLevel::Success);
        return true;
    }
    const Json st = probes_._category_pick_state_js(driver);
    engine_.log(std::string("  ⚠️ 页面校验：分类 selected=") + py_bool(flag_of(st, "selected")) +
                    " needPick=" + py_bool(flag_of(st, "needPick")) + " value='" +
                    text::char_prefix(text_of(st, "value"), 36) + "'",
                LogLevel::Warning);
    // The page's own message is preferred as the reason; the general text with the stage label in
    // brackets is used only when the page says nothing.
    std::string reason = _detect_category_prediction_failure(driver);
    if (reason.empty()) reason = "自动识别未选出分类" + (label.empty() ? std::string() : "（" + label + "）");
    return _category_auto_detect_fallback_to_manual(reason, wait);
}

bool CategoryPicker::_category_auto_detect_fallback_to_manual(const std::string& reason, double wait) {
    engine_.log("  ⚠️ 自动识别分类不可用（" + reason + "），改用手动「选择分类」+ product_category 搜索",
                LogLevel::Warning);
    auto d = engine_.driver();
    // The recognition may still have finished late, and a category it set is kept. Without a
    // driver this test is skipped and the manual flow reports the missing browser.
    if (d && !probes_._category_mapping_needs_pick(d.get())) {
        engine_.log("  ℹ️ 分类已选中，跳过手动选类", LogLevel::Info);
        return true;
    }
    // Passed without force, so the manual flow makes its own checks and does not replace a
    // category that shows up in the meantime.
    const bool ok = _run_manual_pick_category_if_needed(wait, false);
    if (ok) engine_.log("  ✅ 已通过手动选类补全分类", LogLevel::Success);
    return ok;
}

// ------------------------------------------------------------------------------ search and fixed modes

bool CategoryPicker::_run_manual_pick_category_if_needed(double wait, bool force) {
    auto d = engine_.driver();
    if (!d) {
        engine_.log("❌ 手动选择分类：浏览器未连接", LogLevel::Error);
        return false;
    }
    // The search flow polls with its own deadlines, and an implicit wait would stretch every empty
    // query past them.
    auto zero = engine_._dom_probe_zero_implicit_wait();
    try {
        return manual_pick_flow(d.get(), wait, force);
    } catch (const std::exception& e) {
        diag::warning(std::string("分类搜索选类出错: ") + e.what());
        engine_.log("  ⚠️ 点击分类搜索结果失败", LogLevel::Warning);
        return false;
    }
}

// Opens the category dialog, searches for product_category, clicks the wanted result and waits for
// the variant table. The result tells whether a category was picked or already there, not whether
// the table is ready. force skips only the two checks for an existing category.
bool CategoryPicker::manual_pick_flow(Session* d, double wait, bool force) {
    const CategoryPickWaits waits = CategoryPickWaits::from_step_wait(wait);
    if (!force) {
        if (probes_._category_is_settled(d)) {
            engine_.log("  ⏭️ 速卖通分类已确定，跳过手动选类", LogLevel::Info);
            return true;
        }
        if (!probes_._category_mapping_needs_pick(d)) {
            engine_.log("  ⏭️ 分类已选或无「请选择分类」，跳过手动选类", LogLevel::Info);
            return true;
        }
    } else {
        engine_.log("  📌 固定选类：按 product_category 重新搜索并选择", LogLevel::Info);
    }
    // Checked before the dialog is opened, so a missing keyword leaves the page as it was.
    const std::string keyword = text::trim(engine_._resolve_config_value_str("product_category"));
    if (keyword.empty()) {
        engine_.log("  ⚠️ 未配置产品分类（product_category），无法搜索", LogLevel::Warning);
        return false;
    }

    const auto [clicked, entry] = _click_category_select_or_change_entry(d);
    // The click helper also returns false on a stop, which must not be reported as a missing
    // entry.
    if (!engine_.is_running.load()) return false;
    if (!clicked) {
        // A page without either entry may still hold a category, and that counts as success even
        // under force, because there is no way to change it.
        if (probes_._category_already_has_selection_scoped(d)) {
            engine_.log("  ⏭️ 无「选择分类/更换分类」入口，但速卖通分类已选，继续", LogLevel::Info);
            return true;
        }
        engine_.log("  ⚠️ 未找到「选择分类」或「更换分类」入口", LogLevel::Warning);
        return false;
    }
    engine_.log("  ✅ 已点击「" + entry + "」", LogLevel::Success);
    if (!pause(0.15)) return false;

    const webdriver::Element input = find_search_input(d, waits.search_input_sec);
    if (!engine_.is_running.load()) return false;
    if (input.empty()) {
        engine_.log("  ⚠️ 未找到分类搜索输入框", LogLevel::Warning);
        return false;
    }
    // A dialog opened before may still show the results of another keyword: those are noted, and
    // only a list that differs from them is the new search's (with no spinner while it loads,
    // nothing else tells the two apart). The same keyword gives the same results.
    std::string old_keyword;
    // Has to be read before type_keyword overwrites it.
    if (auto v = input.property("value"); v && v->is_string()) old_keyword = text::trim(v->get<std::string>());
    // Must run before the search is triggered: it stores the current results in the page window,
    // where the click script later compares the new list with them.
    auto noted = d->execute(std::string(kSearchResultsFn) + kNoteSearchResultsJs);
    // Example: 8 results left from another keyword give true, and the click then waits for a
    // different list. An empty list, the same keyword or a failed script gives false, and the
    // first results shown are accepted.
    const bool fresh_only = noted && noted->json().is_number() && noted->json().get<int>() > 0 && old_keyword != keyword;
    type_keyword(d, input, keyword);
    engine_.log("  ✅ 已输入分类关键词：" + keyword, LogLevel::Success);
    if (!pause(0.1)) return false;

    // Enter is the fallback when no visible search button could be clicked.
    if (script_true(d->execute(kClickSearchButtonJs))) {
        engine_.log("  ✅ 已点击「搜索」", LogLevel::Success);
    } else {
        (void)input.send_keys(webdriver::keys::Enter);
        engine_.log("  ✅ 已按 Enter 触发分类搜索", LogLevel::Success);
    }
    if (!pause(0.1)) return false;

    std::string index_setting = engine_._resolve_config_value_str("category_selection_index");
    if (text::is_blank(index_setting)) index_setting = "1";
    const int sel_idx = category_selection_index(index_setting);
    if (!_click_category_search_result_by_index(d, sel_idx, waits.search_results_sec, fresh_only, keyword)) {
        // The click helper also returns false on a stop, which is not logged as a failure.
        if (engine_.is_running.load()) engine_.log("  ⚠️ 点击分类搜索结果失败", LogLevel::Warning);
        return false;
    }
    if (!pause(0.3)) return false;
    engine_.log("  ✅ 已选择第 " + std::to_string(sel_idx) + " 个分类搜索结果", LogLevel::Success);
    engine_.log("  ⏳ 选类后等待变种主题表…", LogLevel::Info);
    const bool ready = probes_._wait_variant_theme_table_ready(d, waits.variant_table_sec, true);
    // Records what was seen for the new category, so that a true left from an earlier one does not
    // survive a table that is not ready.
    engine_._variant_theme_table_warmed = ready;
    // A missed table is recorded only when the wait really ran out; one cut short by a stop says
    // nothing about the table.
    sighting_.missed_after_pick = !ready && engine_.is_running.load();
    if (ready) {
        engine_.log("  ✅ 变种主题表已就绪", LogLevel::Success);
    } else if (engine_.is_running.load()) {
        engine_.log("  ⚠️ 选类后变种主题表尚未就绪，下一步将继续等待", LogLevel::Warning);
    }
    // The category is chosen at this point, so a table that is still loading does not fail the
    // step.
    return true;
}

// Gives true with the label of the entry clicked. A missing entry, a failed click and a stop
// during a pause all give false with an empty label, so the caller has to test for a stop itself.
std::pair<bool, std::string> CategoryPicker::_click_category_select_or_change_entry(Session* driver) {
    if (driver == nullptr) return {false, ""};
    // 选择分类 comes first, so a page that shows both entries uses that one. The padded class test
    // matches link only as a whole class name, so a class such as link-icon does not match. The
    // last XPath for 更换分类 accepts extra text around the label.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> kEntries = {
        {"选择分类",
         {"//button[.//span[normalize-space(.)='选择分类']]",
          "//span[contains(concat(' ',normalize-space(@class),' '),' link ')][normalize-space(.)='选择分类']",
          "//a[normalize-space(.)='选择分类']"}},
        {"更换分类",
         {"//span[contains(concat(' ',normalize-space(@class),' '),' link ')][normalize-space(.)='更换分类']",
          "//a[normalize-space(.)='更换分类']",
          "//span[contains(concat(' ',normalize-space(@class),' '),' link ')][contains(.,'更换分类')]"}},
    };
    for (const auto& [label, xpaths] : kEntries) {
        const webdriver::Element el = first_displayed(driver, xpaths);
        if (el.empty()) continue;
        (void)driver->execute(kScrollCentreJs, {el});
        if (!pause(0.05)) return {false, ""};
        // A failed click on a visible entry ends the search; the other label is not tried.
        if (!click_native_else_script(driver, el)) return {false, ""};
        if (!pause(0.1)) return {false, ""};
        return {true, label};
    }
    return {false, ""};
}

// Returns a visible search input as soon as there is one. A hidden one is only remembered and
// returned once the time is up, and an input recognised by its placeholder comes last. The page is
// queried at least once, even with a time of 0. An empty element means nothing was found.
webdriver::Element CategoryPicker::find_search_input(Session* d, double within_sec) {
    auto& clock = engine_.clock();
    const double deadline = clock.now() + within_sec;
    const auto by_name = webdriver::By::xpath("//input[@name='searchCategory']");
    webdriver::Element present;
    while (true) {
        auto found = d->find_all(by_name);
        if (found && !found->empty()) {
            // The dialog may have been opened before: the shown copy first.
            for (const auto& el : *found) {
                auto shown = el.displayed();
                if (shown && *shown) return el;
            }
            // Replaced in every round, so that the element returned comes from the latest query
            // and not from a dialog drawn earlier.
            present = found->front();
        }
        // A stop also ends the loop here and not the method, so the caller tests is_running before
        // it uses the result.
        if (clock.now() >= deadline || !pause(0.1)) break;
    }
    if (!present.empty()) return present;
    return first_displayed(d, {"//input[contains(@placeholder,'搜索') or contains(@placeholder,'分类')]"});
}

void CategoryPicker::type_keyword(Session* d, const webdriver::Element& input, const std::string& keyword) {
    // Reads the live value property, which follows typing, unlike the value attribute. A failed
    // read gives an empty string and so also leads to the script fallbacks below.
    const auto value = [&] {
        auto v = input.property("value");
        return v && v->is_string() ? v->get<std::string>() : std::string();
    };
    (void)input.click();
    (void)input.clear();
    // A dialog that keeps the last keyword puts it back after a plain clear (a controlled input):
    // it is selected and deleted by keys, as a user would.
    if (!value().empty()) (void)input.send_keys(webdriver::keys::select_all() + std::string(webdriver::keys::Backspace));
    // Sending the keys is not proof enough: the field is read back, and any difference, such as
    // remains of the old keyword or lost characters, leads to setting the value by script.
    if (input.send_keys(keyword) && value() == keyword) return;
    if (engine_.browser) {
        auto r = engine_.browser->_set_input_value_via_js(input, keyword, true);
        if (r && *r) return;
    }
    (void)d->execute(
        "var el = arguments[0]; el.value = arguments[1];"
        "el.dispatchEvent(new Event('input', {bubbles: true}));",
        {input, keyword});
}

// Tries the click script about every 0.15 s until it reports a click. index counts from 1, and one
// beyond the list takes the last result: index 5 of 3 results clicks the third. With fresh_only a
// list equal to the noted one is refused until time is up, and is then accepted only if it fits
// the keyword.
bool CategoryPicker::_click_category_search_result_by_index(Session* driver, int index, double longest_wait,
                                                            bool fresh_only, const std::string& keyword) {
    if (driver == nullptr) return false;
    auto& clock = engine_.clock();
    // At least 1.2 s, however short the wait passed in.
    const double deadline = clock.now() + std::max(1.2, longest_wait);
    const int idx = std::max(1, index);
    static const std::string script = std::string(kSearchResultsFn) + kClickSearchResultJs;
    while (true) {
        if (!engine_.is_running.load()) return false;
        // The keyword is left empty during the polling, so a new list is accepted even if no
        // result contains the keyword literally.
        if (script_true(driver->execute(script, {idx, fresh_only, std::string()}))) return true;
        if (!pause(0.15)) return false;
        // Tested after the attempt, so the script runs at least once and once more after the last
        // pause.
        if (clock.now() < deadline) continue;
        // Another keyword can find the very list the dialog kept (the same categories, without a
        // loading sign on the way): after the whole wait, the list shown is taken as the search's
        // only when one of its results contains the keyword; else it may be the earlier keyword's
        // list while the search still runs.
        if (!fresh_only) return false;
        // The last attempt drops the demand for a new list but asks for the keyword. Case and
        // white space are ignored, so "Phone Case" matches a result "phonecase covers". A blank
        // keyword is refused before the script runs, because the script takes an empty keyword as
        // no condition and would click in any list.
        if (text::trim(keyword).empty() || !script_true(driver->execute(script, {idx, false, text::trim(keyword)}))) {
            engine_.log("  ⚠️ 分类搜索结果仍是搜索前的列表（无含「" + text::trim(keyword) + "」的结果），不选择",
                        LogLevel::Warning);
            return false;
        }
        engine_.log("  ℹ️ 分类搜索结果与搜索前相同，按当前结果选择", LogLevel::Info);
        return true;
    }
}

}  // namespace quorrel::attributes
