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
    static const std::string script = std::string(scripts::kDisplayedFn) + kFirstDisplayedMatch;
    Json paths = Json::array();
    for (const auto& xp : xpaths) paths.push_back(xp);
    auto r = driver->execute(script, {paths});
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
        auto d = engine.driver();
        if (auto hit = first_displayed_match(d.get(), xpaths)) return hit;
        if (engine.clock().now() >= deadline) return std::nullopt;
        if (!engine._sleep_interruptible(0.12)) return std::nullopt;
    }
}

std::optional<Element> first_shown_of(Session* driver, const std::vector<std::string>& xpaths, bool else_first) {
    if (!driver || xpaths.empty()) return std::nullopt;
    static const std::string script = std::string(scripts::kDisplayedFn) + kFirstShownOrFirst;
    Json paths = Json::array();
    for (const auto& xp : xpaths) paths.push_back(xp);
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
    return script_flag(driver, "arguments[0].scrollIntoView({block: 'center', inline: 'nearest', behavior: 'instant'});"
                               "return true;",
                       {el});
}

}  // namespace quorrel::compliance
