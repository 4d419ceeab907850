#pragma once
// Reading the fields of a step record as stored (no placeholder substitution).
#include "engine/dynamic_value.h"
#include "foundation/json_util.h"

#include <cmath>
#include <string>

namespace quorrel::engine {

// The field's text form; absent or null give the fallback.
inline std::string step_text(const Json& step, const char* key, const std::string& fallback = "") {
    auto it = step.find(key);
    if (it == step.end() || it->is_null()) return fallback;
    return value::text(*it);
}

// The field as seconds: absent, unreadable, negative or not finite give the fallback.
inline double step_seconds(const Json& step, const char* key, double fallback) {
    if (!step.is_object()) return fallback;
    auto it = step.find(key);
    if (it == step.end()) return fallback;
    const auto n = value::to_number(*it);
    return n && std::isfinite(*n) && *n >= 0 ? *n : fallback;
}

// The field is present and truthy.
inline bool step_flag(const Json& step, const char* key) {
    auto it = step.find(key);
    return it != step.end() && value::truthy(*it);
}

}  // namespace quorrel::engine
