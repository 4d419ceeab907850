/*
 * Provides the pauses, deadlines and stop checks that browser actions wait with. Requested lengths
 * pass through a replaceable span function, the real sleep is then measured, and the elapsed time
 * is added to a process-wide tally. Long sleeps are cut into slices with a stop check before each
 * one, and a stop leaves them as an AutomationAborted exception.
 */
#include "foundation/browser_wait.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace quorrel::browser_wait {

using Clock = std::chrono::steady_clock;

namespace {
// Whole microseconds let threads add with a plain atomic fetch_add; relaxed order suffices because
// the tally guards no other data.
std::atomic<long long> g_paused_us{0};

std::mutex g_span_mu;
std::shared_ptr<const PauseSpan> g_span;

double span_of(double seconds) {
    std::shared_ptr<const PauseSpan> span;
    {
        std::lock_guard lock(g_span_mu);
        // Only the pointer is copied under the lock. The function runs after its release, so it
        // may call set_pause_span itself, and a replacement cannot destroy it mid-call.
        span = g_span;
    }
    return span && *span ? (*span)(seconds) : seconds;
}

void pause_as_long(double seconds) {
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Counts the measured time, not the requested one, as a sleep can overrun.
    add_paused_seconds(std::chrono::duration<double>(Clock::now() - t0).count());
}
}  // namespace

void set_pause_span(PauseSpan span) {
    auto next = span ? std::make_shared<const PauseSpan>(std::move(span)) : nullptr;
    std::lock_guard lock(g_span_mu);
    g_span = std::move(next);
}

void add_paused_seconds(double seconds) {
    if (seconds > 0) g_paused_us.fetch_add(static_cast<long long>(seconds * 1e6), std::memory_order_relaxed);
}

double paused_seconds() { return static_cast<double>(g_paused_us.load(std::memory_order_relaxed)) / 1e6; }

void pause_seconds(double seconds) {
    if (seconds > 0) pause_as_long(span_of(seconds));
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
    // Written as a negated test so that NaN is turned away too.
    if (!(seconds > 0)) return;
    if (!(step > 0)) step = DEFAULT_SLEEP_SLICE;
    // The span function is applied once, to the whole length. The slices therefore use
    // pause_as_long, since pause_seconds would apply it again to each.
    const auto end = deadline_after(span_of(seconds));
    while (true) {
        double left = seconds_left(end);
        if (left <= 0) return;
        check_abort(abort_check);
        // With 0.3 s and a step of 0.12 the slices are about 0.12, 0.12 and 0.06.
        pause_as_long(std::min(step, left));
    }
}

}  // namespace quorrel::browser_wait
