#pragma once
// The one exception that crosses the browser layer: a user stop. Browser waits raise it when
// the session's stop check answers true; the run loops turn it into the result "stopped".
#include <stdexcept>
#include <string>

namespace quorrel {

// The message every stop carries.
inline constexpr const char* AUTOMATION_ABORTED_MESSAGE = "用户停止自动化";

class AutomationAborted : public std::runtime_error {
public:
    explicit AutomationAborted(const std::string& message = AUTOMATION_ABORTED_MESSAGE)
        : std::runtime_error(message) {}
};

}  // namespace quorrel
