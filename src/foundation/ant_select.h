#pragma once
// Drivers of the ERP page's widgets: Ant Design selects (anatomy and state reads, openers,
// in-page option pickers, searchable picks, open-and-pick, multi-select and auto-complete fills,
// fast fills of empty selects) and checkbox groups.
//
// The vocabulary of a select, as the page renders it:
//   select root     div whose class contains "ant-select" (the widget; every operation starts here)
//   selector        .ant-select-selector (older markup .ant-select-selection), the clicked box
//   selection item  .ant-select-selection-item, the chosen value (text, else title)
//   placeholder     .ant-select-selection-placeholder
//   search input    input.ant-select-selection-search-input or input[role=combobox]; its
//                   aria-controls / aria-owns is the listbox id
//   dropdown        div.ant-select-dropdown (closed ones carry ant-select-dropdown-hidden;
//                   a closing one carries ant-slide-up-leave for its motion and is passed
//                   over); a select's own dropdown is the one holding its listbox: antd reuses
//                   a select's popup, so document order says nothing about which is newest
//   popup search    the ERP's own "输入搜索值" box inside a dropdown
//   option          div.ant-select-item-option (disabled: ant-select-item-option-disabled)
//   virtual list    .rc-virtual-list-holder: long lists render only the rows in view
//   multi-select    root class ant-select-multiple, chips .ant-select-selection-overflow-item
//   auto-complete   root class ant-select-auto-complete; its value is the search input's value
//   form item       the nearest enclosing div whose class contains "ant-form-item"
//
// Operations never throw for page problems: lookups give nothing, reads give "", tests give
// false (the placeholder-state test gives true). Option searches, state tests and clicks inside
// open dropdowns are single page scripts. Pauses are plain sleeps; the stop flag is checked by
// the callers' waits.
//
// All of it runs on the run's worker thread, over the session that DomProbes hands out.
#include "foundation/browser_cleanup.h"
#include "foundation/dom_probes.h"
#include "foundation/json_util.h"
#include "foundation/webdriver/webdriver.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel {

// What the widget drivers need of the attribute, customs and step-engine layers. The engine
// gives its own implementation; tests give a fake.
class PageWidgetHooks {
public:
    virtual ~PageWidgetHooks() = default;

    // ---- step engine ----
    // A step value with its brace placeholders substituted.
    virtual std::string substitute_placeholders(const std::string& value) = 0;

    // ---- customs and compliance ----
    // Brings the compliance section of the edit page into view; false when that failed.
    virtual bool _scroll_compliance_section_into_view() = 0;

    // ---- category and product attributes ----
    // Options that name the ships-from attribute ("ships from", "发货地", ...).
    virtual bool _variant_theme_option_is_ships_from(const std::string& option_text) = 0;
    // The best-scoring option text for a row label and a wanted text, or none.
    virtual std::optional<std::string> _variant_theme_best_semantic_fallback_label(
        const std::string& step_label, const std::string& wanted, const std::vector<std::string>& option_texts) = 0;
    // The attribute title of a row ("" when none).
    virtual std::string _read_attr_form_row_label(const webdriver::Element& row) = 0;
    virtual bool _is_high_concern_chemical_label(const std::string& label) = 0;
    // The none-option keywords of the high-concern chemicals row (the keyword first when given).
    virtual std::vector<std::string> _high_concern_option_keywords(const std::optional<std::string>& keyword) = 0;
    // The value a row shows as chosen ("" when none). May throw on a page failure.
    virtual std::string _read_chosen_from_attr_row(const webdriver::Element& row) = 0;
    virtual bool _row_uses_d_selector(const webdriver::Element& row) = 0;
    virtual void _finalize_d_selector_after_pick(const webdriver::Element& row, const webdriver::Element& root) = 0;
    // The group's attribute row (nearest ancestor with class ant-form-item-row, 18 levels).
    virtual std::optional<webdriver::Element> _checkbox_group_form_row(const webdriver::Element& group) = 0;
    virtual bool _is_required_attr_form_row(const webdriver::Element& row) = 0;
    // The mapping rule that best fits a row label, or none.
    virtual std::optional<Json> _best_empty_attr_rule_dict(const std::string& label, const Json& rules) = 0;
};

class PageWidgets {
public:
    using Element = webdriver::Element;

    // probes: the session and the zero-wait scope; log_fn: (message, level) with levels
    // "INFO", "SUCCESS", "WARNING", "ERROR"; hooks: the neighbour layers (may be null until the
    // pickers that need them are used; those then act as if the hook answered nothing).
    PageWidgets(DomProbes& probes, BrowserLogFn log_fn = {}, PageWidgetHooks* hooks = nullptr);

    DomProbes& probes() { return probes_; }
    void set_hooks(PageWidgetHooks* hooks) { hooks_ = hooks; }

    // ================= select anatomy and state reads =================

    // The first selection item's text, else its title, trimmed ("" when none or unreadable).
    std::string _get_ant_select_chosen_label(const Element& root);
    // The visible text of the nearest enclosing form item ("" when none).
    std::string _ant_select_form_item_text(const Element& root);
    // True for an empty hint or an unreadable/empty form item; else the hint is in its text.
    bool _ant_select_matches_form_label(const Element& root, const std::string& label_hint);
    // The select of the form item whose label holds the hint: scopes #packageInfo,
    // #complianceInfo, body; the first displayed match of the first XPath that has one.
    std::optional<Element> _find_ant_select_by_form_label(const std::string& label_hint);
    // The select for a searchable pick: by input id (form label checked, a mismatch logged),
    // then by XPath and fallback XPath (form label checked), then by form label.
    std::optional<Element> _resolve_ant_select_root_for_pick(const std::string& input_id = "",
                                                             const std::string& form_label_hint = "",
                                                             const std::string& select_xpath = "",
                                                             const std::string& fallback_select_xpath = "");
    // Open marker or aria-expanded of the root, or its own dropdown shown; without a root, any
    // visible dropdown in the page.
    bool _searchable_ant_select_is_open(const std::optional<Element>& root);
    // The last unhidden, not closing dropdown larger than 40 x 16 px (WebDriver's displayed test
    // as fallback).
    std::optional<Element> _find_visible_ant_select_dropdown();
    // The shown dropdown holding the listbox id (none while it is closed or not in the page);
    // the visible dropdown when no listbox id is given or it stands outside any dropdown.
    std::optional<Element> _find_ant_select_dropdown_for_root(const std::string& listbox_id = "");
    bool _is_ant_select_auto_complete(const Element& root);
    // The first non-placeholder value of the root's search inputs (an auto-complete's value).
    std::string _read_ant_select_combobox_value(const Element& root);
    static bool _is_select_placeholder_text(const std::string& text);
    // No selection item, or its text is empty, "请选择" or "please select"; unreadable counts.
    bool _ant_select_selection_is_placeholder(const Element& root);
    // Polls the placeholder state until it is gone (true) or the time-out passes (false).
    bool _wait_ant_select_non_placeholder(const Element& root, double timeout = 0.5);

    // ================= openers, chosen label, no-match fallback =================

    // An auto-complete's value, else the first selection or chip label that is a chosen label.
    std::string _read_ant_select_chosen_label(const std::optional<Element>& root);
    // Page-script function __chosenRaw(root) (it needs the drivers' helpers: run it through
    // page_script): what the chosen label is read from, {values, items, hasSel} (hasSel: a
    // multi-select shows a chip); chosen_label_of turns it into the chosen label.
    static const char* const CHOSEN_RAW_JS;
    static std::string chosen_label_of(const webdriver::ScriptValue& raw);
    // Page-script function __stillEmpty(placeholder) (run through page_script): the select
    // behind the placeholder still has no value (the test of _ant_select_placeholder_still_empty).
    static const char* const STILL_EMPTY_JS;
    // A page script with the drivers' helpers (__vis, __cls, ...) defined; none on failure.
    std::optional<webdriver::ScriptValue> page_script(const std::string& body, const std::vector<webdriver::Arg>& args) const {
        return js(body, args);
    }
    bool _is_ant_select_multiple_container(const Element& root);
    bool _ant_select_is_expanded(const Element& root);
    bool _click_open_ant_select_selector(const Element& root, const std::optional<Element>& selector, bool fast = true);
    bool _open_ant_select_dropdown(const Element& root, bool fast = false);
    bool _search_ant_select_combobox_text(const Element& root, const std::string& text, bool fast = true);
    // After a pick found nothing: search and pick (with a text), or two passes of first-option
    // picks; the picked label or none.
    std::optional<std::string> _ant_select_fallback_after_no_match(const Element& root,
                                                                   const std::optional<Element>& selector,
                                                                   const std::string& listbox_id,
                                                                   const std::string& search_text, bool fast = false);

    // ================= in-page option pickers =================

    bool _js_click_first_ant_select_option();
    // Scans the open dropdown for the first option matching a keyword, scrolling a virtual list
    // round by round with real timers between the rounds; the clicked option's text or "".
    // `target` is the wanted value the keywords stand for (each keyword its own when empty): a
    // single letter leads an option ("L" for "L码") only when that target is the letter itself.
    std::string _js_pick_ant_select_in_virtual_list(const std::vector<std::string>& keywords,
                                                    const std::string& listbox_dom_id = "", bool pick_first = false,
                                                    int max_rounds = 36, const std::string& target = "");
    // The best option containing the keyword, else a virtual-list search, else the first option;
    // the clicked option's label or "no-option-found". `target` as for the virtual-list search.
    std::string _js_select_option_keyword_or_first(const std::optional<std::string>& keyword,
                                                   const std::string& listbox_id = "",
                                                   bool pick_first_after_search = false, const std::string& target = "");

    // ================= searchable pick =================

    // Input ids of the compliance section's selects, loaded only once that section is in view.
    static const std::vector<std::string>& _COMPLIANCE_FORM_SELECT_IDS();
    enum class StepOutcome { success, failure, skipped };
    // The step action 快速选择可搜索下拉 over a step record: select_input_id, select_form_label,
    // locator, fallback_locator, action_value (search text), pick_first_if_empty,
    // skip_if_not_found, name; text fields go through placeholder substitution first unless the
    // caller substituted them already (substitute false): inserted text is never searched again.
    StepOutcome run_fast_searchable_select_step(const Json& step_config, bool substitute = true);
    bool _fast_searchable_ant_select_pick(const std::string& input_id = "", const std::string& select_xpath = "",
                                          const std::string& fallback_select_xpath = "",
                                          const std::string& form_label_hint = "", const std::string& search_text = "",
                                          const std::string& step_label = "下拉", bool pick_first_if_empty = true);
    bool _open_searchable_ant_select_quick(const Element& root);
    bool _js_type_dropdown_search(const std::string& text);
    std::optional<Element> _find_dianxiaomi_select_popup_search_input(const std::string& listbox_id = "");
    bool _type_ant_select_search_text(const Element& root, const std::string& text);
    bool _wait_dianxiaomi_select_filter_ready(const std::optional<Element>& dropdown, const std::string& search_text,
                                              double timeout = 0.28);
    std::string _pick_mapped_ant_select_option(const Element& root, const std::optional<Element>& selector,
                                               const std::string& listbox_id, const std::string& option_text,
                                               bool fast = true);

    // ================= open-and-pick with speed profiles =================

    struct OpenPickOptions {
        bool fast = false;
        std::optional<std::vector<std::string>> match_terms;
        bool pick_first_if_no_match = false;
        bool semantic_fallback_if_no_match = false;
        bool mapped_attr = false;
    };
    bool _open_ant_select_and_pick_option(const Element& root, const std::string& target_en,
                                          const std::string& step_label, const OpenPickOptions& options);

    // ================= multi-select and auto-complete =================

    bool _ant_select_multi_has_selection(const Element& root);
    std::string _wait_ant_select_multi_tag(const std::optional<Element>& root, double timeout_sec = 0.55, bool fast = true);
    std::string _js_pick_multi_select_option(const std::optional<std::string>& keyword, const std::string& listbox_id = "",
                                             const std::optional<Element>& multi_root = std::nullopt);
    void _dismiss_ant_select_dropdown(const std::optional<Element>& root = std::nullopt, bool fast = true);
    void _clear_ant_select_search_input(const Element& root, bool fast = true);
    std::string _fill_ant_select_auto_complete(const Element& root, const std::optional<std::string>& pick_kw,
                                               bool fast = true, bool fallback_first = true, bool force_overwrite = false);
    bool _wait_ant_select_dropdown_has_options(const std::string& listbox_id = "", double timeout = 0.85, bool fast = true);
    void _scroll_attr_row_into_view(const Element& row, bool fast = true);
    std::string _fill_ant_select_multi_in_row(const Element& row, const std::optional<std::string>& pick_kw, bool fast = true);

    // ================= fast fill of empty selects =================

    // The chosen label, "already-filled", or "".
    std::string _fast_fill_empty_select_from_placeholder(const Element& placeholder,
                                                         const std::optional<std::string>& pick_kw = std::nullopt,
                                                         bool fallback_first_if_no_match = false);
    std::pair<std::optional<Element>, std::optional<Element>> _resolve_ant_select_from_placeholder(const Element& placeholder);
    bool _ant_select_has_real_selection(const std::optional<Element>& root);
    void _clear_ant_select_stale_search_if_unselected(const std::optional<Element>& root, bool fast = true);
    bool _row_ant_select_still_needs_fill(const std::optional<Element>& row);
    bool _ant_select_placeholder_still_empty(const std::optional<Element>& placeholder);
    // The same test for several placeholders in one page script: an answer per placeholder (none
    // where the script could not decide), or none at all when the script failed (a placeholder
    // gone from the page among them, say); the caller then asks one by one.
    std::optional<std::vector<std::optional<bool>>> _placeholders_still_empty(const std::vector<Element>& placeholders);
    // `opened`: the answer of the quick opener's first move (OPEN_QUICK_FIRST_JS) that the
    // caller's own script has just made; without it the opener makes it.
    std::pair<bool, std::string> _quick_pick_open_ant_select(const Element& root, const std::optional<std::string>& pick_kw,
                                                             bool fallback_first,
                                                             const webdriver::ScriptValue* opened = nullptr);
    static std::string _short_attr_search_term(const std::string& pick_kw);
    bool _js_set_open_ant_select_query(const Element& root, const std::string& text);

    // ================= checkbox groups =================

    std::string _checkbox_group_row_label(const Element& group);
    bool _is_required_attr_checkbox_group(const Element& group);
    // (fill, keyword): (false, none) for an optional group; none means "tick the first item".
    std::pair<bool, std::optional<std::string>> _checkbox_group_should_auto_fill(const Element& group,
                                                                                 const Json& step_config = Json(),
                                                                                 const Json& rules = Json());
    std::string _click_checkbox_group_item(const Element& group, const std::optional<std::string>& pick_kw = std::nullopt);
    bool _checkbox_group_has_any_checked(const std::optional<Element>& group);
    bool _is_custom_checkbox_label_checked(const std::optional<Element>& item);
    bool _set_custom_checkbox_item_checked(const std::optional<Element>& item, bool want);
    void _uncheck_all_in_checkbox_group(const std::optional<Element>& group);
    std::string _read_custom_checkbox_item_text(const Element& item);
    static int _score_checkbox_option_match(const std::string& item_text, const std::string& keyword);
    std::string _click_custom_checkbox_group_item(const std::optional<Element>& group,
                                                  const std::optional<std::string>& pick_kw = std::nullopt);

    // ================= table header batch entries =================

    // Clicks the batch entry (批量 link, link span or icon) of the table header cell whose text
    // holds the keyword, first inside a block containing the section hint when one is given,
    // then by page script; waits 0.2 s after a click, logs it and answers whether it clicked.
    bool _click_th_batch_link(const std::string& keyword, const std::string& section_hint = "");

    // ================= dialog confirmation =================

    // Clicks (by page script) the first displayed primary 确定 button: inside the dialog whose
    // title holds the hint (when given), else inside any .ant-modal-content, else inside any
    // .ant-modal-wrap not styled display: none; a dialog in its closing animation is passed over.
    // Answers whether it clicked.
    bool _click_ant_modal_primary_confirm(const std::string& title_hint = "");

    // ---- helpers shared by the driver's files ----
    std::shared_ptr<webdriver::Session> driver() const { return probes_.driver(); }
    // Escape pressed on the page body; false when no key reached it.
    bool escape_body() const;
    void log(const std::string& message, const std::string& level) const;
    static void sleep_s(double seconds);

protected:
    // A page script (the shared helpers prepended); none on failure.
    std::optional<webdriver::ScriptValue> js(const std::string& body, const std::vector<webdriver::Arg>& args = {}) const;
    std::optional<webdriver::ScriptValue> js_async(const std::string& body, const std::vector<webdriver::Arg>& args = {}) const;
    // XPath matches in document order (empty on failure or an invalid XPath).
    std::vector<Element> xpath_all(const std::string& xpath) const;
    std::vector<Element> xpath_all_in(const Element& scope, const std::string& xpath) const;
    // The first element of a CSS selector inside a scope, by script (no implicit wait).
    std::optional<Element> css_first(const Element& scope, const std::string& css) const;
    // The first match the browser reports displayed (a failing displayed test counts as displayed).
    std::optional<Element> first_displayed(const std::vector<Element>& els) const;
    bool displayed(const Element& el) const;
    std::string attr(const Element& el, const std::string& name) const;
    bool native_click(const Element& el) const;
    bool script_click(const Element& el) const;
    // Pointer move, pause, click.
    bool pointer_click(const Element& el, double pause) const;
    bool scroll_center(const Element& el) const;
    // The select's own open dropdown, through the listbox it names (the page's visible dropdown
    // only for a select that names none); none while it is closed, closing or never opened.
    std::optional<Element> open_dropdown_of(const Element& root) const;
    // Waits (at most `limit` seconds) until a dropdown's opening motion has ended, so that a
    // pointer click lands where the option was located. `known_left`: the time left that the
    // caller's own script read a moment ago (SETTLE_LEFT_JS), waited before the page is asked
    // again. `then_into_view`: an option the script that finds the motion ended scrolls into
    // view (block nearest) in the same round trip; the answer tells whether it did.
    bool wait_dropdown_settled(const Element& dropdown, double limit = 0.5, double known_left = 0,
                               const std::optional<Element>& then_into_view = std::nullopt) const;
    // Page-script function __settleLeft(dropdown) (run through js): the seconds the dropdown's
    // opening motion has left (0 when it runs none; 0.02 when the page cannot tell).
    static const char* const SETTLE_LEFT_JS;
    // The quick opener; when the select is open, its listbox id goes to *listbox_id. `first`:
    // the answer of its first move (OPEN_QUICK_FIRST_JS), when a script has already made it.
    bool open_quick(const Element& root, std::string* listbox_id, const webdriver::ScriptValue* first = nullptr);
    // Page-script function __openQuickFirst(root), the quick opener's first move: an open select
    // answers {open: true, lid}; else mouse events on its selector, scrolled into view, and
    // {open: false, selector}.
    static const char* const OPEN_QUICK_FIRST_JS;
    // The placeholder-state test; none when the select is gone from the page (stale reference).
    std::optional<bool> placeholder_or_gone(const Element& root) const;
    // aria-controls, else aria-owns, of the root's first input matching the CSS selector.
    std::string listbox_id_of(const Element& root, const std::string& input_css) const;

    DomProbes& probes_;
    BrowserLogFn log_fn_;
    PageWidgetHooks* hooks_;
    mutable std::optional<Element> body_;  // the body escape_body found last
};

}  // namespace quorrel
