#pragma once
// Small helpers of the attribute fills: message cuts, the fillers' "took" test, a rule record's
// pick fields, the first CSS match inside an element and the fills' pause.
#include "engine/automation_engine.h"
#include "foundation/automation_aborted.h"
#include "foundation/json_util.h"
#include "foundation/text_util.h"
#include "foundation/webdriver/webdriver.h"

#include <optional>
#include <string>

namespace quorrel::attributes::fill {

inline std::string cut(const std::string& s, size_t n) { return text::char_prefix(s, n); }

// A filler's result that names a choice (not empty, not "already-filled").
inline bool real_result(const std::string& r) { return !r.empty() && r != "already-filled"; }

// A record's field as trimmed text (numbers written out); "" when absent or null.
inline std::string rule_field(const Json& rec, const char* key) {
    if (!rec.is_object()) return "";
    auto it = rec.find(key);
    if (it == rec.end() || it->is_null()) return "";
    return text::trim(it->is_string() ? it->get<std::string>() : json::to_text(*it));
}

inline std::optional<webdriver::Element> css_in(const webdriver::Element& scope, const std::string& css) {
    auto r = scope.find_all(webdriver::By::css(css));
    if (!r || r->empty()) return std::nullopt;
    return r->front();
}

// The fills' pause: the engine's interruptible one, which holds while the run is paused. A stop
// requested before or during it ends the work at once (AutomationAborted: the step is stopped).
inline void pause_or_stop(engine::AutomationEngine& engine, double seconds) {
    if (!engine._sleep_interruptible(seconds, 0.05)) engine._abort_if_stopped();
}

}  // namespace quorrel::attributes::fill
