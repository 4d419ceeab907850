#pragma once
// Material composition (材质(Material)): a list of rows, each a select of materials and a percentage
// input, with a control to add rows; some categories show a plain select, checkboxes or radios.
// Only the first row is filled: the material named by the setting material_composition (else the
// first option), always at 100 %. Lining items (衬里材质, 内里) are never material composition.
#include "attributes/attr_form_rows.h"
#include "engine/automation_engine.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::attributes {

class MaterialRows {
public:
    static constexpr const char* SETTING = "material_composition";

    MaterialRows(AutomationEngine& engine, AttrFormRows& rows) : engine_(engine), rows_(rows) {}

    // ---- settings and matching ----
    // (keyword, percentage) of every "keyword,number" line (ASCII or full-width comma).
    static std::vector<std::pair<std::string, std::string>> _parse_material_composition_lines(const std::string& text);
    // The keyword of a setting text; none means "take the first option".
    static std::optional<std::string> material_keyword_of(const std::string& text);
    std::optional<std::string> _material_keyword_from_config();
    static std::vector<std::string> _material_keyword_match_terms(const std::string& keyword);
    static bool _material_choice_matches_config(const std::string& chosen, const std::optional<std::string>& keyword);

    // ---- page structure ----
    std::vector<Element> _get_material_rows_in_form(const Element& form_item);
    std::vector<Element> _filter_outer_material_rows(const std::vector<Element>& rows);
    std::vector<Element> _get_material_rows_from_placeholder(const Element& placeholder);
    Element _find_material_percent_input(const Element& material_row);
    Element _find_material_percent_input_in_form_item(const Element& form_item);
    Element _resolve_material_select_root(const Element& form_item, const Element& material_row = {});
    Element _find_material_dropdown_in_row(const Element& row);
    Element _material_control_scope(const Element& row);
    bool _material_scope_already_chosen(const Element& el);
    void _material_ensure_percent_100(const Element& el);
    bool _material_form_row_needs_fill(const Element& row);

    // ---- picks and fills ----
    bool _pick_material_ant_select_option(Session* driver, const Element& select, const std::optional<std::string>& keyword,
                                          const std::vector<std::string>& terms);
    void _clear_ant_select_single_before_repick(Session* driver, const Element& select, bool fast = true);
    bool _click_material_single_dropdown(Session* driver, const Element& row, const Element& select, const std::string& label);
    bool _material_fallback_pick_first_option(const Element& row, const std::string& label = "", const Element& select = {});
    bool _fill_material_first_of_any_control(const Element& row, const std::string& label = "");
    bool _fill_material_from_form_row(const Element& row, const std::string& label = "");
    bool _fill_material_form_from_placeholder(const Element& placeholder);

    // True while the any-control fill runs (a nested call returns false at once).
    bool _material_any_control_busy = false;

private:
    std::optional<webdriver::ScriptValue> js(const std::string& body, const std::vector<webdriver::Arg>& args);
    Element element_of(const std::string& body, const std::vector<webdriver::Arg>& args);
    // How a material item is laid out, read by one script: its control scope, its first material
    // row (none: `material_row` is the row itself, for the caller to accept or not), the select
    // and the percentage input of that row (the dropdown search still live when no select shows).
    struct Layout {
        Element item, material_row, select, percent;
        bool found_rows = false;
    };
    Layout layout_of(const Element& row);
    bool needs_fill(const Element& row, const Layout& layout);
    std::string percent_value(const Element& input);
    std::string shown_choice(const Element& select);
    void pause(double seconds);

    AutomationEngine& engine_;
    AttrFormRows& rows_;
};

}  // namespace quorrel::attributes
