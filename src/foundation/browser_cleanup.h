#pragma once
// What a Chrome session of this program leaves on its profile folder, and how the next start
// removes exactly that: the ChromeDriver recorded at the last start, the Chrome and ChromeDriver
// processes whose command line names this very profile folder, and Chrome's singleton locks.
// The user's everyday Chrome runs on another profile and is never touched.
#include "platform/platform.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorrel {

// The run log callback of the browser layer: a message and its level word ("INFO",
// "SUCCESS", "WARNING", "ERROR").
using BrowserLogFn = std::function<void(const std::string& message, const std::string& level)>;

// Wraps a callback that takes the message alone.
BrowserLogFn message_only_log(std::function<void(const std::string& message)> fn);

// Passes a line to the callback; a callback that throws sends the line to the diagnostic log
// instead. Without a callback, "ERROR" and "WARNING" (any letter case) become diagnostic
// warnings and every other level a diagnostic info line.
void route_browser_log(const BrowserLogFn& log_fn, const std::string& message, const std::string& level);

namespace browser_cleanup {

// Absolute, normalised form of a profile folder, without a trailing separator.
std::filesystem::path absolute_profile(const std::filesystem::path& profile_dir);

// The profile match rule: the profile path occurs in the command line and the character right
// after an occurrence is the end of the text, a blank, a double quote, a single quote, a
// backslash or a slash. Every occurrence is tried, so the port 2 folder does not name port 1's.
bool command_line_names_profile(std::string_view command_line, std::string_view profile_abs);
// The same rule with the character set of the Windows process query: end of text, a double
// quote, any white-space character, a backslash or a slash.
bool command_line_names_profile_windows(std::string_view command_line, std::string_view profile_abs);

// A process's command line as the process list shows it: the arguments joined by blanks.
std::string command_text(const platform::ProcessInfo& process);
// The program a process runs, lower-cased, without folder and ".exe": the name of its program
// file, else of its first argument, else its short name.
std::string executable_name(const platform::ProcessInfo& process);
// True when the process is (still) a ChromeDriver: its program is chromedriver.
bool is_chromedriver_process(const platform::ProcessInfo& process);
// True when the process counts as a browser process of the clean-up: its program is Chrome,
// Chromium (and their launcher names), Chrome's crash handler or ChromeDriver. Words elsewhere in
// the command line never count: the profile folders themselves are called chrome_profile*.
bool is_browser_process(const platform::ProcessInfo& process);

// The session file .smt_browser_session.json in a profile folder: written after every
// successful start with the serving ChromeDriver's process id, deleted on close and by the next
// clean-up. Errors are a debug line (write) or ignored (delete).
void save_browser_session(const std::filesystem::path& profile_abs, int chromedriver_pid);
void clear_browser_session(const std::filesystem::path& profile_abs);

// Ends the ChromeDriver recorded in the session file when that process id still belongs to a
// ChromeDriver, then deletes the file. Returns the number of processes ended.
int end_recorded_driver(const std::filesystem::path& profile_abs, const BrowserLogFn& log_fn);
// Kills every process whose command line names the profile and is a browser process.
int kill_profile_processes(const std::filesystem::path& profile_abs, const BrowserLogFn& log_fn);
// Deletes the singleton lock files that exist (a dangling link counts); one line each.
void remove_lock_files(const std::filesystem::path& profile_abs, const BrowserLogFn& log_fn);
bool any_lock_file(const std::filesystem::path& profile_abs);

// The whole clean-up of one profile folder (created when missing, last level only). The hook
// closes a live session of this process first and returns how many it ended. Returns the number
// of sessions and processes ended; never throws for a process or file problem.
int force_close_stale_instances(const std::filesystem::path& chrome_profile_dir, const BrowserLogFn& log_fn,
                                bool aggressive,
                                const std::function<int(const BrowserLogFn&)>& close_active_session = {});

}  // namespace browser_cleanup
}  // namespace quorrel
