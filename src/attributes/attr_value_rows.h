#pragma once
// Typed attribute rows: a number with a unit dropdown beside it, or a bare value input. A rule
// with a value or unit says what is typed and which unit is picked; a required row that no rule
// maps gets "1" and keeps the unit it shows; every value typed is learned back as a rule. Only
// required rows are filled.
#include "attributes/attr_form_rows.h"
#include "attributes/attr_rules.h"

#include <set>
#include <string>
#include <vector>

namespace quorrel::attributes {

class AttrValueRows {
public:
    AttrValueRows(AutomationEngine& engine, AttrFormRows& rows, AttrRules& rules)
        : engine_(engine), rows_(rows), rules_(rules) {}

    bool _empty_attr_rules_need_numeric_unit_pass(const Json& step);
    std::vector<std::string> _attr_numeric_unit_scan_roots(const Json& step, bool mapped_split_required_other = false,
                                                           const std::string& cb_root = "", bool only_mapped = false);
    bool _ensure_other_attrs_expanded();
    int _run_attr_numeric_unit_pass(const std::vector<std::string>& roots, const Json& step);
    int _fill_attr_numeric_unit_rows(const std::string& area_xpath, const Json& step,
                                     std::set<std::string>* handled = nullptr);
    int _fill_attr_numeric_unit_rows(const Element& area, const Json& step, std::set<std::string>* handled = nullptr);
    bool _fill_single_required_numeric_row(const Element& row, const std::string& title, const Json& step = nullptr);
    bool _fill_single_required_plain_attr_row(const Element& row, const std::string& title,
                                              const Json& step = nullptr);
    int _fill_required_empty_numeric_inputs(Session* driver, const std::string& area_xpath = "",
                                            const Json& step = nullptr);

private:
    int fill_rows(const std::vector<Element>& rows, const Json& step, std::set<std::string>* handled);
    // One row of the pass; true when it was counted.
    bool fill_one_row(const Element& row, const Json& records, bool only_if_mapped, std::set<std::string>& handled);
    // The last displayed ant-select of the row (the unit select).
    Element unit_select_of(const Element& row);
    // The first non-empty chosen label of the row's single selects.
    std::string shown_unit(const Element& row);
    bool fill_single_required(const Element& row, const std::string& title, bool numeric);

    AutomationEngine& engine_;
    AttrFormRows& rows_;
    AttrRules& rules_;
};

}  // namespace quorrel::attributes
