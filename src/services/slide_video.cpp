/*
 * Turns local pictures into a square slide video with music by running ffmpeg as a child process,
 * one run per step. build_slideshow_mp4 drives the work: it finds ffmpeg, renders six silent
 * two-second segments, joins them, has prepare_bgm_aac_twelve_seconds make the sound track, and
 * muxes both into the output. Each step goes through run_child_process, which enforces the time
 * limit and collects the output that failure messages quote. Intermediate files live in a
 * TempFolder that goes away on return or exception, so output_mp4 is the one lasting result. Tool
 * lookup and preset music share the folder list of ffmpeg_search_roots.
 */
#include "services/slide_video.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "platform/child_process.h"
#include "platform/platform.h"
#include "services/bgm_mode.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace quorrel::services {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The callback, when set, takes the message and nothing reaches the program log. Without it,
// levels other than ERROR and WARNING, such as SUCCESS, are logged as info.
void log_line(const MediaLogFn& log_fn, const std::string& message, const std::string& level) {
    if (log_fn) {
        log_fn(message, level);
        return;
    }
    if (level == "ERROR") diag::error(message);
    else if (level == "WARNING") diag::warning(message);
    else diag::info(message);
}

// Invalid UTF-8 bytes dropped.
std::string lenient_utf8(const std::string& bytes) {
    // fromUtf8 turns undecodable bytes into U+FFFD, which the next line removes: "a\xFFb" becomes
    // "ab". A real U+FFFD in the text goes too.
    QString s = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    s.remove(QChar(0xFFFD));
    return s.toStdString();
}

// The error_code form makes a missing or unreadable path answer false instead of throwing.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// Gives different spellings of one folder, such as "/opt/a/../ff" and "/opt/ff", the same path,
// which the duplicate check in ffmpeg_search_roots relies on. If resolving fails, the path is only
// tidied as text.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p.lexically_normal() : r;
}

// Expands "~" alone or before a slash: with HOME=/home/u, "~/ff" gives "/home/u/ff". "~name/ff"
// stays as it is, and so does every text when HOME is unset or empty.
std::string expand_home(const std::string& text) {
    if (text.empty() || text[0] != '~') return text;
    if (text.size() > 1 && text[1] != '/') return text;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return text;
    return std::string(home) + text.substr(1);
}

// The first hit wins: the search path, then each root in order, then each candidate folder of that
// root. Within a folder the ".exe" name is tried before the plain one.
std::optional<fs::path> find_tool(const std::string& base) {
    if (auto p = on_search_path(base)) return p;
    const std::string names[] = {base + ".exe", base};
    for (const fs::path& root : ffmpeg_search_roots()) {
        for (const fs::path& dir : ffmpeg_candidate_dirs(root)) {
            for (const std::string& name : names) {
                fs::path candidate = dir / name;
                // Whatever the name, only a file this system can run serves.
                if (is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
            }
        }
    }
    return std::nullopt;
}

std::string fixed3(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// A temporary folder slide_mp4_XXXXXX, removed with its contents on every way out.
class TempFolder {
public:
    // mkdtemp writes the final name over the X characters, so it needs a buffer it can change. On
    // failure path_ stays empty, and the user of the class has to check for that before working in
    // the folder.
    TempFolder() {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string templ = (base / "slide_mp4_XXXXXX").string();
        if (::mkdtemp(templ.data())) path_ = templ;
    }
    // An empty path_ means no folder was created. Removal errors go into ec and are dropped, since
    // a destructor must not throw.
    ~TempFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Copying is ruled out because two owners would each delete the same folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

std::optional<fs::path> on_search_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    return on_search_path(name, path);
}

// Folders are tried in the order listed and the first executable regular file is returned, so an
// earlier folder hides a later one.
std::optional<fs::path> on_search_path(const std::string& name, const std::string& search_path) {
    for (const std::string& dir : text::split(search_path, ":", true)) {
        fs::path candidate = fs::path(dir) / name;
        if (is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}


// ------------------------------------------------------------------------ finding ffmpeg

std::vector<fs::path> ffmpeg_search_roots() {
    // The vector keeps the search order while the set only rejects repeats. The list is built anew
    // on each call, so a changed environment variable or working folder counts at once.
    std::vector<fs::path> roots;
    std::set<fs::path> seen;
    auto add = [&](const fs::path& p) {
        if (!is_dir(p)) return;
        fs::path r = resolved(p);
        if (seen.insert(r).second) roots.push_back(r);
    };
    // Folders named by the environment come first, so a tool or music file there is preferred to
    // one beside the program.
    for (const char* var : {"SMT_FFMPEG_DIR", "FFMPEG_DIR", "IMAGE_SLIDE_FFMPEG_DIR"}) {
        const char* v = std::getenv(var);
        if (!v) continue;
        std::string t = expand_home(text::trim(v));
        if (!t.empty()) add(t);
    }
    add(platform::executable_dir());
    add(platform::resource_dir());
    std::error_code ec;
    // When the working folder can't be read, current_path yields an empty path, which is_dir turns
    // down.
    add(fs::current_path(ec));
    return roots;
}

std::vector<fs::path> ffmpeg_candidate_dirs(const fs::path& root) {
    std::vector<fs::path> dirs;
    const fs::path subs[] = {fs::path{}, "bin", "ffmpeg", "tools", fs::path("ffmpeg") / "bin", fs::path("tools") / "ffmpeg"};
    for (const fs::path& sub : subs) {
        // The empty entry stands for the root itself; joining it with "/" would leave a trailing
        // separator on the path.
        fs::path d = sub.empty() ? root : root / sub;
        if (is_dir(d)) dirs.push_back(d);
    }
    std::vector<fs::path> builds;
    std::error_code ec;
    // With the error_code forms, a root that can't be listed ends the loop and the folders found
    // so far are still returned.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        static constexpr std::string_view kPrefix = "ffmpeg-", kSuffix = "-essentials_build";
        // The length test keeps prefix and suffix from sharing a hyphen: "ffmpeg-essentials_build"
        // matches both ends but has 23 characters, below the 7 + 17 required.
        if (name.size() >= kPrefix.size() + kSuffix.size() && std::string_view(name).starts_with(kPrefix) &&
            std::string_view(name).ends_with(kSuffix) && is_dir(it->path() / "bin")) {
            builds.push_back(it->path() / "bin");
        }
    }
    // Directory listing order is unspecified, so sorting makes the choice repeatable. The order is
    // textual: a folder for "10" comes before one for "7".
    std::sort(builds.begin(), builds.end());
    dirs.insert(dirs.end(), builds.begin(), builds.end());
    return dirs;
}

std::optional<fs::path> find_ffmpeg() { return find_tool("ffmpeg"); }
std::optional<fs::path> find_ffprobe() { return find_tool("ffprobe"); }

std::string ffmpeg_probe_not_found_details() {
    const std::vector<fs::path> roots = ffmpeg_search_roots();
    std::vector<std::string> lines{"本次已搜索目录（节选）:"};
    for (size_t i = 0; i < roots.size() && i < 8; ++i) lines.push_back("  • " + roots[i].string());
    std::vector<std::string> samples;
    // Each root adds four samples, while the block below prints no more than six: with two or more
    // roots, four paths from the first and two from the second.
    for (size_t i = 0; i < roots.size() && i < 6 && samples.size() < 12; ++i) {
        for (const char* sub : {"", "bin", "ffmpeg", "tools"}) {
            fs::path d = *sub ? roots[i] / sub : roots[i];
            samples.push_back((d / "ffmpeg.exe").string());
        }
    }
    if (!samples.empty()) {
        lines.push_back("示例路径（ffmpeg.exe）:");
        for (size_t i = 0; i < samples.size() && i < 6; ++i) lines.push_back("  • " + samples[i]);
    }
    return text::join(lines, "\n");
}

// Root order outranks the extension: BGM1.mp3 in the first root is taken before BGM1.MP3 in the
// second. Both spellings are tried because file systems may tell them apart.
std::optional<fs::path> resolve_preset_bgm_mp3(int slot) {
    if (slot < 1 || slot > 3) return std::nullopt;
    const std::string stem = "BGM" + std::to_string(slot);
    for (const fs::path& root : ffmpeg_search_roots()) {
        for (const char* ext : {".MP3", ".mp3"}) {
            fs::path p = root / "assets" / "bgm" / (stem + ext);
            if (is_file(p)) return p;
        }
    }
    return std::nullopt;
}

// ------------------------------------------------------------------------ child processes

ChildRun run_child_process(const fs::path& program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit, const fs::path& working_dir, bool merge_stderr) {
    platform::ChildOptions opts;
    opts.working_dir = working_dir;
    opts.pipe_stdout = true;
    opts.merge_stderr = merge_stderr;
    // A group of its own lets an overrunning child be killed together with the processes it
    // started, without touching this program.
    opts.new_process_group = true;
    std::string error;
    auto child = platform::ChildProcess::start(program, args, opts, &error);
    if (!child) throw ChildProcessError("无法启动 " + program.filename().string() + ": " + error);
    const int group = child->process_group();
    // Remembers whether the group was really registered, so that both exits below unregister it
    // only in that case.
    const bool watched = group > 0 && platform::watch_process_group(group);

    // One deadline covers both reading and exit: with a limit of 120 s and 118 s spent reading, 2
    // s remain for the child to end. The steady clock ignores changes of the system time.
    const auto deadline = Clock::now() + limit;
    std::string output;
    bool eof = false;
    bool timed_out = false;
    // The output is drained before the exit is awaited, since a child facing a full pipe would
    // block and never finish. A read that returns no line and no end of file just goes round again
    // and rechecks the deadline.
    while (!eof) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        if (auto line = child->read_line(left, &eof)) {
            output += *line;
            output += '\n';
        }
    }
    if (!timed_out) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // End of file only says that the output was closed, so the exit still has to be awaited.
        // The clamp at zero covers a deadline that passed during the last read.
        timed_out = !child->wait(std::max(left, std::chrono::milliseconds(0)));
    }
    if (timed_out) {
        // Killed with its whole group and reaped before anyone hears of it.
        child->stop(std::chrono::milliseconds(0), std::chrono::milliseconds(1000));
        if (watched) platform::unwatch_process_group(group);
        // The cast drops fractions, so a limit of 1500 ms is reported as 1 second.
        throw ChildProcessError(program.filename().string() + " 超时（" +
                                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                                " 秒）已终止");
    }
    if (watched) platform::unwatch_process_group(group);
    ChildRun run;
    // A child without an exit code counts as -1, which the callers' tests against 0 treat as
    // failure.
    run.exit_code = child->exit_code().value_or(-1);
    run.output = lenient_utf8(output);
    return run;
}

// Error output is not merged here, so a warning can't mix with the number. A timeout or failed
// start is caught below and gives none, like any other failure.
std::optional<double> probe_media_duration(const fs::path& ffprobe, const fs::path& media) {
    try {
        ChildRun r = run_child_process(ffprobe,
                                       {"-v", "error", "-show_entries", "format=duration", "-of",
                                        "default=noprint_wrappers=1:nokey=1", media.string()},
                                       FFPROBE_TIMEOUT, {}, false);
        if (r.exit_code != 0) return std::nullopt;
        const std::string t = text::trim(r.output);
        if (t.empty()) return std::nullopt;
        size_t used = 0;
        double d = std::stod(t, &used);
        // The whole text must be a number: "12.5" uses 4 of 4 characters and passes, "12.5 x" uses
        // 4 of 6 and is refused. "N/A" makes stod throw, and NaN fails the comparison with itself.
        if (used != t.size() || !(d == d)) return std::nullopt;
        return d;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ------------------------------------------------------------------------ music

namespace {

bool transcode_to_twelve_seconds(const fs::path& source, const fs::path& out_aac, const fs::path& ffmpeg,
                                 const std::string& label, const MediaLogFn& log_fn) {
    std::optional<double> duration;
    if (auto ffprobe = find_ffprobe()) duration = probe_media_duration(*ffprobe, source);
    std::vector<std::string> args{"-y"};
    // Looping is an input option and has to stand before -i. It repeats the source without end and
    // -t 12 cuts the result: a 5 s tune plays as 5 + 5 + 2. A tune of unknown length is not
    // looped.
    if (duration && *duration <= 12.001) {
        args.insert(args.end(), {"-stream_loop", "-1"});
    }
    args.insert(args.end(), {"-i", source.string(), "-t", "12", "-c:a", "aac", "-b:a", "128k", out_aac.string()});
    ChildRun r = run_child_process(ffmpeg, args, FFMPEG_LONG_TIMEOUT);
    if (r.exit_code != 0) {
        log_line(log_fn, "❌ BGM 转码失败: " + text::char_prefix(r.output, 200), "ERROR");
        return false;
    }
    log_line(log_fn, "✅ " + label + "（" + source.filename().string() + "）→ 12 秒 AAC", "SUCCESS");
    return true;
}

}  // namespace

bool prepare_bgm_aac_twelve_seconds(const std::string& bgm_mode, const std::optional<std::string>& custom_mp3,
                                    const fs::path& out_aac, const fs::path& ffmpeg, const MediaLogFn& log_fn) {
    const std::string mode = normalize_bgm_mode(bgm_mode);
    std::error_code ec;
    // The error is not read: if the folder can't be made, ffmpeg fails to open out_aac and that
    // failure is reported.
    if (out_aac.has_parent_path()) fs::create_directories(out_aac.parent_path(), ec);

    if (mode != BGM_MODE_CUSTOM) {
        // The last character of the mode is the slot digit, so "preset_1" gives 1. This relies on
        // normalize_bgm_mode returning modes that end in 1 to 3, as idx also indexes kTones
        // without a check.
        const int idx = mode.back() - '0';
        if (auto preset = resolve_preset_bgm_mp3(idx)) {
            return transcode_to_twelve_seconds(*preset, out_aac, ffmpeg, "预设" + std::to_string(idx), log_fn);
        }
        log_line(log_fn,
             "⚠️ 未找到 assets/bgm/BGM" + std::to_string(idx) + ".MP3，使用占位音（请将 BGM 文件放入该目录）",
             "WARNING");
        // A missing preset is no failure: a 12-second sine tone takes its place, with a pitch per
        // slot. Slot 2 reads kTones[1], which is 392 Hz.
        static constexpr int kTones[] = {523, 392, 659};
        const std::string source =
            "sine=frequency=" + std::to_string(kTones[idx - 1]) + ":sample_rate=44100:duration=12";
        ChildRun r = run_child_process(
            ffmpeg, {"-y", "-f", "lavfi", "-i", source, "-c:a", "aac", "-b:a", "128k", out_aac.string()},
            FFMPEG_SHORT_TIMEOUT);
        if (r.exit_code != 0) {
            log_line(log_fn, "❌ BGM 生成失败: " + text::char_prefix(r.output, 200), "ERROR");
            return false;
        }
        log_line(log_fn, "✅ 已生成 12 秒占位伴音 AAC", "SUCCESS");
        return true;
    }

    const std::string given = custom_mp3.value_or("");
    const std::string path = text::trim(given);
    // The trimmed path is tested and used, while the message quotes the text as it was given.
    if (path.empty() || !is_file(path)) {
        log_line(log_fn, "❌ 自选背景音乐文件不存在: " + given, "ERROR");
        return false;
    }
    return transcode_to_twelve_seconds(path, out_aac, ffmpeg, "自选BGM", log_fn);
}

// ------------------------------------------------------------------------ the video

std::vector<std::string> pick_six_images(const std::vector<std::string>& image_paths) {
    std::vector<std::string> six;
    for (const std::string& p : image_paths) {
        if (is_file(p)) six.push_back(p);
    }
    // Must come before the fill, because back() on an empty vector is undefined. Two files a, b
    // end up as a, b, b, b, b, b; of eight files the first six stay.
    if (six.empty()) return six;
    while (six.size() < 6) six.push_back(six.back());
    six.resize(6);
    return six;
}

std::string slide_segment_filter(double fade_in, double fade_out) {
    // The fade-out ends with the two-second segment: 0.15 starts it at 1.850. The floor of 0.01
    // matters only for fades longer than 1.99 s.
    const double out_start = std::max(0.01, 2.0 - fade_out);
    // The picture is fitted into the square and centred on black: 1600x800 becomes 1080x540 with
    // 270 rows above and below. Equal size and square pixels in every segment are needed for
    // joining them without re-encoding.
    return "scale=1080:1080:force_original_aspect_ratio=decrease,pad=1080:1080:(ow-iw)/2:(oh-ih)/2:color=black,"
           "setsar=1,fade=t=in:st=0:d=" +
           fixed3(fade_in) + ",fade=t=out:st=" + fixed3(out_start) + ":d=" + fixed3(fade_out);
}

bool build_slideshow_mp4(const std::vector<std::string>& image_paths, const fs::path& output_mp4,
                         const std::string& bgm_mode, const std::optional<std::string>& custom_mp3,
                         const MediaLogFn& log_fn) {
    const auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) {
        log_line(log_fn,
             "❌ 未找到 ffmpeg。 请将 ffmpeg.exe（建议同时 ffprobe.exe）与主程序同目录，或加入 PATH； "
             "使用打包版时请用已内置 ffmpeg 的安装包或自行放入后重打包。",
             "ERROR");
        return false;
    }
    const std::vector<std::string> six = pick_six_images(image_paths);
    // pick_six_images returns six paths or none, so this means that no given image exists.
    if (six.size() < 6) {
        log_line(log_fn, "❌ 主图本地文件不足，无法生成视频", "ERROR");
        return false;
    }
    std::error_code ec;
    if (output_mp4.has_parent_path()) fs::create_directories(output_mp4.parent_path(), ec);
    const std::string mode = normalize_bgm_mode(bgm_mode);

    TempFolder tmp;
    if (tmp.path().empty()) throw ChildProcessError("无法创建临时目录");

    std::mt19937_64 rng(std::random_device{}());
    // Each fade stays below 0.18 s, so fade-in and fade-out can't meet within a two-second
    // segment.
    std::uniform_real_distribution<double> fade(0.05, 0.18);
    std::vector<std::string> segments;
    for (size_t i = 0; i < six.size(); ++i) {
        const double fade_in = fade(rng);
        const double fade_out = fade(rng);
        char name[32];
        std::snprintf(name, sizeof name, "seg_%02zu.mp4", i);
        segments.push_back(name);
        // -loop 1 repeats the still picture without end and -t 2 stops it after 50 frames at 25
        // per second; six segments make 12 seconds. Codec, rate and pixel format must stay the
        // same for all six, or the stream copy below breaks.
        ChildRun r = run_child_process(*ffmpeg,
                                       {"-y", "-loop", "1", "-i", six[i], "-vf", slide_segment_filter(fade_in, fade_out),
                                        "-t", "2", "-r", "25", "-pix_fmt", "yuv420p", "-an",
                                        (tmp.path() / name).string()},
                                       FFMPEG_SHORT_TIMEOUT);
        if (r.exit_code != 0) {
            log_line(log_fn, "❌ 生成视频片段失败 " + std::to_string(i + 1) + ": " + text::char_prefix(r.output, 300),
                 "ERROR");
            return false;
        }
    }

    std::vector<std::string> lines;
    // The list holds bare names, which ffmpeg resolves against the list's own folder. They are
    // made above and contain no quote that would need escaping.
    for (const std::string& s : segments) lines.push_back("file '" + s + "'");
    {
        // The block closes the stream, so the list is fully written before ffmpeg opens it.
        std::ofstream out(tmp.path() / "concat.txt", std::ios::binary | std::ios::trunc);
        out << text::join(lines, "\n");
    }
    // This step runs inside the temporary folder, since its list and output are given as relative
    // names. The segments are copied, not encoded again.
    ChildRun concat = run_child_process(
        *ffmpeg, {"-y", "-f", "concat", "-safe", "0", "-i", "concat.txt", "-c", "copy", "silent.mp4"},
        FFMPEG_LONG_TIMEOUT, tmp.path());
    if (concat.exit_code != 0) {
        log_line(log_fn, "❌ 拼接视频失败: " + text::char_prefix(concat.output, 400), "ERROR");
        return false;
    }

    const fs::path bgm = tmp.path() / "bgm.aac";
    std::optional<std::string> custom;
    if (mode == BGM_MODE_CUSTOM && custom_mp3 && !text::trim(*custom_mp3).empty()) custom = text::trim(*custom_mp3);
    // An empty mode is replaced by its normalized form; any other is handed on as given and
    // normalized again by the callee.
    const std::string pass_mode = bgm_mode.empty() ? mode : bgm_mode;
    if (!prepare_bgm_aac_twelve_seconds(pass_mode, custom, bgm, *ffmpeg, log_fn)) return false;

    // Picture comes from the first input and sound from the second; -shortest ends the file with
    // the shorter one. Only this call writes output_mp4, so a failure in an earlier step leaves an
    // existing file there unchanged.
    ChildRun mux = run_child_process(*ffmpeg,
                                     {"-y", "-i", (tmp.path() / "silent.mp4").string(), "-i", bgm.string(), "-map",
                                      "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac", "-shortest",
                                      output_mp4.string()},
                                     FFMPEG_LONG_TIMEOUT);
    if (mux.exit_code != 0) {
        log_line(log_fn, "❌ 合并音频失败: " + text::char_prefix(mux.output, 400), "ERROR");
        return false;
    }
    std::error_code size_ec;
    const auto size = fs::file_size(output_mp4, size_ec);
    // An exit code of 0 is not taken as proof: the file must exist and hold at least 64 bytes.
    // size_ec is tested first because size means nothing when it is set.
    if (size_ec || size < 64) {
        log_line(log_fn, "❌ 输出 MP4 无效", "ERROR");
        return false;
    }
    log_line(log_fn, "✅ 主图视频已生成: " + output_mp4.string(), "SUCCESS");
    return true;
}

}  // namespace quorrel::services
