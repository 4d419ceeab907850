#pragma once
// The progress heartbeat of long image-service calls: a scope object that logs its text at once
// and then from a thread of its own every period (20 s) until the scope closes. Leaving the
// scope, normally or by an exception, signals the thread and waits for it at most half a second
// (real time): a thread held up inside a log line is left to end on its own, with the state it
// needs, so a slow log never holds up the call's caller; it logs nothing more after the signal.
// Periods are measured on the given clock, so tests run them scaled or virtual.
#include "engine/clock.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorrel::images {

class BgReplaceProgress {
public:
    using Logger = std::function<void(const std::string&)>;
    // text: trimmed, empty gives "正在改图…".
    BgReplaceProgress(Logger log, const std::string& text, engine::Clock& clock, double period_sec = 20);
    ~BgReplaceProgress();
    BgReplaceProgress(const BgReplaceProgress&) = delete;
    BgReplaceProgress& operator=(const BgReplaceProgress&) = delete;

    const std::string& text() const { return text_; }

    // How long the scope's end waits for the thread, in real seconds.
    static constexpr double kJoinWaitSec = 0.5;

private:
    // What the thread reads; shared so that a thread left running never reads a freed scope.
    struct State {
        Logger log;
        std::string text;
        std::mutex mu;
        std::condition_variable cv;
        bool stop = false;
        bool finished = false;
    };
    static void run(const std::shared_ptr<State>& state, engine::Clock& clock, double period, double next);

    std::string text_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// How long, in real seconds, a wait of `seconds` on this clock lasts at most before the waiter
// looks at the clock again: a scaled clock's share, a short re-check for virtual time, else the
// seconds themselves.
double real_wait_seconds(engine::Clock& clock, double seconds);

}  // namespace quorrel::images
