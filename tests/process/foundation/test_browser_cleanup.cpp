// The stale-session clean-up against real throw-away processes whose command lines look like
// the Chrome and ChromeDriver processes of a profile folder.
#include "foundation/browser_cleanup.h"
#include "foundation/browser_wait.h"
#include "foundation/browser_ports.h"
#include "foundation/json_util.h"
#include "platform/platform.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace quorrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starts `sleep 300` under a program name of our choice (a copy of sleep, so that the process's
// program file carries that name) with a command line that reads as the given text, and kills
// what is left of it at the end of the test.
class FakeProcesses {
public:
    // This body runs before the members are destroyed, so the processes are ended while the folder
    // with their program files still exists. Those that a test has already seen end are skipped.
    ~FakeProcesses() {
        for (int pid : pids_) {
            if (platform::process_alive(pid)) platform::terminate_process(pid, true);
        }
    }
    // Returns the process id once the chosen command line is visible. Fakes with the same program
    // name share one copy of the file, made at the first call.
    int start(const std::string& program, const std::string& shown_command) {
        const fs::path copy = bin_ / program;
        if (!fs::exists(copy)) fs::copy_file("/bin/sleep", copy);
        // exec replaces bash without changing the process id, so the id returned here becomes that
        // of the fake. With -a the whole shown text is its first argument, spaces included: the
        // list reads {"chromium --user-data-dir=...", "300"}, not one entry per word.
        auto pid = platform::start_detached("/bin/bash",
                                            {"-c", "exec -a " + quote(shown_command) + " " + quote(copy.string()) + " 300"});
        if (!pid) throw std::runtime_error("cannot start a fake process");
        // Recorded before the wait, so that the destructor also ends a process whose start times
        // out below.
        pids_.push_back(*pid);
        // Wait until the exec has happened and the command line shows.
        for (int i = 0; i < 200; ++i) {
            auto info = platform::process_info(*pid);
            // While bash has not yet run the exec, its last argument is the whole script text. A
            // last argument of exactly "300" therefore belongs to the sleep copy. The loop gives
            // up after 200 rounds of 10 ms, about two seconds.
            if (info && !info->cmdline.empty() && info->cmdline.back() == "300") return *pid;
            std::this_thread::sleep_for(10ms);
        }
        throw std::runtime_error("fake process did not start");
    }

private:
    // Wraps text in single quotes for the shell. A single quote inside closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    static std::string quote(const std::string& text) {
        std::string quoted = "'";
        for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }
    test::TempDir bin_;
    std::vector<int> pids_;
};

// Waits up to three seconds, since a process may need a moment to go after it was told to end;
// still_alive looks once without waiting.
bool ended(int pid) { return platform::wait_process_exit(pid, 3000ms); }
bool still_alive(int pid) { return platform::process_alive(pid); }

struct Lines {
    std::vector<std::pair<std::string, std::string>> lines;
    // The returned function holds a pointer to this object, so the Lines must stay in place for as
    // long as the function may be called.
    BrowserLogFn fn() {
        return [this](const std::string& m, const std::string& l) { lines.emplace_back(m, l); };
    }
    bool has(const std::string& m, const std::string& l) const {
        for (const auto& x : lines)
            if (x.first == m && x.second == l) return true;
        return false;
    }
    // For messages that end in a variable part, such as the text of a parse error.
    bool has_prefix(const std::string& prefix, const std::string& l) const {
        for (const auto& x : lines)
            if (x.first.rfind(prefix, 0) == 0 && x.second == l) return true;
        return false;
    }
};

void write_text(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
}

}  // namespace

TEST(StaleCleanup, EndsOnlyProcessesNamingThisProfile) {
    test::TempDir dir;
    // The two names are chosen so that the first is the beginning of the second: a plain text
    // search for chrome_profile would also hit chrome_profile_p2. p1 is not created here, because
    // the clean-up is expected to do that.
    const fs::path p1 = dir / "chrome_profile";
    const fs::path p2 = dir / "chrome_profile_p2";
    fs::create_directory(p2);
    FakeProcesses fakes;
    const int port1_main =
        fakes.start("chromium", "/usr/lib/chromium/chromium --user-data-dir=" + p1.string() + " --no-sandbox");
    // A folder below the profile counts as naming the profile, so this process must end together
    // with the main one.
    const int port1_sub = fakes.start("chromium", "chromium --type=renderer --user-data-dir=" + p1.string() + "/sub");
    const int port2 = fakes.start("chromium", "/usr/lib/chromium/chromium --user-data-dir=" + p2.string());
    const int users_chrome =
        fakes.start("chrome", "/opt/google/chrome/chrome --user-data-dir=/home/u/.config/google-chrome");
    // Programs that name the profile folder without being a browser: a log follower and an
    // editor, whose command lines hold "chrome" through the folder's own name.
    const int tail = fakes.start("tail", "tail -f " + p1.string() + "/chrome_debug.log");
    const int editor = fakes.start("editor", "/usr/bin/editor " + p1.string() + "/Default/Preferences");

    Lines log;
    int closed = browser_cleanup::force_close_stale_instances(p1, log.fn(), /*aggressive=*/true);
    // The two are port1_main and port1_sub; the other four fakes must not be counted.
    EXPECT_EQ(closed, 2);
    EXPECT_TRUE(fs::is_directory(p1)) << "the profile folder is created";
    EXPECT_TRUE(ended(port1_main));
    EXPECT_TRUE(ended(port1_sub));
    EXPECT_TRUE(still_alive(port2));
    EXPECT_TRUE(still_alive(users_chrome));
    EXPECT_TRUE(still_alive(tail));
    EXPECT_TRUE(still_alive(editor));
    EXPECT_TRUE(log.has("已清理残留浏览器进程 2 个", "INFO"));

    // The port 2 clean-up ends port 2's Chrome in turn.
    EXPECT_EQ(browser_cleanup::force_close_stale_instances(p2, log.fn(), true), 1);
    EXPECT_TRUE(ended(port2));
    EXPECT_TRUE(still_alive(users_chrome));

    // A program shown as a browser whose program file is not one stays too.
    const int disguised = fakes.start("sleep", "/usr/lib/chromium/chromium --user-data-dir=" + p1.string());
    const int driver = fakes.start("chromedriver", "/usr/bin/chromedriver --port=0 --user-data-dir=" + p1.string());
    // Both Chromium fakes of this profile ended in the first call, so the one counted here is the
    // ChromeDriver.
    EXPECT_EQ(browser_cleanup::force_close_stale_instances(p1, log.fn(), true), 1);
    EXPECT_TRUE(ended(driver));
    EXPECT_TRUE(still_alive(disguised));
    EXPECT_TRUE(still_alive(tail));
}

TEST(StaleCleanup, GentleCleanupWithoutLocksEndsNothingAndDoesNotPause) {
    test::TempDir dir;
    const fs::path p1 = dir / "chrome_profile";
    FakeProcesses fakes;
    // This process would match the profile, so the result 0 shows that the gentle mode did not act
    // on it, not that there was nothing to find.
    const int chrome = fakes.start("chromium", "chromium --user-data-dir=" + p1.string());
    Lines log;
    const double paused = browser_wait::paused_seconds();
    EXPECT_EQ(browser_cleanup::force_close_stale_instances(p1, log.fn(), /*aggressive=*/false), 0);
    // Comparing doubles for equality holds here, because a total to which nothing was added keeps
    // exactly the same value.
    EXPECT_EQ(browser_wait::paused_seconds(), paused);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(still_alive(chrome));
}

TEST(StaleCleanup, LockFilePresentRunsTheProfileQueryAndRemovesLocks) {
    test::TempDir dir;
    const fs::path p1 = dir / "chrome_profile";
    fs::create_directory(p1);
    fs::create_symlink("vm-12345", p1 / "SingletonLock");  // dangling, as Chrome leaves it
    write_text(p1 / "SingletonCookie", "1");
    FakeProcesses fakes;
    const int chrome = fakes.start("chromium", "chromium --user-data-dir=" + p1.string());
    Lines log;
    // The same gentle call as in the test before, where it ended nothing; the lock files make the
    // difference.
    EXPECT_EQ(browser_cleanup::force_close_stale_instances(p1, log.fn(), /*aggressive=*/false), 1);
    EXPECT_TRUE(ended(chrome));
    // symlink_status looks at the link itself. A plain exists() follows it to the absent target
    // vm-12345 and would report false even if the link were still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(p1 / "SingletonLock")));
    EXPECT_FALSE(fs::exists(p1 / "SingletonCookie"));
    EXPECT_TRUE(log.has("已移除配置目录锁文件: SingletonLock", "INFO"));
    EXPECT_TRUE(log.has("已移除配置目录锁文件: SingletonCookie", "INFO"));
    // No SingletonSocket was created, so a log line for it would claim a removal that did not
    // happen.
    EXPECT_FALSE(log.has("已移除配置目录锁文件: SingletonSocket", "INFO"));
}

TEST(StaleCleanup, RecordedDriverEndedOnlyWhileItIsStillChromeDriver) {
    test::TempDir dir;
    // The session record is compared with this path as text further down, so the test starts from
    // the absolute form.
    const fs::path p1 = browser_cleanup::absolute_profile(dir / "chrome_profile");
    fs::create_directory(p1);
    const fs::path session = p1 / ".smt_browser_session.json";
    FakeProcesses fakes;
    Lines log;

    // The command line does not name the profile folder, so the recorded id is what leads to this
    // process.
    const int driver = fakes.start("chromedriver", "/usr/bin/chromedriver --port=45123");
    browser_cleanup::save_browser_session(p1, driver);
    auto doc = json::read_file(session).value();
    EXPECT_EQ(doc["chromedriver_pid"], driver);
    EXPECT_EQ(doc["profile"], p1.string());
    EXPECT_TRUE(doc["saved_at"].is_number_float());
    EXPECT_EQ(browser_cleanup::end_recorded_driver(p1, log.fn()), 1);
    EXPECT_TRUE(ended(driver));
    EXPECT_FALSE(fs::exists(session));

    // The recorded id now belongs to another program: left alone, the record removed anyway.
    const int reused = fakes.start("python3", "/usr/bin/python3 server.py");
    browser_cleanup::save_browser_session(p1, reused);
    EXPECT_EQ(browser_cleanup::force_close_stale_instances(p1, log.fn(), false), 0);
    EXPECT_TRUE(still_alive(reused));
    EXPECT_FALSE(fs::exists(session));

    // Missing and empty ids count as 0.
    write_text(session, R"({"chromedriver_pid": ""})");
    EXPECT_EQ(browser_cleanup::end_recorded_driver(p1, log.fn()), 0);
    EXPECT_FALSE(fs::exists(session));
    // Covers the whole test: neither ending the recorded driver, nor passing over a reused id, nor
    // reading an empty id writes to the log.
    EXPECT_TRUE(log.lines.empty());
}

TEST(StaleCleanup, BrokenSessionFileWarnsAndIsDeleted) {
    test::TempDir dir;
    const fs::path p1 = dir / "chrome_profile";
    fs::create_directory(p1);
    // The first text is not JSON at all; the second is valid JSON whose id is not a number. Unlike
    // the empty id in the test above, both must give a warning.
    for (const char* content : {"{broken", R"({"chromedriver_pid": "abc"})"}) {
        write_text(p1 / ".smt_browser_session.json", content);
        // A new log for each round, so that the warning of the first text cannot satisfy the check
        // for the second.
        Lines log;
        EXPECT_EQ(browser_cleanup::force_close_stale_instances(p1, log.fn(), false), 0);
        EXPECT_TRUE(log.has_prefix("读取浏览器会话记录失败: ", "WARNING")) << content;
        EXPECT_FALSE(fs::exists(p1 / ".smt_browser_session.json"));
    }
    browser_cleanup::clear_browser_session(p1);  // nothing there: no error
}

TEST(StaleCleanup, LiveSessionOfThisProcessIsClosedFirstAndCounted) {
    test::TempDir dir;
    std::vector<std::string> order;
    Lines log;
    int closed = browser_cleanup::force_close_stale_instances(
        dir / "chrome_profile", log.fn(), false, [&](const BrowserLogFn&) {
            order.push_back("active");
            return 1;
        });
    // The profile folder is new and no fake process names it, so the 1 is the return value of the
    // callback, added to the total.
    EXPECT_EQ(closed, 1);
    // A single entry also shows that the callback was called exactly once.
    EXPECT_EQ(order, std::vector<std::string>{"active"});
    EXPECT_TRUE(log.has("已清理残留浏览器进程 1 个", "INFO"));
}
