#pragma once
// Opening an Ant Design select of a freight or template choice and picking one of its options;
// the sea-hosted freight template and the regional price template share them.
#include "engine/automation_engine.h"

#include <string>

namespace quorrel::compliance {

using engine::AutomationEngine;
using engine::Element;
using engine::Session;

// The select's search input says aria-expanded "true", or a dropdown is visible.
bool freight_select_is_expanded(AutomationEngine& engine, Session* driver, const Element& root);

// Scrolls the select into view and clicks its search input, selector and arrow in turn (pointer
// click, else script click, 0.35 s after each) until it is expanded; last, synthetic mouse
// events on the selector and 0.4 s. True when the select is expanded.
bool _open_haituo_freight_select_dropdown(AutomationEngine& engine, Session* driver, const Element& root);

// Picks an enabled option of the open dropdown: with pick_first or an empty target the
// highlighted option (else the first), otherwise each option whose label contains the target
// (case ignored) until one click takes. A click takes only when the select's shown value comes
// to contain the clicked option's label within the verify time (2.0 s, fast 0.25 s), so a click
// without effect on a select that already showed a value does not count. Logs the outcome.
bool _pick_haituo_freight_template_option(AutomationEngine& engine, Session* driver, const Element& dropdown,
                                          const Element& root, const std::string& target, bool pick_first = false,
                                          const std::string& step_label = "下拉", bool fast = false);

// The select's shown value: the first selection item's text, else its title ("" when none).
std::string freight_select_shown_value(Session* driver, const Element& root);
// Blanks collapsed and case ignored, the shown value holds the label.
bool shown_value_holds_label(const std::string& shown, const std::string& label);

}  // namespace quorrel::compliance
