/*
 * Clears a Chrome profile folder of what an earlier run left behind, so that a new browser can
 * start on it. The clean-up goes from the narrowest evidence to the widest: a caller's own live
 * session, then the process id in the session file, then a search of the process list, and last
 * the lock files. Processes are judged by two independent tests, the program they run and the
 * profile path in their command line. The path test compares text, so it relies on the folder
 * having been put into one fixed form first. Problems are logged or ignored and the next step
 * still runs; the log helpers at the top keep a failing callback from breaking that sequence.
 */
#include "foundation/browser_cleanup.h"
#include "foundation/browser_wait.h"

#include "foundation/browser_ports.h"
#include "foundation/diag_log.h"
#include "foundation/json_util.h"
#include "foundation/text_util.h"

#include <chrono>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace quorrel {

BrowserLogFn message_only_log(std::function<void(const std::string&)> fn) {
    // An empty callback must stay empty: a lambda wrapped around it would count as set, pass the
    // check in route_browser_log and throw std::bad_function_call when called.
    if (!fn) return {};
    return [fn = std::move(fn)](const std::string& message, const std::string&) { fn(message); };
}

static void diag_by_level(const std::string& message, const std::string& level) {
    std::string up = text::to_upper(level);
    if (up == "ERROR" || up == "WARNING") diag::warning(message);
    else diag::info(message);
}

void route_browser_log(const BrowserLogFn& log_fn, const std::string& message, const std::string& level) {
    if (!log_fn) {
        diag_by_level(message, level);
        return;
    }
    // Nothing a callback throws may escape, because the clean-up logs from inside its own catch
    // handlers and still has files to delete afterwards.
    try {
        log_fn(message, level);
    } catch (...) {
        diag_by_level(message, level);
    }
}

namespace browser_cleanup {

namespace {

using browser_wait::pause_seconds;

// Finds the profile path as a whole path in a command line. With profile "/home/u/p",
// "--user-data-dir=/home/u/p --x" matches at the '=' and the blank, while
// "--user-data-dir=/home/u/p2" fails because '2' is no terminator.
template <typename Pred>
bool names_profile(std::string_view line, std::string_view profile, Pred terminator) {
    // An empty profile would be found at position 0 of every line, so it names nothing.
    if (profile.empty()) return false;
    size_t pos = line.find(profile);
    while (pos != std::string_view::npos) {
        size_t after = pos + profile.size();
        // The folder must start a word or an option value: "/x/home/u/p" does not name "/home/u/p".
        const bool starts = pos == 0 || line[pos - 1] == '=' || line[pos - 1] == ' ' || line[pos - 1] == '\t' ||
                            line[pos - 1] == '"' || line[pos - 1] == '\'';
        if (starts && (after >= line.size() || terminator(line[after]))) return true;
        // A rejected occurrence does not end the search, as a later one may still qualify.
        pos = line.find(profile, pos + 1);
    }
    return false;
}

}  // namespace

// "/a/b/../p/" becomes "/a/p". A slash left at the end would have to appear in the command line
// too, and "--user-data-dir=/a/p" would no longer match. Symbolic links are not resolved, so the
// match is by spelling.
fs::path absolute_profile(const fs::path& profile_dir) {
    std::error_code ec;
    fs::path p = fs::absolute(profile_dir, ec);
    if (ec) p = profile_dir;
    p = p.lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

bool command_line_names_profile(std::string_view command_line, std::string_view profile_abs) {
    return names_profile(command_line, profile_abs, [](char c) {
        return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\' || c == '/';
    });
}

bool command_line_names_profile_windows(std::string_view command_line, std::string_view profile_abs) {
    return names_profile(command_line, profile_abs, [](char c) {
        return c == '"' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
               c == '\\' || c == '/';
    });
}

std::string command_text(const platform::ProcessInfo& process) {
    std::string out;
    for (size_t i = 0; i < process.cmdline.size(); ++i) {
        if (i) out += ' ';
        out += process.cmdline[i];
    }
    return out;
}

std::string executable_name(const platform::ProcessInfo& process) {
    std::string name;
    if (!process.exe.empty()) {
        name = process.exe.filename().string();
        // A program file replaced by an update while it runs reads "<name> (deleted)".
        if (name.ends_with(" (deleted)")) name.resize(name.size() - 10);
    } else if (!process.cmdline.empty() && !process.cmdline.front().empty()) {
        // The program as started, without its folder (either kind of separator).
        const std::string& first = process.cmdline.front();
        const auto cut = first.find_last_of("/\\");
        name = cut == std::string::npos ? first : first.substr(cut + 1);
    } else {
        name = process.name;
    }
    name = text::to_lower(name);
    // Lower-casing comes first, so "Chrome.EXE" also ends as "chrome". A name that is just ".exe"
    // is kept rather than emptied.
    if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
    return name;
}

bool is_chromedriver_process(const platform::ProcessInfo& process) {
    return executable_name(process) == "chromedriver";
}

bool is_browser_process(const platform::ProcessInfo& process) {
    static const std::set<std::string, std::less<>> kNames = {
        "chrome",        "chromium",    "chromium-browser",     "google-chrome", "google-chrome-stable",
        "chromedriver",  "chrome_crashpad_handler",
    };
    return kNames.contains(executable_name(process));
}

// Only the process id is read back by end_recorded_driver; the profile and the time, in seconds
// since the epoch, are extra information. A failed write does not reach the caller.
void save_browser_session(const fs::path& profile_abs, int chromedriver_pid) {
    try {
        Json doc = Json::object();
        doc["chromedriver_pid"] = chromedriver_pid;
        doc["profile"] = profile_abs.string();
        doc["saved_at"] = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        std::string error;
        if (!json::write_text_atomic(profile_abs / std::string(SESSION_FILE_NAME), json::dump(doc, -1), &error)) {
            diag::debug("写入浏览器会话记录失败: " + error);
        }
    } catch (const std::exception& e) {
        diag::debug(std::string("写入浏览器会话记录失败: ") + e.what());
    }
}

void clear_browser_session(const fs::path& profile_abs) {
    std::error_code ec;
    fs::remove(profile_abs / std::string(SESSION_FILE_NAME), ec);
}

int end_recorded_driver(const fs::path& profile_abs, const BrowserLogFn& log_fn) {
    const fs::path file = profile_abs / std::string(SESSION_FILE_NAME);
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling link under this name also goes on to
    // be removed.
    if (!fs::exists(fs::symlink_status(file, ec))) return 0;
    int closed = 0;
    try {
        std::string error;
        auto doc = json::read_file(file, &error);
        if (!doc) throw std::runtime_error(error);
        if (!doc->is_object()) throw std::runtime_error("session record is not an object");
        const Json& raw = json::get_or_null(*doc, "chromedriver_pid");
        long long pid = 0;
        // Null or an empty string leaves pid at 0, which ends nothing and logs no warning; other
        // values must be whole numbers.
        if (!(raw.is_null() || (raw.is_string() && raw.get<std::string>().empty()))) {
            auto n = read_whole_number(raw);
            if (!n) throw std::runtime_error("chromedriver_pid is not a whole number: " + json::to_text(raw));
            pid = *n;
        }
        // The range is checked before the cast: 4294967297 would otherwise shrink to process id 1.
        if (pid > 0 && pid <= std::numeric_limits<int>::max()) {
            auto info = platform::process_info(static_cast<int>(pid));
            // A process id the system has since given to another program is left alone.
            if (info && is_chromedriver_process(*info) && static_cast<int>(pid) != platform::current_pid()) {
                if (platform::terminate_process(static_cast<int>(pid), true)) ++closed;
            }
            pause_seconds(0.3);
        }
    } catch (const std::exception& e) {
        route_browser_log(log_fn, std::string("读取浏览器会话记录失败: ") + e.what(), "WARNING");
    }
    // Reached after a failure as well, so an unreadable record is not met again at the next start.
    fs::remove(file, ec);
    return closed;
}

int kill_profile_processes(const fs::path& profile_abs, const BrowserLogFn& log_fn) {
    int closed = 0;
    try {
        const std::string profile = profile_abs.string();
        const int self = platform::current_pid();
        for (const auto& proc : platform::list_processes()) {
            if (proc.pid <= 0 || proc.pid == self || proc.cmdline.empty()) continue;
            const std::string line = command_text(proc);
            // Both tests are needed: an editor opened on a file in the profile names the folder
            // but is no browser, and a Chrome on another profile is a browser but does not name
            // it.
            if (!is_browser_process(proc) || !command_line_names_profile(line, profile)) continue;
            if (platform::terminate_process(proc.pid, true)) ++closed;
        }
    } catch (const std::exception& e) {
        route_browser_log(log_fn, std::string("清理残留 Chrome 进程时出错: ") + e.what(), "WARNING");
    }
    return closed;
}

bool any_lock_file(const fs::path& profile_abs) {
    for (auto name : CHROME_LOCK_FILE_NAMES) {
        std::error_code ec;
        // Testing the path directly would follow a link and report a dangling one as missing.
        if (fs::exists(fs::symlink_status(profile_abs / std::string(name), ec))) return true;
    }
    return false;
}

void remove_lock_files(const fs::path& profile_abs, const BrowserLogFn& log_fn) {
    for (auto name : CHROME_LOCK_FILE_NAMES) {
        std::error_code ec;
        fs::path p = profile_abs / std::string(name);
        if (!fs::exists(fs::symlink_status(p, ec))) continue;
        // A file that vanished since the check makes remove return false, so no line claims its
        // removal.
        if (fs::remove(p, ec) && !ec) {
            route_browser_log(log_fn, "已移除配置目录锁文件: " + std::string(name), "INFO");
        }
    }
}

// The order matters: the lock files decide whether processes are searched for, so they are removed
// only after that. The result adds up all stages: one session, one driver and three processes give
// 5.
int force_close_stale_instances(const fs::path& chrome_profile_dir, const BrowserLogFn& log_fn, bool aggressive,
                                const std::function<int(const BrowserLogFn&)>& close_active_session) {
    std::error_code ec;
    // Errors are ignored here; an existing folder is fine.
    fs::create_directory(chrome_profile_dir, ec);
    const fs::path profile = absolute_profile(chrome_profile_dir);
    int closed = 0;
    // A hook that throws adds nothing to the count, and the remaining stages still run.
    if (close_active_session) {
        try {
            closed += close_active_session(log_fn);
        } catch (...) {
        }
    }
    closed += end_recorded_driver(profile, log_fn);
    // Without the aggressive flag, the process list is searched only when a lock file suggests
    // that a browser held the profile.
    if (aggressive || any_lock_file(profile)) closed += kill_profile_processes(profile, log_fn);
    remove_lock_files(profile, log_fn);
    if (closed > 0) {
        route_browser_log(log_fn, "已清理残留浏览器进程 " + std::to_string(closed) + " 个", "INFO");
        pause_seconds(0.5);
    }
    return closed;
}

}  // namespace browser_cleanup
}  // namespace quorrel
