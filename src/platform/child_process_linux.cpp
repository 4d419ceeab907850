/*
 * Starts a helper program with fork and execve, talks to it through pipes, ends it by signal, and
 * keeps a forked watcher that outlives this process. One int crosses a close-on-exec pipe to tell
 * start() whether the exec worked, so a returned ChildProcess has its program already loaded.
 * read_line() and read_bytes() share one buffer; drain_output() takes that buffer and the pipe
 * away from both. Questions about the child's life go through running(), which collects the exit
 * status once. The watcher learns of this process's death when the write end of its pipe closes,
 * then kills the groups still on its list.
 */
#include "platform/child_process.h"
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace quorrel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Resolves before the fork, since a PATH search allocates memory. A name with a slash is only
// tested for execute permission and skips the search; an empty result means nothing was found.
std::string resolve_program(const fs::path& program) {
    const std::string text = program.string();
    if (text.find('/') != std::string::npos) return ::access(text.c_str(), X_OK) == 0 ? text : std::string{};
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= lets a trailing colon yield one last empty entry: for "/a:" the second round has
    // start 3 and size 3. An empty entry means the current directory, hence the "." below.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + text;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Writes without letting a closed reading end raise SIGPIPE in this process.
bool write_all_no_sigpipe(int fd, const char* data, size_t size) {
    // SIGPIPE from a write is sent to the writing thread, so blocking it here is enough and other
    // threads keep their own masks. The old mask is restored at the end, which leaves a caller
    // that already blocks SIGPIPE as it was.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    bool ok = true;
    bool broke = false;
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            broke = errno == EPIPE;
            ok = false;
            break;
        }
        // A pipe may accept only part of the data, so the loop moves on by what was taken until
        // nothing is left.
        data += n;
        size -= static_cast<size_t>(n);
    }
    if (broke) {
        // Take the pending SIGPIPE off this thread before unblocking it.
        timespec zero{0, 0};
        sigtimedwait(&block, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

// Hands over complete lines and leaves the unfinished tail in the buffer for the next chunk:
// "ab\r\ncd" gives "ab" and keeps "cd". With an empty on_line the lines are still removed, so
// discarded output does not pile up.
void split_lines(std::string& buffer, const std::function<void(const std::string&)>& on_line) {
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (on_line) on_line(line);
    }
}

}  // namespace

// Owns the draining thread and the pipe that wakes it from a poll without time-out. The destructor
// must write the byte first, then join, and close the pipe last, because the thread polls
// wake_read until it leaves. A callback in progress delays the join until it returns.
struct ChildProcess::Drain {
    std::thread thread;
    int wake_read = -1;
    int wake_write = -1;
    ~Drain() {
        if (wake_write >= 0) {
            char c = 'x';
            (void)!::write(wake_write, &c, 1);
        }
        if (thread.joinable()) thread.join();
        close_fd(wake_read);
        close_fd(wake_write);
    }
};

// Returns only after the child has either replaced itself with the program or reported why it
// could not. Everything that allocates (path, arguments, environment, directory text) is prepared
// before the fork, because the child of a multi-threaded process may find the heap lock held by a
// thread it does not have.
std::unique_ptr<ChildProcess> ChildProcess::start(const fs::path& program, const std::vector<std::string>& args,
                                                  const ChildOptions& options, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<ChildProcess> {
        if (error) *error = why;
        return nullptr;
    };
    const std::string path = resolve_program(program);
    if (path.empty()) return fail("program not found or not executable: " + program.string());

    ExecArgv argv(program, args);

    std::vector<std::string> env_store;
    // Inherited entries whose name the options set are dropped, so the child never sees both: with
    // FOO=1 inherited and FOO=2 in options.env, only FOO=2 remains.
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [k, v] : options.env)
            if (k == name) replaced = true;
        if (!replaced) env_store.push_back(std::move(entry));
    }
    for (const auto& [k, v] : options.env) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers refer into env_store, so it must not grow or change from here on.
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string work_dir = options.working_dir.string();

    // err_pipe carries no program output; it brings the errno of a failed chdir or execve back to
    // the parent. O_CLOEXEC closes its write end on a successful exec, which the parent sees as
    // end of input.
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {in_pipe, out_pipe, err_pipe}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    if ((options.pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (options.pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        close_all();
        return fail(std::string("cannot create pipes: ") + std::strerror(errno));
    }
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) {
        close_all();
        return fail("cannot open /dev/null");
    }
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) {
        // Saved first, since the close calls may overwrite errno.
        int e = errno;
        close_all();
        ::close(devnull);
        return fail(std::string("fork failed: ") + std::strerror(e));
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        if (options.new_process_group) ::setpgid(0, 0);
        if (options.end_with_parent_thread) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have died before prctl took effect, and then no signal would ever
            // come. A changed parent pid reveals this.
            if (::getppid() != parent) ::_exit(127);
        }
        // dup2 clears close-on-exec on the copies at 0, 1 and 2, so these survive the exec while
        // the original descriptors close.
        int in_fd = options.pipe_stdin ? in_pipe[0] : devnull;
        int out_fd = options.pipe_stdout ? out_pipe[1] : devnull;
        int err_fd = options.merge_stderr ? out_fd : devnull;
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        // A signal mask and ignored signals are inherited through execve. Without this reset, a
        // child started from a thread that blocks SIGTERM would not react to terminate().
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
        if (!work_dir.empty() && ::chdir(work_dir.c_str()) != 0) {
            int e = errno;
            (void)!::write(err_pipe[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execve(path.c_str(), argv.data(), envp.data());
        int e = errno;
        (void)!::write(err_pipe[1], &e, sizeof e);
        ::_exit(127);
    }

    if (options.new_process_group) ::setpgid(pid, pid);  // also here, so no signal races the child's own call
    ::close(devnull);
    // The parent must drop its copies of the child's ends. With err_pipe[1] still open here the
    // read below would never end, and with out_pipe[1] open the output would never reach its end.
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(err_pipe[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close_fd(err_pipe[0]);
    // A full int means the exec failed: the child is about to exit, so it is collected here and
    // leaves no zombie. Zero bytes mean the pipe closed on exec.
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        ::waitpid(pid, nullptr, 0);
        close_fd(in_pipe[1]);
        close_fd(out_pipe[0]);
        return fail("cannot start " + path + ": " + std::strerror(child_errno));
    }

    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = pid;
    child->own_group_ = options.new_process_group;
    child->stdin_fd_ = in_pipe[1];
    child->stdout_fd_ = out_pipe[0];
    return child;
}

// Stops the child before the drain ends, so output is still read while the child shuts down and a
// full pipe cannot hold it up.
ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !stopped_) stop(std::chrono::milliseconds(0), std::chrono::milliseconds(1500));
    drain_.reset();
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
}

// The only place that collects the exit status of a started child. Once reaped_ is set, waitpid is
// not called again, because the system may give the pid to another process.
bool ChildProcess::running() {
    std::lock_guard<std::mutex> lock(mu_);
    if (reaped_ || pid_ <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = status;
        return false;
    }
    // ECHILD means the status was collected elsewhere or discarded by the system; the child counts
    // as ended.
    if (r < 0 && errno == ECHILD) {
        reaped_ = true;
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::exit_code() {
    // running() takes mu_ itself, so it has to come before the lock below. A child killed by
    // SIGKILL (9) gives 128 + 9 = 137.
    if (running()) return std::nullopt;
    std::lock_guard<std::mutex> lock(mu_);
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return std::nullopt;
}

// Polls every 20 ms, so the return may come slightly after the deadline. A zero time-out still
// checks once.
bool ChildProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (running()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A time-out loses nothing: a partial line stays in buffer_ for the next call. After the output
// ends, an unterminated last line is returned together with *eof true, so a caller should handle
// the line before acting on *eof.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout, bool* eof) {
    if (eof) *eof = false;
    auto deadline = Clock::now() + timeout;
    while (true) {
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (stdout_fd_ < 0) {
            if (eof) *eof = true;
            if (!buffer_.empty()) {
                std::string rest = std::move(buffer_);
                buffer_.clear();
                return rest;
            }
            return std::nullopt;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{stdout_fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        // Back to the top on time-out, where the deadline check ends the call.
        if (r <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
        if (n > 0) buffer_.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN)) close_fd(stdout_fd_);
    }
}

// Bytes left over from read_line() are used first. The stall time starts anew with each poll, so
// it limits the silence between chunks and not the whole call. On a stall the bytes read so far
// are returned and *eof stays false.
std::string ChildProcess::read_bytes(std::size_t count, std::chrono::milliseconds stall, bool* eof) {
    if (eof) *eof = false;
    while (buffer_.size() < count) {
        if (stdout_fd_ < 0) {
            if (eof) *eof = true;
            break;
        }
        pollfd p{stdout_fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(stall.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) break;
        if (r < 0) {
            close_fd(stdout_fd_);
            continue;
        }
        char buf[65536];
        // Never reads past the request: for 70000 bytes with an empty buffer, the first read asks
        // for at most 65536, and if that is filled the next asks for 4464.
        const std::size_t want = std::min(sizeof buf, count - buffer_.size());
        ssize_t n = ::read(stdout_fd_, buf, want);
        if (n > 0) buffer_.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN)) close_fd(stdout_fd_);
    }
    const std::size_t take = std::min(count, buffer_.size());
    std::string out = buffer_.substr(0, take);
    buffer_.erase(0, take);
    return out;
}

// Lines already buffered are delivered on the calling thread, later ones on the drain thread, so
// on_line must cope with both. A second call, or one without an open output pipe, does nothing.
void ChildProcess::drain_output(std::function<void(const std::string&)> on_line) {
    if (drain_ || stdout_fd_ < 0) return;
    split_lines(buffer_, on_line);
    auto drain = std::make_unique<Drain>();
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return;
    drain->wake_read = wake[0];
    drain->wake_write = wake[1];
    // The thread now owns the descriptor and closes it. With stdout_fd_ at -1, neither the reading
    // methods nor the destructor touch it again.
    int fd = stdout_fd_;
    stdout_fd_ = -1;
    std::string pending = std::move(buffer_);
    buffer_.clear();
    int wake_fd = drain->wake_read;
    drain->thread = std::thread([fd, wake_fd, on_line = std::move(on_line), pending]() mutable {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        char buf[4096];
        while (true) {
            int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Checked before the data, so a child that never stops writing cannot delay the
            // destructor; unread output is dropped.
            if (fds[1].revents) break;
            if (fds[0].revents) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                pending.append(buf, static_cast<size_t>(n));
                split_lines(pending, on_line);
                if (pending.size() > 1 << 20) pending.clear();  // a runaway line without breaks
            }
        }
        ::close(fd);
    });
    drain_ = std::move(drain);
}

bool ChildProcess::write_stdin(std::string_view data) {
    if (stdin_fd_ < 0) return false;
    return write_all_no_sigpipe(stdin_fd_, data.data(), data.size());
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

// The group is signalled even when its leader has already ended, since members may live on. For
// the single pid, running() comes first so that a collected pid, possibly reused, gets no signal.
bool ChildProcess::terminate(bool force) {
    if (pid_ <= 0) return false;
    const int sig = force ? SIGKILL : SIGTERM;
    if (own_group_ && ::kill(-pid_, sig) == 0) return true;
    if (!running()) return false;
    return ::kill(pid_, sig) == 0;
}

// stopped_ is set first, so the destructor does not repeat the sequence. Closing stdin gives a
// child that reads to end of input its cue to leave; with polite at zero, SIGTERM follows at once
// if it still runs.
void ChildProcess::stop(std::chrono::milliseconds polite, std::chrono::milliseconds grace) {
    if (stopped_) return;
    stopped_ = true;
    close_stdin();
    if (polite.count() > 0) wait(polite);
    if (running()) {
        terminate(false);
        if (!wait(grace)) {
            terminate(true);
            wait(std::chrono::seconds(5));
        }
    }
    // Whatever is left of the group (children of the child) goes too.
    if (own_group_) ::kill(-pid_, SIGKILL);
    running();
}

// ---- watcher of process groups ----

namespace {

// Guards the two variables below, the single start of the watcher and the order of records in its
// pipe. g_watch_fd stays open for the life of the process, because its closing is what triggers
// the kills.
std::mutex g_watch_mu;
int g_watch_fd = -1;
bool g_watch_failed = false;

[[noreturn]] void watcher_main(int read_fd) {
    // Runs in a forked copy of a possibly multi-threaded process: async-signal-safe calls only.
    ::setsid();
    if (read_fd != 3) {
        ::dup2(read_fd, 3);
        read_fd = 3;
    }
    int dn = ::open("/dev/null", O_RDWR);
    if (dn >= 0) {
        ::dup2(dn, 0);
        ::dup2(dn, 1);
        ::dup2(dn, 2);
    }
    // This also closes the inherited write end of the watch pipe. If the watcher kept it, its own
    // read would never see end of input after the parent's death. The loop serves kernels without
    // close_range.
    if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
        for (int fd = 4; fd < 65536; ++fd) ::close(fd);
    }
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ign, nullptr);
    ::sigaction(SIGINT, &ign, nullptr);
    ::sigaction(SIGPIPE, &ign, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // A fixed array, because allocating is not allowed after this fork. Records beyond 512 watched
    // groups are not stored.
    constexpr int kMax = 512;
    int groups[kMax];
    int count = 0;
    unsigned char rec[5];
    size_t have = 0;
    while (true) {
        // A record is one operation byte plus the int pgid in native byte order. A short read is
        // kept and completed by the next one.
        ssize_t n = ::read(read_fd, rec + have, sizeof rec - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
        if (have < sizeof rec) continue;
        have = 0;
        int pgid;
        std::memcpy(&pgid, rec + 1, sizeof pgid);
        if (rec[0] == '+' && count < kMax) {
            groups[count++] = pgid;
        } else if (rec[0] == '-') {
            for (int i = 0; i < count; ++i) {
                if (groups[i] == pgid) {
                    // The last entry fills the gap: removing 10 from 10, 20, 30 leaves 30, 20.
                    // Only one match goes, so a group watched twice needs two removals.
                    groups[i] = groups[--count];
                    break;
                }
            }
        }
    }
    // Reached when the pipe closes. Ids of 1 or less are skipped because kill(-1) would signal
    // every process it may reach.
    for (int i = 0; i < count; ++i)
        if (groups[i] > 1) ::kill(-groups[i], SIGKILL);
    ::_exit(0);
}

bool send_watch_record(char op, int pgid) {
    std::lock_guard<std::mutex> lock(g_watch_mu);
    if (g_watch_fd < 0) {
        // A removal never starts the watcher, as there is nothing to remove. A failed start is
        // remembered and not tried again.
        if (g_watch_failed || op == '-') return false;
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) {
            g_watch_failed = true;
            return false;
        }
        pid_t pid = ::fork();
        if (pid < 0) {
            ::close(p[0]);
            ::close(p[1]);
            g_watch_failed = true;
            return false;
        }
        if (pid == 0) watcher_main(p[0]);
        ::close(p[0]);
        g_watch_fd = p[1];
    }
    unsigned char rec[5];
    rec[0] = static_cast<unsigned char>(op);
    std::memcpy(rec + 1, &pgid, sizeof pgid);
    return write_all_no_sigpipe(g_watch_fd, reinterpret_cast<const char*>(rec), sizeof rec);
}

}  // namespace

bool watch_process_group(int pgid) {
    if (pgid <= 1) return false;
    return send_watch_record('+', pgid);
}

void unwatch_process_group(int pgid) {
    if (pgid > 1) send_watch_record('-', pgid);
}

}  // namespace quorrel::platform
