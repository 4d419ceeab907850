#pragma once
// The customs dialog's field toolkit: label cleaning and scoring, finding a field's select by
// label (XPath rows first, then one page script), reading a field's state and value, opening a
// field's dropdown and telling which dropdown panel belongs to it. Nothing here throws: a
// missing dialog, row, select or browser gives nothing, false or empty text.
#include "engine/automation_engine.h"
#include "foundation/webdriver/webdriver.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::compliance {

using engine::AutomationEngine;
using webdriver::Element;
using webdriver::Session;

struct CustomsFieldState {
    bool filled = false;
    std::string value;
};

// A select of the dialog with the label of its row.
struct CustomsLabelledSelect {
    Element select;
    std::string label;
};

class CustomsFields {
public:
    explicit CustomsFields(AutomationEngine& engine) : engine_(engine) {}

    static std::string _customs_supervision_modal_xpath();
    static std::string _customs_supervision_visible_modal_xpath();

    // ---- labels (no browser) ----
    static std::string _customs_clean_field_label(const std::string& label);
    static std::string _customs_norm_label_text(const std::string& text);
    // The cleaned hint up to its first ASCII "(", trimmed.
    static std::string short_form(const std::string& hint);
    static int _customs_label_row_match_score(const std::string& row_label, const std::string& hint);
    static bool _customs_label_row_matches(const std::string& row_label, const std::string& hint);
    static std::vector<std::string> _customs_label_search_needles(const std::string& hint);

    // Twins of the page scripts' label score and "filled" tests (customs_scripts.h): the row
    // label as the script prepared it; `placeholder` none when the select shows no placeholder.
    static int page_label_score(const std::string& row_label, const std::string& hint);
    static bool finder_counts_filled(const std::string& shown);
    static bool opener_counts_filled(const std::string& shown, const std::optional<std::string>& placeholder);
    static bool state_counts_filled(const std::string& shown, const std::optional<std::string>& placeholder);

    // ---- the dialog in the browser ----
    std::optional<Element> _customs_find_select_by_label(Session* driver, const std::string& label,
                                                         bool unfilled_only = false);
    // The XPath part of the finder alone (no page-script fallback).
    std::optional<Element> find_select_by_label_xpath(Session* driver, const std::string& label, bool unfilled_only);
    std::optional<Element> _customs_find_select_by_label_js(Session* driver, const std::string& label,
                                                            bool unfilled_only = false);
    std::optional<Element> _customs_refind_select_by_label(Session* driver, const std::string& label);
    std::optional<Element> _customs_fresh_select_root(Session* driver, const std::optional<Element>& el,
                                                      const std::string& label);
    // The last dialog's first select without a chosen value (tax-code row passed over),
    // scrolled to the centre, with its row's cleaned label ("下拉项" for a select outside any
    // row); none when every select holds a value.
    std::optional<CustomsLabelledSelect> _find_customs_modal_unfilled_select(Session* driver);
    // The select above, else the first of the state probe's unfilled labels whose select is
    // found by label (logged "🔹 海关待填…"); without one, no select and the first cleaned
    // unfilled label ("" when none).
    std::pair<std::optional<Element>, std::string> _resolve_customs_modal_next_unfilled(Session* driver);
    // Every 0.05 s until `max_sec` (at least 0.2 s): an empty select found by the label (page
    // script, then rows), else the dialog's next empty select; none at the deadline.
    std::optional<Element> _customs_poll_select_for_label(Session* driver, const std::string& label,
                                                          double max_sec = 2.0);
    CustomsFieldState _customs_field_state_by_label_js(Session* driver, const std::string& label);
    bool _customs_field_is_filled_by_label(Session* driver, const std::string& label);
    std::string _customs_select_current_value_by_label(Session* driver, const std::string& label);
    bool _customs_select_is_unfilled_by_label(Session* driver, const std::string& label);
    std::pair<bool, std::string> _customs_open_select_by_label_js(Session* driver, const std::string& label);
    bool _customs_open_ant_select_dropdown(Session* driver, const std::optional<Element>& el,
                                           const std::string& field_label = "");
    static bool _customs_dropdown_visible(Session* driver);
    static std::string _read_select_dropdown_id(const Element& select);
    static std::string _customs_visible_dropdown_id(Session* driver);
    std::string _customs_visible_dropdown_id_in_modal(Session* driver);
    std::string _customs_dropdown_id(const std::optional<Element>& el, Session* driver = nullptr,
                                     const std::string& field_label = "");

    // The chosen value of a select ("" when nothing is chosen or it cannot be read).
    std::string _customs_select_current_value(const Element& select);
    bool _customs_select_is_unfilled(const Element& select);

    // A customs page script (the prelude prepended) with the implicit wait at 0; none when the
    // browser is missing or the script fails.
    std::optional<webdriver::ScriptValue> run_script(Session* driver, const char* body,
                                                     const std::vector<webdriver::Arg>& args = {}) const;
    std::optional<webdriver::ScriptValue> run_async_script(Session* driver, const char* body,
                                                           const std::vector<webdriver::Arg>& args = {}) const;
    static bool is_displayed(const Element& el);
    void pause(double seconds) const;
    // Escape on the page body. The body found the first time is kept with its session and used
    // again (it outlives the dialog and its dropdowns); a stale one is found again.
    void press_escape();

private:
    AutomationEngine& engine_;
    std::optional<Element> body_;
    std::weak_ptr<webdriver::Session> body_session_;
};

}  // namespace quorrel::compliance
