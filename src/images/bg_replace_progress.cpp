/*
 * Repeats a progress text from a second thread for as long as the owning object lives. The
 * destructor sets stop_ and joins. The mutex is released while the logger runs, so a slow line
 * never blocks the destructor's lock.
 */
#include "images/bg_replace_progress.h"

#include "foundation/text_util.h"

#include <algorithm>
#include <chrono>

namespace quorrel::images {

// Condition variables wait in real time, so clock seconds are converted first: 20 seconds at
// factor 0.1 wait 2.
double real_wait_seconds(engine::Clock& clock, double seconds) {
    seconds = std::max(0.0, seconds);
    if (auto* scaled = dynamic_cast<engine::ScaledClock*>(&clock)) return seconds * scaled->factor();
    if (dynamic_cast<engine::ManualClock*>(&clock)) return std::min(seconds, 0.002);
    return seconds;
}

BgReplaceProgress::BgReplaceProgress(Logger log, const std::string& text, engine::Clock& clock, double period_sec)
    : log_(std::move(log)), text_(text::trim(text)) {
    if (text_.empty()) text_ = "正在改图…";
    if (log_) log_(text_);
    const double period = period_sec > 0 ? period_sec : 20;
    const double first = clock.now() + period;  // counted from the first line, not the thread's start
    thread_ = std::thread([this, &clock, period, first] { run(clock, period, first); });
}

BgReplaceProgress::~BgReplaceProgress() {
    {
        std::lock_guard lock(mu_);
        // Set under the lock, or the thread could miss the signal between testing stop_ and
        // starting to wait.
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void BgReplaceProgress::run(engine::Clock& clock, double period, double next) {
    std::unique_lock lock(mu_);
    while (!stop_) {
        const double left = next - clock.now();
        if (left <= 0) {
            // Advancing from the planned time gives 20, 40, 60 without drift.
            next += period;
            lock.unlock();
            try {
                if (log_) log_(text_);
            } catch (...) {
                // A failing log line must not end the program from this thread.
            }
            lock.lock();
            continue;
        }
        const auto wait = std::chrono::duration<double>(real_wait_seconds(clock, left));
        cv_.wait_for(lock, std::chrono::duration_cast<std::chrono::nanoseconds>(wait), [this] { return stop_; });
    }
}

}  // namespace quorrel::images
