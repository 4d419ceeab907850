#pragma once
// The operating-system layer. Every other module reaches OS services through here.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::platform {

// Absolute path of the running program file, links resolved.
std::filesystem::path executable_path();
// Folder that holds the running program file.
std::filesystem::path executable_dir();

// True when the running program lies inside the build tree it was built in (a development
// run from source) rather than in an installed folder.
bool is_development_run();
// Root of the source tree this build came from.
std::filesystem::path source_root();
// Root of the build tree this build was made in.
std::filesystem::path build_root();

// The program's writable data folder: QUORREL_DATA_DIR when set, else the source root in a
// development run, else the program's own folder. Worked out anew on every call.
std::filesystem::path program_data_dir();
// The folder holding the program's installed resources (assets/ lies below it).
std::filesystem::path resource_dir();

struct ProcessInfo {
    int pid = 0;
    int ppid = 0;
    std::string name;                  // short process name
    std::filesystem::path exe;         // program file, empty when unreadable
    std::vector<std::string> cmdline;  // arguments, the program first
};

// Snapshot of the processes this user can see.
std::vector<ProcessInfo> list_processes();
std::optional<ProcessInfo> process_info(int pid);
bool process_alive(int pid);
// Asks the process to end (force: kill at once). True when the signal was delivered.
bool terminate_process(int pid, bool force = false);
// Polls until the process is gone or the time-out passes; true when it is gone.
bool wait_process_exit(int pid, std::chrono::milliseconds timeout);
int current_pid();

// An exec argument vector: the program, then the arguments, then a null; owns its texts. Built
// before a fork, so that the child allocates nothing.
class ExecArgv {
public:
    ExecArgv(const std::filesystem::path& program, const std::vector<std::string>& args);
    ExecArgv(const ExecArgv&) = delete;
    ExecArgv& operator=(const ExecArgv&) = delete;
    char* const* data() { return argv_.data(); }

private:
    std::vector<std::string> store_;
    std::vector<char*> argv_;
};

// Starts a program detached from this one (own session, no shared stdio, no inherited
// descriptor beyond 0-2); returns its pid once the program is running in it. When the program
// cannot be started (not runnable, the working folder cannot be entered, the exec fails), returns
// nothing and, with `error`, says why in the user's words (e.g. "无法进入工作文件夹 /x: 文件或文件夹不存在").
// An operating-system error number (errno) as a short Chinese text for the user's messages; an
// uncommon one as "系统错误 <number>".
std::string system_error_text(int err);

std::optional<int> start_detached(const std::filesystem::path& program,
                                  const std::vector<std::string>& args,
                                  const std::filesystem::path& working_dir = {},
                                  std::string* error = nullptr);

// True when users other than the owner may read the file.
bool readable_by_others(const std::filesystem::path& file);

// The longest file name (one path component) and the longest path, in bytes, that the file
// system holding the folder accepts (the common limits when it cannot say).
struct FileNameLimits {
    std::size_t name_max = 255;
    std::size_t path_max = 4096;
};
FileNameLimits file_name_limits(const std::filesystem::path& folder);

// True when this process runs with the superuser's rights (Chromium then needs --no-sandbox).
bool running_as_superuser();

// ---- Child processes with captured output ----

struct CapturedRun {
    int exit_code = -1;      // -1 when the program ended by a signal or was stopped at the time-out
    bool timed_out = false;  // stopped because the time-out passed
    std::string output;      // standard output and standard error together, as bytes
};
// Runs a program (found on the search path when the name has no slash; no shell, no console
// window, standard input empty) and collects what it prints. At the time-out the program and
// its process group are killed. None when the program cannot be started.
std::optional<CapturedRun> run_captured(const std::filesystem::path& program,
                                        const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout);

// ---- Native top-level windows and keyboard ----
// Native placement, state and dialog handling of other programs' top-level windows. Windows
// builds implement these; on Linux the browser session works through WebDriver's window
// commands alone, so the enumeration finds nothing and every operation answers false.

using WindowHandle = std::uintptr_t;

struct NativeWindow {
    WindowHandle handle = 0;
    std::string class_name;
    std::string title;
    int left = 0, top = 0, width = 0, height = 0;
    bool visible = false;
    bool minimized = false;
    int pid = 0;             // process that owns the window
    WindowHandle owner = 0;  // owner window, 0 when none
};

// True where the functions below are implemented.
bool native_windows_available();
// Top-level windows in the system's order.
std::vector<NativeWindow> list_top_level_windows();
std::optional<NativeWindow> native_window(WindowHandle handle);
bool window_is_visible(WindowHandle handle);
bool window_is_minimized(WindowHandle handle);
bool restore_window(WindowHandle handle);
bool maximize_window(WindowHandle handle);
// Places the window at (x, y) with the given size at the top of the window order and shows it.
bool place_window_on_top(WindowHandle handle, int x, int y, int width, int height);
// Moves the top-left corner, keeping size and order, without activating the window.
bool move_window_no_activate(WindowHandle handle, int x, int y);
// Posts the close message; posts the command of a dialog's cancel button.
bool post_window_close(WindowHandle handle);
bool post_dialog_cancel(WindowHandle handle);
bool bring_window_to_foreground(WindowHandle handle);
WindowHandle foreground_window();
enum class Key { Enter, Escape };
// System-wide key-down, 50 ms, key-up.
bool key_tap(Key key);

// The installed Google Chrome's version as the system records it (Windows: the registry value
// "version" of Software\Google\Chrome\BLBeacon, current user first, then the machine).
// None where the system keeps no such record (Linux).
std::optional<std::string> recorded_chrome_version();

}  // namespace quorrel::platform
