#pragma once
// The slide-video maker: up to six local main images of a product become a square 12-second MP4
// with background music. All picture and sound work is done by ffmpeg and ffprobe, run as child
// processes (argument lists, never a shell), one per step, in a temporary folder.
//
// Return values report what ffmpeg answered. A child process that overruns its time limit or
// cannot be started raises ChildProcessError; an overrunning child (and its process group) is
// killed and reaped first, so nothing is left running when the error reaches the caller.
#include "services/media_log.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorrel::services {

class ChildProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Folders searched for ffmpeg and ffprobe (after the system search path), duplicates by
// resolved path dropped: SMT_FFMPEG_DIR, FFMPEG_DIR and IMAGE_SLIDE_FFMPEG_DIR when they name
// existing folders (trimmed, leading ~ expanded), the program's folder, its resource folder,
// the working folder.
std::vector<std::filesystem::path> ffmpeg_search_roots();
// Each root, then bin, ffmpeg, tools, ffmpeg/bin, tools/ffmpeg below it (existing ones), then
// every ffmpeg-*-essentials_build/bin directly below it.
std::vector<std::filesystem::path> ffmpeg_candidate_dirs(const std::filesystem::path& root);

// The program on the system search path (an executable regular file), like `which`.
std::optional<std::filesystem::path> on_search_path(const std::string& name);
// The same on the search path given (folders separated by ":", as PATH holds them).
std::optional<std::filesystem::path> on_search_path(const std::string& name, const std::string& search_path);

std::optional<std::filesystem::path> find_ffmpeg();
std::optional<std::filesystem::path> find_ffprobe();
// Log text naming the folders searched and sample paths for a "not found" message.
std::string ffmpeg_probe_not_found_details();

// Path of assets/bgm/BGM{slot}.MP3 (or .mp3) under the first search root that has it; slots
// 1 to 3 only.
std::optional<std::filesystem::path> resolve_preset_bgm_mp3(int slot);

// Time limits of the child processes.
inline constexpr std::chrono::seconds FFPROBE_TIMEOUT{60};
inline constexpr std::chrono::seconds FFMPEG_SHORT_TIMEOUT{120};
inline constexpr std::chrono::seconds FFMPEG_LONG_TIMEOUT{180};

struct ChildRun {
    int exit_code = -1;
    std::string output;  // stdout (and stderr when merged), decoded leniently
};
// Runs the program with the arguments, waiting at most `limit`. Overrun: the child's process
// group is killed and reaped, then ChildProcessError. A child that cannot be started raises it
// too. With merge_stderr the error output is collected with stdout; without, it is discarded.
ChildRun run_child_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit, const std::filesystem::path& working_dir = {},
                           bool merge_stderr = true);

// Duration of a media file in seconds through ffprobe; none on any failure.
std::optional<double> probe_media_duration(const std::filesystem::path& ffprobe, const std::filesystem::path& media);

// The six images of the video: existing files in order, the last repeated up to six, at most
// six; empty when none exists.
std::vector<std::string> pick_six_images(const std::vector<std::string>& image_paths);

// The 12-second AAC music track for the mode (see normalize_bgm_mode). True when written.
bool prepare_bgm_aac_twelve_seconds(const std::string& bgm_mode, const std::optional<std::string>& custom_mp3,
                                    const std::filesystem::path& out_aac, const std::filesystem::path& ffmpeg,
                                    const MediaLogFn& log_fn = {});

// The slide video. True when the MP4 was written.
bool build_slideshow_mp4(const std::vector<std::string>& image_paths, const std::filesystem::path& output_mp4,
                         const std::string& bgm_mode = "preset_1",
                         const std::optional<std::string>& custom_mp3 = std::nullopt, const MediaLogFn& log_fn = {});

// The -vf chain of one 2-second segment.
std::string slide_segment_filter(double fade_in, double fade_out);

}  // namespace quorrel::services
