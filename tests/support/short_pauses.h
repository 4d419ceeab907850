#pragma once
// Short fixed pauses for browser cases that do not test a pause's length. The engine's and the
// browser toolkit's fixed pauses (a settle pause after a click, a step's own "wait 3 s") last a
// fraction of their length, never less than `floor`; pauses of `floor` or less (the slices of a
// poll) keep theirs. now() and every deadline polled against it keep their length, so a wait for
// the page still gives the page all its time: a poll only looks more often.
#include "engine/clock.h"
#include "foundation/browser_wait.h"

#include <algorithm>

namespace quorrel::test {

struct PauseShortening {
    double factor = 0.2;
    double floor = 0.1;
    double operator()(double seconds) const {
        if (!(seconds > floor)) return seconds;
        return std::max(floor, seconds * factor);
    }
};

// engine::ScaledClock (engine seconds last `scale` real seconds) with short fixed pauses.
class ShortPauseClock : public engine::ScaledClock {
public:
    explicit ShortPauseClock(double scale = 1.0, PauseShortening shortening = {})
        : engine::ScaledClock(scale), shortening_(shortening) {}
    void sleep(double seconds) override { engine::ScaledClock::sleep(shortening_(seconds)); }
    double pause_span(double seconds) override { return shortening_(seconds); }

private:
    PauseShortening shortening_;
};

// Shortens the browser toolkit's fixed pauses for the process while it lives.
class ShortToolkitPauses {
public:
    explicit ShortToolkitPauses(PauseShortening shortening = {}) { browser_wait::set_pause_span(shortening); }
    ~ShortToolkitPauses() { browser_wait::set_pause_span({}); }
    ShortToolkitPauses(const ShortToolkitPauses&) = delete;
    ShortToolkitPauses& operator=(const ShortToolkitPauses&) = delete;
};

}  // namespace quorrel::test
