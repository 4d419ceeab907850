/*
 * Starts one headless Chromium under ChromeDriver and one Node ERP server, and shares them among
 * the tests of a suite. Both sit in one static state beside the error text of a failed start,
 * which each test's set-up turns into a failure. Before a test the browser is brought back to one
 * blank window, or replaced if it no longer answers, and the ERP is reset over HTTP. The ERP
 * starts before the browser and ends after it. Child process groups are watched from their start
 * until the child has been stopped. A failed test leaves a screenshot and the page source behind.
 */
#include "support/browser_harness.h"

#include "foundation/browser_startup_hint.h"
#include "foundation/http_client.h"
#include "platform/child_process.h"

#include <fstream>
#include <thread>

namespace fs = std::filesystem;
namespace wd = quorrel::webdriver;

namespace quorrel::test {

namespace {

// A null pointer means not started or failed to start; in the second case the error text beside it
// says why.
struct SuiteState {
    std::unique_ptr<BrowserInstance> browser;
    std::string browser_error;
    std::unique_ptr<ErpServer> erp;
    std::string erp_error;
};

// Created on first use and shared by all fixtures in the program, so the static set-up functions
// and the tests see the same browser and server.
SuiteState& suite() {
    static SuiteState s;
    return s;
}

// Uses the error-code form of exists, so a path that cannot be examined leads to the fallback and
// not to an exception.
fs::path existing_or(const fs::path& preferred, const fs::path& fallback) {
    std::error_code ec;
    return fs::exists(preferred, ec) ? preferred : fallback;
}

// Names of parameterised tests contain slashes, which would otherwise turn into folders.
// Inst/Suite.Case/0 becomes Inst_Suite.Case_0.
std::string safe_file_name(std::string name) {
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ' ' || c == ':') c = '_';
    return name;
}

// Creates missing parent folders and replaces an older file of the same name. A folder that cannot
// be created does not throw, so saving evidence cannot break off a tear-down.
void write_bytes(const fs::path& file, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

fs::path artifacts_dir() { return fs::path(QUORREL_TEST_ARTIFACTS_DIR); }

wd::ChromeOptions headless_chrome_options(const fs::path& profile_dir) {
    wd::ChromeOptions chrome;
    chrome.user_data_dir = profile_dir;
    // An empty path means that no particular binary is asked for.
    chrome.binary = existing_or("/usr/bin/chromium", "");
    chrome.args = {"--headless=new",
                   "--no-sandbox",
                   "--disable-gpu",
                   "--disable-quic",
                   "--no-first-run",
                   "--disable-background-networking",
                   "--disable-component-update",
                   "--disable-sync",
                   "--disable-dev-shm-usage",
                   wd::kNoOmniboxPagesSwitch,
                   "--window-size=" + std::to_string(BrowserInstance::kWidth) + "," +
                       std::to_string(BrowserInstance::kHeight)};
    return chrome;
}

wd::DriverOptions test_driver_options() {
    wd::DriverOptions driver;
    // Falls back to the bare program name when the usual path does not exist.
    driver.executable = existing_or("/usr/bin/chromedriver", "chromedriver");
    driver.own_process_group = true;
    driver.end_with_parent_thread = true;
    return driver;
}

// Puts the likely causes before the driver's own message. Both may be named, and if neither
// program is missing just the detail follows.
std::string browser_start_failure(const std::string& detail) {
    std::string missing;
    if (!browser_startup::find_chromedriver()) missing += "ChromeDriver is missing (no chromedriver on PATH); ";
    if (!browser_startup::resolve_chrome_binary(std::nullopt)) missing += "Chromium is missing (no Chromium or Chrome on PATH); ";
    return "the browser did not start: " + missing + detail;
}

// ---- ERP server ----

std::unique_ptr<ErpServer> ErpServer::start(std::string* error) {
    // Stores the reason if the caller wants one and gives back the null result, so each failure
    // below is a single return.
    auto fail = [&](const std::string& why) -> std::unique_ptr<ErpServer> {
        if (error) *error = why;
        return nullptr;
    };
    const fs::path dir = QUORREL_TEST_ERP_DIR;
    std::error_code ec;
    // Looks for the bundle before starting Node, so a missing build is reported with the command
    // that makes it and not as a server that stays silent.
    if (!fs::exists(dir / "server.js", ec) || !fs::exists(dir / "dist" / "app.js", ec)) {
        return fail("the test ERP is not built (" + (dir / "dist" / "app.js").string() +
                    " is missing): run scripts/setup.sh to install its npm modules and bundle it");
    }
    platform::ChildOptions co;
    co.working_dir = dir;
    co.pipe_stdin = true;  // the server ends when this pipe closes, also if this program dies
    co.pipe_stdout = true;
    // Node writes its errors to stderr. Merging them puts them into the collected output and so
    // into the failure text.
    co.merge_stderr = true;
    co.new_process_group = true;
    co.end_with_parent_thread = true;
    std::string why;
    auto child = platform::ChildProcess::start("node", {(dir / "server.js").string()}, co, &why);
    if (!child) return fail("cannot start the test ERP server: " + why);
    platform::watch_process_group(child->process_group());

    std::string output;
    std::string base;
    // Each read below waits at most half a second, so the deadline is looked at regularly even
    // while the server prints nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (base.empty() && std::chrono::steady_clock::now() < deadline) {
        bool eof = false;
        auto line = child->read_line(std::chrono::milliseconds(500), &eof);
        if (line) {
            const std::string marker = "ERP_LISTENING ";
            // Searching backwards from position 0 is a test for a prefix. The rest of that line is
            // the address; other lines are kept for the error text until about 4000 characters
            // have been collected.
            if (line->rfind(marker, 0) == 0) base = line->substr(marker.size());
            else if (output.size() < 4000) output += *line + "\n";
        } else if (eof) {
            // The output has closed without an address, so waiting for the deadline would be
            // pointless.
            break;
        }
    }
    if (base.empty()) {
        // The group is read before the child is stopped, because it is needed afterwards to end
        // the watch.
        int group = child->process_group();
        child->stop(std::chrono::milliseconds(0), std::chrono::milliseconds(2000));
        platform::unwatch_process_group(group);
        return fail("the test ERP server did not report its address; its output:\n" + output);
    }
    while (!base.empty() && (base.back() == '/' || base.back() == ' ')) base.pop_back();
    // From here on nobody reads the server's output line by line. Without draining, a full pipe
    // would block the server in the middle of a test.
    child->drain_output();
    std::unique_ptr<ErpServer> server(new ErpServer());
    server->child_ = std::move(child);
    server->base_url_ = base;
    return server;
}

ErpServer::~ErpServer() {
    if (!child_) return;
    // The group is noted while the child still exists, and the watch ends last, so the group stays
    // covered during the stop itself.
    int group = child_->process_group();
    child_->stop(std::chrono::milliseconds(3000), std::chrono::milliseconds(2000));
    child_.reset();
    platform::unwatch_process_group(group);
}

bool ErpServer::running() const { return child_ && child_->running(); }
int ErpServer::pid() const { return child_ ? child_->pid() : 0; }

bool ErpServer::reset(std::string_view query, std::string* error) const {
    http::HttpClient client;
    http::Request req;
    req.method = "POST";  // no body: the server wants none
    req.url = base_url_ + "/__reset";
    // The query is appended as it stands, so the caller has to encode it.
    if (!query.empty()) req.url += "?" + std::string(query);
    req.timeout = std::chrono::seconds(10);
    auto r = client.send(req);
    if (!r.ok()) {
        // Tells a reply with a bad status, reported with its code and body, from a request that
        // got no reply at all.
        if (error) *error = r.transport_ok() ? "HTTP " + std::to_string(r.status) + " " + r.body : r.error;
        return false;
    }
    return true;
}

std::optional<Json> ErpServer::state() const {
    http::HttpClient client;
    auto r = client.get(base_url_ + "/__state", std::chrono::seconds(10));
    if (!r.ok()) return std::nullopt;
    return r.json();
}

// The path must begin with a slash, since the trailing ones were cut from the base address. A
// failed request and a bad status both give an empty result.
std::optional<Json> ErpServer::post(std::string_view path, const Json& body) const {
    http::HttpClient client;
    http::Request req;
    req.method = "POST";
    req.url = base_url_ + std::string(path);
    req.json = body;
    req.timeout = std::chrono::seconds(10);
    auto r = client.send(req);
    if (!r.ok()) return std::nullopt;
    return r.json();
}

bool ErpServer::configure_without_delays(const Json& flags) const {
    Json all{{"title_delay", "0"},   {"save_delay", "0"},   {"next_delay", "0"},      {"variant_delay", "0"},
             {"identify_delay", "0"}, {"search_delay", "0"}, {"filter_delay", "0"}};
    // Given flags replace the zero defaults or add to them. Passing save_delay as 300 keeps that
    // delay and leaves the other six at 0.
    for (const auto& [k, v] : flags.items()) all[k] = v;
    return post("/__config", Json{{"flags", all}}).has_value();
}

// ---- browser ----

std::unique_ptr<BrowserInstance> BrowserInstance::start(std::string* error) {
    std::unique_ptr<BrowserInstance> b(new BrowserInstance());
    // The instance owns the folder, so the profile lasts as long as the browser and every new
    // browser starts with an empty one.
    b->dir_ = std::make_unique<TempDir>();
    b->profile_dir_ = b->dir_->path() / "profile";

    wd::ChromeOptions chrome = headless_chrome_options(b->profile_dir_);
    wd::DriverOptions driver = test_driver_options();
    wd::SessionOptions options;
    options.page_load_timeout = std::chrono::seconds(30);
    options.script_timeout = std::chrono::seconds(30);
    options.command_timeout = std::chrono::seconds(60);

    auto s = wd::Session::start(chrome, driver, options);
    if (!s) {
        if (error) *error = browser_start_failure("cannot start Chromium under ChromeDriver: " + s.error().describe());
        return nullptr;
    }
    b->session_ = std::move(*s);
    // Kept in a field because the destructor needs it after the session is gone.
    b->watched_group_ = b->session_->driver_process_group();
    platform::watch_process_group(b->watched_group_);
    return b;
}

BrowserInstance::~BrowserInstance() {
    // Asks the browser to quit first, then drops the session, and ends the watch last.
    if (session_) (void)session_->quit();
    session_.reset();
    platform::unwatch_process_group(watched_group_);
}

// Returns false when the browser no longer answers, which SetUp takes as the signal to replace it.
// Steps whose result is cast to void may fail without harm, for example when no alert is open.
bool BrowserInstance::clean() {
    auto& s = *session_;
    (void)s.dismiss_alert();
    (void)s.release_actions();
    // An open alert makes most WebDriver commands fail, so it is dismissed before the windows are
    // listed.
    auto handles = s.window_handles();
    if (!handles || handles->empty()) return false;
    // Keeps the first window and closes the others. After a close the session has no current
    // window, so the switch below is needed before any further command.
    for (size_t i = 1; i < handles->size(); ++i) {
        if (s.switch_to_window((*handles)[i])) (void)s.close_window();
    }
    if (!s.switch_to_window(handles->front())) return false;
    (void)s.switch_to_default_content();
    (void)s.execute("try { localStorage.clear(); sessionStorage.clear(); } catch (e) {}");
    (void)s.devtools("Network.clearBrowserCookies");
    // Web storage belongs to the page's origin, so it is cleared above while the last page is
    // still loaded. Going to the blank page first would leave it untouched.
    if (!s.navigate("about:blank")) return false;
    // Time-outs back to the suite's defaults, whatever the last test set.
    return s.command("POST", "/timeouts", Json{{"implicit", 0}, {"pageLoad", 30000}, {"script", 30000}}).ok();
}

// ---- fixtures ----

void BrowserTest::SetUpTestSuite() {
    auto& st = suite();
    // Skipped when a browser is already there; after a failed start the next suite tries again.
    if (!st.browser) st.browser = BrowserInstance::start(&st.browser_error);
}

void BrowserTest::TearDownTestSuite() { suite().browser.reset(); }

void BrowserTest::SetUp() {
    auto& st = suite();
    if (st.browser && !st.browser->clean()) {
        // The browser died under an earlier test: start a fresh one for the rest.
        st.browser.reset();
        st.browser = BrowserInstance::start(&st.browser_error);
        if (st.browser && !st.browser->clean()) st.browser_error = "a fresh browser does not answer either";
    }
    // GTEST_FAIL returns from this function alone, so a derived SetUp has to check for a fatal
    // failure before it goes on.
    if (!st.browser) GTEST_FAIL() << st.browser_error;
}

void BrowserTest::TearDown() {
    // Evidence is saved for failed tests, and just while there is a browser to take it from.
    if (!HasFailure() || !suite().browser) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = safe_file_name(std::string(info->test_suite_name()) + "." + info->name());
    fs::path shot = save_screenshot(name + ".png");
    if (auto src = session().page_source()) write_bytes(artifacts_dir() / (name + ".html"), *src);
    if (!shot.empty()) std::cerr << "screenshot of the failure: " << shot.string() << "\n";
}

wd::Session& BrowserTest::session() { return suite().browser->session(); }
BrowserInstance& BrowserTest::browser() { return *suite().browser; }

// Returns an empty path when there is no browser or it gives no picture. The relative path may
// contain folders, which are created.
fs::path BrowserTest::save_screenshot(const fs::path& relative) {
    if (!suite().browser) return {};
    auto png = session().screenshot_png();
    if (!png) return {};
    fs::path file = artifacts_dir() / relative;
    write_bytes(file, *png);
    return file;
}

// Tests the condition before the deadline, so it runs at least once even with a time-out of zero.
// The wait may overrun by one 50 ms sleep plus the time the condition takes.
bool BrowserTest::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<wd::Element> BrowserTest::wait_for_element(const wd::By& by, std::chrono::milliseconds timeout,
                                                         bool displayed) {
    std::optional<wd::Element> found;
    wait_until(
        [&] {
            // Searches afresh on each round, because the page may have replaced its elements. A
            // failed search means another round, and an element whose visibility cannot be read
            // counts as hidden. The first match wins.
            auto all = session().find_all(by);
            if (!all) return false;
            for (const auto& e : *all) {
                if (!displayed || e.displayed().value_or(false)) {
                    found = e;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

void ErpBrowserTest::SetUpTestSuite() {
    auto& st = suite();
    // A failed start is kept in erp_error and not reported here; each test's SetUp reports it.
    if (!st.erp) st.erp = ErpServer::start(&st.erp_error);
    BrowserTest::SetUpTestSuite();
}

void ErpBrowserTest::TearDownTestSuite() {
    // The browser goes first, so no open page is still talking to the server when it stops.
    BrowserTest::TearDownTestSuite();
    suite().erp.reset();
}

void ErpBrowserTest::SetUp() {
    auto& st = suite();
    if (!st.erp) GTEST_FAIL() << st.erp_error;
    if (!st.erp->running()) GTEST_FAIL() << "the test ERP server has stopped";
    BrowserTest::SetUp();
    // A failure in the base SetUp returns just from there, so without this check the reset would
    // run for a test that has already failed.
    if (HasFatalFailure()) return;
    std::string why;
    // Undoes what earlier tests changed on the shared server, so the order of tests does not
    // matter to its data.
    if (!st.erp->reset("", &why)) GTEST_FAIL() << "resetting the test ERP failed: " << why;
}

// Dereferences without a check; SetUp has already failed the test if the server is not there.
ErpServer& ErpBrowserTest::erp() { return *suite().erp; }

std::string ErpBrowserTest::erp_url(std::string_view path) { return suite().erp->url(path); }

}  // namespace quorrel::test
