#pragma once
// Polling for what another process does (a file it writes, a state it reaches): it may be slow to
// start on a loaded machine, so a case gives it a generous time-out, a guard against a hang only.
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace quorrel::test {

// Checks `ready` every 10 ms until it holds (true) or the time-out passes (false).
inline bool poll_until(const std::function<bool()>& ready,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Whether the file exists within the time-out.
inline bool wait_for_file(const std::filesystem::path& p,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return poll_until([&] { return std::filesystem::exists(p); }, timeout);
}

}  // namespace quorrel::test
