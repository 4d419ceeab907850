#pragma once
// The high-concern chemicals attribute (高关注化学品): the answer is always the none option (无(None)).
// The item is a single select in some categories and a multiple select in others, where a second
// click on the chosen option removes it again; so every operation first reads whether a valid
// choice is shown, and a multiple select counts as filled only when a selection tag is rendered.
#include "attributes/attr_form_rows.h"
#include "engine/automation_engine.h"

#include <optional>
#include <string>

namespace quorrel::attributes {

class HighConcernRows {
public:
    HighConcernRows(AutomationEngine& engine, AttrFormRows& rows) : engine_(engine), rows_(rows) {}

    bool _attr_row_has_multi_ant_select(const Element& row);
    std::optional<Element> _high_concern_row_multi_select(const Element& row);
    std::string _high_concern_combo_listbox_id(const Element& multi);
    std::string _read_high_concern_chosen_from_row(const Element& row);
    bool _high_concern_multi_tag_present(const Element& row);
    std::string _high_concern_row_already_filled(const Element& row);
    // The picked option text, "already-selected:<text>" or "no-option-found".
    std::string _js_pick_high_concern_none_option(Session* driver, const std::optional<Element>& multi = std::nullopt,
                                                  const std::string& listbox_dom_id = "");
    std::string _fill_high_concern_multi_none_row(const Element& row, bool fast = true);
    std::string _js_fill_high_concern_none_in_row(const Element& row);
    std::string _fill_high_concern_chemical_attr_row(const Element& row, const std::string& keyword = "",
                                                     bool fast = true);
    Element _find_high_concern_chemical_attr_row(Session* driver);
    // Whether the answer a fill gave stands on the page: not empty, shown as a tag on a multiple
    // select, and the row's red message gone (the page re-validates a moment after a pick, so
    // the message gets the short wait of _wait_attr_row_validation_clear; one still there gets
    // it again once the row has lost focus, for a page that checks a row only on blur).
    bool _high_concern_answer_stands(const Element& row, const std::string& answer);

private:
    // What the row shows, read by one script: whether it holds a multiple select (by the wide
    // test, and as div.ant-select-multiple), whether that multiple select shows a selection tag,
    // and the row's chosen text as the chosen-text script reads it ("" when none).
    struct RowState {
        bool multi = false, multi_div = false, tag = false;
        std::optional<Element> multi_select;  // the multiple select by the wide test
        std::string reading;
        bool read = false;  // false: the script failed
    };
    RowState state_of(const Element& row);
    // The tag test from a row state (the row's chosen text read further when the script saw none).
    bool tag_present(const Element& row, const RowState& st);
    // The chosen text from a row state (read further when the script saw none).
    std::string chosen(const Element& row, const RowState& st);
    // The per-select reading of the chosen text, when the chosen-text script sees none.
    std::string chosen_by_selects(const Element& row);
    // The multiple-select none fill from the row's state as just read (none: read it here).
    std::string multi_none_row(const Element& row, bool fast, const RowState* known);
    void pause(double seconds);
    void escape_body();
    std::optional<webdriver::ScriptValue> js(const std::string& body, const std::vector<webdriver::Arg>& args);

    AutomationEngine& engine_;
    AttrFormRows& rows_;
};

}  // namespace quorrel::attributes
