#include "images/bg_replace_progress.h"

#include "foundation/text_util.h"

#include <algorithm>
#include <chrono>

namespace quorrel::images {

double real_wait_seconds(engine::Clock& clock, double seconds) {
    seconds = std::max(0.0, seconds);
    if (auto* scaled = dynamic_cast<engine::ScaledClock*>(&clock)) return seconds * scaled->factor();
    if (dynamic_cast<engine::ManualClock*>(&clock)) return std::min(seconds, 0.002);
    return seconds;
}

BgReplaceProgress::BgReplaceProgress(Logger log, const std::string& text, engine::Clock& clock, double period_sec)
    : text_(text::trim(text)), state_(std::make_shared<State>()) {
    if (text_.empty()) text_ = "正在改图…";
    state_->log = std::move(log);
    state_->text = text_;
    if (state_->log) state_->log(text_);
    const double period = period_sec > 0 ? period_sec : 20;
    const double first = clock.now() + period;  // counted from the first line, not the thread's start
    thread_ = std::thread([state = state_, &clock, period, first] { run(state, clock, period, first); });
}

BgReplaceProgress::~BgReplaceProgress() {
    if (!thread_.joinable()) return;
    bool finished = false;
    {
        std::unique_lock lock(state_->mu);
        state_->stop = true;
        state_->cv.notify_all();
        finished = state_->cv.wait_for(lock, std::chrono::duration<double>(kJoinWaitSec),
                                       [this] { return state_->finished; });
    }
    if (finished) thread_.join();
    else thread_.detach();
}

void BgReplaceProgress::run(const std::shared_ptr<State>& state, engine::Clock& clock, double period, double next) {
    std::unique_lock lock(state->mu);
    while (!state->stop) {
        const double left = next - clock.now();
        if (left <= 0) {
            next += period;
            lock.unlock();
            try {
                if (state->log) state->log(state->text);
            } catch (...) {
                // A failing log line must not end the program from this thread.
            }
            lock.lock();
            continue;
        }
        const auto wait = std::chrono::duration<double>(real_wait_seconds(clock, left));
        state->cv.wait_for(lock, std::chrono::duration_cast<std::chrono::nanoseconds>(wait), [&] { return state->stop; });
    }
    state->finished = true;
    state->cv.notify_all();
}

}  // namespace quorrel::images
