#pragma once
// For a case whose code gives the page its time by a fixed pause its rules name as the way to
// wait (a render-container table scrolled a step and read after 0.16 s, an Ant select opened and
// read after 0.35 s): the browser toolkit's fixed pauses keep their length while the guard lives,
// and the program's short pauses come back after it. The case's engines take a real-length clock
// (engine::ScaledClock) alongside.
#include "foundation/browser_wait.h"
#include "support/short_pauses.h"

namespace quorrel::sku::test {

class RealToolkitPauses {
public:
    RealToolkitPauses() { browser_wait::set_pause_span({}); }
    ~RealToolkitPauses() { browser_wait::set_pause_span(quorrel::test::PauseShortening{}); }
    RealToolkitPauses(const RealToolkitPauses&) = delete;
    RealToolkitPauses& operator=(const RealToolkitPauses&) = delete;
};

}  // namespace quorrel::sku::test
