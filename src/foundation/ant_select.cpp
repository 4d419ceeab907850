// Select anatomy and state reads, openers, the chosen label and the no-match fallback, and the
// in-page option pickers.
#include "foundation/ant_select.h"
#include "foundation/browser_wait.h"

#include "foundation/option_text.h"
#include "foundation/text_util.h"
#include "foundation/virtual_list_script.h"
#include "foundation/webdriver/keys.h"

#include <chrono>
#include <thread>

namespace quorrel {

using webdriver::Arg;
using webdriver::By;
using webdriver::ScriptValue;
namespace keys = webdriver::keys;
using Clock = std::chrono::steady_clock;

namespace {

// Helpers every page script of the drivers can use.
constexpr const char* kPrelude = R"JS(
const __vis = (el) => { if (!el) return ''; try { if (!el.getClientRects || !el.getClientRects().length) return ''; } catch (e) { return ''; } return String(el.innerText || '').trim(); };
const __txt = (el) => (el ? String(el.textContent || '').trim() : '');
const __cls = (el) => { if (!el) return ''; const c = el.className; if (typeof c === 'string') return c; if (c && typeof c.baseVal === 'string') return c.baseVal; return (el.getAttribute && el.getAttribute('class')) || ''; };
// A dropdown that is closing keeps its place (unhidden) while its leave motion runs; it is
// another select's leftover, never the popup of the select being driven.
const __closing = (d) => /(^|\s)ant-slide-(up|down)-leave(\s|$)/.test(__cls(d));
const __shown = (d) => !!d && !d.classList.contains('ant-select-dropdown-hidden') && !__closing(d);
// A popup still running its opening motion moves and scales under the pointer.
const __entering = (d) => /(^|\s)ant-slide-(up|down)-(enter|appear)(\s|$)/.test(__cls(d));
const __big = (d) => { const r = d.getBoundingClientRect(); return r.width > 40 && r.height > 16; };
const __unhidden = () => Array.from(document.querySelectorAll('div.ant-select-dropdown:not(.ant-select-dropdown-hidden)')).filter((d) => !__closing(d));
const __visibleDropdown = () => { const ds = __unhidden(); for (let i = ds.length - 1; i >= 0; i--) if (__big(ds[i])) return ds[i]; return null; };
// The listbox id a select names (aria-controls, else aria-owns, of its search input).
const __lidOf = (root) => { if (!root) return ''; const inp = root.querySelector('input.ant-select-selection-search-input, input[role="combobox"]'); return inp ? String(inp.getAttribute('aria-controls') || inp.getAttribute('aria-owns') || '').trim() : ''; };
// The dropdown holding a listbox (antd's hidden accessibility list sits inside the select's own
// popup): the dropdown; null when the page does not hold the listbox (the select has not opened
// yet, so it has no popup); undefined without an id or for a listbox outside any dropdown.
const __dropdownOf = (lid) => { if (!lid) return undefined; let el = null; try { el = document.getElementById(lid); } catch (e) {} if (!el) return null; return el.closest('div.ant-select-dropdown') || undefined; };
// A select's own open dropdown: through its listbox (a popup that antd reuses may stand anywhere
// in the document); the page's visible dropdown only for a select that names no listbox.
const __openDropdownOf = (root, lid) => { const own = __dropdownOf(lid || __lidOf(root)); if (own !== undefined) return own && __shown(own) && __big(own) ? own : null; return __visibleDropdown(); };
// A select open by its marker, its input's aria-expanded or its own dropdown shown.
const __isOpen = (root) => { if (__cls(root).indexOf('ant-select-open') >= 0) return true; const inp = root.querySelector('input.ant-select-selection-search-input, input[role="combobox"]'); if (inp && inp.getAttribute('aria-expanded') === 'true') return true; return !!__openDropdownOf(root); };
// Where the pickers look for options: the dropdown holding the listbox (nothing while it is
// closed or not there), else the listbox element itself and the unhidden dropdowns, newest first.
const __searchRoots = (lid) => { const own = __dropdownOf(lid); if (own !== undefined) return own && __shown(own) ? [own] : []; const out = []; if (lid) { const el = document.getElementById(lid); if (el) out.push(el); } const ds = __unhidden(); for (let i = ds.length - 1; i >= 0; i--) out.push(ds[i]); return out; };
const __setValue = (inp, v) => { try { inp.focus(); } catch (e) {} let ok = false; try { const proto = Object.getPrototypeOf(inp); const d = Object.getOwnPropertyDescriptor(proto, 'value') || Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value'); if (d && d.set) { d.set.call(inp, v); ok = true; } } catch (e) {} if (!ok) inp.value = v; for (const t of ['input', 'change', 'keyup']) inp.dispatchEvent(new Event(t, { bubbles: true })); };
// rc-select keeps a zero-size accessibility copy of a few options (role=option, the value as its
// text) beside the real list; clicking it does nothing, so pickers pass it over.
const __ghost = (o) => { if (String(o.getAttribute('role') || '') !== 'option' || __cls(o).indexOf('ant-select-item-option') >= 0) return false; const r = o.getBoundingClientRect(); return r.width === 0 || r.height === 0; };
// The last virtual-list holder of an open dropdown (within the given dropdown when one is given);
// a holder of a hidden or closing popup belongs to another select.
const __lastOpenHolder = (dd) => { const hs = Array.from((dd || document).querySelectorAll('.rc-virtual-list-holder')); for (let i = hs.length - 1; i >= 0; i--) { const p = hs[i].closest('div.ant-select-dropdown'); if (!p || __shown(p)) return hs[i]; } return null; };
const __clickSeq = (el) => { for (const t of ['pointerdown', 'mousedown', 'mouseup', 'click']) { try { el.dispatchEvent(new MouseEvent(t, { bubbles: true, cancelable: true, view: window })); } catch (e) {} } try { el.click(); } catch (e) {} };
// A lower-cased option text's parts that an exact term must equal: the whole, the part before
// "(" and each bracketed part.
const __optParts = (l) => { const n = l.replace(/（/g, '(').replace(/）/g, ')').replace(/\s+/g, ' ').trim(); const out = [n]; const i = n.indexOf('('); if (i >= 0) { out.push(n.slice(0, i).trim()); for (const m of n.matchAll(/\(([^)]*)\)/g)) out.push(m[1].trim()); } return out; };
// How a lower-cased option text fits an exact term: 2 equal to a part, 1 a single letter that
// may lead (the wanted value is that letter) and leads a part before a CJK character or a sign
// ("l" and "l码"), else 0.
const __exactFit = (l, p, lead) => { const parts = __optParts(l); if (parts.indexOf(p) >= 0) return 2; if (!lead || !/^[a-z]$/.test(p)) return 0; for (const x of parts) if (x.length > 1 && x[0] === p && /^\s*(?:[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]|[^\p{L}\p{N}\s])/u.test(x.slice(1))) return 1; return 0; };
)JS";

// The form item of a select is the div carrying the class token ant-form-item itself; the
// token's relatives (ant-form-item-row, ant-form-item-control-input-content, ...) are inner
// parts of the same Form.Item and hold only the control.
const std::string kFormItemClass = "contains(concat(' ',normalize-space(@class),' '),' ant-form-item ')";

}  // namespace

// The log callback is moved in and may be empty: log() tests it before each call, so a caller
// without a logger can pass an empty one.
PageWidgets::PageWidgets(DomProbes& probes, BrowserLogFn log_fn, PageWidgetHooks* hooks)
    : probes_(probes), log_fn_(std::move(log_fn)), hooks_(hooks) {}

void PageWidgets::log(const std::string& message, const std::string& level) const {
    if (log_fn_) log_fn_(message, level);
}

void PageWidgets::sleep_s(double seconds) {
    browser_wait::pause_seconds(seconds);
}

// ---------------------------------------------------------------------------------------------
// helpers

std::optional<ScriptValue> PageWidgets::js(const std::string& body, const std::vector<Arg>& args) const {
    // An empty result means there was no driver or the script failed. A script that ran and
    // returned null still gives a ScriptValue, so callers that care about the difference test the
    // optional first and is_null() after it. The prelude is put in front of the body as plain
    // text, which is why bodies can use its helpers without declaring them.
    auto d = driver();
    if (!d) return std::nullopt;
    auto r = d->execute(std::string(kPrelude) + body, args);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// Same contract as js(), but for bodies that finish later: WebDriver appends a callback as the
// last script argument, and the body has to call it on each path or the call ends only with the
// script timeout. kVirtualListPick is written this way.
std::optional<ScriptValue> PageWidgets::js_async(const std::string& body, const std::vector<Arg>& args) const {
    auto d = driver();
    if (!d) return std::nullopt;
    auto r = d->execute_async(std::string(kPrelude) + body, args);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// A missing driver, a failed query and a query without matches all give an empty vector, so
// callers cannot tell them apart and simply go on to their next way of finding the element.
std::vector<webdriver::Element> PageWidgets::xpath_all(const std::string& xpath) const {
    auto d = driver();
    if (!d) return {};
    auto r = d->find_all(By::xpath(xpath));
    if (!r) return {};
    return std::move(*r);
}

// The XPath has to begin with a dot, as in ".//input": a leading "//" would search the whole
// document even though the query starts from the scope element.
std::vector<webdriver::Element> PageWidgets::xpath_all_in(const Element& scope, const std::string& xpath) const {
    auto r = scope.find_all(By::xpath(xpath));
    if (!r) return {};
    return std::move(*r);
}

// querySelector looks at descendants only, so the scope element itself is not returned even when
// it fits the selector. A selector without a match makes the page return null.
std::optional<webdriver::Element> PageWidgets::css_first(const Element& scope, const std::string& css) const {
    auto v = js("return arguments[0].querySelector(arguments[1]);", {scope, css});
    if (!v) return std::nullopt;
    return v->element();
}

bool PageWidgets::displayed(const Element& el) const {
    auto r = el.displayed();
    return !r || *r;  // a failing test counts as displayed
}

// Asks the browser about one element after another and stops at the first hit. Because displayed()
// counts a failed check as displayed, the element returned here may be one whose state could not
// be read.
std::optional<webdriver::Element> PageWidgets::first_displayed(const std::vector<Element>& els) const {
    for (const auto& e : els)
        if (displayed(e)) return e;
    return std::nullopt;
}

// An absent attribute, an empty one and a failed read all come back as "". Code that must tell a
// failed read apart has to call attribute() itself.
std::string PageWidgets::attr(const Element& el, const std::string& name) const {
    auto r = el.attribute(name);
    if (!r || !r->has_value()) return "";
    return **r;
}

// A WebDriver click scrolls the element into view and fails when something else would receive the
// click, so false is a useful signal for callers to try pointer_click() or script_click() next.
bool PageWidgets::native_click(const Element& el) const { return static_cast<bool>(el.click()); }

// Runs inside the page with no check for covering elements, so it gets through where a native
// click is refused. True only says that the script ran, not that the widget reacted; openers read
// the expanded state afterwards.
bool PageWidgets::script_click(const Element& el) const {
    auto d = driver();
    return d && static_cast<bool>(d->execute("arguments[0].click();", {el}));
}

// Moves the pointer onto the element, rests there and clicks in one action chain, giving hover
// handlers time to run. The pause is in seconds and is cut to whole milliseconds: 0.06 becomes 60
// ms. Nothing reaches the browser until perform().
bool PageWidgets::pointer_click(const Element& el, double pause) const {
    auto d = driver();
    if (!d) return false;
    auto a = d->actions();
    a.move_to(el).pause(std::chrono::milliseconds(static_cast<long long>(pause * 1000))).click();
    return static_cast<bool>(a.perform());
}

bool PageWidgets::scroll_center(const Element& el) const {
    auto d = driver();
    return d && static_cast<bool>(d->execute(
                    "arguments[0].scrollIntoView({block:'center', inline:'nearest'});", {el}));
}

bool PageWidgets::escape_body() const {
    auto d = driver();
    if (!d) return false;
    // The body found last time takes the key while its page lives; a body of a page that is gone
    // (or of another session) refuses it, and the current page's body is looked up.
    if (body_ && body_->send_keys(keys::Escape)) return true;
    // Dropped before the lookup, so that a failed lookup leaves no dead reference behind for the
    // next call to try.
    body_.reset();
    auto body = d->find(By::tag_name("body"));
    if (!body) return false;
    body_ = *body;
    return static_cast<bool>(body->send_keys(keys::Escape));
}

// The caller's selector decides which input is read; aria-controls wins over aria-owns. An empty
// result is meaningful further on: without an id the pickers cannot tie a popup to this select and
// search the page's unhidden dropdowns instead.
std::string PageWidgets::listbox_id_of(const Element& root, const std::string& input_css) const {
    auto v = js(R"JS(
const inp = arguments[0].querySelector(arguments[1]);
if (!inp) return '';
return inp.getAttribute('aria-controls') || inp.getAttribute('aria-owns') || '';
)JS",
                {root, input_css});
    return v ? text::trim(v->text()) : "";
}

// ---------------------------------------------------------------------------------------------
// anatomy and state reads

std::string PageWidgets::_get_ant_select_chosen_label(const Element& root) {
    // Reads only the first selection item. Its visible text comes first; when the item is not
    // rendered or has no text, __vis gives '' and the title attribute stands in. Placeholder
    // wording is not filtered here, unlike in _read_ant_select_chosen_label().
    auto v = js(R"JS(
const it = arguments[0].querySelector('.ant-select-selection-item');
if (!it) return '';
const t = __vis(it);
return t || String(it.getAttribute('title') || '').trim();
)JS",
                {root});
    return v ? text::trim(v->text()) : "";
}

std::string PageWidgets::_ant_select_form_item_text(const Element& root) {
    // Climbs from the parent and stops at the nearest div with the exact class token
    // ant-form-item. Splitting the class list matters: a substring test would stop at an inner div
    // such as ant-form-item-row, whose text need not include the label. The text returned covers
    // the whole item, label and control together.
    auto v = js(R"JS(
let n = arguments[0].parentElement;
while (n) {
  if (n.tagName === 'DIV' && __cls(n).split(/\s+/).indexOf('ant-form-item') >= 0) return __vis(n);
  n = n.parentElement;
}
return '';
)JS",
                {root});
    return v ? text::trim(v->text()) : "";
}

// Refuses a select only on positive evidence: a form item with text that lacks the hint. An empty
// hint, a select outside any form item and a text that could not be read all count as a match, so
// callers are not blocked where there is nothing to compare.
bool PageWidgets::_ant_select_matches_form_label(const Element& root, const std::string& label_hint) {
    const std::string hint = text::trim(label_hint);
    if (hint.empty()) return true;
    const std::string item = _ant_select_form_item_text(root);
    if (item.empty()) return true;
    return text::contains(item, hint);
}

std::optional<webdriver::Element> PageWidgets::_find_ant_select_by_form_label(const std::string& label_hint) {
    if (label_hint.empty() || !driver()) return std::nullopt;
    // The hint goes into the XPath as a proper string literal, so a quote in it neither breaks
    // the query nor changes what it selects.
    const std::string lit = option_text::xpath_literal(label_hint);
    // The scopes go from the two specific sections to the whole body, and the first displayed hit
    // ends the search. A label that occurs in several places therefore resolves to packageInfo
    // before complianceInfo, and to the rest of the page last.
    for (const char* scope : {"//div[@id='packageInfo']", "//div[@id='complianceInfo']", "//body"}) {
        const std::string s(scope);
        // The first query wants the hint inside a label or div of the form item, the second
        // accepts it in any descendant and so runs only when the first shows nothing displayed.
        // The class test for ant-select is a substring test that also fits inner parts such as
        // ant-select-selector; results come in document order, so the outer div precedes its
        // parts.
        const std::string xp1 = s + "//div[" + kFormItemClass + "][.//label[contains(normalize-space(.)," + lit +
                                ")] or .//div[contains(normalize-space(.)," + lit + ")]]//div[contains(@class,'ant-select')]";
        const std::string xp2 = s + "//div[" + kFormItemClass + "][.//*[contains(normalize-space(.)," + lit +
                                ")]]//div[contains(@class,'ant-select')]";
        for (const auto& xp : {xp1, xp2}) {
            if (auto hit = first_displayed(xpath_all(xp))) return hit;
        }
    }
    return std::nullopt;
}

// Tries the most specific clue first: the input id, then the two XPaths, then the label alone. A
// candidate from the first two steps must also agree with the label hint, which catches an id or a
// path that now points at a neighbouring field.
std::optional<webdriver::Element> PageWidgets::_resolve_ant_select_root_for_pick(const std::string& input_id,
                                                                                 const std::string& form_label_hint,
                                                                                 const std::string& select_xpath,
                                                                                 const std::string& fallback_select_xpath) {
    const std::string iid = text::trim(input_id);
    if (!iid.empty()) {
        const std::string lit = option_text::xpath_literal(iid);
        for (const std::string& xp :
             {"//div[contains(@class,'ant-select')][.//input[@id=" + lit + "]]",
              "//div[contains(@class,'ant-select-selector')][.//input[@id=" + lit +
                  "]]/ancestor::div[contains(@class,'ant-select')][1]"}) {
            // Hidden matches are skipped. A displayed one in the wrong form item is logged and the
            // search goes on, so one call can log the warning several times and still succeed
            // through a later candidate. With an empty hint the first displayed match is taken.
            for (const auto& el : xpath_all(xp)) {
                if (!displayed(el)) continue;
                if (_ant_select_matches_form_label(el, form_label_hint)) return el;
                log("  ⚠️ input#" + iid + " 所在表单项与「" + form_label_hint + "」不符，尝试按标签重定位…", "WARNING");
            }
        }
    }
    for (const std::string& raw : {select_xpath, fallback_select_xpath}) {
        const std::string xp = text::trim(raw);
        if (xp.empty()) continue;
        auto els = xpath_all(xp);
        // Only the first element of each XPath is considered, and it is not tested for being
        // displayed, unlike the matches by input id. A mismatch with the label moves on to the
        // fallback path.
        if (!els.empty() && _ant_select_matches_form_label(els.front(), form_label_hint)) return els.front();
    }
    if (!text::trim(form_label_hint).empty()) return _find_ant_select_by_form_label(form_label_hint);
    return std::nullopt;
}

// With a root this asks about that select; without one it asks whether the page shows any dropdown
// of usable size at all. The null argument is what switches the script to the second question. A
// failed script counts as closed.
bool PageWidgets::_searchable_ant_select_is_open(const std::optional<Element>& root) {
    std::vector<Arg> args;
    if (root) args.emplace_back(*root);
    else args.emplace_back(nullptr);
    auto v = js(R"JS(
const root = arguments[0];
if (root) return __isOpen(root);
return !!__visibleDropdown();
)JS",
                args);
    return v && v->truthy();
}

std::optional<webdriver::Element> PageWidgets::_find_visible_ant_select_dropdown() {
    if (!driver()) return std::nullopt;
    // The page script is asked first because it answers in one round trip and also skips popups
    // too small to be real. The XPath search below runs when the script fails or finds nothing,
    // and it has no size test.
    if (auto v = js("return __visibleDropdown();"))
        if (auto e = v->element()) return e;
    auto els = xpath_all(
        "//div[contains(@class,'ant-select-dropdown')][not(contains(@class,'ant-select-dropdown-hidden'))]"
        "[not(contains(@class,'ant-slide-up-leave'))][not(contains(@class,'ant-slide-down-leave'))]");
    // Walks backwards so that the dropdown latest in the document wins, as in the page script.
    // Here a failed display check rules the element out, the reverse of displayed(): a popup that
    // cannot be confirmed must not be picked from.
    for (auto it = els.rbegin(); it != els.rend(); ++it) {
        auto r = it->displayed();
        if (r && *r) return *it;
    }
    return std::nullopt;
}

std::optional<webdriver::Element> PageWidgets::_find_ant_select_dropdown_for_root(const std::string& listbox_id) {
    const std::string lid = text::trim(listbox_id);
    if (!lid.empty() && driver()) {
        // The select's own popup decides: a closed or closing one is no dropdown of this select,
        // and another select's popup is never taken in its place.
        auto v = js(R"JS(
const own = __dropdownOf(arguments[0]);
if (own === undefined) return 'none';
return own && __shown(own) ? own : null;
)JS",
                    {lid});
        // Three answers are kept apart. 'none' means the id leads to no dropdown, so the visible
        // one is used instead. Null means this select's popup is closed, closing or not rendered
        // yet, and is handed on without a fallback. Otherwise the popup itself is returned. A
        // failed script is treated like 'none'.
        if (v && v->text() != "none") return v->element();
    }
    return _find_visible_ant_select_dropdown();
}

const char* const PageWidgets::SETTLE_LEFT_JS = R"JS(
const __settleLeft = (d) => {
  if (!__entering(d)) return 0;
  let left = 0;
  try {
    for (const a of d.getAnimations()) {
      const t = a.effect ? a.effect.getComputedTiming() : null;
      if (t && typeof t.endTime === 'number' && typeof a.currentTime === 'number') left = Math.max(left, t.endTime - a.currentTime);
    }
  } catch (e) {}
  return Math.max(20, Math.ceil(left)) / 1000;
};
)JS";

// True means only that the motion has ended and then_into_view was scrolled into view. Running out
// of time, a failed script and a call without an option to scroll all give false, so false does
// not prove that the popup is still moving.
bool PageWidgets::wait_dropdown_settled(const Element& dropdown, double limit, double known_left,
                                        const std::optional<Element>& then_into_view) const {
    // While the opening motion runs, the page tells how long it has left (the longest running
    // animation of the popup; 0.02 s when it cannot tell), and that long is waited at once. The
    // reading that finds the motion ended scrolls the option the caller clicks next.
    const auto t0 = Clock::now();
    // A remaining time the caller already knows is waited out first, which saves one page read.
    // Zero or less makes the loop begin with a reading.
    double left = known_left;
    while (true) {
        if (left <= 0) {
            auto v = js(std::string(SETTLE_LEFT_JS) + R"JS(
const left = __settleLeft(arguments[0]);
if (left > 0 || !arguments[1]) return {left: left, scrolled: false};
arguments[1].scrollIntoView({block: 'nearest'});
return {left: 0, scrolled: true};
)JS",
                        {dropdown, then_into_view ? webdriver::Arg(*then_into_view) : webdriver::Arg(nullptr)});
            // A removed popup or a failed script leaves no number to read, and waiting longer
            // would not bring one, so the wait ends at once.
            if (!v || !(*v)["left"].json().is_number()) return false;
            left = (*v)["left"].json().get<double>();
            if (left <= 0) return (*v)["scrolled"].truthy();
        }
        const double spent = std::chrono::duration<double>(Clock::now() - t0).count();
        if (spent >= limit) return false;
        // The sleep is cut to what is left of the limit. With a limit of 0.3 s, 0.25 s spent and
        // 0.12 s of motion to go, it sleeps 0.05 s, reads once more and gives up if the popup is
        // still entering.
        sleep_s(std::min(left, limit - spent));
        // Forces a fresh reading after the sleep. The reported time is only an estimate, and the
        // option can be scrolled only by a reading that sees the motion ended.
        left = 0;
    }
}

// Stricter than _find_ant_select_dropdown_for_root(): the popup must also exceed 40 by 16 pixels,
// so one that is unhidden but not laid out yet counts as closed. The page's visible dropdown is
// used only for a select without a listbox of its own.
std::optional<webdriver::Element> PageWidgets::open_dropdown_of(const Element& root) const {
    auto v = js("return __openDropdownOf(arguments[0]);", {root});
    if (!v) return std::nullopt;
    return v->element();
}

bool PageWidgets::_is_ant_select_auto_complete(const Element& root) {
    auto r = root.attribute("class");
    if (!r || !r->has_value()) return false;
    return text::contains(text::to_lower(**r), "ant-select-auto-complete");
}

// Reads the live value property of the inputs, which follows typing, where the value attribute
// would not. The first text that is neither blank nor a placeholder wins, and "" covers both no
// such text and a failed read.
std::string PageWidgets::_read_ant_select_combobox_value(const Element& root) {
    auto v = js(R"JS(
const out = [];
for (const inp of arguments[0].querySelectorAll("input.ant-select-selection-search-input, input[role='combobox']")) out.push(String(inp.value || ''));
return out;
)JS",
                {root});
    if (!v || !v->is_list()) return "";
    for (const auto& item : v->items()) {
        const std::string t = text::trim(item.text());
        if (!t.empty() && !option_text::_is_select_placeholder_text(t)) return t;
    }
    return "";
}

bool PageWidgets::_is_select_placeholder_text(const std::string& s) { return option_text::_is_select_placeholder_text(s); }

// Gives three answers: false for a real selection, true for a placeholder or no selection item,
// and nothing when the select has left the page. A missing driver and other script errors count as
// placeholder, so a waiting caller keeps trying.
std::optional<bool> PageWidgets::placeholder_or_gone(const Element& root) const {
    auto d = driver();
    if (!d) return true;
    // Calls execute() directly because js() drops the error kind, which is needed to recognise a
    // stale reference.
    auto v = d->execute(std::string(kPrelude) + R"JS(
const it = arguments[0].querySelector('.ant-select-selection-item');
if (!it) return null;
return __vis(it);
)JS",
                        {root});
    // Has to come before the general failure test below, which would report a vanished select as
    // an ordinary placeholder and keep the wait loop asking the page about it.
    if (v.is(webdriver::ErrorKind::StaleElementReference)) return std::nullopt;
    if (!v || v->is_null()) return true;
    return option_text::is_placeholder_selection_text(v->text());
}

// A select that has left the page is reported as showing a placeholder, since no selection can be
// read from it.
bool PageWidgets::_ant_select_selection_is_placeholder(const Element& root) { return placeholder_or_gone(root).value_or(true); }

bool PageWidgets::_wait_ant_select_non_placeholder(const Element& root, double timeout) {
    const auto deadline = std::chrono::system_clock::now() +
                          std::chrono::microseconds(static_cast<long long>(std::max(0.06, timeout) * 1e6));
    // Short waits poll faster so that they still get several readings: 0.2 s polls every 28 ms,
    // 0.3 s every 40 ms and 1 s every 120 ms. The deadline is at least 0.06 s away, so even a
    // timeout of zero allows more than one look.
    const double interval = timeout <= 0.22 ? 0.028 : (timeout <= 0.35 ? 0.04 : 0.12);
    // A select that left the page (a table re-rendered by the pick, say) never comes back under
    // its old reference: the wait runs out its time without asking the page again.
    bool gone = false;
    while (true) {
        if (!gone) {
            const auto placeholder = placeholder_or_gone(root);
            if (placeholder && !*placeholder) return true;
            gone = !placeholder;
        }
        // Tested after the reading, so the select is read at least once and the last sleep is
        // still followed by a reading. The wait can overrun its timeout by about one interval plus
        // the time of the script.
        if (std::chrono::system_clock::now() >= deadline) return false;
        sleep_s(interval);
    }
}

// ---------------------------------------------------------------------------------------------
// openers, chosen label, fallback

const char* const PageWidgets::CHOSEN_RAW_JS = R"JS(
const __chosenRaw = (r) => {
  const c = __cls(r);
  const ac = c.indexOf('ant-select-multiple') < 0 && c.toLowerCase().indexOf('ant-select-auto-complete') >= 0;
  const values = [];
  if (ac) for (const inp of r.querySelectorAll("input.ant-select-selection-search-input, input[role='combobox']")) values.push(String(inp.value || ''));
  const items = [], sel = r.querySelectorAll('.ant-select-selection-item');
  for (const it of [...sel, ...r.querySelectorAll('.ant-select-selection-overflow-item')]) items.push(__vis(it) || String(it.getAttribute('title') || '').trim());
  let hasSel = false;
  for (const it of sel) {
    const t = (__vis(it) || String(it.getAttribute('title') || '')).trim();
    if (t && t.indexOf('请') < 0 && t.toLowerCase().indexOf('please select') < 0) { hasSel = true; break; }
  }
  return {values: values, items: items, hasSel: hasSel};
};
)JS";

// Takes the object built by CHOSEN_RAW_JS and applies the text filters on this side. In the items,
// selection texts stand before overflow chips, so a multiple select yields its first acceptable
// chip and not a joined list. The hasSel flag is not consulted here.
std::string PageWidgets::chosen_label_of(const ScriptValue& raw) {
    // An auto-complete's input values first (read only for one), then the selection and chip texts.
    for (const auto& item : raw["values"].items()) {
        const std::string t = text::trim(item.text());
        if (!t.empty() && !option_text::_is_select_placeholder_text(t)) return t;
    }
    for (const auto& item : raw["items"].items()) {
        const std::string t = text::trim(item.text());
        if (option_text::is_chosen_label_text(t)) return t;
    }
    return "";
}

// One page script gathers all the texts, so they come from the same moment and cost one round
// trip. No root, a failed read and a select without a choice all give "".
std::string PageWidgets::_read_ant_select_chosen_label(const std::optional<Element>& root) {
    if (!root) return "";
    auto v = js(std::string(CHOSEN_RAW_JS) + "return __chosenRaw(arguments[0]);", {*root});
    return v ? chosen_label_of(*v) : "";
}

bool PageWidgets::_is_ant_select_multiple_container(const Element& root) {
    auto r = root.attribute("class");
    return r && r->has_value() && text::contains(**r, "ant-select-multiple");
}

bool PageWidgets::_ant_select_is_expanded(const Element& root) {
    // Three signs are accepted because they need not change at the same moment: aria-expanded on a
    // search input, the open class on the root, and an open dropdown. For a select that names no
    // listbox the last sign is the page's visible dropdown, whichever select it belongs to.
    auto v = js(R"JS(
const r = arguments[0];
try {
  for (const inp of r.querySelectorAll('input.ant-select-selection-search-input'))
    if (String(inp.getAttribute('aria-expanded') || '').trim().toLowerCase() === 'true') return true;
} catch (e) {}
try { if (__cls(r).toLowerCase().indexOf('ant-select-open') >= 0) return true; } catch (e) {}
return !!__openDropdownOf(r);
)JS",
                {root});
    return v && v->truthy();
}

bool PageWidgets::_click_open_ant_select_selector(const Element& root, const std::optional<Element>& selector, bool fast) {
    if (!driver() || !selector) return false;
    // An already open select is left alone, because a further click on the selector can close it
    // again. The same check after each attempt keeps the second click from undoing a first one
    // that worked.
    if (_ant_select_is_expanded(root)) return true;
    scroll_center(*selector);
    const double pause = fast ? 0.04 : 0.12;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The first attempt is a plain native click, the second a pointer move with a 20 ms rest
        // for widgets that react only to real pointer movement. The script click steps in when
        // either one reports failure, not when the click merely had no effect; the expanded check
        // covers that case.
        bool clicked = attempt == 1 ? native_click(*selector) : pointer_click(*selector, 0.02);
        if (!clicked) script_click(*selector);
        sleep_s(pause);
        if (_ant_select_is_expanded(root)) return true;
    }
    return false;
}

// Returns true only once the select reads as expanded, whatever the clicks reported. Fast mode
// hands each candidate to _click_open_ant_select_selector(), which makes up to two attempts; slow
// mode makes one attempt per candidate with longer rests.
bool PageWidgets::_open_ant_select_dropdown(const Element& root, bool fast) {
    if (!driver()) return false;
    if (_ant_select_is_expanded(root)) return true;
    std::vector<Element> candidates;
    for (const char* css : {".ant-select-selector", ".ant-select-selection", "input.ant-select-selection-search-input"})
        if (auto e = css_first(root, css)) candidates.push_back(*e);
    // The root is clicked only when none of the known inner parts exists. Otherwise the parts are
    // tried in the order listed, from the selector box to the search input.
    if (candidates.empty()) candidates.push_back(root);
    for (const auto& c : candidates) {
        scroll_center(c);
        if (fast) {
            if (_click_open_ant_select_selector(root, c, true)) return true;
            continue;
        }
        sleep_s(0.06);
        // Each weaker click runs only if the one before it reported failure, so a candidate
        // normally gets a single click. Firing all three could open the dropdown and close it
        // again.
        if (!pointer_click(c, 0.06))
            if (!native_click(c)) script_click(c);
        sleep_s(0.14);
        if (_ant_select_is_expanded(root)) return true;
    }
    // One last reading for a dropdown that opened after the rest given to the last candidate.
    return _ant_select_is_expanded(root);
}

// True means the text was put into the input, not that any option matched it; the caller still has
// to pick. Blank text, a missing input and a refused click give false, and then nothing has been
// typed.
bool PageWidgets::_search_ant_select_combobox_text(const Element& root, const std::string& value, bool fast) {
    const std::string t = text::trim(value);
    if (t.empty() || !driver()) return false;
    auto inputs = xpath_all_in(root, ".//input[@role='combobox' or @role='searchbox']");
    if (inputs.empty()) return false;
    if (!native_click(inputs.front())) return false;
    sleep_s(fast ? 0.02 : 0.05);
    // __setValue goes through the prototype's value setter and fires the events itself, because
    // React ignores a value assigned directly to an input it controls. The new text replaces the
    // old one whole. Only a failed script is tested here, not the value it returns.
    if (!js("__setValue(arguments[0], arguments[1]); return true;", {inputs.front(), t})) return false;
    sleep_s(fast ? 0.05 : 0.1);
    return true;
}

std::optional<std::string> PageWidgets::_ant_select_fallback_after_no_match(const Element& root,
                                                                            const std::optional<Element>& selector,
                                                                            const std::string& listbox_id,
                                                                            const std::string& search_text, bool fast) {
    if (!driver()) return std::nullopt;
    const std::string st = text::trim(search_text);
    auto accepted = [](const std::string& r) { return !r.empty() && r != "no-option-found"; };
    // With a search text this branch decides alone: it returns the picked option or nothing and
    // does not go on to the reopening passes below, which pick without a keyword.
    if (!st.empty()) {
        auto inputs = xpath_all_in(root, ".//input[@role='combobox' or @role='searchbox']");
        if (inputs.empty()) return std::nullopt;
        if (!native_click(inputs.front())) return std::nullopt;
        sleep_s(fast ? 0.015 : 0.05);
        // Select-all comes first in the key sequence so that the typed text replaces what an
        // earlier search left in the input. Real key presses are used here, unlike the scripted
        // value in _search_ant_select_combobox_text().
        if (!inputs.front().send_keys(keys::select_all() + st)) return std::nullopt;
        sleep_s(fast ? 0.04 : 0.1);
        // When the text fits no option, the picker falls through to the first usable one. The
        // string returned may therefore be unrelated to the search text, and a caller that needs a
        // true match has to compare the two.
        const std::string r = _js_select_option_keyword_or_first(st, listbox_id);
        if (accepted(r)) return r;
        return std::nullopt;
    }
    // A pass opens the select if needed and takes the first usable option. If that fails, Escape
    // and a click on the selector reopen it, so the second pass starts from a newly opened list.
    for (int pass = 0; pass < 2; ++pass) {
        if (!_ant_select_is_expanded(root) && selector) {
            script_click(*selector);
            sleep_s(fast ? 0.05 : 0.1);
        }
        if (_ant_select_is_expanded(root)) {
            const std::string r = _js_select_option_keyword_or_first(std::nullopt, listbox_id);
            if (accepted(r)) return r;
        }
        escape_body();
        sleep_s(fast ? 0.03 : 0.08);
        // This click follows the second pass too, so when nothing is returned the dropdown may
        // still be open.
        if (selector) script_click(*selector);
        sleep_s(fast ? 0.04 : 0.09);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// in-page pickers

bool PageWidgets::_js_click_first_ant_select_option() {
    // Takes no listbox id, so it works on whatever the page shows: first the rendered rows of the
    // last open virtual list, then any enabled option outside hidden or closing dropdowns. With
    // several popups open it cannot say whose option it clicked. The reported text falls back to
    // 'ok', so only null means that nothing was clicked.
    auto v = js(R"JS(
const report = (el) => { el.scrollIntoView({block: 'center', behavior: 'instant'}); el.click(); return el.getAttribute('title') || 'ok'; };
const holder = __lastOpenHolder(null);
const inner = holder ? holder.querySelector('.rc-virtual-list-holder-inner') : null;
if (inner) {
  const opts = inner.querySelectorAll('.ant-select-item-option:not(.ant-select-item-option-disabled)');
  if (opts.length) return report(opts[0]);
}
for (const o of document.querySelectorAll('.ant-select-item-option:not(.ant-select-item-option-disabled)')) {
  const dd = o.closest('div.ant-select-dropdown');
  if (dd && !__shown(dd)) continue;
  if (getComputedStyle(o).display !== 'none') return report(o);
}
return null;
)JS");
    return v && !v->is_null() && v->truthy();
}

namespace {

// The virtual-list search runs as an asynchronous page script: the list renders the rows of a
// new scroll position only after the script yields, so each round waits until they show.
constexpr const char* kVirtualListPick = R"JS(
const done = arguments[arguments.length - 1];
const pieces = arguments[0] || [];
const lid = arguments[1] || '';
const pickFirst = !!arguments[2];
const limit = arguments[3];
const lowered = pieces.map((p) => String(p).toLowerCase()).filter((p) => p);
// Pieces that fit only by equality with the option, its part before "(" or a bracketed part,
// and those of them that may lead an option as its first letter.
const exact = new Set((arguments[4] || []).map((p) => String(p).toLowerCase()));
const leads = new Set((arguments[5] || []).map((p) => String(p).toLowerCase()));
const optText = (o) => String(o.getAttribute('title') || __vis(o) || o.textContent || '').trim();
// 2 for a full fit, 1 for a letter leading the option ("l" and "l码"), 0 for none.
const fitOf = (t) => {
  const l = t.toLowerCase();
  if (!l) return 0;
  let best = 0;
  for (const p of lowered) best = Math.max(best, exact.has(p) ? __exactFit(l, p, leads.has(p)) : (l === p || l.indexOf(p) >= 0 || p.indexOf(l) >= 0 ? 2 : 0));
  return best;
};
const findDropdown = () => {
  const own = __dropdownOf(lid);
  if (own !== undefined) return own && __shown(own) ? own : null;
  const ds = __unhidden();
  for (let i = ds.length - 1; i >= 0; i--) if (ds[i].offsetParent) return ds[i];
  return ds.length ? ds[ds.length - 1] : null;
};
const scan = (dd) => {
  const opts = Array.from(dd.querySelectorAll('.ant-select-item-option:not(.ant-select-item-option-disabled)'));
  let lead = null;
  for (const o of opts) {
    const f = fitOf(optText(o));
    if (f === 2) return o;
    if (f === 1 && !lead) lead = o;
  }
  if (lead) return lead;
  if (pickFirst && opts.length) return opts[0];
  return null;
};
const click = (o) => { const t = optText(o); o.scrollIntoView({block: 'nearest', behavior: 'instant'}); o.click(); return t; };
(async () => {
  const dd = findDropdown();
  if (!dd) return '';
  let hit = scan(dd);
  if (hit) return click(hit);
  const holder = dd.querySelector('.rc-virtual-list-holder');
  if (!holder) return '';
  await __cq_listScrollTo(holder, 0);
  for (let round = 0; round < limit; round++) {
    hit = scan(dd);
    if (hit) return click(hit);
    const ch = holder.clientHeight || 0;
    const step = Math.max(72, ch ? ch * 0.75 : 200);
    await __cq_listScrollTo(holder, Math.min(holder.scrollTop + step, holder.scrollHeight));
    if (holder.scrollTop + holder.clientHeight >= holder.scrollHeight - 2) {
      hit = scan(dd);
      return hit ? click(hit) : '';
    }
  }
  return '';
})().then((r) => done(r || ''), () => done(''));
)JS";

}  // namespace

// Returns the text of the clicked option, or "" when nothing was clicked. The page script tests
// the rendered rows before scrolling, so a fitting option already on screen is clicked without
// moving the list. With pick_first, any enabled rendered row ends the search there, even if a
// better fit lies further down.
std::string PageWidgets::_js_pick_ant_select_in_virtual_list(const std::vector<std::string>& keywords,
                                                             const std::string& listbox_dom_id, bool pick_first,
                                                             int max_rounds, const std::string& target) {
    if (!driver()) return "";
    const auto pieces = option_text::split_option_keywords(keywords);
    // Without keywords no option could fit, so the script would scroll the whole list for nothing.
    if (pieces.empty() && !pick_first) return "";
    // Zero stands for the default of 36 rounds, and small or negative values are raised to 8: 5
    // gives 8, 50 stays 50. A round moves by three quarters of the visible height, at least 72
    // pixels. A 256 pixel list moves by 192, so a row cut off at the edge is seen again.
    const int limit = std::max(8, max_rounds == 0 ? 36 : max_rounds);
    Json list = Json::array(), exact = Json::array(), leads = Json::array();
    // Ordinary pieces fit when either text contains the other, so "cotton" fits "cotton 100%" and
    // also the shorter "cot". That is too loose for very short terms, so those are listed in exact
    // as well and must equal an option part. An exact "l" refuses "xl"; if it is in leads too, it
    // accepts "l码", but only when no rendered row fits fully.
    for (const auto& p : pieces) {
        list.push_back(p);
        if (!option_text::_is_exact_match_term(p)) continue;
        const std::string lowered = text::to_lower(option_text::_normalize_customs_match_text(p));
        exact.push_back(lowered);
        if (option_text::_term_may_lead_option(p, target)) leads.push_back(lowered);
    }
    // The scroll helpers have to precede the pick script that calls them. The order of the
    // arguments is fixed by the positions the script reads, with the WebDriver callback last. A
    // script that fails midway reports '', so it looks the same as no match.
    auto v = js_async(std::string(page_scripts::kVirtualListFns) + kVirtualListPick,
                      {list, text::trim(listbox_dom_id), pick_first, limit, exact, leads});
    return v ? text::trim(v->text()) : "";
}

// Works in stages, each reached only if the one before clicked nothing: the first option of a
// filtered list if asked for, the keyword among rendered options, the keyword through the virtual
// list, and the first usable option. The result is the clicked option's text or the marker
// "no-option-found", not an empty string.
std::string PageWidgets::_js_select_option_keyword_or_first(const std::optional<std::string>& keyword,
                                                            const std::string& listbox_id,
                                                            bool pick_first_after_search, const std::string& target) {
    const std::string lid = text::trim(listbox_id);
    // Looks only at the first root that holds options and takes its first enabled, laid-out one,
    // without comparing it to the keyword. If none there is usable, or the script fails, the
    // keyword stages follow.
    if (pick_first_after_search) {
        auto v = js(R"JS(
const ds = __searchRoots(arguments[0]);
for (let i = 0; i < ds.length; i++) {
  const opts = ds[i].querySelectorAll('.ant-select-item-option, div[role="option"]');
  if (!opts.length) continue;
  for (const o of opts) {
    if (__cls(o).indexOf('disabled') >= 0 || !o.offsetParent || __ghost(o)) continue;
    o.scrollIntoView({block: 'center', behavior: 'instant'});
    __clickSeq(o);
    return o.getAttribute('title') || __txt(o) || 'clicked';
  }
  break;
}
return 'no-option-found';
)JS",
                    {lid});
        if (v && v->text() != "no-option-found" && !v->text().empty()) return v->text();
    }
    const std::string kw = keyword ? text::trim(*keyword) : "";
    if (!kw.empty()) {
        // The highest score wins, and the earlier option on a tie. For "red", the option "red"
        // scores 1000, "red wine" 500, "dark red" 92 and "infrared lamp" 87, so shorter texts beat
        // longer ones among inner matches. A leading letter such as "l" in "l码" scores -1002 and
        // wins only if nothing fits fully. The first root with any fit ends the search.
        auto v = js(R"JS(
const kw = arguments[0];
const lid = arguments[1];
const exactOnly = !!arguments[2];  // a single letter or a short yes/no word: equality only
const lead = !!arguments[3];  // the letter may lead an option: it is the wanted value itself
const fitOf = (l) => (exactOnly ? __exactFit(l, kw, lead) : (l.indexOf(kw) >= 0 ? 2 : 0));
for (const root of __searchRoots(lid)) {
  let best = null, bestScore = -Infinity, bestText = '';
  for (const o of root.querySelectorAll("div.ant-select-item-option, div[role='option']")) {
    if (__cls(o).indexOf('disabled') >= 0 || __ghost(o)) continue;
    const t = (__vis(o) || __txt(o)).trim();
    if (!t) continue;
    const l = t.toLowerCase();
    const fit = fitOf(l);
    if (!fit) continue;
    // Equality first; a letter leading an option ("l码") only after every full fit.
    const score = l === kw || (exactOnly && fit === 2) ? 1000 : fit === 1 ? -1000 - t.length : (l.startsWith(kw) ? 500 : 100 - t.length);
    if (score > bestScore) { best = o; bestScore = score; bestText = t; }
  }
  if (best) {
    best.scrollIntoView({block: 'center', behavior: 'instant'});
    __clickSeq(best);
    return bestText;
  }
}
return null;
)JS",
                    {text::to_lower(kw), lid, option_text::_is_exact_match_term(kw),
                     option_text::_term_may_lead_option(kw, target)});
        if (v && !v->is_null() && !v->text().empty()) return v->text();
        // The scan above sees only rows that are in the page, while a long list renders just those
        // near its scroll position. This stage scrolls through the rest. pick_first is false so
        // that a miss does not end in an arbitrary row here.
        const std::string vl = _js_pick_ant_select_in_virtual_list({kw}, lid, false, 36, target);
        if (!vl.empty()) return vl;
    }
    // Also reached with a keyword that fitted nothing, so callers must compare the returned text
    // if the match matters. A known popup that is hidden or closing ends the stage at once, which
    // keeps it from clicking in another select's list. Otherwise virtual-list rows come before
    // other options, and disabled, undisplayed and zero-size copies are passed over.
    auto v = js(R"JS(
const usable = (o) => __cls(o).indexOf('disabled') < 0 && getComputedStyle(o).display !== 'none' && !__ghost(o);
const pick = (o) => { o.scrollIntoView({block: 'center', behavior: 'instant'}); __clickSeq(o); return o.getAttribute('title') || __txt(o) || 'clicked'; };
const own = __dropdownOf(arguments[0]);
if (own !== undefined && !(own && __shown(own))) return 'no-option-found';
const holder = __lastOpenHolder(own || null);
const inner = holder ? holder.querySelector('.rc-virtual-list-holder-inner') : null;
if (inner) for (const o of inner.querySelectorAll('.ant-select-item-option, div[role="option"]')) if (usable(o)) return pick(o);
const ds = __searchRoots(arguments[0]);
for (let i = 0; i < ds.length; i++)
  for (const o of ds[i].querySelectorAll('.ant-select-item-option, div[role="option"]')) if (usable(o)) return pick(o);
return 'no-option-found';
)JS",
                {lid});
    // A failed script is folded into the same marker, so callers need only one comparison to
    // detect that no option was reported as clicked.
    if (!v || v->text().empty()) return "no-option-found";
    return v->text();
}

}  // namespace quorrel
