#pragma once
// The levels of the run log and the callback through which the main window's parts log.
#include <functional>
#include <string>
#include <string_view>

namespace quorrel::app {

enum class LogLevel { Info, Success, Warning, Error };

inline std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Info: return "INFO";
        case LogLevel::Success: return "SUCCESS";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
    }
    return "INFO";
}

// Receives a message and its level; called on the UI thread.
using LogSink = std::function<void(const std::string& message, LogLevel level)>;

}  // namespace quorrel::app
