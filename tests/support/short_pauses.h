#pragma once
// Short fixed pauses for browser cases that do not test a pause's length. The engine's and the
// browser toolkit's fixed pauses (a settle pause after a click, a step's own "wait 3 s") last a
// fraction of their length, never less than `floor`; pauses of `floor` or less (the slices of a
// poll, the short settle pauses before a pick in a dialog that is still opening) keep theirs.
// now() and every deadline polled against it keep their length, so a wait for the page still
// gives the page all its time: a poll only looks more often. The floor is half a second: a 0.4 s
// settle pause cut to 0.1 s let a batch pick in a dialog still opening on a loaded machine.
#include "engine/clock.h"
#include "foundation/browser_wait.h"

#include <algorithm>

namespace quorrel::test {

struct PauseShortening {
    double factor = 0.2;
    double floor = 0.5;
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

// For a case whose code gives the page its time by a fixed pause its rules name as the way to
// wait (a render-container table scrolled a step and read after 0.16 s, an Ant select opened and
// read after 0.35 s), in a program whose toolkit pauses are short: they keep their length while
// the guard lives and are short again after it. The case's engines take a real-length clock
// (engine::ScaledClock) alongside.
class RealToolkitPauses {
public:
    RealToolkitPauses() { browser_wait::set_pause_span({}); }
    ~RealToolkitPauses() { browser_wait::set_pause_span(PauseShortening{}); }
    RealToolkitPauses(const RealToolkitPauses&) = delete;
    RealToolkitPauses& operator=(const RealToolkitPauses&) = delete;
};

}  // namespace quorrel::test
