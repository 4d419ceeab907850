// The slide-video maker with the real ffmpeg and ffprobe: the finished MP4, the music track in
// its modes (placeholder tone, preset file, custom MP3 looped or cut), the finder's search order,
// the six-image rule, and a child that overruns its time limit.
#include "platform/platform.h"
#include "services/slide_video.h"
#include "support/poll.h"
#include "support/test_env.h"
#include "foundation/text_util.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/stat.h>

using namespace quorrel;
using namespace quorrel::services;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Keeps the messages and levels a call logs, in order. The callback from fn() holds a pointer to
// this object, so the object must stay in place while the callback may still run.
struct Logged {
    std::vector<std::pair<std::string, std::string>> lines;
    MediaLogFn fn() {
        return [this](const std::string& m, const std::string& l) { lines.emplace_back(m, l); };
    }
    bool has(const std::string& needle, const std::string& level = "") const {
        for (const auto& [m, l] : lines)
            if (m.find(needle) != std::string::npos && (level.empty() || l == level)) return true;
        return false;
    }
};

// Asks ffprobe for bare values, one per line, without wrappers or key names. Callers compare the
// whole output, so the final newline belongs to the expected text.
std::string probe(const fs::path& media, const std::string& entries, const std::string& stream = "") {
    std::vector<std::string> args{"-v", "error"};
    if (!stream.empty()) args.insert(args.end(), {"-select_streams", stream});
    args.insert(args.end(), {"-show_entries", entries, "-of", "default=noprint_wrappers=1:nokey=1", media.string()});
    return run_child_process("ffprobe", args, 60s, {}, false).output;
}

double duration_of(const fs::path& media) { return std::stod(probe(media, "format=duration")); }

// Decoded length of an AAC file's first audio stream (raw ADTS has no exact container duration):
// packets of 1024 samples over the sample rate.
double aac_seconds(const fs::path& media) {
    const std::string out = run_child_process("ffprobe",
                                              {"-v", "error", "-select_streams", "a:0", "-count_packets",
                                               "-show_entries", "stream=nb_read_packets,sample_rate", "-of",
                                               "default=noprint_wrappers=1", media.string()},
                                              60s, {}, false)
                                .output;
    double rate = 0, packets = 0;
    for (const std::string& line : text::split(out, "\n", true)) {
        if (line.starts_with("sample_rate=")) rate = std::stod(line.substr(12));
        if (line.starts_with("nb_read_packets=")) packets = std::stod(line.substr(16));
    }
    // At 44100 Hz, 517 packets give 517 * 1024 / 44100, about 12.005 s. Without a sample rate the
    // result is 0, which misses the 12 s the tests expect.
    return rate > 0 ? packets * 1024 / rate : 0;
}

// True when the process is gone or only a zombie waiting for its (new) parent.
bool ended(int pid) {
    // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still answers, so
    // its state is read from /proc below.
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in brackets and may itself hold spaces or brackets, so the last
    // closing one counts. In "123 (sleep) Z 1" the state letter is two characters after it. If the
    // process vanishes before the file is opened, the line is empty and the answer is false; a
    // polling caller gets true on its next try.
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

std::string make_image(const fs::path& file, int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(c);
    EXPECT_TRUE(img.save(QString::fromStdString(file.string()), "JPEG"));
    return file.string();
}

fs::path make_mp3(const fs::path& file, int seconds) {
    auto r = run_child_process("ffmpeg", {"-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds),
                                          "-c:a", "libmp3lame", "-b:a", "64k", file.string()},
                               120s);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return file;
}

void make_executable(const fs::path& file) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before its mode changes.
    std::ofstream(file) << "#!/bin/sh\nexit 0\n";
    ::chmod(file.c_str(), 0755);
}

}  // namespace

TEST(SlideVideo, ThreeImagesGiveATwelveSecondSquareVideoWithMusic) {
    test::TempDir dir;
    const std::vector<std::string> images{make_image(dir.path() / "1.jpg", 800, 600, Qt::red),
                                          make_image(dir.path() / "2.jpg", 600, 900, Qt::green),
                                          (dir.path() / "missing.jpg").string(),
                                          make_image(dir.path() / "3.jpg", 500, 500, Qt::blue)};
    const fs::path out = dir.path() / "out" / "main_slide.mp4";
    const fs::path tmp = dir.path() / "tmp";
    // A temporary folder of its own lets the last check see just what this build leaves behind. It
    // must exist before TMPDIR points to it.
    fs::create_directories(tmp);
    test::ScopedEnv tmpdir("TMPDIR", tmp.string());
    Logged log;
    ASSERT_TRUE(build_slideshow_mp4(images, out, "preset_9", std::nullopt, log.fn()));
    EXPECT_TRUE(log.has("✅ 主图视频已生成: " + out.string(), "SUCCESS"));
    // An unknown mode plays preset 1: here its placeholder tone.
    EXPECT_TRUE(log.has("⚠️ 未找到 assets/bgm/BGM1.MP3，使用占位音（请将 BGM 文件放入该目录）", "WARNING"));

    // The length does not depend on the number of pictures: three usable ones are filled up to six
    // slides, and six slides of 2 s make 12 s.
    EXPECT_NEAR(duration_of(out), 12.0, 0.15);
    EXPECT_EQ(probe(out, "stream=width,height,sample_aspect_ratio,pix_fmt", "v:0"), "1080\n1080\n1:1\nyuv420p\n");
    EXPECT_EQ(probe(out, "stream=codec_type", "a"), "audio\n");  // exactly one audio stream
    EXPECT_EQ(probe(out, "stream=codec_name", "a"), "aac\n");

    // The temporary folder is gone.
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST(SlideVideo, SixImageRuleAndNoImages) {
    test::TempDir dir;
    const std::string a = make_image(dir.path() / "a.jpg", 10, 10, Qt::red);
    const std::string b = make_image(dir.path() / "b.jpg", 10, 10, Qt::red);
    // The missing file is dropped first, then the last usable picture fills the free slots: a
    // appears once and b five times.
    EXPECT_EQ(pick_six_images({a, "/nonexistent.jpg", b}), (std::vector<std::string>{a, b, b, b, b, b}));
    std::vector<std::string> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(make_image(dir.path() / (std::to_string(i) + ".jpg"), 10, 10, Qt::red));
    EXPECT_EQ(pick_six_images(eight), std::vector<std::string>(eight.begin(), eight.begin() + 6));

    Logged log;
    EXPECT_FALSE(build_slideshow_mp4({"/nonexistent.jpg"}, dir.path() / "x.mp4", "preset_1", std::nullopt, log.fn()));
    EXPECT_TRUE(log.has("❌ 主图本地文件不足，无法生成视频", "ERROR"));
    EXPECT_FALSE(fs::exists(dir.path() / "x.mp4"));
    // The fade-out has to end with the 2 s slide, so it starts at 2 - 0.15 = 1.85. The picture is
    // scaled to fit inside 1080 x 1080 with its shape kept, then centred on black.
    EXPECT_EQ(slide_segment_filter(0.1, 0.15),
              "scale=1080:1080:force_original_aspect_ratio=decrease,pad=1080:1080:(ow-iw)/2:(oh-ih)/2:color=black,"
              "setsar=1,fade=t=in:st=0:d=0.100,fade=t=out:st=1.850:d=0.150");
}

TEST(SlideVideo, MusicTrackModes) {
    test::TempDir dir;
    const fs::path ffmpeg = *find_ffmpeg();

    Logged tone;
    // The t folder does not exist yet, so the function has to create it. The warning must name the
    // file that belongs to the number in the mode.
    ASSERT_TRUE(prepare_bgm_aac_twelve_seconds("preset_3", std::nullopt, dir.path() / "t" / "tone.aac", ffmpeg, tone.fn()));
    EXPECT_TRUE(tone.has("BGM3.MP3，使用占位音", "WARNING"));
    EXPECT_TRUE(tone.has("✅ 已生成 12 秒占位伴音 AAC", "SUCCESS"));
    EXPECT_NEAR(aac_seconds(dir.path() / "t" / "tone.aac"), 12.0, 0.1);

    // The two clips lie on either side of the 12 s target: 5 s needs 2.4 plays to fill it, while
    // 30 s has to be shortened.
    const fs::path short_mp3 = make_mp3(dir.path() / "short.mp3", 5);
    const fs::path long_mp3 = make_mp3(dir.path() / "long.mp3", 30);
    Logged custom;
    // The Chinese label selects the same mode as "custom" below. The spaces around the path must
    // be trimmed, or the file would not be found.
    ASSERT_TRUE(prepare_bgm_aac_twelve_seconds("自选MP3", " " + short_mp3.string() + " ", dir.path() / "s.aac", ffmpeg,
                                               custom.fn()));
    EXPECT_TRUE(custom.has("✅ 自选BGM（short.mp3）→ 12 秒 AAC", "SUCCESS"));
    EXPECT_NEAR(aac_seconds(dir.path() / "s.aac"), 12.0, 0.1);  // looped
    ASSERT_TRUE(prepare_bgm_aac_twelve_seconds("custom", long_mp3.string(), dir.path() / "l.aac", ffmpeg, custom.fn()));
    EXPECT_NEAR(aac_seconds(dir.path() / "l.aac"), 12.0, 0.1);  // cut

    Logged missing;
    // Custom mode does not fall back to the placeholder tone: an empty path and a path to nothing
    // both fail.
    EXPECT_FALSE(prepare_bgm_aac_twelve_seconds("custom", "", dir.path() / "m.aac", ffmpeg, missing.fn()));
    EXPECT_FALSE(prepare_bgm_aac_twelve_seconds("custom", "/no/such.mp3", dir.path() / "m.aac", ffmpeg, missing.fn()));
    EXPECT_TRUE(missing.has("❌ 自选背景音乐文件不存在: /no/such.mp3", "ERROR"));

    // A preset file with the lower-case extension in a folder named by SMT_FFMPEG_DIR.
    const fs::path root = dir.path() / "root";
    fs::create_directories(root / "assets" / "bgm");
    fs::copy_file(short_mp3, root / "assets" / "bgm" / "BGM2.mp3");
    test::ScopedEnv env("SMT_FFMPEG_DIR", root.string());
    EXPECT_EQ(resolve_preset_bgm_mp3(2), root / "assets" / "bgm" / "BGM2.mp3");
    EXPECT_FALSE(resolve_preset_bgm_mp3(4));
    Logged preset;
    ASSERT_TRUE(prepare_bgm_aac_twelve_seconds("预设2", std::nullopt, dir.path() / "p.aac", ffmpeg, preset.fn()));
    EXPECT_TRUE(preset.has("✅ 预设2（BGM2.mp3）→ 12 秒 AAC", "SUCCESS"));
}

TEST(SlideVideo, FinderSearchOrder) {
    test::TempDir dir;
    const fs::path empty_path = dir.path() / "empty";
    fs::create_directories(empty_path);
    const fs::path root = dir.path() / "kit";
    // The two tools sit in different layouts, a plain ffmpeg folder and one with a version in its
    // name, so both layouts must be searched and neither tool is found merely by lying beside the
    // other.
    make_executable(root / "ffmpeg" / "bin" / "ffmpeg.exe");
    make_executable(root / "ffmpeg-7.1-essentials_build" / "bin" / "ffprobe.exe");

    {
        // PATH must lead to an empty folder here, because a program found on it would win over
        // FFMPEG_DIR.
        test::ScopedEnv path("PATH", empty_path.string());
        test::ScopedEnv env("FFMPEG_DIR", " " + root.string() + " ");
        EXPECT_EQ(find_ffmpeg(), root / "ffmpeg" / "bin" / "ffmpeg.exe");
        EXPECT_EQ(find_ffprobe(), root / "ffmpeg-7.1-essentials_build" / "bin" / "ffprobe.exe");
        const auto roots = ffmpeg_search_roots();
        ASSERT_FALSE(roots.empty());
        EXPECT_EQ(roots.front(), fs::weakly_canonical(root));
        const std::string details = ffmpeg_probe_not_found_details();
        EXPECT_TRUE(details.starts_with("本次已搜索目录（节选）:\n  • " + roots.front().string() + "\n"));
        EXPECT_NE(details.find("示例路径（ffmpeg.exe）:\n  • " + (roots.front() / "ffmpeg.exe").string()), std::string::npos);

        // The system search path wins when it has one.
        const fs::path on_path = dir.path() / "onpath";
        make_executable(on_path / "ffmpeg");
        test::ScopedEnv path2("PATH", on_path.string());
        EXPECT_EQ(find_ffmpeg(), on_path / "ffmpeg");

        Logged log;
        test::ScopedEnv path3("PATH", empty_path.string());
        test::ScopedEnv none("FFMPEG_DIR", "");
        // ffmpeg may still turn up in another searched folder of the machine, so the message is
        // checked only when none is found. The picture list is empty too, yet the error must be
        // about ffmpeg.
        if (!find_ffmpeg()) {
            EXPECT_FALSE(build_slideshow_mp4({}, dir.path() / "x.mp4", "", std::nullopt, log.fn()));
            EXPECT_TRUE(log.has("❌ 未找到 ffmpeg。", "ERROR"));
        }
    }
}

TEST(SlideVideo, OverrunningChildIsKilledAndReapedBeforeTheError) {
    test::TempDir dir;
    const fs::path pids = dir.path() / "pids";
    const auto started = std::chrono::steady_clock::now();
    // The shell writes its own pid, then that of the background sleep, and wait keeps it alive
    // well past the 300 ms limit. Killing just the shell would leave the sleep running.
    EXPECT_THROW(run_child_process("/bin/sh",
                                   {"-c", "echo $$ > '" + pids.string() + "'; sleep 30 & echo $! >> '" + pids.string() +
                                              "'; wait"},
                                   300ms),
                 ChildProcessError);
    // This is far less than the 30 s sleep, so a run that waited for the children to finish would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    std::ifstream in(pids);
    // Zero remains when the pid file is missing or short, and the two assertions then stop the
    // test. They must come before the kill checks, since pid 0 means the caller's own process
    // group.
    int shell = 0, sleeper = 0;
    in >> shell >> sleeper;
    ASSERT_GT(shell, 0);
    ASSERT_GT(sleeper, 0);
    // Both are gone, not even a zombie of our own child remains.
    EXPECT_NE(::kill(shell, 0), 0);
    // The grandchild went with the process group (a reparented zombie at most).
    EXPECT_TRUE(quorrel::test::poll_until([&] { return ended(sleeper); }));

    EXPECT_THROW(run_child_process(dir.path() / "no-such-program", {}, 1s), ChildProcessError);
}
