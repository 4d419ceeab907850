#pragma once
// The Jianying draft writer: the stage clips of one stage-cut folder become a project of the
// Jianying video editor (project format 8.9): the clips in order on a video track with a short
// zoom-in at each start and a dissolve between them, each stage's label as a title over its
// clip; the project is registered first in Jianying's local project list. A standalone export
// for a "_cut" folder; no step of a run calls it. Only the folders, file names and fields
// written here are relied on.
#include "foundation/json_util.h"
#include "tools/stage_cut.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::tools {

// Jianying's resource id of the dissolve transition.
inline constexpr const char* _DISSOLVE_EFFECT_ID = "321577";

// Jianying's projects folder: "JianyingPro Drafts" in the home folder.
std::filesystem::path default_draft_root();
// Jianying's project registry: root_meta_info.json in JianyingPro/User Data/Projects/
// com.lveditor.draft of the user's data folder (XDG_DATA_HOME, else ~/.local/share).
std::filesystem::path default_meta_path();

struct VideoProbe {
    double duration = 0;
    int width = 1920;
    int height = 1080;
};

struct StageClip {
    std::string label;
    std::filesystem::path path;
    double duration = 0;
};

struct JianyingOptions {
    std::filesystem::path draft_root;  // empty: default_draft_root()
    std::filesystem::path meta_path;   // empty: default_meta_path()
    // Now; default: the system clock.
    std::function<std::chrono::system_clock::time_point()> now;
    // A fresh id; default: a random UUID in upper case.
    std::function<std::string()> new_id;
    // The first video stream's size and the container's duration; default: ffprobe.
    std::function<VideoProbe(const std::filesystem::path&)> probe;
    // ffmpeg for the cover; default: find_ffmpeg(); none: no cover.
    std::function<std::optional<std::filesystem::path>()> find_ffmpeg;
};

// Seconds → whole microseconds, rounded, not below 0.
long long _us(double seconds);
// A fresh random UUID in upper case.
std::string _uid();
// ffprobe's answer for the file (time-out 30 s); the defaults for what it does not give.
VideoProbe _probe_video(const std::filesystem::path& file, const std::optional<std::filesystem::path>& ffprobe);

// The clips of the cut folder ("NN_*.mp4" in name order) with their labels from 阶段.txt (else
// the file name after its first "_"); clips of 0.05 s or less are left out.
std::vector<StageClip> _stage_clips(const std::filesystem::path& cut_dir, const JianyingOptions& options = {});
// "录屏{month}月{day}日-{nnn}" for a recorder's cut folder, else "录屏_{name}".
std::string _draft_name_from_cut(const std::filesystem::path& cut_dir);
// The zoom of a clip: two keyframe groups (scale X, scale Y); empty under 1.5 s.
Json _zoom_keyframes(double duration, const JianyingOptions& options = {});

// The project record (draft_content.json).
Json build_draft_content(const std::vector<StageClip>& clips, const std::string& project_id,
                         const JianyingOptions& options = {});

// Writes and registers the project; its folder, or none when nothing was written. A failure
// while writing the project files reaches the caller.
std::optional<std::filesystem::path> publish_jianying_draft(const std::filesystem::path& cut_dir,
                                                            const ToolLog& log = {}, JianyingOptions options = {});

// Compact JSON with a blank after each comma and colon.
std::string _dump_spaced(const Json& value);

// The command-line export (the program jianying_draft): every argument is a cut folder, each
// written as one project into the options' folders (default_draft_root() and
// default_meta_path() when empty). The export's lines go to `out`, warnings and failures to
// `err`. Exit status: 0 when every folder gave a project, 1 when one did not, 2 without a
// folder (or with -h/--help: the usage, status 0).
int jianying_draft_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                        JianyingOptions options = {});

}  // namespace quorrel::tools
