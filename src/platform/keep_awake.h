#pragma once
// Keeping the computer awake. The program asks with execution-state flags (the values of the
// published Windows interface): ES_CONTINUOUS with ES_SYSTEM_REQUIRED and ES_DISPLAY_REQUIRED
// holds the system and the display awake until a call with ES_CONTINUOUS alone gives the
// default behaviour back. On Linux the holds are freedesktop inhibitors over D-Bus: a
// "sleep:idle" inhibitor of org.freedesktop.login1 (system bus) and an
// org.freedesktop.ScreenSaver inhibit (session bus).
#include <cstdint>

namespace quorrel::platform {

inline constexpr std::uint32_t ES_CONTINUOUS = 0x80000000u;
inline constexpr std::uint32_t ES_SYSTEM_REQUIRED = 0x00000001u;
inline constexpr std::uint32_t ES_DISPLAY_REQUIRED = 0x00000002u;

// True where set_thread_execution_state() has an implementation on this system.
bool keep_awake_available();

// ES_CONTINUOUS with either of the other flags takes the holds that are not held yet (true when
// at least one inhibitor is in force afterwards); ES_CONTINUOUS alone releases every hold (true).
// Without ES_CONTINUOUS, resets the idle timers once (true when a service answered). Never
// throws; a bus or service that does not answer within about two seconds counts as a failure.
// Any thread may call it.
bool set_thread_execution_state(std::uint32_t flags);

}  // namespace quorrel::platform
