/*
 * Turns a screen recording and its stage marks into a shorter film without the idle stretches, a
 * list of the stages and one clip per stage. export_step_cut drives it: the marks become time
 * windows, the detected still spans become the ranges to keep, and the overlap of both gives each
 * stage its pieces. The pieces are encoded in batches, joined without another encoding, and the
 * clips are copied out of the joined film. The ffmpeg helpers throw on failure; the export catches
 * that, logs it and leaves the recording as it was. The rest finds the programs and holds small
 * rules for names and times.
 */
#include "tools/stage_cut.h"

#include "foundation/diag_log.h"
#include "foundation/json_util.h"
#include "foundation/text_util.h"
#include "platform/child_process.h"
#include "platform/platform.h"
#include "services/slide_video.h"
#include "tools/jianying_draft.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quorrel::tools {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The text in single quotes for a POSIX shell (a quote inside becomes '\'').
std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Directories usually carry the execute bit too, so the test for a regular file is needed beside
// access.
bool runnable_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The part film, its filter script and the concat listing share the film's folder.
fs::path with_suffix(const fs::path& p, const std::string& suffix) {
    // Only the last extension is replaced: "_part_00.mp4" with ".filter.txt" gives
    // "_part_00.filter.txt".
    fs::path out = p;
    out.replace_extension(suffix);
    return out;
}

// Used for cleaning up, also inside catch blocks, where a new exception would hide the first one.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

// An exception from the log function is dropped, so a broken log cannot stop an export.
void tool_log(const ToolLog& log, const std::string& message, LogLevel level, bool show) {
    if (!log) return;
    try {
        log(message, level, show);
    } catch (...) {
    }
}

std::string fixed_text(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// ---------------------------------------------------------------------------------------------
// Finding ffmpeg

std::optional<fs::path> find_ffmpeg(const fs::path& program_dir) {
    // The program folder goes before the search path, so an ffmpeg shipped beside the program wins
    // over an installed one.
    const fs::path root = program_dir.empty() ? platform::executable_dir() : program_dir;
    for (const fs::path& candidate : {root / "ffmpeg", root / "bin" / "ffmpeg"}) {
        if (runnable_file(candidate)) return candidate;
    }
    std::vector<fs::path> builds;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory(ec) && text::regex_full_match(name, "ffmpeg-.*-essentials_build")) builds.push_back(it->path());
    }
    // Directory order is arbitrary; sorting makes the choice among several builds repeatable, the
    // first by name that holds a runnable ffmpeg.
    std::sort(builds.begin(), builds.end());
    for (const fs::path& dir : builds) {
        if (runnable_file(dir / "bin" / "ffmpeg")) return dir / "bin" / "ffmpeg";
    }
    return services::on_search_path("ffmpeg");
}

// Prefers the ffprobe next to the chosen ffmpeg, so that both normally come from the same build,
// and then tries the search path.
std::optional<fs::path> find_ffprobe(const std::optional<fs::path>& ffmpeg) {
    if (ffmpeg) {
        const fs::path beside = ffmpeg->parent_path() / (ffmpeg->filename() == "ffmpeg.exe" ? "ffprobe.exe" : "ffprobe");
        if (runnable_file(beside)) return beside;
    }
    return services::on_search_path("ffprobe");
}

std::optional<fs::path> find_jianying_draft_program(const fs::path& program_dir, const std::optional<fs::path>& build_root,
                                                    const std::string& search_path) {
    // Order of choice: beside the running program, in the build tree if one is given, then along
    // search_path.
    if (runnable_file(program_dir / "jianying_draft")) return program_dir / "jianying_draft";
    if (build_root) {
        const fs::path built = *build_root / "apps" / "jianying_draft" / "jianying_draft";
        if (runnable_file(built)) return built;
    }
    return services::on_search_path("jianying_draft", search_path);
}

// The build tree is offered in a development run only, and an unset PATH counts as empty.
std::optional<fs::path> find_jianying_draft_program() {
    const char* path = std::getenv("PATH");
    return find_jianying_draft_program(
        platform::executable_dir(),
        platform::is_development_run() ? std::optional<fs::path>(platform::build_root()) : std::nullopt,
        path ? path : "");
}

// ---------------------------------------------------------------------------------------------
// Small rules

std::string _format_clock(double seconds) {
    // The limit is tested before rounding: 89.6 gives "90秒", while 90 gives "1.5分钟".
    if (seconds < 90) return fixed_text(seconds, 0) + "秒";
    return fixed_text(seconds / 60, 1) + "分钟";
}

// Number 3 with the label " a/b c " gives "03_a_b_c.mp4". The leading number keeps the clips in
// stage order when sorted by name, and _stage_clips relies on this "NN_*.mp4" form.
std::string _safe_clip_name(int number, const std::string& label) {
    std::string name = text::trim(label);
    name = text::regex_replace(name, R"([\\/:*?"<>|\r\n\t]+)", "_");
    name = text::regex_replace(name, R"(\s+)", "_");
    // Removes dots and underscores at both ends. A label of nothing but forbidden characters, such
    // as "/", becomes "_" above and empty here, and ends as "step".
    name = text::regex_replace(name, R"(^[._]+|[._]+$)", "");
    name = text::char_prefix(name, 40);
    if (name.empty()) name = "step";
    char num[16];
    std::snprintf(num, sizeof num, "%02d", number);
    return std::string(num) + "_" + name + ".mp4";
}

// Every part film passes through this filter and so gets the same frame size, which the joining by
// stream copy in _concat_copy needs.
std::string _smooth_scale_filter() {
    const std::string w = std::to_string(JILUPAICHA_SMOOTH_W);
    const std::string h = std::to_string(JILUPAICHA_SMOOTH_H);
    return "scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease:flags=fast_bilinear,pad=" + w + ":" + h +
           ":(ow-iw)/2:(oh-ih)/2:color=black";
}

// Frames that cannot be compared count as motion, so doubt leads to keeping footage. Otherwise 36
// pixels must differ by more than 28 grey levels, which lets small changes such as a blinking
// cursor pass as still.
bool _frame_is_motion(std::string_view frame, std::string_view previous) {
    if (frame.empty() || previous.empty() || frame.size() != previous.size()) return true;
    int changed = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // Plain char may be signed: grey 130 against 120 would read as -126 against 120, a jump of
        // 246 in place of 10.
        const int d = static_cast<int>(static_cast<unsigned char>(frame[i])) -
                      static_cast<int>(static_cast<unsigned char>(previous[i]));
        if (d > 28 || d < -28) {
            if (++changed >= 36) return true;
        }
    }
    return false;
}

// With min_still 2 and keep_head 1, a still from 5 to 15 in a film of 20 s cuts 6 to 15 and keeps
// 0 to 6 and 15 to 20. The stills must come in order of their start.
std::vector<TimeRange> keep_ranges_from_stills(double duration, const std::vector<TimeRange>& stills,
                                               double min_still, double keep_head) {
    std::vector<TimeRange> keep;
    // Written as a negated comparison so that a NaN duration also ends here.
    if (!(duration > 0.2)) return keep;
    std::vector<TimeRange> cuts;
    for (const TimeRange& s : stills) {
        const double a = std::clamp(s.start, 0.0, duration);
        const double b = std::clamp(s.end, 0.0, duration);
        if (b - a < min_still) continue;
        // The first keep_head seconds of a still remain, so the screen it settled on stays visible
        // for a moment; a remainder under 0.2 s is not worth a cut.
        const double from = std::min(a + keep_head, b);
        if (b - from >= 0.2) cuts.push_back({from, b});
    }
    // End of the footage dealt with so far. The max below keeps it from going back when cuts
    // overlap, and gaps of 0.08 s or less between cuts are dropped.
    double cursor = 0;
    for (const TimeRange& c : cuts) {
        if (c.start > cursor + 0.08) keep.push_back({cursor, c.start});
        cursor = std::max(cursor, c.end);
    }
    if (duration > cursor + 0.08) keep.push_back({cursor, duration});
    // Reached when the cuts leave nothing, as with a very small keep_head and a still over the
    // whole film; a short opening piece is returned so that the result is not empty.
    if (keep.empty()) keep.push_back({0, std::min(duration, keep_head)});
    return keep;
}

// Marks A at 2 s and B at 10 s in a film of 30 s give A 0 to 10 and B 10 to 30. Marks must be in
// time order.
std::vector<StageWindow> step_windows(const std::vector<StageMark>& marks, double duration) {
    std::vector<StageWindow> windows;
    if (!(duration > 0.2)) return windows;
    std::vector<StageMark> usable;
    for (const StageMark& m : marks) {
        // Drops times that are not finite and marks in the last 0.05 s, which would open a window
        // with next to nothing in it.
        if (!std::isfinite(m.t) || !(m.t < duration - 0.05)) continue;
        std::string label = text::trim(m.label);
        usable.push_back({std::max(0.0, m.t), label.empty() ? "阶段" : label});
    }
    for (std::size_t k = 0; k < usable.size(); ++k) {
        // The first window starts at 0 whatever its mark says, so footage before the first mark
        // belongs to the first stage.
        const double start = k == 0 ? 0.0 : usable[k].t;
        const double end = k + 1 < usable.size() ? usable[k + 1].t : duration;
        // Of two marks at the same moment the earlier one would get an empty window and is left
        // out; the later one takes the time that follows.
        if (end > start) windows.push_back({start, end, usable[k].label});
    }
    if (windows.empty()) windows.push_back({0, duration, "全程"});
    return windows;
}

// Splits a kept range at stage borders: 0 to 12 against windows 0 to 10 and 10 to 30 gives 0 to 10
// and 10 to 12. Slivers under 0.12 s are dropped.
std::vector<TimeRange> _intersect_ranges(const std::vector<TimeRange>& ranges, double start, double end) {
    std::vector<TimeRange> out;
    for (const TimeRange& r : ranges) {
        const double a = std::max(r.start, start);
        const double b = std::min(r.end, end);
        if (b - a >= 0.12) out.push_back({a, b});
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// ffmpeg runs

void _run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& args) {
    // Each run may take up to 20 minutes. An exit code other than 0 becomes an exception carrying
    // the output as one line of at most 400 characters.
    const services::ChildRun run = services::run_child_process(ffmpeg, args, 1200s, {}, true);
    if (run.exit_code == 0) return;
    std::string text = text::trim(text::regex_replace(run.output, R"(\s+)", " "));
    if (text.empty()) text = "ffmpeg exit " + std::to_string(run.exit_code);
    throw std::runtime_error(text::char_prefix(text, 400));
}

// Asks ffprobe first, then reads ffmpeg's own file summary. A result of 0 means unknown, which
// export_step_cut treats like a film that is too short.
double _media_duration(const fs::path& media, const std::optional<fs::path>& ffprobe,
                       const std::optional<fs::path>& ffmpeg) {
    if (ffprobe) {
        try {
            const services::ChildRun r = services::run_child_process(
                *ffprobe,
                {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
                 media.string()},
                60s, {}, false);
            const std::string out = text::trim(r.output);
            char* end = nullptr;
            const double v = std::strtod(out.c_str(), &end);
            // The whole answer must be a number: for "N/A" strtod stops at the start, and the
            // ffmpeg way is tried.
            if (r.exit_code == 0 && !out.empty() && end && *end == '\0' && std::isfinite(v)) return std::max(0.0, v);
        } catch (const std::exception&) {
        }
    }
    if (ffmpeg) {
        // Without an output file ffmpeg prints the summary and exits with an error, so the exit
        // code is not looked at. "Duration: 00:01:02.50" gives 62.5.
        try {
            const services::ChildRun r =
                services::run_child_process(*ffmpeg, {"-hide_banner", "-i", media.string()}, 60s, {}, true);
            if (auto m = text::regex_captures(r.output, R"(Duration:\s*(\d+):(\d+):(\d+(?:\.\d+)?))")) {
                return std::max(0.0, std::stod((*m)[1]) * 3600 + std::stod((*m)[2]) * 60 + std::stod((*m)[3]));
            }
        } catch (const std::exception&) {
        }
    }
    return 0;
}

// Has ffmpeg decode the film to small grey frames at fps per second and compares each with the one
// before it. An empty result, also when ffmpeg cannot start, means that nothing is cut.
std::vector<TimeRange> detect_still_spans(const fs::path& recording, const fs::path& ffmpeg, int fps) {
    std::vector<TimeRange> spans;
    std::error_code ec;
    if (ffmpeg.empty() || !fs::exists(recording, ec) || fps <= 0) return spans;
    platform::ChildOptions o;
    o.pipe_stdout = true;
    o.new_process_group = true;
    const std::string filter = "fps=" + std::to_string(fps) + ",scale=" + std::to_string(ANALYSIS_W) + ":" +
                               std::to_string(ANALYSIS_H) + ":flags=fast_bilinear,format=gray";
    auto child = platform::ChildProcess::start(
        ffmpeg, {"-nostdin", "-v", "error", "-i", recording.string(), "-an", "-vf", filter, "-f", "rawvideo", "-pix_fmt",
                 "gray", "pipe:1"},
        o);
    if (!child) return spans;
    const int group = child->process_group();
    // Remembered so that the group is unwatched at the end only if it was really registered.
    const bool watched = group > 0 && platform::watch_process_group(group);

    // The comparison is with the previous frame, not with the start of the still, so a slow change
    // that stays under the threshold counts as still.
    std::string previous;
    double open_at = 0;
    bool open = false;
    long frames = 0;
    while (true) {
        // One grey pixel is one byte, so ANALYSIS_FRAME_BYTES must equal ANALYSIS_W × ANALYSIS_H
        // or the frames would drift apart. A short read is the end of the stream or a time-out;
        // the incomplete frame is dropped.
        std::string frame = child->read_bytes(ANALYSIS_FRAME_BYTES, 120s);
        if (frame.size() < ANALYSIS_FRAME_BYTES) break;
        if (frames > 0) {
            const bool moving = _frame_is_motion(frame, previous);
            if (!moving && !open) {
                open = true;
                // A still begins at the earlier of two equal frames. At 4 fps, frame 8 equal to
                // frame 7 opens it at 7/4 = 1.75 s, and motion in frame 20 closes it at 5 s.
                open_at = static_cast<double>(frames - 1) / fps;
            }
            if (moving && open) {
                spans.push_back({open_at, static_cast<double>(frames) / fps});
                open = false;
            }
        }
        previous = std::move(frame);
        ++frames;
    }
    // A still that lasts to the final frame has no motion to close it, so it ends with the frames
    // read.
    if (open) spans.push_back({open_at, static_cast<double>(frames) / fps});
    if (!child->wait(30s)) diag::warning("jilupaicha: still analysis did not end; killed");
    child->stop(0ms, 1000ms);
    if (watched) platform::unwatch_process_group(group);
    return spans;
}

// Encodes the pieces, in the given order, into one film without sound. A keyframe every 8 frames
// lets the later stream copies, which can start only at a keyframe, begin close to the stage
// borders.
void _encode_pieces(const fs::path& source, const std::vector<TimeRange>& pieces, const fs::path& target,
                    const fs::path& ffmpeg) {
    if (pieces.empty()) throw std::runtime_error("no pieces to encode");
    const std::vector<std::string> encode = {"-an",     "-c:v",        "libx264", "-preset",   "veryfast",
                                             "-crf",    "20",          "-pix_fmt", "yuv420p",  "-g",
                                             "8",       "-keyint_min", "8",       "-movflags", "+faststart",
                                             target.string()};
    std::vector<std::string> args = {"-y", "-v", "error"};
    // A single piece needs no filter graph; seeking is enough.
    if (pieces.size() == 1) {
        const TimeRange& p = pieces.front();
        const double length = std::max(0.1, p.end - p.start);
        const std::vector<std::string> seek = {"-ss", fixed_text(p.start, 3), "-t", fixed_text(length, 3)};
        const std::vector<std::string> input = {"-i", source.string()};
        // After the input, ffmpeg decodes and throws away everything before the piece; in front of
        // it, it jumps close to the place first, which matters for long recordings.
        if (length < 3.0) {  // exact: seek after the input
            args.insert(args.end(), input.begin(), input.end());
            args.insert(args.end(), seek.begin(), seek.end());
        } else {  // fast: seek before the input
            args.insert(args.end(), seek.begin(), seek.end());
            args.insert(args.end(), input.begin(), input.end());
        }
        args.insert(args.end(), {"-vf", _smooth_scale_filter()});
        args.insert(args.end(), encode.begin(), encode.end());
        _run_ffmpeg(ffmpeg, args);
        return;
    }
    // One trim line per piece, then a concat over all labels. trim keeps the original times, so
    // setpts moves each piece to start at zero as concat expects: a piece from 15 to 20 runs from
    // 0 to 5.
    std::string script;
    std::string labels;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string name = "[v" + std::to_string(i) + "]";
        script += "[0:v]trim=start=" + fixed_text(pieces[i].start, 3) + ":end=" + fixed_text(pieces[i].end, 3) +
                  ",setpts=PTS-STARTPTS" + name + ";\n";
        labels += name;
    }
    script += labels + "concat=n=" + std::to_string(pieces.size()) + ":v=1:a=0[cat];\n[cat]" + _smooth_scale_filter() +
              "[out]\n";
    // Passed as a file, so the command line does not grow with the number of pieces.
    const fs::path script_file = with_suffix(target, ".filter.txt");
    std::string error;
    if (!json::write_text_atomic(script_file, script, &error)) throw std::runtime_error("filter script: " + error);
    args.insert(args.end(), {"-i", source.string(), "-filter_complex_script", script_file.string(), "-map", "[out]"});
    args.insert(args.end(), encode.begin(), encode.end());
    try {
        _run_ffmpeg(ffmpeg, args);
    } catch (...) {
        remove_quietly(script_file);
        throw;
    }
    remove_quietly(script_file);
}

// Joins the parts without encoding them again, which works because _encode_pieces gave them all
// the same codec settings and frame size.
void _concat_copy(const std::vector<fs::path>& parts, const fs::path& target, const fs::path& ffmpeg) {
    const fs::path listing = with_suffix(target, ".concat.txt");
    std::string text;
    for (const fs::path& part : parts) {
        // ffmpeg reads relative entries from the listing's folder, hence absolute paths, which in
        // turn need "-safe 0" below. A quote in a path is closed, escaped and reopened.
        const std::string path = text::replace_all(fs::absolute(part).generic_string(), "'", "'\\''");
        text += "file '" + path + "'\n";
    }
    std::string error;
    if (!json::write_text_atomic(listing, text, &error)) throw std::runtime_error("concat listing: " + error);
    try {
        _run_ffmpeg(ffmpeg, {"-y", "-v", "error", "-f", "concat", "-safe", "0", "-i", listing.string(), "-c", "copy",
                             "-movflags", "+faststart", target.string()});
    } catch (...) {
        remove_quietly(listing);
        throw;
    }
    remove_quietly(listing);
}

// ---------------------------------------------------------------------------------------------
// The export

std::optional<fs::path> export_step_cut(const fs::path& recording, const std::vector<StageMark>& marks,
                                        const ToolLog& log, std::optional<fs::path> ffmpeg) {
    // A missing ffmpeg or recording ends the export without a message; the later ways out write a
    // line to the log.
    if (!ffmpeg) ffmpeg = find_ffmpeg();
    std::error_code ec;
    if (!ffmpeg || !fs::is_regular_file(recording, ec)) return std::nullopt;
    const double duration = _media_duration(recording, find_ffprobe(ffmpeg), ffmpeg);
    if (duration < 1.0) {
        tool_log(log, "⚠️ jilupaicha 录屏太短，跳过分段裁剪", LogLevel::Warning);
        return std::nullopt;
    }
    const std::vector<StageWindow> windows = step_windows(marks, duration);
    tool_log(log, "🎬 jilupaicha 正在按 " + std::to_string(windows.size()) + " 个阶段裁掉空等…", LogLevel::Info, true);

    // The stills are looked for once over the whole recording, and the stages then take their
    // share of the kept ranges.
    const std::vector<TimeRange> keep = keep_ranges_from_stills(duration, detect_still_spans(recording, *ffmpeg));
    struct Stage {
        std::string label;
        std::vector<TimeRange> pieces;
    };
    std::vector<Stage> stages;
    for (const StageWindow& w : windows) {
        auto pieces = _intersect_ranges(keep, w.start, w.end);
        // A stage without kept footage disappears, and the following stages move up in the
        // numbering of list and clips.
        if (!pieces.empty()) stages.push_back({w.label, std::move(pieces)});
    }
    if (stages.empty()) {
        tool_log(log, "⚠️ jilupaicha 没有可导出的步骤画面，已保留原片", LogLevel::Warning);
        return std::nullopt;
    }

    const fs::path out_dir = recording.parent_path() / (recording.stem().string() + "_cut");
    const fs::path film = out_dir / SMOOTH_FILM_NAME;
    std::vector<fs::path> parts;
    std::optional<fs::path> result;
    try {
        fs::create_directories(out_dir);
        // The pieces of all stages in film order. Batches are cut by count alone, so one part may
        // hold the end of one stage and the start of the next; with a batch size of 2, five pieces
        // would make three parts.
        std::vector<TimeRange> all;
        for (const Stage& s : stages) all.insert(all.end(), s.pieces.begin(), s.pieces.end());
        for (std::size_t from = 0; from < all.size(); from += PIECES_PER_PART) {
            char name[32];
            std::snprintf(name, sizeof name, "_part_%02zu.mp4", parts.size());
            // Entered before the encoding, so that a half-written part is also removed at the end
            // if ffmpeg fails.
            parts.push_back(out_dir / name);
            const std::vector<TimeRange> chunk(all.begin() + static_cast<std::ptrdiff_t>(from),
                                               all.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min(all.size(), from + PIECES_PER_PART)));
            _encode_pieces(recording, chunk, parts.back(), *ffmpeg);
        }
        if (parts.size() == 1) {
            // One part already is the film. The rename replaces a film left by an earlier export
            // of the same recording.
            fs::rename(parts.front(), film);
        } else {
            _concat_copy(parts, film, *ffmpeg);
        }

        std::string list;
        std::vector<std::pair<std::string, std::string>> bounds;  // as listed
        // Running time in the cut film, not in the recording. A first stage with pieces 0 to 6 and
        // 15 to 20 is listed as 0.0-11.0s, and a second of 4.5 s as 11.0-15.5s.
        double total = 0;
        for (std::size_t i = 0; i < stages.size(); ++i) {
            double length = 0;
            for (const TimeRange& p : stages[i].pieces) length += p.end - p.start;
            const std::string a = fixed_text(total, 1);
            const std::string b = fixed_text(total + length, 1);
            char num[32];
            std::snprintf(num, sizeof num, "%02zu", i + 1);
            list += std::string(num) + "  " + a + "-" + b + "s  " + stages[i].label + "\n";
            // The rounded texts are kept for cutting the clips, so clip borders and list agree to
            // the digit.
            bounds.emplace_back(a, b);
            total += length;
        }
        std::string error;
        if (!json::write_text_atomic(out_dir / STAGE_LIST_NAME, list, &error)) throw std::runtime_error(error);

        for (std::size_t i = 0; i < stages.size(); ++i) {
            // Caught per clip, so a failure here costs that clip alone and neither the film nor
            // the returned path.
            try {
                _run_ffmpeg(*ffmpeg, {"-y", "-v", "error", "-ss", bounds[i].first, "-to", bounds[i].second, "-i",
                                      film.string(), "-c", "copy", "-avoid_negative_ts", "make_zero",
                                      (out_dir / _safe_clip_name(static_cast<int>(i) + 1, stages[i].label)).string()});
            } catch (const std::exception&) {
                // A failed clip is skipped; the others are still cut.
            }
        }
        tool_log(log,
                 "jilupaicha 流畅成片: " + film.string() + "（" + std::to_string(stages.size()) + " 段，原 " +
                     _format_clock(duration) + " → " + _format_clock(total) + "）",
                 LogLevel::Success);
        // The clips can become a Jianying project: the command that writes it, ready to copy.
        if (const auto program = find_jianying_draft_program())
            tool_log(log,
                     "💡 剪映草稿可用命令生成: " + shell_quoted(program->string()) + " " + shell_quoted(out_dir.string()) +
                         "（写入 " + default_draft_root().string() + "）",
                     LogLevel::Info, true);
        else
            tool_log(log, "💡 未找到剪映草稿程序 jianying_draft，片段目录: " + out_dir.string(), LogLevel::Info, true);
        // Set last, so a path is returned only after film and stage list have been written.
        result = film;
    } catch (const std::exception& e) {
        tool_log(log, std::string("⚠️ jilupaicha 分段裁剪失败，已保留原片: ") + e.what(), LogLevel::Warning);
    }
    // Runs after success and failure alike. A part that was renamed to the film no longer exists
    // under its old name, and removing it does nothing.
    for (const fs::path& p : parts) {
        if (p != film) remove_quietly(p);
    }
    return result;
}

}  // namespace quorrel::tools
