#pragma once
// The reading layer of the ERP's attribute form shared by every attribute filler: the attribute
// areas of a step, a row and its title from any element in it, the required test, the
// placeholders that are really still empty, what a row shows as chosen, the row kinds (number
// with unit, plain value, material composition, wrapped select), the row's value input and how
// a value is typed into it, committing a wrapped (d-selector) pick and watching the row's red
// validation message.
//
// Lookups answer from the page at once (callers hold the zero-wait scope) and give their empty
// answer on errors; only the two row-kind tests and _read_chosen_from_attr_row let a browser
// error reach the caller, which then skips the row.
#include "engine/automation_engine.h"
#include "foundation/json_util.h"
#include "foundation/webdriver/webdriver.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::attributes {

using engine::AutomationEngine;
using webdriver::Element;
using webdriver::Session;

// A still-empty select placeholder with its row and the row's title.
struct PlaceholderEntry {
    Element ph;
    std::string label;
    Element row;  // empty: no row
};

// One row of the attribute form as the snapshot scan sees it; the row operations read and
// update it. `placeholder` and `value_input` are looked up on first use and kept.
struct AttrSnapshotRow {
    Element row;
    std::string label;
    std::string norm;  // the label without whitespace, lower-case
    Element placeholder;
    bool required = false;
    bool is_numeric = false;
    bool is_plain = false;
    Element value_input;
    std::string input_value;
    std::string select_chosen;
    std::optional<std::string> chosen;  // none: the row holds nothing the passes counted
    bool is_multiple = false;
    bool _has_empty_ph = false;
    bool is_material = false;
};

class AttrFormRows {
public:
    static constexpr const char* REQUIRED_AREA = "//div[contains(@class,'required-attrs')]";
    static constexpr const char* OTHER_AREA = "//div[contains(@class,'other-attrs')]";
    static constexpr const char* PRODUCT_AREA = "//div[contains(@class,'product-attrs')]";
    static constexpr const char* DYNAMIC_AREA = "//div[contains(@class,'smtDynamicAttr2')]";
    static constexpr const char* REQUIRED_AND_OTHER =
        "(//div[contains(@class,'required-attrs')] | //div[contains(@class,'other-attrs')])";

    // Page-script function hasPct(el): the element holds a percentage input (an input in
    // .input-number-wrapper, input.input-number, an input beside a "%" span, a text input whose
    // own or parent's class names a number wrapper).
    static const char* const PERCENT_TEST_JS;
    // The row label reader's page script (its arguments[0] is the row; the label text or "").
    static const char* const ROW_LABEL_JS;
    // The row finder's page script (its arguments[0] is an element of the row; the row or null).
    static const char* const ROW_OF_JS;

    explicit AttrFormRows(AutomationEngine& engine) : engine_(engine) {}

    // The attribute scope of a step (attr_fill_scope, else the mode's default).
    std::string _attr_container_xpath_for_loop(const Json& step) const;

    Element _find_form_item_row_from_placeholder(const Element& el);
    std::pair<Element, std::string> _row_and_label_from_placeholder(const Element& el);
    std::string _get_form_item_label_text_from_placeholder(const Element& el);
    std::string _read_attr_form_row_label(const Element& row);
    Element _checkbox_group_form_row(const Element& group);
    bool _is_required_attr_form_row(const Element& row);

    std::vector<Element> _filter_truly_empty_placeholders(const std::vector<Element>& placeholders);
    std::vector<Element> _find_truly_empty_required_placeholders(Session* driver, const std::string& xpath,
                                                                 const std::string& second_xpath = "");
    std::vector<PlaceholderEntry> _collect_empty_placeholder_entries(const std::string& xpath,
                                                                     const std::string& second_xpath = "");
    Element _snap_row_placeholder(const Element& row);
    // The snapshot row's placeholder: the remembered one, else (only when the scan saw an empty
    // placeholder) looked up and remembered.
    Element _snap_row_get_placeholder(AttrSnapshotRow& snap);
    // As above, then looked up in the row whatever the scan saw.
    Element _resolve_required_empty_select_placeholder(AttrSnapshotRow& snap);

    std::string _read_chosen_from_placeholder(const Element& ph);
    // Throws on a browser error.
    std::string _read_chosen_from_attr_row(const Element& row);
    // The same, and whether the row shows its red validation message (read by the same script).
    std::string _read_chosen_from_attr_row(const Element& row, bool* red);
    // The chosen text from a reading of the row reader's script (the live read above, or a
    // RowFacts state reading).
    std::string chosen_of_read(const Element& row, const webdriver::ScriptValue& read);
    // Throw on a browser error.
    bool _row_looks_like_numeric_unit_attr(const Element& row);
    bool _row_looks_like_plain_value_only_attr(const Element& row);
    bool _row_looks_like_material_composition(const Element& placeholder);
    bool _row_looks_like_material_composition_from_row(const Element& row);
    bool _material_row_has_percent_input(const Element& el);
    bool _row_uses_d_selector(const Element& row);

    bool _attr_form_row_has_product_attr_error(const Element& row);
    bool _wait_attr_row_validation_clear(const Element& row, double timeout = 0.45);

    Element _find_attr_row_value_input(const Element& row, bool force = false, bool scroll = true);
    Element _snap_row_value_input(const Element& row);
    // The first shown value input of the row and its trimmed value (an empty element when none);
    // the first ask for a row that a RowFacts scope read with the state takes that reading.
    std::pair<Element, std::string> shown_value_input(const Element& row);
    bool _write_attr_row_input_value(const Element& input, const std::string& text);

    void _commit_d_selector_row_after_pick(Session* driver, const Element& row, const Element& select,
                                           double validation_timeout = 0.26);
    void _finalize_d_selector_after_pick(Session* driver, const Element& row, const Element& select);
    void _release_brand_focus_before_attr_fill(Session* driver);

    static void _remember_attr_label_skip(std::set<std::string>& skip, const std::string& title);
    static bool _attr_label_in_skip_set(const std::set<std::string>& skip, const std::string& title);
    void _seed_skip_labels_for_filled_attr_placeholders(const std::vector<Element>& placeholders,
                                                        std::set<std::string>& skip);

    // What a pass over many rows reads of each row before it acts: the title, the required mark,
    // the shape and whether the element is a form item around an inner row. While a RowFacts
    // scope lives, the title, required, shape and wrapped-select readers answer from one page
    // script's reading of its rows; other rows (and facets that script could not read) are read
    // from the page as before. Scopes nest; the inner one answers for its own rows only.
    class RowFacts {
    public:
        // What a row showed when the pass began (with_state): the row reader's reading (its
        // chosen text and red mark), its first select placeholder and whether that is still empty.
        struct State {
            webdriver::ScriptValue read;
            Element placeholder;  // empty: the row has none
            bool placeholder_empty = false;
            Element empty_placeholder;  // the first placeholder showing a hint (_snap_row_placeholder)
        };
        RowFacts(AttrFormRows& rows, const std::vector<Element>& scanned, bool with_state = false);
        ~RowFacts();
        RowFacts(const RowFacts&) = delete;
        RowFacts& operator=(const RowFacts&) = delete;
        // Whether the element is a form item that holds an inner form row (read live when unknown).
        bool wraps_inner_row(const Element& el);
        // A boolean facet of a row this scope read ("group": it holds a checkbox group; "single":
        // it holds a wrapped or single select); none when not read.
        std::optional<bool> flag(const Element& row, const char* facet) const;
        // The row's state as read when the scope began; none when not read. Taken once: a row
        // acted on is read live afterwards.
        std::optional<State> take_state(const Element& row);

    private:
        AttrFormRows& rows_;
        std::map<std::string, Json> facts_;
        std::map<std::string, State> states_;
        std::map<std::string, std::pair<Element, std::string>> inputs_;
        std::map<std::string, std::pair<Element, std::string>>* outer_inputs_ = nullptr;
        const std::map<std::string, Json>* outer_;
    };

    // The zero-wait scope of a row helper that passes call inside their own: none when a zero-wait
    // scope is open already (the wait is 0 then and the outermost scope restores it).
    std::optional<ZeroWaitScope> zero_wait_unless_open();

private:
    // The facet of a row read by the current RowFacts scope; none when not read.
    const Json* cached_fact(const Element& row, const char* facet) const;
    // The row's shape, read by one page script (throws on a script failure).
    Json row_shape(const Element& row);
    // A page script on the engine's driver; none without a driver or on errors.
    std::optional<webdriver::ScriptValue> js(const std::string& body, const std::vector<webdriver::Arg>& args) const;
    void pause(double seconds);

    AutomationEngine& engine_;
    const std::map<std::string, Json>* row_facts_ = nullptr;
    // The shown value inputs the current RowFacts scope read with the state, each answered once.
    std::map<std::string, std::pair<Element, std::string>>* row_inputs_ = nullptr;
};

}  // namespace quorrel::attributes
