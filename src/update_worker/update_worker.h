#pragma once
// Swaplet, the update worker: waits for the old program to end, stops what is left of it in the
// install folder, unpacks the update package over the install folder, starts the new program
// and writes update_last.log. Single-threaded; every step's failure is a result (a message).
#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorrel::update_worker {

namespace fs = std::filesystem;
using Manifest = nlohmann::ordered_json;

// Exit codes of a run.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_BAD_MANIFEST = 1;   // manifest missing or broken, install folder missing
inline constexpr int EXIT_NO_PACKAGE = 2;     // package missing; command line refused
inline constexpr int EXIT_NO_MAIN_EXE = 3;    // main_exe empty or not a plain file name
inline constexpr int EXIT_FAILED = 10;        // any failure after the start checks

inline constexpr std::chrono::milliseconds WAIT_PIDS_TIMEOUT{45000};
inline constexpr std::chrono::milliseconds WAIT_PIDS_FLOOR{5000};
inline constexpr std::chrono::milliseconds WAIT_PIDS_POLL{400};
inline constexpr std::chrono::milliseconds PAUSE_AFTER_STOP{1000};
inline constexpr std::chrono::milliseconds PAUSE_AFTER_SUCCESS{1200};
inline constexpr std::chrono::milliseconds PAUSE_AFTER_FAILURE_UI{8000};

inline constexpr const char* STAGING_DIR_NAME = "_update_staging";
inline constexpr const char* MANIFEST_FILE_NAME = "update_job.json";
inline constexpr const char* RESULT_LOG_NAME = "update_last.log";

// Child programs of the main program that an update stops when they run from the install folder.
std::vector<std::string> default_kill_names();

// Time source and sleeper of a run. Tests replace them so that the waits pass at once.
struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    static Clock system();
};

// Where a run writes its console lines and reads the time.
struct RunEnv {
    Clock clock = Clock::system();
    std::ostream* out = nullptr;  // console lines; standard output when null
    std::ostream* err = nullptr;  // usage errors of the command line; standard error when null
};

// The manifest fields a run reads, with the defaults applied and the paths resolved.
struct ManifestFields {
    fs::path install_dir;
    fs::path zip_path;
    std::string main_exe;        // trimmed
    Manifest wait_pids;          // checked when the wait begins
    Manifest kill_names;         // checked when the stopping begins
    std::string sha256;          // expected digest of the package, empty when not given
};

// Reads the fields of a manifest record; a field of the wrong type gives an error message.
std::optional<ManifestFields> read_manifest_fields(const Manifest& manifest, std::string* error);

// Turns every backslash of a zip entry name into a slash.
std::string _normalize_zip_name(std::string name);

// The folder prefix ("dir/" or empty) to drop from the file entries so that the package lands
// flat in the install folder.
std::string _resolve_zip_strip_prefix(const std::vector<std::string>& file_entries,
                                      const std::string& main_exe);

// True when `path` lies below `dir`, compared by whole path components (both taken as given).
bool path_inside(const fs::path& path, const fs::path& dir);

class UpdateWorkerUI;

class UpdateWorker {
public:
    using StatusFn = std::function<void(const std::string&)>;
    using Failure = std::optional<std::string>;  // the failure's message, empty on success

    explicit UpdateWorker(RunEnv env = {});
    ~UpdateWorker();
    UpdateWorker(const UpdateWorker&) = delete;
    UpdateWorker& operator=(const UpdateWorker&) = delete;

    // The whole update; returns the exit code. The window is shown only when use_ui is true
    // and the widget toolkit can open one.
    int run_update(const Manifest& manifest, bool use_ui);

    // Waits until the processes end (at least WAIT_PIDS_FLOOR), then ends the ones still there
    // whose program lies inside the install folder.
    void _wait_pids_exit(const std::vector<int>& pids, const fs::path& install_dir,
                         std::chrono::milliseconds timeout = WAIT_PIDS_TIMEOUT);
    // Ends one process by force when its program lies inside the install folder (checked just
    // before the signal); true when the signal was delivered.
    bool _taskkill_pid(int pid, const fs::path& install_dir);
    // Ends every process whose program file is named `image` and lies inside the install folder.
    void _taskkill_image_in_dir(const std::string& image, const fs::path& install_dir);
    // Checks the package's SHA-256 against the expected hexadecimal digest.
    Failure _verify_sha256(const fs::path& zip_path, const std::string& expected);
    Failure _extract_zip(const fs::path& zip_path, const fs::path& install_dir,
                         const std::string& main_exe, const StatusFn& status);
    Failure _launch_exe(const fs::path& exe_path);
    void _cleanup_staging(const fs::path& install_dir, const fs::path& zip_path);
    void _write_update_log(const fs::path& install_dir, const std::vector<std::string>& lines);

    // One console line, flushed at once.
    void say(const std::string& line);

private:
    Failure run_steps(const ManifestFields& fields, const StatusFn& status);

    RunEnv env_;
};

// The program's entry: parses the command line (`--manifest PATH`, `--no-ui`), reads the
// manifest and runs the update; returns the exit code.
int swaplet_main(const std::vector<std::string>& args, RunEnv env = {},
                 const std::string& program_name = "Swaplet");

}  // namespace quorrel::update_worker
