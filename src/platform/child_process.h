#pragma once
// Child processes with pipes, and a watcher that ends process groups left behind when this
// process dies. Part of the OS layer: the rest of the program starts helper programs
// (ChromeDriver, servers in tests) through here.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::platform {

struct ChildOptions {
    std::filesystem::path working_dir;                       // empty: this process's
    std::vector<std::pair<std::string, std::string>> env;    // set (or replaced) in the child
    bool pipe_stdin = false;    // the child reads what write_stdin() sends; end of input when
                                // close_stdin() is called or this process ends
    bool pipe_stdout = false;   // read with read_line() or drain_output(); else /dev/null
    bool merge_stderr = false;  // stderr into the stdout pipe; else /dev/null
    // The child leads a process group of its own; terminate() and the destructor then signal
    // the whole group, so that the child's own children end with it.
    bool new_process_group = false;
    // The child receives SIGKILL when the thread that started it ends (Linux ties this to the
    // starting thread, not to the process). Only for children started from a thread that lives
    // as long as they should.
    bool end_with_parent_thread = false;
};

class ChildProcess {
public:
    // Starts the program (a bare name is looked up on PATH). None when it cannot be started;
    // the reason goes to *error.
    static std::unique_ptr<ChildProcess> start(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               const ChildOptions& options = {},
                                               std::string* error = nullptr);
    // Ends the child if it still runs (stop() with a short grace) and releases the pipes.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // The child's process group when it leads its own, else 0.
    int process_group() const { return own_group_ ? pid_ : 0; }

    // True while the child has not ended (collects its exit status when it has).
    bool running();
    // Exit code after the child ended (128 + signal number when a signal ended it).
    std::optional<int> exit_code();
    // Waits up to the time-out for the child to end; true when it has ended.
    bool wait(std::chrono::milliseconds timeout);

    // One line of output without its line break; none on time-out or when the output ended
    // (*eof tells which). Not to be mixed with drain_output().
    std::optional<std::string> read_line(std::chrono::milliseconds timeout, bool* eof = nullptr);
    // Reads all further output on a thread of its own, handing each line to on_line (may be
    // empty: output discarded), until the output ends or this object is destroyed. Keeps a
    // chatty child from blocking on a full pipe.
    void drain_output(std::function<void(const std::string&)> on_line = {});
    // Exactly `count` bytes of output (binary), fewer only when the output ended (*eof) or no
    // byte came for `stall`. Not to be mixed with drain_output().
    std::string read_bytes(std::size_t count, std::chrono::milliseconds stall, bool* eof = nullptr);

    bool write_stdin(std::string_view data);
    void close_stdin();

    // Sends SIGTERM (or SIGKILL with force) to the child, or to its whole group when it leads
    // one. True when the signal was delivered.
    bool terminate(bool force = false);
    // Orderly end: closes stdin, waits up to `polite` for the child to leave on its own, then
    // SIGTERM and up to `grace`, then SIGKILL; always collects the exit status. With its own
    // group, the group is killed at the end as well, so no grandchild outlives it. Only the
    // first call acts.
    void stop(std::chrono::milliseconds polite = std::chrono::milliseconds(0),
              std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    ChildProcess() = default;
    struct Drain;
    int pid_ = 0;
    bool own_group_ = false;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::string buffer_;
    bool reaped_ = false;
    bool stopped_ = false;
    int status_ = 0;
    std::unique_ptr<Drain> drain_;
    std::mutex mu_;  // guards the exit status
};

// A small watcher process, started on first use, that kills (SIGKILL) every watched process
// group as soon as this process ends by any means: normal exit, crash, abort or kill. Watch a
// group right after starting it; unwatch it once it has been ended in order. Returns false
// when the watcher cannot be started.
bool watch_process_group(int pgid);
void unwatch_process_group(int pgid);

}  // namespace quorrel::platform
