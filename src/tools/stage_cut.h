#pragma once
// The stage cut of a saved desktop recording: the stretches in which the screen hardly changes
// are cut down to a short freeze, what remains is split by the stage marks taken during the
// recording, and a smooth 1920 × 1080 film, a stage list (阶段.txt) and one clip per stage are
// written into "<recording stem>_cut" beside the recording. The recording is never changed.
// Every picture operation is an ffmpeg or ffprobe child process (argument lists, no shell).
#include "engine/engine_types.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::tools {

using engine::LogLevel;

// The log callback of the recorder and its exports: the message, its level and whether an INFO
// line is to be shown in the window. Failures of the callback are ignored.
using ToolLog = engine::RecorderLog;

// Calls the callback (if any), ignoring what it throws.
void tool_log(const ToolLog& log, const std::string& message, LogLevel level, bool show = false);

inline constexpr int JILUPAICHA_ANALYSIS_FPS = 8;
inline constexpr double JILUPAICHA_STILL_MIN_SEC = 1.0;
inline constexpr double JILUPAICHA_STILL_KEEP_SEC = 0.45;
inline constexpr int JILUPAICHA_SMOOTH_W = 1920;
inline constexpr int JILUPAICHA_SMOOTH_H = 1080;
// Analysis frames: 640 × 360 pixels of 8-bit gray.
inline constexpr int ANALYSIS_W = 640;
inline constexpr int ANALYSIS_H = 360;
inline constexpr std::size_t ANALYSIS_FRAME_BYTES = static_cast<std::size_t>(ANALYSIS_W) * ANALYSIS_H;
// Pieces encoded per ffmpeg run.
inline constexpr std::size_t PIECES_PER_PART = 30;

inline constexpr const char* SMOOTH_FILM_NAME = "流畅.mp4";
inline constexpr const char* STAGE_LIST_NAME = "阶段.txt";

// A stage mark: seconds since the recording started and the stage's label.
struct StageMark {
    double t = 0;
    std::string label;
    bool operator==(const StageMark&) const = default;
};

struct TimeRange {
    double start = 0;
    double end = 0;
    bool operator==(const TimeRange&) const = default;
};

struct StageWindow {
    double start = 0;
    double end = 0;
    std::string label;
    bool operator==(const StageWindow&) const = default;
};

// ---- Finding ffmpeg

// ffmpeg in the program folder, its "bin", the "bin" of any "ffmpeg-*-essentials_build" folder
// in it, then on the system path; none when missing. Empty program_dir: the running program's
// folder.
std::optional<std::filesystem::path> find_ffmpeg(const std::filesystem::path& program_dir = {});
// ffprobe beside the given ffmpeg, else on the system path.
std::optional<std::filesystem::path> find_ffprobe(const std::optional<std::filesystem::path>& ffmpeg);

// The Jianying draft export program (jianying_draft) a user can run on a cut folder: beside the
// program in `program_dir` (the installed layout), else in the build tree `build_root` of a
// development run (apps/jianying_draft/jianying_draft), else on `search_path` (as PATH holds
// it); none when it is nowhere.
std::optional<std::filesystem::path> find_jianying_draft_program(const std::filesystem::path& program_dir,
                                                                 const std::optional<std::filesystem::path>& build_root,
                                                                 const std::string& search_path);
// The same for the running program.
std::optional<std::filesystem::path> find_jianying_draft_program();

// ---- The export

// Cuts the recording; the path of 流畅.mp4, or none when nothing was exported. Without an
// ffmpeg given, the lookup above is used.
std::optional<std::filesystem::path> export_step_cut(const std::filesystem::path& recording,
                                                     const std::vector<StageMark>& marks, const ToolLog& log = {},
                                                     std::optional<std::filesystem::path> ffmpeg = std::nullopt);

// Spans (seconds) in which the picture stands still, judged on gray frames at `fps`.
std::vector<TimeRange> detect_still_spans(const std::filesystem::path& recording, const std::filesystem::path& ffmpeg,
                                          int fps = JILUPAICHA_ANALYSIS_FPS);
std::vector<TimeRange> keep_ranges_from_stills(double duration, const std::vector<TimeRange>& stills,
                                               double min_still = JILUPAICHA_STILL_MIN_SEC,
                                               double keep_head = JILUPAICHA_STILL_KEEP_SEC);
std::vector<StageWindow> step_windows(const std::vector<StageMark>& marks, double duration);
// The parts of the ranges inside [start, end] that are at least 0.12 s long.
std::vector<TimeRange> _intersect_ranges(const std::vector<TimeRange>& ranges, double start, double end);
// Seconds; 0 when the length cannot be read.
double _media_duration(const std::filesystem::path& media, const std::optional<std::filesystem::path>& ffprobe,
                       const std::optional<std::filesystem::path>& ffmpeg);
void _encode_pieces(const std::filesystem::path& source, const std::vector<TimeRange>& pieces,
                    const std::filesystem::path& target, const std::filesystem::path& ffmpeg);
void _concat_copy(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& target,
                  const std::filesystem::path& ffmpeg);
// Runs ffmpeg (time-out 1200 s); a non-zero exit throws with ffmpeg's error text.
void _run_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args);
std::string _smooth_scale_filter();
std::string _format_clock(double seconds);
// True when the frame moved against the previous one.
bool _frame_is_motion(std::string_view frame, std::string_view previous);
std::string _safe_clip_name(int number, const std::string& label);

// The decimal text of a number as the stage list and ffmpeg arguments use it.
std::string fixed_text(double value, int decimals);

}  // namespace quorrel::tools
