// The recorder's file naming, settings clamps and command line, and the stage cut's pure rules:
// keep ranges, stage windows, piece intersection, clip names, length texts, motion test and the
// ffmpeg lookup order.
#include "tools/screen_recorder.h"
#include "tools/stage_cut.h"

#include "support/test_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>

using namespace quorrel;
using namespace quorrel::tools;
namespace fs = std::filesystem;
using quorrel::test::TempDir;

namespace {

// Builds a time point from a local calendar date. std::tm counts years from 1900 and months from
// 0, so 2026-2-1 is stored as 126, 1, 1. tm_isdst of -1 makes mktime work out daylight saving
// itself, and noon keeps the date clear of a shift across midnight.
std::chrono::system_clock::time_point local_noon(int y, int m, int d) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Creates the parent folders first, because ofstream does not. A new file gets no execute bit, and
// the lookup tests below use that as their "present but not runnable" case.
void touch(const fs::path& p, const std::string& content = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
}

void make_executable(const fs::path& p) {
    touch(p, "#!/bin/sh\n");
    ::chmod(p.c_str(), 0755);
}

// Overwrites the caller's output_dir and now, whatever they held. The fixed clock is why the
// expected file names below start with 20260201.
std::shared_ptr<JiluPaiChaRecorder> recorder_in(const fs::path& dir, RecorderOptions o = {}) {
    o.output_dir = dir;
    o.now = [] { return local_noon(2026, 2, 1); };
    return JiluPaiChaRecorder::create(std::move(o));
}

}  // namespace

TEST(RecorderRules, NextFileNameNumbersPerDateAndModeLetter) {
    TempDir dir;
    auto r = recorder_in(dir.path());
    EXPECT_EQ(r->_next_output_path("self").filename(), "20260201_001_s.mp4");
    EXPECT_EQ(r->_next_output_path("").filename(), "20260201_001_s.mp4") << "blank counts as self";
    touch(dir / "20260201_001_s.mp4");
    touch(dir / "20260201_007_s.mp4");
    touch(dir / "20260201_9_s.mp4");       // one digit: not counted
    touch(dir / "20260201_0099_s.mp4");    // four digits: not counted
    touch(dir / "20260131_042_s.mp4");     // another day
    touch(dir / "20260201_007_s.mp4.bak");  // not the pattern
    // The next number is the highest one in use plus one, not the first gap: 001 and 007 exist, so
    // 008 follows and 002 to 006 stay unused.
    EXPECT_EQ(r->_next_output_path("self").filename(), "20260201_008_s.mp4");
    // An unknown mode falls back to the letter s and shares its count.
    EXPECT_EQ(r->_next_output_path("other").filename(), "20260201_008_s.mp4");
    // Each mode letter has its own count, so f still starts at 001 while s has reached 007.
    EXPECT_EQ(r->_next_output_path("full").filename(), "20260201_001_f.mp4");
    EXPECT_EQ(r->_next_output_path("haituo").filename(), "20260201_001_h.mp4");
    // The claim of a running recording counts; a visible file of the claim's name does not.
    touch(dir / ".20260201_011_s.mp4.claim");
    touch(dir / "20260201_020_s.mp4.claim");
    // The hidden claim raises the highest number from 7 to 11, which gives 012. If 020 were
    // counted, this would be 021.
    EXPECT_EQ(r->_next_output_path("self").filename(), "20260201_012_s.mp4");
    // Asking for the next path reserves nothing, so the claim still gets 012. Claiming leaves a
    // hidden file behind, and the second claim therefore moves on to 013 although no video exists
    // yet.
    EXPECT_EQ(r->_claim_output_path("self").filename(), "20260201_012_s.mp4");
    EXPECT_TRUE(fs::exists(dir / ".20260201_012_s.mp4.claim"));
    EXPECT_EQ(r->_claim_output_path("self").filename(), "20260201_013_s.mp4");
}

TEST(RecorderRules, ConstructorClampsItsSettings) {
    TempDir dir;
    struct Case {
        int width, height, fps, crf;
        std::string preset, pix_fmt;
        int want_w, want_h, want_fps, want_crf;
        std::string want_preset, want_pix;
    };
    // Zeros and blank texts take the defaults, while other values are pulled to the nearest limit:
    // 320x120 becomes 640x480, 120 frames become 60 and 5 become 15. A crf of 40 drops to 28, but
    // -3 takes the default 14 rather than the lower limit, and 1 is kept. Of the pixel formats,
    // yuv444p is replaced by yuv420p, while yuv422p and gbrp stay.
    const Case cases[] = {
        {0, 0, 0, 0, "", "", 3840, 2160, 30, 14, "veryfast", "yuv420p"},
        {320, 120, 120, 40, "  ", "yuv444p", 640, 480, 60, 28, "veryfast", "yuv420p"},
        {1280, 720, 5, -3, "slow", "yuv422p", 1280, 720, 15, 14, "slow", "yuv422p"},
        {1920, 1080, 24, 1, "fast", "gbrp", 1920, 1080, 24, 1, "fast", "gbrp"},
    };
    for (const Case& c : cases) {
        RecorderOptions o;
        o.width = c.width;
        o.height = c.height;
        o.framerate = c.fps;
        o.crf = c.crf;
        o.preset = c.preset;
        o.pix_fmt = c.pix_fmt;
        auto r = recorder_in(dir.path(), o);
        EXPECT_EQ(r->width(), c.want_w);
        EXPECT_EQ(r->height(), c.want_h);
        EXPECT_EQ(r->framerate(), c.want_fps);
        EXPECT_EQ(r->crf(), c.want_crf) << c.crf;
        EXPECT_EQ(r->preset(), c.want_preset);
        EXPECT_EQ(r->pix_fmt(), c.want_pix);
    }
    // The folder is created.
    auto nested = recorder_in(dir / "a" / "jilupaicha");
    EXPECT_TRUE(fs::is_directory(dir / "a" / "jilupaicha"));
}

TEST(RecorderRules, CommandGrabsTheWholeDisplayIntoTheCanvas) {
    TempDir dir;
    RecorderOptions o;
    o.framerate = 15;
    o.display = ":42";
    auto r = recorder_in(dir.path(), o);
    // The command is only built here and not run, so neither the program path nor the display has
    // to exist.
    const auto cmd = r->_build_ffmpeg_cmd("/opt/ff/ffmpeg", dir / "out.mp4");
    const std::vector<std::string> want = {
        "/opt/ff/ffmpeg", "-n", "-loglevel", "error", "-f", "x11grab", "-framerate", "15", "-draw_mouse", "1", "-i",
        ":42", "-vf",
        "scale=3840:2160:force_original_aspect_ratio=decrease:flags=lanczos,pad=3840:2160:(ow-iw)/2:(oh-ih)/2:color=black",
        "-c:v", "libx264", "-preset", "veryfast", "-crf", "14", "-pix_fmt", "yuv420p", "-profile:v", "high",
        "-level:v", "5.1", "-tag:v", "avc1", "-tune", "animation", "-g", "30", "-threads", "0", "-movflags",
        "+faststart", (dir / "out.mp4").string()};
    // The whole list is compared because order matters to ffmpeg: options before -i describe the
    // grabbed input, those after it the output file.
    EXPECT_EQ(cmd, want);
    RecorderOptions fast;
    fast.framerate = 50;
    // Index 31 is the value after -g, the longest distance between key frames. At 50 frames a
    // second it is 100, so a key frame comes at least every two seconds.
    EXPECT_EQ(recorder_in(dir.path(), fast)->_build_ffmpeg_cmd("ffmpeg", "o.mp4")[31], "100") << "twice the rate";
}

TEST(StageCutRules, KeepRangesCutLongStillsToAShortHead) {
    struct Case {
        const char* what;
        double duration;
        std::vector<TimeRange> stills;
        std::vector<TimeRange> want;
    };
    // A still of at least 1.0 s keeps its first 0.45 s, and the next range starts where the still
    // ends: 10 to 30 in a 40 s video leaves 0 to 10.45 and 30 to 40. Overlapping stills act as
    // one, so 2 to 8 with 5 to 12 keeps a single head and resumes at 12.
    const std::vector<Case> cases = {
        {"no stills", 20, {}, {{0, 20}}},
        {"0.9 s still stays whole", 20, {{5, 5.9}}, {{0, 20}}},
        {"10 to 30 keeps its first 0.45 s", 40, {{10, 30}}, {{0, 10.45}, {30, 40}}},
        {"all still keeps 0.45 s", 12, {{0, 12}}, {{0, 0.45}}},
        {"span clamped to the duration", 10, {{-2, 14}}, {{0, 0.45}}},
        {"exactly 1.0 s is cut", 10, {{2, 3}}, {{0, 2.45}, {3, 10}}},
        {"overlapping spans", 30, {{2, 8}, {5, 12}}, {{0, 2.45}, {12, 30}}},
        {"a tail within 0.08 s is dropped", 10, {{5, 9.95}}, {{0, 5.45}}},
        {"0.2 s or less gives nothing", 0.2, {}, {}},
    };
    for (const Case& c : cases) {
        const auto got = keep_ranges_from_stills(c.duration, c.stills);
        // Stops the test on a different count, as the loop below indexes both lists together.
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Compared with a tolerance because sums such as 10 + 0.45 are not exact in binary
            // floating point.
            EXPECT_NEAR(got[i].start, c.want[i].start, 1e-9) << c.what;
            EXPECT_NEAR(got[i].end, c.want[i].end, 1e-9) << c.what;
        }
    }
}

TEST(StageCutRules, StageWindowsRunFromMarkToMark) {
    using W = std::vector<StageWindow>;
    // The first window starts at 0 although its mark is at 2, so the lead-in is not lost, and the
    // last one runs to the end of the video.
    EXPECT_EQ(step_windows({{2, "阶段1-导航"}, {10, "阶段2-编辑"}}, 20), (W{{0, 10, "阶段1-导航"}, {10, 20, "阶段2-编辑"}}));
    // The mark at 19.95 is only 0.05 s before the end and is dropped just like the one at 25. With
    // no mark left, one window covers the whole video.
    EXPECT_EQ(step_windows({{19.95, "晚"}, {25, "更晚"}}, 20), (W{{0, 20, "全程"}})) << "all at or after the end";
    EXPECT_EQ(step_windows({}, 20), (W{{0, 20, "全程"}}));
    EXPECT_EQ(step_windows({{-1, "  "}, {5, "B"}}, 20), (W{{0, 5, "阶段"}, {5, 20, "B"}})) << "blank label, negative time";
    // Marks are taken in the given order and not sorted. B would run from 8 back to 3 and is
    // dropped, while C still starts at 3 and so overlaps A.
    EXPECT_EQ(step_windows({{5, "A"}, {8, "B"}, {3, "C"}}, 20), (W{{0, 8, "A"}, {3, 20, "C"}}))
        << "a window that does not end after it starts is dropped";
    // A mark whose time is not a number is ignored, which makes D the first mark, starting at 0.
    EXPECT_EQ(step_windows({{std::nan(""), "N"}, {4, "D"}}, 20), (W{{0, 20, "D"}}));
    EXPECT_TRUE(step_windows({{1, "A"}}, 0.2).empty());

    const std::vector<TimeRange> keep = {{0, 2.45}, {6, 8}};
    // Each kept range is clipped to the window: 0 to 2.45 becomes 2 to 2.45, and 6 to 8 becomes 6
    // to 7.
    EXPECT_EQ(_intersect_ranges(keep, 2, 7), (std::vector<TimeRange>{{2, 2.45}, {6, 7}}));
    // The clipped pieces would be 2.4 to 2.45 and 6 to 6.1, that is 0.05 s and 0.1 s.
    EXPECT_EQ(_intersect_ranges(keep, 2.4, 6.1), std::vector<TimeRange>{}) << "pieces under 0.12 s dropped";
    EXPECT_EQ(_intersect_ranges(keep, 3, 5.5), std::vector<TimeRange>{}) << "inside a cut";
}

TEST(StageCutRules, ClipNamesAndLengthTexts) {
    // A run of forbidden characters becomes one underscore, and so does a run of white space; a
    // colon followed by a space therefore gives two. Dots and underscores at the ends are trimmed,
    // and a label with nothing left becomes "step". Long labels are cut to 40 characters, not
    // bytes, so a Chinese character is not split.
    const std::pair<std::string, std::string> names[] = {
        {"阶段1-导航选择产品", "01_阶段1-导航选择产品.mp4"},
        {" a/b: c  d ", "01_a_b__c_d.mp4"},
        {"x\\\\/y?*\"<>|z", "01_x_y_z.mp4"},
        {"..__结束._", "01_结束.mp4"},
        {"/ : ..", "01_step.mp4"},
        {"", "01_step.mp4"},
        {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十超出", "01_一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十.mp4"},
        {"tab\there\nnew", "01_tab_here_new.mp4"},
    };
    for (const auto& [label, want] : names) EXPECT_EQ(_safe_clip_name(1, label), want) << label;
    EXPECT_EQ(_safe_clip_name(12, "B"), "12_B.mp4");

    // From 90 s on the text is in minutes with one decimal: 95 / 60 is 1.58 and shows as 1.6.
    // Below that it is whole seconds, so 89.4 still reads 89.
    EXPECT_EQ(_format_clock(95), "1.6分钟");
    EXPECT_EQ(_format_clock(42.4), "42秒");
    EXPECT_EQ(_format_clock(89.4), "89秒");
    EXPECT_EQ(_format_clock(90), "1.5分钟");
}

TEST(StageCutRules, MotionNeedsThirtySixClearlyChangedPixels) {
    const std::string a(ANALYSIS_FRAME_BYTES, '\x40');
    std::string b = a;
    // Raises 35 scattered bytes from 0x40 to 0x80, a change of 64 levels each. The last one is at
    // 34000, so byte 40000 below is a new, 36th change.
    for (int i = 0; i < 35; ++i) b[static_cast<std::size_t>(i) * 1000] = '\x80';
    EXPECT_FALSE(_frame_is_motion(b, a)) << "35 pixels";
    b[40000] = '\x80';
    EXPECT_TRUE(_frame_is_motion(b, a)) << "36 pixels";
    std::string faint = a;
    // A change of 28 levels in every byte is still no motion, so faint flicker does not count
    // however wide it spreads.
    for (std::size_t i = 0; i < faint.size(); ++i) faint[i] = '\x5c';  // 28 levels everywhere
    EXPECT_FALSE(_frame_is_motion(faint, a));
    EXPECT_TRUE(_frame_is_motion(a.substr(1), a)) << "sizes differ";
    // Two empty frames are equal in size but hold no picture to compare, so they count as motion
    // too.
    EXPECT_TRUE(_frame_is_motion("", ""));
}

TEST(StageCutRules, FfmpegLookupOrder) {
    TempDir dir;
    const fs::path root = dir / "prog";
    fs::create_directories(root);
    // PATH holds only the test's own folder, so an ffmpeg installed on the machine cannot change
    // the results. Each step below adds a candidate that ranks above the earlier ones, which stay
    // in place.
    test::ScopedEnv path("PATH", (dir / "sys").string());
    EXPECT_EQ(find_ffmpeg(root), std::nullopt);
    make_executable(dir / "sys" / "ffmpeg");
    EXPECT_EQ(find_ffmpeg(root), dir / "sys" / "ffmpeg");
    make_executable(root / "ffmpeg-7.1-essentials_build" / "bin" / "ffmpeg");
    touch(root / "ffmpeg-6.0-full_build" / "bin" / "ffmpeg");
    // The 6.0 build has no execute bit and is passed over, and a build folder inside the program
    // folder comes before PATH.
    EXPECT_EQ(find_ffmpeg(root), root / "ffmpeg-7.1-essentials_build" / "bin" / "ffmpeg");
    make_executable(root / "bin" / "ffmpeg");
    EXPECT_EQ(find_ffmpeg(root), root / "bin" / "ffmpeg");
    touch(root / "ffmpeg");  // not runnable: passed over
    EXPECT_EQ(find_ffmpeg(root), root / "bin" / "ffmpeg");
    make_executable(root / "ffmpeg");
    EXPECT_EQ(find_ffmpeg(root), root / "ffmpeg");

    // ffprobe: beside ffmpeg, else on the path.
    EXPECT_EQ(find_ffprobe(root / "ffmpeg"), std::nullopt);
    make_executable(dir / "sys" / "ffprobe");
    EXPECT_EQ(find_ffprobe(root / "ffmpeg"), dir / "sys" / "ffprobe");
    make_executable(root / "ffprobe");
    EXPECT_EQ(find_ffprobe(root / "ffmpeg"), root / "ffprobe");
}

// The stage cut's hint names the draft export program where it really is.
TEST(StageCutRules, JianyingDraftProgramLookupOrder) {
    TempDir dir;
    const fs::path root = dir / "prog";
    const fs::path build = dir / "build";
    fs::create_directories(root);
    const std::string path = (dir / "sys").string();
    // The search path is passed in as text here, so this test leaves the PATH variable alone.
    EXPECT_EQ(find_jianying_draft_program(root, build, path), std::nullopt);
    make_executable(dir / "sys" / "jianying_draft");
    EXPECT_EQ(find_jianying_draft_program(root, build, path), dir / "sys" / "jianying_draft");
    make_executable(build / "apps" / "jianying_draft" / "jianying_draft");
    EXPECT_EQ(find_jianying_draft_program(root, build, path), build / "apps" / "jianying_draft" / "jianying_draft");
    // With no build tree given, the copy there is not considered although it still exists, and the
    // lookup goes on to the search path.
    EXPECT_EQ(find_jianying_draft_program(root, std::nullopt, path), dir / "sys" / "jianying_draft")
        << "an installed program has no build tree";
    touch(root / "jianying_draft");  // not runnable: passed over
    EXPECT_EQ(find_jianying_draft_program(root, std::nullopt, path), dir / "sys" / "jianying_draft");
    make_executable(root / "jianying_draft");
    // A runnable copy in the program folder wins over both the build tree and the search path.
    EXPECT_EQ(find_jianying_draft_program(root, build, path), root / "jianying_draft");
}
