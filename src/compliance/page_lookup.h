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

// The first displayed match of the XPath (the page's own form of WebDriver's displayed test,
// one page script). With `else_first`, a path whose matches are all hidden gives its first
// match. None when the path matches nothing or is not a valid XPath.
std::optional<Element> first_shown_by_xpath(Session* driver, const std::string& xpath, bool else_first = false);

// The first path of the list that gives an element (as above), all paths in one page script.
std::optional<Element> first_shown_of(Session* driver, const std::vector<std::string>& xpaths,
                                      bool else_first = false);

// The first displayed match (the page's own form of WebDriver's displayed test) of the first
// path that has one, found in one page script: the element, the path's index in the list and
// the match's 1-based position among the path's matches. A path that is not a valid XPath
// matches nothing. None when no path has a displayed match or the script fails.
struct ShownMatch {
    Element el;
    size_t path = 0;
    int position = 0;
};
std::optional<ShownMatch> first_displayed_match(Session* driver, const std::vector<std::string>& xpaths);

// The same, looked for by the page itself every `poll` seconds for up to `seconds`, in one round
// trip: a dialog or menu still in its opening motion costs no further commands.
std::optional<ShownMatch> first_displayed_match_within(Session* driver, const std::vector<std::string>& xpaths,
                                                       double seconds, double poll = 0.05);

// The same, looked for every 0.12 s until `wait` (at least 0.5 s) has passed; none at the
// deadline or when the run stops.
std::optional<ShownMatch> wait_first_displayed(AutomationEngine& engine, const std::vector<std::string>& xpaths,
                                               double wait);

// Runs the script and answers whether it returned a true value (false on any failure).
bool script_flag(Session* driver, const std::string& script, const std::vector<webdriver::Arg>& args = {});

// Scrolls the element to the centre of the view at once (no smooth scrolling).
bool scroll_to_centre(Session* driver, const Element& el);

}  // namespace quorrel::compliance
