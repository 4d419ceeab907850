#include "foundation/browser_wait.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace quorrel::browser_wait {

using Clock = std::chrono::steady_clock;

namespace {
std::atomic<long long> g_paused_us{0};
}  // namespace

void add_paused_seconds(double seconds) {
    if (seconds > 0) g_paused_us.fetch_add(static_cast<long long>(seconds * 1e6), std::memory_order_relaxed);
}

double paused_seconds() { return static_cast<double>(g_paused_us.load(std::memory_order_relaxed)) / 1e6; }

void pause_seconds(double seconds) {
    if (!(seconds > 0)) return;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    add_paused_seconds(std::chrono::duration<double>(Clock::now() - t0).count());
}

bool stop_requested(const AbortCheck& abort_check) {
    if (!abort_check) return false;
    try {
        return abort_check();
    } catch (...) {
        return false;
    }
}

void check_abort(const AbortCheck& abort_check) {
    if (stop_requested(abort_check)) throw AutomationAborted();
}

Clock::time_point deadline_after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double seconds_left(Clock::time_point deadline) {
    return std::max(0.0, std::chrono::duration<double>(deadline - Clock::now()).count());
}

void sleep_interruptible(const AbortCheck& abort_check, double seconds, double step) {
    if (!(seconds > 0)) return;
    if (!(step > 0)) step = DEFAULT_SLEEP_SLICE;
    const auto end = deadline_after(seconds);
    while (true) {
        double left = seconds_left(end);
        if (left <= 0) return;
        check_abort(abort_check);
        pause_seconds(std::min(step, left));
    }
}

}  // namespace quorrel::browser_wait
