/*
 * Turns a folder of cut stage clips into a Jianying draft: a folder of project files plus an entry
 * in the editor's project list. publish_jianying_draft drives the work: _stage_clips finds and
 * labels the clips, build_draft_content lays them on a video track and a title track, then the
 * project files, the cover and the list entry are written in that order. Materials and segments
 * are tied together by generated ids, and timeline positions are whole microseconds.
 * JianyingOptions travels through nearly every step and can replace the clock, the id source, the
 * probe, the ffmpeg lookup and both target paths. jianying_draft_main is the command-line front,
 * which publishes each folder it is given.
 */
#include "tools/jianying_draft.h"

#include "foundation/text_util.h"
#include "services/slide_video.h"

#include <QUuid>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorrel::tools {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A run of decimal digits as a number; none when it does not fit.
std::optional<int> digits_value(const std::string& digits) {
    // from_chars reports an error both for an empty run and for a value beyond int, so "07" gives
    // 7 while "99999999999" gives nullopt instead of a wrapped number.
    int n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

// A run of decimal digits written with at least three, as "%03d" writes a number, at any length.
std::string three_digits(const std::string& digits) {
    // Works on the text and not on a number, so a run too long for int keeps all its digits.
    // Leading zeros go first and the padding comes after: "0007" becomes "007", "12" becomes
    // "012", "1234" stays, and "000" shrinks to "0" before it is padded back to "000".
    const size_t first = digits.find_first_not_of('0');
    std::string s = first == std::string::npos ? "0" : digits.substr(first);
    if (s.size() < 3) s.insert(0, 3 - s.size(), '0');
    return s;
}

std::string forward_slashes(const fs::path& p) { return text::replace_all(p.string(), "\\", "/"); }

// Throws with the file's name when the write fails. publish_jianying_draft does not catch this, so
// a project file that can't be written ends the publishing, and jianying_draft_main turns the
// exception into exit status 1.
void write_project_file(const fs::path& file, const std::string& text) {
    std::string error;
    if (!json::write_text_atomic(file, text, &error)) {
        throw std::runtime_error("写入 " + file.filename().string() + " 失败: " + error);
    }
}

std::string compact(const Json& v) { return json::dump(v, -1); }

// One clock reading in two units: the draft's create and import times use seconds, its tm_ fields
// microseconds. Both members come from the same instant, so they can't disagree about the second.
struct Now {
    long long seconds;
    long long micros;
};

Now now_of(const JianyingOptions& o) {
    const auto t = o.now ? o.now() : std::chrono::system_clock::now();
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    return {us / 1000000, us};
}

// Every id in a draft is drawn here. A caller that supplies new_id gets its values used in call
// order, so moving an id_of call changes which object receives which id.
std::string id_of(const JianyingOptions& o) { return o.new_id ? o.new_id() : _uid(); }

// Without a probe override each call looks up the tools again and may start a child process;
// nothing is cached. Publishing probes each accepted clip three times: in _stage_clips, in
// build_draft_content and for the clip records of the meta file.
VideoProbe probe_of(const JianyingOptions& o, const fs::path& file) {
    if (o.probe) return o.probe(file);
    return _probe_video(file, find_ffprobe(o.find_ffmpeg ? o.find_ffmpeg() : find_ffmpeg()));
}

Json xy(double x, double y) { return Json{{"x", x}, {"y", y}}; }

Json time_range(long long start, long long duration) { return Json{{"start", start}, {"duration", duration}}; }

// Places a material on a track. The target range is its position on the timeline and the source
// range the part of the material used; both have the same duration, which agrees with the speed of
// 1.0, and the source starts at 0, so a clip plays from its beginning. Video and title segments
// share this shape and differ in their references, keyframes and vertical offset, 0.0 against
// 0.78.
Json base_segment(const std::string& id, const std::string& material_id, long long start, long long duration,
                  Json refs, Json keyframes, double transform_y) {
    Json s = Json::object();
    s["id"] = id;
    s["material_id"] = material_id;
    s["target_timerange"] = time_range(start, duration);
    s["source_timerange"] = time_range(0, duration);
    s["speed"] = 1.0;
    s["volume"] = 1.0;
    s["visible"] = true;
    s["reverse"] = false;
    s["render_index"] = 0;
    s["track_render_index"] = 0;
    s["clip"] = Json{{"alpha", 1.0},
                     {"flip", Json{{"horizontal", false}, {"vertical", false}}},
                     {"rotation", 0.0},
                     {"scale", xy(1.0, 1.0)},
                     {"transform", xy(0.0, transform_y)}};
    s["extra_material_refs"] = std::move(refs);
    s["common_keyframes"] = std::move(keyframes);
    s["enable_adjust"] = true;
    s["enable_color_curves"] = true;
    s["enable_color_wheels"] = true;
    s["enable_lut"] = true;
    s["hdr_settings"] = Json{{"intensity", 1.0}, {"mode", 1}, {"nits", 1000}};
    return s;
}

Json video_material(const std::string& id, const StageClip& clip, long long duration, const VideoProbe& probe) {
    Json m = Json::object();
    m["id"] = id;
    // The clip is referred to by absolute path and is not copied into the draft, so the reference
    // holds only while the cut folder stays where it is. Making it absolute also frees it from the
    // working directory of this run.
    m["path"] = fs::absolute(clip.path).string();
    m["material_name"] = clip.path.filename().string();
    m["duration"] = duration;
    m["width"] = probe.width;
    m["height"] = probe.height;
    m["type"] = "video";
    m["category_name"] = "local";
    m["category_id"] = "";
    m["check_flag"] = 63487;
    m["crop"] = Json{{"lower_left_x", 0.0},  {"lower_left_y", 1.0},  {"lower_right_x", 1.0}, {"lower_right_y", 1.0},
                     {"upper_left_x", 0.0},  {"upper_left_y", 0.0},  {"upper_right_x", 1.0}, {"upper_right_y", 0.0}};
    m["crop_ratio"] = "free";
    m["crop_scale"] = 1.0;
    m["local_material_id"] = id;
    return m;
}

Json solid(double alpha, Json color) {
    return Json{{"render_type", "solid"}, {"solid", Json{{"alpha", alpha}, {"color", std::move(color)}}}};
}

// Returns JSON as a string, because the text material stores its styled content as serialized text
// inside the outer JSON. It therefore gets escaped a second time when the whole draft is dumped.
std::string text_content(const std::string& label) {
    Json style = Json::object();
    style["fill"] = Json{{"alpha", 1.0}, {"content", solid(1.0, Json::array({1.0, 1.0, 1.0}))}};
    style["font"] = Json{{"id", ""}, {"path", ""}};
    // The style covers the whole label, from 0 to its length in characters. size() would not do,
    // since it counts bytes, and a Chinese character takes three of them in UTF-8.
    style["range"] = Json::array({0, static_cast<long long>(text::char_length(label))});
    style["size"] = 11.0;
    style["bold"] = true;
    style["italic"] = false;
    style["underline"] = false;
    style["strokes"] = Json::array({Json{{"content", solid(1.0, Json::array({0.08, 0.1, 0.16}))}, {"width", 0.06}}});
    return compact(Json{{"styles", Json::array({style})}, {"text", label}});
}

// Size 11, white and bold are stated here and again in the styles made by text_content. Change
// both together, or the two descriptions of the same title will differ.
Json text_material(const std::string& id, const std::string& label) {
    Json m = Json::object();
    m["id"] = id;
    m["content"] = text_content(label);
    m["type"] = "text";
    m["alignment"] = 1;
    m["typesetting"] = 0;
    m["font_size"] = 11.0;
    m["font_path"] = "";
    m["text_color"] = "#ffffff";
    m["text_size"] = 11;
    m["line_spacing"] = 0.02;
    m["letter_spacing"] = 0.0;
    m["background_alpha"] = 0.72;
    m["background_color"] = "#1b2430";
    m["background_height"] = 0.16;
    m["background_width"] = 0.86;
    m["background_round_radius"] = 0.35;
    m["background_style"] = 1;
    m["background_horizontal_offset"] = 0.0;
    m["background_vertical_offset"] = 0.0;
    m["check_flag"] = 7;
    m["global_alpha"] = 1.0;
    m["underline"] = false;
    m["italic"] = false;
    m["bold"] = true;
    return m;
}

Json platform_record() {
    return Json{{"app_id", 3704},         {"app_source", "lv"},  {"app_version", "8.9.0"}, {"device_id", ""},
                {"hard_disk_id", ""},     {"mac_address", ""},   {"os", "windows"},        {"os_version", ""}};
}

// Every material list the draft carries, including those this code leaves empty.
// build_draft_content first creates an empty array for each key and then replaces the six it
// fills, so those six assignments must come after the loop.
const char* const MATERIAL_KEYS[] = {
    "ai_translates",        "audio_balances",   "audio_effects",       "audio_fades",        "audio_track_indexes",
    "audios",               "beats",            "canvases",            "chromas",            "color_curves",
    "digital_humans",       "drafts",           "effects",             "flowers",            "green_screens",
    "handwrites",           "hsl",              "images",              "log_color_wheels",   "loudnesses",
    "manual_deformations",  "masks",            "material_animations", "material_colors",    "multi_language_refs",
    "placeholders",         "plugin_effects",   "primary_color_wheels", "realtime_denoises", "shapes",
    "smart_crops",          "smart_relights",   "sound_channel_mappings", "speeds",          "stickers",
    "tail_leaders",         "text_templates",   "texts",               "time_marks",         "transitions",
    "video_effects",        "video_trackings",  "videos",              "vocal_beautifys",    "vocal_separations"};

Json track(const std::string& id, const char* name, const char* type, Json segments) {
    return Json{{"attribute", 0},     {"flag", 0}, {"id", id},  {"is_default_name", false},
                {"name", name},       {"type", type}, {"segments", std::move(segments)}};
}

}  // namespace

fs::path default_draft_root() {
    // An unset and an empty HOME are treated alike: the path then starts at the current directory.
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / "JianyingPro Drafts";
}

fs::path default_meta_path() {
    fs::path data;
    // XDG_DATA_HOME wins when it is set and not empty; otherwise the data directory is
    // .local/share under HOME, the usual default on Linux desktops.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        data = fs::path(home && *home ? home : ".") / ".local" / "share";
    }
    return data / "JianyingPro" / "User Data" / "Projects" / "com.lveditor.draft" / "root_meta_info.json";
}

// Converts seconds to the draft's microseconds, rounding to the nearest: 0.35 gives 350000.
// Negative input becomes 0. The finite check comes first because llround has no defined result for
// NaN or infinity.
long long _us(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    return std::max(0LL, std::llround(seconds * 1000000.0));
}

std::string _uid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

// Failure is not reported: with no ffprobe, output that is not a JSON object, or an exception from
// the child process, the caller receives the probe with whatever fields were not filled left at
// their defaults.
VideoProbe _probe_video(const fs::path& file, const std::optional<fs::path>& ffprobe) {
    VideoProbe p;
    if (!ffprobe) return p;
    try {
        const auto run = services::run_child_process(
            *ffprobe,
            {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height:format=duration", "-of",
             "json", file.string()},
            30s, {}, false);
        const auto doc = json::parse(run.output);
        if (!doc || !doc->is_object()) return p;
        const Json& streams = json::get_or_null(*doc, "streams");
        // The command selects only the first video stream, so element 0 is the one wanted. A width
        // or height that is missing, not an integer or not positive leaves the default in place.
        if (streams.is_array() && !streams.empty() && streams[0].is_object()) {
            const Json& w = json::get_or_null(streams[0], "width");
            const Json& h = json::get_or_null(streams[0], "height");
            if (w.is_number_integer() && w.get<int>() > 0) p.width = w.get<int>();
            if (h.is_number_integer() && h.get<int>() > 0) p.height = h.get<int>();
        }
        const Json& d = json::get_or_null(json::get_or_null(*doc, "format"), "duration");
        if (d.is_string()) {
            char* end = nullptr;
            const double v = std::strtod(d.get<std::string>().c_str(), &end);
            if (end && *end == '\0' && std::isfinite(v) && v > 0) p.duration = v;
        } else if (d.is_number()) {
            p.duration = std::max(0.0, d.get<double>());
        }
    } catch (const std::exception&) {
    }
    return p;
}

// Collects the clips in play order with their titles. A missing or unreadable folder is no error
// here: the iterator's error code ends the loop and the result is empty, which
// publish_jianying_draft reports as nothing to do.
std::vector<StageClip> _stage_clips(const fs::path& cut_dir, const JianyingOptions& options) {
    std::map<int, std::string> labels;
    {
        std::ifstream in(cut_dir / STAGE_LIST_NAME);
        for (std::string line; std::getline(in, line);) {
            // Expects a number, a time span ending in "s" and a title, so "03 12.5-20s 打包" gives
            // label 3 the text 打包. Other lines are ignored, and emplace keeps the first title when
            // a number appears twice. A missing list file simply leaves the map empty.
            if (auto m = text::regex_captures(line, R"(^\s*(\d+)\s+\d+(?:\.\d+)?-\d+(?:\.\d+)?s\s+(.*?)\s*$)")) {
                if (auto n = digits_value((*m)[1])) labels.emplace(*n, (*m)[2]);
            }
        }
    }
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(cut_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only names with exactly two digits and an underscore in front count as stage clips, such
        // as "03_x.mp4"; other videos in the folder are left out. The extension must be lower
        // case.
        if (it->is_regular_file(ec) && text::regex_full_match(name, R"(\d{2}_.*\.mp4)", {.dot_all = true})) {
            files.push_back(it->path());
        }
    }
    // Directory iteration has no guaranteed order, and the timeline follows this vector. With
    // two-digit prefixes, sorting by name also sorts by stage number.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    std::vector<StageClip> clips;
    for (const fs::path& f : files) {
        const std::string stem = f.stem().string();
        const auto digits = text::regex_captures(stem, R"(^(\d+))");
        // Labels are matched by number and not by text, so the file prefix "03" finds a list line
        // that begins with "3" as well as one with "03". With no match the title is the file name
        // after its first underscore, without the extension.
        const std::optional<int> number = digits ? digits_value((*digits)[1]) : std::optional<int>(0);
        std::string label;
        if (auto it = number ? labels.find(*number) : labels.end(); it != labels.end()) label = it->second;
        else label = stem.substr(stem.find('_') + 1);
        const double duration = probe_of(options, f).duration;
        // Drops clips of 0.05 s or less, which includes those whose probed duration is 0. If none
        // remain, no draft is made.
        if (duration <= 0.05) continue;
        clips.push_back({label, f, duration});
    }
    return clips;
}

std::string _draft_name_from_cut(const fs::path& cut_dir) {
    std::string name = cut_dir.filename().string();
    // A path with a trailing separator has an empty filename, so the name is taken from the parent
    // path, which is the same folder without the separator.
    if (name.empty()) name = cut_dir.parent_path().filename().string();
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, "_cut") == 0) name.resize(name.size() - 4);
    // Example: four digits followed by "0307_12_cut" loses "_cut" and gives 录屏3月7日-012. The month
    // and day are exactly two digits, so digits_value can't fail and dereferencing its result is
    // valid; the last number may have any length, hence three_digits. Anything after that number
    // is dropped. Other names are kept whole behind 录屏_.
    if (auto m = text::regex_captures(name, R"(^\d{4}(\d{2})(\d{2})_(\d+))")) {
        return "录屏" + std::to_string(*digits_value((*m)[1])) + "月" + std::to_string(*digits_value((*m)[2])) + "日-" +
               three_digits((*m)[3]);
    }
    return "录屏_" + name;
}

// Makes a quick push-in at the start of a clip: scale 1.0, up to 1.22, back to 1.0. The offsets
// count from the clip's own start. Clips under 1.5 s get no keyframes.
Json _zoom_keyframes(double duration, const JianyingOptions& options) {
    Json groups = Json::array();
    if (duration < 1.5) return groups;
    const double peak = std::min(0.35, duration / 5);
    // The return comes at least 0.4 s after the peak and no later than 1.05 s. A 1.5 s clip peaks
    // at 0.3 s and is back at 0.7 s; a 3 s clip gives 0.35 s and 1.0 s; from 3.15 s on it is 0.35
    // s and 1.05 s. The three points thus stay in order and inside the clip.
    const double back = std::min(1.05, std::max(peak + 0.4, duration / 3));
    const std::pair<double, double> points[] = {{0, 1.0}, {peak, 1.22}, {back, 1.0}};
    // Horizontal and vertical scale are separate keyframe groups. They must share the same points,
    // or the picture would be stretched during the push-in.
    for (const char* property : {"KFTypeScaleX", "KFTypeScaleY"}) {
        Json group = Json::object();
        group["id"] = id_of(options);
        Json list = Json::array();
        for (const auto& [t, scale] : points) {
            Json k = Json::object();
            k["curveType"] = "Line";
            k["graphID"] = "";
            k["id"] = id_of(options);
            k["left_control"] = xy(0.0, 0.0);
            k["right_control"] = xy(0.0, 0.0);
            k["time_offset"] = _us(t);
            k["values"] = Json::array({scale});
            list.push_back(std::move(k));
        }
        group["keyframe_list"] = std::move(list);
        group["material_id"] = "";
        group["property_type"] = property;
        groups.push_back(std::move(group));
    }
    return groups;
}

// Builds the whole timeline in memory and writes nothing. For each clip it adds the materials
// first and then the segments that refer to them by id, one video segment and one title segment
// over the same time range.
Json build_draft_content(const std::vector<StageClip>& clips, const std::string& project_id,
                         const JianyingOptions& options) {
    Json videos = Json::array(), speeds = Json::array(), canvases = Json::array(), channels = Json::array(),
         transitions = Json::array(), texts = Json::array(), video_segments = Json::array(),
         title_segments = Json::array();
    std::optional<std::pair<int, int>> canvas;
    long long cursor = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const StageClip& clip = clips[i];
        const VideoProbe probe = probe_of(options, clip.path);
        // The fresh probe is preferred, and the duration found by _stage_clips stands in when the
        // probe yields none. The same value decides the segment length, the transition and the
        // zoom, so the three agree.
        const double seconds = probe.duration > 0 ? probe.duration : clip.duration;
        // The first clip sets the canvas size; later clips of another size do not change it.
        if (!canvas) canvas = std::make_pair(probe.width, probe.height);
        const long long duration = _us(seconds);

        const std::string video_id = id_of(options);
        videos.push_back(video_material(video_id, clip, duration, probe));
        const std::string speed_id = id_of(options);
        speeds.push_back(Json{{"id", speed_id}, {"type", "speed"}, {"speed", 1.0}, {"mode", 0}, {"curve_speed", nullptr}});
        const std::string canvas_id = id_of(options);
        canvases.push_back(Json{{"id", canvas_id}, {"type", "canvas_color"}, {"color", "#000000"}, {"blur", 0.0}});
        const std::string channel_id = id_of(options);
        channels.push_back(Json{{"id", channel_id}, {"type", "none"}, {"audio_channel_mapping", 0}});
        Json refs = Json::array({speed_id, canvas_id, channel_id});
        // A dissolve needs a following clip, so the last one never has it, and neither do clips of
        // 0.8 s or less. It lasts a quarter of the clip but at most 0.4 s: a 1.2 s clip gets
        // 300000 microseconds, one of 1.6 s or more gets 400000. It is attached to the clip it
        // leaves, through that clip's refs, and so must be added before refs is moved into the
        // segment.
        if (i + 1 < clips.size() && seconds > 0.8) {
            const std::string transition_id = id_of(options);
            Json t = Json::object();
            t["id"] = transition_id;
            t["name"] = "叠化";
            t["type"] = "transition";
            t["effect_id"] = _DISSOLVE_EFFECT_ID;
            t["resource_id"] = _DISSOLVE_EFFECT_ID;
            t["duration"] = _us(std::min(0.4, seconds / 4));
            t["is_overlap"] = true;
            t["category_id"] = "";
            t["category_name"] = "转场";
            t["path"] = "";
            transitions.push_back(std::move(t));
            refs.push_back(transition_id);
        }
        const std::string segment_id = id_of(options);
        video_segments.push_back(base_segment(segment_id, video_id, cursor, duration, std::move(refs),
                                              _zoom_keyframes(seconds, options), 0.0));
        const std::string text_id = id_of(options);
        texts.push_back(text_material(text_id, clip.label));
        title_segments.push_back(
            base_segment(id_of(options), text_id, cursor, duration, Json::array(), Json::array(), 0.78));
        // Adds up the already rounded durations, so each segment starts exactly where the previous
        // one ends. The full length is added even when a dissolve follows; the final value becomes
        // the draft's duration.
        cursor += duration;
    }
    const long long now = now_of(options).seconds;

    Json config = Json::object();
    config["adjust_max_index"] = 1;
    config["attachment_info"] = Json::array();
    config["combination_max_index"] = 1;
    config["export_range"] = nullptr;
    config["extract_audio_last_index"] = 1;
    config["lyrics_recognition_id"] = "";
    config["lyrics_sync"] = true;
    config["lyrics_taskinfo"] = Json::array();
    config["maintrack_adsorb"] = true;
    config["material_save_mode"] = 0;
    config["multi_language_current"] = "none";
    config["multi_language_list"] = Json::array();
    config["multi_language_main"] = "none";
    config["multi_language_mode"] = "none";
    config["original_sound_last_index"] = 1;
    config["record_audio_last_index"] = 1;
    config["sticker_max_index"] = 1;
    config["subtitle_keywords_config"] = nullptr;
    config["subtitle_recognition_id"] = "";
    config["subtitle_sync"] = true;
    config["subtitle_taskinfo"] = Json::array();
    config["system_font_list"] = Json::array();
    config["video_mute"] = false;
    config["zoom_info_params"] = nullptr;

    Json materials = Json::object();
    for (const char* key : MATERIAL_KEYS) materials[key] = Json::array();
    materials["canvases"] = std::move(canvases);
    materials["sound_channel_mappings"] = std::move(channels);
    materials["speeds"] = std::move(speeds);
    materials["texts"] = std::move(texts);
    materials["transitions"] = std::move(transitions);
    materials["videos"] = std::move(videos);

    Json keyframes = Json::object();
    for (const char* key : {"adjusts", "audios", "effects", "filters", "handwrites", "stickers", "texts", "videos"}) {
        keyframes[key] = Json::array();
    }

    Json d = Json::object();
    // The 1920 by 1080 fallback applies only to an empty clip list, which publish_jianying_draft
    // never passes on.
    d["canvas_config"] = Json{{"background", nullptr},
                              {"height", canvas ? canvas->second : 1080},
                              {"ratio", "16:9"},
                              {"width", canvas ? canvas->first : 1920}};
    d["color_space"] = -1;
    d["config"] = std::move(config);
    d["cover"] = nullptr;
    d["create_time"] = now;
    d["duration"] = cursor;
    d["extra_info"] = nullptr;
    d["fps"] = 30.0;
    d["free_render_index_mode_on"] = false;
    d["group_container"] = nullptr;
    d["id"] = project_id;
    d["keyframe_graph_list"] = Json::array();
    d["keyframes"] = std::move(keyframes);
    d["last_modified_platform"] = platform_record();
    d["materials"] = std::move(materials);
    d["mutable_config"] = nullptr;
    d["name"] = "";
    d["new_version"] = "75.0.0";
    d["platform"] = platform_record();
    d["relationships"] = Json::array();
    d["render_index_track_mode_on"] = false;
    d["retouch_cover"] = nullptr;
    d["source"] = "default";
    d["static_cover_image_path"] = "";
    d["time_marks"] = nullptr;
    // Both ids are drawn before the tracks are assembled, which keeps the order of id_of calls
    // plain: video track, then text track.
    const std::string video_track_id = id_of(options);
    const std::string text_track_id = id_of(options);
    d["tracks"] = Json::array({track(video_track_id, "视频", "video", std::move(video_segments)),
                               track(text_track_id, "标题", "text", std::move(title_segments))});
    d["update_time"] = now;
    d["version"] = 360000;
    return d;
}

// Writes JSON on one line with a space after each comma and colon, so an object holding a list
// becomes {"a": [1, 2]}. It recurses through arrays and objects and leaves keys and scalars to
// compact(), which takes care of quoting and escaping.
std::string _dump_spaced(const Json& value) {
    if (value.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ", ";
            out += _dump_spaced(value[i]);
        }
        return out + "]";
    }
    if (value.is_object()) {
        std::string out = "{";
        bool first = true;
        for (const auto& [k, v] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += compact(Json(k)) + ": " + _dump_spaced(v);
        }
        return out + "}";
    }
    return compact(value);
}

int jianying_draft_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                        JianyingOptions options) {
    // The defaults are filled in before the arguments are looked at, because the usage text prints
    // the two paths that would be used.
    if (options.draft_root.empty()) options.draft_root = default_draft_root();
    if (options.meta_path.empty()) options.meta_path = default_meta_path();
    const bool help = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-h" || a == "--help"; });
    if (args.empty() || help) {
        (help ? out : err) << "用法: jianying_draft <录屏名>_cut [...]\n"
                           << "把 jilupaicha 分段裁剪文件夹里的阶段片段写成剪映草稿。\n"
                           << "草稿目录: " << options.draft_root.string() << "\n"
                           << "草稿列表: " << options.meta_path.string() << "\n";
        // Requested help goes to out and returns 0; a call without arguments prints the same text
        // to err and returns 2, which keeps misuse apart from the status 1 of a failed draft.
        return help ? 0 : 2;
    }
    const ToolLog log = [&out, &err](const std::string& message, LogLevel level, bool) {
        (level == LogLevel::Warning || level == LogLevel::Error ? err : out) << message << "\n";
    };
    int status = 0;
    for (const std::string& arg : args) {
        try {
            // A folder that fails or is skipped sets status 1, and the loop goes on with the next
            // one. A draft that was written but could not be registered still returns its folder,
            // so it counts as success here.
            if (!publish_jianying_draft(fs::path(arg), log, options)) status = 1;
        } catch (const std::exception& e) {
            err << "❌ 剪映草稿写入失败: " << e.what() << "\n";
            status = 1;
        }
    }
    return status;
}

// Returns the new draft folder, or nullopt when there are no clips or no draft root; in both of
// those cases nothing has been written. Failures in creating the folder or writing a project file
// are thrown. Cover and registration problems do not discard the draft.
std::optional<fs::path> publish_jianying_draft(const fs::path& cut_dir, const ToolLog& log, JianyingOptions options) {
    if (options.draft_root.empty()) options.draft_root = default_draft_root();
    if (options.meta_path.empty()) options.meta_path = default_meta_path();

    const std::vector<StageClip> clips = _stage_clips(cut_dir, options);
    if (clips.empty()) {
        tool_log(log, "⚠️ 没有阶段片段，跳过剪映草稿", LogLevel::Warning);
        return std::nullopt;
    }
    std::error_code ec;
    // The root is never created here. It has to exist already, or the draft is skipped with a
    // warning.
    if (!fs::is_directory(options.draft_root, ec)) {
        tool_log(log, "⚠️ 未找到剪映草稿目录: " + options.draft_root.string(), LogLevel::Warning);
        return std::nullopt;
    }

    const std::string base = _draft_name_from_cut(cut_dir);
    std::string name = base;
    // An existing draft is never reused: if the name is taken, " (2)" is tried, then " (3)" and so
    // on until one is free.
    for (int n = 2; fs::exists(options.draft_root / name, ec); ++n) name = base + " (" + std::to_string(n) + ")";
    const fs::path folder = options.draft_root / name;
    fs::create_directories(folder);

    const std::string project_id = id_of(options);
    const Json content = build_draft_content(clips, project_id, options);
    write_project_file(folder / "draft_content.json", compact(content));
    // Read back from the built content and not summed again from the clips, so the meta record and
    // the timeline state the same length.
    const long long duration = content["duration"].get<long long>();

    const Now now = now_of(options);
    Json clip_records = Json::array();
    std::uintmax_t total_size = 0;
    for (const StageClip& clip : clips) {
        const VideoProbe probe = probe_of(options, clip.path);
        // Uses the overload with an error code, so a clip whose size can't be read is left out of
        // the total instead of stopping the draft.
        const auto size = fs::file_size(clip.path, ec);
        if (!ec) total_size += size;
        Json r = Json::object();
        r["create_time"] = now.seconds;
        r["duration"] = _us(clip.duration);
        r["extra_info"] = clip.path.filename().string();
        r["file_Path"] = fs::absolute(clip.path).string();
        r["height"] = probe.height;
        r["id"] = id_of(options);
        r["import_time"] = now.seconds;
        r["import_time_ms"] = now.seconds * 1000;
        r["item_source"] = 1;
        r["md5"] = "";
        r["metetype"] = "video";
        r["roughcut_time_range"] = Json{{"duration", _us(clip.duration)}, {"start", 0}};
        r["sub_time_range"] = Json{{"duration", -1}, {"start", -1}};
        r["type"] = 0;
        r["width"] = probe.width;
        clip_records.push_back(std::move(r));
    }
    Json draft_materials = Json::array();
    for (int type : {0, 1, 2, 3, 6, 7, 8}) {
        // The records of the clips belong to type 0; the other types are present with empty lists.
        draft_materials.push_back(Json{{"type", type}, {"value", type == 0 ? clip_records : Json::array()}});
    }

    // The meta record; the registry entry is built from the same fields.
    auto meta_record = [&](const Now& at, bool for_registry) {
        Json m = Json::object();
        m["draft_cloud_last_action_download"] = false;
        m["draft_cloud_purchase_info"] = "";
        m["draft_cloud_template_id"] = "";
        m["draft_cloud_tutorial_info"] = "";
        m["draft_cloud_videocut_purchase_info"] = "";
        // The record inside the draft folder names the cover relative to that folder, while the
        // registry lies elsewhere and needs the path with the folder in front. For the same reason
        // only the registry entry names the content file, and only the local record carries the
        // material list.
        m["draft_cover"] = for_registry ? forward_slashes(folder / "draft_cover.jpg") : "draft_cover.jpg";
        m["draft_fold_path"] = forward_slashes(folder);
        m["draft_id"] = project_id;
        m["draft_is_ai_shorts"] = false;
        m["draft_is_invisible"] = false;
        if (for_registry) {
            m["draft_json_file"] = forward_slashes(folder / "draft_content.json");
        } else {
            m["draft_materials"] = draft_materials;
            m["draft_materials_copied"] = false;
        }
        m["draft_name"] = name;
        m["draft_new_version"] = "";
        m["draft_root_path"] = options.draft_root.string();
        m["draft_timeline_materials_size"] = total_size;
        m["draft_type"] = "";
        m["tm_draft_cloud_completed"] = "";
        m["tm_draft_cloud_modified"] = 0;
        m["tm_draft_create"] = at.micros;
        m["tm_draft_modified"] = at.micros;
        m["tm_draft_removed"] = 0;
        m["tm_duration"] = duration;
        return m;
    };
    write_project_file(folder / "draft_meta_info.json", compact(meta_record(now, false)));
    write_project_file(folder / "draft_agency_config.json",
                       compact(Json{{"marterials", nullptr}, {"use_converter", false}, {"video_resolution", 1080}}));
    Json store = Json::array();
    for (int type : {0, 1, 2}) store.push_back(Json{{"type", type}, {"value", Json::array()}});
    write_project_file(folder / "draft_virtual_store.json",
                       _dump_spaced(Json{{"draft_materials", Json::array()}, {"draft_virtual_store", store}}));
    write_project_file(folder / "attachment_pc_common.json",
                       compact(Json{{"ai_packaging_infos", Json::array()},
                                    {"pc_feature_flag", 0},
                                    {"recognize_tasks", Json::array()},
                                    {"template_item_infos", Json::array()},
                                    {"unlock_template_ids", Json::array()}}));
    write_project_file(folder / "draft_settings",
                       "[General]\ndraft_create_time=" + std::to_string(now.seconds) +
                           "\ndraft_last_edit_time=" + std::to_string(now.seconds) +
                           "\nreal_edit_seconds=0\nreal_edit_keys=1\ncloud_last_modify_platform=windows\n");

    // The cover: one frame of the first clip at 0.4 s.
    if (auto ffmpeg = options.find_ffmpeg ? options.find_ffmpeg() : find_ffmpeg()) {
        const fs::path cover = folder / "draft_cover.jpg";
        try {
            const auto run = services::run_child_process(
                *ffmpeg, {"-y", "-v", "error", "-ss", "0.4", "-i", clips.front().path.string(), "-frames:v", "1", cover.string()},
                30s);
            if (run.exit_code != 0) fs::remove(cover, ec);
        } catch (const std::exception&) {
            fs::remove(cover, ec);
        }
    }

    // Registration in Jianying's project list.
    if (fs::exists(options.meta_path, ec)) {
        try {
            std::string error;
            auto registry = json::read_file(options.meta_path, &error);
            if (!registry) throw std::runtime_error(error);
            if (!registry->is_object()) throw std::runtime_error("root_meta_info.json 不是对象");
            // Indexing adds the key as null when it is absent, and the next line turns that into
            // an empty array. The reference points into the registry, so assigning to it later
            // changes the document that gets written.
            Json& list = (*registry)["all_draft_store"];
            if (list.is_null()) list = Json::array();
            if (!list.is_array()) throw std::runtime_error("all_draft_store 不是列表");
            const std::string fold = forward_slashes(folder);
            Json kept = Json::array();
            // The new draft goes to the front of the list, with a fresh clock reading for its
            // times.
            kept.push_back(meta_record(now_of(options), true));
            for (Json& entry : list) {
                // Drops older entries for the same folder path, such as one left from a deleted
                // draft whose name is now free again, so the folder is listed once. The comparison
                // is by exact text, so both sides need the forward-slash form that meta_record
                // writes.
                if (entry.is_object() && json::get_or_null(entry, "draft_fold_path") == Json(fold)) continue;
                kept.push_back(std::move(entry));
            }
            // The entries were moved out of the old list one by one, so it has to be replaced as a
            // whole before the registry is dumped.
            list = std::move(kept);
            fs::path backup = options.meta_path;
            backup.replace_extension(".json.jilu-bak");
            // The copy is made before the first overwrite and is never refreshed. It keeps the
            // list as it was before this tool first changed it, and a failed copy throws before
            // the list is touched.
            if (!fs::exists(backup, ec)) fs::copy_file(options.meta_path, backup);
            if (!json::write_text_atomic(options.meta_path, compact(*registry), &error)) throw std::runtime_error(error);
        } catch (const std::exception& e) {
            tool_log(log, std::string("⚠️ 剪映草稿已写好，但没登记进列表: ") + e.what(), LogLevel::Warning);
            return folder;
        }
    }
    tool_log(log,
             "剪映草稿已生成: " + folder.string() + "（" + std::to_string(clips.size()) +
                 " 段，含推近、叠化和阶段标题）。请重新打开剪映查看",
             LogLevel::Success);
    return folder;
}

}  // namespace quorrel::tools
