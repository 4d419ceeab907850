/*
 * Records the X desktop through an ffmpeg child and hands the finished film to the stage cut.
 * start ends an earlier recording, claims a free file name, launches ffmpeg and notes the time
 * from which mark counts; stop ends the child, takes the marks and, for a saved film that is large
 * enough, runs export_step_cut. Process, path, marks and start time are shared under lock_, while
 * the log function has its own log_mu_, so a line can be written with lock_ held. Recorders made
 * by create also sit in a process-wide list, through which the exit hook stops those still
 * recording.
 */
#include "tools/screen_recorder.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "platform/child_process.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace quorrel::tools {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Every recorder of this process, in creation order; never destroyed, so that the exit hook
// finds it whatever the order of static destruction.
struct Registry {
    // Guards the list and is held only to add to it or copy it, not while a recorder is being
    // stopped.
    std::mutex mu;
    std::vector<std::shared_ptr<JiluPaiChaRecorder>> all;
};

Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

// An exception leaving an exit handler would end the process through std::terminate, so whatever
// is thrown is dropped here.
void _atexit_stop_jilupaicha() {
    try {
        JiluPaiChaRecorder::stop_all_active(true);
    } catch (...) {
    }
}

// The initialiser of a local static runs once even when several threads create their first
// recorder together, so the hook is registered a single time.
void install_exit_hook_once() {
    static const bool installed = [] {
        std::atexit(_atexit_stop_jilupaicha);
        return true;
    }();
    (void)installed;
}

// The claim of a recording's name: a hidden empty file beside it, created exclusively, kept
// while the recording runs.
fs::path claim_path_of(const fs::path& film) {
    // For "x.mp4" the claim is ".x.mp4.claim" in the same folder. The pattern in _next_output_path
    // recognises this form, so the two must change together.
    return film.parent_path() / ("." + film.filename().string() + ".claim");
}

void release_claim(const std::optional<fs::path>& film) {
    if (!film) return;
    std::error_code ec;
    fs::remove(claim_path_of(*film), ec);
}

// On failure file_size returns the largest possible value, which would pass every minimum-size
// test; an unreadable or missing file therefore counts as 0.
std::uintmax_t file_size_or_zero(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    return ec ? 0 : size;
}

}  // namespace

char mode_letter(const std::string& mode_key) {
    const std::string key = text::to_lower(text::trim(mode_key));
    if (key == "full") return 'f';
    if (key == "haituo") return 'h';
    return 's';
}

// With a canvas of 3840×2160, a 1920×1200 desktop grows by the smaller factor 1.8 to 3456×2160,
// and the pad puts (3840-3456)/2 = 192 black pixels on each side.
std::string _scale_pad_4k_filter(int width, int height) {
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    return "scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease:flags=lanczos,pad=" + w + ":" + h +
           ":(ow-iw)/2:(oh-ih)/2:color=black";
}

std::pair<int, int> _get_virtual_desktop_size(const std::string& display) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    std::pair<int, int> size{1920, 1080};
    // xcb_connect hands back a connection object even when it could not connect, so the error test
    // is what tells; on failure the preset 1920×1080 stays.
    if (c && !xcb_connection_has_error(c)) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // Walks to the screen that the display text names (the 1 in ":0.1"); rem counts the
        // screens left and guards against a number beyond the last one.
        for (int i = 0; it.rem > 0 && i < screen_number; ++i) xcb_screen_next(&it);
        if (it.rem > 0 && it.data && it.data->width_in_pixels > 0 && it.data->height_in_pixels > 0) {
            size = {it.data->width_in_pixels, it.data->height_in_pixels};
        }
    }
    // A connection in the error state still has to be released.
    if (c) xcb_disconnect(c);
    return size;
}

// ---------------------------------------------------------------------------------------------

JiluPaiChaRecorder::JiluPaiChaRecorder(RecorderOptions options) : options_(std::move(options)) {
    // Zero or less selects the default, and other values are brought into range: width 100 becomes
    // 640, framerate 120 becomes 60. A CRF of 0 therefore gives the default and not lossless
    // video.
    width_ = options_.width <= 0 ? JILUPAICHA_WIDTH : std::max(640, options_.width);
    height_ = options_.height <= 0 ? JILUPAICHA_HEIGHT : std::max(480, options_.height);
    framerate_ = options_.framerate <= 0 ? JILUPAICHA_FRAMERATE : std::clamp(options_.framerate, 15, 60);
    crf_ = options_.crf <= 0 ? JILUPAICHA_CRF : std::clamp(options_.crf, 1, 28);
    preset_ = text::trim(options_.preset);
    if (preset_.empty()) preset_ = JILUPAICHA_PRESET;
    pix_fmt_ = text::trim(options_.pix_fmt);
    // The recording command fixes the H.264 "high" profile, which cannot carry 4:4:4 colour, so
    // such a format is replaced by the default.
    if (pix_fmt_.empty() || text::contains(pix_fmt_, "444")) pix_fmt_ = JILUPAICHA_PIX_FMT;
    out_dir_ = options_.output_dir.empty() ? platform::executable_dir() / "jilupaicha" : options_.output_dir;
    // After these three lines the hooks are set, and the other methods call them without a test.
    if (!options_.find_ffmpeg) options_.find_ffmpeg = [] { return find_ffmpeg(); };
    if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
    if (!options_.steady_now) options_.steady_now = [] { return std::chrono::steady_clock::now(); };
    if (options_.stop_wait.count() < 0) options_.stop_wait = 0ms;
    // This form throws when the folder cannot be made, so create then fails before the recorder
    // enters the list.
    fs::create_directories(out_dir_);
}

std::shared_ptr<JiluPaiChaRecorder> JiluPaiChaRecorder::create(RecorderOptions options) {
    // The constructor is private, which rules out std::make_shared; the pointer is built here and
    // shared with the list.
    std::shared_ptr<JiluPaiChaRecorder> r(new JiluPaiChaRecorder(std::move(options)));
    install_exit_hook_once();
    Registry& reg = registry();
    std::lock_guard lock(reg.mu);
    reg.all.push_back(r);
    return r;
}

JiluPaiChaRecorder::~JiluPaiChaRecorder() = default;

void JiluPaiChaRecorder::stop_all_active(bool save) {
    // Works on a copy of the list: a stop can last as long as stop_wait plus a whole stage cut,
    // and create would be blocked all that time if the registry lock were held.
    std::vector<std::shared_ptr<JiluPaiChaRecorder>> all;
    {
        Registry& reg = registry();
        std::lock_guard lock(reg.mu);
        all = reg.all;
    }
    for (const auto& r : all) {
        try {
            if (r->is_active()) r->stop(true, save);
        } catch (...) {
        }
    }
}

// Waits for a line that is just being written; after the return the old function is not called
// again and later lines go to the diagnostic log. Must not be called from inside the log function,
// since log_mu_ is held there and is not recursive.
void JiluPaiChaRecorder::detach_log() {
    std::lock_guard lock(log_mu_);
    options_.log = nullptr;
}

void JiluPaiChaRecorder::_log(const std::string& message, LogLevel level, bool show) {
    std::lock_guard lock(log_mu_);
    if (options_.log) {
        tool_log(options_.log, message, level, show);
        return;
    }
    switch (level) {
        case LogLevel::Warning: diag::warning(message); break;
        case LogLevel::Error: diag::error(message); break;
        case LogLevel::Debug: diag::debug(message); break;
        default: diag::info(message); break;
    }
}

// Waits while start or the process part of stop holds the lock. It turns false when ffmpeg ends by
// itself, although process_ stays set until the next stop or start.
bool JiluPaiChaRecorder::is_active() {
    std::lock_guard lock(lock_);
    return process_ && process_->running();
}

std::optional<fs::path> JiluPaiChaRecorder::current_path() {
    std::lock_guard lock(lock_);
    return path_;
}

std::vector<StageMark> JiluPaiChaRecorder::marks() {
    std::lock_guard lock(lock_);
    return marks_;
}

// Numbers run separately for each day and mode letter. Gaps are not refilled: with 001 and 003
// present the next is 004, and an empty or unreadable folder gives 001. The name is only a
// proposal until _claim_output_path has claimed it.
fs::path JiluPaiChaRecorder::_next_output_path(const std::string& mode_key) const {
    const std::time_t t = std::chrono::system_clock::to_time_t(options_.now());
    std::tm local{};
    localtime_r(&t, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    const std::string letter(1, mode_letter(mode_key));
    // Films and the claims of running recordings count alike.
    const std::string pattern = "\\.?" + std::string(date) + "_(\\d{3})_" + letter + "\\.mp4(\\.claim)?";
    int highest = 0;
    std::error_code ec;
    for (fs::directory_iterator it(out_dir_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        auto m = text::regex_captures(name, "^" + pattern + "$");
        // The leading dot and the ".claim" ending must come together: "x.mp4" and ".x.mp4.claim"
        // count, ".x.mp4" and "x.mp4.claim" do not.
        if (!m || (name[0] == '.') != !(*m)[2].empty()) continue;
        highest = std::max(highest, std::stoi((*m)[1]));
    }
    char name[64];
    std::snprintf(name, sizeof name, "%s_%03d_%s.mp4", date, highest + 1, letter.c_str());
    return out_dir_ / name;
}

fs::path JiluPaiChaRecorder::_claim_output_path(const std::string& mode_key) const {
    std::error_code ec;
    fs::create_directories(out_dir_, ec);
    // Each pass scans the folder again, so a rival's new claim is counted and the next proposal
    // moves past it.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path film = _next_output_path(mode_key);
        const fs::path claim = claim_path_of(film);
        // O_EXCL makes creation fail if the file exists, so of two recorders proposing the same
        // name just one gets it. The file's existence is the claim; the descriptor is closed at
        // once.
        const int fd = ::open(claim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;  // another recorder claimed it just now
            throw std::runtime_error("无法在 " + out_dir_.string() + " 创建录屏文件");
        }
        ::close(fd);
        // Must follow the claim. A recorder's film is on disk before its claim is released, so a
        // name that was free to claim can still have a film that the scan missed.
        if (!fs::exists(film, ec)) return film;
        fs::remove(claim, ec);  // the film of a recorder that has just finished
    }
    throw std::runtime_error("无法在 " + out_dir_.string() + " 取得录屏文件名");
}

std::vector<std::string> JiluPaiChaRecorder::_build_ffmpeg_cmd(const fs::path& ffmpeg, const fs::path& output) const {
    // Options ahead of "-i" apply to the grab, those after it to the encoder. The keyframe
    // distance is two seconds but at least 30 frames: 60 at 30 fps, 30 at 15 fps. With +faststart
    // ffmpeg rewrites the file when it finishes, work that falls into the wait after "q".
    std::string display = options_.display;
    if (display.empty()) {
        const char* env = std::getenv("DISPLAY");
        display = env && *env ? env : ":0";
    }
    // Never overwrites: the name is claimed, and a film already there stays.
    return {ffmpeg.string(),
            "-n",
            "-loglevel",
            "error",
            "-f",
            "x11grab",
            "-framerate",
            std::to_string(framerate_),
            "-draw_mouse",
            "1",
            "-i",
            display,
            "-vf",
            _scale_pad_4k_filter(width_, height_),
            "-c:v",
            "libx264",
            "-preset",
            preset_,
            "-crf",
            std::to_string(crf_),
            "-pix_fmt",
            pix_fmt_,
            "-profile:v",
            "high",
            "-level:v",
            "5.1",
            "-tag:v",
            "avc1",
            "-tune",
            "animation",
            "-g",
            std::to_string(std::max(30, framerate_ * 2)),
            "-threads",
            "0",
            "-movflags",
            "+faststart",
            output.string()};
}

// Returns whether ffmpeg has ended. "q" on its input makes it write the MP4 index before leaving;
// killed without that, the film usually cannot be played.
bool JiluPaiChaRecorder::_graceful_ffmpeg_stop(platform::ChildProcess& process) {
    if (!process.running()) return true;
    (void)process.write_stdin("q\n");
    process.close_stdin();
    // Measured on the real clock and not on options_.steady_now, so a substituted clock that
    // stands still cannot keep this loop going.
    const auto deadline = std::chrono::steady_clock::now() + options_.stop_wait;
    while (process.running()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Waits in slices of at most 250 ms, the last one cut to the time left, so the deadline is
        // not overrun by a full slice.
        process.wait(std::min<std::chrono::milliseconds>(250ms, left));
    }
    return !process.running();
}

// Asks first and allows 5 s, then forces the end and allows 3 s more.
void JiluPaiChaRecorder::_force_kill_ffmpeg(platform::ChildProcess& process) {
    process.terminate();
    if (process.wait(5s)) return;
    process.terminate(true);
    process.wait(3s);
}

// The caller must hold lock_. Returns the film's path if it was kept, also when the file exists
// but is suspiciously small, so the caller has to test the size before cutting.
std::optional<fs::path> JiluPaiChaRecorder::_stop_under_lock(bool wait, bool save) {
    std::unique_ptr<platform::ChildProcess> process = std::move(process_);
    std::optional<fs::path> path = std::move(path_);
    process_.reset();
    // A moved-from optional still counts as holding a value; without the reset current_path would
    // go on reporting a path.
    path_.reset();
    if (!process) {
        release_claim(path);
        return std::nullopt;
    }
    if (process->running()) {
        if (!_graceful_ffmpeg_stop(*process)) {
            _log("⚠️ jilupaicha ffmpeg 未在时限内正常退出，尝试强制结束（文件可能不完整）", LogLevel::Warning);
            _force_kill_ffmpeg(*process);
        } else if (wait) {
            process->wait(5s);
        }
    }
    // Read before the process is reaped, so that the group unwatched is the one that start
    // registered.
    const int group = process->process_group();
    process->stop(0ms, 1000ms);  // reaps it (and anything left in its group)
    if (group > 0) platform::unwatch_process_group(group);
    // Comes after the end of ffmpeg: from here on the film itself keeps the name taken.
    release_claim(path);

    std::error_code ec;
    if (!save) {
        if (path) fs::remove(*path, ec);
        _log("🎬 手动停止，已丢弃当前录屏（未保存）", LogLevel::Info);
        return std::nullopt;
    }
    if (path && fs::exists(*path, ec) && file_size_or_zero(*path) > JILUPAICHA_MIN_SAVED_BYTES) {
        _log("✅ jilupaicha 录屏已保存: " + path->string(), LogLevel::Success);
        return path;
    }
    if (path) {
        _log("⚠️ jilupaicha 录屏文件过小或缺失: " + path->string(), LogLevel::Warning);
        if (fs::exists(*path, ec)) return path;
    }
    return std::nullopt;
}

bool JiluPaiChaRecorder::start(const std::string& mode_key) {
    // Held for the whole start, including the wait for an earlier recording, so mark and is_active
    // can block that long.
    std::lock_guard lock(lock_);
    (void)_stop_under_lock(true, true);  // an earlier recording stays, uncut
    marks_.clear();
    started_.reset();

    const std::optional<fs::path> ffmpeg = options_.find_ffmpeg();
    if (!ffmpeg) {
        _log("❌ jilupaicha：未找到 ffmpeg，请将 ffmpeg 放在程序目录", LogLevel::Error);
        return false;
    }
    // Declared outside the try so that the handler can release it; a claim left behind would go on
    // using up its number.
    std::optional<fs::path> claimed;
    try {
        claimed = _claim_output_path(mode_key);
        const fs::path output = *claimed;
        std::vector<std::string> cmd = _build_ffmpeg_cmd(*ffmpeg, output);
        platform::ChildOptions o;
        // The pipe carries the "q" of a clean stop, and the separate group lets the child be
        // watched and ended together with anything it starts.
        o.pipe_stdin = true;
        o.new_process_group = true;
        std::string error;
        auto process = platform::ChildProcess::start(cmd.front(), {cmd.begin() + 1, cmd.end()}, o, &error);
        if (!process) throw std::runtime_error(error.empty() ? "ffmpeg 无法启动" : error);
        if (process->process_group() > 0) platform::watch_process_group(process->process_group());
        process_ = std::move(process);
        path_ = output;
        ffmpeg_ = ffmpeg;
        // Zero of the stage marks, taken just after the launch and not at ffmpeg's first frame.
        started_ = options_.steady_now();
        const auto [dw, dh] = _get_virtual_desktop_size(options_.display);
        _log("🎬 jilupaicha 录屏已开始 → " + output.filename().string() + " (" + std::to_string(width_) + "×" +
                 std::to_string(height_) + " CRF" + std::to_string(crf_) + " " + pix_fmt_ + "，采集桌面 " +
                 std::to_string(dw) + "×" + std::to_string(dh) + "，" + std::to_string(framerate_) +
                 "fps，系统播放器可播)",
             LogLevel::Info);
        return true;
    } catch (const std::exception& e) {
        process_.reset();
        path_.reset();
        release_claim(claimed);
        _log(std::string("❌ jilupaicha 启动录屏失败: ") + e.what(), LogLevel::Error);
        return false;
    }
}

void JiluPaiChaRecorder::mark(const std::string& label) {
    const std::string clean = text::trim(label);
    if (clean.empty()) return;
    std::lock_guard lock(lock_);
    if (!process_ || !started_ || !process_->running()) return;
    const double t = std::max(
        0.0, std::chrono::duration<double>(options_.steady_now() - *started_).count());
    // Drops a repeat of the last label within 0.05 s: the same label at 12.00 and 12.03 is stored
    // once, at 12.10 again. A different label is kept even at the same moment.
    if (!marks_.empty() && marks_.back().label == clean && std::abs(marks_.back().t - t) <= 0.05) return;
    marks_.push_back({t, clean});
}

// Ends the process under lock_, then cuts without it, so a new recording can start during the cut.
// Returns the uncut recording, whether or not the cut worked.
std::optional<fs::path> JiluPaiChaRecorder::stop(bool wait, bool save) {
    std::optional<fs::path> saved;
    std::vector<StageMark> marks;
    std::optional<fs::path> ffmpeg;
    {
        std::lock_guard lock(lock_);
        saved = _stop_under_lock(wait, save);
        // Taken out under the lock, so marks of a recording started during the cut cannot mix with
        // these.
        marks = std::move(marks_);
        marks_.clear();
        started_.reset();
        ffmpeg = ffmpeg_;
    }
    if (save && saved && file_size_or_zero(*saved) > JILUPAICHA_MIN_SAVED_BYTES) {
        // Through _log, so that a detach waits for the line and holds for the rest of the cut.
        const ToolLog log = [this](const std::string& message, LogLevel level, bool show) { _log(message, level, show); };
        try {
            (void)export_step_cut(*saved, marks, log, ffmpeg);
        } catch (const std::exception& e) {
            _log(std::string("⚠️ jilupaicha 分段裁剪失败，已保留原片: ") + e.what(), LogLevel::Warning);
        }
    }
    return saved;
}

}  // namespace quorrel::tools
