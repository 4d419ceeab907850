#pragma once
// The operating-system layer. Every other module reaches OS services through here.
#include <chrono>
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

// Starts a program detached from this one (own session, no shared stdio); returns its pid.
std::optional<int> start_detached(const std::filesystem::path& program,
                                  const std::vector<std::string>& args,
                                  const std::filesystem::path& working_dir = {});

// True when users other than the owner may read the file.
bool readable_by_others(const std::filesystem::path& file);

}  // namespace quorrel::platform
