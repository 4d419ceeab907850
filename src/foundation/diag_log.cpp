/*
 * Formats each message as one line and sends it to stderr, if its level is high enough, and to a
 * log file whatever its level. One mutex guards the shared state and both writes, so lines from
 * different threads do not mix. The file is opened by the first `log` call, and again by the first
 * one after `set_log_file`, which itself only closes the old file and resets the state.
 */
#include "foundation/diag_log.h"

#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>

namespace quorrel::diag {
namespace {

// Apart from the mutex itself, the fields are used only while `mu` is held. `opened` means that
// opening was tried, not that it worked, so a failed open is not repeated for every line.
struct State {
    std::mutex mu;
    std::optional<std::filesystem::path> file;  // unset: default in the data folder
    std::FILE* out = nullptr;  // opened close-on-exec: started programs do not inherit it
    bool opened = false;
    int stderr_level = -1;  // -1: not read from the environment yet; 99: off
};

// Built on first use, so static initialisers in other source files can already log.
State& state() {
    static State s;
    return s;
}

const char* level_name(Level l) {
    switch (l) {
        case Level::Debug: return "DEBUG";
        case Level::Info: return "INFO";
        case Level::Warning: return "WARNING";
        case Level::Error: return "ERROR";
    }
    return "INFO";
}

std::string timestamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

// The caller must hold the mutex, because the first call stores the level. An unknown word leaves
// Info in force, and 99 lies above Error, so nothing passes it.
int stderr_threshold(State& s) {
    if (s.stderr_level == -1) {
        s.stderr_level = static_cast<int>(Level::Info);
        if (const char* env = std::getenv("QUORREL_DIAG_STDERR")) {
            std::string v = env;
            if (v == "off" || v == "0") s.stderr_level = 99;
            else if (v == "debug") s.stderr_level = static_cast<int>(Level::Debug);
            else if (v == "warning") s.stderr_level = static_cast<int>(Level::Warning);
            else if (v == "error") s.stderr_level = static_cast<int>(Level::Error);
        }
    }
    return s.stderr_level;
}

}  // namespace

void log(Level level, std::string_view message) {
    State& s = state();
    // Built before the lock is taken, which keeps the locked part short; two threads may therefore
    // write their lines slightly out of time order.
    std::string line = timestamp() + " [" + level_name(level) + "] " + std::string(message) + "\n";
    std::lock_guard<std::mutex> lock(s.mu);
    if (static_cast<int>(level) >= stderr_threshold(s)) {
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    if (!s.opened) {
        s.opened = true;
        std::filesystem::path target =
            s.file ? *s.file : platform::program_data_dir() / "quorrel_diagnostic.log";
        if (!target.empty()) {
            std::error_code ec;
            // An error here is ignored: if the folder is really missing, the open fails and lines
            // go to stderr only.
            std::filesystem::create_directories(target.parent_path(), ec);
            s.out = std::fopen(target.c_str(), "abe");
        }
    }
    if (s.out) {
        std::fwrite(line.data(), 1, line.size(), s.out);
        // Flushed per line, so a crash of the program does not lose lines already logged.
        std::fflush(s.out);
    }
}

void set_log_file(const std::filesystem::path& file) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // The pointer is cleared along with the close, so no later line can go to the closed file.
    if (s.out) std::fclose(std::exchange(s.out, nullptr));
    s.file = file;
    s.opened = false;
}

std::filesystem::path log_file() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.file ? *s.file : platform::program_data_dir() / "quorrel_diagnostic.log";
}

void set_stderr_level(Level level) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    // When this runs before the first line is logged, the environment variable is never read.
    s.stderr_level = static_cast<int>(level);
}

}  // namespace quorrel::diag
