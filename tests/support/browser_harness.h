#pragma once
// Browser tests: one headless Chromium under ChromeDriver per test suite, and the test ERP
// server for suites that need it.
//
//   class MyPageTest : public quorrel::test::ErpBrowserTest {};
//   TEST_F(MyPageTest, Opens) {
//       ASSERT_TRUE(session().navigate(erp_url("/web/...")));
//   }
//
// BrowserTest starts the browser in SetUpTestSuite and ends it in TearDownTestSuite; every test
// starts on a blank page in one window with an implicit wait of 0, page-load and script
// time-outs of 30 s, and no cookies. A failing test leaves a screenshot (and the page source) in
// the build's test-artifacts folder. ErpBrowserTest also starts the test ERP server and resets its
// state (POST /__reset) before every test.
//
// Processes started here are ended by the teardown and, should the test program crash or be
// killed, by a watcher process that kills their process groups.
#include "foundation/json_util.h"
#include "foundation/webdriver/webdriver.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorrel::platform {
class ChildProcess;
}

namespace quorrel::test {

// The build's folder for test artifacts (screenshots of failures, page captures).
std::filesystem::path artifacts_dir();

// Chrome options of the test browsers: headless Chromium with the switches this machine needs,
// a fixed window size and the given profile folder.
webdriver::ChromeOptions headless_chrome_options(const std::filesystem::path& profile_dir);
// ChromeDriver of the test browsers (its own process group, ended with the starting thread).
webdriver::DriverOptions test_driver_options();

// Why a browser did not start, for a test's failure: which of Chromium and ChromeDriver this
// machine lacks, then `detail` (the driver's error or the program's start-up hint).
std::string browser_start_failure(const std::string& detail);

// Fails the running test when its suite could not set up what it drives: the browser,
// ChromeDriver, the test ERP or a display (`error` says which; empty when the suite runs). A
// browser test never skips for want of these, so a machine that cannot run the pages does not
// pass their tests. Call it first in SetUp(): a failure in SetUpTestSuite() alone would leave the
// suite's tests unrun rather than failed.
#define QUORREL_REQUIRE_BROWSER_SETUP(error)                                                   \
    do {                                                                                       \
        if (const std::string& quorrel_setup_error_ = (error); !quorrel_setup_error_.empty()) \
            GTEST_FAIL() << "the browser test could not be set up: " << quorrel_setup_error_;  \
    } while (false)

// The test ERP server: node <erp>/server.js as a child process.
class ErpServer {
public:
    // Starts the server and waits for its address. None when the ERP bundle has not been built
    // or the server does not start; *error then says why (and what to run).
    static std::unique_ptr<ErpServer> start(std::string* error);
    ~ErpServer();
    ErpServer(const ErpServer&) = delete;
    ErpServer& operator=(const ErpServer&) = delete;

    const std::string& base_url() const { return base_url_; }  // "http://127.0.0.1:<port>"
    std::string url(std::string_view path) const { return base_url_ + std::string(path); }
    bool running() const;
    int pid() const;

    // POST /__reset (query e.g. "login=0"); false with the reason in *error.
    bool reset(std::string_view query = "", std::string* error = nullptr) const;
    // GET /__state.
    std::optional<Json> state() const;
    // POST to a test-control path with a JSON body; the reply as JSON.
    std::optional<Json> post(std::string_view path, const Json& body = Json::object()) const;
    // Sets the page flags (POST /__config, replacing the ones set before) with the ERP's own
    // delays off: a whole batch that checks what the run does, not how it copes with a slow ERP,
    // waits on no spinner it does not test. The page's re-renders and animations stay on;
    // `flags` may set a delay again.
    bool configure_without_delays(const Json& flags = Json::object()) const;

private:
    ErpServer() = default;
    std::unique_ptr<platform::ChildProcess> child_;
    std::string base_url_;
};

// One headless Chromium with a fresh profile in a temporary folder.
class BrowserInstance {
public:
    static constexpr int kWidth = 1400;
    static constexpr int kHeight = 1000;
    // None with the reason in *error when ChromeDriver or Chromium cannot be started.
    static std::unique_ptr<BrowserInstance> start(std::string* error);
    ~BrowserInstance();
    BrowserInstance(const BrowserInstance&) = delete;
    BrowserInstance& operator=(const BrowserInstance&) = delete;

    webdriver::Session& session() { return *session_; }
    const std::filesystem::path& profile_dir() const { return profile_dir_; }
    // Back to one window on about:blank, implicit wait 0, 30 s page-load and script time-outs,
    // no cookies, no pressed keys. False when the browser no longer answers.
    bool clean();

private:
    BrowserInstance() = default;
    std::unique_ptr<TempDir> dir_;
    std::filesystem::path profile_dir_;
    std::unique_ptr<webdriver::Session> session_;
    int watched_group_ = 0;
};

class BrowserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static webdriver::Session& session();
    static BrowserInstance& browser();
    // Saves a PNG of the current viewport as artifacts_dir()/<relative>; answers the file.
    static std::filesystem::path save_screenshot(const std::filesystem::path& relative);
    // Polls the condition every 50 ms until it holds or the time-out passes.
    static bool wait_until(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The first element the locator finds within the time-out (displayed ones only when asked).
    static std::optional<webdriver::Element> wait_for_element(const webdriver::By& by,
                                                              std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                                              bool displayed = false);
};

class ErpBrowserTest : public BrowserTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static ErpServer& erp();
    // The ERP's address joined with a path ("/web/...").
    static std::string erp_url(std::string_view path = "");
};

}  // namespace quorrel::test
