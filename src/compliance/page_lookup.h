#pragma once
// Small element lookups the compliance steps share: XPath searches that prefer what the
// browser shows, and page scripts that answer a flag.
#include "engine/automation_engine.h"

#include <optional>
#include <string>
#include <vector>

namespace quorrel::compliance {

using engine::AutomationEngine;
using engine::Element;
using engine::Session;

// The first match of the XPath that the browser reports displayed; a match whose display
// state cannot be read counts as displayed. With `else_first`, a path whose matches are all
// hidden gives its first match. None when the path matches nothing or fails.
std::optional<Element> first_shown_by_xpath(Session* driver, const std::string& xpath, bool else_first = false);

// The first path of the list that gives an element (as above).
std::optional<Element> first_shown_of(Session* driver, const std::vector<std::string>& xpaths,
                                      bool else_first = false);

// Runs the script and answers whether it returned a true value (false on any failure).
bool script_flag(Session* driver, const std::string& script, const std::vector<webdriver::Arg>& args = {});

// Scrolls the element to the centre of the view at once (no smooth scrolling).
bool scroll_to_centre(Session* driver, const Element& el);

}  // namespace quorrel::compliance
