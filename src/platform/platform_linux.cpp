/*
 * Linux side of the platform layer: it finds the program's own folders, inspects and ends
 * processes through /proc and signals, and starts other programs either detached or with captured
 * output. Process checks build on one another: listing goes through the single-process reader, and
 * waiting for an exit polls the liveness test. Both ways of starting a program build their
 * argument array with ExecArgv before the new process exists. Detached starts learn of success or
 * failure through pipes, while captured runs loop over output, exit state and a deadline. The
 * native window functions are fixed answers.
 */
#include "platform/platform.h"

#include "build_paths.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <poll.h>
#include <spawn.h>

extern char** environ;

namespace fs = std::filesystem;

namespace quorrel::platform {

// The kernel keeps this link pointing at the running binary, so the result depends neither on
// argv[0] nor on the current folder. A failed read gives an empty path.
fs::path executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path{} : p;
}

fs::path executable_dir() { return executable_path().parent_path(); }

// Both paths are resolved first so that links and dots do not spoil the comparison. For parent
// /a/b, child /a/b/bin gives "bin" and counts as inside, /a/c gives "../c" and does not; the
// parent itself gives "." and counts as inside.
static bool is_within(const fs::path& child, const fs::path& parent) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(child, ec);
    fs::path p = fs::weakly_canonical(parent, ec);
    auto rel = c.lexically_relative(p);
    return !rel.empty() && *rel.begin() != "..";
}

bool is_development_run() {
    // Worked out once, on the first call, and kept for the life of the process.
    static const bool dev = is_within(executable_dir(), fs::path(QUORREL_BUILD_ROOT));
    return dev;
}

fs::path source_root() { return fs::path(QUORREL_SOURCE_ROOT); }

fs::path build_root() { return fs::path(QUORREL_BUILD_ROOT); }

fs::path program_data_dir() {
    // A non-empty variable wins over both other choices. A relative value is resolved against the
    // current folder on each call, so changing that folder would change the answer.
    if (const char* env = std::getenv("QUORREL_DATA_DIR"); env && *env) {
        return fs::absolute(fs::path(env));
    }
    if (is_development_run()) return source_root();
    return executable_dir();
}

fs::path resource_dir() { return is_development_run() ? source_root() : executable_dir(); }

// A file that cannot be opened reads as empty text, which the callers here take as "no such
// process" or "no data". Reading to the end of the stream matters because /proc files report a
// size of zero.
static std::string read_small_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::optional<ProcessInfo> process_info(int pid) {
    fs::path base = fs::path("/proc") / std::to_string(pid);
    std::string stat = read_small_file(base / "stat");
    if (stat.empty()) return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    // The name sits in brackets and may itself hold blanks or brackets.
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    // The last closing bracket ends the name: "42 (a) b) S 1" gives the name "a) b", and the state
    // and parent id are then read from " S 1".
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    info.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    rest >> state >> info.ppid;
    std::string cmd = read_small_file(base / "cmdline");
    size_t start = 0;
    // Arguments are separated by NUL bytes, so "ls", NUL, "-l", NUL gives two entries. An empty
    // argument between two NULs is kept, and an empty file leaves the list empty.
    while (start < cmd.size()) {
        size_t end = cmd.find('\0', start);
        if (end == std::string::npos) end = cmd.size();
        info.cmdline.emplace_back(cmd.substr(start, end - start));
        start = end + 1;
    }
    std::error_code ec;
    // Reading this link can be refused for another user's process; the rest of the record is still
    // returned, with an empty exe.
    info.exe = fs::read_symlink(base / "exe", ec);
    if (ec) info.exe.clear();
    return info;
}

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names in /proc are process ids; the other entries are system information.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and this read; it then yields no record and is
        // skipped.
        if (auto info = process_info(std::stoi(name))) out.push_back(std::move(*info));
    }
    return out;
}

bool process_alive(int pid) {
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and only tests for existence. Any error but ESRCH, such as EPERM
    // for another user's process, means that the process is there.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    // A zombie has ended; only its entry waits to be collected.
    std::string stat = read_small_file(fs::path("/proc") / std::to_string(pid) / "stat");
    auto close = stat.rfind(')');
    // The state letter stands two places after the last bracket: in "42 (x) Z 1" the bracket is at
    // 5 and the Z at 7. If the entry cannot be read, the answer from kill stands.
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return false;
    return true;
}

bool terminate_process(int pid, bool force) {
    // Zero and negative ids make kill address whole process groups, so they are refused here.
    if (pid <= 0) return false;
    // True means that the signal was sent, not that the process has ended; wait_process_exit finds
    // that out.
    return ::kill(pid, force ? SIGKILL : SIGTERM) == 0;
}

bool wait_process_exit(int pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Collect our own children so that they do not linger as zombies.
        ::waitpid(pid, nullptr, WNOHANG);
        // For a process that is not our child the call above fails harmlessly and this test alone
        // decides. It comes before the deadline test, so even a zero time-out checks once.
        if (!process_alive(pid)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int current_pid() { return static_cast<int>(::getpid()); }

ExecArgv::ExecArgv(const fs::path& program, const std::vector<std::string>& args) {
    // argv_ holds pointers into the strings of store_, so they are taken only once store_ has its
    // final size; a later change to store_ would leave them dangling. The closing null pointer is
    // how the exec calls find the end of the list.
    store_.reserve(args.size() + 1);
    store_.push_back(program.string());
    store_.insert(store_.end(), args.begin(), args.end());
    for (auto& a : store_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
}

namespace {

// What the started process reports back when it cannot become the program.
struct StartFailure {
    // The record crosses the pipe as raw bytes, which works because writer and reader are the same
    // program, split by fork.
    int stage = 0;  // 1: entering the working folder, 2: the exec
    int err = 0;
};

// Writes the whole record, or as much as the pipe takes (async-signal-safe).
void report_start_failure(int fd, int stage, int err) {
    const StartFailure f{stage, err};
    const char* p = reinterpret_cast<const char*>(&f);
    std::size_t left = sizeof f;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Reads exactly `size` bytes unless the other end closes first; returns what was read.
std::size_t read_full(int fd, void* buffer, std::size_t size) {
    auto* p = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

// The texts come from a fixed table, and a code without an entry keeps its number so that it can
// still be looked up.
std::string system_error_text(int err) {
    switch (err) {
        case ENOENT: return "文件或文件夹不存在";
        case EACCES: return "没有访问权限";
        case EPERM: return "操作不被允许";
        case ENOEXEC: return "不是可执行的程序格式";
        case ENOTDIR: return "路径中有一段不是文件夹";
        case EISDIR: return "是文件夹而不是文件";
        case ETXTBSY: return "程序文件正被占用";
        case ENOMEM: return "内存不足";
        case EAGAIN: return "系统资源暂时不足";
        case EMFILE:
        case ENFILE: return "打开的文件过多";
        case ENAMETOOLONG: return "路径过长";
        case ELOOP: return "符号链接层数过多";
        case EIO: return "读写出错";
        case ENOSPC: return "磁盘空间不足";
        case EROFS: return "文件系统只读";
        default: return "系统错误 " + std::to_string(err);
    }
}

std::optional<int> start_detached(const fs::path& program, const std::vector<std::string>& args,
                                  const fs::path& working_dir, std::string* error) {
    // Lets each failure path set the message and return in one statement; a null error pointer
    // just drops the message.
    auto fail = [&](const std::string& why) -> std::optional<int> {
        if (error) *error = why;
        return std::nullopt;
    };
    // An early check gives a clear message before anything is forked. It does not replace the
    // report from the exec, which can still fail, for instance on a wrong file format.
    if (::access(program.c_str(), X_OK) != 0)
        return fail("无法运行 " + program.string() + ": " + system_error_text(errno));
    // Everything that allocates happens before the fork: the child only calls async-signal-safe
    // functions.
    ExecArgv argv(program, args);
    const std::string dir = working_dir.string();
    // Upper end for the closing loop in the grandchild: 1024 when the system names no limit, and
    // at most 1048576 so that a huge limit does not make the loop endless in practice.
    const int max_fd = static_cast<int>(std::min<long>(::sysconf(_SC_OPEN_MAX) > 0 ? ::sysconf(_SC_OPEN_MAX) : 1024, 1 << 20));
    // Double fork: the grandchild is adopted by init and never becomes our zombie. The first
    // pipe carries the grandchild's pid; the second stays open in the grandchild until its exec
    // closes it (close-on-exec), or carries the step that failed and its errno.
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return fail("无法创建管道: " + system_error_text(errno));
    int failfd[2];
    if (::pipe2(failfd, O_CLOEXEC) != 0) {
        // Saved first because the close calls may overwrite errno.
        const int e = errno;
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return fail("无法创建管道: " + system_error_text(e));
    }
    pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        for (int fd : {pipefd[0], pipefd[1], failfd[0], failfd[1]}) ::close(fd);
        return fail("无法创建进程: " + system_error_text(e));
    }
    if (child == 0) {
        ::setsid();
        // The call above makes the first child a session leader; forking once more gives a
        // grandchild that is not one, so it cannot pick up a controlling terminal.
        pid_t grand = ::fork();
        if (grand != 0) {
            // The middle process sends the grandchild's pid, or -1 if the second fork failed. It
            // leaves with _exit so that exit handlers and stdio buffers copied from the parent do
            // not run a second time.
            int value = grand > 0 ? static_cast<int>(grand) : -1;
            (void)!::write(pipefd[1], &value, sizeof value);
            ::_exit(0);
        }
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
            report_start_failure(failfd[1], 1, errno);
            ::_exit(127);
        }
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        // The report pipe moves to descriptor 3 (closed by the exec); the started program
        // inherits none of our other files, sockets or pipes.
        int report = failfd[1];
        if (report != 3) {
            report = ::dup2(failfd[1], 3) == 3 ? 3 : -1;
        }
        // A descriptor made by dup2 does not inherit close-on-exec. Without setting it again the
        // started program would hold the pipe open, and the parent would wait for end of file
        // until that program ended.
        if (report == 3) ::fcntl(3, F_SETFD, FD_CLOEXEC);
        const int first_closed = report == 3 ? 4 : 3;
        bool closed = false;
#ifdef SYS_close_range
        // Closes everything from first_closed upwards in one call; where the kernel does not know
        // it, the loop below does the same one descriptor at a time.
        closed = ::syscall(SYS_close_range, static_cast<unsigned>(first_closed), ~0u, 0u) == 0;
#endif
        if (!closed) {
            for (int fd = first_closed; fd < max_fd; ++fd) ::close(fd);
        }
        ::execv(argv.data()[0], argv.data());
        // Reached only when execv has failed, since on success it does not return.
        if (report == 3) report_start_failure(3, 2, errno);
        ::_exit(127);
    }
    ::close(pipefd[1]);
    ::close(failfd[1]);
    int value = -1;
    // The parent's write ends had to be closed first, otherwise neither read could ever see end of
    // file.
    const std::size_t n = read_full(pipefd[0], &value, sizeof value);
    ::close(pipefd[0]);
    ::waitpid(child, nullptr, 0);
    // End of file here means the exec went through; a record names the step that failed.
    StartFailure failure;
    // Waits until the grandchild has either become the program or reported a failure. It is
    // skipped when no valid pid arrived.
    const std::size_t f = n == sizeof value && value > 0 ? read_full(failfd[0], &failure, sizeof failure) : 0;
    ::close(failfd[0]);
    if (n != sizeof value || value <= 0) return fail("无法启动 " + program.string() + ": 创建进程失败");
    if (f == sizeof failure) {
        if (failure.stage == 1)
            return fail("无法进入工作文件夹 " + dir + ": " + system_error_text(failure.err));
        return fail("无法运行 " + program.string() + ": " + system_error_text(failure.err));
    }
    if (f != 0) return fail("无法启动 " + program.string() + ": 程序未及运行就已结束");
    return value;
}

// Tests the read bits for group and others: 0640 gives true, 0600 false. Links are followed, and a
// file that cannot be examined gives false.
bool readable_by_others(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return false;
    return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

FileNameLimits file_name_limits(const fs::path& folder) {
    FileNameLimits limits;
    // pathconf answers -1 both for "no limit" and for an error; the defaults of FileNameLimits
    // then stay.
    if (long n = ::pathconf(folder.c_str(), _PC_NAME_MAX); n > 0) limits.name_max = static_cast<std::size_t>(n);
    if (long n = ::pathconf(folder.c_str(), _PC_PATH_MAX); n > 0) limits.path_max = static_cast<std::size_t>(n);
    return limits;
}

bool running_as_superuser() { return ::geteuid() == 0; }

// ---- Child processes with captured output ----

std::optional<CapturedRun> run_captured(const fs::path& program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout) {
    // Output and errors share this one pipe and so arrive mixed in the order written. No value is
    // returned only when the program could not be started; a time-out or a bad exit still gives a
    // result.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // A program that reads its input sees the end at once instead of waiting on ours.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // Own process group, so that a time-out also ends what the program started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is the number the time-out
    // later negates for kill.
    posix_spawnattr_setpgroup(&attr, 0);

    ExecArgv argv(program, args);

    pid_t pid = -1;
    // A name without a slash is searched for in PATH. The error comes back as the return value,
    // not in errno.
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }

    CapturedRun run;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool eof = false;
    int status = 0;
    bool reaped = false;
    char buf[4096];
    while (true) {
        if (!reaped) {
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) reaped = true;
        }
        // Both conditions are needed: output may remain after the exit, and a program may close
        // its output and keep running.
        if (eof && reaped) break;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            run.timed_out = true;
            break;
        }
        // With the pipe finished only the exit is awaited; polling it again would return at once
        // and spin.
        if (eof) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd pfd{fds[0], POLLIN, 0};
        // Waits at most 50 ms even with 30 seconds left, so that an exit is noticed while
        // something else keeps the pipe open.
        int pr = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 50)));
        if (pr > 0) {
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n > 0) run.output.append(buf, static_cast<size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN)) eof = true;
        } else if (pr < 0 && errno != EINTR) {
            eof = true;
        } else if (reaped) {
            // The program has ended but something it started still holds the pipe: take what
            // is there and stop reading.
            eof = true;
        }
    }
    ::close(fds[0]);
    if (run.timed_out) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        // After SIGKILL this blocking wait is short and keeps the child from staying a zombie.
        // Output read so far stays in the result.
        if (!reaped) ::waitpid(pid, &status, 0);
        run.exit_code = -1;
        return run;
    }
    // Death by a signal also gives -1; timed_out tells it apart from a time-out.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// ---- Native top-level windows and keyboard ----
// No native window handling on Linux: the browser session uses WebDriver's window commands.

bool native_windows_available() { return false; }
std::vector<NativeWindow> list_top_level_windows() { return {}; }
std::optional<NativeWindow> native_window(WindowHandle) { return std::nullopt; }
bool window_is_visible(WindowHandle) { return false; }
bool window_is_minimized(WindowHandle) { return false; }
bool restore_window(WindowHandle) { return false; }
bool maximize_window(WindowHandle) { return false; }
bool place_window_on_top(WindowHandle, int, int, int, int) { return false; }
bool move_window_no_activate(WindowHandle, int, int) { return false; }
bool post_window_close(WindowHandle) { return false; }
bool post_dialog_cancel(WindowHandle) { return false; }
bool bring_window_to_foreground(WindowHandle) { return false; }
WindowHandle foreground_window() { return 0; }
bool key_tap(Key) { return false; }

std::optional<std::string> recorded_chrome_version() { return std::nullopt; }

}  // namespace quorrel::platform
