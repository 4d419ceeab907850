// The start-failure hint and its version probes, against small fake programs that answer
// --version the way Chrome and ChromeDriver do.
#include "foundation/browser_startup_hint.h"
#include "platform/platform.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The stream is a temporary, closed at the end of its statement. This matters because Linux
// refuses to run a file that is still open for writing. A second call with the same path replaces
// the script. The absolute /bin/sh and the shell's built-in echo and exit let the scripts work
// with the useless PATH of the fixture.
fs::path write_script(const fs::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

// Runs the test inside a folder of its own: a development run looks for the installed
// ChromeDriver in the working folder.
class StartupHintProbe : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    // Runs before the members are destroyed, so the working folder is moved back before the
    // temporary folder goes away.
    void TearDown() override { fs::current_path(old_cwd_); }
    fs::path chrome(const std::string& version_line) {
        return write_script(dir_ / "fake-chrome", "echo '" + version_line + "'");
    }
    // Answers on the error stream, unlike the Chrome script, so the version probe has to read both
    // streams. The line is put between single quotes and must not contain one itself.
    void driver(const std::string& version_line) {
        write_script(dir_ / "chromedriver", "echo '" + version_line + "' 1>&2");
    }

    test::TempDir dir_;
    fs::path old_cwd_;
    test::ScopedEnv no_chrome_path_{"CHROME_PATH", std::nullopt};
    test::ScopedEnv no_pf_{"PROGRAMFILES", std::nullopt};
    test::ScopedEnv no_pf86_{"PROGRAMFILES(X86)", std::nullopt};
    test::ScopedEnv no_local_{"LOCALAPPDATA", std::nullopt};
    // No Chrome or ChromeDriver of the machine's own unless a test puts one on PATH.
    test::ScopedEnv empty_path_{"PATH", "/nonexistent-quorrel-test-path"};
};

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

TEST_F(StartupHintProbe, MajorVersionMismatch) {
    auto exe = chrome("Google Chrome 120.0.6099.71 ");
    // Further numbers follow the version in this line, such as 6045 and 1103; the probe must
    // return the first dotted number alone.
    driver("ChromeDriver 119.0.6045.105 (38c72552c5e15ba9b3117c0967a0fd105072d7c6-refs/branch-heads/6045@{#1103})");
    EXPECT_EQ(browser_startup::installed_chromedriver_path(), dir_ / "chromedriver");
    EXPECT_EQ(browser_startup::get_installed_chrome_version(exe.string()).value(), "120.0.6099.71");
    EXPECT_EQ(browser_startup::get_chromedriver_version().value(), "119.0.6045.105");
    std::string hint = browser_startup::build_startup_failure_hint(exe.string());
    EXPECT_TRUE(contains(hint, "\n当前 Google Chrome 版本：120.0.6099.71\n当前 ChromeDriver 版本：119.0.6045.105\n"));
    EXPECT_TRUE(contains(hint, "⚠️ Chrome 与 ChromeDriver 主版本不一致，极可能导致启动失败。"));
    EXPECT_TRUE(contains(hint, "重新点击「开始自动化」。"));
    // The advice for equal major versions must not appear beside the mismatch warning; the next
    // test checks the opposite case.
    EXPECT_FALSE(contains(hint, "若仍失败"));
}

TEST_F(StartupHintProbe, EqualMajorsAndChromeFromEnvironment) {
    auto exe = chrome("Chromium 120.0.6099.71 built on Debian");
    // Differs from the browser in the last part, 5 against 71. Only the major version 120 is
    // compared, so this is no mismatch.
    driver("ChromeDriver 120.0.6099.5 (abc)");
    // The spaces around the path must be trimmed, or the file would not be found.
    test::ScopedEnv env("CHROME_PATH", "  " + exe.string() + "  ");
    // A browser path that names no file falls back to CHROME_PATH.
    std::string hint = browser_startup::build_startup_failure_hint((dir_ / "missing-chrome").string());
    EXPECT_TRUE(contains(hint, "当前 Google Chrome 版本：120.0.6099.71"));
    EXPECT_TRUE(contains(hint, "若仍失败，请同样在 Chrome「关于」页面检查更新，确保浏览器为最新版后重试。"));
    EXPECT_FALSE(contains(hint, "主版本不一致"));
}

TEST_F(StartupHintProbe, NoChromeFound) {
    driver("ChromeDriver 119.0.6045.105 (x)");
    std::string hint = browser_startup::build_startup_failure_hint(std::nullopt);
    EXPECT_TRUE(contains(hint, "\n\n未检测到 Google Chrome，请先安装浏览器。\n当前 ChromeDriver 版本：119.0.6045.105"));
    // The last occurrence of the version plus its 14 characters must reach the end of the hint.
    // With no browser version to compare, no advice follows.
    EXPECT_TRUE(hint.rfind("119.0.6045.105") + std::string("119.0.6045.105").size() == hint.size())
        << "no advice line: " << hint;
    EXPECT_TRUE(contains(hint, "1. 上次打开的 Chrome 未正常关闭（程序已尝试自动清理）"));
}

TEST_F(StartupHintProbe, ProbeFailuresGiveNone) {
    // A Chrome that prints no version, a ChromeDriver that is missing or prints something else.
    auto exe = chrome("no version here");
    EXPECT_FALSE(browser_startup::get_installed_chrome_version(exe.string()).has_value());
    // No chromedriver script has been written yet, so this is the case of the missing program.
    EXPECT_FALSE(browser_startup::get_chromedriver_version().has_value());
    // Has a well-formed version number, but the name in front is in lower case, and the probe
    // expects ChromeDriver as the real program writes it.
    driver("chromedriver 1.2.3.4");
    EXPECT_FALSE(browser_startup::get_chromedriver_version().has_value());
    write_script(dir_ / "chromedriver", "exit 3");
    EXPECT_FALSE(browser_startup::get_chromedriver_version().has_value());
    std::string hint = browser_startup::build_startup_failure_hint(exe.string());
    // A browser that exists but tells no version is reported in the same way as one that was not
    // found.
    EXPECT_TRUE(hint.rfind("未检测到 Google Chrome，请先安装浏览器。") != std::string::npos);
}

TEST_F(StartupHintProbe, SystemChromeAndDriverOnPath) {
    // Where start-up looks on Linux: the browser names ChromeDriver tries and chromedriver on
    // PATH when none is installed with the program.
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    write_script(bin / "chromium", "echo 'Chromium 120.0.6099.224 built on Debian 12.4, running on Debian 12.4'");
    write_script(bin / "chromedriver", "echo 'ChromeDriver 120.0.6099.224 (abc-refs/branch-heads/6099@{#1})'");
    // A file made by a plain stream has no execute permission. It carries the name that is
    // preferred over chromium, so finding chromium below shows that such a file is passed over.
    std::ofstream(bin / "google-chrome") << "not executable\n";
    // The first entry does not exist, so the search has to go on to the next folder.
    test::ScopedEnv path("PATH", "/nonexistent:" + bin.string());
    EXPECT_EQ(browser_startup::find_system_chrome(), bin / "chromium");
    EXPECT_EQ(browser_startup::find_chromedriver(), bin / "chromedriver");
    std::string hint = browser_startup::build_startup_failure_hint(std::nullopt);
    EXPECT_TRUE(contains(hint, "\n当前 Google Chrome 版本：120.0.6099.224\n当前 ChromeDriver 版本：120.0.6099.224\n")) << hint;
    EXPECT_FALSE(contains(hint, "未检测到"));

    // Google Chrome goes before Chromium; the driver installed with the program before PATH's.
    write_script(bin / "google-chrome", "echo 'Google Chrome 121.0.6167.85'");
    EXPECT_EQ(browser_startup::find_system_chrome(), bin / "google-chrome");
    // Written to the working folder, while the 120 driver stays in bin on PATH. Version 121 in the
    // answer shows which of the two was run.
    driver("ChromeDriver 121.0.6167.85 (x)");
    EXPECT_EQ(browser_startup::get_chromedriver_version().value(), "121.0.6167.85");
}

TEST_F(StartupHintProbe, InstalledChromiumAnswersItsVersion) {
    ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "Chromium is not installed (/usr/bin/chromium)";
    auto v = browser_startup::get_installed_chrome_version("/usr/bin/chromium");
    ASSERT_TRUE(v.has_value());
    // Three dots mean a full version of four numbers, as in 120.0.6099.224, whichever version is
    // installed.
    EXPECT_EQ(std::count(v->begin(), v->end(), '.'), 3);
    // Without a browser path the system's Chromium is found and named.
    test::ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
    EXPECT_FALSE(contains(browser_startup::build_startup_failure_hint(std::nullopt), "未检测到"));
}

TEST(CapturedRun, OutputExitCodeAndTimeout) {
    auto run = platform::run_captured("/bin/sh", {"-c", "echo out; echo err 1>&2; exit 4"}, 5s);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, 4);
    EXPECT_FALSE(run->timed_out);
    // Both streams arrive as one text in the order in which they were written, which the version
    // probes rely on.
    EXPECT_EQ(run->output, "out\nerr\n");

    auto t0 = std::chrono::steady_clock::now();
    // The text printed before the limit must be kept. The bound of three seconds lies far below
    // the 30 of the sleep, so the call cannot have waited for the command to finish by itself.
    auto slow = platform::run_captured("/bin/sh", {"-c", "echo begun; sleep 30"}, 300ms);
    ASSERT_TRUE(slow.has_value());
    EXPECT_TRUE(slow->timed_out);
    EXPECT_EQ(slow->output, "begun\n");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);

    // A program that cannot be started gives no value at all, which keeps it apart from one that
    // ran and failed with an exit code, like the 4 above.
    EXPECT_FALSE(platform::run_captured("/nonexistent/program", {}, 1s).has_value());
    // A bare name is looked up on PATH. This test does not use the fixture, so the PATH of the
    // test run is in force.
    auto by_name = platform::run_captured("sh", {"-c", "printf x"}, 5s);
    ASSERT_TRUE(by_name.has_value());
    EXPECT_EQ(by_name->output, "x");
}
