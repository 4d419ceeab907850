#pragma once
// Keep-awake during runs: the computer neither sleeps nor starts the screen saver while at least
// one caller holds it. The first hold asks the system once; the release of the last hold gives
// the default behaviour back. Any thread may take and release holds; a run takes and releases
// its hold on its own worker thread.
#include "app/app_log.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace quorrel::app {

// The system call: takes the execution-state flags, reports success. Never throws (a throw
// counts as failure).
using ExecutionStateCall = std::function<bool(std::uint32_t flags)>;

class SystemAwake {
public:
    // `call` defaults to the platform's; `warn_on_failure` says whether this system has the
    // call at all (a failed hold is reported only there).
    SystemAwake();
    SystemAwake(ExecutionStateCall call, bool warn_on_failure);

    // Takes one hold; true when keep-awake is in force afterwards.
    bool prevent_system_sleep(const LogSink& log = {});
    // Releases one hold.
    void allow_system_sleep(const LogSink& log = {});
    bool is_preventing_sleep() const;
    int hold_count() const;

private:
    bool call_safely(std::uint32_t flags);

    mutable std::mutex mutex_;
    ExecutionStateCall call_;
    bool warn_on_failure_;
    int count_ = 0;
    bool active_ = false;
};

// The process-wide keep-awake state.
SystemAwake& system_awake();
bool prevent_system_sleep(const LogSink& log = {});
void allow_system_sleep(const LogSink& log = {});
bool is_preventing_sleep();

}  // namespace quorrel::app
