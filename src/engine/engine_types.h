#pragma once
// Small shared types of the step engine: log levels, the run configuration, and the result
// words of steps and products.
#include "foundation/json_util.h"

#include <functional>
#include <string>
#include <string_view>

namespace quorrel::engine {

// The run's settings as the main window hands them over (setting name -> value).
using RunConfig = Json;

// Level of a run-log line. Debug is used by one dispatcher diagnostic only and is treated like
// every level other than Info.
enum class LogLevel { Info, Success, Warning, Error, Debug };

inline std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Info: return "INFO";
        case LogLevel::Success: return "SUCCESS";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
        case LogLevel::Debug: return "DEBUG";
    }
    return "INFO";
}

// The level of a level word ("SUCCESS", "WARNING", "ERROR", "DEBUG"; anything else is Info).
inline LogLevel log_level_from_word(std::string_view word) {
    if (word == "SUCCESS") return LogLevel::Success;
    if (word == "WARNING") return LogLevel::Warning;
    if (word == "ERROR") return LogLevel::Error;
    if (word == "DEBUG") return LogLevel::Debug;
    return LogLevel::Info;
}

// Receives the user-visible log lines (the plain message and its level). Called on the
// worker thread.
using LogCallback = std::function<void(const std::string& message, LogLevel level)>;
// The same with the third value of the engine's log: an INFO line to be shown in the window.
using RecorderLog = std::function<void(const std::string& message, LogLevel level, bool always_show)>;

// What one step returns. The stage loop compares these literally.
enum class StepResult {
    ok,              // the step did its work ("True")
    failed,          // the step failed ("False")
    step_skipped,    // the step does not apply to this product or run
    skip_next,       // the element was absent: the next step is not needed either
    skip_remaining,  // the rest of the current stage is not needed
    save_failed,     // the listing's save did not succeed
    stopped,         // the user stopped the run
};

inline StepResult step_result(bool ok) { return ok ? StepResult::ok : StepResult::failed; }

inline std::string_view step_result_word(StepResult r) {
    switch (r) {
        case StepResult::ok: return "True";
        case StepResult::failed: return "False";
        case StepResult::step_skipped: return "step_skipped";
        case StepResult::skip_next: return "skip_next";
        case StepResult::skip_remaining: return "skip_remaining";
        case StepResult::save_failed: return "save_failed";
        case StepResult::stopped: return "stopped";
    }
    return "False";
}

// What one product of the batch returns.
enum class ProductResult { ok, failed, stopped, save_failed, prerequisite_failed, edit_failed };

inline std::string_view product_result_word(ProductResult r) {
    switch (r) {
        case ProductResult::ok: return "True";
        case ProductResult::failed: return "False";
        case ProductResult::stopped: return "stopped";
        case ProductResult::save_failed: return "save_failed";
        case ProductResult::prerequisite_failed: return "prerequisite_failed";
        case ProductResult::edit_failed: return "edit_failed";
    }
    return "False";
}

// What a whole run returns.
enum class RunResult { ok, failed, stopped };

}  // namespace quorrel::engine
