// Swaplet with real processes in a temporary install folder: the old program's end, leftovers
// stopped by folder, the package unpacked, the new program started, the staging folder tidied.
// Fake programs are copies of `sleep` (so that their program file lies in the install folder)
// and small shell scripts. Every process a test starts is ended and collected by the test.
#include "update_worker/update_worker.h"

#include "platform/platform.h"
#include "support/poll.h"
#include "support/test_env.h"
#include "unit/update/update_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace uw = quorrel::update_worker;
namespace fs = std::filesystem;
using namespace quorrel::test::update;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

#ifndef QUORREL_SWAPLET_PROGRAM
#define QUORREL_SWAPLET_PROGRAM ""
#endif

namespace {

fs::path swaplet_program() {
    fs::path p(QUORREL_SWAPLET_PROGRAM);
    if (p.empty()) p = quorrel::platform::executable_dir().parent_path() / "apps/swaplet/Swaplet";
    return p;
}

fs::path sleep_program() {
    for (const char* p : {"/usr/bin/sleep", "/bin/sleep"})
        if (fs::exists(p)) return p;
    return {};
}

// Children of the test: started with fork/exec, ended and collected when the guard goes.
class Children {
public:
    ~Children() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t start(const fs::path& program, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {},
                const fs::path& out_file = {}, const fs::path& err_file = {}) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (const auto& [k, v] : env) {
                if (v) ::setenv(k.c_str(), v->c_str(), 1);
                else ::unsetenv(k.c_str());
            }
            int devnull = ::open("/dev/null", O_RDWR);
            int out = out_file.empty() ? devnull : ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = err_file.empty() ? devnull : ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(devnull, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<std::string> store{program.string()};
            store.insert(store.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& s : store) argv.push_back(s.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        if (pid > 0) pids_.push_back(pid);
        return pid;
    }
    // Waits (bounded) for the child to end; its wait status, or nullopt on time-out.
    std::optional<int> wait(pid_t pid, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            int status = 0;
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                std::erase(pids_, pid);
                return status;
            }
            if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
    }
    // True while the child has not ended (a child ended but not yet collected counts as ended).
    bool running(pid_t pid) { return quorrel::platform::process_alive(pid); }

private:
    std::vector<pid_t> pids_;
};

using quorrel::test::wait_for_file;

// Waits until the child shows its own program file (after exec), so that a scan finds it.
void wait_until_exec(pid_t pid, const fs::path& program) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto info = quorrel::platform::process_info(pid);
        if (info && info->exe == program) return;
        std::this_thread::sleep_for(10ms);
    }
    FAIL() << "process " << pid << " did not start " << program;
}

// The new program of a package: records its working folder and argument count, then ends.
const char* NEW_PROGRAM =
    "#!/bin/sh\n"
    "printf '%s %s\\n' \"$(pwd)\" \"$#\" > started.marker.tmp && mv started.marker.tmp started.marker\n";

class SwapletProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(sleep_program().empty()) << "no sleep program";
        install = fs::weakly_canonical(tmp.path()) / "App";
        staging = install / "_update_staging";
        zip = staging / "update_v2.1.6.zip";
        manifest_path = staging / "update_job.json";
        fs::create_directories(staging);
    }
    // A copy of `sleep` under the given path, started for a long sleep.
    pid_t start_fake(const fs::path& program) {
        fs::create_directories(program.parent_path());
        fs::copy_file(sleep_program(), program, fs::copy_options::overwrite_existing);
        fs::permissions(program, static_cast<fs::perms>(0755));
        pid_t pid = children.start(program, {"600"});
        wait_until_exec(pid, program);
        return pid;
    }
    void write_manifest(const uw::Manifest& m) { write_file(manifest_path, m.dump(2)); }

    struct Run {
        int code = -1;
        std::string out, err;
        std::chrono::milliseconds took{};
    };
    using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
    Run run_swaplet(const std::vector<std::string>& args, const Env& env = {{"QT_QPA_PLATFORM", "offscreen"}},
                    std::chrono::milliseconds timeout = 30s) {
        const fs::path out_file = tmp.path() / "swaplet.out";
        const fs::path err_file = tmp.path() / "swaplet.err";
        auto start = std::chrono::steady_clock::now();
        pid_t pid = children.start(swaplet_program(), args, env, out_file, err_file);
        auto status = children.wait(pid, timeout);
        Run r;
        r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        r.out = read_file(out_file);
        r.err = read_file(err_file);
        if (!status) ADD_FAILURE() << "Swaplet did not end in time\n" << r.out;
        else if (WIFEXITED(*status)) r.code = WEXITSTATUS(*status);
        return r;
    }

    quorrel::test::TempDir tmp;
    Children children;
    fs::path install, staging, zip, manifest_path;
};

}  // namespace

TEST_F(SwapletProcessTest, UpdateReplacesFilesStopsLeftoversAndStartsTheNewProgram) {
    ASSERT_TRUE(fs::exists(swaplet_program())) << swaplet_program();
    write_file(install / "keep.txt", "user file");
    write_file(install / "data/old.txt", "old");
    // Leftovers: the old program itself and a child program, in the install folder and below
    // it; a program of the same name in a sibling folder whose path shares the text prefix.
    const pid_t old_main = start_fake(install / "Quorrel");
    const pid_t tool = start_fake(install / "ffmpeg");
    const pid_t tool_below = start_fake(install / "bin/ffmpeg");
    const pid_t sibling = start_fake(tmp.path() / "App2/ffmpeg");
    // The old program's process, which ends on its own shortly.
    const pid_t leaving = children.start(sleep_program(), {"0.6"});

    ZipEntry program{"dist/Quorrel", NEW_PROGRAM};
    program.unix_mode = 0755;
    write_zip(zip, {{"dist/", "", true}, program, {"dist/data/old.txt", "new"}, {"dist/assets/a.txt", "a"},
                    {"dist/../evil.txt", "evil"}, {"__MACOSX/dist/._Quorrel", "x"}});
    write_manifest(uw::Manifest{{"install_dir", install.string()},
                                {"zip_path", zip.string()},
                                {"main_exe", "Quorrel"},
                                {"wait_pids", uw::Manifest::array({leaving})},
                                {"kill_names", uw::Manifest::array()},
                                {"sha256", sha256_hex(zip)}});

    // With its window (offscreen here), as the main program starts it.
    Run r = run_swaplet({"--manifest", manifest_path.string()});
    ASSERT_EQ(r.code, 0) << r.out << r.err;

    // The new program runs from the install folder without arguments.
    ASSERT_TRUE(wait_for_file(install / "started.marker")) << r.out;
    EXPECT_EQ(read_file(install / "started.marker"), install.string() + " 0\n");
    EXPECT_EQ(read_file(install / "data/old.txt"), "new");
    EXPECT_EQ(read_file(install / "assets/a.txt"), "a");
    EXPECT_EQ(read_file(install / "keep.txt"), "user file");
    EXPECT_FALSE(fs::exists(tmp.path() / "evil.txt"));

    // Leftovers inside the install folder were ended by force; the sibling folder's was not.
    for (pid_t pid : {old_main, tool, tool_below}) {
        auto status = children.wait(pid, 5s);
        ASSERT_TRUE(status) << pid;
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << pid;
    }
    EXPECT_TRUE(children.running(sibling));
    auto left = children.wait(leaving, 1s);
    ASSERT_TRUE(left);
    EXPECT_TRUE(WIFEXITED(*left));  // ended by itself, not by the worker

    const auto out = split_lines(r.out);
    const std::vector<std::string> steps = {"[update] sha256 ok", "[update] 正在关闭原程序…",
                                            "[update] 正在解压并替换文件…",
                                            "[update] zip entries=4 strip_prefix='dist/'",
                                            "[update] 正在启动新版本…", "[update] 更新完成"};
    size_t at = 0;
    for (const auto& step : steps) {
        auto it = std::find(out.begin() + static_cast<long>(at), out.end(), step);
        ASSERT_NE(it, out.end()) << "missing or out of order: " << step << "\n" << r.out;
        at = static_cast<size_t>(it - out.begin());
    }

    const auto log = split_lines(read_file(install / "update_last.log"));
    ASSERT_EQ(log.size(), 5u);
    EXPECT_THAT(log[0], ::testing::MatchesRegex("time=[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_EQ(log[1], "install_dir=" + install.string());
    EXPECT_EQ(log[2], "zip_path=" + zip.string());
    EXPECT_EQ(log[3], "main_exe=Quorrel");
    EXPECT_EQ(log[4], "result=success");

    // The package is gone, the manifest stays alone in the staging folder.
    std::vector<std::string> left_in_staging;
    for (const auto& e : fs::directory_iterator(staging)) left_in_staging.push_back(e.path().filename().string());
    EXPECT_EQ(left_in_staging, std::vector<std::string>{"update_job.json"});

    // Running again with the same manifest: the package is missing; the result log stays.
    const std::string log_before = read_file(install / "update_last.log");
    Run again = run_swaplet({"--manifest", manifest_path.string(), "--no-ui"});
    EXPECT_EQ(again.code, 2);
    EXPECT_EQ(again.out, "[update] zip missing: " + zip.string() + "\n");
    EXPECT_EQ(read_file(install / "update_last.log"), log_before);
}

TEST_F(SwapletProcessTest, DigestMismatchFailsAtOnceWithoutTouchingAnything) {
    ASSERT_TRUE(fs::exists(swaplet_program())) << swaplet_program();
    write_file(install / "Quorrel", "old program");
    const pid_t tool = start_fake(install / "ffmpeg");
    write_zip(zip, {{"Quorrel", NEW_PROGRAM}});
    write_manifest(uw::Manifest{{"install_dir", install.string()},
                                {"zip_path", zip.string()},
                                {"main_exe", "Quorrel"},
                                {"sha256", std::string(64, 'a')}});

    Run r = run_swaplet({"--manifest", manifest_path.string(), "--no-ui"});
    EXPECT_EQ(r.code, 10) << r.out;
    EXPECT_LT(r.took, 6s);  // no 8 s pause without a window
    EXPECT_THAT(r.out, HasSubstr("[update] failed: 更新包 SHA-256 校验失败"));
    EXPECT_THAT(read_file(install / "update_last.log"), HasSubstr("result=failed\nerror=更新包 SHA-256 校验失败"));
    EXPECT_EQ(read_file(install / "Quorrel"), "old program");
    EXPECT_TRUE(fs::exists(zip));
    EXPECT_TRUE(children.running(tool));

    // A display that cannot be reached: the run goes on without a window (so without the pause).
    r = run_swaplet({"--manifest", manifest_path.string()},
                    {{"QT_QPA_PLATFORM", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", ":7391"}});
    EXPECT_EQ(r.code, 10) << r.out << r.err;
    EXPECT_LT(r.took, 6s);
    EXPECT_THAT(r.out, HasSubstr("[update] failed: 更新包 SHA-256 校验失败"));
}

TEST_F(SwapletProcessTest, StartCheckExitCodes) {
    ASSERT_TRUE(fs::exists(swaplet_program())) << swaplet_program();
    write_zip(zip, {{"Quorrel", NEW_PROGRAM}});
    struct Case {
        uw::Manifest manifest;
        int code;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{{"install_dir", (tmp.path() / "none").string()}, {"zip_path", zip.string()}, {"main_exe", "Quorrel"}},
         1, "[update] install_dir missing: " + (tmp.path() / "none").string() + "\n"},
        {{{"install_dir", install.string()}, {"zip_path", (staging / "x.zip").string()}, {"main_exe", "Quorrel"}},
         2, "[update] zip missing: " + (staging / "x.zip").string() + "\n"},
        {{{"install_dir", install.string()}, {"zip_path", zip.string()}, {"main_exe", ""}},
         3, "[update] main_exe not set in manifest\n"},
    };
    for (const auto& c : cases) {
        write_manifest(c.manifest);
        Run r = run_swaplet({"--manifest", manifest_path.string()});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_FALSE(fs::exists(install / "update_last.log"));
    }
    Run r = run_swaplet({"--manifest", (staging / "nothing.json").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "manifest not found: " + (staging / "nothing.json").string() + "\n");
    r = run_swaplet({});
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.err, HasSubstr("error: the following arguments are required: --manifest"));
}

// In-process, with a clock whose sleeps pass at once: the 45 s wait is real in count, not in time.
TEST_F(SwapletProcessTest, AnOldProcessThatNeverEndsIsEndedAfterTheWait) {
    const pid_t stuck = start_fake(install / "Quorrel");
    const pid_t foreign = children.start(sleep_program(), {"600"});
    wait_until_exec(foreign, fs::canonical(sleep_program()));
    ZipEntry program{"Quorrel", NEW_PROGRAM};
    program.unix_mode = 0755;
    write_zip(zip, {program});

    std::chrono::steady_clock::time_point now{};
    std::vector<std::chrono::milliseconds> sleeps;
    uw::Clock clock{[&] { return now; },
                    [&](std::chrono::milliseconds d) {
                        sleeps.push_back(d);
                        now += d;
                    }};
    std::ostringstream console;
    const fs::path cwd = fs::current_path();
    uw::UpdateWorker worker(uw::RunEnv{clock, &console, &console});
    const int code = worker.run_update(uw::Manifest{{"install_dir", install.string()},
                                                    {"zip_path", zip.string()},
                                                    {"main_exe", "Quorrel"},
                                                    {"wait_pids", uw::Manifest::array({stuck, foreign, 0, -1})}},
                                       false);
    fs::current_path(cwd);
    ASSERT_EQ(code, 0) << console.str();

    // Polled every 0.4 s until 45 s had passed, then the pause after stopping and after success.
    ASSERT_GE(sleeps.size(), 3u);
    const auto polls = std::count(sleeps.begin(), sleeps.end(), 400ms);
    EXPECT_EQ(polls, 113);
    EXPECT_EQ(sleeps[sleeps.size() - 2], 1000ms);
    EXPECT_EQ(sleeps.back(), 1200ms);

    // The old program (inside the install folder) was ended by id; the foreign one was left.
    auto status = children.wait(stuck, 5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    EXPECT_TRUE(children.running(foreign));
    EXPECT_THAT(console.str(), HasSubstr("[update] ended pid " + std::to_string(stuck)));
    EXPECT_THAT(console.str(), HasSubstr("[update] pid " + std::to_string(foreign) + " left running"));
    ASSERT_TRUE(wait_for_file(install / "started.marker"));

    // A process that has already ended is not waited for.
    sleeps.clear();
    worker._wait_pids_exit({stuck}, install);
    EXPECT_TRUE(sleeps.empty());
}
