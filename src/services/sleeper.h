#pragma once
// The pause between retries of the service clients. Tests hand the clients a recorder in its
// place, so that retry schedules run in no time and can be checked.
#include <chrono>
#include <functional>
#include <thread>

namespace quorrel::services {

// Waits the given number of seconds.
using Sleeper = std::function<void(double seconds)>;

inline Sleeper real_sleeper() {
    return [](double seconds) {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
}

}  // namespace quorrel::services
