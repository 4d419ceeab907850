// The searchable pick (step action and mapped pick) and the open-and-pick with speed profiles.
#include "foundation/ant_select.h"

#include "foundation/ant_pick_util.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"

#include <algorithm>
#include <chrono>

namespace quorrel {

using webdriver::Arg;
namespace keys = webdriver::keys;
using Clock = std::chrono::steady_clock;

namespace {


using ant_pick::accepted_pick;
using ant_pick::elapsed_s;

}  // namespace

// Chooses an option in Ant Design selects by three routes that differ in how they open, search and
// confirm. The step action reads its fields and hands them to the fast searchable pick, which
// finds the select, opens it through open_quick, picks by page script and reads the label back.
// The mapped pick types search terms one after another and accepts a choice only after checking it
// against the wanted text. The open-and-pick follows a timing profile, lists the options, clicks
// the best fit and falls back to a search of the virtual list. The page holds the shared state, so
// a dropdown has to be open before its options are read.
const std::vector<std::string>& PageWidgets::_COMPLIANCE_FORM_SELECT_IDS() {
    static const std::vector<std::string> ids{"form_item_msrEuId", "form_item_msrTrId", "form_item_manufactureId"};
    return ids;
}

// ---------------------------------------------------------------------------------------------
// step action 快速选择可搜索下拉

PageWidgets::StepOutcome PageWidgets::run_fast_searchable_select_step(const Json& step, bool substitute) {
    if (!driver()) {
        log("❌ 浏览器未连接", "ERROR");
        return StepOutcome::failure;
    }
    // Null or missing fields read as "". The trim comes last, so blanks brought in by a
    // substituted value go as well.
    auto field = [&](const char* key) {
        const Json& v = json::get_or_null(step, key);
        std::string s = v.is_null() ? "" : json::to_text(v);
        if (hooks_ && substitute) s = hooks_->substitute_placeholders(s);
        return text::trim(s);
    };
    std::string search = field("action_value");
    // A value still wrapped in braces, such as "{x}", is a placeholder that nothing filled in. It
    // is treated as no search text, which lets the first-option rule below apply.
    if (search.size() >= 2 && search.front() == '{' && search.back() == '}') search.clear();
    bool pick_first = true;
    const Json& pf = json::get_or_null(step, "pick_first_if_empty");
    // As text, only "0", "false" and "no" (any case, blanks ignored) switch the first-option pick
    // off; an empty string leaves it on. Other types go by their truth value, and a null or
    // missing field keeps the default of true.
    if (pf.is_string()) {
        const std::string w = text::to_lower(text::trim(pf.get<std::string>()));
        pick_first = !(w == "0" || w == "false" || w == "no");
    } else if (!pf.is_null()) {
        pick_first = json::truthy(pf);
    }
    std::string name = json::get_string(step, "name");
    const bool ok = _fast_searchable_ant_select_pick(field("select_input_id"), field("locator"), field("fallback_locator"),
                                                     field("select_form_label"), search, name, pick_first);
    // The flag covers each false answer of the pick: select not found, dropdown not opened, or no
    // matching option. A missing browser has already returned failure above and is not turned into
    // a skip.
    if (!ok && json::truthy(json::get_or_null(step, "skip_if_not_found"))) {
        log("⏭️ 跳过步骤【" + name + "】（未找到匹配选项）", "INFO");
        return StepOutcome::skipped;
    }
    return ok ? StepOutcome::success : StepOutcome::failure;
}

// ---------------------------------------------------------------------------------------------
// fast searchable pick

bool PageWidgets::_fast_searchable_ant_select_pick(const std::string& input_id, const std::string& select_xpath,
                                                   const std::string& fallback_select_xpath,
                                                   const std::string& form_label_hint, const std::string& search_text,
                                                   const std::string& step_label, bool pick_first_if_empty) {
    if (!driver()) return false;
    auto zero = probes_._dom_probe_zero_implicit_wait();
    const std::string iid = text::trim(input_id);
    const auto& ids = _COMPLIANCE_FORM_SELECT_IDS();
    // Just the selects listed in _COMPLIANCE_FORM_SELECT_IDS need this, and it has to run before
    // the select is looked up below.
    if (!iid.empty() && hooks_ && std::find(ids.begin(), ids.end(), iid) != ids.end())
        hooks_->_scroll_compliance_section_into_view();

    auto root = _resolve_ant_select_root_for_pick(iid, form_label_hint, select_xpath, fallback_select_xpath);
    if (!root) {
        log("  ⚠️ 未找到「" + step_label + "」下拉", "WARNING");
        return false;
    }
    const std::string st = text::trim(search_text);
    const std::string cur = _get_ant_select_chosen_label(*root);
    // An existing real choice ends the call before the dropdown is touched. With search text it
    // must match that text; without search text whatever is chosen is kept, and
    // pick_first_if_empty plays no part.
    if (!cur.empty() && !_ant_select_selection_is_placeholder(*root) &&
        (st.empty() || option_text::_ant_select_choice_matches_target(cur, st))) {
        log("  ✅ 「" + step_label + "」已有选项 → " + cur, "SUCCESS");
        return true;
    }
    if (!_open_searchable_ant_select_quick(*root)) {
        log("  ⚠️ 未能展开「" + step_label + "」下拉", "WARNING");
        return false;
    }
    const std::string lid = listbox_id_of(*root, "input.ant-select-selection-search-input, input[role='combobox']");
    std::string picked;
    if (!st.empty()) {
        // The list is tried as it stands first, which saves typing when the option is already
        // there. Only after a miss is the text put in the popup's search box, with 40 ms for the
        // list to filter before the same pick runs again. A popup without a search box gets no
        // second try.
        picked = _js_pick_ant_select_in_virtual_list({st}, lid);
        if (picked.empty() && _js_type_dropdown_search(st)) {
            sleep_s(0.04);
            picked = _js_pick_ant_select_in_virtual_list({st}, lid);
        }
    } else if (pick_first_if_empty) {
        // No keywords plus the true flag asks for the first option. The second try, 30 ms later,
        // catches a list whose options were not yet rendered.
        picked = _js_pick_ant_select_in_virtual_list({}, lid, true);
        if (picked.empty()) {
            sleep_s(0.03);
            picked = _js_pick_ant_select_in_virtual_list({}, lid, true);
        }
    }
    std::string label;
    // Waits up to 0.16 s for the select to show a real choice. The label is read before the time
    // is checked, so there is at least one read, and the last one is kept when time runs out.
    const auto t0 = Clock::now();
    while (true) {
        label = _get_ant_select_chosen_label(*root);
        if (!label.empty() && !_ant_select_selection_is_placeholder(*root)) break;
        if (elapsed_s(t0) >= 0.16) break;
        sleep_s(0.02);
    }
    // The pick script's answer stands in only when the select shows no label at all.
    if (label.empty()) label = picked;
    // Sent before the verdict, so success and failure both leave the page in the same way.
    escape_body();
    // With search text given, the label read back has to match it. A click that landed on another
    // option therefore ends as a failure.
    if (!label.empty() && (st.empty() || option_text::_ant_select_choice_matches_target(label, st))) {
        if (!st.empty()) log("  ✅ 「" + step_label + "」搜索「" + st + "」→ 「" + label + "」", "SUCCESS");
        else log("  ✅ 「" + step_label + "」已选中 → " + label, "SUCCESS");
        return true;
    }
    std::string line = "  ⚠️ 「" + step_label + "」未能选到选项";
    if (!st.empty()) line += "「" + text::char_prefix(st, 24) + "」";
    log(line, "WARNING");
    return false;
}

// For callers that need neither the listbox id nor bring a first move of their own.
bool PageWidgets::_open_searchable_ant_select_quick(const Element& root) { return open_quick(root, nullptr); }

// Kept as text so that a larger script can include it and make the first move in the same round
// trip. An open select is left alone and answers with its listbox id; a closed one gets the mouse
// events and answers open: false, since whether they worked is not known yet. The caller passes
// that answer to open_quick, which does the waiting.
const char* const PageWidgets::OPEN_QUICK_FIRST_JS = R"JS(
const __openQuickFirst = (root) => {
  if (__isOpen(root)) return {open: true, lid: __lidOf(root)};
  const el = root.querySelector('.ant-select-selector') || root;
  el.scrollIntoView({block: 'center', inline: 'nearest'});
  for (const t of ['mousedown', 'mouseup', 'click']) el.dispatchEvent(new MouseEvent(t, {bubbles: true, cancelable: true, view: window}));
  return {open: false, selector: el};
};
)JS";

// A result passed as made has to come from __openQuickFirst on this same root, and it is only read
// during the call. listbox_id may be null; it is written only when the answer is true, so a failed
// call leaves the caller's string as it was.
bool PageWidgets::open_quick(const Element& root, std::string* listbox_id, const webdriver::ScriptValue* made) {
    // Already open: done. Otherwise mouse events on the selector, scrolled into view; one script
    // (or the caller's, which made this move already).
    std::optional<webdriver::ScriptValue> own;
    // own keeps the script's answer alive for as long as first points into it.
    if (!made) own = js(std::string(OPEN_QUICK_FIRST_JS) + "return __openQuickFirst(arguments[0]);", {root});
    const webdriver::ScriptValue* first = made ? made : (own ? &*own : nullptr);
    if (first && (*first)["open"].truthy()) {
        if (listbox_id) *listbox_id = text::trim((*first)["lid"].text());
        return true;
    }
    // The root itself is the click target when the script failed or named no selector.
    Element selector = root;
    if (first)
        if (auto el = (*first)["selector"].element()) selector = *el;
    // The open test hands back the listbox id as well (null while closed).
    auto poll = [&](double limit) {
        const auto t0 = Clock::now();
        while (true) {
            auto v = js("return __isOpen(arguments[0]) ? __lidOf(arguments[0]) : null;", {root});
            if (v && !v->is_null()) {
                if (listbox_id) *listbox_id = text::trim(v->text());
                return true;
            }
            // Checked after the read, so even a very short limit gets one look at the page.
            if (elapsed_s(t0) >= limit) return false;
            sleep_s(0.02);
        }
    };
    // The mouse events get 0.16 s to take effect before a further click, because a second click on
    // a select that is just opening could close it again.
    if (poll(0.16)) return true;
    // The native click is tried only when the pointer click reports failure. Either way one more
    // wait of 0.18 s decides the result.
    if (!pointer_click(selector, 0.01)) native_click(selector);
    return poll(0.18);
}

// Sets the text in the search box of the visible dropdown. True means the value was set, not that
// the list has filtered, so the caller must pause before picking. When both kinds of input are
// present, the first in document order is used, whichever selector it fits.
bool PageWidgets::_js_type_dropdown_search(const std::string& value) {
    const std::string t = text::trim(value);
    if (!driver() || t.empty()) return false;
    auto v = js(R"JS(
const dd = __visibleDropdown();
if (!dd) return false;
const inp = dd.querySelector('input[placeholder="输入搜索值"], input.ant-input');
if (!inp) return false;
__setValue(inp, arguments[0]);
return true;
)JS",
                {t});
    return v && v->truthy();
}

// Goes from the narrowest place to the widest: the dropdown that holds the given listbox, then
// inputs below the listbox element, then dropdowns without the hidden class. An empty id skips the
// first two, which makes the id optional but the search less exact when several popups exist.
std::optional<webdriver::Element> PageWidgets::_find_dianxiaomi_select_popup_search_input(const std::string& listbox_id) {
    const std::string lid = text::trim(listbox_id);
    std::vector<std::string> xps;
    if (!lid.empty()) {
        const std::string lit = option_text::xpath_literal(lid);
        xps.push_back("//*[@id=" + lit + "]/ancestor::div[contains(@class,'ant-select-dropdown')][1]//input[@placeholder='输入搜索值']");
        xps.push_back("//*[@id=" + lit + "]//input[@placeholder='输入搜索值']");
    }
    xps.push_back("//div[contains(@class,'ant-select-dropdown')][not(contains(@class,'ant-select-dropdown-hidden'))]//input[@placeholder='输入搜索值']");
    xps.push_back("//div[contains(@class,'ant-select-dropdown')][not(contains(@class,'ant-select-dropdown-hidden'))]//input[contains(@class,'ant-input')]");
    for (const auto& xp : xps)
        if (auto hit = first_displayed(xpath_all(xp))) return hit;
    // The last resort takes the first input in the visible dropdown without asking whether that
    // input is displayed, unlike the paths above.
    if (auto dd = _find_visible_ant_select_dropdown()) {
        auto els = xpath_all_in(*dd, ".//input[@placeholder='输入搜索值' or contains(@class,'ant-input')]");
        if (!els.empty()) return els.front();
    }
    return std::nullopt;
}

// Types into the search box inside the popup, not into the select's own combobox. Setting the
// value by script is tried first, and real keystrokes are the fallback. Blank text or no search
// box gives false.
bool PageWidgets::_type_ant_select_search_text(const Element& root, const std::string& value) {
    const std::string t = text::trim(value);
    if (t.empty()) return false;
    std::string lid;
    auto combos = xpath_all_in(root, ".//input[@role='combobox' or @role='searchbox']");
    // The id that ties the select to its popup sits in aria-controls or, failing that, aria-owns.
    // An empty id still works, since the lookup then searches the open dropdowns.
    if (!combos.empty()) {
        lid = attr(combos.front(), "aria-controls");
        if (lid.empty()) lid = attr(combos.front(), "aria-owns");
    }
    auto inp = _find_dianxiaomi_select_popup_search_input(lid);
    if (!inp) return false;
    // ok turns false at the first step that fails, which skips the remaining script steps and
    // leads to the keystrokes below.
    bool ok = scroll_center(*inp);
    if (ok) {
        sleep_s(0.04);
        if (!native_click(*inp)) ok = script_click(*inp);
    }
    if (ok) {
        sleep_s(0.04);
        // What counts is that the script ran; its returned value is not looked at.
        ok = js("__setValue(arguments[0], arguments[1]); return true;", {*inp, t}).has_value();
    }
    if (ok) {
        sleep_s(0.12);
        log("  🔍 已在弹层搜索框输入: " + t, "INFO");
        return true;
    }
    // Keystrokes add to what is already in the box, so the old text is selected and deleted first.
    // The chain stops at the first key that cannot be sent.
    if (inp->send_keys(keys::select_all()) && inp->send_keys(keys::Backspace) && inp->send_keys(t)) {
        sleep_s(0.1);
        log("  🔍 已在弹层搜索框输入: " + t, "INFO");
        return true;
    }
    return false;
}

// A best-effort wait for the list to reflect the search text. It answers true on each path,
// timeout included, so the result does not tell whether the filter took effect.
bool PageWidgets::_wait_dianxiaomi_select_filter_ready(const std::optional<Element>& dropdown,
                                                       const std::string& search_text, double timeout) {
    const std::string st = text::to_lower(text::trim(search_text));
    if (st.empty() || !dropdown) return true;
    // The wait is never shorter than 0.2 s: a caller's 0.16 becomes 0.2, while zero or a negative
    // timeout becomes 0.45.
    const double limit = std::max(0.2, timeout > 0 ? timeout : 0.45);
    const auto t0 = Clock::now();
    while (elapsed_s(t0) < limit) {
        auto v = js(R"JS(
const snap = document.evaluate(".//div[contains(@class,'ant-select-item-option')][not(contains(@class,'ant-select-item-option-disabled'))]",
  arguments[0], null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
if (snap.snapshotLength === 0) return null;
const first = snap.snapshotItem(0);
return {count: snap.snapshotLength, text: first.getAttribute('title') || __vis(first)};
)JS",
                    {*dropdown});
        if (v && !v->is_null()) {
            // A single remaining option is taken as a finished filter, whatever its text.
            if ((*v)["count"].json() == 1) return true;
            // Non-breaking spaces and runs of blanks become one space, so a title compares equal
            // to typed text.
            std::string t = text::replace_all((*v)["text"].text(), "\u00a0", " ");
            t = text::to_lower(text::trim(text::regex_replace(t, "\\s+", " ")));
            // Containment in either direction is enough: "red" is satisfied by a first option
            // "dark red", and "dark red" by "red". An option without text also ends the wait,
            // while an empty list keeps it going.
            if (t.empty() || text::contains(t, st) || text::contains(st, t)) return true;
        }
        sleep_s(0.04);
    }
    return true;
}

// Returns the label that was confirmed after the pick, or "" when no term led to one.
std::string PageWidgets::_pick_mapped_ant_select_option(const Element& root, const std::optional<Element>& selector,
                                                        const std::string& listbox_id, const std::string& option_text,
                                                        bool fast) {
    const std::string want = text::trim(option_text);
    if (!driver() || want.empty()) return "";
    auto terms = option_text::_empty_attr_option_match_terms_for_pick(want);
    // Longer terms are more specific, so they are typed first, and equal lengths keep their given
    // order. Only two survive: terms of 3, 8 and 5 characters leave the ones of 8 and 5.
    std::stable_sort(terms.begin(), terms.end(),
                     [](const std::string& a, const std::string& b) { return text::char_length(a) > text::char_length(b); });
    if (terms.size() > 2) terms.resize(2);
    // The check is against the full wanted text, not the term that was typed. A short term that
    // picked a neighbouring option is rejected here and the search goes on.
    auto verify = [&](const std::string& picked) -> std::string {
        std::string label = _read_ant_select_chosen_label(root);
        if (label.empty()) label = picked;
        label = text::trim(label);
        if (!label.empty() && option_text::_ant_select_choice_matches_target(label, want)) return label;
        return "";
    };
    for (const auto& term : terms) {
        // An earlier pick may have closed the dropdown, so each term makes sure it is open. If it
        // will not open, the next term gets its turn.
        if (!_ant_select_is_expanded(root)) {
            if (!_click_open_ant_select_selector(root, selector.value_or(root), fast)) continue;
        }
        // Each term has two ways in: the select's own combobox here, and the popup's search box
        // below if this one brings no confirmed choice. The dropdown is looked up again after
        // typing.
        if (_search_ant_select_combobox_text(root, term)) {
            if (auto dd = _find_ant_select_dropdown_for_root(listbox_id)) _wait_dianxiaomi_select_filter_ready(dd, term, 0.16);
            const std::string r = _js_select_option_keyword_or_first(term, listbox_id, false, want);
            if (accepted_pick(r)) {
                sleep_s(fast ? 0.02 : 0.04);
                if (auto ok = verify(r); !ok.empty()) return ok;
            }
        }
        if (_type_ant_select_search_text(root, term)) {
            sleep_s(fast ? 0.02 : 0.04);
            if (auto dd = _find_ant_select_dropdown_for_root(listbox_id)) _wait_dianxiaomi_select_filter_ready(dd, term, 0.16);
            const std::string r = _js_select_option_keyword_or_first(term, listbox_id, false, want);
            if (accepted_pick(r)) {
                sleep_s(fast ? 0.04 : 0.07);
                if (auto ok = verify(r); !ok.empty()) return ok;
            }
        }
    }
    return "";
}

// ---------------------------------------------------------------------------------------------
// open-and-pick

namespace {

// Times are in seconds. The members stand in the order of the steps that use them, and the
// profiles below fill them by position, so moving or inserting a member shifts the later values.
struct Profile {
    double after_scroll, after_first_click;
    int polls1;
    double interval1, before_second, after_second_click;
    int polls2;
    double interval2, before_arrow, after_arrow, after_option_scroll, after_option_click, wait_non_placeholder;
};

// listOptions(dd): [option element, its shown text] for every element of the dropdown whose class
// holds ant-select-item-option and whose shown text is not empty, in document order.
constexpr const char* kListOptionsJs = R"JS(
const listOptions = (dd) => {
  const snap = document.evaluate(".//div[contains(@class,'ant-select-item-option')]", dd, null,
    XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
  const out = [];
  for (let i = 0; i < snap.snapshotLength; i++) {
    const el = snap.snapshotItem(i);
    const t = __vis(el);
    if (t) out.push([el, t]);
  }
  return out;
};
)JS";

constexpr Profile kMapped{0.004, 0.008, 5, 0.016, 0.035, 0.04, 6, 0.016, 0.012, 0.025, 0.012, 0.018, 0.18};
constexpr Profile kFast{0.01, 0.05, 8, 0.03, 0.05, 0.06, 8, 0.03, 0.02, 0.05, 0.02, 0.04, 0.32};
constexpr Profile kNormal{0.02, 0.08, 10, 0.04, 0.06, 0.08, 8, 0.04, 0.02, 0.08, 0.03, 0.05, 0.85};

}  // namespace

// True means that an option was clicked or that an auto-complete holds a fitting value; the label
// is not compared with the target afterwards. A caller that needs certainty has to read the select
// itself.
bool PageWidgets::_open_ant_select_and_pick_option(const Element& root, const std::string& target_en,
                                                   const std::string& step_label, const OpenPickOptions& o) {
    // mapped_attr wins over fast when both are set, though the pointer pause below follows fast
    // alone.
    const Profile& p = o.mapped_attr ? kMapped : (o.fast ? kFast : kNormal);
    const double pointer_pause = o.fast ? 0.04 : 0.06;

    // 1. terms
    std::vector<std::string> terms;
    // Terms too weak to identify an option are dropped. The rest are trimmed and lower-cased,
    // because they are compared with lower-cased option texts.
    if (o.match_terms)
        for (const auto& t : *o.match_terms)
            if (!option_text::_is_weak_attr_option_match_term(t)) terms.push_back(text::to_lower(text::trim(t)));
    const std::string wanted = text::to_lower(text::trim(target_en));
    if (!wanted.empty() && !option_text::_is_weak_attr_option_match_term(wanted) &&
        std::find(terms.begin(), terms.end(), wanted) == terms.end())
        terms.insert(terms.begin(), wanted);
    const bool wanted_match = !terms.empty();
    // 2. nothing to do
    if (terms.empty() && !o.pick_first_if_no_match && !o.semantic_fallback_if_no_match) return false;
    // 3. selector and kind, and (5.) a selector of a select that is no auto-complete scrolled into
    // view, in one script; the same reads one by one when it fails.
    std::optional<Element> selector;
    bool auto_complete = false, scrolled = false;
    if (auto v = js(R"JS(
const root = arguments[0];
const sel = root.querySelector('.ant-select-selector') || root.querySelector('.ant-select-selection') || root;
const ac = __cls(root).toLowerCase().indexOf('ant-select-auto-complete') >= 0;
if (!ac) sel.scrollIntoView({block: 'center', inline: 'nearest'});
return {selector: sel, ac: ac};
)JS",
                    {root});
        v && (*v)["selector"].element()) {
        selector = (*v)["selector"].element();
        auto_complete = (*v)["ac"].truthy();
        scrolled = !auto_complete;
    } else {
        selector = css_first(root, ".ant-select-selector");
        if (!selector) selector = css_first(root, ".ant-select-selection");
        if (!selector) selector = root;
        auto_complete = _is_ant_select_auto_complete(root);
    }
    // 4. auto-complete
    if (auto_complete) {
        const std::string cur = _read_ant_select_combobox_value(root);
        // A value that already fits one of the terms is left as it is, so nothing is typed again.
        for (const auto& t : terms)
            if (option_text::_option_fits_term(cur, t, wanted.empty() ? t : wanted)) return true;
        if (terms.empty() && !cur.empty() && o.pick_first_if_no_match) return true;
        std::optional<std::string> kw;
        // The field gets the target in its original case, not the lower-cased term. Without usable
        // terms kw stays unset and the first suggestion is asked for instead.
        if (!terms.empty() && !text::trim(target_en).empty()) kw = text::trim(target_en);
        return !_fill_ant_select_auto_complete(root, kw, o.fast, o.pick_first_if_no_match || terms.empty()).empty();
    }
    // 5. into view
    if (!scrolled) scroll_center(*selector);
    sleep_s(p.after_scroll);
    // 6. two opening attempts; the poll that finds the dropdown reads its options too (8.)
    std::optional<Element> dd;
    // Filled by the same script that finds the dropdown, which saves a round trip. It stays empty
    // when the dropdown is found by another route, and step 8 then reads the options itself.
    std::optional<webdriver::ScriptValue> listed;
    double settle_left = 0;  // the opening motion's time left, read by the poll that found the dropdown
    for (int attempt = 1; attempt <= 2 && !dd; ++attempt) {
        if (attempt == 2) sleep_s(p.before_second);
        // Each click kind is tried only if the one before it reports failure, so one attempt does
        // not toggle the dropdown twice.
        if (!pointer_click(*selector, 0.05))
            if (!native_click(*selector)) script_click(*selector);
        sleep_s(attempt == 1 ? p.after_first_click : p.after_second_click);
        const int polls = attempt == 1 ? p.polls1 : p.polls2;
        const double iv = attempt == 1 ? p.interval1 : p.interval2;
        for (int i = 0; i < polls; ++i) {
            if (auto v = js(std::string("const dd = __openDropdownOf(arguments[0]);\nif (!dd) return null;\n") + kListOptionsJs +
                                SETTLE_LEFT_JS + "return {dd: dd, options: listOptions(dd), left: __settleLeft(dd)};",
                            {root});
                v && !v->is_null()) {
                dd = (*v)["dd"].element();
                if (dd) listed = (*v)["options"];
                if (dd && (*v)["left"].json().is_number()) settle_left = (*v)["left"].json().get<double>();
            } else if (!v) {
                // Reached when the script itself failed. A null answer means the dropdown is still
                // closed and simply leads to the next poll.
                dd = open_dropdown_of(root);
            }
            if (dd) break;
            sleep_s(iv);
        }
        if (dd) break;
        // The polls ran out, so the arrow is clicked by script, followed by a single look instead
        // of a new series of polls.
        if (auto arrow = css_first(root, ".ant-select-arrow")) {
            (void)js("arguments[0].scrollIntoView({block:'center', inline:'nearest'});", {*arrow});
            sleep_s(p.before_arrow);
            script_click(*arrow);
            sleep_s(p.after_arrow);
            dd = open_dropdown_of(root);
        }
    }
    // 7. last opening routes
    if (!dd) {
        // The outcome is not read here. Whether this or the mouse events below worked is decided
        // by open_dropdown_of after the pause.
        _open_ant_select_dropdown(root, true);
        (void)js(R"JS(
const el = arguments[0];
el.scrollIntoView({block: 'center', inline: 'nearest'});
for (const t of ['mousedown', 'mouseup', 'click']) el.dispatchEvent(new MouseEvent(t, {bubbles: true, cancelable: true, view: window}));
)JS",
                 {*selector});
        sleep_s(0.08);
        dd = open_dropdown_of(root);
        if (!dd) {
            log("  ⚠️ 「" + step_label + "」下拉未展开，无法选择「" + target_en + "」", "WARNING");
            return false;
        }
    }
    // 8. options as the dropdown lists them
    std::vector<std::pair<Element, std::string>> options;
    if (!listed) listed = js(std::string(kListOptionsJs) + "return listOptions(arguments[0]);", {*dd});
    if (const auto& v = listed) {
        for (const auto& pair : v->items())
            if (auto el = pair.at(0).element()) options.emplace_back(*el, text::trim(pair.at(1).text()));
    }
    // Without hooks no option counts as ships-from.
    auto ships_from = [&](const std::string& t) { return hooks_ && hooks_->_variant_theme_option_is_ships_from(t); };
    // 9. choose
    std::optional<Element> chosen;
    bool ships_from_hit = false;  // a listed option fitted the terms but means ships-from
    if (!terms.empty()) {
        // The first option that fits fully (containment, or equality for an exact term), else the
        // first that a single letter leads ("L" for "L码").
        int chosen_fit = 0;
        for (const auto& [el, t] : options) {
            const std::string l = text::to_lower(t);
            int fit = 0;
            for (const auto& term : terms) {
                if (term.empty()) continue;
                // A letter leads an option only for the target that is that letter.
                const std::string& own = wanted.empty() ? term : wanted;
                fit = std::max(fit, option_text::_is_exact_match_term(term) ? option_text::_exact_term_fit(t, term, own)
                                                                            : (text::contains(l, term) ? 2 : 0));
            }
            if (fit > 0 && ships_from(t)) ships_from_hit = true;
            // Only a better fit replaces the current choice, so the earliest of equals wins. With
            // fits 0, 1, 2 in list order the second option is held until the third takes over, and
            // a full fit ends the loop.
            if (fit > chosen_fit && !ships_from(t)) {
                chosen = el;
                chosen_fit = fit;
                if (fit == 2) break;
            }
        }
    } else if (o.pick_first_if_no_match) {
        for (const auto& [el, t] : options)
            if (!ships_from(t)) {
                chosen = el;
                break;
            }
    }
    // The hook sees the listed texts and names one. The name must equal a listed text exactly,
    // otherwise nothing is chosen and the later steps go on.
    if (!chosen && o.semantic_fallback_if_no_match && !options.empty() && hooks_) {
        std::vector<std::string> texts;
        for (const auto& [el, t] : options) texts.push_back(t);
        if (auto best = hooks_->_variant_theme_best_semantic_fallback_label(step_label, target_en, texts)) {
            for (const auto& [el, t] : options)
                if (t == *best) {
                    chosen = el;
                    break;
                }
        }
    }
    // 10. click the chosen option
    if (chosen) {
        // An option clicked while the popup is still moving can be missed, so the remaining motion
        // time is handed over. If that wait fails, a plain scroll must succeed, or the call gives
        // up.
        if (!wait_dropdown_settled(*dd, 0.5, settle_left, chosen) &&
            !js("arguments[0].scrollIntoView({block:'nearest'}); return true;", {*chosen}))
            return false;
        sleep_s(p.after_option_scroll);
        if (!pointer_click(*chosen, pointer_pause))
            if (!native_click(*chosen))
                if (!script_click(*chosen)) return false;
        sleep_s(p.after_option_click);
        _wait_ant_select_non_placeholder(root, p.wait_non_placeholder);
        return true;
    }
    // 11. first listed option
    if (o.pick_first_if_no_match && !options.empty()) {
        // Terms may exist here without a match: for "red" against "Blue" and "Green", Blue is
        // clicked. If the click fails, the list search below still runs.
        if (script_click(options.front().first)) {
            sleep_s(p.after_option_click);
            return true;
        }
    }
    // 12. virtual-list search
    std::vector<std::string> keywords;
    if (wanted_match) keywords = terms;
    const std::string wanted_raw = text::trim(target_en);
    if (!wanted_raw.empty()) {
        // Compared without regard to case, so "Red" is not added beside the term "red". A target
        // dropped above as too weak is missing from the terms and comes back here as the first
        // keyword.
        const std::string wl = text::to_lower(wanted_raw);
        bool present = false;
        for (const auto& k : keywords)
            if (text::to_lower(k) == wl) present = true;
        if (!present) keywords.insert(keywords.begin(), wanted_raw);
    }
    // The list search would click the very ships-from option passed over above.
    if ((!keywords.empty() || o.pick_first_if_no_match) && !ships_from_hit) {
        // Ant Design renders only the rows near the visible part of a long list, so the wanted
        // option may be absent from the options read above. The first-option flag is set only when
        // there are no terms to look for.
        const std::string r = _js_pick_ant_select_in_virtual_list(
            keywords, listbox_id_of(root, "input.ant-select-selection-search-input, input[role='combobox']"),
            o.pick_first_if_no_match && terms.empty(), 36, wanted_raw);
        if (!r.empty()) {
            sleep_s(p.after_option_click);
            return true;
        }
    }
    // 13. nothing
    log("  ⚠️ 「" + step_label + "」在弹层内未找到选项「" + target_en + "」", "WARNING");
    // Sent because the dropdown was opened above and nothing was chosen that would close it.
    escape_body();
    return false;
}

}  // namespace quorrel
