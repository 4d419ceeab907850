#pragma once
// The stop-aware waiting of the browser toolkit: the stop test against the session's abort
// check, and a sleep in short slices that raises AutomationAborted as soon as a stop is seen.
#include "foundation/automation_aborted.h"

#include <chrono>
#include <functional>

namespace quorrel::browser_wait {

// Answers true when the run is being stopped. Bound by the engine after every start.
using AbortCheck = std::function<bool()>;

inline constexpr double DEFAULT_SLEEP_SLICE = 0.12;

// True when the check is set and answers true; a check that throws counts as no stop.
bool stop_requested(const AbortCheck& abort_check);
// Throws AutomationAborted("用户停止自动化") when a stop is requested.
void check_abort(const AbortCheck& abort_check);
// Sleeps `seconds` (negative counts as 0) in slices of at most `step`, checking for a stop
// before each slice. A zero duration sleeps nothing and checks nothing.
void sleep_interruptible(const AbortCheck& abort_check, double seconds, double step = DEFAULT_SLEEP_SLICE);

// A plain pause of the browser toolkit (negative counts as 0). The pauses of the toolkit's
// actions, the slices of sleep_interruptible, the pauses inside WebDriver action chains and the
// implicit wait of element queries that found nothing add up in a process-wide tally: the time
// spent in the waits the actions ask for (a benchmark tells it from the time the work took).
void pause_seconds(double seconds);
double paused_seconds();
// How long the toolkit's fixed pauses last (pause_seconds, and the whole of a sleep_interruptible
// that polls no deadline of its own): the pause's own length unless a test shortens them for the
// process; an empty function restores that. Deadlines (deadline_after) keep their real length.
using PauseSpan = std::function<double(double seconds)>;
void set_pause_span(PauseSpan span);
void add_paused_seconds(double seconds);

// A point in time `seconds` from now.
std::chrono::steady_clock::time_point deadline_after(double seconds);
// Seconds left until the deadline (0 when it has passed).
double seconds_left(std::chrono::steady_clock::time_point deadline);

}  // namespace quorrel::browser_wait
