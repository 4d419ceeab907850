// The batch image-translation client against a fake HTTPS translation service (test CA) on
// 127.0.0.1 that decodes the form as the real service does, checks the signature and answers per
// URL.
#include "fakes/fake_server.h"
#include "foundation/text_util.h"
#include "services/xiangji_translate.h"

#include "fakes/form_fields.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

using namespace quorrel;
using namespace quorrel::services;
using quorrel::test::FakeServer;
using quorrel::test::form_decode;
using quorrel::test::parse_form;

namespace {

// Both keys go to the client and into the signature that the fake recomputes. This one must not
// occur inside the other key or inside the fixed time, because the first test searches the whole
// raw body to show that it is never sent.
const char* const kUserKey = "1234567890";
const char* const kTransKey = "0987654321";
// A fixed clock value makes CommitTime, and the Sign computed from it, the same on each run, so
// the tests can compare them exactly.
constexpr std::int64_t kNow = 1700000123;

// Returns the first value under the name. The marker for a missing field differs from an empty
// string, so a field that was sent empty and one that was left out can be told apart.
std::string field(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& name) {
    for (const auto& [k, v] : fields)
        if (k == name) return v;
    return "<absent>";
}

// One request as the handler saw it. It is stored before the signature is checked, so a refused
// request counts in posts_ as well.
struct Post {
    std::string raw;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::string> urls;  // as the service reads them
};

// The handler installed in SetUp records the post, refuses a wrong signature, then uses reply_ if
// the test has set one, and otherwise answers with a success for the URLs it received.
class TranslateService : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.server().Post("/", [this](const httplib::Request& req, httplib::Response& res) {
            Post p;
            p.raw = req.body;
            p.content_type = req.get_header_value("Content-Type");
            p.fields = parse_form(req.body);
            // parse_form has undone only the form's own encoding here, so a comma inside a URL is
            // still %2C and the split cuts only at the joining commas. Decoding before splitting
            // would break such a URL in two.
            for (const auto& u : text::split(field(p.fields, "Urls"), ",")) p.urls.push_back(form_decode(u));
            size_t index;
            {
                // Append and index are taken under one lock, so index is this post's own place in
                // posts_. The braces release the lock before reply_ runs.
                std::lock_guard<std::mutex> lock(mu_);
                posts_.push_back(p);
                index = posts_.size() - 1;
            }
            // Recomputed from the CommitTime that arrived, not from kNow, so a client running on
            // its real clock would pass this check too.
            const std::string want_sign = md5_hex(field(p.fields, "CommitTime") + "_" + kUserKey + "_" + kTransKey);
            if (field(p.fields, "Sign") != want_sign || field(p.fields, "ImgTransKey") != kTransKey) {
                // The refusal is carried by Code in the body; the HTTP status stays at its
                // default, as with the service errors in the tests below.
                res.set_content(R"({"Code":403,"Message":"bad sign"})", "application/json");
                return;
            }
            if (reply_) {
                auto [status, body] = reply_(index, p);
                res.status = status;
                res.set_content(body, "application/json");
                return;
            }
            res.set_content(translated(p.urls).dump(), "application/json");
        });
        fake_.start();
        // The fake's certificate comes from a test CA, so without this bundle the client would
        // reject the TLS handshake.
        http::ClientOptions opts;
        opts.ca_bundle = fake_.ca_file();
        deps_.http = std::make_shared<http::HttpClient>(opts);
    }

    // Each result holds its own source URL behind a fixed prefix, so a swapped, lost or repeated
    // entry shows up in a plain comparison.
    static Json translated(const std::vector<std::string>& urls) {
        Json content = Json::array();
        for (const auto& u : urls)
            content.push_back({{"Code", 200}, {"SslUrl", "https://out.example/t/" + u}, {"OriginUrl", u}});
        return {{"Code", 200}, {"Message", "ok"}, {"Data", {{"Content", content}}}};
    }

    // Each call builds a fresh API object over the shared deps_, so tests do not pass client state
    // to each other. The slash added to the base URL is left out in the two tests that build their
    // own object, so both spellings are used.
    XiangjiImageTranslateAPI client() {
        XiangjiImageTranslateAPI api(kUserKey, kTransKey, fake_.base_url() + "/", 5.0, deps_);
        api.clock = [] { return kNow; };
        return api;
    }

    // Must stay above deps_: members are destroyed in reverse order of declaration, and the
    // closing order noted there depends on it.
    FakeServer fake_{FakeServer::Scheme::Https};
    ClientDeps deps_;  // its pooled connections close before the server stops
    std::mutex mu_;
    std::vector<Post> posts_;
    // Left empty, it means the normal success answer. When set, it gets the zero-based place of
    // the post and returns the HTTP status and the body; it is not called for a post with a bad
    // signature.
    std::function<std::pair<int, std::string>(size_t, const Post&)> reply_;
};

std::vector<std::string> numbered_urls(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("https://img.example/p/" + std::to_string(i) + ".jpg");
    return out;
}

}  // namespace

TEST_F(TranslateService, TwentyUrlsGoAsEightEightFourAndJoinInOrder) {
    const auto urls = numbered_urls(20);
    // The blanks around the source language are deliberate: the field is expected to arrive as CHS
    // without them.
    auto r = client().translate_batch_urls(urls, " CHS ", "ENG");
    ASSERT_TRUE(r.urls) << r.error;
    EXPECT_EQ(r.error, "");
    ASSERT_EQ(r.urls->size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ((*r.urls)[i], "https://out.example/t/" + urls[i]);

    ASSERT_EQ(posts_.size(), 3u);
    EXPECT_EQ(posts_[0].urls.size(), 8u);
    EXPECT_EQ(posts_[1].urls.size(), 8u);
    EXPECT_EQ(posts_[2].urls.size(), 4u);
    // Two full chunks of eight cover indexes 0 to 15, so the third has to begin with index 16.
    EXPECT_EQ(posts_[2].urls.front(), urls[16]);

    // Fields in the peer's order, signed for the commit time; the user key is never sent.
    const auto& f = posts_[0].fields;
    // Comparing the whole list of names checks the order and also that no optional field, such as
    // NeedRmUrl, is sent when the caller gives none.
    std::vector<std::string> names;
    for (const auto& [k, v] : f) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"Action", "SourceLanguage", "TargetLanguage", "Urls", "ImgTransKey",
                                               "CommitTime", "Sign", "Sync", "NeedWatermark", "Qos"}));
    EXPECT_EQ(field(f, "Action"), "GetImageTranslateBatch");
    EXPECT_EQ(field(f, "SourceLanguage"), "CHS");
    EXPECT_EQ(field(f, "TargetLanguage"), "ENG");
    EXPECT_EQ(field(f, "CommitTime"), std::to_string(kNow));
    EXPECT_EQ(field(f, "Sign"), md5_hex(std::to_string(kNow) + "_1234567890_0987654321"));
    EXPECT_EQ(field(f, "Sync"), "1");
    EXPECT_EQ(field(f, "NeedWatermark"), "0");
    EXPECT_EQ(field(f, "Qos"), "LowLatency");
    EXPECT_FALSE(text::contains(posts_[0].raw, kUserKey));
    EXPECT_EQ(posts_[0].content_type, "application/x-www-form-urlencoded");
}

TEST_F(TranslateService, AFailingSecondChunkDiscardsEverything) {
    reply_ = [](size_t index, const Post& p) -> std::pair<int, std::string> {
        // Index 1 is the second post. Its HTTP status is 200, so the client has to see the failure
        // in the body's Code.
        if (index == 1) return {200, R"({"Code":4001,"Message":"余额不足"})"};
        return {200, translated(p.urls).dump()};
    };
    auto r = client().translate_batch_urls(numbered_urls(20), "CHS", "ENG");
    // The eight results of the first chunk had already arrived, yet the caller gets none of them.
    EXPECT_FALSE(r.urls);
    EXPECT_EQ(r.error, "象寄错误 Code=4001 Message=余额不足");
    EXPECT_EQ(posts_.size(), 2u);  // the third chunk is never sent
}

TEST_F(TranslateService, UrlsWithQueryStringsSurviveTheDoubleEncoding) {
    // The inputs cover a space, the form's own separators, a comma and a non-ASCII character
    // inside a URL, then outer blanks and an empty entry.
    const std::vector<std::string> urls = {"https://img.example/a b.jpg?x=1&y=2,3&z=中", " https://img.example/plain.png ",
                                           "", "https://img.example/?&=,"};
    auto r = client().translate_batch_urls(urls, "CHS", "ENG");
    ASSERT_TRUE(r.urls) << r.error;
    ASSERT_EQ(posts_.size(), 1u);
    EXPECT_EQ(posts_[0].urls, (std::vector<std::string>{"https://img.example/a b.jpg?x=1&y=2,3&z=中",
                                                        "https://img.example/plain.png", "https://img.example/?&=,"}));
    // Four inputs give three results: the empty entry is dropped before sending, so results line
    // up with the URLs sent and not with the caller's list.
    EXPECT_EQ(r.urls->size(), 3u);
    // Encoded once per URL, joined by ",", then encoded again by the form.
    EXPECT_TRUE(text::contains(posts_[0].raw, "Urls=https%253A%252F%252Fimg.example%252Fa%2Bb.jpg%253Fx%253D1%2526y"
                                              "%253D2%252C3%2526z%253D%25E4%25B8%25AD%2Chttps%253A"))
        << posts_[0].raw;
}

TEST_F(TranslateService, OptionalFieldsFollowTheirRules) {
    XiangjiImageTranslateAPI api = client();
    // After the languages come Sync 2, NeedWatermark 1, NeedRmUrl 1, a blank Qos that falls back
    // to LowLatency, and EngineType 3.
    ASSERT_TRUE(api.translate_batch_urls({"https://a/1.jpg"}, "CHS", "ENG", 2, 1, 1, "  ", 3).urls);
    // Here the NeedRmUrl argument is 2 and the engine type is not given; both fields are expected
    // to be missing, not sent with a default.
    ASSERT_TRUE(api.translate_batch_urls({"https://a/1.jpg"}, "CHS", "ENG", 1, 0, 2, "BestQuality").urls);
    const auto& a = posts_[0].fields;
    EXPECT_EQ(field(a, "Sync"), "2");
    EXPECT_EQ(field(a, "NeedWatermark"), "1");
    EXPECT_EQ(field(a, "Qos"), "LowLatency");
    EXPECT_EQ(a[a.size() - 2], (std::pair<std::string, std::string>{"NeedRmUrl", "1"}));
    EXPECT_EQ(a.back(), (std::pair<std::string, std::string>{"EngineType", "3"}));
    const auto& b = posts_[1].fields;
    EXPECT_EQ(field(b, "Qos"), "BestQuality");
    EXPECT_EQ(field(b, "NeedRmUrl"), "<absent>");
    EXPECT_EQ(field(b, "EngineType"), "<absent>");
}

TEST_F(TranslateService, PerImageResultsAndReplyFailures) {
    reply_ = [](size_t, const Post&) -> std::pair<int, std::string> {
        // The five entries are: both addresses, where SslUrl wins and is trimmed; only Url; a
        // success without an address; a failed image; and an entry that is no object. The last
        // three become empty results in their places, and the batch still succeeds.
        Json content = Json::array({
            {{"Code", 200}, {"SslUrl", " https://ssl/1.jpg "}, {"Url", "http://plain/1.jpg"}},
            {{"Code", 200}, {"Url", "http://plain/2.jpg"}},
            {{"Code", 200}},
            {{"Code", 5001}, {"OriginUrl", "https://img/4.jpg"}},
            42,
        });
        return {200, Json{{"Code", 200}, {"Data", {{"Content", content}}}}.dump()};
    };
    auto r = client().translate_batch_urls(numbered_urls(5), "CHS", "ENG");
    ASSERT_TRUE(r.urls) << r.error;
    EXPECT_EQ(*r.urls, (std::vector<std::optional<std::string>>{"https://ssl/1.jpg", "http://plain/2.jpg", std::nullopt,
                                                                std::nullopt, std::nullopt}));

    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    // The body has 306 characters, and the expected error quotes only the first 200 of them, the
    // tag plus 194 x's.
    const std::string html = "<html>" + std::string(300, 'x');
    const std::vector<Case> cases = {
        {502, html, "响应非 JSON: HTTP 502 " + html.substr(0, 200)},
        {200, R"({"Code":"200","Message":"text code"})", "象寄错误 Code=200 Message=text code"},
        {200, R"({"Code":500})", "象寄错误 Code=500 Message="},
        {200, R"({"Code":200})", "象寄返回 Data.Content 格式异常"},
        {200, R"({"Code":200,"Data":{"Content":{}}})", "象寄返回 Data.Content 格式异常"},
        {200, R"({"Code":200,"Data":{"Content":["req-1","req-2"]}})", "异步模式返回 RequestId 列表，请使用 Sync=1 同步模式"},
        {200, R"({"Code":200,"Data":{"Content":[{"Code":200,"Url":"u"}]}})", "结果数 1 与请求数 2 不一致"},
    };
    for (const auto& c : cases) {
        // Capturing c by reference is enough, since the call below finishes within this pass of
        // the loop and the next pass replaces reply_.
        reply_ = [&c](size_t, const Post&) -> std::pair<int, std::string> { return {c.status, c.body}; };
        // Two URLs fit in one chunk, and the last case needs them: its single result must not be
        // matched to two requests.
        auto bad = client().translate_batch_urls(numbered_urls(2), "CHS", "ENG");
        EXPECT_FALSE(bad.urls) << c.body;
        EXPECT_EQ(bad.error, c.error);
    }
}

TEST_F(TranslateService, TransportFailureBecomesAnErrorText) {
    // The address is read while the server still runs; after the stop nothing answers there.
    const std::string base = fake_.base_url();
    fake_.stop();
    XiangjiImageTranslateAPI api(kUserKey, kTransKey, base, 2.0, deps_);
    auto r = api.translate_batch_urls({"https://a/1.jpg"}, "CHS", "ENG");
    EXPECT_FALSE(r.urls);
    // Only the fixed part of the message is compared, because the rest depends on the transport
    // error.
    EXPECT_TRUE(text::contains(r.error, "网络请求失败: ")) << r.error;
}

TEST_F(TranslateService, KeysAndSignatureNeverGoToAPlainAddress) {
    FakeServer plain;  // would take the form if it were sent
    // Atomic because the handler counts on a server thread while the test thread reads.
    std::atomic<int> posts{0};
    plain.server().Post("/", [&](const httplib::Request&, httplib::Response& res) {
        ++posts;
        // The answer would be a valid success, so an empty result can only come from the client
        // refusing the address itself.
        res.set_content(translated({"https://a/1.jpg"}).dump(), "application/json");
    });
    plain.start();
    XiangjiImageTranslateAPI api(kUserKey, kTransKey, plain.base_url(), 5.0, deps_);
    auto r = api.translate_batch_urls({"https://a/1.jpg"}, "CHS", "ENG");
    EXPECT_FALSE(r.urls);
    EXPECT_EQ(r.error, "象寄 base_url 必须是 https 地址");
    EXPECT_EQ(posts.load(), 0);
}
