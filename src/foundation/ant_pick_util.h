#pragma once
// Small rules shared by the select and picker drivers.
#include <chrono>
#include <string>

namespace quorrel::ant_pick {

inline double elapsed_s(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A pick script's answer that names a chosen option.
inline bool accepted_pick(const std::string& r) { return !r.empty() && r != "no-option-found"; }

}  // namespace quorrel::ant_pick
