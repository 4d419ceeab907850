/*
 * Fills the dropdown rows of an attribute form by trying a series of widget strategies on each row
 * and checking what the row shows afterwards. An ordinary select goes from a keyword match down to
 * the first option, while a wrapped select and a high-concern chemicals row also need the page's
 * red message to be gone. Results travel as text, where an empty string means the row was not
 * filled, and the snapshot-based methods also store the text in the row's snapshot. One row's
 * exception is swallowed so that the remaining rows still run, but AutomationAborted is rethrown
 * at every catch so that a stop request gets through.
 */
#include "attributes/attr_select_rows.h"

#include "attributes/fill_helpers.h"

#include "foundation/ant_select.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/keys.h"

namespace quorrel::attributes {

using engine::LogLevel;
using webdriver::By;

namespace {

using fill::cut;
using fill::real_result;

// A failed lookup and a lookup without matches both give nullopt, so callers can't tell a driver
// error from a missing element.
std::optional<Element> first_css(const Element& scope, const std::string& css) {
    auto r = scope.find_all(By::css(css));
    if (!r || r->empty()) return std::nullopt;
    return r->front();
}

// Takes the first non-blank of option, value and unit, in that order. A record with option " " and
// value "30" gives "30", because the blank option is trimmed away and passed over. Values that are
// not strings are turned into their JSON text first.
std::string record_pick(const Json& rec) {
    for (const char* k : {"option", "value", "unit"}) {
        auto it = rec.find(k);
        if (it == rec.end() || it->is_null()) continue;
        std::string v = text::trim(it->is_string() ? it->get<std::string>() : json::to_text(*it));
        if (!v.empty()) return v;
    }
    return "";
}

}  // namespace

void AttrSelectRows::pause(double seconds) { fill::pause_or_stop(engine_, seconds); }

void AttrSelectRows::escape_body() { (void)engine_.page_widgets().escape_body(); }

// A read that throws yields the same empty string as a row without a choice, so callers treat an
// unreadable row as unfilled.
std::string AttrSelectRows::chosen_of_row(const Element& row) {
    try {
        return text::trim(rows_._read_chosen_from_attr_row(row));
    } catch (const AutomationAborted&) {
        throw;
    } catch (...) {
        return "";
    }
}

// The three false arguments are allow_material_checkbox, persist and log_result. Learning is a
// side effect of a fill that has already succeeded, so its errors are dropped and can't turn that
// fill into a failure.
void AttrSelectRows::learn(const std::string& label, const std::string& chosen, bool had_keyword) {
    try {
        rules_._learn_empty_attr_after_auto_select(label, chosen, had_keyword, false, false, false);
    } catch (const AutomationAborted&) {
        throw;
    } catch (...) {
    }
}

// Handles three kinds of widget in turn: a multiple select, an auto-complete, then a single select
// that is opened and picked from. A blank keyword asks for the first option. True means that
// something was picked or already selected, not that it matches the keyword, so callers read the
// row back with chosen_of_row.
bool AttrSelectRows::_fill_ant_select_in_row_by_keyword(const Element& row, const std::string& keyword_in, bool fast) {
    auto zero = rows_.zero_wait_unless_open();
    auto d = engine_.driver();
    if (!d || row.empty()) return false;
    auto& widgets = engine_.page_widgets();
    widgets._scroll_attr_row_into_view(row, fast);
    const std::string keyword = text::trim(keyword_in);
    const std::optional<std::string> kw = keyword.empty() ? std::nullopt : std::optional<std::string>(keyword);
    try {
        // A multiple select is settled here: an empty pick returns false and does not go on to the
        // single-select steps. Only an exception lets the row fall through to them.
        if (first_css(row, "div.ant-select-multiple")) {
            const std::string picked = widgets._fill_ant_select_multi_in_row(row, kw, fast);
            if (picked.empty()) return false;
            engine_.log("✅ 多选填选: 「" + (kw ? keyword : std::string(HIGH_CONCERN_DEFAULT)) + "」→ 「" + picked + "」",
                        LogLevel::Success);
            return true;
        }
    } catch (const AutomationAborted&) {
        throw;
    } catch (...) {
    }
    // An auto-complete that already holds a real selection ends the call with true, whatever the
    // keyword is. If none could be filled, the row goes on to the single-select steps.
    try {
        if (auto acs = row.find_all(By::css("div.ant-select-auto-complete:not(.ant-select-multiple)"))) {
            for (const auto& ac : *acs) {
                if (widgets._ant_select_has_real_selection(ac)) return true;
                const std::string picked = widgets._fill_ant_select_auto_complete(ac, kw, fast, true);
                if (!picked.empty()) {
                    engine_.log("✅ AutoComplete填选: 「" + (kw ? keyword : std::string("首项")) + "」→ 「" + picked + "」",
                                LogLevel::Success);
                    return true;
                }
            }
        }
    } catch (const AutomationAborted&) {
        throw;
    } catch (...) {
    }
    // The select to open: an empty placeholder's select, else a single select without a choice.
    auto found = d->execute(
        "var row = arguments[0];"
        "var phs = row.querySelectorAll('.ant-select-selection-placeholder');"
        "for (var i = 0; i < phs.length; i++) { var t = String(phs[i].innerText || phs[i].textContent || '');"
        "  if (!t.trim() || t.indexOf('请') >= 0 || t.toLowerCase().indexOf('select') >= 0) return {el: phs[i], ph: true}; }"
        "return {el: null};",
        {row});
    // The script accepts a placeholder whose text is blank, contains 请 or contains "select" in any
    // case. "请选择" qualifies, while a placeholder reading "Red" is passed over. The loop below runs
    // only when no placeholder qualified.
    std::optional<Element> target = found ? (*found)["el"].element() : std::nullopt;
    if (!target) {
        if (auto singles = row.find_all(By::css("div.ant-select:not(.ant-select-multiple)")))
            for (const auto& s : *singles)
                if (!widgets._ant_select_has_real_selection(s)) {
                    target = s;
                    break;
                }
    }
    if (!target) return false;
    // Climbs from the target through at most nine elements, itself included, to the one carrying
    // the exact class ant-select. Padding both sides with spaces makes it a whole-word test:
    // "ant-select-selection-placeholder" contains the text ant-select but not " ant-select ", so
    // the climb goes on past it.
    auto root_r = d->execute("var el = arguments[0];"
                             "for (var i = 0; i <= 8 && el; i++, el = el.parentElement)"
                             "  if (String(el.className || '').indexOf('ant-select') >= 0 &&"
                             "      (' ' + el.className + ' ').indexOf(' ant-select ') >= 0) return el;"
                             "return null;",
                             {*target});
    std::optional<Element> root = root_r ? root_r->element() : std::nullopt;
    if (!root) return false;
    std::optional<Element> selector = first_css(*root, ".ant-select-selector");
    (void)d->execute("arguments[0].click();", {selector ? *selector : *root});
    // Id of the option list belonging to this select, from aria-controls or else aria-owns. It
    // stays empty when the select has no such input or attribute, and is handed to the waits and
    // picks below either way.
    std::string listbox;
    if (auto lb = d->execute("var i = arguments[0].querySelector('input[role=combobox], input[role=searchbox]');"
                             "return i ? (i.getAttribute('aria-controls') || i.getAttribute('aria-owns') || '') : '';",
                             {*root});
        lb && lb->json().is_string())
        listbox = lb->json().get<std::string>();

    const double interval = fast ? 0.012 : 0.03;
    std::string picked;
    int attempt_used = 0;
    // At most two rounds, each of which opens the list, waits for options, picks, and then tries
    // the fallbacks. attempt_used only decides whether the log line mentions a retry.
    for (int attempt = 0; attempt < 2 && picked.empty(); ++attempt) {
        engine_._abort_if_stopped();
        attempt_used = attempt;
        if (!widgets._click_open_ant_select_selector(*root, selector, fast)) pause(interval);
        widgets._wait_ant_select_dropdown_has_options(listbox, 0.32, fast);
        if (kw) {
            picked = widgets._pick_mapped_ant_select_option(*root, selector, listbox, keyword, fast);
        } else {
            // "no-option-found" is the script's failure text, so it must be filtered out or it
            // would be taken for a picked option.
            const std::string r = widgets._js_select_option_keyword_or_first(std::nullopt, listbox);
            if (r != "no-option-found" && !r.empty()) picked = r;
        }
        if (!picked.empty()) break;
        // The keyword found nothing, so the search input is cleared and the options are awaited
        // again before the fallback looks at them.
        if (kw) {
            widgets._clear_ant_select_search_input(*root, fast);
            widgets._wait_ant_select_dropdown_has_options(listbox, 0.2, fast);
            auto label = widgets._ant_select_fallback_after_no_match(*root, selector, listbox, keyword, fast);
            // The fallback may return a label unrelated to the keyword, so it is accepted only if
            // it matches. If it doesn't, the call below runs with an empty keyword and takes any
            // label it returns, which is how a keyword can end in a different option.
            if (label && option_text::_ant_select_choice_matches_target(*label, keyword)) picked = *label;
            if (picked.empty()) {
                auto first = widgets._ant_select_fallback_after_no_match(*root, selector, listbox, "", fast);
                if (first && !first->empty()) picked = *first;
            }
        } else {
            auto first = widgets._ant_select_fallback_after_no_match(*root, selector, listbox, "", fast);
            if (first && !first->empty()) picked = *first;
        }
        if (!picked.empty()) break;
        // Reached only when the round picked nothing: the list is closed with Escape so that the
        // second round starts by opening it again.
        escape_body();
        pause(fast ? 0.02 : 0.05);
    }
    if (picked.empty()) return false;
    engine_.log(std::string("✅ ") + (attempt_used > 0 ? "映射选项（重试）" : "映射选项") + ": 「" + (kw ? keyword : "首项") +
                    "」→ 「" + picked + "」",
                LogLevel::Success);
    return true;
}

// Returns the row's shown text only if it answers the keyword and the row has no red error
// message, otherwise an empty string. Unlike the plain keyword fill, it never settles for another
// option when a keyword is given.
std::string AttrSelectRows::_fill_d_selector_attr_row(const Element& row, const Element& placeholder, const std::string& keyword_in) {
    auto zero = rows_.zero_wait_unless_open();
    auto d = engine_.driver();
    if (!d || row.empty()) return "";
    auto& widgets = engine_.page_widgets();
    std::optional<Element> select;
    if (!placeholder.empty()) select = widgets._resolve_ant_select_from_placeholder(placeholder).first;
    // The selectors run from the most specific to the most general. Only the last one excludes
    // multiple selects, so the select found here can be a multiple one and is tested for that
    // further down.
    if (!select)
        for (const char* css : {"div.d-selector .ant-select.in-selector", "div.d-selector .ant-select", "div.ant-select.in-selector",
                                "div.ant-select:not(.ant-select-multiple)"})
            if ((select = first_css(row, css))) break;
    if (!select) return "";
    const std::string keyword = text::trim(keyword_in);
    // Blank match terms are dropped. The first remaining term becomes the picker's target text,
    // and the full list goes along as match_terms.
    std::vector<std::string> terms;
    if (!keyword.empty())
        for (const auto& t : option_text::_empty_attr_option_match_terms_for_pick(keyword))
            if (!text::trim(t).empty()) terms.push_back(t);
    std::string title = rows_._read_attr_form_row_label(row);
    if (title.empty()) title = "属性";

    // With no keyword any non-blank text counts as an answer; with one, the shown text has to
    // match it.
    const auto is_answer = [&](const std::string& chosen) {
        return !chosen.empty() && (keyword.empty() || option_text::_ant_select_choice_matches_target(chosen, keyword));
    };
    const std::string before = chosen_of_row(row);
    // A right answer under a red message does not return here: a multiple select then only has it
    // committed again, while a single select is picked anew.
    if (is_answer(before) && !rows_._attr_form_row_has_product_attr_error(row)) return before;
    // A multiple select drops an option clicked a second time: an answer it shows is committed,
    // never picked again.
    auto cls = select->attribute("class");
    const bool multiple = cls && *cls && text::contains(**cls, "ant-select-multiple");
    const auto commit_shown = [&](const std::string& shown) -> std::string {
        rows_._commit_d_selector_row_after_pick(d.get(), row, *select, 0.32);
        return rows_._attr_form_row_has_product_attr_error(row) ? "" : shown;
    };
    if (multiple && is_answer(before)) return commit_shown(before);
    widgets._scroll_attr_row_into_view(row, true);
    const std::string target = terms.empty() ? "" : terms.front();

    // The first try takes the picker's mapped-attribute timing, the second its normal timing in
    // the fast form.
    auto attempt = [&](bool second, double validation) -> std::string {
        // The same flag drives both settings: the first try runs with fast off and mapped_attr on,
        // the second with fast on and mapped_attr off.
        const bool fast = second;
        PageWidgets::OpenPickOptions o;
        o.fast = fast;
        o.mapped_attr = !second;
        if (!terms.empty()) o.match_terms = terms;
        // The first option is acceptable only when no keyword was asked for. With a keyword, a
        // list without a match must fail instead of leaving a wrong value in the row.
        o.pick_first_if_no_match = keyword.empty();
        if (!widgets._open_ant_select_and_pick_option(*select, target, cut(title, 36), o)) return "";
        rows_._commit_d_selector_row_after_pick(d.get(), row, *select, validation);
        // The row is read back after the commit, since the picker reporting success does not prove
        // that the form kept the value.
        const std::string chosen = chosen_of_row(row);
        if (chosen.empty() || (!keyword.empty() && !option_text::_ant_select_choice_matches_target(chosen, keyword))) return "";
        if (!rows_._attr_form_row_has_product_attr_error(row)) return chosen;
        // The value is right but the message still stands, so the commit is repeated once with its
        // own wait. The first try therefore uses 0.22 and then 0.28, the second 0.32 and then
        // 0.32.
        rows_._commit_d_selector_row_after_pick(d.get(), row, *select, fast ? 0.32 : 0.28);
        return rows_._attr_form_row_has_product_attr_error(row) ? "" : chosen;
    };
    std::string result = attempt(false, 0.22);
    if (!result.empty()) return result;
    // The first try may have selected the option and still returned empty because of the red
    // message. A multiple select is therefore read again before the second try, as clicking the
    // option once more would remove it.
    if (multiple) {
        const std::string now = chosen_of_row(row);
        if (is_answer(now)) return commit_shown(now);
    } else if (!before.empty() && !keyword.empty()) {
        // A single select that already had a value is cleared before the second try if that value
        // doesn't match the keyword. If the row now reads blank, the text from before the first
        // try is judged instead.
        std::string now = chosen_of_row(row);
        if (now.empty()) now = before;
        if (!option_text::_ant_select_choice_matches_target(now, keyword))
            material_._clear_ant_select_single_before_repick(d.get(), *select, true);
    }
    return attempt(true, 0.32);
}

// Returns the answer that stands on the row, or an empty string. The flag is true only when the
// answer came through the wrapped-select path, and the caller then treats the pick as made for a
// keyword.
std::pair<std::string, bool> AttrSelectRows::_answer_high_concern_row(const Element& row, const std::string& keyword,
                                                                      bool fast) {
    if (row.empty()) return {"", false};
    // The returned text is ignored on purpose: the row is read back, and only an answer that
    // stands on the page counts.
    high_concern_._fill_high_concern_chemical_attr_row(row, keyword, fast);
    const std::string v = high_concern_._high_concern_row_already_filled(row);
    if (high_concern_._high_concern_answer_stands(row, v)) return {v, false};
    // A wrapped select whose red message stands after the pick is committed as any wrapped
    // select, for the same answer.
    if (rows_._row_uses_d_selector(row)) {
        // The fallback always needs a keyword, because with a blank one the wrapped-select fill
        // would accept any option as the answer.
        const std::string kw = text::trim(keyword);
        const std::string r = _fill_d_selector_attr_row(row, {}, kw.empty() ? HIGH_CONCERN_DEFAULT : kw);
        if (real_result(r) && high_concern_._high_concern_answer_stands(row, r)) return {r, true};
    }
    return {"", false};
}

// Tells whether the row still needs filling and updates snap.chosen on the way. The caller returns
// snap.chosen when this gives false, so a branch that finds a value has to store it before
// returning.
bool AttrSelectRows::_required_empty_select_still_empty(AttrSnapshotRow& snap) {
    auto zero = rows_.zero_wait_unless_open();
    auto& widgets = engine_.page_widgets();
    // Tested before the stored choice, because an answer read earlier may since have been rejected
    // by the page. The row is read live, and a choice that no longer stands is erased from the
    // snapshot.
    if (AutomationEngine::_is_high_concern_chemical_label(snap.label) && !snap.row.empty()) {
        const std::string v = high_concern_._high_concern_row_already_filled(snap.row);
        if (high_concern_._high_concern_answer_stands(snap.row, v)) {
            snap.chosen = v;
            return false;
        }
        snap.chosen.reset();
        return true;
    }
    // A stored choice settles the matter without reading the page. MATERIAL_FILLED is a marker and
    // not an option text, so it doesn't count here and the material row is examined again below.
    if (snap.chosen && !snap.chosen->empty() && *snap.chosen != MATERIAL_FILLED) return false;
    if ((AttrRules::_is_material_form_label(snap.label) || snap.is_material) && !snap.row.empty())
        return material_._material_form_row_needs_fill(snap.row);
    const bool multiple = snap.is_multiple || (!snap.row.empty() && high_concern_._attr_row_has_multi_ant_select(snap.row));
    if (multiple && !snap.row.empty()) {
        if (auto m = first_css(snap.row, "div.ant-select-multiple"); m && widgets._ant_select_multi_has_selection(*m)) {
            std::string label = widgets._get_ant_select_chosen_label(*m);
            // When the label can't be read, the word "selected" is stored so that the snapshot
            // still shows a non-empty choice.
            snap.chosen = label.empty() ? "selected" : label;
            return false;
        }
    }
    if (!snap.row.empty()) {
        const std::string chosen = chosen_of_row(snap.row);
        // "请选择" is the prompt of an empty select, so reading it back means that nothing was
        // chosen.
        if (!chosen.empty() && chosen != "请选择") {
            snap.chosen = chosen;
            return false;
        }
    }
    Element ph = rows_._resolve_required_empty_select_placeholder(snap);
    // Leftover search text is cleared before the checks below judge whether the select is still
    // empty.
    if (!ph.empty()) widgets._clear_ant_select_stale_search_if_unselected(widgets._resolve_ant_select_from_placeholder(ph).first, true);
    // The row can be reported as filled even if its text can't be read. snap.chosen then stays as
    // it was, and the caller may return an empty string for a row that needs nothing.
    if (!multiple && !snap.row.empty() && !widgets._row_ant_select_still_needs_fill(snap.row)) {
        const std::string chosen = chosen_of_row(snap.row);
        if (!chosen.empty()) snap.chosen = chosen;
        return false;
    }
    // With no placeholder to inspect, a multiple select is judged by its own selection and
    // anything else counts as still empty.
    if (ph.empty()) {
        if (multiple && !snap.row.empty())
            if (auto m = first_css(snap.row, "div.ant-select-multiple"))
                return !widgets._ant_select_multi_has_selection(*m);
        return true;
    }
    return widgets._ant_select_placeholder_still_empty(ph);
}

// Fills one row of the snapshot and returns the chosen text, MATERIAL_FILLED for a material row
// filled as a whole, or an empty string on failure. Successful fills also update snap.chosen.
// do_learn governs only whether the pick is offered to the rule learner.
std::string AttrSelectRows::_fill_required_empty_select_row(AttrSnapshotRow& snap, const std::optional<std::string>& pick_kw,
                                                            bool do_learn) {
    auto zero = rows_.zero_wait_unless_open();
    auto d = engine_.driver();
    if (snap.label.empty() || snap.row.empty()) return "";
    auto& widgets = engine_.page_widgets();
    // Material rows are settled entirely in this branch, in three steps: the whole row, a quick
    // pick from the placeholder, then the material form reached from that placeholder. Each
    // success sets both chosen and input_value, and nothing here is passed to learn, whatever
    // do_learn says.
    if (AttrRules::_is_material_form_label(snap.label) || snap.is_material) {
        if (material_._fill_material_from_form_row(snap.row, snap.label)) {
            snap.chosen = MATERIAL_FILLED;
            snap.input_value = "100";
            return MATERIAL_FILLED;
        }
        Element ph = rows_._resolve_required_empty_select_placeholder(snap);
        if (!ph.empty()) {
            const std::string r = widgets._fast_fill_empty_select_from_placeholder(ph, std::nullopt, true);
            if (real_result(r)) {
                snap.chosen = r;
                snap.input_value = "100";
                return r;
            }
            if (material_._fill_material_form_from_placeholder(ph)) {
                snap.chosen = MATERIAL_FILLED;
                snap.input_value = "100";
                return MATERIAL_FILLED;
            }
        }
        return "";
    }
    // Must come before any pick, so that a row which already has a value is reported and not
    // changed.
    if (!_required_empty_select_still_empty(snap)) return snap.chosen.value_or("");
    widgets._scroll_attr_row_into_view(snap.row, true);
    std::optional<std::string> kw;
    if (pick_kw && !text::trim(*pick_kw).empty()) kw = text::trim(*pick_kw);

    if (AutomationEngine::_is_high_concern_chemical_label(snap.label)) {
        const auto [v, committed] = _answer_high_concern_row(snap.row, kw.value_or(""), true);
        if (v.empty()) {
            snap.chosen.reset();
            return "";
        }
        snap.chosen = v;
        // An answer committed through the wrapped-select path was picked for a keyword, the
        // default one if none was given, so it is passed on as a keyword pick even when kw is
        // empty.
        if (do_learn) learn(snap.label, v, kw.has_value() || committed);
        return v;
    }
    const bool multiple = snap.is_multiple || high_concern_._attr_row_has_multi_ant_select(snap.row);
    if (!multiple) {
        try {
            if (auto acs = snap.row.find_all(By::css("div.ant-select-auto-complete:not(.ant-select-multiple)"))) {
                for (const auto& ac : *acs) {
                    const std::string value = widgets._read_ant_select_combobox_value(ac);
                    // Both tests are needed: a selection whose text reads blank still goes to the
                    // fill below. A value that was already there is returned without being
                    // learned, since nothing was picked.
                    if (widgets._ant_select_has_real_selection(ac) && !value.empty()) {
                        snap.chosen = value;
                        return value;
                    }
                    const std::string r = widgets._fill_ant_select_auto_complete(ac, kw, true, true);
                    if (!r.empty()) {
                        snap.chosen = r;
                        if (do_learn) learn(snap.label, r, kw.has_value());
                        return r;
                    }
                }
            }
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
        // Search text left over from an earlier try is cleared from unselected single selects
        // before the picks below begin.
        if (auto singles = snap.row.find_all(By::css("div.ant-select:not(.ant-select-multiple)")))
            for (const auto& s : *singles) widgets._clear_ant_select_stale_search_if_unselected(s, true);
    }
    std::string result;
    if (multiple) {
        const std::string r = widgets._fill_ant_select_multi_in_row(snap.row, kw, true);
        auto m = first_css(snap.row, "div.ant-select-multiple");
        // The reported pick counts only if the select really shows a selection afterwards.
        if (!r.empty() && m && widgets._ant_select_multi_has_selection(*m)) result = r;
    } else {
        Element ph = rows_._resolve_required_empty_select_placeholder(snap);
        if (!ph.empty()) {
            result = widgets._fast_fill_empty_select_from_placeholder(ph, kw, true);
            // The keyword had no usable result, so the list is closed and the first option is
            // requested instead. The search input is cleared in between, except for an
            // auto-complete, whose input holds the value itself.
            if (!real_result(result) && kw) {
                auto root = widgets._resolve_ant_select_from_placeholder(ph).first;
                widgets._dismiss_ant_select_dropdown(root, true);
                if (root && !widgets._is_ant_select_auto_complete(*root)) widgets._clear_ant_select_search_input(*root, true);
                result = widgets._fast_fill_empty_select_from_placeholder(ph, std::nullopt, true);
            }
        }
        if (!real_result(result)) {
            // Next resort is the row-level fill, first for the keyword and then for the first
            // option. The result is what the row shows, not what was asked for.
            if (_fill_ant_select_in_row_by_keyword(snap.row, kw.value_or(""), true)) result = chosen_of_row(snap.row);
            if (result.empty() && kw && _fill_ant_select_in_row_by_keyword(snap.row, "", true)) result = chosen_of_row(snap.row);
        }
        // Last resort: every single select without a selection is opened directly until one shows
        // a label. pick_first_if_no_match is on even with a keyword, so the value may differ from
        // it.
        if (!real_result(result) && d) {
            const std::vector<std::string> terms = kw ? option_text::_customs_option_match_terms(*kw) : std::vector<std::string>{};
            if (auto singles = snap.row.find_all(By::css("div.ant-select:not(.ant-select-multiple)"))) {
                for (const auto& s : *singles) {
                    if (widgets._ant_select_has_real_selection(s)) continue;
                    PageWidgets::OpenPickOptions o;
                    o.fast = true;
                    o.pick_first_if_no_match = true;
                    if (!terms.empty()) o.match_terms = terms;
                    if (widgets._open_ant_select_and_pick_option(s, kw.value_or(""), cut(snap.label, 24), o)) {
                        result = widgets._get_ant_select_chosen_label(s);
                        if (!result.empty()) break;
                    }
                }
            }
        }
    }
    if (!real_result(result)) return "";
    snap.chosen = result;
    // The flag says whether a keyword was given, not whether it was matched: a first option taken
    // after a failed keyword is still reported as a keyword pick.
    if (do_learn) learn(snap.label, result, kw.has_value());
    return result;
}

// Makes one pass over the required rows of the area and returns how many it filled, numeric and
// plain rows included. Rows that already show a value without a red message are left alone and not
// counted.
int AttrSelectRows::_fill_remaining_required_empty_selects(Session* driver, const std::string& area_xpath,
                                                           const std::vector<RulePair>* pairs_in, const Json* records_in) {
    auto zero = rows_.zero_wait_unless_open();
    if (driver == nullptr) return 0;
    auto& widgets = engine_.page_widgets();
    const std::string area = text::trim(area_xpath).empty() ? AttrFormRows::REQUIRED_AREA : area_xpath;
    auto found = driver->find_all(By::xpath(area + "//div[contains(@class,'attr-form-item') or contains(@class,'ant-form-item-row')]"));
    if (!found) return 0;
    const std::vector<RulePair> pairs = pairs_in ? *pairs_in : std::vector<RulePair>{};
    // A missing or empty record list is replaced by the stored rules, loaded once here and not
    // again for each row.
    Json records = records_in && !records_in->empty() ? *records_in : rules_._load_empty_attr_rules_storage();
    int count = 0;
    // A form item and its inner row both match; handle each form item once. What each row shows
    // (chosen text, red mark, placeholder) is read for all rows at once as the pass begins; a row
    // the pass acts on is read live from then on.
    AttrFormRows::RowFacts facts(rows_, *found, true);
    std::vector<Element> rows;
    for (const auto& el : *found) {
        if (facts.wraps_inner_row(el)) continue;
        rows.push_back(el);
    }
    for (const auto& row : rows) {
        engine_._abort_if_stopped();
        try {
            if (!rows_._is_required_attr_form_row(row)) continue;
            const std::string title = rows_._read_attr_form_row_label(row);
            if (title.empty() || AttrRules::_is_lining_material_label(title) || AttrRules::_is_china_province_attr_label(title))
                continue;
            // The numeric fill is tried first and the plain one only if it fails, so a row handled
            // by either is counted once and never reaches the select steps.
            if (values_._fill_single_required_numeric_row(row, title) || values_._fill_single_required_plain_attr_row(row, title)) {
                ++count;
                continue;
            }
            // The flag read for all rows at once is used when there is one; otherwise the row is
            // queried live. Rows with a checkbox group are skipped.
            const auto group = facts.flag(row, "group");
            if (group ? *group : first_css(row, ".ant-checkbox-group").has_value()) continue;
            // The red message and the chosen text, read together.
            const auto state = facts.take_state(row);
            bool red = false;
            std::string chosen;
            try {
                if (state) {
                    red = state->read["red"].truthy();
                    chosen = text::trim(rows_.chosen_of_read(row, state->read));
                } else {
                    chosen = text::trim(rows_._read_chosen_from_attr_row(row, &red));
                }
            } catch (const AutomationAborted&) {
                throw;
            } catch (...) {
                // After a failed read the row counts as having no choice and its red message is
                // looked up separately, so the row is still tried.
                chosen.clear();
                red = rows_._attr_form_row_has_product_attr_error(row);
            }
            // A value under a red message doesn't count as done; such a row goes on and is picked
            // again.
            if (!chosen.empty() && !red) continue;
            const auto single = facts.flag(row, "single");
            if (!(single ? *single
                         : first_css(row, "div.d-selector .ant-select, div.ant-select.in-selector, div.ant-select:not(.ant-select-multiple)")
                               .has_value()))
                continue;
            std::string keyword;
            // The pairs take precedence over the records. From a record only the option field is
            // used here, so a rule with just a value or unit gives no keyword and the row is
            // offered its first option.
            if (auto m = AttrRules::_match_attr_rule_option(title, pairs)) keyword = *m;
            else if (auto rec = AttrRules::_best_empty_attr_rule_dict(title, records)) keyword = text::trim(rec->value("option", std::string()));
            std::optional<std::string> kw = keyword.empty() ? std::nullopt : std::optional<std::string>(keyword);
            // A pick made for a keyword (the seller's rule, or the chemicals row's own default
            // answer) teaches nothing: only a pick of the page's first option is learned.
            bool keyword_pick = kw.has_value();
            Element ph;
            if (state) ph = state->placeholder;
            else if (auto p = first_css(row, "span.ant-select-selection-placeholder")) ph = *p;
            // Set once a fill has been tried on the row without success. The placeholder state
            // read at the start of the pass may be outdated from then on, so the later test has to
            // look at the page again.
            bool acted = false;
            if ((AttrRules::_is_material_form_label(title) || rows_._row_looks_like_material_composition_from_row(row)) && !ph.empty()) {
                acted = true;
                if (material_._fill_material_form_from_placeholder(ph)) {
                    ++count;
                    engine_.log("✅ 必填填选(材质): " + cut(title, 36), LogLevel::Success);
                    continue;
                }
            }
            if (AutomationEngine::_is_high_concern_chemical_label(title)) {
                const std::string v = high_concern_._fill_high_concern_chemical_attr_row(row, kw.value_or(HIGH_CONCERN_DEFAULT), true);
                if (high_concern_._high_concern_answer_stands(row, v)) {
                    ++count;
                    engine_.log("✅ 必填填选: " + cut(title, 36) + " → " + cut(v, 36), LogLevel::Success);
                    continue;
                }
                // No answer the page accepted (nothing chosen, or its red message stands): the row
                // is tried as any other select, for the same answer.
                acted = true;
                if (!kw) {
                    keyword = HIGH_CONCERN_DEFAULT;
                    kw = keyword;
                    keyword_pick = true;
                }
            }
            std::string result;
            // A wrapped select goes its own way in any case. Another row is tried only if its
            // placeholder is still empty or its red message stands: a row showing "A" with a red
            // message is picked again although its placeholder is not empty.
            if (rows_._row_uses_d_selector(row)) {
                result = _fill_d_selector_attr_row(row, ph, keyword);
            } else if ((!ph.empty() && (state && !acted ? state->placeholder_empty : widgets._ant_select_placeholder_still_empty(ph))) ||
                       red) {
                if (!ph.empty()) {
                    result = widgets._fast_fill_empty_select_from_placeholder(ph, kw, !kw);
                    // The repeat runs only while the placeholder is still empty, so a pick that
                    // did take effect is not made a second time.
                    if (!real_result(result) && !kw && widgets._ant_select_placeholder_still_empty(ph))
                        result = widgets._fast_fill_empty_select_from_placeholder(ph, std::nullopt, true);
                }
                if (!real_result(result)) {
                    // If the keyword fails on the row, the first option is taken. keyword_pick
                    // stays true for it, so learn receives it as a keyword pick.
                    if (_fill_ant_select_in_row_by_keyword(row, keyword, true)) result = chosen_of_row(row);
                    else if (kw && _fill_ant_select_in_row_by_keyword(row, "", true)) result = chosen_of_row(row);
                }
            }
            // A pick that leaves the red message standing is neither counted nor learned.
            if (real_result(result) && rows_._attr_form_row_has_product_attr_error(row)) result.clear();
            if (!real_result(result)) continue;
            ++count;
            engine_.log("✅ 必填填选: " + cut(title, 36) + " → " + cut(result, 36), LogLevel::Success);
            learn(title, result, keyword_pick);
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    return count;
}

// Fills the empty placeholders for which a rule has a value and returns the count, including rows
// found to be filled already. Labels it fills itself are added to skip_labels when the caller
// passes that set.
int AttrSelectRows::_fill_mapped_selects_by_rules_via_placeholders(const std::vector<RulePair>& pairs, const std::string& placeholder_xpath,
                                                                   const std::string& second_xpath, const Json* rules_storage,
                                                                   std::set<std::string>* skip_labels) {
    auto zero = rows_.zero_wait_unless_open();
    auto entries = rows_._collect_empty_placeholder_entries(placeholder_xpath, second_xpath);
    if (entries.empty()) return 0;
    // The rules come from the first source that is not empty: the caller's records, the pairs
    // rewritten as records, then the stored setting. The list is a copy, so adding the pairs does
    // not alter the caller's records.
    Json records = rules_storage && !rules_storage->empty() ? *rules_storage : Json::array();
    if (records.empty())
        for (const auto& [t, o] : pairs) records.push_back(Json{{"title", t}, {"option", o}});
    if (records.empty()) records = rules_._load_empty_attr_rules_storage();
    if (records.empty()) return 0;
    auto& widgets = engine_.page_widgets();
    int count = 0;
    for (const auto& entry : entries) {
        engine_._abort_if_stopped();
        try {
            // The entries were collected before the loop, so each placeholder is checked again in
            // case it has been filled since.
            if (!widgets._ant_select_placeholder_still_empty(entry.ph)) continue;
            auto rec = AttrRules::_best_empty_attr_rule_dict(entry.label, records);
            if (!rec || !AttrRules::_empty_attr_rule_has_pick_value(*rec)) continue;
            const std::string pick = record_pick(*rec);
            if (pick.empty()) continue;
            Element row = entry.row.empty() ? rows_._find_form_item_row_from_placeholder(entry.ph) : entry.row;
            // Only a row known to be optional is skipped. When no row can be found, the fill goes
            // on with the placeholder alone.
            if (!row.empty() && !rows_._is_required_attr_form_row(row)) continue;
            const std::string shown = row.empty() ? rows_._read_chosen_from_placeholder(entry.ph) : chosen_of_row(row);
            if (!shown.empty()) {
                ++count;
                continue;
            }
            std::string res = widgets._fast_fill_empty_select_from_placeholder(entry.ph, pick, false);
            if (!real_result(res) && !row.empty()) {
                // The row-level fill may fall back to the first option, so the text is read from
                // the row and can differ from the rule's pick.
                if (_fill_ant_select_in_row_by_keyword(row, pick, true)) res = chosen_of_row(row);
            }
            // "already-filled" is a status and not an option text: the row counts, but nothing is
            // logged and its label is not added to skip_labels.
            if (res == "already-filled") {
                ++count;
            } else if (!res.empty()) {
                ++count;
                engine_.log("✅ 映射填选: " + cut(entry.label, 24) + " → " + cut(res, 24), LogLevel::Success);
                if (skip_labels) AttrFormRows::_remember_attr_label_skip(*skip_labels, entry.label);
            } else {
                engine_.log("⚠️ 映射填选失败: 「" + cut(entry.label, 30) + "」选项含「" + cut(pick, 24) + "」", LogLevel::Warning);
            }
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    return count;
}

// Returns the first still-empty placeholder in a required row that no rule covers, or nullopt. It
// fills nothing. The placeholders it visits have their labels stored in label_cache under the
// element id; those after the returned one are not visited.
std::optional<Element> AttrSelectRows::_pick_required_unmapped_placeholder(const std::vector<Element>& placeholders,
                                                                           const std::vector<RulePair>& pairs,
                                                                           const std::set<std::string>& skip,
                                                                           std::map<std::string, std::string>& label_cache,
                                                                           const Json* rules_storage) {
    auto zero = rows_.zero_wait_unless_open();
    auto& widgets = engine_.page_widgets();
    for (const auto& ph : placeholders) {
        try {
            auto [row, title] = rows_._row_and_label_from_placeholder(ph);
            if (title.empty()) title = rows_._get_form_item_label_text_from_placeholder(ph);
            // Stored before the checks below, so the label is cached even for a placeholder that
            // is then skipped.
            if (!title.empty()) label_cache[ph.id()] = title;
            if (!widgets._ant_select_placeholder_still_empty(ph)) continue;
            if (!title.empty() && (AttrFormRows::_attr_label_in_skip_set(skip, title) || AttrRules::_is_material_form_label(title) ||
                                   AttrRules::_is_lining_material_label(title)))
                continue;
            bool mapped = false;
            if (!title.empty()) {
                // Non-empty records decide alone, and the pairs are consulted only without them. A
                // record that has a title but no value to pick does not count as a mapping, so its
                // row can still be returned.
                if (rules_storage && !rules_storage->empty()) {
                    auto rec = AttrRules::_best_empty_attr_rule_dict(title, *rules_storage);
                    mapped = rec && AttrRules::_empty_attr_rule_has_pick_value(*rec);
                } else {
                    mapped = AttrRules::_match_attr_rule_option(title, pairs).has_value();
                }
            }
            if (mapped) continue;
            // A placeholder without a row can't be shown to be required and is passed over. One
            // without a title can still be returned if its row is required.
            if (row.empty() || !rows_._is_required_attr_form_row(row)) continue;
            return ph;
        } catch (const AutomationAborted&) {
            throw;
        } catch (...) {
        }
    }
    return std::nullopt;
}

}  // namespace quorrel::attributes
