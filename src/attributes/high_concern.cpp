/*
 * Answers the high-concern chemicals row of a product form by driving its antd select with
 * injected scripts and page-widget calls. Every fill reads the row first and returns a choice that
 * already counts, because another click on a chosen option of a multiple select removes it. Rows
 * with a multiple select go through the repeated attempts of multi_none_row; other rows go through
 * a polling script, then keyword picks on each single select. A fill reports what was chosen,
 * while _high_concern_answer_stands decides separately whether the page accepted it, so callers
 * use the two in that order. Pauses throw once a stop is requested, which unwinds through the
 * fills.
 */
#include "attributes/high_concern.h"

#include "attributes/fill_helpers.h"
#include "foundation/ant_select.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"

#include <algorithm>

namespace quorrel::attributes {

using webdriver::By;

namespace {

// This wide test also takes a div.ant-select.multi-select, which lacks the ant-select-multiple
// class. For such a row RowState has multi true and multi_div false, and the tag test then goes by
// the chosen text.
const char* const kMultiCss = "div.ant-select-multiple, div.ant-select.multi-select";

// The shown choice of a row: chosen items of its selects (the last acceptable one), else the text
// of a single select's selector without its placeholder.
const char* const kReadChosenJs = R"JS(
var row = arguments[0];
function ok(t) { t = String(t || '').trim(); return t && t.indexOf('请选择') < 0 && t.toLowerCase().indexOf('please select') < 0; }
var sels = row.querySelectorAll('.ant-select-multiple, div.d-selector .ant-select, div.ant-select.in-selector, div.ant-select');
var seen = [], choice = '';
for (var i = 0; i < sels.length; i++) {
  if (seen.indexOf(sels[i]) >= 0) continue;
  seen.push(sels[i]);
  var items = sels[i].querySelectorAll('.ant-select-selection-item');
  for (var j = 0; j < items.length; j++) {
    var t = String(items[j].innerText || '').trim() || String(items[j].getAttribute('title') || '').trim();
    if (ok(t)) choice = t;
  }
}
if (choice) return choice;
var singles = row.querySelectorAll('.ant-select-single .ant-select-selector, .ant-select:not(.ant-select-multiple) .ant-select-selector');
for (var k = 0; k < singles.length; k++) {
  var c = singles[k].cloneNode(true);
  var phs = c.querySelectorAll('.ant-select-selection-placeholder');
  for (var m = 0; m < phs.length; m++) phs[m].remove();
  var txt = String(c.textContent || '').trim();
  if (ok(txt)) return txt;
}
return '';
)JS";

// Declarations only, put in front of a picking script so that both run as one function body.
// noneLike takes a text of up to 24 code points holding both 无 and none in any case, so "无(None)"
// (7) passes, as does a bare "None", while a bare "无" does not. fire sends the whole press
// sequence because antd controls react to mousedown as well as click.
const char* const kNoneLikeJs = R"JS(
function noneLike(t) {
  var low = t.toLowerCase();
  if (t.indexOf('无') >= 0 && low.indexOf('none') >= 0 && Array.from(t).length <= 24) return true;
  return low === '无(none)' || low === 'none';
}
function fire(el) {
  try { el.scrollIntoView({block: 'nearest'}); } catch (e) {}
  ['pointerdown', 'mousedown', 'mouseup', 'click'].forEach(function (n) {
    var Ev = n.indexOf('pointer') === 0 && window.PointerEvent ? PointerEvent : MouseEvent;
    el.dispatchEvent(new Ev(n, {bubbles: true, cancelable: true, view: window}));
  });
  try { el.click(); } catch (e) {}
}
)JS";

// Searches the given listbox first, then the one the select's own input names, then the visible
// dropdowns from last to first, and moves on when a list has no usable none option. An active
// "无(None)" scores 3000 + 200 + 50 = 3250 against 3050 for an inactive one; equal scores keep the
// earlier option. A select already showing a none tag is reported without a click, since the click
// would take the tag away.
const char* const kPickNoneJs = R"JS(
var multi = arguments[0], lbId = arguments[1] || '';
var lists = [];
function add(el) { if (el && lists.indexOf(el) < 0) lists.push(el); }
if (lbId) {
  var lb = document.getElementById(lbId);
  if (lb) { add(lb.closest('div.ant-select-dropdown') || lb); }
}
if (multi) {
  var inp = multi.querySelector('input[role=combobox], input[role=searchbox]');
  var own = inp ? (inp.getAttribute('aria-controls') || inp.getAttribute('aria-owns') || '') : '';
  if (own && own !== lbId) {
    var lb2 = document.getElementById(own);
    if (lb2) add(lb2.closest('div.ant-select-dropdown') || lb2);
  }
}
var vis = document.querySelectorAll('div.ant-select-dropdown:not(.ant-select-dropdown-hidden)');
for (var v = vis.length - 1; v >= 0; v--) add(vis[v]);
for (var i = 0; i < lists.length; i++) {
  var opts = lists[i].querySelectorAll('div.ant-select-item-option, div[role="option"]');
  var best = null, bestScore = -1;
  for (var j = 0; j < opts.length; j++) {
    var cls = String(opts[j].className || '');
    if (cls.indexOf('disabled') >= 0) continue;
    // (the list's accessibility copy renders its options at zero size: clicking one does nothing)
    var box = opts[j].getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) continue;
    var t = String(opts[j].textContent || '').replace(/\s+/g, ' ').trim();
    if (!noneLike(t)) continue;
    var s = 3000 + (cls.indexOf('option-active') >= 0 ? 200 : 0) + (Array.from(t).length < 16 ? 50 : 0);
    if (s > bestScore) { best = opts[j]; bestScore = s; }
  }
  if (!best) continue;
  var text = String(best.textContent || '').replace(/\s+/g, ' ').trim();
  if (multi) {
    var tags = multi.querySelectorAll('.ant-select-selection-item');
    for (var k = 0; k < tags.length; k++) {
      var tt = String(tags[k].textContent || '').toLowerCase();
      if (tt.indexOf('无') >= 0 || tt.indexOf('none') >= 0) return 'already-selected:' + text;
    }
  }
  fire(best.querySelector('.ant-select-item-option-content') || best);
  fire(best);
  return text;
}
return 'no-option-found';
)JS";

// Presses the selector, then the arrow only if the select has not taken the open class by then.
// The result true means that a select was found and pressed, not that its dropdown opened, so the
// caller has to poll for options.
const char* const kOpenRowSelectJs = R"JS(
var row = arguments[0];
var sel = row.querySelector('div.ant-select-multiple') || row.querySelector('div.d-selector .ant-select') ||
          row.querySelector('div.ant-select.in-selector') || row.querySelector('div.ant-select.ant-select-single') ||
          row.querySelector('div.ant-select');
if (!sel) return false;
var targets = [sel.querySelector('.ant-select-selector') || sel, sel.querySelector('.ant-select-arrow')];
for (var i = 0; i < targets.length; i++) {
  var el = targets[i];
  if (!el) continue;
  // (a second press on an open select closes it again)
  if (i > 0 && String(sel.className || '').indexOf('ant-select-open') >= 0) break;
  try { el.scrollIntoView({block: 'center'}); } catch (e) {}
  ['pointerdown', 'mousedown', 'mouseup', 'click'].forEach(function (n) {
    var Ev = n.indexOf('pointer') === 0 && window.PointerEvent ? PointerEvent : MouseEvent;
    el.dispatchEvent(new Ev(n, {bubbles: true, cancelable: true, view: window}));
  });
  try { el.click(); } catch (e) {}
}
return true;
)JS";

// One pass over the visible dropdowns for the row fill: the none option, else the first option.
const char* const kRowPickJs = R"JS(
var row = arguments[0];
var multi = row.querySelector('div.ant-select-multiple');
var dds = document.querySelectorAll('div.ant-select-dropdown:not(.ant-select-dropdown-hidden)');
for (var d = dds.length - 1; d >= 0; d--) {
  var r = dds[d].getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) continue;
  var opts = Array.from(dds[d].querySelectorAll('div.ant-select-item-option, div[role="option"]')).filter(function (o) {
    var b = o.getBoundingClientRect();  // (not the list's zero-size accessibility copy)
    return String(o.className || '').indexOf('disabled') < 0 && String(o.textContent || '').trim() && b.width > 0 && b.height > 0;
  });
  if (!opts.length) continue;
  for (var i = 0; i < opts.length; i++) {
    var t = String(opts[i].textContent || '').replace(/\s+/g, ' ').trim();
    if (t.toLowerCase().indexOf('none') < 0 && t.indexOf('无') < 0) continue;
    if (multi) {
      var tags = multi.querySelectorAll('.ant-select-selection-item');
      for (var k = 0; k < tags.length; k++) {
        var tt = String(tags[k].textContent || '');
        if (tt.indexOf('无') >= 0 || tt.toLowerCase().indexOf('none') >= 0) return 'already:' + tt.trim();
      }
    }
    var cls = String(opts[i].className || '');
    if (cls.indexOf('option-selected') >= 0 || opts[i].getAttribute('aria-selected') === 'true') return 'already:' + t;
    fire(opts[i].querySelector('.ant-select-item-option-content') || opts[i]);
    return t;
  }
  var first = opts[0];
  fire(first.querySelector('.ant-select-item-option-content') || first);
  return String(first.textContent || '').trim() || 'first';
}
return '';
)JS";

// The last way to pick in a multiple select. Replacing just the letters N, O and E is enough to
// compare without case: "无(None)" becomes "无(none)". Either the title attribute or the content
// text may match, and options of zero size are passed over because clicking them does nothing.
const char* const kClickNoneTitledJs = R"JS(
var opts = document.querySelectorAll('div.ant-select-dropdown:not(.ant-select-dropdown-hidden) div.ant-select-item-option');
for (var i = 0; i < opts.length; i++) {
  var c = opts[i].querySelector('.ant-select-item-option-content');
  var ts = [String(opts[i].getAttribute('title') || ''), c ? String(c.textContent || '') : ''];
  for (var j = 0; j < ts.length; j++) {
    var t = ts[j].replace(/N/g, 'n').replace(/O/g, 'o').replace(/E/g, 'e');
    if (t.indexOf('无(none)') < 0) continue;
    var r = opts[i].getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) continue;
    try { opts[i].scrollIntoView({block: 'nearest'}); } catch (e) {}
    opts[i].click();
    return true;
  }
}
return false;
)JS";

// Makes the row lose focus as a user leaving it would: its focused control is blurred, or, when
// focus is elsewhere, its select's input is focused and then blurred (focus alone opens no antd
// select). False when the row has nothing to focus.
const char* const kLeaveRowJs = R"JS(
var row = arguments[0], a = document.activeElement;
if (!a || a === document.body || !row.contains(a)) {
  a = row.querySelector('input.ant-select-selection-search-input, input[role="combobox"], input:not([type="hidden"]), textarea');
  if (!a) return false;
  try { a.focus({preventScroll: true}); } catch (e) { return false; }
}
a.blur();
return true;
)JS";

// Appended to the XPath of a form area. contains(.,…) tests the label's full text including nested
// elements, so a label that wraps its words in further spans still matches, in Chinese or in
// English.
const char* const kFindRowXpathTail =
    "//div[contains(@class,'attr-form-item') or contains(@class,'ant-form-item-row')]"
    "[.//span[contains(@class,'attr-label')][contains(.,'高关注化学品') or contains(.,'High-concerned')]]";

}  // namespace

// A requested stop leaves here as AutomationAborted, so no step after a pause runs once the run is
// stopped.
void HighConcernRows::pause(double seconds) { fill::pause_or_stop(engine_, seconds); }

void HighConcernRows::escape_body() { (void)engine_.page_widgets().escape_body(); }

// nullopt means there was no driver or the script failed. A script that ran and returned null
// still gives a value, so callers also check for the type they expect.
std::optional<webdriver::ScriptValue> HighConcernRows::js(const std::string& body, const std::vector<webdriver::Arg>& args) {
    auto d = engine_.driver();
    if (!d) return std::nullopt;
    auto r = d->execute(body, args);
    if (!r) return std::nullopt;
    return *r;
}

// Costs a script call each time; code that already holds a RowState uses its multi flag instead.
bool HighConcernRows::_attr_row_has_multi_ant_select(const Element& row) {
    return _high_concern_row_multi_select(row).has_value();
}

// A row without a multiple select and a failed script both come back as nullopt, so callers treat
// a failed read like a row of the single kind.
std::optional<Element> HighConcernRows::_high_concern_row_multi_select(const Element& row) {
    if (row.empty()) return std::nullopt;
    auto r = js("return arguments[0].querySelector(arguments[1]);", {row, std::string(kMultiCss)});
    return r ? r->element() : std::nullopt;
}

// An empty id is a normal result: the picking script then skips the lookup by id and goes by the
// select's own input and the visible dropdowns.
std::string HighConcernRows::_high_concern_combo_listbox_id(const Element& multi) {
    auto r = js("var i = arguments[0].querySelector('input[role=combobox], input[role=searchbox]');"
                "return i ? (i.getAttribute('aria-controls') || i.getAttribute('aria-owns') || '') : '';",
                {multi});
    return r && r->json().is_string() ? r->json().get<std::string>() : "";
}

// Takes all facts about the row in one script, so they describe the same moment and cost one round
// trip. An empty row gives the default state, with read false.
HighConcernRows::RowState HighConcernRows::state_of(const Element& row) {
    RowState st;
    if (row.empty()) return st;
    // kReadChosenJs returns from its top level and reads arguments[0], so it is wrapped in a
    // function and called with the row, which becomes that function's own first argument. The text
    // is built once and kept. The body uses __vis without defining it, so it runs through
    // page_script and not through js.
    static const std::string script = std::string("function readChosen() {") + kReadChosenJs + R"JS(}
var row = arguments[0];
var md = row.querySelector('div.ant-select-multiple'), tag = false;
if (md) {
  for (const it of md.querySelectorAll('.ant-select-selection-item')) {
    const t = (__vis(it) || String(it.getAttribute('title') || '')).trim();
    if (t && t.indexOf('请') < 0 && t.toLowerCase().indexOf('please select') < 0) { tag = true; break; }
  }
}
return {multi: row.querySelector(arguments[1]), multiDiv: !!md, tag: tag, reading: String(readChosen(row) || '')};
)JS";
    auto r = engine_.page_widgets().page_script(script, {row, std::string(kMultiCss)});
    // When the combined script gives no record, the same facts are gathered by separate calls,
    // which may see the row at slightly different moments.
    if (!r || !r->is_record()) {
        // One read at a time.
        st.multi_select = _high_concern_row_multi_select(row);
        st.multi = st.multi_select.has_value();
        st.reading = _read_high_concern_chosen_from_row(row);
        auto m = js("return arguments[0].querySelector('div.ant-select-multiple');", {row});
        if (auto multi = m ? m->element() : std::nullopt) {
            st.multi_div = true;
            st.tag = engine_.page_widgets()._ant_select_multi_has_selection(*multi);
        }
        // Set after the separate reads too, so read stays false only for an empty row.
        st.read = true;
        return st;
    }
    st.multi_select = (*r)["multi"].element();
    st.multi = st.multi_select.has_value();
    st.multi_div = (*r)["multiDiv"].truthy();
    st.tag = (*r)["tag"].truthy();
    st.reading = text::trim((*r)["reading"].text());
    st.read = true;
    return st;
}

// An empty reading in the state triggers a fresh look at the page through the widget helpers. The
// result can therefore be newer than the state, and it costs a lookup and further calls for each
// select.
std::string HighConcernRows::chosen(const Element& row, const RowState& st) {
    return st.reading.empty() ? chosen_by_selects(row) : st.reading;
}

// For a div.ant-select-multiple the rendered tag alone decides, even if some text was read from
// the row. For other rows a chosen text is the only evidence there is.
bool HighConcernRows::tag_present(const Element& row, const RowState& st) {
    if (st.multi_div) return st.tag;
    return !chosen(row, st).empty();
}

// Text found by the script is returned trimmed; a failed script, a non-string result or blank text
// leads to the per-select reading.
std::string HighConcernRows::_read_high_concern_chosen_from_row(const Element& row) {
    auto zero = rows_.zero_wait_unless_open();
    if (row.empty()) return "";
    auto r = js(kReadChosenJs, {row});
    if (r && r->json().is_string() && !text::trim(r->json().get<std::string>()).empty())
        return text::trim(r->json().get<std::string>());
    return chosen_by_selects(row);
}

// Returns the label of the first select, in document order, that has a selection, whereas the
// script keeps the last acceptable item. Multiple and single selects need different selection
// tests, and a label that is blank or equals the placeholder 请选择 is skipped so that the next
// select gets its turn.
std::string HighConcernRows::chosen_by_selects(const Element& row) {
    auto zero = rows_.zero_wait_unless_open();
    auto& widgets = engine_.page_widgets();
    auto d = engine_.driver();
    if (!d || row.empty()) return "";
    auto sels = row.find_all(By::css("div.ant-select"));
    if (!sels) return "";
    for (const auto& s : *sels) {
        const bool multiple = widgets._is_ant_select_multiple_container(s);
        if ((multiple && widgets._ant_select_multi_has_selection(s)) || (!multiple && widgets._ant_select_has_real_selection(s))) {
            std::string label = widgets._get_ant_select_chosen_label(s);
            if (!text::trim(label).empty() && text::trim(label) != "请选择") return text::trim(label);
        }
    }
    return "";
}

// Reads the row anew on each call, which is what the fills need right after a click or key press.
bool HighConcernRows::_high_concern_multi_tag_present(const Element& row) {
    if (row.empty()) return false;
    return tag_present(row, state_of(row));
}

// Returns the shown choice, or "" when the row still has to be filled. The loop over the selects
// is reached only when neither the script nor the per-select reading found a text.
std::string HighConcernRows::_high_concern_row_already_filled(const Element& row) {
    auto zero = rows_.zero_wait_unless_open();
    if (row.empty()) return "";
    const RowState st = state_of(row);
    // Text in a multiple select without a rendered tag does not count as an answer, so this test
    // has to come before the reading is returned.
    if (st.multi && !tag_present(row, st)) return "";
    std::string reading = chosen(row, st);
    if (!reading.empty()) return reading;
    auto& widgets = engine_.page_widgets();
    auto sels = row.find_all(By::css("div.ant-select"));
    if (!sels) return "";
    for (const auto& s : *sels) {
        if (widgets._is_ant_select_multiple_container(s)) {
            if (widgets._ant_select_multi_has_selection(s)) return widgets._get_ant_select_chosen_label(s);
        } else if (widgets._ant_select_has_real_selection(s)) {
            return widgets._get_ant_select_chosen_label(s);
        }
    }
    return "";
}

// Returns "no-option-found" for a missing driver, a failed script and a result that is not text,
// so callers have one failure value to test.
std::string HighConcernRows::_js_pick_high_concern_none_option(Session* driver, const std::optional<Element>& multi,
                                                               const std::string& listbox_dom_id) {
    if (driver == nullptr) return "no-option-found";
    std::vector<webdriver::Arg> args;
    // A missing select is sent as null and not left out, because the script finds the listbox id
    // by its position as the second argument.
    if (multi) args.emplace_back(*multi);
    else args.emplace_back(Json(nullptr));
    args.emplace_back(listbox_dom_id);
    auto r = driver->execute(std::string(kNoneLikeJs) + kPickNoneJs, args);
    if (!r || !r->json().is_string()) return "no-option-found";
    return r->json().get<std::string>();
}

std::string HighConcernRows::_fill_high_concern_multi_none_row(const Element& row, bool fast) {
    return multi_none_row(row, fast, nullptr);
}

// Makes up to three attempts to get a none tag rendered and returns the chosen text, or "" on
// failure. Within an attempt the ways of picking run in order: option script, keyboard, click by
// title. Each later one runs only while no tag is shown, as a second pick could undo the first.
std::string HighConcernRows::multi_none_row(const Element& row, bool fast, const RowState* known) {
    auto zero = rows_.zero_wait_unless_open();
    auto d = engine_.driver();
    if (!d || row.empty()) return "";
    // A state passed by the caller saves a read, but it must be fresh: a tag that appeared after
    // it was taken would go unnoticed by the first attempt.
    auto multi = known ? known->multi_select : _high_concern_row_multi_select(row);
    if (!multi) return "";
    // The row as it stands now serves the first attempt too: only the scroll and the lookups of
    // the selector and listbox come between.
    const RowState entry = known ? *known : state_of(row);
    if (tag_present(row, entry)) return chosen(row, entry);
    auto& widgets = engine_.page_widgets();
    const double p = fast ? 0.05 : 0.1;
    widgets._scroll_attr_row_into_view(row, fast);
    std::optional<Element> selector;
    std::string listbox;
    // Fetches the selector and listbox id in one call; if that gives no record, they are looked up
    // separately. Without a selector there is nothing to press and the method gives up.
    if (auto parts = js("var m = arguments[0], i = m.querySelector('input[role=combobox], input[role=searchbox]');"
                        "return {sel: m.querySelector('.ant-select-selector'),"
                        "        lb: i ? (i.getAttribute('aria-controls') || i.getAttribute('aria-owns') || '') : ''};",
                        {*multi});
        parts && parts->is_record()) {
        selector = (*parts)["sel"].element();
        listbox = (*parts)["lb"].text();
    } else {
        if (auto found = multi->find(By::css(".ant-select-selector"))) selector = *found;
        if (selector) listbox = _high_concern_combo_listbox_id(*multi);
    }
    if (!selector) return "";
    // Later attempts read the row again before touching it, because the previous attempt's pick
    // may have been rendered late and picking again would remove it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        engine_._abort_if_stopped();
        if (const RowState st = attempt == 0 ? entry : state_of(row); tag_present(row, st)) {
            std::string reading = chosen(row, st);
            if (!reading.empty()) return reading;
        }
        // Closes a dropdown that may still be open, since pressing an open select would close it
        // and leave no options to pick.
        escape_body();
        pause(p);
        if (!widgets._click_open_ant_select_selector(*multi, *selector, fast)) {
            pause(fast ? 0.12 : 0.2);
            continue;
        }
        // Options may load after the dropdown opens. The first attempt allows 1.0 for them, later
        // ones 1.35. The result is not checked, because the picking script itself reports when it
        // finds nothing.
        widgets._wait_ant_select_dropdown_has_options(listbox, attempt == 0 ? 1.0 : 1.35, fast);
        const std::string picked = _js_pick_high_concern_none_option(d.get(), multi, listbox);
        // The script clicked nothing here because it saw a none tag. If the fresh state does not
        // confirm that tag, control falls through to the other ways of picking.
        if (picked.rfind("already-selected:", 0) == 0) {
            if (const RowState st = state_of(row); tag_present(row, st)) return chosen(row, st);
        } else if (picked != "no-option-found") {
            pause(fast ? 0.08 : 0.12);
        }
        bool present = _high_concern_multi_tag_present(row);
        if (!present) {
            // ArrowDown moves the highlight and Enter chooses it. This must not run while a tag is
            // shown, because Enter on a chosen option of a multiple select removes it. The key
            // results are dropped; the next reading of the row decides.
            if (auto inp = multi->find(By::css("input[role=combobox], input[role=searchbox]"))) {
                (void)inp->send_keys(webdriver::keys::ArrowDown);
                pause(p);
                (void)inp->send_keys(webdriver::keys::Enter);
                pause(fast ? 0.1 : 0.15);
            }
            present = _high_concern_multi_tag_present(row);
        }
        if (!present) {
            auto clicked = d->execute(kClickNoneTitledJs);
            if (clicked && clicked->truthy()) pause(fast ? 0.08 : 0.12);
        }
        // A label alone is not enough: the row must also show the tag when read once more. The
        // first two attempts wait 1.0 for the tag, the last one 1.35.
        const std::string label = widgets._wait_ant_select_multi_tag(*multi, attempt < 2 ? 1.0 : 1.35, fast);
        if (!label.empty() && _high_concern_multi_tag_present(row)) {
            widgets._dismiss_ant_select_dropdown(*multi, fast);
            return label;
        }
        widgets._dismiss_ant_select_dropdown(*multi, fast);
        pause(fast ? 0.1 : 0.15);
    }
    // One more reading after the attempts catches a tag rendered only after the last wait ended.
    const RowState st = state_of(row);
    return tag_present(row, st) ? chosen(row, st) : "";
}

// Opens the row's select once, then repeats pick and read until a choice shows or the time is up.
// kRowPickJs takes the none option and falls back to the first option of a dropdown without one,
// so the returned text need not be a none answer.
std::string HighConcernRows::_js_fill_high_concern_none_in_row(const Element& row) {
    auto d = engine_.driver();
    if (!d || row.empty()) return "";
    std::string reading = _read_high_concern_chosen_from_row(row);
    if (!reading.empty()) return reading;
    engine_.page_widgets()._scroll_attr_row_into_view(row, true);
    (void)d->execute(kOpenRowSelectJs, {row});
    auto& clock = engine_.clock();
    // Each pass pauses for 0.07, so the 1.8 allow about 26 passes at most, fewer as the script
    // calls take time themselves.
    const double deadline = clock.now() + 1.8;
    while (clock.now() < deadline) {
        engine_._abort_if_stopped();
        auto r = d->execute(std::string(kNoneLikeJs) + kRowPickJs, {row});
        const std::string res = r && r->json().is_string() ? r->json().get<std::string>() : "";
        pause(0.07);
        const RowState st = state_of(row);
        reading = chosen(row, st);
        // Unless the script reported an existing choice, any chosen text ends the loop. After an
        // "already:" report the row must pass the tag test as well, so a multiple select is not
        // accepted on its text alone.
        if (!reading.empty() && res.rfind("already:", 0) != 0) {
            escape_body();
            return reading;
        }
        if (res.rfind("already:", 0) == 0 && !reading.empty() && tag_present(row, st)) {
            escape_body();
            return reading;
        }
    }
    // Closes the dropdown before the last reading, which is strict for both kinds of select: a
    // text and the tag test are required.
    escape_body();
    const RowState st = state_of(row);
    reading = chosen(row, st);
    return !reading.empty() && tag_present(row, st) ? reading : "";
}

// Returns the chosen text, or "" when no way of filling led to a visible choice. The keyword is a
// rule's option and may be blank; the none option is tried ahead of it in either branch.
std::string HighConcernRows::_fill_high_concern_chemical_attr_row(const Element& row, const std::string& keyword, bool fast) {
    auto zero = rows_.zero_wait_unless_open();
    auto d = engine_.driver();
    if (!d || row.empty()) return "";
    std::string label = rows_._read_attr_form_row_label(row);
    if (label.empty()) label = "高关注化学品";
    const auto kws = AutomationEngine::_high_concern_option_keywords(keyword);
    auto& widgets = engine_.page_widgets();
    widgets._scroll_attr_row_into_view(row, fast);
    const RowState start = state_of(row);
    const bool multiple = start.multi;
    std::string reading = chosen(row, start);
    // Text in a multiple select without a tag is not taken as an answer, so such a row goes on to
    // be filled.
    if (!reading.empty() && (!multiple || tag_present(row, start))) return reading;

    if (multiple) {
        // The state read above is handed on to spare a second read, so nothing that changes the
        // row may be put between the two.
        std::string res = multi_none_row(row, fast, &start);
        // Runs only after the none attempts failed. A blank keyword is replaced by "无(None)", so
        // this fill has a text to look for.
        if (res.empty()) res = widgets._fill_ant_select_multi_in_row(row, text::trim(keyword).empty() ? "无(None)" : keyword, fast);
        const RowState after = state_of(row);
        if (!res.empty() && tag_present(row, after)) return res;
        reading = chosen(row, after);
        if (!reading.empty() && tag_present(row, after)) return reading;
        // With fast false the slower timings have been used already, so a repeat would gain
        // nothing. With fast true the none attempts run once more with longer pauses.
        if (!fast) return "";
        res = _fill_high_concern_multi_none_row(row, false);
        return !res.empty() && _high_concern_multi_tag_present(row) ? res : "";
    }

    std::string res = _js_fill_high_concern_none_in_row(row);
    if (!res.empty()) return res;
    auto sels = row.find_all(By::css("div.ant-select:not(.ant-select-multiple)"));
    if (sels) {
        for (const auto& s : *sels) {
            engine_._abort_if_stopped();
            // Read for every select because a pick in an earlier one may have shown up only now.
            reading = _read_high_concern_chosen_from_row(row);
            if (widgets._ant_select_has_real_selection(s) && !reading.empty()) {
                widgets._dismiss_ant_select_dropdown(s, fast);
                return reading;
            }
            // An empty keyword sets no match terms, and together with first = true it lets the
            // widget take the first option. The row label is cut to 24 characters for the call.
            auto try_pick = [&](const std::string& kw, bool first) {
                PageWidgets::OpenPickOptions o;
                o.fast = fast;
                o.pick_first_if_no_match = first;
                if (!kw.empty()) o.match_terms = std::vector<std::string>{text::to_lower(kw)};
                return widgets._open_ant_select_and_pick_option(s, kw, text::char_prefix(label, 24), o);
            };
            bool done = false;
            // Keywords are tried in their given order and the first successful pick ends the
            // search. Only when none succeeds is the first option accepted.
            for (const auto& kw : kws)
                if ((done = try_pick(kw, false))) break;
            if (!done) done = try_pick("", true);
            reading = _read_high_concern_chosen_from_row(row);
            if (done && !reading.empty()) {
                widgets._dismiss_ant_select_dropdown(s, fast);
                return reading;
            }
        }
    }
    // A second run of the script route. It starts by reading the row, so a pick from the loop that
    // shows up late is returned without another click.
    return _js_fill_high_concern_none_in_row(row);
}

// The answer is only tested for being non-blank; it is not compared with what the row shows. The
// tag test comes before the validation wait, so a multiple select without a tag fails without
// waiting.
bool HighConcernRows::_high_concern_answer_stands(const Element& row, const std::string& answer) {
    if (row.empty() || text::trim(answer).empty()) return false;
    if (_attr_row_has_multi_ant_select(row) && !_high_concern_multi_tag_present(row)) return false;
    if (rows_._wait_attr_row_validation_clear(row)) return true;
    // A page that checks the row only when it loses focus keeps the message until then.
    auto left = js(kLeaveRowJs, {row});
    // A row with nothing to focus fails here without a second wait, since its message cannot be
    // cleared by a blur.
    return left && left->truthy() && rows_._wait_attr_row_validation_clear(row);
}

// Returns an empty Element when there is no driver or no match. The required area is searched
// before the product area, so a row there wins.
Element HighConcernRows::_find_high_concern_chemical_attr_row(Session* driver) {
    auto zero = rows_.zero_wait_unless_open();
    if (driver == nullptr) return {};
    for (const char* area : {AttrFormRows::REQUIRED_AREA, AttrFormRows::PRODUCT_AREA}) {
        auto found = driver->find_all(By::xpath(std::string(area) + kFindRowXpathTail));
        if (!found) continue;
        for (const auto& el : *found) {
            auto shown = el.displayed();
            // Only a definite "not displayed" skips a row; if the check itself fails, the row is
            // taken as shown.
            if (!shown || *shown) return el;
        }
    }
    return {};
}

}  // namespace quorrel::attributes
