#pragma once
// The silent desktop recorder of a run ("jilupaicha"): one ffmpeg child per product grabs the
// whole X display into an MP4 of the jilupaicha folder, the engine marks each stage on it, and a
// saved recording is cut by stage into a smooth film (stage_cut.h).
//
// Threads: each recorder has one lock, held by start (with the stop of an earlier recording),
// mark, is_active and the process part of stop; the stage cut runs outside it on the caller's
// thread. The class-wide list of recorders has a lock of its own and shares ownership of them,
// so that stop_all_active (the window's close, the exit hook) never meets a destroyed recorder.
#include "engine/neighbours.h"
#include "tools/stage_cut.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::platform {
class ChildProcess;
}

namespace quorrel::tools {

inline constexpr int JILUPAICHA_WIDTH = 3840;
inline constexpr int JILUPAICHA_HEIGHT = 2160;
inline constexpr int JILUPAICHA_FRAMERATE = 30;
inline constexpr int JILUPAICHA_CRF = 14;
inline constexpr const char* JILUPAICHA_PRESET = "veryfast";
inline constexpr const char* JILUPAICHA_PIX_FMT = "yuv420p";
inline constexpr int JILUPAICHA_STOP_WAIT_SEC = 90;
inline constexpr std::uintmax_t JILUPAICHA_MIN_SAVED_BYTES = 4096;

// The mode letter of the file names: f (full), h (haituo), s (self and anything else).
char mode_letter(const std::string& mode_key);

// The scale-and-pad filter fitting any desktop into the canvas (Lanczos, black bars, centred).
std::string _scale_pad_4k_filter(int width, int height);

// Width and height of the X screen of `display` (empty: DISPLAY); 1920 × 1080 when unreadable.
std::pair<int, int> _get_virtual_desktop_size(const std::string& display = {});

struct RecorderOptions {
    std::filesystem::path output_dir;  // empty: "jilupaicha" in the program folder
    ToolLog log;                       // none: the diagnostic log
    // 0 or blank: the defaults above; the constructor clamps the rest.
    int width = 0;
    int height = 0;
    int framerate = 0;
    int crf = 0;
    std::string preset;
    std::string pix_fmt;
    // Where ffmpeg is; default: find_ffmpeg() of the program folder.
    std::function<std::optional<std::filesystem::path>()> find_ffmpeg;
    // How long a clean stop may take after "q".
    std::chrono::milliseconds stop_wait{std::chrono::seconds(JILUPAICHA_STOP_WAIT_SEC)};
    // The X display grabbed; empty: DISPLAY (":0" when unset).
    std::string display;
    // The local time naming the files; default: the system clock.
    std::function<std::chrono::system_clock::time_point()> now;
    // The monotonic clock timing the stage marks; default: steady_clock.
    std::function<std::chrono::steady_clock::time_point()> steady_now;
};

class JiluPaiChaRecorder final : public engine::ScreenRecorder {
public:
    // A recorder registered in the class-wide list (it stays there for the process).
    static std::shared_ptr<JiluPaiChaRecorder> create(RecorderOptions options = {});
    ~JiluPaiChaRecorder() override;

    // Stops every registered recorder that is recording, waiting for each, ignoring failures.
    static void stop_all_active(bool save = true);

    bool is_active();
    // The output path of the running recording, or none.
    std::optional<std::filesystem::path> current_path();

    bool start(const std::string& mode_key) override;
    void mark(const std::string& label) override;
    std::optional<std::filesystem::path> stop(bool wait = true, bool save = true) override;
    std::filesystem::path output_dir() const override { return out_dir_; }
    void detach_log() override;

    // Settings after clamping.
    int width() const { return width_; }
    int height() const { return height_; }
    int framerate() const { return framerate_; }
    int crf() const { return crf_; }
    const std::string& preset() const { return preset_; }
    const std::string& pix_fmt() const { return pix_fmt_; }
    // Stage marks of the running recording.
    std::vector<StageMark> marks();

    // The next name of the day and mode: "<yyyymmdd>_<nnn>_<letter>.mp4", one above the highest
    // number of the films and claims in the folder.
    std::filesystem::path _next_output_path(const std::string& mode_key) const;
    // The next name, claimed for this recording (a hidden ".<name>.claim" beside it, created
    // exclusively and removed when the recording stops), so that recorders sharing the folder
    // never pick the same name; a name whose film exists is never taken. Throws when none can
    // be claimed.
    std::filesystem::path _claim_output_path(const std::string& mode_key) const;
    // The recording command: the program first, then its arguments.
    std::vector<std::string> _build_ffmpeg_cmd(const std::filesystem::path& ffmpeg,
                                               const std::filesystem::path& output) const;

private:
    explicit JiluPaiChaRecorder(RecorderOptions options);
    void _log(const std::string& message, LogLevel level, bool show = false);
    bool _graceful_ffmpeg_stop(platform::ChildProcess& process);
    void _force_kill_ffmpeg(platform::ChildProcess& process);
    std::optional<std::filesystem::path> _stop_under_lock(bool wait, bool save);

    RecorderOptions options_;
    std::filesystem::path out_dir_;
    int width_, height_, framerate_, crf_;
    std::string preset_, pix_fmt_;

    std::mutex log_mu_;  // guards options_.log and is held while a line goes through it
    std::mutex lock_;
    std::unique_ptr<platform::ChildProcess> process_;
    std::optional<std::filesystem::path> path_;
    std::optional<std::filesystem::path> ffmpeg_;
    std::vector<StageMark> marks_;
    std::optional<std::chrono::steady_clock::time_point> started_;
};

}  // namespace quorrel::tools
