// The online update client against a fake HTTPS gateway (test CA) on 127.0.0.1: the check
// request and its replies, retries and their texts, dismissals, the offer's button, the package
// download with its progress, the digest check, the manifest and the worker's start.
#include "app/update_client.h"
#include "fakes/fake_server.h"
#include "foundation/json_util.h"
#include "platform/platform.h"
#include "support/test_env.h"
#include "unit/app/fake_prompter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace quorrel::app;
using quorrel::app::test::FakePrompter;
using quorrel::test::FakeServer;
using quorrel::test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Opens in binary mode so that package bytes compare exactly. A file that cannot be opened gives
// an empty string and no error, so a comparison with a non-empty package still fails as it should.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes two lower-case hex digits per byte, so MD5 gives 32 characters and SHA-256 gives 64. The
// caller picks the algorithm through `md`.
std::string digest_hex(const std::string& data, const EVP_MD* md) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
    std::string hex;
    // Room for two hex digits and the terminating zero that snprintf writes.
    char buf[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", out[i]);
        hex += buf;
    }
    return hex;
}

// The cast to unsigned char matters because toupper is undefined for negative values, which a
// plain char may hold.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A package of `size` bytes that is not all alike.
std::string package_bytes(size_t size) {
    std::string s(size, '\0');
    // The pattern depends on the index alone, so the same size gives the same bytes on every run.
    // Byte 0 is 0, byte 1 is 131, and byte 7 is (917 + 1) & 0xFF = 150.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

// Writes through pointers into the fixture's own fields, so the record is still there after the
// client has let go of the view. The fixture therefore has to outlive every view it hands out.
struct RecordingView : UpdateProgressView {
    std::vector<std::pair<int, std::string>>* steps;
    bool* closed;
    RecordingView(std::vector<std::pair<int, std::string>>* s, bool* c) : steps(s), closed(c) {}
    void set_progress(int p, const std::string& status) override { steps->emplace_back(p, status); }
    void close() override { *closed = true; }
};

// The arguments of one worker start, kept by value so that a test can look at them after the
// client has returned.
struct StartCall {
    fs::path program;
    std::vector<std::string> args;
    fs::path working_dir;
};

// A fake gateway, an install folder with a worker program, and a client whose every outside
// effect is recorded: boxes, offers, progress, sleeps, the worker's start and the exit.
struct Gateway : ::testing::Test {
    FakeServer server{FakeServer::Scheme::Https};
    TempDir install;
    FakePrompter prompter;
    std::ostringstream console;
    // Held by the check handler while it records a query and picks the status, because the server
    // runs its handlers on its own threads.
    std::mutex mutex;
    std::vector<std::string> queries;  // query string of every check request
    std::vector<double> sleeps;
    std::vector<Json> offers;
    // How the offer dialog ends; the button is pressed when `press_button` is set.
    bool press_button = false;
    bool tick_dismiss = false;
    std::vector<bool> button_results;
    std::vector<std::pair<int, std::string>> progress;
    bool progress_closed = false;
    std::vector<StartCall> starts;
    // With a value here the start is merely recorded and reported as done, so no process runs.
    std::optional<int> start_result = 777;
    int exits = 0;
    std::shared_ptr<http::HttpClient> http;

    // The check's reply: status, body and content type.
    int status = 200;
    std::string body = R"({"has_update": false})";
    std::string content_type = "application/json";
    std::vector<int> statuses;  // when set: one status per request, then `status`
    int delay_ms = 0;
    std::string package;
    bool package_length = true;

    void SetUp() override {
        // Handlers read the fixture's fields when a request arrives, not when they are registered.
        // A test can therefore change the reply between two checks without touching the server.
        server.server().Get("/api/check_update.php", [this](const httplib::Request& req, httplib::Response& res) {
            int code;
            {
                std::lock_guard lock(mutex);
                // Keep the order in which the client sent the keys.
                queries.push_back(req.target.substr(req.target.find('?') + 1));
                // The query was pushed just above, so its count is also the number of this
                // request. With statuses {502, 200}, request 1 gets 502, request 2 gets 200, and
                // request 3 falls through to `status`.
                code = statuses.size() >= queries.size() ? statuses[queries.size() - 1] : status;
            }
            // The wait comes after the lock is released, so a slow reply does not hold up the next
            // try. The query is already recorded even if the client gives up during the wait.
            if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            res.status = code;
            // An empty body skips set_content, so the reply then carries no content type either,
            // whatever content_type says.
            if (!body.empty()) res.set_content(body, content_type);
        });
        server.server().Get("/pkg/update.zip", [this](const httplib::Request&, httplib::Response& res) {
            // A reply made with set_content has a Content-Length, which lets the client work out a
            // share of the total. The chunked reply below has none.
            if (package_length) {
                res.set_content(package, "application/zip");
                return;
            }
            // The provider is called after this handler has returned, so it shares ownership of
            // its own copy of the package.
            auto data = std::make_shared<std::string>(package);
            res.set_chunked_content_provider("application/zip", [data](size_t offset, httplib::DataSink& sink) {
                // Called once more when everything has been sent; done() then ends the chunked
                // body. For 2 MiB + 100 bytes there are 32 full pieces, one of 100 bytes, and then
                // this call.
                if (offset >= data->size()) {
                    sink.done();
                    return true;
                }
                const size_t n = std::min<size_t>(64 * 1024, data->size() - offset);
                sink.write(data->data() + offset, n);
                return true;
            });
        });
        // Leads from HTTPS to plain HTTP, so a download through it has to end as a failure.
        server.server().Get("/pkg/moved.zip", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:9/pkg/update.zip");
        });
        server.server().Get("/pkg/missing.zip", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        // The routes are all registered before the server starts, so no request can find it
        // without them.
        server.start();
        http::ClientOptions o;
        // The server's certificate is signed by the test CA. Without this bundle the TLS handshake
        // fails, and no request reaches the handlers.
        o.ca_bundle = server.ca_file();
        http = std::make_shared<http::HttpClient>(o);
        // The update button tests that this file is present. It is created without execute
        // permission, which does not matter while starts are merely recorded, but does once the
        // real start is used.
        std::ofstream(install / "Swaplet") << "#!/bin/sh\n";
    }

    // The callbacks hold `this`, so a client built from them must not outlive the fixture. Several
    // clients in one test add to the same records.
    UpgradeClientDeps deps() {
        UpgradeClientDeps d;
        d.http = http;
        // Notes the pause and returns at once, so the five-second waits between tries cost the
        // tests no time.
        d.sleeper = [this](double s) { sleeps.push_back(s); };
        d.prompter = [this] { return &prompter; };
        // Stands in for the user in front of the dialog. The version passed in is the running one,
        // 2.1.5, not the offered one. The outcome says `update` just when the button was pressed
        // and the client's callback agreed.
        d.offer_dialog = [this](const Json& info, const std::string& version, const std::function<bool()>& on_update) {
            offers.push_back(info);
            EXPECT_EQ(version, "2.1.5");
            OfferOutcome o;
            if (press_button) {
                const bool ok = on_update();
                button_results.push_back(ok);
                o.update = ok;
            }
            o.dismiss_ticked = tick_dismiss;
            return o;
        };
        d.open_progress = [this]() -> std::shared_ptr<UpdateProgressView> {
            return std::make_shared<RecordingView>(&progress, &progress_closed);
        };
        d.start_detached = [this](const fs::path& p, const std::vector<std::string>& a, const fs::path& wd,
                                  std::string* error) {
            starts.push_back({p, a, wd});
            // Without a start result the system itself answers (and refuses what cannot run).
            if (!start_result) return platform::start_detached(p, a, wd, error);
            return start_result;
        };
        // Counts the exit and returns, so the test goes on and can check what happened before and
        // after it.
        d.exit_program = [this] { ++exits; };
        d.console = &console;
        d.install_dir = install.path();
        d.main_exe = "Corvella-Quorrel";
        d.pid = 4242;
        return d;
    }

    std::unique_ptr<UpgradeClient> client(std::optional<std::int64_t> tool_id = std::nullopt,
                                          std::optional<std::string> tool_name = std::nullopt, int channel = 1) {
        // The slash added to the base URL is deliberate: the client must still reach
        // /api/check_update.php, and not a path with a doubled slash.
        return std::make_unique<UpgradeClient>("2.1.5", tool_id, tool_name, channel, server.base_url() + "/", deps());
    }

    // Computes the hash from `package` at the time of the call, so a test has to fill `package`
    // first. The MD5 is in upper case, which makes each successful download also prove that case
    // is ignored.
    Json offer(const std::string& version = "2.2.0") {
        return Json{{"has_update", true},
                    {"current_version", version},
                    {"download_url", server.base_url() + "/pkg/update.zip"},
                    {"file_hash", upper(digest_hex(package, EVP_md5()))},
                    {"update_notes", Json::array({"修复若干问题"})}};
    }

    // Joins title and text with a bar so that one matcher covers both. Boxes of other kinds are
    // left out.
    std::vector<std::string> error_texts() const {
        std::vector<std::string> out;
        for (const auto& b : prompter.boxes)
            if (b.kind == "error") out.push_back(b.title + "|" + b.text);
        return out;
    }
};

// ---- The check ----

TEST_F(Gateway, CheckRequestNamesVersionChannelAndTool) {
    // The four calls cover the choice of keys. With neither id nor name the id is 1. A name alone
    // is sent percent-encoded. An id of 0 counts as none, so the name is used. A real id, 17, wins
    // over the name.
    client()->check_update(true);
    client(std::nullopt, "Quorrel Pro")->check_update(true);
    client(0, "Quorrel", 2)->check_update(true);
    // Channel 5 is not a known one and is sent as 1, whereas channel 2 in the call before goes
    // through unchanged.
    client(17, "ignored", 5)->check_update(true);
    EXPECT_THAT(queries, ElementsAre("version=2.1.5&channel=1&tool_id=1",
                                     "version=2.1.5&channel=1&tool_name=Quorrel%20Pro",
                                     "version=2.1.5&channel=2&tool_name=Quorrel",
                                     "version=2.1.5&channel=1&tool_id=17"));
    EXPECT_THAT(console.str(), HasSubstr("[更新检查]"));
    EXPECT_THAT(console.str(), HasSubstr("(尝试 1/3)"));
}

TEST_F(Gateway, OfferIsReturnedAndShownOnlyWhenNotSilent) {
    // The offer is serialised into the reply, so the client parses it as it would a real one.
    // press_button stays false, so showing it starts no download.
    body = offer().dump();
    auto c = client();
    auto silent = c->check_update(true);
    ASSERT_TRUE(silent);
    EXPECT_EQ((*silent)["current_version"], "2.2.0");
    // A silent check still returns the offer to its caller; it just does not open the dialog.
    EXPECT_TRUE(offers.empty());

    auto shown = c->check_update(false);
    ASSERT_TRUE(shown);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0]["download_url"], server.base_url() + "/pkg/update.zip");
    EXPECT_TRUE(prompter.boxes.empty());
    // An answer on the first try needs no pause, so any entry here would mean a needless retry.
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(Gateway, NoOfferIsReportedOnlyWhenNotSilent) {
    // Uses the fixture's default reply, which says that there is no update. Both checks return
    // nothing, and the difference lies in the box.
    auto c = client();
    EXPECT_FALSE(c->check_update(true));
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_FALSE(c->check_update(false));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].kind, "info");
    EXPECT_EQ(prompter.boxes[0].title, "检查更新");
    EXPECT_EQ(prompter.boxes[0].text, "当前已是最新版本！\n客户端版本: 2.1.5");
}

TEST_F(Gateway, FailingStatusesGiveTheirTextsAndRetryOnlyServerErrors) {
    struct Case {
        int status;
        std::string body;
        std::string type;
        // How many requests one check is expected to send: 1 when the failure is final, 3 when it
        // is retried.
        int requests;
        std::string text;
    };
    // The 404 rows show when the line with the client's channel appears: when the error text
    // mentions the channel, in any case, or when the reply has a `channel` field. In the row with
    // channel 2, the hint names the reply's channel, 2, while the client's own stays 1.
    const std::vector<Case> cases = {
        {400, R"({"error": "版本号格式错误"})", "application/json", 1,
         "检查更新失败\n版本号格式错误\n\n请检查配置是否正确"},
        {400, "", "text/plain", 1, "检查更新失败\n参数错误: 400\n\n请检查配置是否正确"},
        {404, R"({"error": "软件不存在"})", "application/json", 1,
         "检查更新失败\n软件不存在\n\n请确认后台已为通道 1 上传安装包，或检查 tool_id 配置。"},
        {404, R"({"error": "No package for this Channel"})", "application/json; charset=utf-8", 1,
         "检查更新失败\nNo package for this Channel\n\n当前客户端更新通道: 1（官方 / 主品牌）\n\n"
         "请确认后台已为通道 1 上传安装包，或检查 tool_id 配置。"},
        {404, R"({"error": "未上传", "channel": 2})", "application/json", 1,
         "检查更新失败\n未上传\n\n当前客户端更新通道: 1（官方 / 主品牌）\n\n请确认后台已为通道 2 上传安装包，或检查 tool_id 配置。"},
        // A 404 page that is not JSON keeps the default text.
        {404, R"({"error": "channel"})", "text/html", 1,
         "检查更新失败\n软件不存在或已禁用\n\n请确认后台已为通道 1 上传安装包，或检查 tool_id 配置。"},
        {500, "", "text/plain", 3, "无法连接到更新服务器\n服务器错误: 500\n\n请检查网络连接或稍后重试"},
        {503, R"({"error": "维护中"})", "application/json", 3, "无法连接到更新服务器\n维护中\n\n请检查网络连接或稍后重试"},
        // A 200 reply that is not JSON ends the check at once with a failure.
        {200, "<html>", "text/html", 1, "检查更新失败\n未知错误: 服务器的回复不是有效的 JSON 对象"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.status) + " " + k.body + " " + k.type);
        // Records pile up over the fixture's life, so each row starts by clearing what the row
        // before left behind.
        queries.clear();
        sleeps.clear();
        prompter.boxes.clear();
        status = k.status;
        body = k.body;
        content_type = k.type;
        EXPECT_FALSE(client()->check_update(false));
        // Counted before the silent check further down, which sends requests of its own.
        EXPECT_EQ(static_cast<int>(queries.size()), k.requests);
        // A pause comes between tries and not after the last one. Three requests give {5.0, 5.0}
        // and one request gives an empty list. The round brackets matter: they mean count and
        // value.
        EXPECT_EQ(sleeps, std::vector<double>(k.requests - 1, 5.0));
        EXPECT_THAT(error_texts(), ElementsAre("检查更新|" + k.text));
        // The silent check shows nothing.
        prompter.boxes.clear();
        // Runs the same failing exchange again; the result is still empty, but no box may appear.
        EXPECT_FALSE(client()->check_update(true));
        EXPECT_TRUE(prompter.boxes.empty());
    }
}

TEST_F(Gateway, ServerErrorThenOfferSucceedsOnTheRetry) {
    // The first try gets 502, which is retried, and the second gets 200 with the offer. The check
    // ends there, so the third try is not used.
    statuses = {502, 200};
    body = offer().dump();
    EXPECT_TRUE(client()->check_update(true));
    EXPECT_EQ(queries.size(), 2u);
    EXPECT_EQ(sleeps, std::vector<double>{5.0});
    EXPECT_THAT(console.str(), HasSubstr("(尝试 2/3)"));
}

TEST_F(Gateway, TimeOutIsRetriedThreeTimes) {
    // The reply takes 700 ms and the client waits 150 ms, so each of the three tries runs out of
    // time.
    delay_ms = 700;
    EXPECT_FALSE(client()->check_update(false, std::chrono::milliseconds(150)));
    // Two pauses for three tries, the same as for server errors, but with a message of its own.
    EXPECT_EQ(sleeps, (std::vector<double>{5.0, 5.0}));
    EXPECT_THAT(error_texts(), ElementsAre("检查更新|连接超时，请检查网络连接\n\n服务器响应时间过长，请稍后重试"));
}

TEST_F(Gateway, RefusedConnectionIsRetriedThreeTimes) {
    // Starting and then stopping a server yields an address on which nothing listens any more, so
    // the connection is refused.
    FakeServer closed(FakeServer::Scheme::Https);
    closed.start();
    const std::string url = closed.base_url();
    closed.stop();
    // Built by hand because client() points at the running gateway.
    UpgradeClient c("2.1.5", std::nullopt, std::nullopt, 1, url, deps());
    EXPECT_FALSE(c.check_update(false));
    EXPECT_EQ(sleeps, (std::vector<double>{5.0, 5.0}));
    EXPECT_THAT(error_texts(),
                ElementsAre("检查更新|无法连接到更新服务器，请检查网络连接\n\n服务器可能暂时不可用，请稍后重试"));
    EXPECT_THAT(console.str(), HasSubstr("(尝试 3/3)"));
}

TEST_F(Gateway, CertificatesAreCheckedAndPlainHttpIsRefused) {
    // A client that does not trust the test CA fails the check as a failed request.
    UpgradeClientDeps d = deps();
    http::ClientOptions o;
    // The system's list of authorities does not contain the test CA, so the gateway's certificate
    // cannot be verified.
    o.ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
    d.http = std::make_shared<http::HttpClient>(o);
    UpgradeClient untrusting("2.1.5", std::nullopt, std::nullopt, 1, server.base_url(), d);
    EXPECT_FALSE(untrusting.check_update(false));
    // Stops the test here if there is no box, since the next line reads the first entry.
    ASSERT_EQ(error_texts().size(), 1u);
    EXPECT_THAT(error_texts()[0], HasSubstr("检查更新|检查更新失败\n请求失败: "));
    // The handshake fails before any HTTP is sent, so the handler has seen nothing.
    EXPECT_TRUE(queries.empty());

    // Both addresses are rejected by the constructor, before any request: the first because it is
    // not HTTPS, the second because it is blank.
    EXPECT_THROW(UpgradeClient("2.1.5", 1, std::nullopt, 1, "http://127.0.0.1:1", deps()), std::invalid_argument);
    EXPECT_THROW(UpgradeClient("2.1.5", 1, std::nullopt, 1, "  ", deps()), std::invalid_argument);
}

// ---- Dismissal ----

TEST_F(Gateway, DismissalSilencesTheStartUpCheckOnlyForTheRunningVersion) {
    body = offer().dump();
    auto c = client();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the check reads it. The file names the running version 2.1.5, not the offered 2.2.0, and
    // that is what silences the check.
    std::ofstream(c->dismissed_file()) << R"({"dismissed_version": "2.1.5", "dismissed_at": "2026-12-01 10:00:00"})";
    EXPECT_FALSE(c->check_update(true));                                        // start-up check
    // The dismissal file is still in place, yet this call returns the offer and opens the dialog.
    EXPECT_TRUE(c->check_update(false, UPDATE_CHECK_TIMEOUT, 3, true));          // the button
    EXPECT_EQ(offers.size(), 1u);

    body = Json{{"has_update", true}, {"force_update", true}}.dump();            // forced offers too
    EXPECT_FALSE(c->check_update(true));

    // Once the program runs a version other than the dismissed one, the offer is back. Here the
    // file names 2.1.4 while 2.1.5 runs.
    std::ofstream(c->dismissed_file(), std::ios::trunc) << R"({"dismissed_version": "2.1.4"})";
    EXPECT_TRUE(c->check_update(true));
    // A file that cannot be parsed counts as no dismissal, so damage to it cannot hide updates.
    std::ofstream(c->dismissed_file(), std::ios::trunc) << "{broken";
    EXPECT_TRUE(c->check_update(true));
}

TEST_F(Gateway, ClosingTheOfferWithTheBoxTickedStoresTheRunningVersion) {
    auto c = client();
    tick_dismiss = true;
    // press_button is false, so the dialog closes without an update but with the box ticked, which
    // is the case that gets stored.
    c->show_update_dialog(offer("3.0.0"));
    auto saved = json::read_file(c->dismissed_file());
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["dismissed_version"], "2.1.5");
    // Nineteen characters is the length of a time written like 2026-12-01 10:00:00.
    EXPECT_EQ((*saved)["dismissed_at"].get<std::string>().size(), 19u);
    // Checks the order as well as the names. Sorted keys would put dismissed_at first, so the file
    // has to keep the order of insertion.
    std::vector<std::string> keys;
    for (auto it = saved->begin(); it != saved->end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys, ElementsAre("dismissed_version", "dismissed_at"));

    // A forced offer stores nothing, nor does pressing the update button.
    fs::remove(c->dismissed_file());
    // tick_dismiss is still true here and below, so a missing file shows that the tick was
    // ignored.
    Json forced = offer();
    forced["force_update"] = true;
    c->show_update_dialog(forced);
    EXPECT_FALSE(fs::exists(c->dismissed_file()));
    press_button = true;
    // Answers yes to the question box that follows the press.
    prompter.answers = {true};
    Json failing = offer();
    // The link passes the button's checks and fails in the download with 404. The button therefore
    // reports true although no update takes place, and the dismissal is still not stored.
    failing["download_url"] = server.base_url() + "/pkg/missing.zip";
    c->show_update_dialog(failing);
    EXPECT_EQ(button_results, std::vector<bool>{true});
    EXPECT_FALSE(fs::exists(c->dismissed_file()));
}

// ---- The offer's button ----

TEST_F(Gateway, UpdateButtonChecksLinkWorkerAndAsks) {
    auto c = client();
    press_button = true;
    Json no_link = offer();
    // Spaces alone count as no link.
    no_link["download_url"] = "  ";
    c->show_update_dialog(no_link);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].kind, "warning");
    EXPECT_EQ(prompter.boxes[0].title + "|" + prompter.boxes[0].text, "在线更新|服务器未提供下载链接，请联系技术支持。");

    // The link is valid again, so the check that now stops the update is the one for the worker
    // program.
    fs::remove(install / "Swaplet");
    prompter.boxes.clear();
    c->show_update_dialog(offer());
    EXPECT_THAT(error_texts(),
                ElementsAre("在线更新|当前目录缺少 Swaplet，无法自动替换运行中的程序。\n\n请重新安装完整安装包后再试。"));

    // Puts the worker back so that the question is reached. Any content will do, as nothing runs
    // it here.
    std::ofstream(install / "Swaplet") << "x";
    prompter.boxes.clear();
    prompter.answers = {false};
    c->show_update_dialog(offer());
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].kind, "question");
    EXPECT_EQ(prompter.boxes[0].title, "一键在线更新");
    EXPECT_EQ(prompter.boxes[0].text,
              "将下载新版本并自动关闭当前程序，随后由独立更新窗口完成替换。\n\n更新过程中请勿手动关闭「正在更新」窗口。\n\n是否继续？");
    // Each refusal returns false to the dialog, and the two checks below confirm that neither a
    // download nor a worker start followed.
    EXPECT_THAT(button_results, ElementsAre(false, false, false));
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(starts.empty());
}

// ---- The online update ----

TEST_F(Gateway, DownloadWithLengthWritesManifestAndStartsTheWorker) {
    package = package_bytes(3 * 1024 * 1024 + 5000);
    // The package is set before offer() is called below, so the offered hash matches the bytes the
    // gateway serves.
    auto c = client();
    press_button = true;
    // An earlier package of the same version is replaced.
    fs::create_directories(c->staging_dir());
    // The name matches the one the client derives from version 2.2.0. Leftover bytes would show in
    // the comparison with `package` below.
    std::ofstream(c->staging_dir() / "update_v2.2.0.zip") << "old";
    c->show_update_dialog(offer());

    EXPECT_TRUE(error_texts().empty()) << (error_texts().empty() ? "" : error_texts()[0]);
    const fs::path zip = c->staging_dir() / "update_v2.2.0.zip";
    EXPECT_EQ(read_all(zip), package);

    // Progress: 0, 10, 20, downloaded steps between 20 and 85, then 88, 92, 100.
    ASSERT_GE(progress.size(), 7u);
    EXPECT_EQ(progress[0], (std::pair<int, std::string>{0, "准备下载…"}));
    EXPECT_EQ(progress[1], (std::pair<int, std::string>{10, "正在连接服务器…"}));
    EXPECT_EQ(progress[2], (std::pair<int, std::string>{20, "正在下载更新包…"}));
    // The tail is checked from the end because the number of download steps depends on how the
    // data arrives.
    const auto n = progress.size();
    EXPECT_EQ(progress[n - 3], (std::pair<int, std::string>{88, "正在校验文件…"}));
    EXPECT_EQ(progress[n - 2], (std::pair<int, std::string>{92, "正在启动更新助手…"}));
    EXPECT_EQ(progress[n - 1], (std::pair<int, std::string>{100, "即将关闭程序以完成更新…"}));
    // The last download step reaches the top of its range. The size of 3 MiB + 5000 bytes is shown
    // as 3 MB.
    EXPECT_EQ(progress[n - 4], (std::pair<int, std::string>{85, "已下载 3 MB / 3 MB"}));
    int last = 20;
    // Covers the steps between the three opening and the three closing ones. Writing i + 3 < n
    // avoids a subtraction that could wrap for an unsigned size. The bar may stand still but must
    // not go back.
    for (size_t i = 3; i + 3 < n; ++i) {
        EXPECT_GE(progress[i].first, last);
        EXPECT_LE(progress[i].first, 85);
        EXPECT_THAT(progress[i].second, HasSubstr(" MB / 3 MB"));
        last = progress[i].first;
    }
    EXPECT_TRUE(progress_closed);
    // A single short pause in the whole run; a retry of the check would have left 5.0 here.
    EXPECT_EQ(sleeps, std::vector<double>{0.8});

    // The manifest, in its order, with the package's SHA-256.
    const fs::path manifest_path = c->staging_dir() / "update_job.json";
    auto manifest = json::read_file(manifest_path);
    ASSERT_TRUE(manifest);
    // The order of the keys is part of what is checked, so reordering them in the client breaks
    // this test.
    std::vector<std::string> keys;
    for (auto it = manifest->begin(); it != manifest->end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys, ElementsAre("install_dir", "zip_path", "main_exe", "wait_pids", "kill_names", "sha256"));
    EXPECT_EQ((*manifest)["install_dir"], install.path().string());
    EXPECT_EQ((*manifest)["zip_path"], zip.string());
    EXPECT_EQ((*manifest)["main_exe"], "Corvella-Quorrel");
    // The process id comes from deps(), so the worker waits for the program that asked for the
    // update.
    EXPECT_EQ((*manifest)["wait_pids"], Json::array({4242}));
    EXPECT_EQ((*manifest)["kill_names"], Json::array({"Corvella-Quorrel", "ffmpeg", "ffprobe", "chromedriver"}));
    // Taken from the served bytes. The offer carries an MD5, so the SHA-256 has to be computed by
    // the client itself.
    EXPECT_EQ((*manifest)["sha256"], digest_hex(package, EVP_sha256()));
    // A line break and two spaces before the first key show that the file is written indented.
    EXPECT_THAT(read_all(manifest_path), HasSubstr("\n  \"install_dir\""));

    // Swaplet started with the manifest, in the install folder, then the notice and the exit.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].program, install / "Swaplet");
    EXPECT_THAT(starts[0].args, ElementsAre("--manifest", manifest_path.string()));
    EXPECT_EQ(starts[0].working_dir, install.path());
    // Checked first because the next two lines dereference the pointer.
    ASSERT_NE(prompter.last("info"), nullptr);
    EXPECT_EQ(prompter.last("info")->title, "正在更新");
    EXPECT_EQ(prompter.last("info")->text, "更新助手已启动。\n本程序即将关闭，请在「正在更新」窗口中等待完成。");
    EXPECT_EQ(exits, 1);
}

TEST_F(Gateway, DownloadWithoutLengthKeepsTheBarAtFifty) {
    package = package_bytes(2 * 1024 * 1024 + 100);
    // Makes the gateway send the package in chunks, so the client has no total to measure against.
    package_length = false;
    auto c = client();
    // Called directly, without the dialog and its button, so no question comes first.
    c->download_and_apply_online_update(offer());
    EXPECT_TRUE(error_texts().empty());
    const auto n = progress.size();
    ASSERT_GE(n, 7u);
    EXPECT_EQ(progress[2], (std::pair<int, std::string>{20, "正在下载更新包…"}));
    for (size_t i = 3; i + 3 < n; ++i) {
        EXPECT_EQ(progress[i].first, 50);
        // MatchesRegex has to match the whole text, so a total after the count would fail here.
        EXPECT_THAT(progress[i].second, ::testing::MatchesRegex("已下载 [0-9]+ MB…"));
    }
    // The last step counts the full 2 MiB + 100 bytes, shown as 2 MB.
    EXPECT_EQ(progress[n - 4].second, "已下载 2 MB…");
    EXPECT_EQ(progress[n - 3].first, 88);
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_EQ(exits, 1);
}

TEST_F(Gateway, WrongOrMissingHashKeepsTheProgramRunning) {
    package = package_bytes(100000);
    struct Case {
        std::string name;
        Json hash;
    };
    // The wrong hash has the proper 32 characters, so it fails on its value and not on its length.
    // A null stands for a reply without the field.
    for (const auto& k : std::vector<Case>{{"wrong", std::string(32, 'a')}, {"missing", nullptr}, {"blank", " "}}) {
        SCOPED_TRACE(k.name);
        prompter.boxes.clear();
        // Set back in each round, or the value from the round before would satisfy the check
        // below.
        progress_closed = false;
        Json info = offer();
        if (k.hash.is_null()) info.erase("file_hash");
        else info["file_hash"] = k.hash;
        auto c = client();
        c->download_and_apply_online_update(info);
        EXPECT_THAT(error_texts(),
                    ElementsAre("在线更新失败|在线更新失败：\n文件校验失败，请稍后重试\n\n可改用「点击下载」手动更新。"));
        EXPECT_TRUE(progress_closed);
        EXPECT_TRUE(starts.empty());
        EXPECT_EQ(exits, 0);
        // The manifest is written after the hash check, so a rejected package leaves none behind
        // for a worker to pick up.
        EXPECT_FALSE(fs::exists(c->staging_dir() / "update_job.json"));
    }
}

TEST_F(Gateway, FailedDownloadsAndWorkerStartKeepTheProgramRunning) {
    package = package_bytes(1000);
    struct Case {
        std::string name;
        std::string url;
        std::string text;
    };
    // Each row ends in the same box with a different reason. Where the reason depends on the
    // system or the HTTP client, just its beginning is compared.
    const std::vector<Case> cases = {
        {"error status", server.base_url() + "/pkg/missing.zip", "下载失败: HTTP 404"},
        {"redirect to http", server.base_url() + "/pkg/moved.zip", "下载失败: "},
        {"plain http", "http://127.0.0.1:9/x.zip", "下载失败: "},
        {"no link", "", "服务器未提供下载链接"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        prompter.boxes.clear();
        Json info = offer();
        info["download_url"] = k.url;
        // Skips the button and its checks, so the download has to notice an empty link itself.
        client()->download_and_apply_online_update(info);
        ASSERT_EQ(error_texts().size(), 1u);
        EXPECT_THAT(error_texts()[0], HasSubstr("在线更新失败|在线更新失败：\n" + k.text));
        EXPECT_THAT(error_texts()[0], HasSubstr("\n\n可改用「点击下载」手动更新。"));
    }
    // Covers all the rows above, since the list of starts is not cleared between them.
    EXPECT_TRUE(starts.empty());

    // The worker vanished since the button's test, or does not start.
    prompter.boxes.clear();
    fs::remove(install / "Swaplet");
    // The package downloads and verifies this time; what fails is the missing worker, and the text
    // then advises a manual download.
    client()->download_and_apply_online_update(offer());
    ASSERT_EQ(error_texts().size(), 1u);
    EXPECT_THAT(error_texts()[0], HasSubstr("Swaplet"));
    EXPECT_THAT(error_texts()[0], HasSubstr("手动下载新版本"));
    // Written again as a plain file without execute permission, which is what makes the system
    // refuse it.
    std::ofstream(install / "Swaplet") << "x";
    prompter.boxes.clear();
    // With no recorded result, the callback in deps() calls the real platform start, so the text
    // below holds the system's own reason.
    start_result.reset();
    client()->download_and_apply_online_update(offer());
    ASSERT_EQ(error_texts().size(), 1u);
    // The system's reason reads in the message's own language.
    EXPECT_THAT(error_texts()[0],
                HasSubstr("无法启动更新助手 Swaplet（无法运行 " + (install / "Swaplet").string() + ": 没有访问权限）"));
    // The program must stay open after every failure in this test.
    EXPECT_EQ(exits, 0);
}

TEST_F(Gateway, PackageNameFromTheServerVersionStaysInTheStagingFolder) {
    package = package_bytes(5000);
    auto c = client();
    // Slashes are dropped and runs of dots shrink to one. The text ../../evil/1.0 first becomes
    // ....evil1.0 and then .evil1.0, so it can no longer name another folder.
    c->download_and_apply_online_update(offer("../../evil/1.0"));
    EXPECT_TRUE(error_texts().empty());
    EXPECT_TRUE(fs::exists(c->staging_dir() / "update_v.evil1.0.zip"));
    // Lists the install folder to show that nothing landed beside the staging folder. Sorting is
    // needed because directory order is unspecified; a capital S sorts before an underscore.
    std::vector<fs::path> outside;
    for (const auto& e : fs::directory_iterator(install.path())) outside.push_back(e.path().filename());
    std::sort(outside.begin(), outside.end());
    EXPECT_THAT(outside, ElementsAre("Swaplet", "_update_staging"));
}

}  // namespace

// ---- Helpers without the gateway ----

TEST(UpdatePackageName, KeepsSafeCharactersOnly) {
    // Letters, digits, dots, hyphens and underscores stay; separators, colons, spaces and
    // non-ASCII characters go. A missing or empty version, or one made of dots alone, becomes
    // `latest`. A number such as 2.5 is turned into text first. A leading v in the version is
    // kept, hence the double v.
    const std::vector<std::pair<Json, std::string>> cases = {
        {"2.2.0", "update_v2.2.0.zip"},
        {nullptr, "update_vlatest.zip"},
        {"", "update_vlatest.zip"},
        {"..", "update_vlatest.zip"},
        {"../../x", "update_v.x.zip"},
        {"C:\\Windows\\1.0", "update_vCWindows1.0.zip"},
        {"v3.0 beta/测试", "update_vv3.0beta.zip"},
        {"1..2...3", "update_v1.2.3.zip"},
        {2.5, "update_v2.5.zip"},
        {"release_2-rc.1", "update_vrelease_2-rc.1.zip"},
    };
    for (const auto& [version, name] : cases) EXPECT_EQ(update_package_file_name(version), name) << version.dump();
}

TEST(UpdateIdentity, EnvironmentAndChannelRules) {
    using quorrel::test::ScopedEnv;
    {
        // Each variable is set just for this block. The spaces around the name are there to show
        // that it is trimmed.
        ScopedEnv a("UPDATE_TOOL_ID", "42"), b("UPDATE_TOOL_NAME", " Quorrel "), c("UPDATE_CHANNEL", "2");
        auto id = update_identity_from_environment();
        EXPECT_EQ(id.tool_id, 42);
        EXPECT_EQ(id.tool_name, "Quorrel");
        EXPECT_EQ(id.channel, 2);
    }
    {
        // An id that is not a number counts as absent instead of raising an error, and an
        // unreadable channel becomes 1. Passing nullopt stands for a variable that is not set.
        ScopedEnv a("UPDATE_TOOL_ID", "abc"), b("UPDATE_TOOL_NAME", std::nullopt), c("UPDATE_CHANNEL", "x");
        auto id = update_identity_from_environment();
        EXPECT_FALSE(id.tool_id);
        EXPECT_FALSE(id.tool_name);
        EXPECT_EQ(id.channel, 1);
    }
    EXPECT_EQ(update_channel_label(1), "官方 / 主品牌");
    EXPECT_EQ(update_channel_label(2), "贴牌 / OEM");
    // A channel without a label of its own is shown as its number.
    EXPECT_EQ(update_channel_label(7), "7");
}

TEST(UpdateVerifyFile, ComparesMd5WithoutRegardToCase) {
    TempDir dir;
    std::ofstream(dir / "p.zip") << "hello";
    // No HTTP client, prompter or dialog is set, as neither checking a file nor building the
    // address needs one.
    UpgradeClientDeps d;
    d.install_dir = dir.path();
    d.main_exe = "q";
    d.pid = 1;
    UpgradeClient c("2.1.5", 1, std::nullopt, 1, "https://gateway.invalid", d);
    EXPECT_TRUE(c.verify_file(dir / "p.zip", "5D41402ABC4B2A76B9719D911017C592"));
    EXPECT_TRUE(c.verify_file(dir / "p.zip", "5d41402abc4b2a76b9719d911017c592"));
    // Differs from the right digest in its last digit alone, so a comparison that stops early
    // would be caught.
    EXPECT_FALSE(c.verify_file(dir / "p.zip", "5d41402abc4b2a76b9719d911017c593"));
    // A file that cannot be read counts as a mismatch and does not throw.
    EXPECT_FALSE(c.verify_file(dir / "missing.zip", "5d41402abc4b2a76b9719d911017c592"));
    EXPECT_EQ(c.check_url(), "https://gateway.invalid/api/check_update.php?version=2.1.5&channel=1&tool_id=1");
}
