// The workflow client against a fake HTTPS workflow service (test CA) on 127.0.0.1: the token
// endpoint verifies our RS256 JWT with the public half of a key made for the test (and the
// openssl command line verifies it once more), the run endpoint answers as scripted, and result
// images are served for download. Clock and retry waits are the test's.
#include "fakes/fake_workflow_service.h"
#include "foundation/automation_aborted.h"
#include "platform/platform.h"
#include "services/coze_ocr.h"
#include "services/coze_workflow.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

using namespace quorrel;
using namespace quorrel::services;
using quorrel::test::FakeServer;
using quorrel::test::FakeWorkflowService;
using quorrel::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kAppId = FakeWorkflowService::kAppId;
const std::string kKid = FakeWorkflowService::kKid;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
}

using Seen = FakeWorkflowService::Seen;
using Reply = FakeWorkflowService::Reply;
using quorrel::test::jwt_part;
using quorrel::test::verify_rs256;

Reply json_reply(const Json& body, int status = 200) { return FakeWorkflowService::json_reply(body, status); }

const quorrel::test::WorkflowTestKey& test_key() { return quorrel::test::workflow_test_key(); }
std::string b64url_decode(const std::string& s) { return quorrel::test::b64url_decode(s); }

class CozeService : public ::testing::Test {
protected:
    void SetUp() override {
        http::ClientOptions opts;
        opts.ca_bundle = fake_.ca_file();
        deps_.http = std::make_shared<http::HttpClient>(opts);
        deps_.sleeper = [this](double s) { waits_.push_back(s); };
        key_file_ = svc_.key_file();
    }

    CozeClientSettings settings() const {
        return svc_.settings({{"base_url", "https://img.shop.example"},
                              {"tencent_cos", {{"public_domain", "https://img.shop.example"}}}});
    }

    std::unique_ptr<CozeWorkflowClient> client(CozeClientSettings s) {
        return std::make_unique<CozeWorkflowClient>(std::move(s), deps_, [this] { return now_; });
    }
    std::unique_ptr<CozeWorkflowClient> client() { return client(settings()); }

    void script_runs(std::vector<Reply> replies) {
        std::lock_guard<std::mutex> lock(mu_);
        run_replies_.assign(replies.begin(), replies.end());
    }

    FakeWorkflowService svc_;
    FakeServer& fake_ = svc_.fake();
    ClientDeps deps_;
    TempDir dir_;
    fs::path key_file_;
    double now_ = 1'800'000'000.25;
    std::mutex& mu_ = svc_.mu;
    std::vector<std::string>& jwts_ = svc_.jwts;
    std::vector<Json>& token_bodies_ = svc_.token_bodies;
    std::deque<Reply>& token_replies_ = svc_.token_replies;
    int& token_count_ = svc_.token_count;
    std::deque<Reply>& run_replies_ = svc_.run_replies;
    std::vector<Seen>& runs_ = svc_.runs;
    std::vector<Seen>& uploads_ = svc_.uploads;
    std::deque<Reply>& download_replies_ = svc_.download_replies;
    std::vector<Seen>& downloads_ = svc_.downloads;
    std::vector<double> waits_;
};

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const CozeWorkflowError& e) {
        return e.what();
    }
    return "<no error>";
}

Json ok_data(const Json& data) { return quorrel::test::workflow_ok(data); }

}  // namespace

// ------------------------------------------------------------------------ token and signing

TEST_F(CozeService, SignedJwtIsExchangedForATokenAndVerifiesElsewhereToo) {
    auto c = client();
    EXPECT_EQ(c->get_access_token(), "tok-1");
    ASSERT_EQ(jwts_.size(), 1u);
    const std::string jwt = jwts_[0];
    EXPECT_EQ(token_bodies_[0], Json({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}}));

    const Json header = jwt_part(jwt, 0), claims = jwt_part(jwt, 1);
    EXPECT_EQ(header["alg"], "RS256");
    EXPECT_EQ(header["typ"], "JWT");
    EXPECT_EQ(header["kid"], kKid);
    EXPECT_EQ(claims["iss"], kAppId);
    EXPECT_EQ(claims["aud"], "127.0.0.1");
    EXPECT_EQ(claims["iat"], 1'800'000'000);
    EXPECT_EQ(claims["exp"], 1'800'003'600);
    ASSERT_TRUE(claims["jti"].is_string());
    const std::string jti = claims["jti"].get<std::string>();
    EXPECT_TRUE(std::all_of(jti.begin(), jti.end(),
                            [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) || (ch >= 'a' && ch <= 'f'); }));
    EXPECT_EQ(jti.size(), 32u);
    EXPECT_NE(jwt_part(c->generate_jwt_token(), 1)["jti"], claims["jti"]);

    // The openssl command line judges the same signature.
    const size_t dot = jwt.rfind('.');
    write_file(dir_.path() / "input.txt", jwt.substr(0, dot));
    write_file(dir_.path() / "sig.bin", b64url_decode(jwt.substr(dot + 1)));
    write_file(dir_.path() / "pub.pem", test_key().public_pem);
    auto run = platform::run_captured("openssl",
                                      {"dgst", "-sha256", "-verify", (dir_.path() / "pub.pem").string(), "-signature",
                                       (dir_.path() / "sig.bin").string(), (dir_.path() / "input.txt").string()},
                                      std::chrono::seconds(30));
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exit_code, 0) << run->output;
    EXPECT_NE(run->output.find("Verified OK"), std::string::npos) << run->output;
    // A tampered input fails there as well.
    write_file(dir_.path() / "input.txt", jwt.substr(0, dot) + "x");
    run = platform::run_captured("openssl",
                                 {"dgst", "-sha256", "-verify", (dir_.path() / "pub.pem").string(), "-signature",
                                  (dir_.path() / "sig.bin").string(), (dir_.path() / "input.txt").string()},
                                 std::chrono::seconds(30));
    ASSERT_TRUE(run.has_value());
    EXPECT_NE(run->exit_code, 0);
}

TEST_F(CozeService, KeyFileFormsAndKeyErrors) {
    // A bare Base64 body gets both marker lines; a PKCS#1 file keeps its own armour.
    std::string body = test_key().private_pkcs8;
    body = body.substr(body.find('\n') + 1);
    body = body.substr(0, body.find("-----END"));
    write_file(key_file_, body);
    {
        auto c = client();
        const std::string pem = c->fetch_private_key_pem();
        EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
        EXPECT_NE(pem.find("\n-----END PRIVATE KEY-----"), std::string::npos);
        EXPECT_TRUE(verify_rs256(c->generate_jwt_token()));
    }
    write_file(key_file_, test_key().private_pkcs1);
    EXPECT_TRUE(verify_rs256(client()->generate_jwt_token()));

    // The key is cached for 24 hours: a changed file is read again only after that or when forced.
    {
        auto c = client();
        const std::string first = c->fetch_private_key_pem();
        write_file(key_file_, test_key().private_pkcs8);
        now_ += 86399;
        EXPECT_EQ(c->fetch_private_key_pem(), first);
        EXPECT_NE(c->fetch_private_key_pem(true), first);
    }

    // A file of the same name in the fallback folder.
    auto s = settings();
    fs::create_directories(s.key_fallback_dir);
    write_file(s.key_fallback_dir / "moved.pem", test_key().private_pkcs8);
    s.config["private_key_url"] = (dir_.path() / "gone" / "moved.pem").string();
    EXPECT_TRUE(verify_rs256(client(s)->generate_jwt_token()));

    // An address is a path like any other: nothing is fetched, it fails as a missing file.
    s = settings();
    s.key_fallback_dir.clear();
    s.config["private_key_url"] = fake_.base_url() + "/files/key.pem";
    EXPECT_EQ(error_of([&] { client(s)->generate_jwt_token(); }), "私钥文件不存在: " + fake_.base_url() + "/files/key.pem");
    EXPECT_TRUE(downloads_.empty());

    s = settings();
    s.config["private_key_url"] = "  ";
    EXPECT_EQ(error_of([&] { client(s)->fetch_private_key_pem(); }), "未配置 COZE_CONFIG.private_key_url");
    write_file(dir_.path() / "empty.pem", " \n ");
    s.config["private_key_url"] = (dir_.path() / "empty.pem").string();
    EXPECT_EQ(error_of([&] { client(s)->fetch_private_key_pem(); }), "私钥内容为空");
    // app id and key id are checked before the key is read.
    s.config["kid"] = "";
    s.config["private_key_url"] = "";
    EXPECT_EQ(error_of([&] { client(s)->generate_jwt_token(); }), "COZE_CONFIG 缺少 app_id 或 kid");
    EXPECT_TRUE(jwts_.empty());
}

TEST_F(CozeService, TokenIsReusedOnlyWithMoreThan120SecondsLeft) {
    struct Case {
        Json expires_in;
        double lifetime;
    };
    for (const Case& k : std::vector<Case>{{900, 900}, {10, 300}, {86400, 3600}, {nullptr, 900}, {0, 900}, {"1200", 1200}}) {
        SCOPED_TRACE(k.expires_in.dump());
        auto c = client();
        const double t0 = now_;
        Json reply = {{"access_token", " tok-x "}};
        if (!k.expires_in.is_null()) reply["expires_in"] = k.expires_in;
        token_replies_.push_back(json_reply(reply));
        EXPECT_EQ(c->get_access_token(), "tok-x");
        const size_t fetched = jwts_.size();
        now_ = t0 + k.lifetime - 121;
        EXPECT_EQ(c->get_access_token(), "tok-x");
        EXPECT_EQ(jwts_.size(), fetched);
        now_ = t0 + k.lifetime - 120;
        EXPECT_NE(c->get_access_token(), "tok-x");
        EXPECT_EQ(jwts_.size(), fetched + 1);
        now_ = t0;
    }
}

TEST_F(CozeService, TokenEndpointFailures) {
    auto c = client();
    token_replies_.push_back([](httplib::Response& res) {
        res.status = 503;
        res.set_content(std::string(700, 'e'), "text/plain");
    });
    EXPECT_EQ(error_of([&] { c->get_access_token(); }), "获取 Coze Access Token 失败 HTTP 503: " + std::string(500, 'e'));
    token_replies_.push_back(json_reply({{"expires_in", 900}}));
    EXPECT_EQ(error_of([&] { c->get_access_token(); }), "Coze Token 响应无 access_token: {\"expires_in\":900}");
}

// ------------------------------------------------------------------------ running workflows

TEST_F(CozeService, RunSendsTheWorkflowAndReturnsTheReplyUnchanged) {
    script_runs({json_reply({{"data", "{\"output\":\"x\"}"}, {"debug_url", "u"}})});
    auto c = client();
    const Json reply = c->call_coze_workflow({{"input", "a\nb"}}, "  7123  ");
    EXPECT_EQ(reply, Json({{"data", "{\"output\":\"x\"}"}, {"debug_url", "u"}}));  // no code: a success
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_EQ(runs_[0].authorization, "Bearer tok-1");
    EXPECT_EQ(runs_[0].body, Json({{"workflow_id", "7123"}, {"parameters", {{"input", "a\nb"}}}}));
    // No id from the caller: the main workflow; no parameters: an empty map.
    c->call_coze_workflow();
    EXPECT_EQ(runs_[1].body, Json({{"workflow_id", "7000000000000000001"}, {"parameters", Json::object()}}));
    EXPECT_TRUE(waits_.empty());

    auto s = settings();
    s.config["main_workflow_id"] = "";
    EXPECT_EQ(error_of([&] { client(s)->call_coze_workflow(); }), "未配置 main_workflow_id");
}

TEST_F(CozeService, TokenAndKeysGoOverHttpsOnly) {
    FakeServer plain;  // records anything that reaches it over plain http
    std::atomic<int> hits{0};
    plain.server().Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        json_reply({{"access_token", "t"}, {"expires_in", 900}, {"code", 0}, {"data", {{"id", "f"}}}})(res);
    });
    plain.start();
    const fs::path file = dir_.path() / "a.png";
    write_file(file, "png");
    for (const char* key : {"token_url", "workflow_api_url", "file_upload_url"}) {
        SCOPED_TRACE(key);
        auto s = settings();
        const std::string path = s.config[key].get<std::string>().substr(fake_.base_url().size());
        s.config[key] = plain.base_url() + path;
        auto c = client(s);
        const std::string err = std::string(key) == "file_upload_url" ? error_of([&] { c->upload_coze_file(file); })
                                                                       : error_of([&] { c->call_coze_workflow(); });
        EXPECT_NE(err.find("COZE_CONFIG." + std::string(key) + " 必须是 https 地址"), std::string::npos) << err;
    }
    EXPECT_EQ(hits.load(), 0);
    EXPECT_TRUE(waits_.empty());  // a plain address is not retried
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_TRUE(jwts_.empty());  // not even the JWT left for the https token endpoint
}

TEST_F(CozeService, TimeOutIsTheLongestSilenceNotTheWholeRun) {
    auto s = settings();
    s.config["timeout_sec"] = 2;
    // Longer than the time-out in all, but never silent for long: a success. (A binary type:
    // the fake server would compress JSON, holding the bytes back until the end.)
    script_runs({[](httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            if (offset < 15) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return sink.write(" ", 1);
            }
            const std::string body = Json{{"code", 0}, {"data", "ok"}}.dump();
            sink.write(body.data(), body.size());
            sink.done();
            return true;
        });
    }});
    EXPECT_EQ(client(s)->call_coze_workflow()["data"], "ok");

    // Silent for longer than the time-out: a read time-out on each of the three attempts.
    runs_.clear();
    s.config["timeout_sec"] = 1;
    script_runs({[](httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        json_reply({{"code", 0}})(res);
    }});
    const std::string err = error_of([&] { client(s)->call_coze_workflow(); });
    EXPECT_NE(err.find("工作流请求异常: timeout"), std::string::npos) << err;
    EXPECT_EQ(runs_.size(), 3u);
    EXPECT_EQ(waits_, (std::vector<double>{1, 2}));

    // Never silent, never done: a byte every 100 ms for as long as the client listens. Each
    // attempt still ends (at twice the time-out after the connection).
    runs_.clear();
    waits_.clear();
    script_runs({[](httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sink.write(" ", 1);
        });
    }});
    const std::string trickled = error_of([&] { client(s)->call_coze_workflow(); });
    EXPECT_NE(trickled.find("工作流请求异常: timeout"), std::string::npos) << trickled;
    EXPECT_EQ(runs_.size(), 3u);
}

TEST_F(CozeService, StopEndsAWaitingCallWithoutRetries) {
    script_runs({[](httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        json_reply({{"code", 0}})(res);
    }});
    auto c = client();
    std::atomic<bool> stop{false};
    c->set_stop_check([&] { return stop.load(); });
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    const std::string err = error_of([&] { c->call_coze_workflow(); });
    stopper.join();
    EXPECT_EQ(err, "工作流调用已停止");
    EXPECT_EQ(runs_.size(), 1u);
    EXPECT_TRUE(waits_.empty());
    // Once stopped, no call starts.
    EXPECT_EQ(error_of([&] { c->call_coze_workflow(); }), "工作流调用已停止");
    EXPECT_EQ(runs_.size(), 1u);
}

TEST_F(CozeService, RetryWaitsFollowTheFailureClass) {
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        std::vector<double> waits;
        std::string error;  // empty: the last reply is returned
        Json max_retries = 2;
    };
    const Reply ok = json_reply(ok_data("done"));
    const std::vector<Case> cases = {
        {"business 5001 twice", {json_reply({{"code", 5001}, {"msg", "busy"}}), json_reply({{"code", "5001"}, {"msg", "busy"}}), ok},
         {3, 6}, ""},
        {"rate-limit code", {json_reply({{"code", 700012006}, {"message", "limit"}}), ok}, {3}, ""},
        {"business 4000 three times", {json_reply({{"code", 4000}, {"msg", "bad parameter"}})}, {1, 2},
         "工作流业务错误 code=4000: bad parameter"},
        {"code without msg", {json_reply({{"code", 4100}})}, {1, 2}, "工作流业务错误 code=4100: {\"code\":4100}"},
        {"HTTP 503 then 429", {json_reply({}, 503), json_reply({}, 429), ok}, {1, 2}, ""},
        {"HTTP 400 every time",
         {[](httplib::Response& r) {
             r.status = 400;
             r.set_content(std::string(900, 'b'), "text/plain");
         }},
         {1, 2},
         "工作流 HTTP 400: " + std::string(800, 'b')},
        {"reply not JSON", {[](httplib::Response& r) { r.set_content("<html>", "text/html"); }}, {1, 2}, "工作流请求异常: "},
        {"max_retries 0 still three attempts", {json_reply({{"code", 4000}, {"msg", "x"}})}, {1, 2},
         "工作流业务错误 code=4000: x", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        waits_.clear();
        runs_.clear();
        script_runs(k.replies);
        auto s = settings();
        s.config["max_retries"] = k.max_retries;
        auto c = client(s);
        if (k.error.empty()) {
            EXPECT_EQ(c->call_coze_workflow({{"a", "1"}}, "7"), ok_data("done"));
        } else {
            const std::string e = error_of([&] { c->call_coze_workflow({{"a", "1"}}, "7"); });
            EXPECT_EQ(e.substr(0, k.error.size()), k.error);
            EXPECT_EQ(runs_.size(), 3u);
        }
        EXPECT_EQ(waits_, k.waits);
    }
}

TEST_F(CozeService, EveryRetrySignsAFreshJwtAndFetchesANewToken) {
    script_runs({json_reply({{"code", 4010}, {"msg", "token expired"}}, 401), json_reply(ok_data("done"))});
    auto c = client();
    EXPECT_EQ(c->call_coze_workflow({}, "7"), ok_data("done"));
    ASSERT_EQ(runs_.size(), 2u);
    EXPECT_EQ(runs_[0].authorization, "Bearer tok-1");
    EXPECT_EQ(runs_[1].authorization, "Bearer tok-2");
    ASSERT_EQ(jwts_.size(), 2u);
    EXPECT_NE(jwts_[0], jwts_[1]);
    EXPECT_EQ(waits_, std::vector<double>{1});

    // A failing token exchange is retried like any failure and raised on the last attempt.
    waits_.clear();
    for (int i = 0; i < 3; ++i) token_replies_.push_back(json_reply({{"error", "x"}}, 500));
    auto c2 = client();
    EXPECT_EQ(error_of([&] { c2->call_coze_workflow({}, "7"); }).rfind("获取 Coze Access Token 失败 HTTP 500", 0), 0u);
    EXPECT_EQ(waits_, (std::vector<double>{1, 2}));
}

// ------------------------------------------------------------------------ downloads

TEST_F(CozeService, TokenGoesOnlyToAssetHostsOverHttps) {
    auto s = settings();
    s.asset_domains = {"localhost"};  // the fake stands for an asset host under that name
    auto c = client(s);
    const std::string port = std::to_string(fake_.port());

    // An asset host: the first variant carries the token and no Referer.
    auto [path, reason] = c->download_workflow_image("https://localhost:" + port + "/files/a.png", dir_.path() / "cache");
    ASSERT_TRUE(path.has_value()) << reason;
    EXPECT_EQ(reason, "");
    ASSERT_EQ(downloads_.size(), 1u);
    EXPECT_EQ(downloads_[0].authorization, "Bearer tok-1");
    EXPECT_EQ(downloads_[0].referer, "");
    EXPECT_EQ(fs::path(*path).parent_path(), fs::absolute(dir_.path() / "cache"));
    EXPECT_EQ(fs::path(*path).filename().string().substr(0, 5), "coze_");
    EXPECT_EQ(fs::path(*path).filename().string().size(), 5u + 12u + 4u);

    // A look-alike: it passes the substring test (so the service's Referer is used) but its
    // host is not an asset host, so no token goes with it.
    downloads_.clear();
    const std::string lookalike = "https://127.0.0.1:" + port + "/files/localhost.png?k=file_download";
    ASSERT_TRUE(is_coze_workflow_asset_url(lookalike, s.asset_domains));
    EXPECT_FALSE(c->sends_token_to(lookalike));
    auto [p2, r2] = c->download_workflow_image(lookalike, dir_.path() / "cache");
    ASSERT_TRUE(p2.has_value()) << r2;
    ASSERT_EQ(downloads_.size(), 1u);
    EXPECT_EQ(downloads_[0].authorization, "");
    EXPECT_EQ(downloads_[0].referer, std::string(COZE_WEBSITE_REFERER));
    EXPECT_EQ(token_count_, 1);
}

// The result host hands the file to a CDN on another origin: the download follows there
// without the token and succeeds with its first variant.
TEST_F(CozeService, AResultHostRedirectingToACdnIsDownloadedWithoutGivingItTheToken) {
    FakeServer cdn(FakeServer::Scheme::Https);
    std::mutex cdn_mu;
    std::vector<std::string> cdn_saw;
    cdn.server().Get("/cdn/r.png", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(cdn_mu);
        cdn_saw.push_back("auth=" + req.get_header_value("Authorization") + " ua=" +
                          std::string(req.has_header("User-Agent") ? "yes" : "no"));
        res.set_content(std::string("\x89PNG from the cdn", 17), "image/png");
    });
    cdn.start();
    const fs::path bundle = dir_.path() / "both.pem";
    test::write_ca_bundle(bundle, {fake_.ca_file(), cdn.ca_file()});
    http::ClientOptions opts;
    opts.ca_bundle = bundle;
    deps_.http = std::make_shared<http::HttpClient>(opts);
    auto s = settings();
    s.asset_domains = {"localhost"};
    auto c = client(s);
    const std::string cdn_url = cdn.base_url() + "/cdn/r.png?sign=abc";
    download_replies_.push_back([cdn_url](httplib::Response& r) { r.set_redirect(cdn_url, 302); });

    const std::string asset = "https://localhost:" + std::to_string(fake_.port()) + "/files/r.png";
    auto [path, reason] = c->download_workflow_image(asset, dir_.path() / "cdn");
    ASSERT_TRUE(path.has_value()) << reason;
    EXPECT_EQ(read_file(*path), std::string("\x89PNG from the cdn", 17));
    ASSERT_EQ(downloads_.size(), 1u);
    EXPECT_EQ(downloads_[0].authorization, "Bearer tok-1");
    std::lock_guard lock(cdn_mu);
    EXPECT_EQ(cdn_saw, std::vector<std::string>{"auth= ua=yes"});
    EXPECT_TRUE(waits_.empty());
}

TEST_F(CozeService, OversizedResultStopsAtTheCapWithoutRetries) {
    auto c = client();
    download_replies_.push_back([](httplib::Response& r) {
        // Declares 60 MB; sends zeros until the client hangs up.
        r.set_content_provider(60ull << 20, "image/png", [](size_t, size_t length, httplib::DataSink& sink) {
            const std::string zeros(std::min<size_t>(length, 65536), '\0');
            return sink.write(zeros.data(), zeros.size());
        });
    });
    auto [path, reason] = c->download_workflow_image(fake_.base_url() + "/files/huge.png", dir_.path() / "big");
    EXPECT_FALSE(path);
    EXPECT_NE(reason.find("too-large"), std::string::npos) << reason;
    EXPECT_EQ(downloads_.size(), 1u);  // no other variant, no other pass
    EXPECT_TRUE(waits_.empty());
    EXPECT_TRUE(fs::is_empty(dir_.path() / "big"));
}

TEST_F(CozeService, DownloadVariantsPassesAndReasons) {
    auto s = settings();
    s.asset_domains = {"localhost"};
    auto c = client(s);
    const std::string asset = "https://localhost:" + std::to_string(fake_.port()) + "/files/b.png";
    // 403 on the first variant, HTML on the second: the third variant of the same pass succeeds.
    download_replies_.push_back([](httplib::Response& r) { r.status = 403; });
    download_replies_.push_back([](httplib::Response& r) { r.set_content("<html></html>", "text/html; charset=utf-8"); });
    auto [path, reason] = c->download_workflow_image(asset, dir_.path() / "c1");
    ASSERT_TRUE(path.has_value()) << reason;
    ASSERT_EQ(downloads_.size(), 3u);
    EXPECT_EQ(downloads_[0].authorization, "Bearer tok-1");
    EXPECT_EQ(downloads_[0].referer, "");
    EXPECT_EQ(downloads_[1].authorization, "Bearer tok-1");
    EXPECT_EQ(downloads_[1].referer, std::string(COZE_WEBSITE_REFERER));
    EXPECT_EQ(downloads_[2].authorization, "");
    EXPECT_EQ(downloads_[2].referer, std::string(COZE_WEBSITE_REFERER));
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(read_file(*path), std::string("\x89PNG fake bytes", 15));

    // The same address always maps to the same file.
    auto [again, r0] = c->download_workflow_image(" " + asset + " ", dir_.path() / "c1");
    EXPECT_EQ(again, path);

    const std::string url = fake_.base_url() + "/files/b.png";
    // Every pass failing: the last reason, waits of 2 and 4 seconds.
    waits_.clear();
    downloads_.clear();
    for (int i = 0; i < 5; ++i) download_replies_.push_back([](httplib::Response& r) { r.status = 404; });
    download_replies_.push_back([](httplib::Response& r) { r.set_content("", "image/png"); });
    auto [p2, r2] = c->download_workflow_image(url, dir_.path() / "c2");
    EXPECT_FALSE(p2.has_value());
    EXPECT_EQ(r2, "文件大小为 0");
    EXPECT_EQ(downloads_.size(), 6u);
    EXPECT_EQ(waits_, (std::vector<double>{2, 4}));

    // Not a web address: no traffic.
    downloads_.clear();
    auto [p3, r3] = c->download_workflow_image("ftp://x/y.png", dir_.path() / "c3");
    EXPECT_FALSE(p3.has_value());
    EXPECT_EQ(r3, "URL 无效");
    EXPECT_TRUE(downloads_.empty());
}

// ------------------------------------------------------------------------ image workflows

TEST_F(CozeService, BatchEditsSendPairedLinesAndReadTheirMembers) {
    const std::string out1 = "https://img.shop.example/smt/r1.jpg", out2 = "https://img.shop.example/smt/r2.jpg";
    script_runs({json_reply(ok_data(Json({{"output", "1. " + out1 + "\n2、" + out2}}).dump()))});
    auto c = client();
    std::vector<std::string> urls;
    for (int i = 0; i < 8; ++i) urls.push_back("https://src.example/" + std::to_string(i) + ".jpg");
    urls.insert(urls.begin(), "ftp://dropped.example/x.jpg");
    const auto got = c->run_gemini_bg_workflow(urls, {" p1 ", "", "p2", "p3"});
    EXPECT_EQ(got, (std::vector<std::string>{out1, out2}));
    EXPECT_EQ(runs_[0].body["workflow_id"], "7000000000000000001");
    EXPECT_EQ(runs_[0].body["parameters"],
              Json({{"url", "https://src.example/0.jpg\nhttps://src.example/1.jpg\nhttps://src.example/2.jpg"},
                    {"prompts", "p1\np2\np3"},
                    {"aspect_ratio", "1:1"}}));

    // gpt-image-2: "1:1" goes as empty text, other ratios as given; `url` is empty, so `output` is read.
    runs_.clear();
    script_runs({json_reply(ok_data(Json({{"url", ""}, {"output", out1 + "\n" + out1}}).dump()))});
    EXPECT_EQ(c->run_gpt_image2_bg_workflow({"https://src.example/a.jpg"}, {"p"}, "1:1"), std::vector<std::string>{out1});
    EXPECT_EQ(c->run_gpt_image2_bg_workflow({"https://src.example/a.jpg"}, {"p"}, "3:4"), std::vector<std::string>{out1});
    EXPECT_EQ(runs_[0].body["parameters"],
              Json({{"images", "https://src.example/a.jpg"}, {"prompt", "p"}, {"aspect_ratio", ""}}));
    EXPECT_EQ(runs_[1].body["parameters"]["aspect_ratio"], "3:4");
    EXPECT_EQ(runs_[1].body["workflow_id"], "7000000000000000002");

    EXPECT_EQ(error_of([&] { c->run_gemini_bg_workflow({"https://a/x.jpg"}, {"  "}); }),
              "批处理改图需至少 1 张 URL 与 1 条提示词");
    script_runs({json_reply(ok_data("nothing here"))});
    EXPECT_EQ(error_of([&] { c->run_gemini_bg_workflow({"https://a/x.jpg"}, {"p"}); }),
              "gemini 改图未返回图片 URL，原始 data: nothing here");
}

TEST_F(CozeService, WhiteBackgroundBatchFallsBackToSingleCalls) {
    const std::vector<std::string> src = {"https://src.example/1.jpg", "https://src.example/2.jpg",
                                          "https://src.example/3.jpg"};
    const std::string r1 = "https://img.shop.example/smt/w1.jpg", r3 = "https://img.shop.example/smt/w3.jpg";
    // The batch answers the second source unchanged; then one call per image.
    script_runs({json_reply(ok_data(Json({{"output", r1 + "\n" + src[1] + "\n" + r3}}).dump())),
                 json_reply(ok_data(Json({{"output", r1}}).dump())),
                 json_reply({{"code", 4000}, {"msg", "cut-out failed"}}), json_reply({{"code", 4000}, {"msg", "cut-out failed"}}),
                 json_reply({{"code", 4000}, {"msg", "cut-out failed"}}),
                 json_reply(ok_data(Json({{"output", r3}}).dump()))});
    auto c = client();
    const auto got = c->run_whitebg_coze_workflow(src, " https://bg.example/b.jpg ");
    EXPECT_EQ(got, (std::vector<std::string>{r1, src[1], r3}));
    ASSERT_EQ(runs_.size(), 6u);  // batch, first single, three attempts of the second, third single
    EXPECT_EQ(runs_[0].body["parameters"], Json({{"url", src[0] + "\n" + src[1] + "\n" + src[2]},
                                                 {"beijing", "https://bg.example/b.jpg"}}));
    EXPECT_EQ(runs_[1].body["parameters"]["url"], src[0]);
    EXPECT_EQ(runs_[5].body["parameters"]["url"], src[2]);
    EXPECT_EQ(runs_[0].body["workflow_id"], "7000000000000000004");

    // A batch that finishes every image is returned as it is; a repeated line is kept per image.
    runs_.clear();
    script_runs({json_reply(ok_data(Json({{"output", r1 + "\n" + r1}}).dump()))});
    EXPECT_EQ(c->run_whitebg_coze_workflow({src[0], src[1]}), (std::vector<std::string>{r1, r1}));
    EXPECT_EQ(runs_.size(), 1u);
    EXPECT_FALSE(runs_[0].body["parameters"].contains("beijing"));

    // Nothing succeeds: the error carries only the user's text.
    runs_.clear();
    script_runs({json_reply(ok_data(Json({{"output", src[0]}}).dump()))});
    EXPECT_EQ(error_of([&] { c->run_whitebg_coze_workflow({src[0]}); }), "改图失败，请稍候重试");
    EXPECT_EQ(error_of([&] { c->run_whitebg_coze_workflow({"not a url"}); }), "抠图换背景需至少 1 条有效图片 URL");
}

TEST_F(CozeService, SeedreamUploadsTheFileFirst) {
    const fs::path img = dir_.path() / "商品.jpg";
    write_file(img, "jpeg-bytes");
    auto c = client();
    EXPECT_EQ(error_of([&] { c->run_seedream_coze_workflow(img.string(), "  "); }), "Seedream 提示词不能为空");
    EXPECT_TRUE(uploads_.empty());

    auto s = settings();
    s.bg_workflow_ids["seedream"] = "";
    EXPECT_EQ(error_of([&] { client(s)->run_seedream_coze_workflow(img.string(), "p"); }), "未配置 Seedream 工作流 ID");
    ASSERT_EQ(uploads_.size(), 1u);
    EXPECT_EQ(uploads_[0].raw, "商品.jpg|jpeg-bytes");
    EXPECT_EQ(uploads_[0].authorization, "Bearer tok-1");

    const std::string out = "https://img.shop.example/smt/s.jpg";
    script_runs({json_reply(ok_data(Json({{"image_url", out}}).dump()))});
    EXPECT_EQ(c->run_seedream_coze_workflow(img.string(), " make it white ", ""), out);
    EXPECT_EQ(runs_.back().body["parameters"],
              Json({{"images", "[{\"file_id\":\"file-77\"}]"}, {"prompt", "make it white"}, {"size", "2K"}}));
    EXPECT_EQ(error_of([&] { c->upload_coze_file(dir_.path() / "missing.jpg"); }),
              "文件不存在: " + (dir_.path() / "missing.jpg").string());
}

// ------------------------------------------------------------------------ OCR through the workflow

TEST_F(CozeService, OcrBatchSendsOneRunAndLogsTheOutcome) {
    auto c = client();
    std::vector<std::pair<std::string, std::string>> log;
    auto logger = [&](const std::string& m, const std::string& l) { log.emplace_back(m, l); };

    // No web address: nothing sent, nothing logged.
    EXPECT_TRUE(run_coze_ocr_batch({"C:/a.jpg", " "}, std::nullopt, logger, c.get()).empty());
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(runs_.empty());

    const std::string a = "https://img.example/a.jpg?x=1", b = "https://img.example/b.jpg";
    const Json item_a = {{"code", 0}, {"msg", "ok"},
                         {"data", {{"results", Json::array({{{"words", Json::array({{{"text", "微信"}}, "扫码"})}}})}}}};
    const Json item_b = {{"url", b}, {"text", "  "}};
    script_runs({json_reply(ok_data(Json({{"output", Json::array({item_a, item_b})}}).dump()))});
    const UrlTextMap map = run_coze_ocr_batch({a, "data:x", b}, std::nullopt, logger, c.get());
    EXPECT_EQ(runs_[0].body, Json({{"workflow_id", "7000000000000000005"}, {"parameters", {{"input", a + "\n" + b}}}}));
    EXPECT_EQ(get_ocr_text(a, map), "微信 扫码");
    EXPECT_EQ(get_ocr_text("https://img.example/a.jpg", map), "微信 扫码");
    EXPECT_FALSE(url_has_ocr_text(b, map));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], std::make_pair(std::string("🔍 OCR 批量识别 2 张…"), std::string("INFO")));
    EXPECT_EQ(log[1], std::make_pair(std::string("🔍 OCR 返回 3 条，其中 1 张识别到文字"), std::string("INFO")));

    // Entries without text, then a failing workflow: the user's warnings, an empty map.
    log.clear();
    script_runs({json_reply(ok_data(Json({{"output", Json::array({"", ""})}}).dump()))});
    EXPECT_FALSE(ocr_map_has_text(run_coze_ocr_batch({a, b}, std::nullopt, logger, c.get())));
    EXPECT_EQ(log.back(), std::make_pair(std::string("⚠️ OCR 已返回条目但均无文字内容"), std::string("WARNING")));
    log.clear();
    script_runs({json_reply({{"code", 4000}, {"msg", "bad"}})});
    EXPECT_TRUE(run_coze_ocr_batch({a}, std::nullopt, logger, c.get()).empty());
    EXPECT_EQ(log.back(), std::make_pair(std::string("⚠️ OCR 识别失败，请稍候重试"), std::string("WARNING")));
    // An answer that cannot be read.
    log.clear();
    script_runs({json_reply(ok_data("plain words"))});
    EXPECT_TRUE(run_coze_ocr_batch({a}, std::nullopt, logger, c.get()).empty());
    EXPECT_EQ(log.back(), std::make_pair(std::string("⚠️ OCR 识别失败，请稍候重试"), std::string("WARNING")));

    // The user stops the run while the service works: a stop, not a failure, and no retry.
    log.clear();
    std::atomic<bool> stop{false};
    const CozeStopScope scope(*c, [&] { return stop.load(); });
    const size_t runs_before = runs_.size();
    script_runs({[&](httplib::Response& res) {
        stop = true;
        res.status = 503;
    }});
    EXPECT_THROW(run_coze_ocr_batch({a}, std::nullopt, logger, c.get()), AutomationAborted);
    EXPECT_EQ(runs_.size(), runs_before + 1);
    ASSERT_EQ(log.size(), 1u);  // only the start line
    EXPECT_EQ(log[0].first, "🔍 OCR 批量识别 1 张…");
}
