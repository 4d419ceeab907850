/*
 * Picks an option in a labelled dropdown of the customs dialog and checks what the field shows
 * afterwards. pick_impl() holds the flow: skip a field that already matches, open the list, try
 * several ways of picking until a time cap, close the list, then read the value back. The single
 * strategies return the text they believe they picked, or an empty string, and that text alone
 * does not prove success. Keywords are expanded once into raw and normalised spellings, and
 * matches_any() is the shared test for whether a value fits them. The logged wrappers at the end
 * turn the result into a bool and a log line.
 */
#include "compliance/customs_picks.h"
#include "compliance/page_lookup.h"

#include "compliance/customs_rules.h"
#include "compliance/customs_scripts.h"
#include "foundation/ant_select.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"

#include <algorithm>
#include <set>

namespace quorrel::compliance {

using engine::LogLevel;
using webdriver::By;
namespace keys = webdriver::keys;

namespace {

// Looks for the ASCII and the full-width comparison signs, since option texts and configured
// values may use either.
bool has_sign(std::string_view s) {
    for (const char* c : {"<", ">", "＜", "＞"})
        if (s.find(c) != std::string_view::npos) return true;
    return false;
}

Json json_list(const std::vector<std::string>& v) {
    Json a = Json::array();
    for (const auto& s : v) a.push_back(s);
    return a;
}

std::string str_field(const Json& o, const char* k) {
    auto it = o.find(k);
    return it != o.end() && it->is_string() ? text::trim(it->get<std::string>()) : "";
}

// A select whose search input takes typing (a select without search keeps a read-only one).
bool has_search_input(const Element& select) {
    auto inp = select.find(By::css("input.ant-select-selection-search-input, input[role='combobox']"));
    if (!inp) return false;
    auto ro = inp->attribute("readonly");
    // True only if the attribute was read and is absent. A failed read counts as not searchable,
    // so nothing is typed or cleared in that case.
    return ro && !*ro;
}

}  // namespace

// Keeps the result consistent: skipped can be true only together with ok, a success has no reason,
// and a failure always has one, "exception" if the script gave none.
CustomsPickResult pick_result_from_script(const Json& answer) {
    if (!answer.is_object()) return {false, "", false, "exception"};
    CustomsPickResult r;
    r.ok = json::truthy(answer.value("ok", Json(false)));
    r.value = str_field(answer, "value");
    r.skipped = r.ok && json::truthy(answer.value("skipped", Json(false)));
    r.reason = r.ok ? "" : str_field(answer, "reason");
    if (!r.ok && r.reason.empty()) r.reason = "exception";
    return r;
}

// The order is the preference: the pickers walk these terms from first to last, so the "not
// applicable" wordings win over the "other" ones.
const std::vector<std::string>& CustomsPicks::NOT_APPLICABLE_PREFERENCE() {
    static const std::vector<std::string> terms{"N/A (not applicable)", "N/A(不适用)", "N/A", "不适用",
                                                "其他(Other)", "其他", "Other", "other"};
    return terms;
}

// ---------------------------------------------------------------------------------------------
// rules without a browser

namespace {
std::vector<std::string> expand(const std::vector<std::string>& keywords, bool normalised_first) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    auto add = [&](const std::string& s) {
        // Duplicates are compared in lower case and the first spelling stays: "Other" followed by
        // "other" gives one entry. Order matters to callers, because pick_impl() takes the first
        // entry as its main keyword.
        if (s.empty() || !seen.insert(text::to_lower(s)).second) return;
        out.push_back(s);
    };
    for (const auto& k : keywords) {
        const std::string raw = text::trim(k);
        if (raw.empty()) continue;
        const std::string norm = option_text::_normalize_customs_match_text(raw);
        if (normalised_first) {
            add(norm);
            add(raw);
        } else {
            add(raw);
            add(norm);
        }
    }
    return out;
}
}  // namespace

std::vector<std::string> CustomsPicks::expand_keywords(const std::vector<std::string>& keywords) {
    return expand(keywords, false);
}

std::vector<std::string> CustomsPicks::expand_keywords_normalised_first(const std::vector<std::string>& keywords) {
    return expand(keywords, true);
}

double CustomsPicks::strategy_cap_sec(bool other_only, bool pick_first) {
    if (other_only && !pick_first) return std::clamp(std::min(CUSTOMS_FIELD_OP_MAX_SEC, 2.0), 1.0, 2.0);
    return std::max(1.2, CUSTOMS_FIELD_OP_MAX_SEC);
}

// Derives what to type into the search box, where an empty result means do not search. "14岁以上"
// gives "14", "Plastic (ABS)" gives "Plastic", and ">3" gives nothing because of its sign. The age
// test comes before the bracket test, so an age with a bracketed note is still searched by its
// number. Other texts over 24 characters are not typed.
std::string CustomsPicks::search_term_for(const std::string& k) {
    const std::string t = text::trim(k);
    if (t.empty() || has_sign(t)) return "";
    if (auto m = text::regex_captures(t, "(\\d+)"); m && (t.find("岁") != std::string::npos || text::icontains(t, "year")))
        return (*m)[1];
    if (const size_t i = t.find('('); i != std::string::npos) {
        const std::string head = text::trim(t.substr(0, i));
        return has_sign(head) ? "" : head;
    }
    return text::char_length(t) <= 24 ? t : "";
}

// The label alone is enough, so an age field is recognised even when no keyword was given.
bool CustomsPicks::is_age_field(const std::string& label, const std::string& k) {
    const std::string kn = option_text::_normalize_customs_match_text(k);
    return option_text::_customs_target_is_age_like(k) || option_text::_customs_target_is_age_like(kn) ||
           label.find("适用年龄") != std::string::npos || text::icontains(label, "applicable age");
}

// False for a blank value and for an empty keyword list, so callers must treat "no keywords" as a
// separate case. The handmade negation check applies per keyword: it rules out that keyword, and
// another one may still match.
bool CustomsPicks::matches_any(const std::string& value, const std::vector<std::string>& keywords) {
    if (text::trim(value).empty()) return false;
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](const std::string& k) {
                           return !customs_handmade_negation_differs(value, k) && option_text::_customs_texts_match(value, k);
                       });
}

// ---------------------------------------------------------------------------------------------
// strategies

std::string CustomsPicks::try_age_option_click(Session* d, const std::string& wanted, const std::string& dropdown_id) {
    // Lists the dropdowns to try, from specific to general, with null for no particular one. A
    // known id "a" and a visible dropdown "b" give a, b, null; with no known id the order is null,
    // b.
    std::vector<Json> candidates{dropdown_id.empty() ? Json() : Json(dropdown_id)};
    const std::string in_modal = fields_._customs_visible_dropdown_id_in_modal(d);
    if (!in_modal.empty() && in_modal != dropdown_id) candidates.push_back(in_modal);
    if (!dropdown_id.empty()) candidates.push_back(Json());
    for (const auto& id : candidates) {
        auto v = fields_.run_script(d, scripts::kAgeOptionClick, {id, wanted});
        if (v && v->json().is_string() && !text::trim(v->json().get<std::string>()).empty())
            return text::trim(v->json().get<std::string>());
    }
    return "";
}

std::string CustomsPicks::try_age_keyboard_pick(Session* d, const Element& select, const std::string& label,
                                                const std::string& k, const std::vector<std::string>& expanded) {
    std::string sign, source;
    // The normalised spelling is tried first, then the raw keyword. A keyword without a sign
    // followed by a number ends the method with nothing, before any key is sent.
    for (const std::string& s : {option_text::_normalize_customs_match_text(k), k}) {
        auto m = text::regex_captures(s, "([<>＜＞])\\s*(\\d+)");
        if (m) {
            sign = (*m)[1] == "＞" ? ">" : (*m)[1] == "＜" ? "<" : (*m)[1];
            break;
        }
    }
    if (sign.empty() || !d) return "";
    auto inp = select.find(By::css("input.ant-select-selection-search-input"));
    if (!inp) inp = select.find(By::css("input"));
    if (!inp) return "";
    if (!inp->click()) return "";
    fields_.pause(0.05);
    std::string presses;
    // Moves by position, not by text: six steps down for "greater than", one for "less than". The
    // value read back afterwards must therefore match the keywords, otherwise the pick counts as
    // failed.
    for (int i = 0; i < (sign == ">" ? 6 : 1); ++i) presses += keys::ArrowDown;
    presses += keys::Enter;
    (void)inp->send_keys(presses);
    fields_.pause(0.12);
    const std::string v = fields_._customs_select_current_value_by_label(d, label);
    return matches_any(v, expanded) ? v : "";
}

std::string CustomsPicks::try_value_name_click(Session* d, const std::string& dropdown_id,
                                               const std::vector<std::string>& expanded,
                                               const std::vector<std::string>& raw) {
    // Without an id the script would have no dropdown to search, so this strategy waits for a
    // later round in which the id is known.
    if (dropdown_id.empty()) return "";
    std::vector<std::string> wanted = expanded;
    // The raw keywords follow the expanded ones, untrimmed, for options whose name holds the same
    // outer spaces.
    for (const auto& r : raw)
        if (!text::trim(r).empty()) wanted.push_back(r);
    for (const auto& w : wanted) {
        auto v = fields_.run_script(d, scripts::kValueNameClick, {dropdown_id, w});
        if (v && v->json().is_string() && !text::trim(v->json().get<std::string>()).empty())
            return text::trim(v->json().get<std::string>());
    }
    return "";
}

// Runs as an async script, since a virtual list renders only part of its options and has to be
// scrolled step by step. It gets the normalised spellings first, unlike the other strategies.
std::string CustomsPicks::_customs_pick_option_with_virtual_scroll(Session* d, const std::vector<std::string>& keywords,
                                                                   bool pick_first, const std::string& dropdown_id) {
    auto v = fields_.run_async_script(d, scripts::kVirtualScrollPick,
                                      {json_list(expand_keywords_normalised_first(keywords)), pick_first,
                                       text::trim(dropdown_id), json_list(NOT_APPLICABLE_PREFERENCE())});
    return v && v->json().is_string() ? text::trim(v->json().get<std::string>()) : "";
}

std::string CustomsPicks::_customs_pick_option_webdriver_fallback(Session* d, const std::vector<std::string>& keywords,
                                                                  bool pick_first, const std::string& dropdown_id) {
    if (!d) return "";
    auto zero = engine_._dom_probe_zero_implicit_wait();
    auto panels = d->find_all(
        By::xpath("//div[contains(@class,'ant-select-dropdown')][not(contains(@class,'ant-select-dropdown-hidden'))]"));
    if (!panels) return "";
    const std::string id = text::trim(dropdown_id);
    std::optional<Element> panel;
    // Goes from the last panel to the first, so of several open ones the latest in the document
    // wins. With an id given, a panel counts only if something inside it has that id or refers to
    // it through aria-controls.
    for (auto it = panels->rbegin(); it != panels->rend() && !panel; ++it) {
        if (!CustomsFields::is_displayed(*it)) continue;
        if (!id.empty()) {
            const std::string lit = option_text::xpath_literal(id);
            auto inner = it->find_all(By::xpath(".//*[@id=" + lit + " or @aria-controls=" + lit + "]"));
            if (!inner || inner->empty()) continue;
        }
        panel = *it;
    }
    if (!panel) return "";
    auto all = panel->find_all(By::css(".ant-select-item-option:not(.ant-select-item-option-disabled)"));
    if (!all) return "";
    std::vector<Element> opts;
    for (const auto& o : *all)
        if (CustomsFields::is_displayed(o)) opts.push_back(o);
    auto attr = [](const Element& e, const char* n) {
        auto a = e.attribute(n);
        // A failed read and an absent attribute both give an empty string, which sends the callers
        // on to the next text source.
        return a && *a ? text::trim(**a) : std::string();
    };
    auto rendered = [](const Element& e) {
        auto t = e.text();
        return t ? text::trim(*t) : std::string();
    };
    // Clicks by script and uses the native click only if the script fails. It returns the option's
    // text whatever the outcome, so the caller has to read the field to know.
    auto click = [&](const Element& o, const std::string& t) {
        auto content = o.find(By::css(".ant-select-item-option-content"));
        const Element target = content ? *content : o;
        auto r = d->execute("arguments[0].scrollIntoView({block: 'nearest'}); arguments[0].click(); return true;", {target});
        if (!r) (void)target.click();
        return t;
    };
    const auto kws = expand_keywords(keywords);
    if (!kws.empty()) {
        for (const auto& o : opts) {
            // The value_name attribute goes first, then the title, then the rendered text, which
            // may be shortened or decorated.
            std::string t = attr(o, "value_name");
            if (t.empty()) t = attr(o, "title");
            if (t.empty()) t = rendered(o);
            if (!t.empty() && matches_any(t, kws)) return click(o, t);
        }
    }
    // With keywords and no pick-first flag, a list without a match yields nothing instead of an
    // arbitrary option.
    if ((pick_first || kws.empty()) && !opts.empty()) {
        // Terms form the outer loop, so preference beats list position: for the options "Other"
        // and "N/A", in that order, "N/A" is clicked.
        for (const auto& term : NOT_APPLICABLE_PREFERENCE()) {
            for (const auto& o : opts) {
                std::string t = attr(o, "title");
                if (t.empty()) t = rendered(o);
                if (text::icontains(t, term)) return click(o, t);
            }
        }
        std::string t = attr(opts.front(), "title");
        if (t.empty()) t = rendered(opts.front());
        return click(opts.front(), t);
    }
    return "";
}

CustomsPickResult CustomsPicks::_customs_modal_pick_auto_complete_option(const Element& select,
                                                                         const std::vector<std::string>& expanded,
                                                                         bool pick_first, bool other_only) {
    auto& w = engine_.page_widgets();
    w._clear_ant_select_search_input(select, true);
    fields_.pause(0.06);
    auto attempt = [&](const std::optional<std::string>& kw) {
        return text::trim(w._fill_ant_select_auto_complete(select, kw, true, true, true));
    };
    std::string got;
    // Only the first keyword is tried, and only for an ordinary pick. Other-only picks go through
    // the other terms below, and the attempt without a keyword is the last resort for both.
    if (!expanded.empty() && !pick_first && !other_only) got = attempt(expanded.front());
    if (got.empty() && other_only)
        for (const auto& term : CustomsRules::CUSTOMS_OTHER_OPTION_TERMS()) {
            got = attempt(term);
            if (!got.empty()) break;
        }
    if (got.empty()) got = attempt(std::nullopt);
    if (got.empty()) return {false, "", false, "no-match"};
    // The text is not compared with the keywords here, so a caller that needs a certain option
    // must check the value itself.
    return {true, got, false, ""};
}

// ---------------------------------------------------------------------------------------------
// entry points

CustomsPickResult CustomsPicks::_customs_modal_pick_option(Session* d, const std::string& label,
                                                           const std::vector<std::string>& keywords, bool pick_first) {
    // Turns exceptions from the browser work into a failed result with a warning, so one bad field
    // does not end the caller's run.
    try {
        return pick_impl(d, label, keywords, pick_first);
    } catch (const std::exception& e) {
        engine_.log(std::string("  ⚠️ 海关下拉点选异常: ") + e.what(), LogLevel::Warning);
        return {false, "", false, "exception"};
    }
}

CustomsPickResult CustomsPicks::pick_impl(Session* d, const std::string& label_in,
                                          const std::vector<std::string>& keywords, bool pick_first) {
    if (!d) return {false, "", false, "no-select"};
    const std::string label = CustomsFields::_customs_clean_field_label(label_in);
    const auto kws = expand_keywords(keywords);
    auto& clock = engine_.clock();
    auto& widgets = engine_.page_widgets();

    const auto state = fields_._customs_field_state_by_label_js(d, label);
    // Already right: return before the dropdown is opened. Without keywords nothing can match, so
    // a pick-first call always goes on.
    if (!kws.empty() && matches_any(state.value, kws)) return {true, state.value, true, ""};

    auto el = fields_._customs_find_select_by_label(d, label);
    if (!el) return {false, state.value, false, "no-select"};
    if (!fields_._customs_open_ant_select_dropdown(d, el, label)) return {false, state.value, false, "no-open"};

    const bool other_only = CustomsRules::_customs_keywords_are_other_only(keywords);
    fields_.pause(0.08);
    // A select without search has only a read-only input: nothing to clear, and a click on it
    // would close the dropdown just opened.
    const bool searchable = has_search_input(*el);
    if ((pick_first || other_only) && searchable) {
        widgets._clear_ant_select_search_input(*el, true);
        fields_.pause(0.1);
    }
    // The id may not be set right after opening, so it is read again after a pause, and then the
    // dropdown visible in the modal is taken. It may still be empty, and the loop below reads it
    // again.
    std::string id = CustomsFields::_read_select_dropdown_id(*el);
    if (id.empty()) {
        fields_.pause(0.1);
        id = CustomsFields::_read_select_dropdown_id(*el);
        if (id.empty()) id = fields_._customs_visible_dropdown_id_in_modal(d);
    }

    const std::string k = kws.empty() ? "" : kws.front();
    const std::string kn = option_text::_normalize_customs_match_text(k);
    const bool age = is_age_field(label, k);
    const bool yes_no = CustomsRules::_customs_field_is_yes_no(label, k);

    // Auto-complete fields leave here, so the time cap and the read-back below do not apply to
    // them.
    if (widgets._is_ant_select_auto_complete(*el))
        return _customs_modal_pick_auto_complete_option(*el, kws, pick_first, other_only);

    // Typing filters the list. Age, yes/no and other-only fields are left unfiltered, because
    // their option wording can differ from the keyword and the filter could hide the right option.
    if (!kws.empty() && !age && !yes_no && !other_only) {
        const std::string term = search_term_for(k);
        if (!term.empty() && searchable) {
            widgets._search_ant_select_combobox_text(*el, term, true);
            fields_.pause(0.1);
        }
    }

    // Checked only at the start of a round, so a slow round can run past it. The attempts after
    // the loop are not bound by it either.
    const double deadline = clock.now() + strategy_cap_sec(other_only, pick_first);
    std::string picked;
    while (clock.now() < deadline) {
        if (id.empty()) id = CustomsFields::_read_select_dropdown_id(*el);
        // The strategies run from narrow to broad, each only if the ones before it returned
        // nothing. The wanted age is the normalised keyword, then the raw one, then the default.
        if (age) picked = try_age_option_click(d, !kn.empty() ? kn : !k.empty() ? k : DEFAULT_AGE, id);
        if (picked.empty() && age) picked = try_age_keyboard_pick(d, *el, label, k, kws);
        if (picked.empty()) picked = try_value_name_click(d, id, kws, keywords);
        if (picked.empty()) picked = _customs_pick_option_with_virtual_scroll(d, kws, pick_first, id);
        if (picked.empty()) picked = _customs_pick_option_webdriver_fallback(d, kws, pick_first, id);
        if (!picked.empty()) break;
        fields_.pause(0.1);
    }
    // No "other" option was found, so the same open list is searched with no keywords and
    // pick-first on, which allows the not-applicable terms or the first option.
    if (picked.empty() && other_only && !pick_first) picked = _customs_pick_option_with_virtual_scroll(d, {}, true, id);
    // Last resort: clear any search text that hides options, open the list again and take a
    // preferred or first option. For ordinary keywords the checks below still decide whether that
    // counts.
    if (picked.empty() && (!kws.empty() || pick_first || other_only)) {
        if (searchable) widgets._clear_ant_select_search_input(*el, true);
        fields_.pause(0.12);
        if (id.empty()) id = CustomsFields::_read_select_dropdown_id(*el);
        if (fields_._customs_open_ant_select_dropdown(d, el, label)) {
            fields_.pause(0.08);
            picked = _customs_pick_option_with_virtual_scroll(d, {}, true, id);
            if (picked.empty()) picked = _customs_pick_option_webdriver_fallback(d, {}, true, id);
        }
    }

    // Closes the list before the value is read, with a short pause for the field to render its
    // choice.
    fields_.press_escape();
    fields_.pause(0.08);
    const std::string v = fields_._customs_select_current_value_by_label(d, label);

    // From here the field's own value decides. Keywords must match; an other-only pick or one
    // without keywords accepts any value that is not empty.
    if (matches_any(v, kws)) return {true, v, false, ""};
    if (!v.empty() && other_only && !pick_first) return {true, v, false, ""};
    if (!v.empty() && kws.empty()) return {true, v, false, ""};
    const std::string best = !v.empty() ? v : !picked.empty() ? picked : state.value;
    // A loop that ended without a pick has used up its time, so it stops here. The script attempt
    // below is for a pick made in time whose value did not match.
    if (clock.now() >= deadline) return {false, best, false, "time-cap"};
    auto js = _customs_modal_pick_option_js(d, label, keywords, pick_first);
    if (js.ok) {
        if (kws.empty() || matches_any(js.value, kws)) return js;
        if (other_only && !pick_first) return {true, js.value, false, ""};
        // The script picked something, but not what was asked for; its value is handed back so
        // that the caller can report it.
        return {false, js.value, false, "verify-failed"};
    }
    // Prefers the script's own value and reason, and falls back to the best text known so far.
    return {false, !js.value.empty() ? js.value : best, false, js.reason.empty() ? "verify-failed" : js.reason};
}

CustomsPickResult CustomsPicks::_customs_modal_pick_option_js(Session* d, const std::string& label,
                                                              const std::vector<std::string>& keywords,
                                                              bool pick_first) {
    auto v = fields_.run_async_script(d, scripts::kPickOptionJs,
                                      {text::trim(label), json_list(expand_keywords(keywords)), pick_first,
                                       json_list(NOT_APPLICABLE_PREFERENCE())});
    // A script that could not run gives "exception", the same reason pick_result_from_script()
    // uses for an answer it cannot read.
    if (!v) return {false, "", false, "exception"};
    return pick_result_from_script(v->json());
}

// ---------------------------------------------------------------------------------------------
// logged wrappers

bool CustomsPicks::_open_customs_ant_select_pick(Session* d, const std::string& step_label, const std::string& target,
                                                 const std::vector<std::string>& match_terms, bool pick_first) {
    // Explicit terms win; the target is turned into terms only when none were passed.
    const std::vector<std::string> terms =
        !match_terms.empty() ? match_terms : option_text::_customs_option_match_terms(target);
    const auto r = _customs_modal_pick_option(d, step_label, terms, pick_first);
    const std::string head = "  ⚠️ 海关「" + step_label + "」选项选择失败";
    if (!r.ok) {
        // A failed check adds nothing to the message, while other reasons such as "no-open" or
        // "time-cap" are appended to show which stage failed.
        const bool plain = r.reason.empty() || r.reason == "verify-failed";
        engine_.log(plain ? head : head + "（" + r.reason + "）", LogLevel::Warning);
        return false;
    }
    if (r.value.empty()) {
        engine_.log(head, LogLevel::Warning);
        return false;
    }
    if (r.skipped) {
        engine_.log("  ✅ 海关「" + step_label + "」→「" + r.value + "」（已与配置一致）", LogLevel::Success);
        return true;
    }
    // Checks the value once more, since an auto-complete pick can succeed with a text outside the
    // terms. Such a pick is logged and answered false, although the field keeps the value.
    if (!terms.empty() && !matches_any(r.value, terms)) {
        engine_.log("  ⚠️ 海关「" + step_label + "」选中了非配置项「" + r.value + "」", LogLevel::Warning);
        return false;
    }
    engine_.log("  ✅ 海关「" + step_label + "」→「" + r.value + "」", LogLevel::Success);
    return true;
}

// Two full picks in a row: the first asks for an "other" option, and only if it fails does the
// second run with pick-first. A failed first pick has already logged its warning, so a warning
// followed by a success line is normal.
bool CustomsPicks::_open_customs_select_other_or_first(Session* d, const std::string& step_label) {
    if (_open_customs_ant_select_pick(d, step_label, "", CustomsRules::CUSTOMS_OTHER_OPTION_TERMS())) return true;
    return _open_customs_ant_select_pick(d, step_label, "", {}, true);
}

}  // namespace quorrel::compliance
