// The desktop recorder on a virtual X display with the system's ffmpeg: ffplay shows a moving
// test picture, the recorder grabs the screen for a couple of seconds with two stage marks, and
// the stop leaves the MP4 and its stage cut.
#include "tools/screen_recorder.h"

#include "foundation/text_util.h"
#include "platform/child_process.h"
#include "services/slide_video.h"
#include "support/test_env.h"
#include "support/virtual_display.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

using namespace quorrel;
using namespace quorrel::tools;
using engine::LogLevel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorrel::test::TempDir;

TEST(RecorderOnADisplay, RecordsMarksAndCutsTheScreen) {
    const auto ffmpeg = services::on_search_path("ffmpeg");
    const auto ffplay = services::on_search_path("ffplay");
    if (!ffmpeg || !ffplay) GTEST_SKIP() << "ffmpeg or ffplay missing";
    auto display = test::VirtualDisplay::start();
    if (!display) GTEST_SKIP() << "Xvfb missing";

    platform::ChildOptions po;
    po.new_process_group = true;
    po.env = {{"DISPLAY", display->display()}, {"SDL_AUDIODRIVER", "dummy"}};
    auto player = platform::ChildProcess::start(
        *ffplay, {"-loglevel", "error", "-an", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=15", "-left", "0", "-top",
                  "0"},
        po);
    ASSERT_TRUE(player);
    platform::watch_process_group(player->process_group());

    TempDir dir;
    // ffmpeg through a wrapper that has it report its progress: the film's own clock, which the
    // test waits on instead of guessing how far a loaded machine got.
    const fs::path tool_dir = dir / "tool";
    fs::create_directories(tool_dir);
    const fs::path progress = dir / "progress.txt";
    const fs::path wrapper = tool_dir / "ffmpeg";
    {
        std::ofstream w(wrapper);
        w << "#!/bin/sh\nexec '" << ffmpeg->string() << "' -progress '" << progress.string() << "' \"$@\"\n";
    }
    fs::permissions(wrapper, fs::perms::owner_all);
    // The film's length so far in seconds (-1 before ffmpeg's first report).
    auto film_seconds = [&] {
        std::ifstream in(progress);
        double last = -1;
        for (std::string l; std::getline(in, l);)
            if (l.rfind("out_time_us=", 0) == 0) {
                try {
                    last = std::stod(l.substr(12)) / 1e6;
                } catch (const std::exception&) {
                }
            }
        return last;
    };
    std::mutex mu;
    std::vector<std::pair<std::string, LogLevel>> lines;
    RecorderOptions o;
    o.output_dir = dir / "jilupaicha";
    o.width = 640;
    o.height = 480;
    o.framerate = 15;
    o.display = display->display();
    o.find_ffmpeg = [wrapper] { return wrapper; };
    o.log = [&](const std::string& m, LogLevel l, bool) {
        std::lock_guard lock(mu);
        lines.emplace_back(m, l);
    };
    auto recorder = JiluPaiChaRecorder::create(o);
    std::this_thread::sleep_for(500ms);  // the player's window is up

    // The marks count from ffmpeg's start, which is no earlier than t0.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(recorder->start("self"));
    const fs::path file = *recorder->current_path();
    for (int i = 0; i < 1200 && film_seconds() <= 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GT(film_seconds(), 0) << "ffmpeg never reported a frame";
    std::this_thread::sleep_for(1200ms);
    recorder->mark("阶段1-导航选择产品");
    std::this_thread::sleep_for(1200ms);
    recorder->mark("阶段2-编辑");
    // The film runs on until it holds the second mark with a second to spare.
    const double second_mark = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (int i = 0; i < 2400 && film_seconds() < second_mark + 1.0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GE(film_seconds(), second_mark + 1.0) << "ffmpeg stopped recording";
    EXPECT_EQ(recorder->stop(), file);
    player->stop(0ms, 1000ms);
    platform::unwatch_process_group(player->process_group());

    // On a failure the recorder's log tells what ffmpeg did.
    struct DumpOnFailure {
        std::mutex& mu;
        const std::vector<std::pair<std::string, LogLevel>>& lines;
        ~DumpOnFailure() {
            if (!::testing::Test::HasFailure()) return;
            std::lock_guard lock(mu);
            for (const auto& [m, l] : lines) std::cerr << "recorder log: " << m << "\n";
        }
    } dump{mu, lines};
    auto has = [&](const std::string& prefix, LogLevel level) {
        std::lock_guard lock(mu);
        for (const auto& [m, l] : lines)
            if (l == level && m.rfind(prefix, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(has("🎬 jilupaicha 录屏已开始 → " + file.filename().string() +
                        " (640×480 CRF14 yuv420p，采集桌面 1600×1000，15fps，系统播放器可播)",
                    LogLevel::Info));
    EXPECT_TRUE(has("✅ jilupaicha 录屏已保存: " + file.string(), LogLevel::Success));
    const fs::path cut = dir / "jilupaicha" / (file.stem().string() + "_cut");
    EXPECT_TRUE(fs::exists(cut / "流畅.mp4"));
    std::ifstream list(cut / "阶段.txt");
    std::vector<std::string> stages;
    for (std::string l; std::getline(list, l);) stages.push_back(l);
    ASSERT_EQ(stages.size(), 2u) << "the lead-in belongs to the first stage";
    EXPECT_TRUE(text::contains(stages[0], "  阶段1-导航选择产品"));
    EXPECT_TRUE(text::contains(stages[1], "  阶段2-编辑"));
    EXPECT_TRUE(fs::exists(cut / "01_阶段1-导航选择产品.mp4"));
    EXPECT_TRUE(fs::exists(cut / "02_阶段2-编辑.mp4"));
}
