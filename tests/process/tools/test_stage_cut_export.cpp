// The stage cut with the system's ffmpeg on small recordings made from lavfi sources: moving
// test pictures and still gray stretches.
#include "tools/jianying_draft.h"
#include "tools/stage_cut.h"

#include "foundation/text_util.h"
#include "platform/platform.h"
#include "services/slide_video.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace quorrel;
using namespace quorrel::tools;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorrel::test::TempDir;

namespace {

struct Segment {
    bool moving;
    double seconds;
};

fs::path system_ffmpeg() { return services::on_search_path("ffmpeg").value_or("/usr/bin/ffmpeg"); }

// A 320 × 240, 15 fps H.264 recording of the segments in order.
void make_recording(const fs::path& out, const std::vector<Segment>& segments) {
    std::vector<std::string> args = {"-y", "-v", "error"};
    std::string inputs;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string d = fixed_text(segments[i].seconds, 3);
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 segments[i].moving ? "testsrc2=size=320x240:rate=15:duration=" + d
                                                    : "color=c=gray:size=320x240:rate=15:duration=" + d});
        inputs += "[" + std::to_string(i) + ":v]";
    }
    // Three segments give "[0:v][1:v][2:v]concat=n=3:v=1:a=0[v]". The count must match the number
    // of listed inputs, or ffmpeg refuses the graph.
    args.insert(args.end(), {"-filter_complex", inputs + "concat=n=" + std::to_string(segments.size()) + ":v=1:a=0[v]",
                             "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                             out.string()});
    const auto run = services::run_child_process(system_ffmpeg(), args, 120s);
    // A fatal assertion leaves just this helper, so after a failure the calling test goes on
    // without a usable recording.
    ASSERT_EQ(run.exit_code, 0) << run.output;
}

double probe_duration(const fs::path& media) {
    const auto ffprobe = services::on_search_path("ffprobe");
    // -1 lies outside every range the tests accept, so a missing ffprobe shows up as a failed
    // length check.
    if (!ffprobe) return -1;
    return _media_duration(media, ffprobe, std::nullopt);
}

struct Logged {
    std::vector<std::tuple<std::string, engine::LogLevel, bool>> lines;
    ToolLog fn() {
        return [this](const std::string& m, engine::LogLevel l, bool show) { lines.emplace_back(m, l, show); };
    }
    bool has_prefix(const std::string& prefix, engine::LogLevel level) const {
        for (const auto& [m, l, s] : lines)
            if (l == level && m.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

// One line of the stage list. The times are positions in the finished film, not in the recording,
// so a stage begins where the one before it ends.
struct ListedStage {
    int number;
    double start, end;
    std::string label;
};

std::vector<ListedStage> read_stage_list(const fs::path& file) {
    std::ifstream in(file);
    std::vector<ListedStage> out;
    std::string line;
    while (std::getline(in, line)) {
        // A line reads like "02  2.5-3.0s  阶段3: 编辑/保存": two digits, times with one decimal, then
        // the label. A line of another form fails the test and is skipped.
        auto m = text::regex_captures(line, R"(^(\d\d)  (\d+\.\d)-(\d+\.\d)s  (.+)$)");
        EXPECT_TRUE(m) << line;
        if (m) out.push_back({std::stoi((*m)[1]), std::stod((*m)[2]), std::stod((*m)[3]), (*m)[4]});
    }
    return out;
}

// A wrapper around the system's ffmpeg noting each command line.
fs::path noting_ffmpeg(const fs::path& dir, const fs::path& note) {
    const fs::path script = dir / "ffmpeg";
    // "$*" joins the arguments so that one call makes one line in the note, which the counts rely
    // on; "$@" passes them on separately, with their spaces kept. exec replaces the shell, so the
    // caller gets the real ffmpeg's exit code.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << note.string() << "'\nexec '"
                          << system_ffmpeg().string() << "' \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    return script;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace

TEST(StageCutExport, TooShortARecordingIsLeftAlone) {
    TempDir dir;
    const fs::path rec = dir / "20260201_001_s.mp4";
    make_recording(rec, {{true, 0.8}});
    Logged log;
    // The mark itself is valid, so the length alone stops the export, and no cut folder may be
    // made.
    EXPECT_EQ(export_step_cut(rec, {{0, "阶段1"}}, log.fn(), system_ffmpeg()), std::nullopt);
    EXPECT_TRUE(log.has_prefix("⚠️ jilupaicha 录屏太短，跳过分段裁剪", engine::LogLevel::Warning));
    EXPECT_FALSE(fs::exists(dir / "20260201_001_s_cut"));
    // No file, no ffmpeg: nothing, silently.
    Logged quiet;
    // A missing recording does not even give the too-short warning.
    EXPECT_EQ(export_step_cut(dir / "missing.mp4", {}, quiet.fn(), system_ffmpeg()), std::nullopt);
    EXPECT_TRUE(quiet.lines.empty());
}

TEST(StageCutExport, StillStretchesAreCutAndAStageInsideACutDisappears) {
    TempDir dir;
    const fs::path rec = dir / "20260201_002_s.mp4";
    // Moving 0–2 s, still 2–6 s, moving 6–8 s.
    make_recording(rec, {{true, 2}, {false, 4}, {true, 2}});
    Logged log;
    // The second and third marks fall in the still stretch. Stage 1 keeps 0–2.45 s; stage 2 runs
    // from 3 to 4.5 s and has nothing left; stage 3 keeps 6–6.5 s; stage 4 keeps 6.5–8 s. Together
    // that is 2.45 + 0.5 + 1.5 = 4.45 s.
    const auto film =
        export_step_cut(rec, {{0, "阶段1-导航"}, {3.0, "阶段2-等待"}, {4.5, "阶段3: 编辑/保存"}, {6.5, "阶段4"}},
                        log.fn(), system_ffmpeg());
    const fs::path cut = dir / "20260201_002_s_cut";
    ASSERT_EQ(film, cut / "流畅.mp4");
    EXPECT_TRUE(log.has_prefix("🎬 jilupaicha 正在按 4 个阶段裁掉空等…", engine::LogLevel::Info));
    EXPECT_TRUE(log.has_prefix("jilupaicha 流畅成片: " + film->string() + "（3 段，原 8秒 → 4秒）",
                               engine::LogLevel::Success));
    // The hint's command names the built export program (this is a development run).
    const auto program = find_jianying_draft_program();
    ASSERT_TRUE(program);
    EXPECT_EQ(*program, platform::build_root() / "apps" / "jianying_draft" / "jianying_draft");
    EXPECT_TRUE(log.has_prefix("💡 剪映草稿可用命令生成: '" + program->string() + "' '" + cut.string() + "'（写入 ",
                               engine::LogLevel::Info));

    // Kept: 0–2.45 (the still's head), then 6–8; the second stage lies inside the cut.
    const auto stages = read_stage_list(cut / "阶段.txt");
    ASSERT_EQ(stages.size(), 3u);
    EXPECT_EQ(stages[0].number, 1);
    EXPECT_EQ(stages[0].label, "阶段1-导航");
    EXPECT_NEAR(stages[0].start, 0, 1e-9);
    EXPECT_NEAR(stages[0].end, 2.45, 0.2);
    // The third mark is listed as number 2: numbers count the stages that are left, so no gap
    // shows where one disappeared.
    EXPECT_EQ(stages[1].number, 2);
    EXPECT_EQ(stages[1].label, "阶段3: 编辑/保存");
    EXPECT_EQ(stages[1].start, stages[0].end);
    EXPECT_NEAR(stages[1].end - stages[1].start, 0.5, 0.2);
    EXPECT_EQ(stages[2].number, 3);
    EXPECT_EQ(stages[2].label, "阶段4");
    EXPECT_NEAR(stages[2].end, 4.45, 0.2);

    EXPECT_NEAR(probe_duration(*film), 4.45, 0.3);
    EXPECT_NEAR(probe_duration(cut / "01_阶段1-导航.mp4"), 2.45, 0.6);
    EXPECT_NEAR(probe_duration(cut / "03_阶段4.mp4"), 1.5, 0.6);
    // The colon, the space and the slash each become an underscore in the file name, while the
    // stage list keeps the label as written.
    EXPECT_TRUE(fs::exists(cut / "02_阶段3__编辑_保存.mp4"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cut)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"01_阶段1-导航.mp4", "02_阶段3__编辑_保存.mp4", "03_阶段4.mp4",
                                               "流畅.mp4", "阶段.txt"}))
        << "no part, filter or listing file is left";
    EXPECT_TRUE(fs::exists(rec)) << "the recording stays";

    // The cut folder as a Jianying project, probed and covered by the system's tools.
    const VideoProbe probe = _probe_video(*film, services::on_search_path("ffprobe"));
    EXPECT_EQ(probe.width, 1920);
    EXPECT_EQ(probe.height, 1080);
    EXPECT_NEAR(probe.duration, 4.45, 0.3);
    JianyingOptions o;
    // Both paths lie in the test's own folder, so the projects do not go into a real draft folder.
    // The registry file does not exist, and publishing must work without it.
    o.draft_root = dir / "drafts";
    o.meta_path = dir / "no-registry.json";
    fs::create_directories(o.draft_root);
    const auto project = publish_jianying_draft(cut, log.fn(), o);
    // 20260201 and 002 in the recording's name become month 2, day 1 and number 002.
    ASSERT_EQ(project, dir / "drafts" / "录屏2月1日-002");
    EXPECT_GT(fs::file_size(*project / "draft_cover.jpg"), 0u);
    const Json content = json::parse_or_throw(read_text(*project / "draft_content.json"));
    EXPECT_EQ(content["tracks"][0]["segments"].size(), 3u);
    EXPECT_EQ(content["canvas_config"]["width"], 1920);
    // The command the log offers writes a second project beside it.
    std::ostringstream out, err;
    // The same cut folder gives the same project name, so this second run must add " (2)" and not
    // replace the first project.
    EXPECT_EQ(jianying_draft_main({cut.string()}, out, err, o), 0) << err.str();
    EXPECT_TRUE(fs::is_directory(dir / "drafts" / "录屏2月1日-002 (2)"));
    EXPECT_TRUE(text::contains(out.str(), "剪映草稿已生成: ")) << out.str();
}

TEST(StageCutExport, ThirtyPiecesMakeOnePartThirtyOneTwoJoinedByCopy) {
    TempDir dir;
    const fs::path rec = dir / "20260201_003_f.mp4";
    make_recording(rec, {{true, 4.8}});
    for (const int count : {30, 31}) {
        SCOPED_TRACE(count);
        // The wrapper appends to its note, so each count needs a file of its own, or the second
        // run would include the first one's calls.
        const fs::path note = dir / ("calls_" + std::to_string(count) + ".txt");
        const fs::path bin = dir / ("bin" + std::to_string(count));
        fs::create_directories(bin);
        std::vector<StageMark> marks;
        // The marks are 0.15 s apart: with 31 the last starts at 4.5 s, still inside the 4.8 s
        // recording. As the whole picture moves, no stage is cut away.
        for (int i = 0; i < count; ++i) marks.push_back({0.15 * i, "s" + std::to_string(i + 1)});
        Logged log;
        const auto film = export_step_cut(rec, marks, log.fn(), noting_ffmpeg(bin, note));
        ASSERT_TRUE(film);
        int encodes = 0, joins = 0;
        for (const std::string& call : lines_of(note)) {
            if (text::contains(call, "libx264")) ++encodes;
            // This counts the concat demuxer, which joins finished parts from a list file. The
            // concat filter inside a -filter_complex argument does not match this text.
            if (text::contains(call, "-f concat")) ++joins;
        }
        // One encode takes up to 30 pieces, so 31 need a second encode and one join. Neither the
        // join nor the stage files may call libx264 again, or the count would be higher.
        EXPECT_EQ(encodes, count == 30 ? 1 : 2);
        EXPECT_EQ(joins, count == 30 ? 0 : 1);
        EXPECT_EQ(read_stage_list(film->parent_path() / "阶段.txt").size(), static_cast<std::size_t>(count));
        EXPECT_NEAR(probe_duration(*film), 4.8, 0.3);
        EXPECT_FALSE(fs::exists(film->parent_path() / "_part_00.mp4"));
        EXPECT_FALSE(fs::exists(film->parent_path() / "_part_01.mp4"));
        EXPECT_FALSE(fs::exists(film->parent_path() / "流畅.concat.txt"));
    }
}

TEST(StageCutExport, AnEncoderFailureKeepsTheRecordingAndSaysWhy) {
    TempDir dir;
    const fs::path rec = dir / "20260201_004_s.mp4";
    make_recording(rec, {{true, 2}});
    // An ffmpeg that analyses and probes but refuses to encode.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path script = bin / "ffmpeg";
    // The message holds a line break and double spaces, and the log must show it as one line with
    // single spaces.
    std::ofstream(script) << "#!/bin/sh\ncase \"$*\" in *libx264*) echo 'Unknown  encoder\n  libx264' >&2; exit 1;; esac\n"
                          << "exec '" << system_ffmpeg().string() << "' \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    Logged log;
    // Even without marks the export goes as far as the encoder, so the failure is reached.
    EXPECT_EQ(export_step_cut(rec, {}, log.fn(), script), std::nullopt);
    EXPECT_TRUE(log.has_prefix("⚠️ jilupaicha 分段裁剪失败，已保留原片: Unknown encoder libx264",
                               engine::LogLevel::Warning));
    EXPECT_TRUE(fs::exists(rec));
    EXPECT_FALSE(fs::exists(dir / "20260201_004_s_cut" / "_part_00.mp4"));
}
