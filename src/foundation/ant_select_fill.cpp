// Multi-select and auto-complete fills, and the fast fill of empty selects from placeholders.
#include "foundation/ant_select.h"

#include "foundation/ant_pick_util.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"

#include <chrono>

namespace quorrel {

using webdriver::Arg;
namespace keys = webdriver::keys;
using Clock = std::chrono::steady_clock;

namespace {

using ant_pick::accepted_pick;
using ant_pick::elapsed_s;

// Finds the input inside a select by its ARIA role. It serves both to look up the listbox id and
// to find the search text to clear, so a change here affects both uses.
constexpr const char* kComboboxCss = "input[role='combobox'], input[role='searchbox']";

// __resolve(placeholder): [root, selector] of the placeholder's select (the first ancestor with
// the class ant-select within 8 levels, else the last one reached), null for a detached node.
constexpr const char* kResolveFn = R"JS(
const __resolve = (n) => {
  if (!n || !n.isConnected) return null;
  let root = null, last = n;
  for (let i = 0; i < 8; i++) {
    const p = last.parentElement;
    if (!p) break;
    last = p;
    if (p.classList && p.classList.contains('ant-select')) { root = p; break; }
  }
  root = root || last;
  const sel = root.querySelector('div[class*="ant-select-selector"]') || root.querySelector('.ant-select-selector') || root;
  return [root, sel];
};
)JS";

// __stillEmpty(placeholder): whether the select behind the placeholder is still without a value.
constexpr const char* kStillEmptyFn = R"JS(
const __stillEmpty = (ph) => {
  // antd unmounts the placeholder once the select holds a value.
  if (!ph.isConnected) return false;
  const bad = (t) => t.toLowerCase().indexOf('please select') >= 0;
  const root = ph.closest('.ant-select');
  if (root) {
    const c = String(root.className || '');
    if (c.indexOf('ant-select-auto-complete') >= 0) {
      const inp = root.querySelector('input.ant-select-selection-search-input, input[role="combobox"]');
      const t = inp ? String(inp.value || '').trim() : '';
      return !(t && t.indexOf('请') < 0 && !bad(t));
    }
    for (const it of root.querySelectorAll('.ant-select-selection-item')) {
      const t = (__vis(it) || String(it.textContent || '')).trim();
      if (t && t.indexOf('请选择') < 0 && !bad(t)) return false;
    }
  }
  const t = (__vis(ph) || String(ph.textContent || '')).trim();
  return !!t && (t.indexOf('请') >= 0 || t.toLowerCase().indexOf('select') >= 0);
};
)JS";

}  // namespace

// ---------------------------------------------------------------------------------------------
// multi-select

bool PageWidgets::_ant_select_multi_has_selection(const Element& root) {
    // A chip counts only when its visible text, or its title if nothing is visible, is more than a
    // prompt. The test drops a text with 请 anywhere in it, so "请选择" is not a selection while
    // "Cotton" is.
    auto v = js(R"JS(
for (const it of arguments[0].querySelectorAll('.ant-select-selection-item')) {
  const t = (__vis(it) || String(it.getAttribute('title') || '')).trim();
  if (t && t.indexOf('请') < 0 && t.toLowerCase().indexOf('please select') < 0) return true;
}
return false;
)JS",
                {root});
    // A failed script reads as "no selection", so callers go on trying to fill instead of skipping
    // the select.
    return v && v->truthy();
}

// Polls until the label of a chosen tag can be read and returns "" when the time runs out or there
// is no root. The floor of 0.05 s leaves room for a first read even with a timeout of zero.
std::string PageWidgets::_wait_ant_select_multi_tag(const std::optional<Element>& root, double timeout_sec, bool fast) {
    if (!root) return "";
    const auto t0 = Clock::now();
    const double limit = std::max(0.05, timeout_sec);
    while (elapsed_s(t0) < limit) {
        std::string label = _read_ant_select_chosen_label(root);
        if (!label.empty()) return label;
        // The chip can appear between the label read above and this test, so a positive answer
        // triggers one more read before the loop sleeps.
        if (_ant_select_multi_has_selection(*root)) {
            label = _read_ant_select_chosen_label(root);
            if (!label.empty()) return label;
        }
        sleep_s(fast ? 0.04 : 0.07);
    }
    return "";
}

// Picks one option inside the page and returns its label, "already-selected:" plus the label when
// a chip already matches, or "no-option-found". The chip test comes before the click, so an option
// that is already chosen is not clicked again. Chips are compared loosely: equal, one containing
// the other, or both none-like.
std::string PageWidgets::_js_pick_multi_select_option(const std::optional<std::string>& keyword,
                                                      const std::string& listbox_id,
                                                      const std::optional<Element>& multi_root) {
    // The keyword is lowercased here because the script compares it with lowercased option texts.
    // Without a root the third argument is null, which leaves the chip list empty, so
    // "already-selected:" cannot come back.
    std::vector<Arg> args{text::to_lower(text::trim(keyword.value_or(""))), text::trim(listbox_id)};
    if (multi_root) args.emplace_back(*multi_root);
    else args.emplace_back(nullptr);
    // The best score wins and the earlier option keeps a tie. For "red", "Red" scores 1000, "Red
    // wine" 500 and "Dark red" 100 - 8 = 92. A none-like keyword gives 2500 to an option of at
    // most 24 characters that holds both 无 and "none". With an empty keyword every text starts
    // with it, so all candidates score 500 and the first enabled one with text is taken.
    auto v = js(R"JS(
const kw = arguments[0];
const lid = arguments[1];
const mroot = arguments[2];
const norm = (s) => String(s || '').replace(/\s+/g, ' ').trim();
const noneLike = (s) => { const x = String(s || ''); return x.toLowerCase().indexOf('none') >= 0 || x.indexOf('无') >= 0; };
const textOf = (o) => norm(__vis(o) || o.textContent || o.getAttribute('title') || '');
const chipMatches = (chip, label) => {
  if (!chip || !label) return false;
  const a = chip.toLowerCase(), b = label.toLowerCase();
  return a === b || a.indexOf(b) >= 0 || b.indexOf(a) >= 0 || (noneLike(a) && noneLike(b));
};
const chips = () => mroot ? Array.from(mroot.querySelectorAll('.ant-select-selection-item')).map((c) => norm(__vis(c) || c.getAttribute('title') || '')).filter((t) => t) : [];
const pickIn = (root) => {
  const all = Array.from(root.querySelectorAll('div.ant-select-item-option, div[role="option"]')).filter((o) => !__ghost(o));
  let best = null, bestScore = -Infinity, bestLabel = '';
  for (const o of all) {
    if (__cls(o).indexOf('disabled') >= 0 || __ghost(o)) continue;
    const t = textOf(o);
    if (!t) continue;
    const l = t.toLowerCase();
    if (kw && !(l.indexOf(kw) >= 0 || kw.indexOf(l) >= 0 || (noneLike(kw) && noneLike(l)))) continue;
    let s;
    if (kw && noneLike(kw) && t.indexOf('无') >= 0 && l.indexOf('none') >= 0 && t.length <= 24) s = 2500;
    else s = l === kw ? 1000 : (l.startsWith(kw) ? 500 : 100 - t.length);
    if (s > bestScore) { best = o; bestScore = s; bestLabel = t; }
  }
  if (!best && !kw && all.length) { best = all[0]; bestLabel = textOf(best); }
  if (!best) return null;
  for (const c of chips()) if (chipMatches(c, bestLabel)) return 'already-selected:' + bestLabel;
  best.scrollIntoView({block: 'nearest'});
  const content = best.querySelector('.ant-select-item-option-content') || best;
  for (const t of ['pointerdown', 'mousedown', 'mouseup', 'click']) {
    try { content.dispatchEvent(new MouseEvent(t, {bubbles: true, cancelable: true, view: window})); } catch (e) {}
  }
  try { content.click(); } catch (e) {}
  if (content !== best) { try { best.click(); } catch (e) {} }
  return bestLabel || 'clicked';
};
for (const r of __searchRoots(lid)) { const res = pickIn(r); if (res) return res; }
return 'no-option-found';
)JS",
                args);
    // A failed script is folded into the not-found answer, so callers have a single failure string
    // to handle.
    if (!v || v->text().empty()) return "no-option-found";
    return v->text();
}

// Closes dropdowns in two steps: Escape first, then a script for what is still open. The script
// touches the given select only if there is one, but it hides every visible select dropdown in the
// document, including those of other selects.
void PageWidgets::_dismiss_ant_select_dropdown(const std::optional<Element>& root, bool fast) {
    if (!driver()) return;
    const double pause = fast ? 0.02 : 0.05;
    escape_body();
    sleep_s(pause);
    // The select (when given) and then every open dropdown, in one script.
    (void)js(R"JS(
const r = arguments[0];
if (r) {
  const inp = r.querySelector("input[role='combobox'], input[role='searchbox']");
  if (inp) inp.blur();
  r.classList.remove('ant-select-open');
  r.setAttribute('aria-expanded', 'false');
}
for (const d of document.querySelectorAll('div.ant-select-dropdown'))
  if (!d.classList.contains('ant-select-dropdown-hidden')) d.classList.add('ant-select-dropdown-hidden');
)JS",
             {root ? webdriver::Arg(*root) : webdriver::Arg(nullptr)});
    sleep_s(pause);
}

// Empties the search text of a select, with real key presses first and a script as the substitute.
// It does nothing when there is no search input or when its text is already empty.
void PageWidgets::_clear_ant_select_search_input(const Element& root, bool fast) {
    if (!driver()) return;
    // The search input and its text in one script; an empty input is left alone: Backspace in
    // the empty search input of a multi-select removes its last chip.
    auto found = js("const i = arguments[0].querySelector(arguments[1]); return i ? {inp: i, value: String(i.value == null ? '' : i.value)} : null;",
                    {root, std::string(kComboboxCss)});
    std::optional<Element> inp;
    if (found) {
        if (!found->is_record()) return;  // no search input
        inp = (*found)["inp"].element();
        if (!inp) return;
        if ((*found)["value"].text().empty()) return;
    } else {
        // The script failed: the same reads one by one.
        inp = css_first(root, kComboboxCss);
        if (!inp) return;
        auto cur = inp->property("value");
        if (cur && cur->is_string() && cur->get<std::string>().empty()) return;
    }
    const double pause = fast ? 0.02 : 0.05;
    bool ok = native_click(*inp);
    if (ok) {
        sleep_s(pause);
        // Select-all comes first so that one Backspace removes the whole text. The chain stops at
        // the first key that fails, and then the script below takes over.
        ok = static_cast<bool>(inp->send_keys(keys::select_all())) && static_cast<bool>(inp->send_keys(keys::Backspace)) &&
             static_cast<bool>(inp->send_keys(keys::Delete));
        sleep_s(pause);
    }
    // A value assigned by script raises no events on its own, so input and change are dispatched
    // by hand for the page to notice the new text.
    if (!ok) {
        (void)js(R"JS(
const inp = arguments[0];
inp.focus();
inp.value = '';
inp.dispatchEvent(new Event('input', {bubbles: true}));
inp.dispatchEvent(new Event('change', {bubbles: true}));
)JS",
                 {*inp});
    }
}

// Fills an auto-complete select in up to two rounds of open, search and pick. It returns the value
// now in the box, the picked label if the box reads empty, or "" when the root is not an
// auto-complete, has no input or cannot be clicked.
std::string PageWidgets::_fill_ant_select_auto_complete(const Element& root, const std::optional<std::string>& pick_kw,
                                                        bool fast, bool fallback_first, bool force_overwrite) {
    if (!driver() || !_is_ant_select_auto_complete(root)) return "";
    const std::string kw = text::trim(pick_kw.value_or(""));
    const std::string cur = _read_ant_select_combobox_value(root);
    if (!cur.empty()) {
        // Without force_overwrite any present value wins, even one that does not fit the keyword.
        // With it, a fitting value is still kept and only another one is cleared. For example,
        // with the keyword "Cotton" a box showing "Cotton" is left as it is.
        if (!force_overwrite) return cur;
        if (!kw.empty() && option_text::_ant_select_choice_matches_target(cur, kw)) return cur;
        _clear_ant_select_search_input(root, fast);
    }
    auto inp = css_first(root, "input.ant-select-selection-search-input, input[role='combobox']");
    if (!inp) return "";
    // The listbox id points the option lookups at this select's own dropdown. aria-owns is read
    // only when aria-controls is missing or empty, and the id may still be empty after both.
    std::string lid = attr(*inp, "aria-controls");
    if (lid.empty()) lid = attr(*inp, "aria-owns");
    scroll_center(*inp);
    const double pause = fast ? 0.04 : 0.12;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The script click runs only when the native one fails. If both fail the method ends at
        // once, without using the second attempt.
        if (!native_click(*inp) && !script_click(*inp)) return "";
        sleep_s(pause);
        (void)inp->send_keys(keys::ArrowDown);
        sleep_s(pause);
        // The result of the wait is not checked, because with a keyword the typing below can still
        // bring up options, and the pick reports for itself when there are none.
        _wait_ant_select_dropdown_has_options(lid, 0.9, fast);
        if (!kw.empty()) {
            _search_ant_select_combobox_text(root, kw, fast);
            _wait_ant_select_dropdown_has_options(lid, 0.6, fast);
        }
        std::string r = _js_select_option_keyword_or_first(kw.empty() ? std::nullopt : std::optional<std::string>(kw), lid);
        // The second pick passes no keyword and so asks for the first option. It runs only when
        // the caller allows that substitute.
        if (!accepted_pick(r) && fallback_first) r = _js_select_option_keyword_or_first(std::nullopt, lid);
        if (accepted_pick(r)) {
            (void)inp->send_keys(keys::Enter);
            sleep_s(pause);
            // What the box shows after Enter takes precedence over the label the picker reported,
            // which is returned only when the box reads empty.
            const std::string value = _read_ant_select_combobox_value(root);
            return value.empty() ? r : value;
        }
        // Escape ends the failed round, so that the next click starts from a closed dropdown.
        escape_body();
        sleep_s(pause);
    }
    return _read_ant_select_combobox_value(root);
}

// Polls for at least one option that has text and is neither disabled nor rejected by __ghost. The
// test comes before the time check, so it runs at least once however short the timeout is. With
// 0.9 s and the slow pause of 0.07 s there are at most about 13 pauses.
bool PageWidgets::_wait_ant_select_dropdown_has_options(const std::string& listbox_id, double timeout, bool fast) {
    if (!driver()) return false;
    const std::string lid = text::trim(listbox_id);
    const auto t0 = Clock::now();
    const double limit = std::max(0.05, timeout);
    while (true) {
        auto v = js(R"JS(
for (const r of __searchRoots(arguments[0]))
  for (const o of r.querySelectorAll('.ant-select-item-option, div[role="option"]'))
    if (__cls(o).indexOf('disabled') < 0 && !__ghost(o) && (__vis(o) || __txt(o))) return true;
return false;
)JS",
                    {lid});
        if (v && v->truthy()) return true;
        if (elapsed_s(t0) >= limit) return false;
        sleep_s(fast ? 0.04 : 0.07);
    }
}

void PageWidgets::_scroll_attr_row_into_view(const Element& row, bool fast) {
    if (!driver()) return;
    scroll_center(row);
    sleep_s(fast ? 0.012 : 0.06);
}

// Fills the first multi-select of a row and returns its label, or "" when the row has none or no
// tag stays selected. Up to two attempts open the dropdown and try the candidate keywords in
// order. Success is judged by the tag the select shows, not by what the picker reported.
std::string PageWidgets::_fill_ant_select_multi_in_row(const Element& row, const std::optional<std::string>& pick_kw, bool fast) {
    if (!driver()) return "";
    auto multi = css_first(row, "div.ant-select-multiple");
    if (!multi) return "";
    // An existing chip ends the fill before the keyword is even looked at, so this method does not
    // replace or extend a selection.
    if (_ant_select_multi_has_selection(*multi)) {
        _dismiss_ant_select_dropdown(multi, fast);
        return _read_ant_select_chosen_label(multi);
    }
    auto selector = css_first(*multi, ".ant-select-selector");
    if (!selector) return "";
    const std::string row_label = hooks_ ? hooks_->_read_attr_form_row_label(row) : "";
    std::string kw = text::trim(pick_kw.value_or(""));
    const bool high_concern = hooks_ && hooks_->_is_high_concern_chemical_label(row_label);
    // On such a row a missing keyword becomes the "none" answer, so the first option is not taken
    // by default. A keyword from the caller still has priority.
    if (kw.empty() && high_concern) kw = "无(None)";
    const std::string lid = listbox_id_of(*multi, kComboboxCss);
    std::vector<std::string> candidates;
    if (!kw.empty()) candidates.push_back(kw);
    // The caller's keyword stays in front and duplicates are dropped, so no candidate is tried
    // twice in one attempt. high_concern is true only when hooks_ is set, which is why hooks_ is
    // used here without another test.
    if (high_concern)
        for (const auto& k : hooks_->_high_concern_option_keywords(std::nullopt))
            if (std::find(candidates.begin(), candidates.end(), k) == candidates.end()) candidates.push_back(k);
    // The empty string stands for "no keyword". It is turned into nullopt at the pick and there
    // means the first usable option; without this entry the candidate loop would not run at all.
    if (candidates.empty()) candidates.push_back("");

    const double fail_pause = fast ? 0.08 : 0.12;
    const double read_pause = fast ? 0.06 : 0.1;
    std::string label;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // On the second attempt the tag of the first may have turned up after its wait ended.
        // Checking again avoids picking another option on top of it.
        if (_ant_select_multi_has_selection(*multi)) {
            const std::string l = _read_ant_select_chosen_label(multi);
            if (!l.empty()) {
                _dismiss_ant_select_dropdown(multi, fast);
                return l;
            }
        }
        // When the select does not open, a label that can be read after all leads to the final
        // check below. Otherwise the first attempt closes everything and tries once more, and the
        // second gives up.
        if (!_click_open_ant_select_selector(*multi, selector, fast)) {
            if (!_read_ant_select_chosen_label(multi).empty()) break;
            if (attempt == 1) {
                _dismiss_ant_select_dropdown(multi, fast);
                sleep_s(fail_pause);
                continue;
            }
            break;
        }
        std::string pick;
        for (const auto& c : candidates) {
            const std::string r = _js_pick_multi_select_option(c.empty() ? std::nullopt : std::optional<std::string>(c), lid, multi);
            if (!accepted_pick(r)) continue;
            // The picker's chip comparison is loose, so its answer is believed only if the select
            // really holds a tag; otherwise the next candidate is tried. If the label cannot be
            // read, the prefix is cut off: "already-selected:Cotton" gives "Cotton".
            if (r.rfind("already-selected:", 0) == 0) {
                if (_ant_select_multi_has_selection(*multi)) {
                    std::string l = _read_ant_select_chosen_label(multi);
                    if (l.empty()) l = r.substr(std::string("already-selected:").size());
                    _dismiss_ant_select_dropdown(multi, fast);
                    return l;
                }
                continue;
            }
            pick = r;
            break;
        }
        // The fallback search runs only when no candidate produced a pick, and it works with the
        // main keyword, not with the whole candidate list.
        if (pick.empty()) {
            if (auto fb = _ant_select_fallback_after_no_match(*multi, selector, lid, kw, fast)) pick = *fb;
        }
        // The second attempt waits longer, 0.85 s instead of 0.65 s. If an option was picked but
        // no tag was seen, one more read follows after a short pause. The picked text alone does
        // not end the loop.
        label = _wait_ant_select_multi_tag(multi, attempt == 1 ? 0.65 : 0.85, fast);
        if (label.empty() && !pick.empty()) {
            sleep_s(read_pause);
            label = _read_ant_select_chosen_label(multi);
        }
        if (!label.empty()) break;
        _dismiss_ant_select_dropdown(multi, fast);
        sleep_s(fail_pause);
    }
    _dismiss_ant_select_dropdown(multi, fast);
    sleep_s(read_pause);
    // The select is read again after the dropdown is closed, and this last state decides. The
    // label seen in the loop is used only if a tag is present but cannot be read now; if the tag
    // is gone, the result is "". Leftover search text is cleared in either case.
    if (_ant_select_multi_has_selection(*multi)) {
        std::string l = _read_ant_select_chosen_label(multi);
        if (l.empty()) l = label;
        if (!l.empty()) {
            _clear_ant_select_search_input(*multi, fast);
            return l;
        }
    }
    _clear_ant_select_search_input(*multi, fast);
    return "";
}

// ---------------------------------------------------------------------------------------------
// fast fill from placeholders

std::pair<std::optional<webdriver::Element>, std::optional<webdriver::Element>>
PageWidgets::_resolve_ant_select_from_placeholder(const Element& placeholder) {
    // Gives the select's root and its selector box, or two empty values when the script fails or
    // the placeholder is detached. Because __resolve can end at a plain ancestor, a root found
    // here does not prove that there is an ant-select.
    auto v = js(std::string(kResolveFn) + "return __resolve(arguments[0]);", {placeholder});
    if (!v || !v->is_list() || v->size() < 2) return {std::nullopt, std::nullopt};
    return {v->at(0).element(), v->at(1).element()};
}

// Tells whether a select holds a value rather than a prompt. An auto-complete is judged by the
// text in its inputs, other selects by their chosen label or selection items. A missing root
// counts as no selection.
bool PageWidgets::_ant_select_has_real_selection(const std::optional<Element>& root) {
    if (!root) return false;
    // The auto-complete test, its search inputs' values, the chosen-label reading and the
    // selection-item test in one script; the reads one by one when it fails.
    static const std::string script = std::string(CHOSEN_RAW_JS) + R"JS(
const r = arguments[0];
const bad = (t) => t.indexOf('please select') >= 0;
const cls = String(r.className || '');
const out = {ac: cls.toLowerCase().indexOf('ant-select-auto-complete') >= 0, values: [], real: false};
if (out.ac) {
  for (const inp of r.querySelectorAll("input.ant-select-selection-search-input, input[role='combobox']")) out.values.push(String(inp.value || ''));
  return out;
}
out.raw = __chosenRaw(r);
for (const it of r.querySelectorAll('.ant-select-selection-item')) {
  const t = (__vis(it) || String(it.getAttribute('title') || '')).trim();
  if (t && t.indexOf('请选择') < 0 && !bad(t.toLowerCase())) out.real = true;
}
return out;
)JS";
    if (auto v = js(script, {*root}); v && v->is_record()) {
        // For an auto-complete the input values alone decide. Blank values and placeholder texts
        // are passed over, and the first other text is enough for true.
        if ((*v)["ac"].truthy()) {
            for (const auto& item : (*v)["values"].items()) {
                const std::string t = text::trim(item.text());
                if (!t.empty() && !option_text::_is_select_placeholder_text(t)) return true;
            }
            return false;
        }
        // Either source is enough: the label made from the raw reading, or a selection item whose
        // visible text or title is not a prompt.
        return !chosen_label_of((*v)["raw"]).empty() || (*v)["real"].truthy();
    }
    if (_is_ant_select_auto_complete(*root)) return !_read_ant_select_combobox_value(*root).empty();
    if (!_read_ant_select_chosen_label(root).empty()) return true;
    return false;
}

void PageWidgets::_clear_ant_select_stale_search_if_unselected(const std::optional<Element>& root, bool fast) {
    // Typed text counts as stale only while nothing is selected. Auto-complete selects are left
    // out because the text in their input is their value, and clearing it would undo a fill.
    if (!root || _ant_select_has_real_selection(root) || _is_ant_select_auto_complete(*root)) return;
    _clear_ant_select_search_input(*root, fast);
}

// Reports whether a row has a select without a value. A value from the row reader settles it at
// once. Otherwise one empty select is enough for true. Multiple selects are skipped in this scan,
// so they do not make a row count as unfilled.
bool PageWidgets::_row_ant_select_still_needs_fill(const std::optional<Element>& row) {
    if (!row) return false;
    // A failure of the row reader reaches the caller.
    if (hooks_ && !hooks_->_read_chosen_from_attr_row(*row).empty()) return false;
    auto v = js(R"JS(
const row = arguments[0];
const all = Array.from(row.querySelectorAll('div.ant-select'));
const ac = [], other = [];
for (const s of all) {
  const c = __cls(s);
  if (c.indexOf('ant-select-multiple') >= 0) continue;
  if (c.indexOf('ant-select-auto-complete') >= 0) ac.push(s); else other.push(s);
}
return [ac, other];
)JS",
                {*row});
    // If the selects cannot be listed, the row is taken as unfilled, so it gets a try instead of
    // being passed over.
    if (!v || !v->is_list() || v->size() < 2) return true;
    for (const auto& ac : v->at(0).elements())
        if (_read_ant_select_combobox_value(ac).empty()) return true;
    for (const auto& s : v->at(1).elements())
        if (!_ant_select_has_real_selection(s)) return true;
    return false;
}

// Asks the page script first and falls back to single reads only when that script fails. A missing
// placeholder counts as not empty.
bool PageWidgets::_ant_select_placeholder_still_empty(const std::optional<Element>& placeholder) {
    if (!placeholder) return false;
    auto v = js(std::string(kStillEmptyFn) + "return __stillEmpty(arguments[0]);", {*placeholder});
    if (v) return v->truthy();
    // A placeholder that left the page was unmounted by its select, which now holds a value (a
    // select that is re-rendered empty shows a new placeholder, which the caller finds anew).
    if (placeholder->tag_name().is(webdriver::ErrorKind::StaleElementReference)) return false;
    // The script failed otherwise: decide from what is left.
    auto [root, selector] = _resolve_ant_select_from_placeholder(*placeholder);
    // If no root or no text can be read, the answer leans towards empty. Failing that, the text
    // decides: "请选择" or "Please select" means empty, while "Cotton" or a blank text does not.
    if (!root) return true;
    if (_is_ant_select_auto_complete(*root)) return _read_ant_select_combobox_value(*root).empty();
    if (_ant_select_has_real_selection(root)) return false;
    auto t = placeholder->text();
    if (!t) return true;
    const std::string s = text::trim(*t);
    return !s.empty() && (text::contains(s, "请") || text::icontains(s, "select"));
}

// Checks many placeholders in one script, with results in the order of the input. An entry without
// a value means that the check of that placeholder threw; a nullopt for the whole means that the
// script gave no usable list. An empty input returns an empty list without running a script.
std::optional<std::vector<std::optional<bool>>> PageWidgets::_placeholders_still_empty(const std::vector<Element>& placeholders) {
    if (placeholders.empty()) return std::vector<std::optional<bool>>{};
    auto v = js(std::string(kStillEmptyFn) +
                    "return arguments[0].map((ph) => { try { return !!__stillEmpty(ph); } catch (e) { return null; } });",
                {placeholders});
    // Answers are matched to placeholders by position only, so a list of another length cannot be
    // used.
    if (!v || !v->is_list() || v->size() != placeholders.size()) return std::nullopt;
    std::vector<std::optional<bool>> out;
    for (size_t i = 0; i < placeholders.size(); ++i) {
        const auto item = v->at(i);
        if (item.is_null()) out.emplace_back(std::nullopt);
        else out.emplace_back(item.truthy());
    }
    return out;
}

std::string PageWidgets::_short_attr_search_term(const std::string& pick_kw) { return option_text::_short_attr_search_term(pick_kw); }

// Puts a query into the select's own input and, if its open dropdown has a search box, into that
// as well. True means that the input was found, not that matching options have appeared. A blank
// query is refused before the script runs.
bool PageWidgets::_js_set_open_ant_select_query(const Element& root, const std::string& value) {
    const std::string t = text::trim(value);
    if (t.empty() || !driver()) return false;
    auto v = js(R"JS(
const root = arguments[0], t = arguments[1];
const inp = root.querySelector('input.ant-select-selection-search-input, input[role="combobox"]');
if (!inp) return false;
__setValue(inp, t);
const dd = __openDropdownOf(root);
if (dd) {
  const pi = dd.querySelector('input[placeholder="输入搜索值"]') || dd.querySelector('input.ant-input');
  if (pi) __setValue(pi, t);
}
return true;
)JS",
                {root, t});
    return v && v->truthy();
}

// Opens a single select and picks from its virtual list. The first value tells whether the select
// could be opened, the second is the picked label or "" if nothing fitted. Callers need both,
// since an opened select without a match differs from one that did not open.
std::pair<bool, std::string> PageWidgets::_quick_pick_open_ant_select(const Element& root,
                                                                      const std::optional<std::string>& pick_kw,
                                                                      bool fallback_first,
                                                                      const webdriver::ScriptValue* opened) {
    if (!driver()) return {false, ""};
    std::string lid;
    if (!open_quick(root, &lid, opened)) return {false, ""};
    const std::string kw = text::trim(pick_kw.value_or(""));
    std::string picked;
    if (!kw.empty()) {
        // The list is searched with the shortened term, but the pick is checked against the full
        // keyword, and a label that does not fit is discarded.
        const std::string term = _short_attr_search_term(kw);
        picked = _js_pick_ant_select_in_virtual_list({term}, lid, false, 36, kw);
        if (!picked.empty() && !option_text::_ant_select_choice_matches_target(picked, kw)) picked.clear();
        // The term is typed only when the list as opened gave no fitting option. The pause gives
        // the list time to react before it is searched again.
        if (picked.empty() && _js_set_open_ant_select_query(root, term)) {
            sleep_s(0.06);
            picked = _js_pick_ant_select_in_virtual_list({term}, lid, false, 36, kw);
            if (!picked.empty() && !option_text::_ant_select_choice_matches_target(picked, kw)) picked.clear();
        }
    }
    // The first option is taken only without a keyword or when the caller allows it. Otherwise a
    // keyword that is not found leaves the label empty.
    if (picked.empty() && (kw.empty() || fallback_first)) picked = _js_pick_ant_select_in_virtual_list({}, lid, true);
    return {true, text::trim(picked)};
}

// Makes the emptiness check available to scripts built elsewhere. The text only defines
// __stillEmpty, which itself calls __vis, so that helper must exist where the script runs.
const char* const PageWidgets::STILL_EMPTY_JS = kStillEmptyFn;

// Fills the select behind a placeholder and returns the label, "already-filled" when it no longer
// needs one, or "" when nothing fitting was chosen. Auto-complete, multiple and single selects
// each have their own route. A multiple select without a result, or a single one that the quick
// route could not open, goes on to the slower open, wait and pick steps.
std::string PageWidgets::_fast_fill_empty_select_from_placeholder(const Element& placeholder,
                                                                  const std::optional<std::string>& pick_kw,
                                                                  bool fallback_first_if_no_match) {
    if (!driver() || placeholder.empty()) return "";
    // The select first, while the placeholder may still lead to it; then whether it is empty and
    // what kind of select it is, and for an empty single select the quick opener's first move:
    // one page script, else the same reads one by one.
    std::optional<Element> root, selector;
    bool still_empty = false, auto_complete = false, multi = false;
    // The function definitions are joined in front of the body because const functions must be
    // defined before they are called. The quick opener's first move runs only for an empty single
    // select, so a filled, multiple or auto-complete one is not opened here.
    static const std::string state_script = std::string(kResolveFn) + kStillEmptyFn + OPEN_QUICK_FIRST_JS + R"JS(
const ph = arguments[0];
const pair = __resolve(ph);
const empty = __stillEmpty(ph);
const c = pair ? __cls(pair[0]) : '';
const ac = c.toLowerCase().indexOf('ant-select-auto-complete') >= 0, multi = c.indexOf('ant-select-multiple') >= 0;
const opened = pair && empty && !ac && !multi ? __openQuickFirst(pair[0]) : null;
return {pair: pair, empty: empty, ac: ac, multi: multi, opened: opened};
)JS";
    auto state = js(state_script, {placeholder});
    std::optional<webdriver::ScriptValue> opened;
    if (state) {
        const auto pair = (*state)["pair"];
        if (pair.is_list() && pair.size() >= 2) {
            root = pair.at(0).element();
            selector = pair.at(1).element();
        }
        still_empty = (*state)["empty"].truthy();
        auto_complete = (*state)["ac"].truthy();
        multi = (*state)["multi"].truthy();
        if (auto o = (*state)["opened"]; o.is_record()) opened = std::move(o);
    } else {
        std::tie(root, selector) = _resolve_ant_select_from_placeholder(placeholder);
        still_empty = _ant_select_placeholder_still_empty(placeholder);
        if (root) {
            auto_complete = _is_ant_select_auto_complete(*root);
            multi = _is_ant_select_multiple_container(*root);
        }
    }
    // This test has to come before the one for a missing root. A detached placeholder resolves to
    // no root but also counts as not empty, so it yields "already-filled" and not a failed fill.
    if (!still_empty) return "already-filled";
    if (!selector || !root) return "";
    const std::string kw = text::trim(pick_kw.value_or(""));
    const std::optional<std::string> kw_opt = kw.empty() ? std::nullopt : std::optional<std::string>(kw);

    if (auto_complete) {
        const std::string cur = _read_ant_select_combobox_value(*root);
        if (!cur.empty()) return cur;
        return _fill_ant_select_auto_complete(*root, pick_kw, true, fallback_first_if_no_match);
    }
    if (!multi) {
        // With a keyword the fallback argument is false, so the quick pick cannot put the first
        // option in place of the wanted value. The opener's state from the script above is passed
        // on if there is one.
        auto [tried, label] = _quick_pick_open_ant_select(*root, kw_opt, fallback_first_if_no_match && kw.empty(),
                                                          opened ? &*opened : nullptr);
        // Once the select was opened, this result is final even if the label is empty. The steps
        // below serve a single select only when it could not be opened this way.
        if (tried) {
            _dismiss_ant_select_dropdown(root, true);
            return label;
        }
    }
    _clear_ant_select_stale_search_if_unselected(root, true);
    auto find_row = [&]() -> std::optional<Element> {
        // On the ancestor axis [1] means the nearest match, so this is the innermost row around
        // the placeholder.
        auto rows = xpath_all_in(placeholder, "./ancestor::div[contains(@class,'ant-form-item-row') or contains(@class,'attr-form-item')][1]");
        if (rows.empty()) return std::nullopt;
        return rows.front();
    };
    if (multi) {
        if (auto row = find_row()) {
            const std::string l = _fill_ant_select_multi_in_row(*row, pick_kw, true);
            if (!l.empty()) return l;
        }
        const std::string l = _read_ant_select_chosen_label(root);
        if (!l.empty()) {
            _dismiss_ant_select_dropdown(root, true);
            return l;
        }
    }
    const std::string lid = listbox_id_of(*root, kComboboxCss);
    // If the select cannot be opened, the answer is whatever label it shows, which may be empty.
    if (!_click_open_ant_select_selector(*root, selector, true)) return _read_ant_select_chosen_label(root);
    _wait_ant_select_dropdown_has_options(lid, 0.32, true);
    std::string result;
    if (!kw.empty()) result = _pick_mapped_ant_select_option(*root, selector, lid, kw, true);
    // Options can arrive late, so the pick is tried up to five times with 12 ms between tries.
    // With a keyword the returned label must fit it; without one any accepted pick will do.
    for (int i = 0; result.empty() && i < 5; ++i) {
        const std::string r = _js_select_option_keyword_or_first(kw_opt, lid);
        if (accepted_pick(r) && (kw.empty() || option_text::_ant_select_choice_matches_target(r, kw))) {
            result = r;
            break;
        }
        sleep_s(0.012);
    }
    if (result.empty()) {
        if (!kw.empty()) {
            // Leftover search text would keep the list filtered, so it is removed, and the options
            // get a moment to return before the fallback looks through them.
            _clear_ant_select_search_input(*root, true);
            _wait_ant_select_dropdown_has_options(lid, 0.2, true);
            auto fb = _ant_select_fallback_after_no_match(*root, selector, lid, kw, true);
            if (fb && option_text::_ant_select_choice_matches_target(*fb, kw)) result = *fb;
        } else {
            auto fb = _ant_select_fallback_after_no_match(*root, selector, lid, "", true);
            if (fb) result = *fb;
        }
    }
    if (result.empty()) {
        // With a keyword only a label that fits it counts as filled: an option that the
        // first-option fallback of the in-page picker clicked is not the wanted value.
        const std::string shown = _read_ant_select_chosen_label(root);
        if (kw.empty() || option_text::_ant_select_choice_matches_target(shown, kw)) result = shown;
    }
    if (multi) _dismiss_ant_select_dropdown(root, true);
    else escape_body();
    // The row is looked up from the root and not from the placeholder, since antd unmounts the
    // placeholder once a value is set. The hook runs only for a single select that really got a
    // value.
    if (!multi && !result.empty() && hooks_) {
        auto rows = xpath_all_in(*root, "./ancestor::div[contains(@class,'attr-form-item') or contains(@class,'ant-form-item-row')][1]");
        if (!rows.empty() && hooks_->_row_uses_d_selector(rows.front()))
            hooks_->_finalize_d_selector_after_pick(rows.front(), *root);
    }
    return result;
}

}  // namespace quorrel
