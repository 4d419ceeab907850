#pragma once
// The online update client: asks the maker's gateway whether a newer package exists for this
// build's update channel, offers it, downloads the package into `_update_staging` inside the
// install folder, checks its MD5 digest, writes the update manifest `update_job.json` (with the
// package's SHA-256 for Swaplet), starts Swaplet detached and ends the program.
//
// The client does network and file work on whatever thread calls it; everything the user sees
// (message boxes, the offer dialog, the progress window, the final notice, the exit) goes
// through `UpgradeClientDeps::post_to_ui`. The window wiring (update_ui.h) hands it Qt forms and
// the UI thread; tests run everything inline with scripted answers.
#include "app/prompter.h"
#include "foundation/http_client.h"
#include "foundation/json_util.h"
#include "services/sleeper.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::app {

inline constexpr std::string_view UPDATE_STAGING_DIR = "_update_staging";
inline constexpr std::string_view UPDATE_MANIFEST_FILE = "update_job.json";
inline constexpr std::string_view UPDATE_DISMISSED_FILE = "update_dismissed.json";
inline constexpr std::string_view UPDATE_CHECK_PATH = "/api/check_update.php";
// The update worker's program file in the install folder.
inline constexpr std::string_view UPDATE_WORKER_EXE = "Swaplet";
// Child programs of Quorrel that the worker stops when they run from the install folder.
inline constexpr std::array<std::string_view, 3> UPDATE_CHILD_PROGRAMS = {"ffmpeg", "ffprobe", "chromedriver"};

inline constexpr std::chrono::milliseconds UPDATE_CHECK_TIMEOUT{15000};
inline constexpr int UPDATE_CHECK_ATTEMPTS = 3;
inline constexpr double UPDATE_RETRY_PAUSE_SEC = 5.0;
// The download is given up when no byte has arrived for this long.
inline constexpr std::chrono::milliseconds UPDATE_DOWNLOAD_STALL{60000};
inline constexpr double UPDATE_EXIT_PAUSE_SEC = 0.8;

inline constexpr std::string_view UPDATE_VERIFY_FAILED = "文件校验失败，请稍后重试";

// Channel label of the not-found message: 1 "官方 / 主品牌", 2 "贴牌 / OEM", else the number.
std::string update_channel_label(int channel);

// How the gateway knows this program.
struct UpdateIdentity {
    std::optional<std::int64_t> tool_id;  // none or a non-zero id
    std::optional<std::string> tool_name;
    int channel = 1;
};
// UPDATE_TOOL_ID (an integer; anything else counts as unset), UPDATE_TOOL_NAME, and the build's
// update channel, replaced by a non-blank UPDATE_CHANNEL that parses as an integer.
UpdateIdentity update_identity_from_environment();

// The install folder (the running program's folder; the working folder in a development run)
// and the main program's file name (the running program's; APP_EXE_NAME in a development run).
std::filesystem::path update_install_dir();
std::string update_main_exe_name();

// The package's file name for the offered version: "update_v<version>.zip" where the version
// keeps only [A-Za-z0-9._-], runs of dots become one dot, and an empty result gives "latest".
std::string update_package_file_name(const Json& version);

// Lower-case hexadecimal digests of a file (read in 4096-byte blocks); none when unreadable.
std::optional<std::string> file_md5_hex(const std::filesystem::path& file);
std::optional<std::string> file_sha256_hex(const std::filesystem::path& file);

// The progress window of an online update. Used on the UI thread only.
class UpdateProgressView {
public:
    virtual ~UpdateProgressView() = default;
    virtual void set_progress(int percent, const std::string& status) = 0;
    virtual void close() = 0;
};

// How the offer dialog ended: the update button accepted, or the frame closed (with the
// "当前版本不再提醒" box's state; always false for a forced offer).
struct OfferOutcome {
    bool update = false;
    bool dismiss_ticked = false;
};

// What the client takes from outside. Every member may be left empty: the defaults are the
// shared service HTTP client, the real sleeper, inline calls, no boxes and no dialogs (an offer
// is then left alone), the platform's detached start and std::_Exit(0).
struct UpgradeClientDeps {
    std::shared_ptr<const http::HttpClient> http;
    services::Sleeper sleeper;
    // Runs the function on the UI thread (later; the caller does not wait).
    std::function<void(std::function<void()>)> post_to_ui;
    // Runs the function on a thread of its own (the download).
    std::function<void(std::function<void()>)> run_in_background;
    // The prompter of the message boxes and the question; asked for on the UI thread only.
    std::function<Prompter*()> prompter;
    // The modal offer dialog (UI thread). `on_update` runs when the update button is pressed:
    // true closes the dialog with `update`, false keeps it open.
    std::function<OfferOutcome(const Json& update_info, const std::string& current_version,
                               const std::function<bool()>& on_update)>
        offer_dialog;
    // Opens the progress window (UI thread).
    std::function<std::shared_ptr<UpdateProgressView>()> open_progress;
    // Starts a program detached; its process id once it runs, or none with the reason in `error`.
    std::function<std::optional<int>(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      const std::filesystem::path& working_dir, std::string* error)>
        start_detached;
    // Ends the program after the worker has started (UI thread).
    std::function<void()> exit_program;
    // The "[更新检查]" / "[更新]" diagnostic lines; standard output when null.
    std::ostream* console = nullptr;

    // Where the program lives; defaults: update_install_dir(), update_main_exe_name(), this
    // process's id, and Swaplet in the install folder (in a development run also the build's).
    std::filesystem::path install_dir;
    std::string main_exe;
    std::optional<int> pid;
    std::optional<std::filesystem::path> worker_path;
};

class UpgradeClient : public std::enable_shared_from_this<UpgradeClient> {
public:
    // Throws std::invalid_argument when server_url is empty or not an https:// address.
    UpgradeClient(std::string current_version, std::optional<std::int64_t> tool_id,
                  std::optional<std::string> tool_name, int channel, std::string server_url,
                  UpgradeClientDeps deps = {});

    const std::string& current_version() const { return current_version_; }
    std::optional<std::int64_t> tool_id() const { return tool_id_; }
    const std::optional<std::string>& tool_name() const { return tool_name_; }
    int channel() const { return channel_; }
    const std::string& server_url() const { return server_url_; }
    const std::filesystem::path& install_dir() const { return deps_.install_dir; }
    std::filesystem::path dismissed_file() const;
    std::filesystem::path staging_dir() const;

    // The gateway request's full address with its query.
    std::string check_url() const;

    // The reply when there is an offer to show, else none (see the window's two checks).
    std::optional<Json> check_update(bool silent = false, std::chrono::milliseconds timeout = UPDATE_CHECK_TIMEOUT,
                                     int max_retries = UPDATE_CHECK_ATTEMPTS, bool ignore_dismissed = false);

    // The modal offer (UI thread).
    void show_update_dialog(const Json& update_info);
    // The progress window and the download; on success the program ends (UI thread).
    void download_and_apply_online_update(const Json& update_info);

    bool verify_file(const std::filesystem::path& file, const std::string& expected_hash) const;
    // The update worker's program, or none when it is missing.
    std::optional<std::filesystem::path> find_update_worker() const;
    // Writes update_job.json into the staging folder; its path. Throws on a write failure.
    std::filesystem::path _write_update_manifest(const std::filesystem::path& zip_path,
                                                 const std::filesystem::path& install_dir,
                                                 const std::string& sha256);
    // Starts the worker with the manifest; throws when it is missing or does not start.
    void _spawn_update_worker(const std::filesystem::path& manifest_path);
    void _exit_for_update();
    bool _is_version_dismissed(const std::string& version) const;
    void _save_dismissed_version(const std::string& version);

    // Runs the function on the UI thread (see UpgradeClientDeps::post_to_ui).
    void post_to_ui(std::function<void()> fn) const { ui(std::move(fn)); }

    // Ends the client's work early (its window is closing): a request under way is cancelled,
    // the default pause between attempts ends, and no further attempt starts. Any thread.
    void cancel_requests();
    bool requests_cancelled() const { return cancelled_.load(); }

private:
    // The update button of the offer: true when the update may start.
    bool confirm_update(const Json& update_info);
    // Steps 2 to 8 of the online update (worker thread); throws with the user's text.
    void run_download(const Json& update_info, const std::function<void(int, const std::string&)>& progress);
    void ui(std::function<void()> fn) const;
    Prompter* prompter() const { return deps_.prompter ? deps_.prompter() : nullptr; }
    void say(const std::string& line) const;

    std::string current_version_;
    std::optional<std::int64_t> tool_id_;
    std::optional<std::string> tool_name_;
    int channel_ = 1;
    std::string server_url_;
    UpgradeClientDeps deps_;
    std::atomic<bool> cancelled_{false};
    std::mutex cancel_mutex_;
    std::condition_variable cancel_cv_;
};

}  // namespace quorrel::app
