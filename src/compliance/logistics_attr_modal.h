#pragma once
// The logistics attribute dialog (物流属性): finding the open one and ticking an attribute in it.
// The SKU logistics step, the semi-hosted editor and the pre-save checks share them.
#include "engine/automation_engine.h"

#include <optional>
#include <string>

namespace quorrel::compliance {

using engine::AutomationEngine;
using engine::Element;
using engine::Session;

// The last visible dialog (div.ant-modal-content) whose title holds 物流属性, whose wrap is
// not hidden and whose box exceeds 80 x 40 px; else the older .logistics-attr-selector box
// (larger than 20 x 20 px); else none.
std::optional<Element> _find_visible_logistics_attr_modal(Session* driver);

// The answer of a tick: ok with `already`, or not ok with a reason: "disabled", "not_found",
// "no_modal" or "error".
struct LogisticsTick {
    bool ok = false;
    bool already = false;
    std::string label;
    std::string reason;
};

// Ticks the radio or checkbox choice whose text (white space and trailing colons removed)
// equals the label, exactly or ignoring case; an already ticked one stays ticked. Without a
// dialog, the last one titled 物流属性, else the older selector box.
LogisticsTick _click_logistics_attr_checkbox_in_modal(Session* driver, const std::string& label,
                                                      const std::optional<Element>& modal = std::nullopt);

}  // namespace quorrel::compliance
