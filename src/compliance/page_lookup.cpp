/*
 * Each lookup sends the page one script, made of the shared displayed test followed by a search
 * over a list of XPaths, and turns the answer into an element or nothing. The order of the list
 * outranks everything else, and within a path the page's match order decides. Waiting is done
 * either inside the page by an asynchronous script or by the engine, which repeats the single
 * look. A null driver, an empty list, a failed script and a plain miss give the same empty answer,
 * so a caller cannot tell them apart.
 */
#include "compliance/page_lookup.h"

#include "compliance/customs_scripts.h"

#include <algorithm>

namespace quorrel::compliance {

namespace {

// Argument: XPaths (after kDisplayedFn).
constexpr const char* kFirstDisplayedMatch = R"JS(
var xps = arguments[0];
for (var k = 0; k < xps.length; k++) {
  var els = [];
  try { els = __cq_xpathAll(xps[k]); } catch (e) { continue; }
  for (var i = 0; i < els.length; i++) if (__cq_displayed(els[i])) return {el: els[i], path: k, pos: i + 1};
}
return null;
)JS";

// Arguments: XPaths, milliseconds, poll milliseconds, callback (after kDisplayedFn). The first
// displayed match, looked for until the time is up; null then.
constexpr const char* kFirstDisplayedMatchWithin = R"JS(
var xps = arguments[0], ms = Number(arguments[1]) || 0, every = Math.max(20, Number(arguments[2]) || 50);
var done = arguments[arguments.length - 1];
var until = performance.now() + ms;
function look() {
  for (var k = 0; k < xps.length; k++) {
    var els = [];
    try { els = __cq_xpathAll(xps[k]); } catch (e) { continue; }
    for (var i = 0; i < els.length; i++) if (__cq_displayed(els[i])) return {el: els[i], path: k, pos: i + 1};
  }
  return null;
}
(function tick() {
  var hit = null;
  try { hit = look(); } catch (e) { hit = null; }
  if (hit || performance.now() >= until) { done(hit); return; }
  setTimeout(tick, every);
})();
)JS";

// Arguments: XPaths, elseFirst (after kDisplayedFn). Per path in order: its first displayed
// match, else (with elseFirst) its first match; null when no path gives one.
constexpr const char* kFirstShownOrFirst = R"JS(
var xps = arguments[0], elseFirst = !!arguments[1];
for (var k = 0; k < xps.length; k++) {
  var els = [];
  try { els = __cq_xpathAll(xps[k]); } catch (e) { continue; }
  for (var i = 0; i < els.length; i++) if (__cq_displayed(els[i])) return els[i];
  if (elseFirst && els.length) return els[0];
}
return null;
)JS";

}  // namespace

std::optional<ShownMatch> first_displayed_match(Session* driver, const std::vector<std::string>& xpaths) {
    if (!driver || xpaths.empty()) return std::nullopt;
    // The displayed test has to stand first, because the search body calls the helpers it defines.
    // The joined text is built on the first call and reused.
    static const std::string script = std::string(scripts::kDisplayedFn) + kFirstDisplayedMatch;
    Json paths = Json::array();
    for (const auto& xp : xpaths) paths.push_back(xp);
    auto r = driver->execute(script, {paths});
    if (!r || !r->is_record()) return std::nullopt;
    auto el = (*r)["el"].element();
    if (!el) return std::nullopt;
    // The path index counts from 0 and the position from 1: the third match of the second XPath
    // comes back as path 1, pos 3.
    const Json j = r->json();
    return ShownMatch{*el, j.value("path", std::size_t{0}), j.value("pos", 1)};
}

std::optional<ShownMatch> first_displayed_match_within(Session* driver, const std::vector<std::string>& xpaths,
                                                       double seconds, double poll) {
    if (!driver || xpaths.empty()) return std::nullopt;
    static const std::string script = std::string(scripts::kDisplayedFn) + kFirstDisplayedMatchWithin;
    Json paths = Json::array();
    for (const auto& xp : xpaths) paths.push_back(xp);
    // The limits keep one command from holding the page longer than 20 s: 25 s becomes 20000 ms,
    // and the default poll of 0.05 s becomes 50 ms.
    const int ms = static_cast<int>(std::clamp(seconds, 0.0, 20.0) * 1000);
    const int every = static_cast<int>(std::clamp(poll, 0.02, 1.0) * 1000);
    // The page looks before it tests the time, so a wait of 0 s still gives one look.
    auto r = driver->execute_async(script, {paths, ms, every});
    if (!r || !r->is_record()) return std::nullopt;
    auto el = (*r)["el"].element();
    if (!el) return std::nullopt;
    const Json j = r->json();
    return ShownMatch{*el, j.value("path", std::size_t{0}), j.value("pos", 1)};
}

std::optional<ShownMatch> wait_first_displayed(AutomationEngine& engine, const std::vector<std::string>& xpaths,
                                               double wait) {
    const double deadline = engine.clock().now() + std::max(wait, 0.5);
    while (true) {
        // The driver is asked for again in each round, so one that changes during the wait is
        // picked up. A null driver counts as a miss and the wait goes on.
        auto d = engine.driver();
        if (auto hit = first_displayed_match(d.get(), xpaths)) return hit;
        // The deadline is tested after the look, so at least one look is made even when the time
        // is already up.
        if (engine.clock().now() >= deadline) return std::nullopt;
        if (!engine._sleep_interruptible(0.12)) return std::nullopt;
    }
}

std::optional<Element> first_shown_of(Session* driver, const std::vector<std::string>& xpaths, bool else_first) {
    if (!driver || xpaths.empty()) return std::nullopt;
    static const std::string script = std::string(scripts::kDisplayedFn) + kFirstShownOrFirst;
    Json paths = Json::array();
    for (const auto& xp : xpaths) paths.push_back(xp);
    // This script returns the bare element and not a record. With else_first, a hidden match of an
    // earlier path beats a displayed match of a later one.
    auto r = driver->execute(script, {paths, else_first});
    if (!r) return std::nullopt;
    return r->element();
}

std::optional<Element> first_shown_by_xpath(Session* driver, const std::string& xpath, bool else_first) {
    return first_shown_of(driver, {xpath}, else_first);
}

bool script_flag(Session* driver, const std::string& script, const std::vector<webdriver::Arg>& args) {
    if (!driver) return false;
    auto r = driver->execute(script, args);
    return r && r->truthy();
}

bool scroll_to_centre(Session* driver, const Element& el) {
    // scrollIntoView returns nothing, so the script needs its own true value for the flag to
    // report success.
    return script_flag(driver, "arguments[0].scrollIntoView({block: 'center', inline: 'nearest', behavior: 'instant'});"
                               "return true;",
                       {el});
}

}  // namespace quorrel::compliance
