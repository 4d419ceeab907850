// The browser session against real headless Chromium: start-up on a port profile, close, the
// one-active-session rule, the stale clean-up of a leftover Chrome, the failure hint, and the
// element lookups against the test ERP.
#include "foundation/browser_automation.h"
#include "foundation/browser_cleanup.h"
#include "foundation/json_util.h"
#include "platform/child_process.h"
#include "platform/platform.h"
#include "support/browser_harness.h"
#include "support/command_counter.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace quorrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

BrowserLaunchOptions test_launch() {
    BrowserLaunchOptions o;
    o.test_headless = true;
    return o;
}

// Processes whose command line names the profile folder exactly (Chrome and its helpers).
std::vector<int> processes_naming(const fs::path& profile) {
    std::vector<int> out;
    const std::string p = browser_cleanup::absolute_profile(profile).string();
    for (const auto& proc : platform::list_processes()) {
        if (proc.cmdline.empty()) continue;
        if (browser_cleanup::command_line_names_profile(browser_cleanup::command_text(proc), p)) out.push_back(proc.pid);
    }
    return out;
}

bool all_gone(const std::vector<int>& pids, std::chrono::milliseconds within = 5000ms) {
    for (int pid : pids)
        if (!platform::wait_process_exit(pid, within)) return false;
    return true;
}

bool gone_eventually(const std::function<bool()>& cond, std::chrono::milliseconds within = 8000ms) {
    auto end = Clock::now() + within;
    while (Clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return cond();
}

struct LogLines {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> lines;
    BrowserLogFn fn() {
        return [this](const std::string& m, const std::string& l) {
            std::lock_guard lock(mu);
            lines.emplace_back(m, l);
        };
    }
    bool has(const std::string& m, const std::string& l) {
        std::lock_guard lock(mu);
        for (auto& x : lines)
            if (x.first == m && x.second == l) return true;
        return false;
    }
};

// Ends whatever still runs on the given profile folders when a test leaves early.
struct ProfileReaper {
    std::vector<fs::path> profiles;
    ~ProfileReaper() {
        for (const auto& p : profiles)
            for (int pid : processes_naming(p)) platform::terminate_process(pid, true);
    }
};

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

// ---- start-up, close and the active slot ----

class BrowserSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setup_error_.clear();
        erp_ = test::ErpServer::start(&setup_error_).release();
    }
    static void TearDownTestSuite() {
        delete erp_;
        erp_ = nullptr;
    }
    void SetUp() override {
        QUORREL_REQUIRE_BROWSER_SETUP(setup_error_);
        ASSERT_TRUE(erp_->reset());
    }
    static test::ErpServer* erp_;
    static inline std::string setup_error_;
    test::TempDir dir_;
};
test::ErpServer* BrowserSessionTest::erp_ = nullptr;

TEST_F(BrowserSessionTest, StartsOnThePortProfileOpensTheDraftListAndClosesCleanly) {
    const fs::path profile = dir_ / "chrome_profile_p2";
    LogLines log;
    BrowserAutomation browser(profile, false, {}, "normal", test_launch());
    EXPECT_TRUE(fs::is_directory(profile)) << "the constructor creates the profile folder";
    ASSERT_TRUE(browser.start_browser(std::nullopt, log.fn())) << browser.last_startup_hint;
    EXPECT_TRUE(browser.last_startup_hint.empty());
    EXPECT_TRUE(log.has("检查并关闭上次未退出的浏览器…", "INFO"));
    EXPECT_TRUE(log.has("正在启动 Chrome 浏览器…", "INFO"));
    auto driver = browser.driver();
    ASSERT_TRUE(driver);
    EXPECT_TRUE(browser.is_browser_connected());

    // The session file names the ChromeDriver that serves the session.
    auto record = json::read_file(profile / ".smt_browser_session.json");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ((*record)["chromedriver_pid"], driver->driver_pid());
    EXPECT_EQ((*record)["profile"], browser_cleanup::absolute_profile(profile).string());
    const int driver_pid = driver->driver_pid();

    // Chrome runs on exactly this profile folder, with the implicit wait of 2 s.
    auto chrome_pids = processes_naming(profile);
    EXPECT_FALSE(chrome_pids.empty());
    EXPECT_EQ(driver->implicit_wait().value(), 2000ms);

    ASSERT_TRUE(browser.navigate_to(erp_->url("/web/smt/smtProductList/draft"), 0));
    EXPECT_NE(driver->current_url().value().find("smtProductList/draft"), std::string::npos);
    EXPECT_TRUE(browser.find_element_safe(Locator::by_css("tr.vxe-body--row"), 10).has_value());
    EXPECT_EQ(browser.get_tab_count(), 1);
    EXPECT_FALSE(browser.switch_to_new_tab());

    driver.reset();
    browser.close_browser();
    EXPECT_FALSE(browser.driver());
    EXPECT_FALSE(browser.is_browser_connected());
    EXPECT_EQ(browser.get_tab_count(), 0);
    EXPECT_FALSE(fs::exists(profile / ".smt_browser_session.json"));
    EXPECT_TRUE(all_gone(chrome_pids));
    EXPECT_TRUE(platform::wait_process_exit(driver_pid, 5000ms));
    EXPECT_TRUE(processes_naming(profile).empty());
    browser.close_browser();  // twice: harmless
    EXPECT_FALSE(browser.navigate_to(erp_->url("/"), 0));
}

TEST_F(BrowserSessionTest, ANewSessionQuitsTheLiveOneAndTheStaleCleanupEndsLeftovers) {
    const fs::path profile1 = dir_ / "chrome_profile";
    const fs::path profile2 = dir_ / "chrome_profile_p2";
    ProfileReaper reaper{{profile1, profile2}};
    auto first = std::make_unique<BrowserAutomation>(profile1, false, WindowSize{}, "normal", test_launch());
    ASSERT_TRUE(first->start_browser());
    auto first_pids = processes_naming(profile1);
    ASSERT_FALSE(first_pids.empty());

    // A session that was never started is left alone by the next construction.
    auto idle = std::make_unique<BrowserAutomation>(profile2, false, WindowSize{}, "normal", test_launch());
    EXPECT_FALSE(first->driver()) << "constructing a later session closed the live one";
    EXPECT_TRUE(all_gone(first_pids));
    auto second = std::make_unique<BrowserAutomation>(profile2, false, WindowSize{}, "normal", test_launch());
    EXPECT_FALSE(idle->driver());

    // A Chrome left running on the profile by an earlier program (it holds the profile lock)
    // is ended by the start-up's clean-up, and the start succeeds.
    auto leftover = platform::start_detached(
        "/usr/bin/chromium", {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                              "--disable-background-networking", "--disable-component-update", "--disable-sync",
                              "--user-data-dir=" + browser_cleanup::absolute_profile(profile2).string(), "about:blank"});
    ASSERT_TRUE(leftover.has_value());
    ASSERT_TRUE(gone_eventually([&] { return fs::exists(fs::symlink_status(profile2 / "SingletonLock")); }));
    auto leftover_pids = processes_naming(profile2);
    ASSERT_FALSE(leftover_pids.empty());
    LogLines log;
    ASSERT_TRUE(second->start_browser(std::nullopt, log.fn())) << second->last_startup_hint;
    EXPECT_TRUE(all_gone(leftover_pids));
    EXPECT_TRUE(second->navigate_to(erp_->url("/toolkit"), 0));
    EXPECT_TRUE(second->find_element_safe("//*[@id='tk-click-btn']", 10).has_value());

    // Starting again without closing first: the clean-up closes this very session first.
    EXPECT_TRUE(second->start_browser(std::nullopt, log.fn()));
    EXPECT_TRUE(log.has("检测到上次浏览器会话，正在关闭…", "INFO"));
    second->close_browser();
    EXPECT_TRUE(gone_eventually([&] { return processes_naming(profile2).empty(); }));
    EXPECT_TRUE(processes_naming(profile1).empty());
}

TEST_F(BrowserSessionTest, FailedStartGivesTheHint) {
    // A Chrome that answers --version but cannot run.
    const fs::path fake = dir_ / "fake-chrome";
    std::ofstream(fake) << "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'Google Chrome 120.0.6099.71'; exit 0; fi\n"
                           "exit 1\n";
    fs::permissions(fake, fs::perms::owner_all);
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir_.path());  // no ChromeDriver installed beside the program: the system one
    BrowserAutomation browser(dir_ / "chrome_profile", false, {}, "normal", test_launch());
    bool started = browser.start_browser(fake.string());
    fs::current_path(old_cwd);
    EXPECT_FALSE(started);
    EXPECT_FALSE(browser.driver());
    const std::string& hint = browser.last_startup_hint;
    EXPECT_EQ(hint.rfind("浏览器启动失败。\n\n常见原因：", 0), 0u) << hint;
    EXPECT_NE(hint.find("当前 Google Chrome 版本：120.0.6099.71"), std::string::npos) << hint;
    // The ChromeDriver that start-up used (the system's, on PATH) is named with its version.
    EXPECT_NE(hint.find("\n当前 ChromeDriver 版本："), std::string::npos) << hint;
    EXPECT_NE(hint.find("⚠️ Chrome 与 ChromeDriver 主版本不一致，极可能导致启动失败。"), std::string::npos) << hint;
    EXPECT_TRUE(gone_eventually([&] { return processes_naming(dir_ / "chrome_profile").empty(); }));
    browser.close_browser();
}

TEST(BrowserSettings, FromConfig) {
    test::TempDir dir;
    Json config = {{"chrome_profile_dir", (dir / "chrome_profile_p3").string()},
                   {"browser_display_mode", "offscreen"},
                   {"browser_path", "   "},
                   {"_test_browser_headless", true}};
    auto browser = BrowserAutomation::from_config(config);
    EXPECT_EQ(browser->chrome_profile_dir, dir / "chrome_profile_p3");
    EXPECT_EQ(browser->display_mode(), "offscreen");
    EXPECT_TRUE(browser->headless);
    EXPECT_TRUE(browser->launch.test_headless);
    EXPECT_EQ(browser->window_size.width, 1920);
    EXPECT_EQ(browser->window_size.height, 1080);
    EXPECT_FALSE(BrowserAutomation::browser_path_from_config(config).has_value());
    EXPECT_EQ(BrowserAutomation::browser_path_from_config({{"browser_path", " /opt/c "}}).value(), "/opt/c");
    // A live switch before the start only stores the mode; an unknown mode changes nothing.
    EXPECT_FALSE(browser->apply_live_display_mode("normal"));
    EXPECT_EQ(browser->display_mode(), "normal");
    EXPECT_FALSE(browser->apply_live_display_mode("hidden"));
    EXPECT_EQ(browser->display_mode(), "normal");
    EXPECT_FALSE(browser->_apply_window_layout("normal"));
    // Linux has no native dialog handling: nothing is found, nothing moved or closed.
    EXPECT_TRUE(browser->find_file_dialog_hwnds(false).empty());
    EXPECT_EQ(browser->relocate_file_dialogs_offscreen(), 0);
    EXPECT_EQ(browser->dismiss_all_file_dialogs("aggressive"), 0);
    EXPECT_FALSE(BrowserAutomation::move_hwnd_offscreen(0));
    EXPECT_THROW(BrowserAutomation(dir / "missing" / "profile"), std::filesystem::filesystem_error);
}

// ---- lookups and waits ----

class BrowserLookupTest : public BrowserSessionTest {
protected:
    static void SetUpTestSuite() {
        BrowserSessionTest::SetUpTestSuite();
        if (!erp_) return;
        profile_dir_ = new test::TempDir();
        browser_ = new BrowserAutomation(*profile_dir_ / "chrome_profile", false, {}, "normal", test_launch());
        if (!browser_->start_browser()) setup_error_ = test::browser_start_failure(browser_->last_startup_hint);
        // Should this program die, the watcher ends the browser with it.
        if (auto d = browser_->driver()) {
            group_ = d->driver_process_group();
            if (group_ > 0) platform::watch_process_group(group_);
        }
    }
    static void TearDownTestSuite() {
        delete browser_;
        browser_ = nullptr;
        if (group_ > 0) platform::unwatch_process_group(group_);
        group_ = 0;
        delete profile_dir_;
        profile_dir_ = nullptr;
        BrowserSessionTest::TearDownTestSuite();
    }
    void SetUp() override {
        BrowserSessionTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(browser_ && browser_->driver());
        browser_->abort_check = {};
        auto d = browser_->driver();
        // Back to one window on the toolkit page.
        auto handles = d->window_handles().value();
        for (size_t i = 1; i < handles.size(); ++i) {
            (void)d->switch_to_window(handles[i]);
            (void)d->close_window();
        }
        (void)d->switch_to_window(handles.front());
        ASSERT_TRUE(browser_->navigate_to(erp_->url("/toolkit?rerender_ms=0"), 0));
        ASSERT_TRUE(browser_->find_element_safe("//*[@id='tk-click-btn']", 10));
    }
    static test::TempDir* profile_dir_;
    static BrowserAutomation* browser_;
    static inline int group_ = 0;
};
test::TempDir* BrowserLookupTest::profile_dir_ = nullptr;
BrowserAutomation* BrowserLookupTest::browser_ = nullptr;

TEST_F(BrowserLookupTest, ImplicitWaitMakesAnEmptyQueryTakeTwoSeconds) {
    test::CommandCounter commands;
    auto t0 = Clock::now();
    EXPECT_FALSE(browser_->find_element_safe("//*[@id='no-such-element']", 1));
    EXPECT_GE(seconds_since(t0), 1.9);
    // The one query outlasted the 1 s wait: no second one.
    EXPECT_EQ(commands.count("POST /elements"), 1);
    // With the implicit wait off, queries every 0.15 s until the deadline.
    ASSERT_TRUE(browser_->driver()->set_implicit_wait(0ms));
    commands.clear();
    t0 = Clock::now();
    EXPECT_FALSE(browser_->find_element_safe("//*[@id='no-such-element']", 0.5, false));
    EXPECT_GE(seconds_since(t0), 0.45);
    EXPECT_GE(commands.count("POST /elements"), 1);
    EXPECT_LE(commands.count("POST /elements"), 5);
    // A zero timeout still queries once.
    EXPECT_TRUE(browser_->find_element_safe("//*[@id='tk-click-btn']", 0));
    ASSERT_TRUE(browser_->driver()->set_implicit_wait(2000ms));
}

TEST_F(BrowserLookupTest, StopRaisedBeforeAnyQuery) {
    int asked = 0;
    browser_->abort_check = [&] {
        ++asked;
        return true;
    };
    test::CommandCounter commands;
    EXPECT_THROW(browser_->find_element_safe("//*[@id='tk-click-btn']", 5), AutomationAborted);
    EXPECT_THROW(browser_->find_elements_safe(Locator::by_css(".tk-multi"), 5), AutomationAborted);
    EXPECT_THROW(browser_->find_first_visible_by_xpath("//*[@class='tk-multi']", 5), AutomationAborted);
    EXPECT_THROW(browser_->element_exists("//*[@id='tk-click-btn']"), AutomationAborted);
    EXPECT_THROW(browser_->get_elements_attribute(Locator::by_css(".tk-list-item"), "data-v"), AutomationAborted);
    EXPECT_THROW(browser_->_sleep_interruptible(3), AutomationAborted);
    // The single reads turn the stop into their failure result.
    EXPECT_FALSE(browser_->get_element_text("//*[@id='tk-click-btn']").has_value());
    EXPECT_FALSE(browser_->get_element_attribute("//*[@id='tk-click-btn']", "id").has_value());
    EXPECT_EQ(commands.count("POST /element"), 0) << "a look-up went out after the stop";
    // The visibility wait does not ask.
    EXPECT_TRUE(browser_->element_is_visible("//*[@id='tk-click-btn']"));
    EXPECT_GE(asked, 7);
    browser_->abort_check = [] { return false; };
    EXPECT_TRUE(browser_->find_element_safe("//*[@id='tk-click-btn']"));
}

TEST_F(BrowserLookupTest, StopDuringAWaitEndsItWithinASlice) {
    std::atomic<bool> stop{false};
    browser_->abort_check = [&] { return stop.load(); };
    ASSERT_TRUE(browser_->driver()->set_implicit_wait(0ms));
    test::CommandCounter commands;
    std::atomic<int> queries_at_stop{-1};
    std::thread stopper([&] {
        std::this_thread::sleep_for(400ms);
        queries_at_stop = commands.count("POST /elements");
        stop = true;
    });
    EXPECT_THROW(browser_->find_element_safe("//*[@id='no-such-element']", 10), AutomationAborted);
    stopper.join();
    ASSERT_TRUE(browser_->driver()->set_implicit_wait(2000ms));
    // At most the query under way when the stop came; none after it.
    EXPECT_LE(commands.count("POST /elements") - queries_at_stop.load(), 1);
}

TEST_F(BrowserLookupTest, InvalidLocatorsAreAnsweredAtOnce) {
    test::CommandCounter commands;
    EXPECT_FALSE(browser_->find_element_safe("//div[", 5));
    EXPECT_TRUE(browser_->find_elements_safe("//div[", 5).empty());
    EXPECT_TRUE(browser_->find_elements_safe(Locator::by_css("div[[["), 5).empty());
    EXPECT_FALSE(browser_->element_exists("//div[", 5));
    EXPECT_FALSE(browser_->element_is_visible("//div[", 5));
    EXPECT_TRUE(browser_->get_elements_attribute("//div[", "id", 5).empty());
    // One query each, no retries until the 5 s pass.
    EXPECT_LE(commands.count("POST /element"), 6);
    // No locator at all.
    EXPECT_FALSE(browser_->find_element_safe(Locator(), 5));
    EXPECT_TRUE(browser_->find_elements_safe(Locator::by_id("tk-click-btn"), 5).empty());
    EXPECT_TRUE(browser_->get_elements_attribute(Locator(), "id").empty());
}

TEST_F(BrowserLookupTest, LocatorKindsAndVisibility) {
    EXPECT_TRUE(browser_->find_element_safe(Locator::by_id("tk-click-btn")));
    EXPECT_TRUE(browser_->find_element_safe(Locator::by_css("#tk-click-btn")));
    // The XPath wins when several are given.
    Locator both = Locator::by_css("#no-such-thing");
    both.xpath = "//*[@id='tk-click-btn']";
    EXPECT_EQ(browser_->get_element_attribute(both, "id").value(), "tk-click-btn");

    EXPECT_TRUE(browser_->element_exists("tk-hidden-el", 1, "id"));
    EXPECT_FALSE(browser_->element_is_visible("tk-hidden-el", 0.5, "id"));
    EXPECT_TRUE(browser_->element_is_visible("#tk-click-btn", 1, "css"));
    EXPECT_TRUE(browser_->element_exists("//*[@id='tk-hidden-el']", 1, "nonsense"));
    EXPECT_TRUE(BrowserAutomation::_is_hidden_or_empty(*browser_->find_element_safe(Locator::by_id("tk-zero-size"))));
    EXPECT_TRUE(BrowserAutomation::_is_hidden_or_empty(*browser_->find_element_safe(Locator::by_id("tk-hidden-el"))));
    EXPECT_FALSE(BrowserAutomation::_is_hidden_or_empty(*browser_->find_element_safe(Locator::by_id("tk-click-btn"))));

    // Only the third of three matches is displayed.
    auto all = browser_->find_elements_safe(Locator::by_css(".tk-multi"));
    ASSERT_EQ(all.size(), 3u);
    auto visible = browser_->find_first_visible_by_xpath("//*[contains(@class,'tk-multi')]", 3);
    ASSERT_TRUE(visible.has_value());
    EXPECT_TRUE(*visible == all[2]);
    // Three hidden matches: none after the deadline (at least the shortest one of 0.5 s).
    ASSERT_TRUE(browser_->driver()->set_implicit_wait(0ms));
    auto t0 = Clock::now();
    EXPECT_FALSE(browser_->find_first_visible_by_xpath("(//*[contains(@class,'tk-multi')])[position()<3]", 0.1));
    EXPECT_GE(seconds_since(t0), 0.45);
    ASSERT_TRUE(browser_->driver()->set_implicit_wait(2000ms));
    EXPECT_FALSE(browser_->find_first_visible_by_xpath("", 3));
}

TEST_F(BrowserLookupTest, AttributeAndTextReads) {
    // Three rows, the middle one without the attribute.
    auto with_empty = browser_->get_elements_attribute(Locator::by_css("#tk-list > li.tk-list-item"), "data-v", 3,
                                                       std::nullopt, true);
    ASSERT_EQ(with_empty.size(), 3u);
    EXPECT_FALSE(with_empty[0].empty());
    EXPECT_EQ(with_empty[1], "");
    EXPECT_FALSE(with_empty[2].empty());
    auto without = browser_->get_elements_attribute(Locator::by_css("#tk-list > li.tk-list-item"), "data-v");
    EXPECT_EQ(without, (std::vector<std::string>{with_empty[0], with_empty[2]}));
    EXPECT_EQ(browser_->get_elements_attribute("//li[contains(@class,'tk-list-item')]", "data-v", 3, 1).size(), 1u);
    // "text" over input boxes gives their values.
    EXPECT_EQ(browser_->get_elements_attribute(Locator::by_css(".tk-list-input"), "text"),
              (std::vector<std::string>{"值一", "值二"}));

    // An empty input reads as "", an absent element as none, typed text as the live value.
    auto input = browser_->find_element_safe(Locator::by_id("tk-text-input"));
    ASSERT_TRUE(input);
    ASSERT_TRUE(input->clear());
    EXPECT_EQ(browser_->get_element_text(Locator::by_id("tk-text-input")).value(), "");
    ASSERT_TRUE(input->send_keys("红色 L"));
    EXPECT_EQ(browser_->get_element_text(Locator::by_id("tk-text-input")).value(), "红色 L");
    EXPECT_FALSE(browser_->get_element_text("//*[@id='no-such-element']", 0.2).has_value());
    EXPECT_EQ(browser_->get_element_text(Locator::by_id("tk-click-btn")).value().empty(), false);
    EXPECT_EQ(browser_->get_element_attribute("//*[@id='tk-click-btn']", "id").value(), "tk-click-btn");
    EXPECT_FALSE(browser_->get_element_attribute("//*[@id='tk-click-btn']", "data-none").has_value());
    // Links read as full addresses, classes by their attribute name.
    EXPECT_EQ(browser_->get_element_attribute(Locator::by_id("tk-blank-link"), "href").value(),
              erp_->url("/toolkit/child"));
    EXPECT_EQ(browser_->get_elements_attribute(Locator::by_css(".tk-multi"), "class").size(), 3u);
}

TEST_F(BrowserLookupTest, TabThatClosesItselfMidPoll) {
    auto d = browser_->driver();
    // Open the self-closing page in a new tab and make it current.
    ASSERT_TRUE(d->execute("window.open(arguments[0], '_blank');", {erp_->url("/toolkit/self-close?after=800")}));
    ASSERT_TRUE(gone_eventually([&] { return browser_->get_tab_count() == 2; }, 5000ms));
    ASSERT_TRUE(browser_->switch_to_new_tab());
    // The element is only in the first tab: found there once the current tab has closed.
    auto el = browser_->find_element_safe("//*[@id='tk-click-btn']", 8);
    ASSERT_TRUE(el.has_value());
    EXPECT_EQ(browser_->get_tab_count(), 1);
    EXPECT_EQ(el->attribute("id").value().value_or(""), "tk-click-btn");
}
