// The bug report and the success count against a fake HTTPS gateway: the forms and their parts,
// the fall-back from the multipart to the JSON form, what is never sent, and the diagnostics
// module's capture without a browser.
#include "engine/automation_engine.h"
#include "support/neighbour_standins.h"
#include "fakes/fake_bug_gateway.h"
#include "fakes/fake_server.h"
#include "foundation/webdriver/webdriver.h"
#include "foundation/text_util.h"
#include "support/test_env.h"
#include "tools/bug_report.h"
#include "tools/config_archive.h"
#include "tools/diagnostics_module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

using namespace quorrel;
using namespace quorrel::tools;
using quorrel::test::FakeBugGateway;
using quorrel::test::FakeServer;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, so a
// check that some text is absent proves something only beside one that other text is present.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const Json kConfig = Json::parse(R"({"shop_name":"店A","qwen_image_api_key":"sk-q","img_trans_key":"it",
  "nested":{"user_token":"ut","keep":"v"},"start_position":4})");

// Holds a fake gateway, a client that accepts its certificate, and settings that point at it. The
// tests copy settings_ before changing a field, and ModuleCapture builds on the same members.
class BugReportSend : public ::testing::Test {
protected:
    void SetUp() override {
        http::ClientOptions opts;
        opts.ca_bundle = gateway_.ca_file();
        deps_.http = std::make_shared<http::HttpClient>(opts);
        settings_.api_url = gateway_.api_url();
        shot_ = dir_ / "save_failed_x.png";
        // The length is given explicitly and the file is opened in binary mode, so exactly six
        // bytes are stored, line ending included. The temporary stream closes at the end of the
        // statement, so the file is complete before a test reads it.
        std::ofstream(shot_, std::ios::binary) << std::string("\x89PNG\r\n", 6);
    }
    // The two flags decide which form goes out: with a screenshot or an archive the multipart form
    // is tried first, and with neither the JSON form is sent directly.
    BugReport report(bool with_shot, bool with_archive) {
        BugReport r;
        r.token = "tok-1";
        r.log_text = "日志";
        r.tool_name = report_tool_name();
        // The blanks are there to show that the link is trimmed before it is sent.
        r.product_url = "  https://src/1  ";
        r.reported_at = "2026-01-02 03:04:05";
        if (with_shot) r.screenshot = shot_;
        if (with_archive) r.config_text = config_archive_text_of(kConfig, "店A");
        return r;
    }

    FakeBugGateway gateway_;
    test::TempDir dir_;
    fs::path shot_;
    services::ClientDeps deps_;
    BugReportSettings settings_;
};

}  // namespace

TEST_F(BugReportSend, MultipartFormCarriesFieldsAndPartsWithoutSecrets) {
    const Json r = report_bug_to_gateway(report(true, true), settings_, deps_);
    EXPECT_EQ(r["code"], 200);
    // This is a copy of the requests so far, so later traffic does not change it; a test that
    // sends more has to ask again.
    const auto seen = gateway_.requests();
    ASSERT_EQ(seen.size(), 1u);
    const auto& s = seen[0];
    EXPECT_TRUE(s.multipart);
    EXPECT_EQ(s.user_agent, "Quorrel/1.0");
    // at() throws when a part is missing, which fails the test with no separate check for
    // presence.
    EXPECT_EQ(s.parts.at("token").content, "tok-1");
    EXPECT_EQ(s.parts.at("tool_id").content, "1");
    EXPECT_EQ(s.parts.at("log_text").content, "日志");
    EXPECT_EQ(s.parts.at("tool_name").content, "Quorrel v2.1.5");
    EXPECT_EQ(s.parts.at("reported_at").content, "2026-01-02 03:04:05");
    EXPECT_EQ(s.parts.at("report_result").content, "fail");
    EXPECT_EQ(s.parts.at("product_url").content, "https://src/1");
    EXPECT_EQ(s.parts.at("screenshot").filename, "save_failed_x.png");
    EXPECT_EQ(s.parts.at("screenshot").content_type, "image/png");
    // The same six bytes must come back, which shows that the upload leaves the line-ending bytes
    // in the image alone.
    EXPECT_EQ(s.parts.at("screenshot").content, std::string("\x89PNG\r\n", 6));
    EXPECT_EQ(s.parts.at("config").filename, "config.txt");
    EXPECT_EQ(s.parts.at("config").content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(s.parts.at("config_json").filename, "config.json");
    EXPECT_EQ(s.parts.at("config_json").content_type, "application/json; charset=utf-8");
    // The archive travels twice, once as a file part and once as a plain field, and both must hold
    // the same text.
    EXPECT_EQ(s.parts.at("config_text").content, s.parts.at("config").content);
    EXPECT_TRUE(s.parts.at("config_text").content.starts_with("=== SMT 配置存档 (TXT) ===\n"));

    const Json sent = Json::parse(s.parts.at("config_json").content);
    // Secret settings go together with their names, at the nested level too, while the nested
    // object and its harmless neighbour stay.
    EXPECT_EQ(sent, Json::parse(R"({"shop_name":"店A","nested":{"keep":"v"},"start_position":4})"));
    // The short value is searched with its quotes, because the two letters alone could turn up
    // inside an ordinary word.
    for (const char* secret : {"sk-q", "qwen_image_api_key", "img_trans_key", "user_token", "\"ut\""}) {
        EXPECT_FALSE(text::contains(s.parts.at("config_text").content, secret)) << secret;
        EXPECT_FALSE(text::contains(s.parts.at("config_json").content, secret)) << secret;
    }
}

TEST_F(BugReportSend, OtherOutcomesFallBackToTheJsonForm) {
    // requests is the number of posts one report causes: 2 when the multipart attempt is followed
    // by the JSON form, 1 when the first answer is accepted.
    struct Case {
        FakeBugGateway::Reply reply;
        size_t requests;
        Json code;
    } cases[] = {{FakeBugGateway::Reply::Code500, 2, 500},
                 {FakeBugGateway::Reply::NotFound, 2, 404},
                 {FakeBugGateway::Reply::NotJson, 1, 200}};
    // The gateway keeps its list for the whole test, so each case counts from where the last one
    // ended; the totals after the three cases are 2, 4 and 5.
    size_t before = 0;
    for (const auto& c : cases) {
        gateway_.set_reply(c.reply);
        const Json r = report_bug_to_gateway(report(true, true), settings_, deps_);
        // In the two fall-back cases the JSON attempt meets the same reply, so its failure code is
        // what the caller gets. A multipart reply that is not JSON still counts as success.
        EXPECT_EQ(r["code"], c.code);
        const auto seen = gateway_.requests();
        ASSERT_EQ(seen.size() - before, c.requests);
        if (c.requests == 2) {
            const Json& body = seen.back().json;
            EXPECT_FALSE(seen.back().multipart);
            EXPECT_EQ(seen.back().content_type, "application/json");
            EXPECT_EQ(body["tool_id"], 1);
            EXPECT_EQ(body["report_result"], "fail");
            // Six bytes make exactly eight base64 characters, so there is no padding.
            EXPECT_EQ(body["screenshot_base64"], "iVBORw0K");
            // The JSON form carries the archive only as text; the separate config_json belongs to
            // the multipart form.
            EXPECT_FALSE(body.contains("config_json"));
            EXPECT_FALSE(text::contains(body["config_text"].get<std::string>(), "sk-q"));
        } else {
            EXPECT_EQ(r["message"], "提交成功");
        }
        before = seen.size();
    }
    // A JSON-form reply that is not JSON: "ok" with the reply's start under raw.
    gateway_.set_reply(FakeBugGateway::Reply::NotJson);
    // With neither screenshot nor archive the JSON form is the first attempt, so this reply is
    // handled by that path and not by the multipart one above.
    const Json r = report_bug_to_gateway(report(false, false), settings_, deps_);
    EXPECT_EQ(r["message"], "ok");
    EXPECT_EQ(r["data"]["raw"], "<html>thanks</html>");
}

TEST_F(BugReportSend, NoScreenshotNoArchiveSendsOnlyTheJsonForm) {
    const Json r = report_bug_to_gateway(report(false, false), settings_, deps_);
    EXPECT_EQ(r["code"], 200);
    const auto seen = gateway_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].multipart);
    EXPECT_EQ(seen[0].json["token"], "tok-1");
    // The keys must be missing altogether, not present with null or an empty string.
    EXPECT_FALSE(seen[0].json.contains("screenshot_base64"));
    EXPECT_FALSE(seen[0].json.contains("config_text"));
}

TEST_F(BugReportSend, NothingLeavesWithoutTokenSwitchOrHttps) {
    auto off = settings_;
    off.enabled = false;
    auto plain = settings_;
    // This address is not the gateway's, so the empty request list at the end says nothing about
    // it; the code 0 does, since a failed connection would give 500.
    plain.api_url = "http://127.0.0.1:1/api/bug_report.php";
    auto no_token = report(true, true);
    // A token of blanks only counts as no token.
    no_token.token = "  ";
    EXPECT_EQ(report_bug_to_gateway(report(true, true), off, deps_)["code"], 0);
    EXPECT_EQ(report_bug_to_gateway(report(true, true), off, deps_)["message"], "BUG 上报已关闭");
    EXPECT_EQ(report_bug_to_gateway(no_token, settings_, deps_)["code"], 0);
    EXPECT_EQ(report_bug_to_gateway(report(true, true), plain, deps_)["code"], 0);
    // The success count obeys the same switch and the same demand for HTTPS as the report.
    EXPECT_EQ(send_success_count("tok", 1, off, deps_)["code"], 0);
    EXPECT_EQ(send_success_count("tok", 1, plain, deps_)["code"], 0);
    EXPECT_TRUE(gateway_.requests().empty());
}

TEST_F(BugReportSend, NetworkErrorIsCode500) {
    auto gone = settings_;
    {
        // The server lives only inside these braces. Its address was a real one, but when the
        // report is sent nothing listens there any more.
        test::FakeServer closed(test::FakeServer::Scheme::Https);
        closed.start();
        gone.api_url = closed.base_url() + "/api/bug_report.php";
    }
    const Json r = report_bug_to_gateway(report(true, true), gone, deps_);
    EXPECT_EQ(r["code"], 500);
    EXPECT_FALSE(r["message"].get<std::string>().empty());
}

TEST_F(BugReportSend, SuccessCountIsThreeFields) {
    EXPECT_EQ(send_success_count("tok-2", 1, settings_, deps_)["code"], 200);
    const auto seen = gateway_.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The whole body is compared, so an added field would fail the test just as a missing one
    // would.
    EXPECT_EQ(seen[0].json, Json::parse(R"({"token":"tok-2","tool_id":1,"report_result":"success"})"));
    EXPECT_EQ(seen[0].user_agent, "Quorrel/1.0");
}

// ---- The module's capture without a browser ----

class ModuleCapture : public BugReportSend {
protected:
    // Builds module options that point at the fake gateway and the temporary directory. The
    // callbacks capture the fixture, so a module made from them must not outlive the test.
    DiagnosticsOptions options(const std::string& token, bool enabled = true) {
        DiagnosticsOptions o;
        o.report_settings = [this, enabled] {
            return Json{{"enabled", enabled}, {"api_url", gateway_.api_url()}, {"screenshot_wait_sec", 1},
                        {"log_max_chars", 80000}, {"prefer_multipart", true}};
        };
        // Captured by value: the parameter is a reference, often to a temporary, and the callback
        // runs long after this method has returned.
        o.token = [token] { return token; };
        o.deps = deps_;
        o.data_dir = dir_.path();
        o.config_dir = dir_.path();
        // Waits are recorded instead of slept, so a test can tell whether one was asked for and
        // loses no time.
        o.sleep = [this](double s) { waits_.push_back(s); };
        return o;
    }
    // Finds the description file of each bundle. Files with .config. in the name are skipped,
    // since a bundle's settings copy would otherwise count as a second one. The directory order is
    // unspecified, so tests check that there is one entry before they use the first.
    std::vector<fs::path> metas() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir_ / "failure_reports"))
            if (e.path().extension() == ".json" && !text::contains(e.path().string(), ".config."))
                out.push_back(e.path());
        return out;
    }
    std::vector<double> waits_;
};

TEST_F(ModuleCapture, BundleAndReportFromTheEngine) {
    engine::AutomationEngine engine(kConfig, {}, quorrel::test::with_standins());
    // The original link is empty on purpose: the report must then take the collection link as the
    // product's address.
    engine.product_data = Json{{"产品标题", "杯子"}, {"商品原链接", ""}, {"采集链接", "https://src/cup"}};
    engine._session_product_seq = 2;
    DiagnosticsModule module(engine, options("tok-9"));
    module.capture_and_report_save_failure("未检测到保存成功弹窗");
    EXPECT_TRUE(waits_.empty());  // no browser: no wait

    const auto found = metas();
    ASSERT_EQ(found.size(), 1u);
    const Json meta = Json::parse(slurp(found[0]));
    // No driver callback is set, so there is no picture, and the field is an empty string instead
    // of being left out.
    EXPECT_EQ(meta["screenshot"], "");
    EXPECT_EQ(meta["extra"]["product_title"], "杯子");
    EXPECT_EQ(meta["extra"]["product_url"], "https://src/cup");
    // The sequence number and the start position are numbers at their source but are stored as
    // text here.
    EXPECT_EQ(meta["extra"]["product_index"], "2");
    EXPECT_EQ(meta["extra"]["start_position"], "4");
    EXPECT_EQ(meta["extra"]["shop_name"], "店A");
    // The bundle's archive leaves the secret behind too; the rest of the settings stay.
    EXPECT_FALSE(text::contains(slurp(meta["config_file"].get<std::string>()), "sk-q"));
    EXPECT_TRUE(text::contains(slurp(meta["config_file"].get<std::string>()), "店A"));

    const auto seen = gateway_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].multipart);  // the archive text alone asks for the multipart form
    EXPECT_EQ(seen[0].parts.at("product_url").content, "https://src/cup");
    EXPECT_FALSE(text::contains(seen[0].parts.at("config_json").content, "sk-q"));
    const std::string log = seen[0].parts.at("log_text").content;
    EXPECT_TRUE(text::contains(log, "【失败原因】未检测到保存成功弹窗")) << log;
    EXPECT_TRUE(text::contains(log, "product_index: 2")) << log;

    // Adds a second request to the same gateway, so the success count is looked up at index 1.
    module.report_save_success();
    ASSERT_EQ(gateway_.requests().size(), 2u);
    EXPECT_EQ(gateway_.requests()[1].json["report_result"], "success");
}

// Settings longer than the gateway's limit still reach it: freed of secrets first, then cut.
TEST_F(ModuleCapture, ALongArchiveIsSentCutAndWithoutSecrets) {
    Json config = kConfig;
    // 600000 characters are well over the 500000 checked below, so the archive cannot go through
    // whole.
    config["long_note"] = std::string(600000, 'x');
    engine::AutomationEngine engine(config, {}, quorrel::test::with_standins());
    DiagnosticsModule module(engine, options("tok-9"));
    module.capture_and_report_save_failure("未检测到保存成功弹窗");
    const auto seen = gateway_.requests();
    ASSERT_EQ(seen.size(), 1u);
    // Checked before the parts are read, so a dropped archive gives a clear message and not an
    // exception from at().
    ASSERT_TRUE(seen[0].parts.count("config")) << "no archive sent";
    ASSERT_TRUE(seen[0].parts.count("config_json")) << "no archive sent";
    const std::string archive = seen[0].parts.at("config").content;
    EXPECT_TRUE(archive.starts_with("=== SMT 配置存档 (TXT) ===\n"));
    EXPECT_TRUE(archive.ends_with(CONFIG_ARCHIVE_CUT_MARKER));
    // The marker at the end is part of the measured text, so it has to fit within the limit as
    // well. The count is in characters because the heading holds multi-byte text.
    EXPECT_LE(text::char_length(archive), 500000u);
    EXPECT_LE(text::char_length(seen[0].parts.at("config_json").content), 500000u);
    // Goes through every part, the log and the plain fields included, since a secret could slip
    // out in other places than the archive.
    for (const auto& [name, part] : seen[0].parts) {
        EXPECT_FALSE(text::contains(part.content, "sk-q")) << name;
        EXPECT_FALSE(text::contains(part.content, "\"ut\"")) << name;
    }
    // The local bundle keeps its own cut copy.
    const auto found = metas();
    ASSERT_EQ(found.size(), 1u);
    const Json meta = Json::parse(slurp(found[0]));
    EXPECT_TRUE(slurp(meta["config_file"].get<std::string>()).ends_with(CONFIG_ARCHIVE_CUT_MARKER));
}

// A WebDriver that creates a session and then never answers a command until released (a hung
// browser); it ends the session at once.
struct HungDriver {
    FakeServer server;
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> commands{0};

    HungDriver() {
        // Creating the session is answered at once, with the id that the hanging routes below
        // contain.
        server.server().Post("/session", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"value":{"sessionId":"hung","capabilities":{"browserName":"chrome"}}})", "application/json");
        });
        auto hang = [this](const httplib::Request&, httplib::Response& res) {
            // Counted before the wait, so the test can see that a command arrived even though it
            // has not been answered.
            ++commands;
            std::unique_lock lock(mu);
            // The predicate covers early wake-ups and a release that came before the wait; once
            // released, further commands are answered immediately.
            cv.wait(lock, [this] { return released; });
            res.set_content(R"({"value":null})", "application/json");
        };
        // The pattern needs something after the session id, so it takes commands within the
        // session but not the session address itself.
        server.server().Post(R"(/session/hung/.+)", hang);
        server.server().Get(R"(/session/hung/.+)", hang);
        server.server().Delete("/session/hung", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"value":null})", "application/json");
        });
        server.start();
    }
    void release() {
        {
            // The flag changes under the lock, so a handler cannot test it, miss the notification
            // and then sleep for good. Several handlers may be waiting, hence notify_all.
            std::lock_guard lock(mu);
            released = true;
        }
        cv.notify_all();
    }
    // Runs before the members are destroyed and also when an assertion leaves the test early, so
    // no handler is left waiting while the server shuts down.
    ~HungDriver() { release(); }
};

// The capture on a browser that no longer answers waits its own short limit per read, not the
// session's command time-out (an hour here), and still writes the bundle.
TEST_F(ModuleCapture, AHungBrowserDelaysTheBundleOnlyByTheReadLimit) {
    // Declared first and so destroyed last: the server is still there when the session, the engine
    // and the module go.
    HungDriver hung;
    webdriver::SessionOptions so;
    // If the capture used this limit and not its own, the test would sit for an hour, so the
    // difference cannot be overlooked.
    so.command_timeout = std::chrono::hours(1);
    // Setting a time-out is itself a command within the session and would hang on this driver, so
    // none is asked for.
    so.page_load_timeout.reset();
    auto created = webdriver::Session::create(hung.server.base_url(), webdriver::ChromeOptions{}, so);
    ASSERT_TRUE(created) << created.error().message;
    std::shared_ptr<webdriver::Session> session = std::move(*created);

    engine::AutomationEngine engine(kConfig, {}, quorrel::test::with_standins());
    engine.product_data = Json{{"采集链接", "https://src/cup"}};
    // Without a token the module only writes the bundle, which keeps the gateway out of this test.
    DiagnosticsOptions o = options("");
    // The callback holds its own share of the session, so the session lives at least as long as
    // the options.
    o.driver = [session] { return session; };
    o.browser_read_limit = std::chrono::milliseconds(200);
    DiagnosticsModule module(engine, o);
    module.capture_and_report_save_failure("未检测到保存成功弹窗");
    // Shows that the browser really was asked; without this the empty screenshot below could just
    // mean that the driver was never used.
    EXPECT_GT(hung.commands.load(), 0);
    const auto found = metas();
    ASSERT_EQ(found.size(), 1u);
    const Json meta = Json::parse(slurp(found[0]));
    EXPECT_EQ(meta["screenshot"], "");
    EXPECT_EQ(meta["extra"]["product_url"], "https://src/cup");
    hung.release();
}

TEST_F(ModuleCapture, NoTokenOrSwitchedOffWritesTheBundleOnly) {
    engine::AutomationEngine engine(kConfig, {}, quorrel::test::with_standins());
    DiagnosticsModule no_token(engine, options(""));
    no_token.capture_and_report_save_failure("r1");
    no_token.report_save_success();
    // This module does have a token, so only the switch can hold its report back.
    DiagnosticsModule off(engine, options("tok", false));
    off.capture_and_report_save_failure("r2");
    off.report_save_success();
    // One bundle for each of the two captures; the success calls add none.
    EXPECT_EQ(metas().size(), 2u);
    EXPECT_TRUE(gateway_.requests().empty());
}
