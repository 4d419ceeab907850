// Starting and ending ChromeDriver and Chromium: the processes are found by their profile
// folder, and none outlives quit(), a dead driver, or a crash of the program that owns them.
// Each test starts its own browser, one at a time.
#include "platform/child_process.h"
#include "platform/platform.h"
#include "support/browser_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

using namespace quorrel;
using namespace quorrel::webdriver;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kHelperEnv = "QUORREL_WD_CRASH_HELPER";

// Processes whose command line names exactly this profile folder.
std::vector<int> processes_of_profile(const fs::path& profile) {
    const std::string arg = "--user-data-dir=" + fs::absolute(profile).lexically_normal().string();
    std::vector<int> out;
    for (const auto& p : platform::list_processes()) {
        for (const auto& a : p.cmdline)
            if (a == arg) {
                if (platform::process_alive(p.pid)) out.push_back(p.pid);
                break;
            }
    }
    return out;
}

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace

TEST(WebDriverLifecycle, BrowserIsFoundByItsProfileAndQuitLeavesNothing) {
    test::TempDir dir;
    const fs::path profile = dir / "chrome_profile_p2";
    auto s = Session::start(test::headless_chrome_options(profile), test::test_driver_options());
    ASSERT_TRUE(s) << s.error().describe();
    Session& session = **s;
    const int driver = session.driver_pid();
    const int browser = session.browser_pid();
    ASSERT_GT(driver, 0);
    ASSERT_GT(browser, 0);
    EXPECT_TRUE(platform::process_alive(driver));
    EXPECT_FALSE(session.browser_version().empty());

    auto named = processes_of_profile(profile);
    EXPECT_NE(std::find(named.begin(), named.end(), browser), named.end());
    // A sibling folder whose name extends this one is not this profile.
    EXPECT_TRUE(processes_of_profile(dir / "chrome_profile").empty());
    // Chrome runs in the driver's process group, so ending the group ends the browser too.
    EXPECT_EQ(::getpgid(browser), session.driver_process_group());

    ASSERT_TRUE(session.navigate("about:blank"));
    ASSERT_TRUE(session.quit());
    EXPECT_FALSE(session.is_open());
    EXPECT_TRUE(session.title().is(ErrorKind::InvalidSessionId));
    EXPECT_TRUE(eventually([&] { return !platform::process_alive(driver) && !platform::process_alive(browser); }));
    EXPECT_TRUE(eventually([&] { return processes_of_profile(profile).empty(); }));
}

TEST(WebDriverLifecycle, AKilledDriverIsAConnectionLossAndQuitStillEndsTheBrowser) {
    test::TempDir dir;
    const fs::path profile = dir / "profile";
    auto s = Session::start(test::headless_chrome_options(profile), test::test_driver_options());
    ASSERT_TRUE(s) << s.error().describe();
    Session& session = **s;
    const int browser = session.browser_pid();
    ASSERT_GT(browser, 0);
    ASSERT_TRUE(platform::terminate_process(session.driver_pid(), true));
    ASSERT_TRUE(eventually([&] { return !session.is_open(); }));

    auto r = session.title();
    EXPECT_TRUE(r.is(ErrorKind::ConnectionLost)) << r.error().describe();
    EXPECT_TRUE(platform::process_alive(browser));  // the browser outlived its driver ...
    (void)session.quit();
    // ... until the session is quit.
    EXPECT_TRUE(eventually([&] { return !platform::process_alive(browser); }));
    EXPECT_TRUE(eventually([&] { return processes_of_profile(profile).empty(); }));
}

// Run by the test below in a child copy of this program: starts a browser the way the browser
// harness does, writes down its profile and process ids, and aborts.
TEST(WebDriverLifecycle, CrashHelper) {
    const char* out = std::getenv(kHelperEnv);
    if (!out) GTEST_SKIP() << "only run as the crashing child of OwnerCrashLeavesNoProcessBehind";
    const fs::path profile = fs::path(out).parent_path() / "crash_profile";
    auto s = Session::start(test::headless_chrome_options(profile), test::test_driver_options());
    if (!s) std::_Exit(3);
    platform::watch_process_group((*s)->driver_process_group());
    {
        std::ofstream f(out);
        f << (*s)->driver_pid() << " " << (*s)->browser_pid() << "\n";
    }
    std::abort();
}

TEST(WebDriverLifecycle, OwnerCrashLeavesNoProcessBehind) {
    test::TempDir dir;
    const fs::path ids = dir / "ids.txt";
    platform::ChildOptions co;
    co.env = {{kHelperEnv, ids.string()}};
    auto child = platform::ChildProcess::start(platform::executable_path(),
                                               {"--gtest_filter=WebDriverLifecycle.CrashHelper"}, co);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait(60s));
    EXPECT_EQ(child->exit_code().value_or(0), 128 + SIGABRT);
    int driver = 0, browser = 0;
    std::ifstream in(ids);
    in >> driver >> browser;
    ASSERT_GT(driver, 0);
    ASSERT_GT(browser, 0);
    EXPECT_TRUE(eventually([&] { return !platform::process_alive(driver) && !platform::process_alive(browser); }));
    EXPECT_TRUE(eventually([&] { return processes_of_profile(dir / "crash_profile").empty(); }));
}
