#pragma once
// The progress heartbeat of long image-service calls: a scope object that logs its text at once
// and then from a thread of its own every period (20 s) until the scope closes. Leaving the
// scope, normally or by an exception, signals the thread and joins it: a waiting thread wakes at
// once, and one inside a log line finishes that line and logs nothing more. No thread outlives
// its scope. Periods are measured on the given clock, so tests run them scaled or virtual.
#include "engine/clock.h"

#include <condition_variable>
#include <functional>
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

private:
    void run(engine::Clock& clock, double period, double next);

    Logger log_;
    std::string text_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

// How long, in real seconds, a wait of `seconds` on this clock lasts at most before the waiter
// looks at the clock again: a scaled clock's share, a short re-check for virtual time, else the
// seconds themselves.
double real_wait_seconds(engine::Clock& clock, double seconds);

}  // namespace quorrel::images
