// The desktop recorder driving a stand-in ffmpeg (a shell script that notes its command line,
// writes the output file and ends on "q", or ignores it): start, marks, the clean and the forced
// stop, discard, restart while recording, idle stops and stop_all_active.
#include "tools/screen_recorder.h"

#include "foundation/text_util.h"
#include "support/poll.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

using namespace quorrel;
using namespace quorrel::tools;
using engine::LogLevel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorrel::test::TempDir;
using quorrel::test::wait_for_file;
using quorrel::test::poll_until;

namespace {

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A stand-in ffmpeg in `dir`: on a grab command it notes its arguments (args.txt), writes `bytes`
// bytes to its output, then ends on "q" (noting it in q.txt) or, with ignore_q, never on its own.
// Any other command fails, as on a file it cannot read. args.txt and the output appear whole (each
// is written beside and renamed), so a test that sees one may read it at once.
fs::path fake_ffmpeg(const fs::path& dir, int bytes, bool ignore_q) {
    fs::create_directories(dir);
    const fs::path script = dir / "ffmpeg";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "case \"$*\" in *x11grab*) ;; *) exit 1;; esac\n"
        << "for a in \"$@\"; do last=\"$a\"; done\n"
        << "printf '%s\\n' \"$@\" > '" << (dir / "args.txt.part").string() << "'\n"
        << "mv '" << (dir / "args.txt.part").string() << "' '" << (dir / "args.txt").string() << "'\n"
        << "head -c " << bytes << " /dev/zero > \"$last.part\"\n"
        << "mv \"$last.part\" \"$last\"\n";
    if (ignore_q) {
        out << "exec sleep 600\n";
    } else {
        out << "while read line; do if [ \"$line\" = q ]; then echo q >> '" << (dir / "q.txt").string()
            << "'; exit 0; fi; done\nexit 0\n";
    }
    out.close();
    ::chmod(script.c_str(), 0755);
    return script;
}

struct Log {
    std::mutex mu;
    std::vector<std::tuple<std::string, LogLevel, bool>> lines;
    ToolLog fn() {
        return [this](const std::string& m, LogLevel l, bool show) {
            std::lock_guard lock(mu);
            lines.emplace_back(m, l, show);
        };
    }
    bool has(const std::string& prefix, LogLevel level) {
        std::lock_guard lock(mu);
        for (const auto& [m, l, s] : lines)
            if (l == level && m.rfind(prefix, 0) == 0) return true;
        return false;
    }
    bool mentions(const std::string& part) {
        std::lock_guard lock(mu);
        for (const auto& [m, l, s] : lines)
            if (text::contains(m, part)) return true;
        return false;
    }
    std::size_t size() {
        std::lock_guard lock(mu);
        return lines.size();
    }
};

struct Rig {
    TempDir dir;
    Log log;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    std::shared_ptr<std::chrono::milliseconds> offset = std::make_shared<std::chrono::milliseconds>(0);

    std::shared_ptr<JiluPaiChaRecorder> make(std::optional<fs::path> ffmpeg, std::chrono::milliseconds stop_wait = 5s) {
        RecorderOptions o;
        o.output_dir = dir / "jilupaicha";
        o.log = log.fn();
        o.find_ffmpeg = [ffmpeg] { return ffmpeg; };
        o.stop_wait = stop_wait;
        o.display = ":9876";  // no such display: the desktop size falls back to 1920 × 1080
        auto off = offset;
        auto start = t0;
        o.steady_now = [off, start] { return start + *off; };
        return JiluPaiChaRecorder::create(o);
    }
};

}  // namespace

TEST(ScreenRecorder, RecordsMarksAndStopsWithQ) {
    Rig rig;
    const fs::path bin = rig.dir / "bin";
    auto r = rig.make(fake_ffmpeg(bin, 8000, false));

    r->mark("阶段0");  // before any recording: ignored
    ASSERT_TRUE(r->start("self"));
    EXPECT_TRUE(r->is_active());
    const fs::path file = *r->current_path();
    EXPECT_EQ(file.parent_path(), rig.dir / "jilupaicha");
    EXPECT_TRUE(text::regex_full_match(file.filename().string(), R"(\d{8}_001_s\.mp4)")) << file;
    EXPECT_TRUE(rig.log.has("🎬 jilupaicha 录屏已开始 → " + file.filename().string() +
                                " (3840×2160 CRF14 yuv420p，采集桌面 1920×1080，30fps，系统播放器可播)",
                            LogLevel::Info));

    // The stand-in received the recording command.
    ASSERT_TRUE(wait_for_file(bin / "args.txt"));
    auto want = r->_build_ffmpeg_cmd(bin / "ffmpeg", file);
    want.erase(want.begin());
    EXPECT_EQ(text::split(read_text(bin / "args.txt"), "\n", true), want);

    *rig.offset = 1000ms;
    r->mark("  阶段1-导航选择产品 ");
    *rig.offset = 1030ms;
    r->mark("阶段1-导航选择产品");  // 0.03 s later: the same mark
    *rig.offset = 1230ms;
    r->mark("阶段1-导航选择产品");  // 0.2 s later: a second one
    r->mark("   ");
    *rig.offset = 1300ms;
    r->mark("阶段2");
    const std::vector<StageMark> marks = r->marks();
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].label, "阶段1-导航选择产品");
    EXPECT_NEAR(marks[0].t, 1.0, 1e-9);
    EXPECT_NEAR(marks[1].t, 1.23, 1e-9);
    EXPECT_EQ(marks[2].label, "阶段2");

    EXPECT_EQ(r->stop(), file);
    EXPECT_EQ(read_text(bin / "q.txt"), "q\n") << "ended by q";
    EXPECT_FALSE(r->is_active());
    EXPECT_EQ(r->current_path(), std::nullopt);
    EXPECT_TRUE(rig.log.has("✅ jilupaicha 录屏已保存: " + file.string(), LogLevel::Success));
    // The stage cut ran on it (the stand-in cannot read it, so it counts as too short).
    EXPECT_TRUE(rig.log.has("⚠️ jilupaicha 录屏太短，跳过分段裁剪", LogLevel::Warning));
    r->mark("阶段3");
    EXPECT_TRUE(r->marks().empty()) << "marks after the stop are ignored";

    // An idle stop: nothing, silently.
    const std::size_t before = rig.log.size();
    EXPECT_EQ(r->stop(), std::nullopt);
    EXPECT_EQ(rig.log.size(), before);
}

TEST(ScreenRecorder, AnFfmpegIgnoringQIsForcedAfterTheWait) {
    Rig rig;
    auto r = rig.make(fake_ffmpeg(rig.dir / "bin", 8000, true), 300ms);
    ASSERT_TRUE(r->start("full"));
    const fs::path file = *r->current_path();
    EXPECT_TRUE(text::contains(file.filename().string(), "_001_f.mp4"));
    ASSERT_TRUE(wait_for_file(file));
    EXPECT_EQ(r->stop(true, true), file) << "larger than 4096 bytes: counts as saved";
    EXPECT_TRUE(rig.log.has("⚠️ jilupaicha ffmpeg 未在时限内正常退出，尝试强制结束（文件可能不完整）", LogLevel::Warning));
    EXPECT_FALSE(r->is_active());
}

TEST(ScreenRecorder, DiscardRestartAndSmallFiles) {
    Rig rig;
    auto r = rig.make(fake_ffmpeg(rig.dir / "bin", 8000, false));

    // Discard: the file goes and no stage cut runs.
    ASSERT_TRUE(r->start("self"));
    const fs::path first = *r->current_path();
    EXPECT_EQ(r->stop(true, false), std::nullopt);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(rig.log.has("🎬 手动停止，已丢弃当前录屏（未保存）", LogLevel::Info));
    EXPECT_FALSE(rig.log.mentions("录屏太短"));

    // Start while recording: the earlier file stays (uncut) and the next number begins.
    ASSERT_TRUE(r->start("self"));
    const fs::path a = *r->current_path();
    ASSERT_TRUE(wait_for_file(a));
    *rig.offset = 2s;
    r->mark("阶段1");
    ASSERT_TRUE(r->start("self"));
    const fs::path b = *r->current_path();
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(text::contains(a.filename().string(), "_001_s")) << a << " (the discarded file freed 001)";
    EXPECT_TRUE(text::contains(b.filename().string(), "_002_s")) << b;
    EXPECT_TRUE(rig.log.has("✅ jilupaicha 录屏已保存: " + a.string(), LogLevel::Success));
    EXPECT_FALSE(rig.log.mentions("录屏太短")) << "no stage cut for the earlier file";
    EXPECT_TRUE(r->marks().empty()) << "its marks are dropped";
    EXPECT_EQ(r->stop(), b);

    // A file of 4096 bytes or less: reported, kept, never cut.
    Rig small;
    auto s = small.make(fake_ffmpeg(small.dir / "bin", 4096, false));
    ASSERT_TRUE(s->start("haituo"));
    const fs::path tiny = *s->current_path();
    EXPECT_EQ(s->stop(), tiny);
    EXPECT_TRUE(small.log.has("⚠️ jilupaicha 录屏文件过小或缺失: " + tiny.string(), LogLevel::Warning));
    EXPECT_FALSE(small.log.mentions("录屏太短"));
}

// Two recorders sharing the folder (two instances of the program) record into names of their own,
// and a stop frees only its own claim.
TEST(ScreenRecorder, RecordersSharingTheFolderClaimTheirOwnNames) {
    Rig rig;
    const fs::path ffmpeg = fake_ffmpeg(rig.dir / "bin", 8000, false);
    auto a = rig.make(ffmpeg);
    auto b = rig.make(ffmpeg);
    ASSERT_TRUE(a->start("self"));
    ASSERT_TRUE(b->start("self"));
    const fs::path fa = *a->current_path(), fb = *b->current_path();
    EXPECT_NE(fa, fb);
    ASSERT_TRUE(poll_until([&] { return fs::exists(fa) && fs::exists(fb); }));
    EXPECT_EQ(b->stop(), fb);
    ASSERT_TRUE(b->start("self"));
    const fs::path fc = *b->current_path();
    EXPECT_NE(fc, fa);
    EXPECT_NE(fc, fb);
    EXPECT_EQ(a->stop(), fa);
    EXPECT_EQ(b->stop(), fc);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(rig.dir / "jilupaicha"))
        if (e.is_regular_file()) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{fa.filename().string(), fb.filename().string(), fc.filename().string()}));
    EXPECT_EQ(fs::file_size(fa), 8000u);
}

TEST(ScreenRecorder, WithoutFfmpegNothingStarts) {
    Rig rig;
    auto r = rig.make(std::nullopt);
    EXPECT_FALSE(r->start("self"));
    EXPECT_TRUE(rig.log.has("❌ jilupaicha：未找到 ffmpeg，请将 ffmpeg 放在程序目录", LogLevel::Error));
    EXPECT_FALSE(r->is_active());

    Rig broken;
    auto b = broken.make(broken.dir / "no-such-ffmpeg");
    EXPECT_FALSE(b->start("self"));
    EXPECT_TRUE(broken.log.has("❌ jilupaicha 启动录屏失败: ", LogLevel::Error));
    EXPECT_EQ(b->current_path(), std::nullopt);
}

TEST(ScreenRecorder, StopAllActiveStopsEveryRecordingAndADetachedLogIsSilent) {
    Rig one, two;
    auto a = one.make(fake_ffmpeg(one.dir / "bin", 100, false));
    auto b = two.make(fake_ffmpeg(two.dir / "bin", 100, false));
    ASSERT_TRUE(a->start("self"));
    ASSERT_TRUE(b->start("self"));
    const fs::path fa = *a->current_path();
    b->detach_log();
    const std::size_t before = two.log.size();
    JiluPaiChaRecorder::stop_all_active(false);
    EXPECT_FALSE(a->is_active());
    EXPECT_FALSE(b->is_active());
    EXPECT_FALSE(fs::exists(fa));
    EXPECT_TRUE(one.log.has("🎬 手动停止，已丢弃当前录屏（未保存）", LogLevel::Info));
    EXPECT_EQ(two.log.size(), before) << "a detached recorder no longer calls the callback";
}
