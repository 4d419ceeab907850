// The client's side of the W3C protocol against a fake driver: what it sends, how it reads the
// replies and how it names failures. No browser needed.
#include "fakes/fake_server.h"
#include "foundation/browser_wait.h"
#include "foundation/webdriver/webdriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace quorrel;
using namespace quorrel::webdriver;
using quorrel::test::FakeServer;

namespace {

// Key under which a W3C WebDriver element reference travels in JSON. The tests use it both to
// build replies that hold elements and to check how a handle is written into a request.
constexpr const char* kRef = "element-6066-11e4-a52e-4f735466cecf";

// A fake driver that creates session "S1" and answers every other command with what the test
// put into `reply` (status and JSON body), remembering the last request.
struct FakeDriver {
    FakeServer fake;
    // Guards the prepared reply and the recorded request, which the server's handler and the
    // test's own thread both touch.
    std::mutex mu;
    int status = 200;
    Json body = Json{{"value", nullptr}};
    std::string last_method, last_path;
    Json last_body;
    // Atomic because the handler reads it before taking the mutex, while a test changes it from
    // its own thread.
    std::atomic<int> delay_ms{0};

    FakeDriver() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            // The sleep comes before the lock, so a slow answer does not keep the test from
            // reading the record or preparing another reply. Creation is exempt from the delay.
            if (delay_ms > 0 && req.path != "/session") std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            std::lock_guard<std::mutex> lock(mu);
            if (req.method == "POST" && req.path == "/session") {
                // Creation ignores the prepared status and body, so a session can be opened
                // whatever reply is set. It records the body alone; last_method and last_path keep
                // their earlier values.
                last_body = Json::parse(req.body);
                res.set_content(R"({"value":{"sessionId":"S1","capabilities":{"browserVersion":"1.2"}}})",
                                "application/json");
                return;
            }
            last_method = req.method;
            last_path = req.path;
            // With exceptions turned off, a body that is not JSON becomes a discarded value
            // instead of throwing inside the handler. A request without a body is recorded as
            // null.
            last_body = req.body.empty() ? Json() : Json::parse(req.body, nullptr, false);
            res.status = status;
            res.set_content(body.dump(), "application/json");
        };
        fake.server().Get(".*", handler);
        fake.server().Post(".*", handler);
        fake.server().Delete(".*", handler);
        fake.start();
    }
    // The reply stays in force for every later command except creation, until it is replaced.
    // Status and body change under one lock, so the handler never pairs an old status with a new
    // body.
    void reply(int s, Json b) {
        std::lock_guard<std::mutex> lock(mu);
        status = s;
        body = std::move(b);
    }
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // A failed creation yields null, so callers assert on the pointer before using it.
    std::unique_ptr<Session> session(SessionOptions options = {}) {
        ChromeOptions chrome;
        auto s = Session::create(fake.base_url(), chrome, options);
        EXPECT_TRUE(s) << s.error().describe();
        return s ? std::move(*s) : nullptr;
    }
};

}  // namespace

TEST(WebDriverProtocol, W3cErrorsBecomeDistinctKinds) {
    FakeDriver d;
    auto s = d.session();
    ASSERT_TRUE(s);
    // The last two rows share a kind: a code the client does not know falls back to Unknown, just
    // like the driver's own "unknown error".
    const std::vector<std::pair<std::string, ErrorKind>> table = {
        {"no such element", ErrorKind::NoSuchElement},
        {"stale element reference", ErrorKind::StaleElementReference},
        {"element click intercepted", ErrorKind::ElementClickIntercepted},
        {"element not interactable", ErrorKind::ElementNotInteractable},
        {"invalid selector", ErrorKind::InvalidSelector},
        {"no such window", ErrorKind::NoSuchWindow},
        {"invalid session id", ErrorKind::InvalidSessionId},
        {"timeout", ErrorKind::Timeout},
        {"script timeout", ErrorKind::ScriptTimeout},
        {"javascript error", ErrorKind::JavascriptError},
        {"unexpected alert open", ErrorKind::UnexpectedAlertOpen},
        {"unknown error", ErrorKind::Unknown},
        {"something new", ErrorKind::Unknown},
    };
    for (const auto& [code, kind] : table) {
        // All codes but the first arrive with status 500, so the client can tell their kinds apart
        // only by the error code in the body.
        d.reply(code == "no such element" ? 404 : 500,
                Json{{"value", {{"error", code}, {"message", "msg of " + code}, {"stacktrace", "..."}}}});
        auto r = s->title();
        ASSERT_FALSE(r) << code;
        EXPECT_EQ(r.error().kind, kind) << code;
        EXPECT_EQ(r.error().code, code);
        EXPECT_EQ(r.error().message, "msg of " + code);
        EXPECT_NE(r.error().describe().find(code), std::string::npos);
    }
    // An error reply without a W3C error record.
    {
        std::lock_guard<std::mutex> lock(d.mu);
        d.status = 502;
        // Sent as a quoted JSON string: it parses, but it is no object and has no "value" to look
        // into. The status is then the useful detail left, which is why the error must carry 502.
        d.body = "gateway";
    }
    auto r = s->title();
    EXPECT_TRUE(r.is(ErrorKind::Unknown));
    EXPECT_EQ(r.error().http_status, 502);
    EXPECT_THROW((void)r.value(), BadResultAccess);
}

TEST(WebDriverProtocol, ElementsInsideScriptAnswersComeBackAsElements) {
    FakeDriver d;
    auto s = d.session();
    ASSERT_TRUE(s);
    d.reply(200, Json{{"value",
                       {{"el", {{kRef, "E1"}}},
                        {"list", Json::array({{{kRef, "E2"}}, 5, {{kRef, "E3"}}})},
                        {"n", 3},
                        {"nested", {{"deep", {{kRef, "E4"}}}}}}}});
    // The script text has no influence here, since the fake answers with the record prepared
    // above.
    auto el_arg = s->execute("return 1");  // any element handle to pass back below
    ASSERT_TRUE(el_arg);
    ASSERT_TRUE(el_arg->is_record());
    auto el = (*el_arg)["el"].element();
    ASSERT_TRUE(el);
    EXPECT_EQ(el->id(), "E1");
    // elements() skips entries that are not elements: of E2, 5 and E3 two remain, so index 1 is E3
    // although it stood third in the answer.
    auto list = (*el_arg)["list"].elements();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].id(), "E3");
    EXPECT_EQ((*el_arg)["nested"]["deep"].element()->id(), "E4");
    EXPECT_EQ((*el_arg)["n"].text(), "3");
    // Looking up an absent key gives a null value instead of failing, and asking that value for an
    // element gives an empty result.
    EXPECT_FALSE((*el_arg)["missing"].element());
    EXPECT_TRUE((*el_arg)["missing"].is_null());

    // Values travel as arguments: text with quotes and an element reference, script untouched.
    const std::string tricky = "a'b\"c</script>${x}";
    auto r = s->execute("return arguments[0];", {*el, tricky, Json{{"k", 1}}, list});
    ASSERT_TRUE(r);
    // Locked only after the last command. The handler needs the same mutex, so a command sent
    // while the test holds it would get no answer.
    std::lock_guard<std::mutex> lock(d.mu);
    EXPECT_EQ(d.last_path, "/session/S1/execute/sync");
    EXPECT_EQ(d.last_body["script"], "return arguments[0];");
    // A handle goes back out as the same reference object it was read from. The list of handles
    // stays one nested argument, so its E3 is found at args[3][1].
    EXPECT_EQ(d.last_body["args"][0], (Json{{kRef, "E1"}}));
    EXPECT_EQ(d.last_body["args"][1], tricky);
    EXPECT_EQ(d.last_body["args"][2]["k"], 1);
    EXPECT_EQ(d.last_body["args"][3][1], (Json{{kRef, "E3"}}));
}

TEST(WebDriverProtocol, CreationSendsChromeOptionsWithAnAbsoluteProfileFolder) {
    FakeDriver d;
    ChromeOptions chrome;
    chrome.user_data_dir = "rel/profile dir";
    chrome.args = {"--headless=new"};
    chrome.exclude_switches = {"enable-automation"};
    chrome.use_automation_extension = false;
    chrome.prefs = Json{{"credentials_enable_service", false}};
    chrome.binary = "/opt/chrome";
    SessionOptions opts;
    opts.implicit_wait = std::chrono::milliseconds(2000);
    // The added slash must not reach the request path: the fake creates a session only for exactly
    // "/session" and would answer anything else with a null value.
    auto s = Session::create(d.fake.base_url() + "/", chrome, opts);
    ASSERT_TRUE(s) << s.error().describe();
    EXPECT_EQ((*s)->session_id(), "S1");
    EXPECT_EQ((*s)->browser_version(), "1.2");
    // Session::create connects to a driver that is already running, so there is no process id to
    // report and it stays 0.
    EXPECT_EQ((*s)->driver_pid(), 0);
    std::lock_guard<std::mutex> lock(d.mu);
    const Json& caps = d.last_body["capabilities"]["alwaysMatch"];
    const Json& co = caps["goog:chromeOptions"];
    // The profile switch is placed ahead of the caller's arguments, which moves "--headless=new"
    // to index 1. The relative folder is resolved against the current directory, and its space is
    // kept without quoting.
    const std::string first = co["args"][0];
    EXPECT_EQ(first, "--user-data-dir=" + (std::filesystem::current_path() / "rel/profile dir").string());
    EXPECT_EQ(co["args"][1], "--headless=new");
    EXPECT_EQ(co["excludeSwitches"], Json::array({"enable-automation"}));
    EXPECT_EQ(co["useAutomationExtension"], false);
    EXPECT_EQ(co["prefs"]["credentials_enable_service"], false);
    EXPECT_EQ(co["binary"], "/opt/chrome");
    // The wait travels in milliseconds with the creation request itself. A separate command sent
    // afterwards would have replaced last_body, and these checks would find no capabilities.
    EXPECT_EQ(caps["timeouts"]["implicit"], 2000);
}

TEST(WebDriverProtocol, LocatorsAndActionChainsAreSentAsW3cShapes) {
    FakeDriver d;
    auto s = d.session();
    ASSERT_TRUE(s);
    d.reply(200, Json{{"value", {{kRef, "E9"}}}});
    auto el = s->find(By::id("a\"b\\c"));
    ASSERT_TRUE(el);
    {
        std::lock_guard<std::mutex> lock(d.mu);
        EXPECT_EQ(d.last_body["using"], "css selector");
        // W3C has no locator strategy for ids, so the id becomes an attribute selector with quote
        // and backslash escaped: a"b\c is sent as [id="a\"b\\c"].
        EXPECT_EQ(d.last_body["value"], "[id=\"a\\\"b\\\\c\"]");
    }

    d.reply(200, Json{{"value", nullptr}});
    // The steps are spread over ticks: the move is tick 0, the pause tick 1, Shift down tick 2 and
    // the press of "a" tick 3. The click comes last, so the mouse list ends with its release.
    ASSERT_TRUE(s->actions().move_to(*el, 5, -2).pause(std::chrono::milliseconds(200)).key_down(keys::Shift)
                    .type("a").key_up(keys::Shift).click().perform());
    std::lock_guard<std::mutex> lock(d.mu);
    EXPECT_EQ(d.last_path, "/session/S1/actions");
    const Json& sources = d.last_body["actions"];
    ASSERT_EQ(sources.size(), 2u);
    const Json& mouse = sources[0]["actions"];
    const Json& keyboard = sources[1]["actions"];
    ASSERT_EQ(mouse.size(), keyboard.size());  // one tick per step in both sources
    EXPECT_EQ(mouse[0]["type"], "pointerMove");
    EXPECT_EQ(mouse[0]["origin"], (Json{{kRef, "E9"}}));
    EXPECT_EQ(mouse[0]["x"], 5);
    // The idle source gets a filler pause. Entries with the same index run together, so without it
    // the Shift press would slide forward and coincide with the mouse move.
    EXPECT_EQ(keyboard[0]["type"], "pause");
    EXPECT_EQ(mouse[1]["duration"], 200);
    EXPECT_EQ(keyboard[2]["value"], "\uE008");
    EXPECT_EQ(keyboard[3]["value"], "a");
    EXPECT_EQ(mouse.back()["type"], "pointerUp");
}

// The pause tally that benchmarks read holds the implicit wait of every query that found
// nothing (the driver held it that long), and nothing for a query that found its element or
// ran with no implicit wait.
TEST(WebDriverProtocol, AFruitlessQueryCountsItsImplicitWaitAsPaused) {
    FakeDriver d;
    SessionOptions opts;
    opts.implicit_wait = std::chrono::milliseconds(2000);
    auto s = d.session(opts);
    ASSERT_TRUE(s);
    // paused_seconds() is a running total, so only the difference across one query says what that
    // query added.
    auto tally_after = [&](auto&& query) {
        const double before = browser_wait::paused_seconds();
        query();
        return browser_wait::paused_seconds() - before;
    };
    d.reply(200, Json{{"value", Json::array()}});
    // An empty list is a success for find_all, yet it counts as fruitless: 2000 ms adds 2.0
    // seconds. The fake answers at once, so the amount comes from the configured wait and not from
    // measured time.
    EXPECT_DOUBLE_EQ(tally_after([&] { EXPECT_TRUE(s->find_all(By::css("p"))); }), 2.0);
    d.reply(404, Json{{"value", {{"error", "no such element"}, {"message", "none"}}}});
    EXPECT_DOUBLE_EQ(tally_after([&] { EXPECT_FALSE(s->find(By::css("p"))); }), 2.0);
    d.reply(200, Json{{"value", Json::array({Json{{kRef, "E1"}}})}});
    EXPECT_DOUBLE_EQ(tally_after([&] { EXPECT_TRUE(s->find_all(By::css("p"))); }), 0.0);
    d.reply(500, Json{{"value", {{"error", "invalid selector"}, {"message", "bad"}}}});
    // A bad selector is an error but not a miss, so unlike "no such element" it adds nothing.
    EXPECT_DOUBLE_EQ(tally_after([&] { EXPECT_FALSE(s->find_all(By::xpath("//["))); }), 0.0);

    // Setting the wait is a command too. Without a fresh success reply it would receive the
    // invalid selector error prepared above and the assertion would fail.
    d.reply(200, Json{{"value", nullptr}});
    ASSERT_TRUE(s->set_implicit_wait(std::chrono::milliseconds(0)));
    d.reply(200, Json{{"value", Json::array()}});
    EXPECT_DOUBLE_EQ(tally_after([&] { EXPECT_TRUE(s->find_all(By::css("p"))); }), 0.0);
}

TEST(WebDriverProtocol, ADriverThatIsGoneOrSilentIsAConnectionLoss) {
    SessionOptions opts;
    opts.command_timeout = std::chrono::milliseconds(400);
    // The page-load and script limits are lowered as well because the longest limit decides how
    // long an answer is awaited. Here 100 + 100 ms of margin stays below 400 ms, so the 1200 ms
    // delay is too long.
    opts.page_load_timeout = std::chrono::milliseconds(100);
    opts.script_timeout = std::chrono::milliseconds(100);
    opts.limit_margin = std::chrono::milliseconds(100);
    auto d = std::make_unique<FakeDriver>();
    auto s = d->session(opts);
    ASSERT_TRUE(s);
    d->delay_ms = 1200;
    auto late = s->title();
    EXPECT_TRUE(late.is(ErrorKind::ConnectionLost)) << late.error().describe();
    EXPECT_NE(late.error().message.find("did not answer"), std::string::npos);
    d->delay_ms = 0;

    // With the server stopped nothing answers at the address any more, which must give the same
    // kind as the silence before it.
    d->fake.stop();
    auto r = s->current_url();
    EXPECT_TRUE(r.is(ErrorKind::ConnectionLost)) << r.error().describe();

    auto created = Session::create(d->fake.base_url(), ChromeOptions{});
    EXPECT_TRUE(created.is(ErrorKind::ConnectionLost));

    // After quit every command fails without a request.
    (void)s->quit();
    // The server is already stopped, so an attempted request would have ended as ConnectionLost.
    // The different kind shows that the session refuses the command by itself.
    EXPECT_TRUE(s->title().is(ErrorKind::InvalidSessionId));
    EXPECT_FALSE(s->is_open());
}

TEST(WebDriverProtocol, ASlowNavigationWithinThePageLoadLimitIsNoConnectionLoss) {
    // The session's own command limit is short, its page-load limit long: the answer to a
    // navigation (or any command waiting behind one) is awaited for the page-load limit.
    SessionOptions opts;
    opts.command_timeout = std::chrono::milliseconds(200);
    opts.page_load_timeout = std::chrono::milliseconds(20000);
    // No margin, so the limits expected below are exactly the configured numbers.
    opts.limit_margin = std::chrono::milliseconds(0);
    auto d = std::make_unique<FakeDriver>();
    auto s = d->session(opts);
    ASSERT_TRUE(s);
    EXPECT_EQ(d->last_body["capabilities"]["alwaysMatch"]["timeouts"]["pageLoad"], 20000);
    // The longest of 200, 20000 and the script limit left at its default, which is 30000.
    EXPECT_EQ(s->command_timeout(), std::chrono::milliseconds(30000)) << "the driver's script limit counts too";
    // Longer than the command limit of 200 ms but well within the page-load limit, so the
    // navigation succeeds only if the longer one is applied.
    d->delay_ms = 800;
    EXPECT_TRUE(s->navigate("http://127.0.0.1:9/slow"));
    d->delay_ms = 0;
    // Limits set later count as well; the longest one decides.
    ASSERT_TRUE(s->set_script_timeout(std::chrono::milliseconds(1000)));
    ASSERT_TRUE(s->set_page_load_timeout(std::chrono::milliseconds(300000)));
    EXPECT_EQ(s->command_timeout(), std::chrono::milliseconds(300000));
    ASSERT_TRUE(s->set_page_load_timeout(std::chrono::milliseconds(100)));
    // The limit can also shrink: with page load down to 100 the longest of 200, 1000 and 100 is
    // the script limit.
    EXPECT_EQ(s->command_timeout(), std::chrono::milliseconds(1000));
}

TEST(WebDriverProtocol, ADriverThatCannotStartSaysSo) {
    DriverOptions opts;
    opts.executable = "/nonexistent/chromedriver";
    auto d = ChromeDriver::start(opts);
    EXPECT_TRUE(d.is(ErrorKind::DriverNotStarted));
    // Unlike the missing file above, this program does start, but it exits at once without
    // announcing a port. Both cases must give the same kind.
    opts.executable = "/bin/false";
    auto e = ChromeDriver::start(opts);
    EXPECT_TRUE(e.is(ErrorKind::DriverNotStarted));
}

// A driver stand-in that exits as ChromeDriver does when another program took the IPv4 side of
// the port it picked, for its first `failures` starts, and then reports the fake driver's port.
static std::filesystem::path port_race_driver(const std::filesystem::path& dir, int failures, int port) {
    const auto script = dir / "racing_driver.sh";
    std::ofstream out(script);
    // The script counts its starts in a file, since each start is a new process, and counts before
    // deciding whether to fail. With failures = 2, starts 1 and 2 exit with status 1 and start 3
    // announces the port. The final exec replaces the shell with sleep, so the announced driver
    // stays alive under the process id it was started with.
    out << "#!/bin/sh\n"
        << "n=$(cat '" << (dir / "starts").string() << "' 2>/dev/null || echo 0)\n"
        << "n=$((n+1)); echo $n > '" << (dir / "starts").string() << "'\n"
        << "echo 'Starting ChromeDriver 1.0 on port 0'\n"
        << "if [ $n -le " << failures << " ]; then\n"
        << "  echo '[1.2][SEVERE]: bind() failed: Address already in use (98)'\n"
        << "  echo 'IPv4 port not available. Exiting...'\n"
        << "  exit 1\n"
        << "fi\n"
        << "echo 'ChromeDriver was started successfully on port " << port << ".'\n"
        << "exec sleep 30\n";
    // Closed before anyone runs it: the text must be flushed to disk, and Linux refuses to execute
    // a file that is still open for writing.
    out.close();
    // A newly written file is not executable, so the owner's execute permission has to be added.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// Gives 0 when the script never ran, because the missing file leaves n untouched.
static int starts_made(const std::filesystem::path& dir) {
    std::ifstream in(dir / "starts");
    int n = 0;
    in >> n;
    return n;
}

TEST(WebDriverProtocol, ADriverThatLostItsPortRaceIsStartedAgain) {
    FakeDriver fake;
    // Has the shape of a W3C status answer that reports ready, served at the port the script
    // announces.
    fake.reply(200, Json{{"value", {{"ready", true}}}});
    {
        quorrel::test::TempDir dir;
        DriverOptions opts;
        // Two lost races use up all but the last permitted start, so the third must succeed.
        opts.executable = port_race_driver(dir.path(), 2, fake.fake.port());
        auto d = ChromeDriver::start(opts);
        ASSERT_TRUE(d) << d.error().describe();
        EXPECT_EQ((*d)->port(), fake.fake.port());
        EXPECT_EQ(starts_made(dir.path()), 3);
    }
    {
        // A driver that keeps losing the race is given up after a few starts, with its output.
        quorrel::test::TempDir dir;
        DriverOptions opts;
        // With 100 failures no start within reach succeeds, so the count of 3 below is the
        // client's own limit, the first start included.
        opts.executable = port_race_driver(dir.path(), 100, fake.fake.port());
        auto d = ChromeDriver::start(opts);
        ASSERT_TRUE(d.is(ErrorKind::DriverNotStarted));
        EXPECT_NE(d.error().message.find("IPv4 port not available"), std::string::npos) << d.error().describe();
        EXPECT_EQ(starts_made(dir.path()), 3);
    }
}
