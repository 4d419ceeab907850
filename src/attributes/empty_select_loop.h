#pragma once
// The step action 循环处理空值选择框: every empty dropdown of the attribute area, found by the
// step's locator, is filled one at a time with the option a rule maps to its title or else the
// first option; required checkbox groups with nothing ticked are ticked; number and text rows
// are filled before and after; every automatic choice is learned as a rule. A step that asks
// for mapped options only is handed to the directed sweep instead.
#include "attributes/attr_form_rows.h"
#include "attributes/attr_rules.h"
#include "attributes/attr_select_rows.h"
#include "attributes/attr_snapshot_fill.h"
#include "attributes/attr_value_rows.h"
#include "attributes/mapped_attr_fill.h"
#include "attributes/material_rows.h"

#include <optional>
#include <string>
#include <vector>

namespace quorrel::attributes {

class EmptySelectLoop {
public:
    EmptySelectLoop(AutomationEngine& engine, AttrFormRows& rows, AttrRules& rules, AttrValueRows& values,
                    AttrSelectRows& selects, MaterialRows& material, AttrSnapshotFill& snapshot, MappedAttrFill& mapped)
        : engine_(engine), rows_(rows), rules_(rules), values_(values), selects_(selects), material_(material),
          snapshot_(snapshot), mapped_(mapped) {}

    // The step's max_loop_iterations (a whole number, clamped into 1..INT_MAX), else
    // min(max(4n + 25, n + 40), 200) for n items found at the start.
    static int iteration_cap(const Json& step, int n);

    bool loop_fill_empty_selects(const Json& step);
    std::optional<Element> _pick_placeholder_for_empty_select_loop(const std::vector<Element>& placeholders, const Json& step);

private:
    // An empty placeholder of a pass and what the pass asks about it; a fact left unset is read
    // from the page when it is asked for.
    struct Candidate {
        Element ph;
        std::optional<std::string> label;
        std::optional<Element> container;  // empty handle: none found
        std::optional<Element> row;
        std::optional<bool> material_structure;
        std::optional<bool> d_selector;
    };
    // The truly empty matches of the locator (else of the fallback) with their labels, select
    // containers, rows and row shapes, in one page script; none when the script cannot answer.
    std::optional<std::vector<Candidate>> read_pass(const std::string& locator, const std::string& fallback);
    const std::string& label_of(Candidate& c);
    const Element& container_of(Candidate& c);
    const Element& row_of(Candidate& c);
    bool material_structure_of(Candidate& c);
    bool d_selector_of(Candidate& c);

    // Matches of the locator, else of the fallback; none when the query failed, with the
    // browser's message in `error` when one is given.
    std::optional<std::vector<Element>> query(const std::string& locator, const std::string& fallback,
                                              std::string* error = nullptr);
    int count_unticked_groups(const std::string& cb_root, bool required_only = false);
    void escape_body();
    void pause(double seconds);

    AutomationEngine& engine_;
    AttrFormRows& rows_;
    AttrRules& rules_;
    AttrValueRows& values_;
    AttrSelectRows& selects_;
    MaterialRows& material_;
    AttrSnapshotFill& snapshot_;
    MappedAttrFill& mapped_;
};

}  // namespace quorrel::attributes
