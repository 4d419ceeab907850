// The direct image-model clients (Seedream, Qwen, gpt-image, Gemini) against a fake HTTPS
// image-model relay on 127.0.0.1 that records each request and answers as scripted, and serves
// the result images for download.
#include "fakes/fake_server.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/edit_result.h"
#include "services/gemini_native_api.h"
#include "services/image_bed.h"
#include "services/image_model_clients.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <fstream>
#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>

using namespace quorrel;
using namespace quorrel::services;
using quorrel::test::FakeServer;
using quorrel::test::TempDir;

namespace {

// Every client built in this file gets this key. GeminiKeyPlacementAndRedactedLogs later searches
// the log for the whole text, so the value has to be one that could not turn up there by chance.
const std::string kKey = "sk-relay000000000000000000000000000000000000000000";

// Encodes a single-colour image to PNG in memory. The tests compare files with the result byte for
// byte, so they count on equal arguments giving equal bytes. A different size or colour makes two
// images easy to tell apart, which is how the tests for several images check order.
std::string png_bytes(int w = 40, int h = 20, QColor color = QColor(20, 120, 220)) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(color);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    // The format has to be named here, since a QBuffer has no file name whose suffix Qt could read
    // it from.
    img.save(&buf, "PNG");
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}

// Reads in binary so the bytes can be compared with png_bytes(). A missing file gives an empty
// string instead of an error, so a comparison with real image bytes still fails as it should.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Collects the member names in the order the Json object iterates them. Comparing the result with
// a list therefore checks three things at once: no member is missing, none is extra, and they come
// in the expected order.
std::vector<std::string> keys_of(const Json& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
}

// One recorded model request, copied out of the httplib request so that it outlives the handler.
struct Call {
    std::string path;
    Json body;
    std::string authorization;
    std::string accept;
    std::string key_param;
    // Kept apart from key_param because get_param_value gives an empty string both for an absent
    // parameter and for an empty one.
    bool has_key_param = false;
};

// Fixture with an HTTPS relay, a cache directory of its own and a fake sleeper for each test. A
// test sets reply_ through reply_json or reply_text, calls a client, then looks at calls_ and
// waits_. The reply stays in force until it is replaced, so several calls in a row can share one.
class ImageRelay : public ::testing::Test {
protected:
    void SetUp() override {
        // Shared by the three model routes, so calls_ holds model requests only. The image
        // downloads under /files/ are not recorded, which is why a test can compare calls_.size()
        // before and after a call to show that no model was asked.
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            Call c;
            c.path = req.path;
            // With exceptions turned off, a malformed body becomes a discarded Json value instead
            // of throwing inside the server's handler.
            c.body = Json::parse(req.body, nullptr, false);
            c.authorization = req.get_header_value("Authorization");
            c.accept = req.get_header_value("Accept");
            c.has_key_param = req.has_param("key");
            c.key_param = req.get_param_value("key");
            std::function<void(const Call&, httplib::Response&)> r;
            {
                // The handler runs on a server thread. The lock covers storing the call and
                // copying reply_, and the copy is then run after the lock is released, so a reply
                // function may take its time or use the fixture without blocking on mu_.
                std::lock_guard<std::mutex> lock(mu_);
                calls_.push_back(c);
                r = reply_;
            }
            if (r) r(c, res);
            else res.status = 500;
        };
        fake_.server().Post("/v1/images/generations", record);
        fake_.server().Post("/api/v3/images/generations", record);
        fake_.server().Post(R"(/v1beta/models/([^/]+):generateContent)", record);
        // Any name other than missing.png and empty.png yields the default png_bytes(), so a test
        // may invent a name such as a.png or q.png and compare the saved file with png_bytes().
        fake_.server().Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            if (name == "missing.png") {
                res.status = 404;
            } else if (name == "empty.png") {
                res.set_content("", "image/png");
            } else {
                res.set_content(png_bytes(), "image/png");
            }
        });
        fake_.start();
        http::ClientOptions opts;
        // The relay serves HTTPS with its own certificate, so the client has to be given the
        // matching CA file before it will accept the connection.
        opts.ca_bundle = fake_.ca_file();
        deps_.http = std::make_shared<http::HttpClient>(opts);
        // Replaces real sleeping: each wait is only noted, in seconds. Tests of delays and retries
        // run at once and can compare the exact sequence of waits.
        deps_.sleeper = [this](double s) { waits_.push_back(s); };
    }

    std::string base() const { return fake_.base_url(); }
    std::string file_url(const std::string& name) const { return base() + "/files/" + name; }
    // Scripts the same JSON answer for all following requests. The body is captured by value
    // because the function runs later, on a server thread, when the caller's temporary is gone.
    void reply_json(const Json& body, int status = 200) {
        reply_ = [body, status](const Call&, httplib::Response& res) {
            res.status = status;
            res.set_content(body.dump(), "application/json");
        };
    }
    // Like reply_json, but sends the text as it stands, so a test can answer with something that
    // is not JSON.
    void reply_text(const std::string& body, int status) {
        reply_ = [body, status](const Call&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "text/plain");
        };
    }

    // Both forms use the same host and the same official_domain, so only the base path tells them
    // apart: /api/v3/ for the official form, the bare root for the relay form. The bases end in a
    // slash on purpose, and the tests expect request paths without a doubled one.
    SeedreamImageAPI seedream(bool official) {
        SeedreamImageAPI api(kKey, official ? base() + "/api/v3/" : base() + "/", "", nullptr, deps_);
        api.official_domain = "127.0.0.1";
        api.cache_dir = cache_.path();
        return api;
    }
    QwenImageEditAPI qwen() {
        QwenImageEditAPI api(kKey, base(), "", 90, deps_);
        api.cache_dir = cache_.path();
        return api;
    }
    // The 5 is the retry delay and the 1 is the delay before the request, both in seconds as they
    // show up in waits_. An empty b means the fixture's own relay; other tests pass a closed port,
    // a probe path or a plain HTTP address.
    GptImageGenerationsAPI gpt(int max_retries = 1, const std::string& b = {}) {
        GptImageGenerationsAPI api(kKey, b.empty() ? base() : b, "", max_retries, 5, 1, nullptr, "1024x1024", deps_);
        api.cache_dir = cache_.path();
        return api;
    }
    // The 5 is the retry delay and the 2 the delay before the request. The style decides where the
    // key travels: in the Authorization header, in the key query parameter, or in both.
    GeminiNativeImageAPI gemini(const std::string& style = "auto", const std::string& b = {}, int max_retries = 1) {
        GeminiNativeImageAPI api(kKey, b.empty() ? base() : b, "", max_retries, 5, 2, nullptr, style, deps_);
        api.cache_dir = cache_.path();
        return api;
    }

    FakeServer fake_{FakeServer::Scheme::Https};
    ClientDeps deps_;
    TempDir cache_;
    std::mutex mu_;
    std::vector<Call> calls_;
    std::vector<double> waits_;
    std::function<void(const Call&, httplib::Response&)> reply_;
};

// A local port with nothing listening on it: bound, never listening, so connections are refused.
class RefusingPort {
public:
    // The port in the address is left at 0, so the system picks a free one and getsockname then
    // reads back which it was. The socket stays open until the destructor, which keeps the port
    // from being handed to another listener while a test relies on refusals.
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Builds a Gemini answer with a text part first and then one part per image, so a reader that
// assumes the first part is an image would fail. A null finish leaves finishReason out altogether,
// and key allows the inline_data spelling in place of inlineData.
Json gemini_reply(const std::vector<std::string>& images, const Json& finish = "STOP", const char* key = "inlineData") {
    // Json::array is spelled out because nested braces holding a name and a value would otherwise
    // be taken for an object.
    Json parts = Json::array({{{"text", "here you go"}}});
    for (const auto& i : images) parts.push_back({{key, {{"mimeType", "image/png"}, {"data", base64_encode(i)}}}});
    Json cand = {{"content", {{"role", "model"}, {"parts", parts}}}};
    if (!finish.is_null()) cand["finishReason"] = finish;
    return {{"candidates", Json::array({cand})}};
}

}  // namespace

// ------------------------------------------------------------------------------- Seedream

TEST_F(ImageRelay, SeedreamOfficialFormEditsOneImage) {
    reply_json({{"created", 1}, {"data", Json::array({{{"url", file_url("a.png")}, {"size", "2048x2048"}}})}});
    SeedreamImageAPI api = seedream(true);
    ASSERT_TRUE(api.uses_official_form());
    // The untidy arguments check the clean-up: the address loses its outer blanks, and the prompt
    // loses its braces, outer blanks and newline to become "make it white". Of the last two
    // arguments only "2K" is sent, as size; no member of the body carries "1K".
    auto r = api.edit_image(" https://img.example/src.jpg ", "  make {it} white\n", "1K", "2K");
    ASSERT_TRUE(r);
    ASSERT_EQ(calls_.size(), 1u);
    const Call& c = calls_[0];
    EXPECT_EQ(c.path, "/api/v3/images/generations");
    EXPECT_EQ(c.authorization, "Bearer " + kKey);
    EXPECT_EQ(keys_of(c.body), (std::vector<std::string>{"model", "prompt", "image", "sequential_image_generation",
                                                          "response_format", "size", "stream", "watermark"}));
    EXPECT_EQ(c.body["model"], "doubao-seedream-5-0-260128");
    EXPECT_EQ(c.body["prompt"], "make it white");
    EXPECT_EQ(c.body["image"], "https://img.example/src.jpg");
    EXPECT_EQ(c.body["sequential_image_generation"], "disabled");
    EXPECT_EQ(c.body["response_format"], "url");
    EXPECT_EQ(c.body["size"], "2K");
    EXPECT_EQ(c.body["stream"], false);
    EXPECT_EQ(c.body["watermark"], false);

    EXPECT_EQ((*r)["success"], true);
    EXPECT_EQ((*r)["images"].size(), 1u);
    EXPECT_EQ((*r)["images"][0]["url"], file_url("a.png"));
    // The result names both the remote address and the local copy. The copy has to lie directly in
    // cache_dir and hold the very bytes the relay served.
    const std::string path = edit_result_local_path(*r);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), cache_.path());
    EXPECT_TRUE(text::regex_full_match(std::filesystem::path(path).filename().string(), R"(seedream_edit_.*\.png)"));
    EXPECT_EQ(read_file(path), png_bytes());
    // raw_data keeps the relay's answer, including members such as size that the client does not
    // turn into results of its own.
    EXPECT_EQ((*r)["raw_data"]["data"][0]["size"], "2048x2048");
}

TEST_F(ImageRelay, SeedreamReferenceListsByForm) {
    reply_json({{"data", Json::array({file_url("bare.png")})}});  // a bare address text is read too
    std::vector<std::string> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back("https://img.example/" + std::to_string(i) + ".jpg");

    // The official form sends a list even for a single reference, while the relay form below sends
    // a lone reference as plain text.
    auto official = seedream(true).generate_multi_reference("p", {"https://img.example/only.jpg"});
    ASSERT_TRUE(official);
    EXPECT_EQ(calls_.back().body["image"], Json::array({"https://img.example/only.jpg"}));
    EXPECT_EQ((*official)["images"][0]["url"], file_url("bare.png"));
    EXPECT_TRUE(text::contains(edit_result_local_path(*official), "seedream_detail_"));

    // The empty entry and the ftp address are dropped, not treated as errors. One usable address
    // remains, so image becomes a plain string.
    ASSERT_TRUE(seedream(false).generate_multi_reference("p", {"", "ftp://x/y.jpg", "https://img.example/only.jpg"}));
    // A reference into calls_ holds only until the next recorded request, since push_back may move
    // the elements. All checks on relay_one therefore come before the next client call.
    const Call& relay_one = calls_.back();
    EXPECT_EQ(relay_one.path, "/v1/images/generations");
    EXPECT_EQ(relay_one.body["image"], "https://img.example/only.jpg");
    EXPECT_EQ(keys_of(relay_one.body), (std::vector<std::string>{"model", "prompt", "image", "size", "output_format",
                                                                 "response_format", "watermark",
                                                                 "sequential_image_generation"}));
    EXPECT_EQ(relay_one.body["output_format"], "png");

    // Twenty references are cut to the first fourteen, so index 13 is the last one sent and still
    // matches twenty[13]. The empty prompt is replaced by a fixed sentence.
    ASSERT_TRUE(seedream(false).generate_multi_reference("", twenty, "4K"));
    const Call& relay_many = calls_.back();
    ASSERT_EQ(relay_many.body["image"].size(), 14u);
    EXPECT_EQ(relay_many.body["image"][13], twenty[13]);
    EXPECT_EQ(relay_many.body["size"], "4K");
    EXPECT_EQ(relay_many.body["prompt"], "Generate image as described.");

    // The three calls that follow must be refused before anything is sent: a list with no usable
    // address, a local path as the source, and a client without a key. The unchanged count proves
    // it, which the empty results alone would not.
    const size_t before = calls_.size();
    EXPECT_FALSE(seedream(false).generate_multi_reference("p", {"relative.jpg", " "}));
    EXPECT_FALSE(seedream(true).edit_image("/local/file.jpg", "p"));
    SeedreamImageAPI keyless = seedream(true);
    keyless.api_key.clear();
    EXPECT_FALSE(keyless.edit_image("https://img.example/a.jpg", "p"));
    EXPECT_EQ(calls_.size(), before);
}

TEST_F(ImageRelay, SeedreamReplyFailures) {
    struct Case {
        int status;
        std::string body;
        const char* what;
    };
    // Each row must fail for its own reason. The first has both an error and data, so the error
    // has to win over the data despite status 200; the third has usable-looking data, so the
    // status has to win. In the last two the answer itself is fine and only the image download
    // fails.
    const std::vector<Case> cases = {
        {200, R"({"error":{"code":"InvalidParameter","message":"bad size"},"data":[{"url":"x"}]})", "error member"},
        {200, R"({"error":{"code":"Quota"}})", "error code only"},
        {500, R"({"data":[{"url":"https://x"}]})", "HTTP status"},
        {200, "<html>", "not JSON"},
        {200, R"({"data":[]})", "empty data"},
        {200, R"({"data":[{"b64_json":"AAAA"}]})", "no address"},
        {200, R"({"data":["not-a-url"]})", "text that is no address"},
        {200, Json{{"data", Json::array({{{"url", "MISSING"}}})}}.dump(), "download 404"},
        {200, Json{{"data", Json::array({{{"url", "EMPTY"}}})}}.dump(), "empty download"},
    };
    for (const auto& c : cases) {
        // MISSING and EMPTY are swapped for full addresses here, because the relay's base address
        // is known only at run time.
        std::string body = text::replace_all(c.body, "MISSING", file_url("missing.png"));
        body = text::replace_all(body, "EMPTY", file_url("empty.png"));
        reply_text(body, c.status);
        EXPECT_FALSE(seedream(true).edit_image("https://img.example/a.jpg", "p")) << c.what;
    }
    // None of the failures may leave a file in the cache, not even the download that arrived
    // empty.
    EXPECT_TRUE(std::filesystem::is_empty(cache_.path()) || !std::filesystem::exists(cache_.path()));
    // The image_url member is read when url is absent.
    reply_json({{"data", Json::array({{{"image_url", file_url("b.png")}}})}});
    auto ok = seedream(false).edit_image("https://img.example/a.jpg", "p");
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)["images"][0]["url"], file_url("b.png"));
}

// ----------------------------------------------------------------------------------- Qwen

TEST_F(ImageRelay, QwenEditRequestAndReplies) {
    reply_json({{"data", Json::array({{{"url", file_url("q.png")}}})}});
    // The tab inside the prompt becomes one space, and the comparison of the whole body below
    // shows that nothing besides model, prompt and image is sent.
    auto r = qwen().edit_image("https://img.example/a.jpg", "换成\t白色背景");
    ASSERT_TRUE(r);
    const Call& c = calls_.back();
    EXPECT_EQ(c.path, "/v1/images/generations");
    EXPECT_EQ(c.authorization, "Bearer " + kKey);
    EXPECT_EQ(c.body, (Json{{"model", "qwen-image-edit-2509"}, {"prompt", "换成 白色背景"}, {"image", "https://img.example/a.jpg"}}));
    EXPECT_TRUE(text::contains(edit_result_local_path(*r), "qwen_edit_"));
    EXPECT_EQ(read_file(edit_result_local_path(*r)), png_bytes());
    // The 90 passed by qwen() is the second value of the pair; the 30 is not given by the caller.
    EXPECT_EQ(qwen().timeout, (TimeoutPair{30, 90}));

    // All three replies come with status 200 and must still fail: an item with base64 data but no
    // address, data that is an empty object, and an error given as plain text.
    for (const std::string body : {R"({"data":[{"b64_json":"AA"}]})", R"({"data":{}})", R"({"error":"x"})"}) {
        reply_text(body, 200);
        EXPECT_FALSE(qwen().edit_image("https://img.example/a.jpg", "p")) << body;
    }
    reply_json({{"data", Json::array({{{"url", file_url("missing.png")}}})}});
    EXPECT_FALSE(qwen().edit_image("https://img.example/a.jpg", "p"));
    const size_t before = calls_.size();
    EXPECT_FALSE(qwen().edit_image("file:///tmp/a.jpg", "p"));
    EXPECT_EQ(calls_.size(), before);
}

// ------------------------------------------------------------------------------ gpt-image

TEST_F(ImageRelay, GptImageRequestShapeAndSizes) {
    reply_json({{"data", Json::array({{{"b64_json", base64_encode(png_bytes(8, 8))}}})}});
    // A size tier and an aspect ratio together choose the pixel size: "0.5K" with "4:3" gives
    // 1536x1024, and further down "2K" with "1:1" gives 2048x2048 and "0.5K" with "9:16" gives
    // 1024x1536.
    auto r = gpt().generate_image("a {red} chair", std::string("https://img.example/ref.jpg"), "0.5K", "4:3");
    ASSERT_TRUE(r);
    const Call& c = calls_.back();
    EXPECT_EQ(c.path, "/v1/images/generations");
    EXPECT_EQ(c.authorization, "Bearer " + kKey);
    EXPECT_EQ(c.accept, "application/json");
    EXPECT_EQ(keys_of(c.body), (std::vector<std::string>{"model", "prompt", "size", "n", "image"}));
    EXPECT_EQ(c.body["model"], "gpt-image-2-all");
    EXPECT_EQ(c.body["prompt"], "a red chair");
    EXPECT_EQ(c.body["size"], "1536x1024");
    EXPECT_EQ(c.body["n"], 1);
    EXPECT_EQ(c.body["image"], Json::array({"https://img.example/ref.jpg"}));
    EXPECT_EQ(waits_, (std::vector<double>{1}));  // the request delay

    ASSERT_TRUE(gpt().generate_image("p", std::nullopt, "2K", "1:1"));
    EXPECT_EQ(calls_.back().body["size"], "2048x2048");
    // Without a reference the image member is left out entirely, not sent as an empty list.
    EXPECT_FALSE(calls_.back().body.contains("image"));
    ASSERT_TRUE(gpt().edit_image("https://img.example/e.jpg", "p"));
    EXPECT_EQ(calls_.back().body["size"], "1024x1024");

    std::vector<std::string> seven;
    for (int i = 0; i < 7; ++i) seven.push_back("https://img.example/" + std::to_string(i) + ".jpg");
    // The caller allows nine references and supplies seven, yet five are sent: the client's own
    // limit holds even when a larger one is asked for. With a limit of 2 in the next call, the
    // first two go out in their order.
    ASSERT_TRUE(gpt().generate_image_multi("p", seven, "0.5K", "9:16", 9));
    EXPECT_EQ(calls_.back().body["image"].size(), 5u);
    EXPECT_EQ(calls_.back().body["size"], "1024x1536");
    // An explicit size wins over the one that tier and ratio would give, here 640x640 in place of
    // 1024x1536.
    ASSERT_TRUE(gpt().generate_image_multi("p", seven, "0.5K", "9:16", 2, std::string("640x640")));
    EXPECT_EQ(calls_.back().body["image"], Json::array({seven[0], seven[1]}));
    EXPECT_EQ(calls_.back().body["size"], "640x640");

    const size_t before = calls_.size();
    // A single local path makes the whole call fail, although the other address is usable. This
    // differs from Seedream, which drops unusable entries and goes on with the rest.
    EXPECT_FALSE(gpt().generate_image_multi("p", {"https://img.example/a.jpg", "/home/u/local.jpg"}));
    EXPECT_EQ(calls_.size(), before);
}

TEST_F(ImageRelay, GptImageReplyForms) {
    const std::string a = png_bytes(8, 8, Qt::red), b = png_bytes(9, 9, Qt::green);
    // Five items in, three images out: the failed download and the "junk" text are skipped without
    // failing the call, and the others keep their order. The two spellings b64_json and b64Json
    // are both read.
    reply_json({{"data", Json::array({{{"b64_json", base64_encode(a)}},
                                      {{"url", file_url("u.png")}},
                                      {{"url", file_url("missing.png")}},
                                      {{"b64Json", base64_encode(b)}},
                                      "junk"})}});
    auto r = gpt().generate_image("p");
    ASSERT_TRUE(r);
    const Json& images = (*r)["images"];
    ASSERT_EQ(images.size(), 3u);
    // An image that came as base64 has no address, so url is null and local_path is the only way
    // to reach it.
    EXPECT_TRUE(images[0]["url"].is_null());
    EXPECT_EQ(images[1]["url"], file_url("u.png"));
    EXPECT_TRUE(images[2]["url"].is_null());
    EXPECT_EQ(read_file(images[0]["local_path"].get<std::string>()), a);
    EXPECT_EQ(read_file(images[1]["local_path"].get<std::string>()), png_bytes());
    EXPECT_EQ(read_file(images[2]["local_path"].get<std::string>()), b);
    for (const auto& img : images)
        EXPECT_TRUE(text::contains(img["local_path"].get<std::string>(), "gpt_image_")) << img.dump();

    reply_json({{"data", {{"b64_json", base64_encode(a)}}}});  // a single item
    auto single = gpt().generate_image("p");
    ASSERT_TRUE(single);
    EXPECT_EQ((*single)["images"].size(), 1u);

    // An error member defeats data that is present, an empty list yields nothing, and a list whose
    // only item cannot be downloaded counts as a failure because no image is left.
    for (const Json& bad : {Json{{"error", {{"message", "quota"}}}, {"data", Json::array({{{"b64_json", "AAAA"}}})}},
                            Json{{"data", Json::array()}}, Json{{"data", Json::array({{{"url", file_url("missing.png")}}})}}}) {
        reply_json(bad);
        EXPECT_FALSE(gpt().generate_image("p")) << bad.dump();
    }
    reply_json({{"error", "x"}}, 429);
    EXPECT_FALSE(gpt().generate_image("p"));
}

TEST_F(ImageRelay, GptImageRetriesOnlyFailedConnections) {
    RefusingPort closed;
    EXPECT_FALSE(gpt(3, closed.base()).generate_image("p"));
    // With three attempts there is the request delay of 1 and then a wait between attempts that
    // grows by the retry delay: 5 times 1, then 5 times 2. No wait follows the last attempt.
    EXPECT_EQ(waits_, (std::vector<double>{1, 5, 10}));
    waits_.clear();
    EXPECT_FALSE(gpt(5, closed.base()).generate_image("p"));
    // Five attempts make four waits between them. The growth stops at three times the retry delay,
    // so the fourth wait is 15 and not 20.
    EXPECT_EQ(waits_, (std::vector<double>{1, 5, 10, 15, 15}));

    // A reply of any status is not retried.
    waits_.clear();
    reply_text("busy", 503);
    EXPECT_FALSE(gpt(3).generate_image("p"));
    // Three attempts were allowed, but only the request delay was noted, so the 503 ended the call
    // at once.
    EXPECT_EQ(waits_, (std::vector<double>{1}));

    // The connection test: any status below 500 counts as reachable.
    fake_.server().Get("/probe-ok", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    fake_.server().Get("/probe-bad", [](const httplib::Request&, httplib::Response& res) { res.status = 502; });
    // The probe path is part of the base address, so this also shows that the test asks for the
    // base address itself. The 404 passes, the 502 does not, and neither does a refused
    // connection.
    EXPECT_TRUE(gpt(1, base() + "/probe-ok").test_connection());
    EXPECT_FALSE(gpt(1, base() + "/probe-bad").test_connection());
    EXPECT_FALSE(gpt(1, closed.base()).test_connection());
}

// ------------------------------------------------------------------------------ Gemini

TEST_F(ImageRelay, GeminiRequestCarriesShrunkInlineImagesAndThePrompt) {
    TempDir inputs;
    const auto big = inputs.path() / "big.png";
    {
        // The inner block closes the stream, so the whole file is on disk before the client reads
        // it.
        std::ofstream out(big, std::ios::binary);
        out << png_bytes(1600, 800);
    }
    reply_json(gemini_reply({png_bytes(4, 4)}));
    // A local path is accepted as the source here, unlike in the Seedream, Qwen and gpt-image
    // clients, because the image travels inside the request body.
    auto r = gemini().edit_image(big.string(), " put it on\n a desk ");
    ASSERT_TRUE(r);
    const Call& c = calls_.back();
    EXPECT_EQ(c.path, "/v1beta/models/gemini-3.1-flash-image-preview:generateContent");
    EXPECT_EQ(c.authorization, "Bearer " + kKey);
    // The "auto" style sends the key in the header only, as long as the host is not listed in
    // dual_auth_hosts.
    EXPECT_FALSE(c.has_key_param);
    EXPECT_EQ(waits_, (std::vector<double>{2}));

    const Json& content = c.body["contents"][0];
    EXPECT_EQ(content["role"], "user");
    ASSERT_EQ(content["parts"].size(), 2u);
    const Json& inline_data = content["parts"][0]["inlineData"];
    EXPECT_EQ(inline_data["mimeType"], "image/jpeg");
    auto sent = base64_decode_lenient(inline_data["data"].get<std::string>());
    ASSERT_TRUE(sent);
    QImage img;
    ASSERT_TRUE(img.loadFromData(reinterpret_cast<const uchar*>(sent->data()), static_cast<int>(sent->size()), "JPEG"));
    // The longer side is brought down to 768 with the proportions kept: 1600 by 800 times 0.48
    // gives 768 by 384.
    EXPECT_EQ(img.size(), QSize(768, 384));
    EXPECT_EQ(content["parts"][1], (Json{{"text", "put it on a desk"}}));
    EXPECT_EQ(c.body["generationConfig"],
              (Json{{"responseModalities", Json::array({"IMAGE"})},
                    {"imageConfig", {{"aspectRatio", "1:1"}, {"imageSize", "512"}}}}));

    EXPECT_TRUE((*r)["images"][0]["url"].is_null());
    EXPECT_EQ(read_file((*r)["images"][0]["local_path"].get<std::string>()), png_bytes(4, 4));
}

TEST_F(ImageRelay, GeminiInputSourcesAndLimits) {
    reply_json(gemini_reply({png_bytes(4, 4)}));
    const std::string data_uri = "data:image/png;base64," + base64_encode(png_bytes(10, 10));
    const std::string not_image = "data:image/webp;base64," + base64_encode("not really an image");
    // Three kinds of input in one call: an address the client downloads itself, a data URI with a
    // real PNG, and a data URI whose bytes are no image. With the prompt that makes four parts,
    // images first and in the caller's order.
    auto r = gemini().generate_image_multi("p", {file_url("web.png"), data_uri, not_image}, "2K", "16:9");
    ASSERT_TRUE(r);
    const Json& parts = calls_.back().body["contents"][0]["parts"];
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0]["inlineData"]["mimeType"], "image/jpeg");
    EXPECT_EQ(parts[1]["inlineData"]["mimeType"], "image/jpeg");
    // Bytes that cannot be converted go as they came.
    EXPECT_EQ(parts[2]["inlineData"], (Json{{"mimeType", "image/webp"}, {"data", base64_encode("not really an image")}}));
    EXPECT_EQ(calls_.back().body["generationConfig"]["imageConfig"], (Json{{"aspectRatio", "16:9"}, {"imageSize", "2K"}}));

    std::vector<std::string> ten(10, data_uri);
    ASSERT_TRUE(gemini().generate_image_multi("p", ten));
    EXPECT_EQ(calls_.back().body["contents"][0]["parts"].size(), 9u);  // eight images and the text
    // With no ratio given, the multi-image call uses 9:16, whereas edit_image used 1:1 in the test
    // above.
    EXPECT_EQ(calls_.back().body["generationConfig"]["imageConfig"]["aspectRatio"], "9:16");
    ASSERT_TRUE(gemini().generate_image("text only"));
    EXPECT_EQ(calls_.back().body["contents"][0]["parts"], Json::array({{{"text", "text only"}}}));

    const size_t before = calls_.size();
    // An input that cannot be loaded, whether a missing file or a 404, ends the call before the
    // model is asked.
    EXPECT_FALSE(gemini().edit_image("/no/such/file.png", "p"));
    EXPECT_FALSE(gemini().edit_image(file_url("missing.png"), "p"));
    EXPECT_EQ(calls_.size(), before);
}

TEST_F(ImageRelay, GeminiReplyForms) {
    struct Case {
        Json reply;
        int images;  // -1: the call fails
    };
    const std::string a = png_bytes(4, 4, Qt::red), b = png_bytes(5, 5, Qt::blue);
    // An image is accepted when the finish reason is STOP, END_TURN or absent. With SAFETY,
    // MAX_TOKENS or IMAGE_SAFETY the call fails even though the reply contains an image. A reply
    // with only the text part fails too, as do a blocked prompt, an empty candidate list and an
    // error.
    const std::vector<Case> cases = {
        {gemini_reply({a, b}, "STOP"), 2},
        {gemini_reply({a}, "END_TURN"), 1},
        {gemini_reply({a}, nullptr), 1},
        {gemini_reply({a}, "STOP", "inline_data"), 1},
        {gemini_reply({a}, "SAFETY"), -1},
        {gemini_reply({a}, "MAX_TOKENS"), -1},
        {gemini_reply({a}, "IMAGE_SAFETY"), -1},
        {gemini_reply({}, "STOP"), -1},
        {{{"promptFeedback", {{"blockReason", "PROHIBITED_CONTENT"}}}, {"candidates", Json::array()}}, -1},
        {{{"candidates", Json::array()}}, -1},
        {{{"error", {{"code", 400}, {"message", "bad"}}}}, -1},
    };
    for (const auto& c : cases) {
        reply_json(c.reply);
        auto r = gemini().generate_image("p");
        if (c.images < 0) {
            EXPECT_FALSE(r) << c.reply.dump();
            // A failed call leaves r empty, so the checks below must not look into it.
            continue;
        }
        ASSERT_TRUE(r) << c.reply.dump();
        ASSERT_EQ((*r)["images"].size(), static_cast<size_t>(c.images));
        EXPECT_EQ(read_file((*r)["images"][0]["local_path"].get<std::string>()), a);
        if (c.images == 2) {
            EXPECT_EQ(read_file((*r)["images"][1]["local_path"].get<std::string>()), b);
            EXPECT_TRUE(text::contains((*r)["images"][1]["local_path"].get<std::string>(), "gemini_native_"));
        }
        EXPECT_EQ((*r)["raw_data"], c.reply);
    }
}

TEST_F(ImageRelay, GeminiKeyPlacementAndRedactedLogs) {
    reply_json(gemini_reply({png_bytes(4, 4)}));
    // The three clients cover the placements in turn: "query" sends the key as a parameter only,
    // "dual" sends it both ways, and "auto" does the same as "dual" once the host is listed in
    // dual_auth_hosts.
    ASSERT_TRUE(gemini("query").generate_image("p"));
    EXPECT_EQ(calls_.back().key_param, kKey);
    EXPECT_EQ(calls_.back().authorization, "");
    ASSERT_TRUE(gemini("dual").generate_image("p"));
    EXPECT_EQ(calls_.back().key_param, kKey);
    EXPECT_EQ(calls_.back().authorization, "Bearer " + kKey);
    GeminiNativeImageAPI auto_dual = gemini("auto");
    auto_dual.dual_auth_hosts = {"127.0.0.1"};
    ASSERT_TRUE(auto_dual.generate_image("p"));
    EXPECT_EQ(calls_.back().key_param, kKey);
    EXPECT_EQ(calls_.back().authorization, "Bearer " + kKey);

    // Failures name the URL with its key hidden.
    TempDir logs;
    const auto log_file = logs.path() / "diag.log";
    diag::set_log_file(log_file);
    // Two kinds of failure are logged, an error status and a refused connection. Both use the
    // "query" style, where the key is part of the URL and would show up if the URL were logged as
    // it is.
    reply_json({{"error", {{"message", "quota exhausted"}}}}, 429);
    EXPECT_FALSE(gemini("query").generate_image("p"));
    RefusingPort closed;
    EXPECT_FALSE(gemini("query", closed.base(), 2).generate_image("p"));
    // Takes the log away from this file before it is read and before the temporary directory that
    // holds it goes away.
    diag::set_log_file({});
    const std::string logged = read_file(log_file.string());
    EXPECT_TRUE(text::contains(logged, "quota exhausted")) << logged;
    EXPECT_TRUE(text::contains(logged, "key=***")) << logged;
    // Seeing key=*** is not enough, since another line could still hold the key; its full text
    // must appear nowhere in the log.
    EXPECT_FALSE(text::contains(logged, kKey)) << logged;
    EXPECT_EQ(waits_.back(), 5);  // one connection retry after the retry delay
}

// ------------------------------------------------------------------------------- TLS

TEST_F(ImageRelay, KeysNeverGoToAPlainAddress) {
    FakeServer plain;  // would answer like the relay if anything reached it
    // Atomic because the handler counts on the server's thread while the test reads the value on
    // its own.
    std::atomic<int> hits{0};
    plain.server().Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content(R"({"data":[{"url":"https://x/a.png"}]})", "application/json");
    });
    plain.start();
    const std::string b = plain.base_url();
    // The source image has a proper HTTPS address, so the plain base address is the only thing the
    // clients can object to.
    const std::string src = file_url("a.png");

    // Built directly because seedream() and qwen() always use the fixture's HTTPS address. deps_
    // is the same as in the other tests, so the HTTP client is one that is known to work.
    SeedreamImageAPI sd(kKey, b, "", nullptr, deps_);
    EXPECT_FALSE(sd.edit_image(src, "p"));
    QwenImageEditAPI qw(kKey, b, "", 90, deps_);
    EXPECT_FALSE(qw.edit_image(src, "p"));
    EXPECT_FALSE(gpt(1, b).generate_image("p"));
    EXPECT_FALSE(gemini("dual", b).generate_image("p"));
    // This is the check that matters: a call could also return nothing after having sent the key,
    // so the failed results above do not prove that no request went out.
    EXPECT_EQ(hits.load(), 0);
}
