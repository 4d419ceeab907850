/*
 * Turns a customs field label into a select element of the ant-design dialog, and from there into
 * the select's value, its open dropdown or its dropdown id. Labels are cleaned and normalised
 * before they are scored against row labels; XPath rows and a page script are two routes to the
 * same select, each standing in when the other finds nothing. Opening and id lookup take a handle
 * plus a label, so that the select can be found again once the handle is no longer displayed. A
 * failed script comes back as an empty result, so empty can mean nothing chosen or nothing read.
 * Besides the engine, only the page body used for Escape is kept between calls.
 */
#include "compliance/customs_fields.h"
#include "compliance/page_lookup.h"

#include "attributes/attr_form_rows.h"
#include "compliance/customs_dialog.h"
#include "compliance/customs_dialog_scripts.h"
#include "compliance/customs_scripts.h"
#include "foundation/option_text.h"
#include "foundation/text_util.h"
#include "foundation/virtual_list_script.h"
#include "foundation/webdriver/keys.h"

#include <algorithm>

namespace quorrel::compliance {

using webdriver::By;

namespace {

// A bare XPath step: callers put ".//" in front and "]" behind, so a leading slash or a closing
// bracket added here would break both dialog paths.
constexpr const char* kTitleTest = "div[contains(@class,'ant-modal-title') and contains(normalize-space(.),'海关监管')]";

using text::starts_with;
// The size test must come first: with a longer p the subtraction would wrap round and substr would
// throw.
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }
// The score's length limits count characters, not bytes, since one Chinese character takes three
// bytes in UTF-8 and would pass a "at least 2" test on size().
size_t clen(std::string_view s) { return text::char_length(s); }

std::string text_of(const webdriver::ScriptValue& v) { return v.json().is_string() ? v.json().get<std::string>() : ""; }

}  // namespace

// Puts no condition on visibility, so a hidden dialog that is still in the page matches too; the
// visible variant below filters on the wrapper's class.
std::string CustomsFields::_customs_supervision_modal_xpath() {
    return std::string("//div[contains(@class,'ant-modal-content')][.//") + kTitleTest + "]";
}

// The hidden class sits on the wrapper, so the test starts there and then steps down to the
// content. The final [1] picks the first match under each parent, not the first in the whole page.
std::string CustomsFields::_customs_supervision_visible_modal_xpath() {
    return std::string("//div[contains(@class,'ant-modal-wrap')][not(contains(@class,'ant-modal-wrap-hidden'))][.//") +
           kTitleTest + "]//div[contains(@class,'ant-modal-content')][1]";
}

// ---------------------------------------------------------------------------------------------
// labels

std::string CustomsFields::_customs_clean_field_label(const std::string& label) {
    // The first trim lets the trailing patterns see the real end of the label, and the last one
    // removes the space left between text and colon: " * 品牌 : " becomes "* 品牌 :", then "品牌 :",
    // then "品牌 ", then "品牌".
    std::string t = text::trim(label);
    t = text::regex_replace(t, "^[\\s*]+", "");
    t = text::regex_replace(t, "[:：]+\\s*$", "");
    t = text::regex_replace(t, "\\s+", " ");
    return text::trim(t);
}

// For comparison only, not for display or search: case, spacing and full-width brackets stop
// mattering, so "Brand （A）" and "brand(a)" both become "brand(a)".
std::string CustomsFields::_customs_norm_label_text(const std::string& s) {
    std::string t = text::to_lower(text::trim(s));
    t = text::regex_replace(t, "\\s+", "");
    t = text::replace_all(t, "（", "(");
    return text::replace_all(t, "）", ")");
}

// Runs before bracket normalisation, so a hint written with full-width brackets is not cut and its
// short form equals the whole cleaned hint. A hint that starts with "(" gives an empty short form,
// which label_score has to guard against.
std::string CustomsFields::short_form(const std::string& hint) {
    const std::string c = _customs_clean_field_label(hint);
    const size_t i = c.find('(');
    return text::trim(i == std::string::npos ? c : c.substr(0, i));
}

namespace {

// The label score; `page` gives the page scripts' form: the row label is used as prepared, an
// empty hint matches every labelled row, a one-character row never sits inside the hint, and a
// match scores 100, 95, 90 or 50.
int label_score(const std::string& row_label, const std::string& hint, bool page) {
    const std::string lc = page ? text::trim(row_label) : CustomsFields::_customs_clean_field_label(row_label);
    const std::string hc = CustomsFields::_customs_clean_field_label(hint);
    // Tested before the empty hint, so a row without a label fails even in the page form, where an
    // empty hint accepts every other row.
    if (lc.empty()) return -1;
    if (hc.empty()) return page ? 50 : -1;
    const std::string n = CustomsFields::_customs_norm_label_text(lc), h = CustomsFields::_customs_norm_label_text(hc);
    const std::string sc = CustomsFields::short_form(hc), s = sc.empty() ? "" : CustomsFields::_customs_norm_label_text(sc);
    // From here the first rule that fits decides, so exact matches must precede the looser ones.
    // For hint "品牌(中文)" the short form is "品牌": row "品牌（中文）" scores 100, row "品牌" 95, and row
    // "品牌(英文)" 92, or 50 in the page form.
    if (n == h) return 100;
    if (!s.empty() && n == s) return 95;
    if (clen(s) >= 2 && starts_with(n, s + "(")) return page ? 50 : 92;
    // Accepts a row that carries the short form in closing brackets, such as "Brand(品牌)" for "品牌".
    // It has to stand before the suffix rejection to keep its place among the matches.
    if (!s.empty() && ends_with(n, "(" + s + ")")) return 90;
    // A longer label that merely ends in the short form names another field. Without this line,
    // row "其他品牌" would pass for hint "品牌" at the last rule, since its 4 characters are within 2 +
    // 2.
    if (clen(s) >= 2 && ends_with(n, s) && clen(n) > clen(s)) return -1;
    if (clen(h) >= 2 && (!page || clen(n) >= 2) && contains(h, n)) return page ? 50 : 85;
    // Tolerates at most two extra characters around the hint: for "材质", row "材质说明" (4 characters)
    // scores 80, while "材质说明书" (5) is refused.
    if (clen(h) >= 2 && contains(n, h) && clen(n) <= clen(h) + 2) return page ? 50 : 80;
    return -1;
}

}  // namespace

int CustomsFields::_customs_label_row_match_score(const std::string& row_label, const std::string& hint) {
    return label_score(row_label, hint, false);
}

// Drops the ranking: 80 and 100 count alike, so a caller that walks rows with this test takes the
// first acceptable row, not the best one.
bool CustomsFields::_customs_label_row_matches(const std::string& row_label, const std::string& hint) {
    return _customs_label_row_match_score(row_label, hint) >= 0;
}

int CustomsFields::page_label_score(const std::string& row_label, const std::string& hint) {
    return label_score(row_label, hint, true);
}

namespace {
// Any "请" marks the text as a prompt, wherever it stands; the English prompt is matched without
// regard to case.
bool real_value(const std::string& v) {
    const std::string t = text::trim(v);
    return !t.empty() && !contains(t, "请") && !contains(text::to_lower(t), "please select");
}
}  // namespace

bool CustomsFields::finder_counts_filled(const std::string& shown) { return real_value(shown); }

// Looser than the state test: a shown "Please select" counts as filled here, and so does any
// non-blank placeholder without "请". Change it together with the opener's page script, whose twin
// it is.
bool CustomsFields::opener_counts_filled(const std::string& shown, const std::optional<std::string>& placeholder) {
    const std::string t = text::trim(shown);
    if (!t.empty() && !contains(t, "请")) return true;
    if (!placeholder) return false;
    const std::string p = text::trim(*placeholder);
    return !p.empty() && !contains(p, "请");
}

// Falls back to the placeholder because a value may be displayed there; "select" anywhere in it,
// in any case, rules it out. Shown text that looks like a prompt does not end the test, the
// placeholder still gets its turn.
bool CustomsFields::state_counts_filled(const std::string& shown, const std::optional<std::string>& placeholder) {
    if (real_value(shown)) return true;
    if (!placeholder) return false;
    const std::string p = text::trim(*placeholder);
    return !p.empty() && !contains(p, "请") && !contains(text::to_lower(p), "select");
}

// Order matters, because the finder tries needles front to back: the full hint comes before the
// broader short form. "品牌(中文)" gives "品牌(中文)", "品牌 (中文)" and "品牌"; variants that come out the same
// are added once. A blank hint gives an empty list.
std::vector<std::string> CustomsFields::_customs_label_search_needles(const std::string& hint) {
    std::vector<std::string> out;
    auto add = [&](const std::string& v) {
        const std::string t = text::trim(v);
        if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    };
    for (const std::string& base : {_customs_clean_field_label(hint), short_form(hint)}) {
        if (base.empty()) continue;
        add(base);
        // XPath contains() compares spacing literally, so a bracketed label is searched both with
        // and without a space before "(".
        add(text::replace_all(base, "(", " ("));
        add(text::regex_replace(base, "\\s+\\(", "("));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// scripts and small browser helpers

std::optional<webdriver::ScriptValue> CustomsFields::run_script(Session* d, const char* body,
                                                                const std::vector<webdriver::Arg>& args) const {
    // A missing session and a failed script look the same to the caller. Code that must tell a
    // stale element from other errors calls execute itself, as the dropdown opener does.
    if (!d) return std::nullopt;
    auto r = d->execute(std::string(scripts::kPrelude) + body, args);
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::optional<webdriver::ScriptValue> CustomsFields::run_async_script(Session* d, const char* body,
                                                                      const std::vector<webdriver::Arg>& args) const {
    // Unlike run_script, this also puts the virtual list functions ahead of the body, so the body
    // can call them.
    if (!d) return std::nullopt;
    auto r = d->execute_async(std::string(scripts::kPrelude) + page_scripts::kVirtualListFns + body, args);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// A failed query counts as not displayed, which is what sends _customs_fresh_select_root to look
// up a stale handle again.
bool CustomsFields::is_displayed(const Element& el) {
    if (el.empty()) return false;
    auto r = el.displayed();
    return r && *r;
}

void CustomsFields::pause(double seconds) const { engine_.clock().sleep(seconds); }

void CustomsFields::press_escape() {
    auto d = engine_.driver();
    if (!d) return;
    // An element belongs to the session it was found in, so the kept body is used only while that
    // same session is the engine's current one. If the session is gone, lock() gives null and the
    // comparison fails; a failed key press also falls through to a new search.
    if (body_ && body_session_.lock() == d && body_->send_keys(webdriver::keys::Escape)) return;
    body_.reset();
    auto zero = engine_._dom_probe_zero_implicit_wait();
    if (auto body = d->find(By::css("body"))) {
        body_ = *body;
        body_session_ = d;
        (void)body->send_keys(webdriver::keys::Escape);
    }
}

// ---------------------------------------------------------------------------------------------
// finding a field's select

std::optional<Element> CustomsFields::find_select_by_label_xpath(Session* d, const std::string& label,
                                                                 bool unfilled_only) {
    const std::string hint = _customs_clean_field_label(label);
    if (!d || hint.empty()) return std::nullopt;
    // One page script reads, for every needle's rows, the row label (the attribute row reader,
    // else the page scripts' reading) and each select with its chosen value; the choice below
    // walks the needles and rows in order as the element search would.
    Json xpaths = Json::array();
    for (const auto& needle : _customs_label_search_needles(hint)) {
        // The label goes into the XPath as a quoted literal, so quote characters in it must be
        // handled by the helper and not by plain concatenation.
        const std::string lit = option_text::xpath_literal(needle);
        xpaths.push_back(_customs_supervision_modal_xpath() +
                         "//div[contains(@class,'ant-form-item-row') or contains(@class,'attr-form-item') or "
                         "contains(@class,'ant-form-item')][.//span[contains(@class,'attr-label')][contains(.," +
                         lit + ")] or .//label[contains(.," + lit + ")] or .//div[contains(@class,'ant-form-item-label')][contains(.," +
                         lit + ")]]");
    }
    // The two snippets are function bodies, so each is wrapped in a named function that the row
    // script calls. The text does not depend on the label and is built once; the XPaths travel as
    // an argument.
    static const std::string script = std::string("function __cq_attrLabel() {") + attributes::AttrFormRows::ROW_LABEL_JS +
                                      "}\nfunction __cq_pageLabel() {" + scripts::kRowLabel +
                                      "}\nfunction __cq_current() {" + scripts::kSelectCurrentValue + "}\n" +
                                      scripts::kXpathRowsAndSelects;
    auto zero = engine_._dom_probe_zero_implicit_wait();
    auto v = run_script(d, script.c_str(), {xpaths});
    if (!v) return std::nullopt;
    // The outer list has one entry per needle, so all rows of the full hint are tried before those
    // of the short form.
    for (const auto& rows : v->items()) {
        for (const auto& row : rows.items()) {
            const std::string row_label = text::trim(row["label"].text());
            // The tax-code row is passed over even when the hint asks for it by name.
            if (contains(row_label, "税率代码")) continue;
            // XPath matched by substring only, so "其他品牌" arrives here for "品牌" and the score
            // throws it out. A row whose label could not be read is kept, as the XPath has already
            // seen the needle in it.
            if (!row_label.empty() && !_customs_label_row_matches(row_label, hint)) continue;
            const auto sels = row["sels"].items();
            if (sels.empty()) continue;
            for (const auto& s : sels) {
                auto el = s["el"].element();
                if (!el) continue;
                // With unfilled_only, a row whose selects all hold values does not end the search;
                // later rows and needles still get their turn.
                if (!unfilled_only || text::trim(s["value"].text()).empty()) return el;
            }
        }
    }
    return std::nullopt;
}

std::optional<Element> CustomsFields::_customs_find_select_by_label(Session* d, const std::string& label,
                                                                    bool unfilled_only) {
    if (!d || _customs_clean_field_label(label).empty()) return std::nullopt;
    // The page script also runs when rows were found but none held an empty select, not just when
    // the label had no row.
    if (auto el = find_select_by_label_xpath(d, label, unfilled_only)) return el;
    return _customs_find_select_by_label_js(d, label, unfilled_only);
}

std::optional<Element> CustomsFields::_customs_find_select_by_label_js(Session* d, const std::string& label,
                                                                       bool unfilled_only) {
    // Passes the label trimmed but not cleaned, so asterisks and colons are left for the page
    // script to deal with.
    auto v = run_script(d, scripts::kFindSelect, {text::trim(label), unfilled_only});
    if (!v) return std::nullopt;
    return v->element();
}

std::optional<CustomsLabelledSelect> CustomsFields::_find_customs_modal_unfilled_select(Session* d) {
    if (!d) return std::nullopt;
    // One page script walks the last dialog's selects in document order: the row of each (the
    // attribute row reader, else the first label text that is not a lone asterisk), its chosen
    // value, the tax-code row passed over; the first empty one is scrolled to the centre.
    static const std::string script = std::string("function __cq_attrLabel() {") + attributes::AttrFormRows::ROW_LABEL_JS +
                                      "}\nfunction __cq_current() {" + scripts::kSelectCurrentValue + "}\n" +
                                      scripts::kFirstUnfilledSelect;
    auto zero = engine_._dom_probe_zero_implicit_wait();
    auto v = run_script(d, script.c_str(), {_customs_supervision_modal_xpath()});
    if (!v || !v->is_record()) return std::nullopt;
    auto el = (*v)["el"].element();
    if (!el) return std::nullopt;
    const std::string raw = text::trim((*v)["label"].text());
    const std::string label = raw.empty() ? "" : _customs_clean_field_label(raw);
    return CustomsLabelledSelect{*el, label.empty() ? "下拉项" : label};
}

std::pair<std::optional<Element>, std::string> CustomsFields::_resolve_customs_modal_next_unfilled(Session* d) {
    if (!d) return {std::nullopt, ""};
    if (auto hit = _find_customs_modal_unfilled_select(d)) return {hit->select, hit->label};
    const std::string body = std::string(scripts::kDialogPrelude) + scripts::kModalState;
    auto v = run_script(d, body.c_str());
    // If the probe fails, a default state is used, so the code below needs no separate error path.
    const auto state = v ? CustomsModalState::from_json(v->json()) : CustomsModalState{};
    const auto labels = CustomsDialog::_customs_pending_labels_from_state(state);
    for (const auto& label : labels) {
        // Does not ask for an empty select: the state probe has already judged the field unfilled,
        // and its verdict holds even if the select reads as having a value.
        auto el = _customs_find_select_by_label(d, label);  // rows, then the page script
        if (!el) continue;
        engine_.log("🔹 海关待填「" + customs_short_label(label) + "」（还有 " + std::to_string(labels.size()) + " 项未填）");
        return {el, label};
    }
    // A label without a select tells the caller that a field is still pending but could not be
    // located, as opposed to nothing pending at all.
    return {std::nullopt, labels.empty() ? "" : labels.front()};
}

std::optional<Element> CustomsFields::_customs_poll_select_for_label(Session* d, const std::string& label,
                                                                    double max_sec) {
    if (!d) return std::nullopt;
    auto& clock = engine_.clock();
    const double deadline = clock.now() + std::max(0.2, max_sec);
    while (true) {
        engine_._abort_if_stopped();
        // Tries the page script before the rows, the reverse of _customs_find_select_by_label, and
        // both searches accept empty selects only.
        auto el = _customs_find_select_by_label_js(d, label, true);
        if (!el) el = find_select_by_label_xpath(d, label, true);
        if (el) return el;
        // This may be the select of a different field, and its label is dropped here; the caller
        // must not assume the result belongs to the label it asked for.
        if (auto next = _find_customs_modal_unfilled_select(d)) return next->select;
        // Checked after the searches, so at least one full pass is made. With max_sec 0 the limit
        // is 0.2 s, which leaves room for about five passes if the searches take no time.
        if (clock.now() >= deadline) return std::nullopt;
        pause(0.05);
    }
}

// Looks for empty selects only, so a field that has been filled in the meantime is not found again
// through this path.
std::optional<Element> CustomsFields::_customs_refind_select_by_label(Session* d, const std::string& label) {
    return _customs_find_select_by_label(d, label, true);
}

std::optional<Element> CustomsFields::_customs_fresh_select_root(Session* d, const std::optional<Element>& el,
                                                                 const std::string& label) {
    // A displayed handle is returned without checking that it belongs to the label; the label
    // matters only once the handle is missing, hidden or stale.
    if (el && is_displayed(*el)) return el;
    if (text::trim(label).empty()) return std::nullopt;
    return _customs_refind_select_by_label(d, label);
}

// ---------------------------------------------------------------------------------------------
// state and value

CustomsFieldState CustomsFields::_customs_field_state_by_label_js(Session* d, const std::string& label) {
    auto v = run_script(d, scripts::kFieldState, {text::trim(label)});
    // A failed read gives the same result as an empty field: not filled, no value.
    if (!v || !v->is_record()) return {};
    return {(*v)["filled"].truthy(), text::trim(text_of((*v)["value"]))};
}

bool CustomsFields::_customs_field_is_filled_by_label(Session* d, const std::string& label) {
    return _customs_field_state_by_label_js(d, label).filled;
}

std::string CustomsFields::_customs_select_current_value_by_label(Session* d, const std::string& label) {
    const auto st = _customs_field_state_by_label_js(d, label);
    // The state script's value wins; the select is looked up and read directly only when that
    // value is blank.
    if (!st.value.empty()) return st.value;
    if (auto el = _customs_find_select_by_label(d, label)) return _customs_select_current_value(*el);
    return "";
}

// A select that cannot be found counts as unfilled. This reads the select itself, while
// _customs_field_is_filled_by_label asks the state script, so the two need not be exact opposites.
bool CustomsFields::_customs_select_is_unfilled_by_label(Session* d, const std::string& label) {
    auto el = _customs_find_select_by_label(d, label);
    return !el || _customs_select_is_unfilled(*el);
}

std::string CustomsFields::_customs_select_current_value(const Element& select) {
    if (select.empty()) return "";
    // Runs in the engine's current session, not one given by the caller, so the element has to
    // come from that session. Without a browser the result is "".
    auto d = engine_.driver();
    auto v = run_script(d.get(), scripts::kSelectCurrentValue, {select});
    return v ? text::trim(text_of(*v)) : "";
}

// An unreadable select also counts as unfilled, since a failed read gives the same empty text as
// no choice.
bool CustomsFields::_customs_select_is_unfilled(const Element& select) {
    return _customs_select_current_value(select).empty();
}

// ---------------------------------------------------------------------------------------------
// opening

std::pair<bool, std::string> CustomsFields::_customs_open_select_by_label_js(Session* d, const std::string& label) {
    auto v = run_script(d, scripts::kOpenByLabel, {text::trim(label)});
    // The flag and the id are separate: a dropdown can be reported as opened with an empty id, so
    // callers test both.
    if (!v || !v->is_record() || !(*v)["opened"].truthy()) return {false, ""};
    return {true, text_of((*v)["id"])};
}

// Asks about the page as a whole, not about one field; tying a panel to its select is the job of
// _customs_dropdown_id.
bool CustomsFields::_customs_dropdown_visible(Session* d) {
    if (!d) return false;
    static const std::string script = std::string(scripts::kDisplayedFn) + scripts::kAnyDropdownDisplayed;
    auto r = d->execute(script);
    return r && r->truthy();
}

bool CustomsFields::_customs_open_ant_select_dropdown(Session* d, const std::optional<Element>& el,
                                                      const std::string& field_label) {
    if (!d) return false;
    auto zero = engine_._dom_probe_zero_implicit_wait();
    const bool has_label = !text::trim(field_label).empty();
    // The panel renders a moment after the mousedown: a few short looks before giving up on it.
    auto settled_visible = [&] {
        // Looks up to four times with 0.04 s between looks, so the pauses add at most 0.12 s when
        // no panel appears.
        for (int i = 0; i < 3; ++i) {
            if (_customs_dropdown_visible(d)) return true;
            pause(0.04);
        }
        return _customs_dropdown_visible(d);
    };
    // The script's own report is not enough; a panel must also be seen. Without a label this is
    // false at once, and the handle is the only route left.
    auto by_label = [&] { return has_label && _customs_open_select_by_label_js(d, field_label).first && settled_visible(); };
    if (by_label()) return true;
    auto root = _customs_fresh_select_root(d, el, field_label);
    if (!root) return by_label();
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Calls execute directly because run_script discards the error, and the stale case needs
        // different handling from the rest.
        auto r = d->execute(std::string(scripts::kPrelude) + scripts::kOpenElement, {*root});
        if (!r) {
            if (r.error().kind == webdriver::ErrorKind::StaleElementReference) {
                // Passing no handle forces a lookup by label. The stale round still uses up one of
                // the three attempts, so a page that keeps re-rendering cannot hold the loop
                // forever.
                root = _customs_fresh_select_root(d, std::nullopt, field_label);
                if (!root) return by_label();
                continue;
            }
            return by_label();
        }
        pause(attempt == 0 ? 0.05 : 0.08);
        if (_customs_dropdown_visible(d)) return true;
        // The click may have made the page redraw the select, so the handle is checked again
        // before the arrow is clicked as a second way to open it.
        root = _customs_fresh_select_root(d, root, field_label);
        if (!root) return by_label();
        auto arrow = run_script(d, scripts::kClickArrow, {*root});
        if (arrow && arrow->truthy()) {
            pause(0.08);
            if (_customs_dropdown_visible(d)) return true;
        }
    }
    return by_label();
}

// ---------------------------------------------------------------------------------------------
// dropdown ids

std::string CustomsFields::_read_select_dropdown_id(const Element& select) {
    if (select.empty()) return "";
    struct Source {
        const char* css;
        std::vector<const char*> names;
    };
    // Sources are tried in order, the search inputs before the selector wrappers, and within each
    // one the names in their listed order. The first non-blank id wins, so reordering can change
    // which panel is picked.
    static const Source sources[] = {
        {"input[role='combobox'], input[role='searchbox']", {"aria-controls", "aria-owns"}},
        {"input.ant-select-selection-search-input", {"aria-controls", "aria-owns"}},
        {".ant-select-selector", {"aria-controls"}},
        {".ant-select-selection", {"aria-controls"}},
    };
    for (const auto& src : sources) {
        auto els = select.find_all(By::css(src.css));
        if (!els) continue;
        for (const auto& e : *els)
            for (const char* n : src.names) {
                auto a = e.attribute(n);
                // Three cases are passed over here: the read failed, the attribute is absent, or
                // its value is blank.
                if (a && *a && !text::trim(**a).empty()) return text::trim(**a);
            }
    }
    return "";
}

std::string CustomsFields::_customs_visible_dropdown_id(Session* d) {
    if (!d) return "";
    // Being static, this cannot use run_script and adds the prelude itself. The false argument is
    // the only difference in the script call from the in-modal variant below, which passes true.
    auto r = d->execute(std::string(scripts::kPrelude) + scripts::kVisibleDropdownId, {false});
    return r && r->json().is_string() ? r->json().get<std::string>() : "";
}

std::string CustomsFields::_customs_visible_dropdown_id_in_modal(Session* d) {
    auto v = run_script(d, scripts::kVisibleDropdownId, {true});
    return v ? text_of(*v) : "";
}

std::string CustomsFields::_customs_dropdown_id(const std::optional<Element>& el, Session* d,
                                                const std::string& field_label) {
    if (!d) d = engine_.driver().get();
    auto zero = engine_._dom_probe_zero_implicit_wait();
    if (auto root = _customs_fresh_select_root(d, el, field_label)) {
        // Reading the id from the select comes first because it ties the panel to this field and
        // changes nothing on the page.
        std::string id = _read_select_dropdown_id(*root);
        if (!id.empty()) return id;
    }
    if (!text::trim(field_label).empty()) {
        // This step has a side effect: asking for an id may open the dropdown. If it opens without
        // giving an id, the visible panel is consulted next.
        auto [opened, id] = _customs_open_select_by_label_js(d, field_label);
        if (opened && !id.empty()) return id;
    }
    return _customs_visible_dropdown_id_in_modal(d);
}

}  // namespace quorrel::compliance
