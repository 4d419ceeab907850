/*
 * Counts the callers that want the computer awake and turns the first hold and the last release
 * into one system call each. A mutex guards the count and the active flag, and the free functions
 * forward to one shared instance. Each successful prevent call needs one matching allow call.
 */
#include "app/system_awake.h"

#include "platform/keep_awake.h"

namespace quorrel::app {

using platform::ES_CONTINUOUS;
using platform::ES_DISPLAY_REQUIRED;
using platform::ES_SYSTEM_REQUIRED;

SystemAwake::SystemAwake()
    : SystemAwake([](std::uint32_t flags) { return platform::set_thread_execution_state(flags); },
                  platform::keep_awake_available()) {}

SystemAwake::SystemAwake(ExecutionStateCall call, bool warn_on_failure)
    : call_(std::move(call)), warn_on_failure_(warn_on_failure) {}

bool SystemAwake::call_safely(std::uint32_t flags) {
    try {
        // An empty call counts as failure, like a throw or a false result.
        return call_ && call_(flags);
    } catch (...) {
        return false;
    }
}

bool SystemAwake::prevent_system_sleep(const LogSink& log) {
    std::lock_guard lock(mutex_);
    ++count_;
    if (active_) return true;
    if (call_safely(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED)) {
        active_ = true;
        // The sink runs while mutex_ is held, so it must not call back into this object.
        if (log) log("💤 已临时阻止系统休眠/屏保（任务运行期间）", LogLevel::Info);
        return true;
    }
    // The refused hold is not counted: after a first failed call the count is 0 again.
    count_ = count_ > 0 ? count_ - 1 : 0;
    if (warn_on_failure_ && log) log("⚠️ 无法设置防休眠（任务仍会继续）", LogLevel::Warning);
    return false;
}

void SystemAwake::allow_system_sleep(const LogSink& log) {
    std::lock_guard lock(mutex_);
    if (count_ > 0) --count_;
    if (count_ > 0 || !active_) return;
    // ES_CONTINUOUS alone clears the two earlier requirements; active_ is dropped whatever the
    // call reports.
    call_safely(ES_CONTINUOUS);
    active_ = false;
    if (log) log("💤 已恢复系统休眠/屏保设置", LogLevel::Info);
}

bool SystemAwake::is_preventing_sleep() const {
    std::lock_guard lock(mutex_);
    return active_;
}

int SystemAwake::hold_count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

SystemAwake& system_awake() {
    static SystemAwake instance;
    return instance;
}

bool prevent_system_sleep(const LogSink& log) { return system_awake().prevent_system_sleep(log); }
void allow_system_sleep(const LogSink& log) { system_awake().allow_system_sleep(log); }
bool is_preventing_sleep() { return system_awake().is_preventing_sleep(); }

}  // namespace quorrel::app
