#pragma once
// The process-wide diagnostic log: internal details for developers, written to a file in the
// data folder and to stderr. It never reaches the run log or the window.
#include <filesystem>
#include <string>
#include <string_view>

namespace quorrel::diag {

enum class Level { Debug, Info, Warning, Error };

void log(Level level, std::string_view message);
inline void debug(std::string_view m) { log(Level::Debug, m); }
inline void info(std::string_view m) { log(Level::Info, m); }
inline void warning(std::string_view m) { log(Level::Warning, m); }
inline void error(std::string_view m) { log(Level::Error, m); }

// The file lines go to; "quorrel_diagnostic.log" in the data folder unless set here.
// An empty path turns the file off. Safe to call from any thread.
void set_log_file(const std::filesystem::path& file);
std::filesystem::path log_file();
// Lines below this level are not written to stderr (default: Info; QUORREL_DIAG_STDERR=debug
// lowers it, =off silences stderr).
void set_stderr_level(Level level);

}  // namespace quorrel::diag
