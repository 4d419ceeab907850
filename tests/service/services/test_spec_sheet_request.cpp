// The specification sheet's own chat request against a fake HTTPS endpoint: what is sent (key,
// model, thinking switch, prompt), one attempt only, and the replies that give nothing.
#include "fakes/fake_server.h"
#include "services/api_helper.h"
#include "services/spec_pdf.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

using namespace quorrel;
using namespace quorrel::services;
using quorrel::test::FakeServer;

namespace {

// Puts the text at choices[0].message.content of a minimal completion body. dump() escapes the
// quotes, so a JSON record passed as content reaches the client as a string, not as nested JSON.
std::string reply_with(const std::string& content) {
    return Json{{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}}.dump();
}

// Queue a reply in script_ before each call that should reach the server. The handler takes
// replies from the front and records body and key at the same index of bodies_ and auth_. With
// nothing queued it answers 500, so an unplanned extra request is still counted.
class SpecRequest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mu_);
            // With exceptions off, a malformed body becomes a discarded value instead of throwing
            // inside the server's handler.
            bodies_.push_back(Json::parse(req.body, nullptr, false));
            auth_.push_back(req.get_header_value("Authorization"));
            auto [status, body] = script_.empty() ? std::make_pair(500, std::string()) : script_.front();
            if (!script_.empty()) script_.pop_front();
            res.status = status;
            res.set_content(body, "application/json");
        });
        fake_.start();
        http::ClientOptions opts;
        // Without this CA file the client could not verify the fake's certificate and the HTTPS
        // calls would fail before reaching the handler.
        opts.ca_bundle = fake_.ca_file();
        deps_.http = std::make_shared<http::HttpClient>(opts);
    }
    DeepSeekAPI client(const std::string& model, bool thinking = false, const std::string& base = "") {
        // The default base ends in a slash, so a request reaches the route only if the client
        // joins the paths without doubling it.
        Json cfg{{"api_key", "sk-test"},
                 {"base_url", base.empty() ? fake_.base_url() + "/v1/" : base},
                 {"model", model},
                 {"thinking_enabled", thinking}};
        return DeepSeekAPI(std::nullopt, cfg, deps_);
    }

    FakeServer fake_{FakeServer::Scheme::Https};
    ClientDeps deps_;
    // Handlers run on the server's threads. The tests read the vectors without the lock, but only
    // after the call they check has returned.
    std::mutex mu_;
    std::deque<std::pair<int, std::string>> script_;
    std::vector<Json> bodies_;
    std::vector<std::string> auth_;
};

const Json kAttrs = {{"材质", "不锈钢"}, {"重量", "500 g"}};

}  // namespace

TEST_F(SpecRequest, SendsOneRequestAndReadsTheRecord) {
    // The record sits between two pieces of prose, so it has to be cut out of the text before
    // parsing. The "NoBrand" entry must be dropped, which leaves Material as the one parameter.
    script_.push_back({200, reply_with("Here you go: {\"features\":[\"Durable\"],\"params\":{\"Material\":\"Stainless "
                                       "Steel\",\"Brand\":\"NoBrand\"},\"package\":\"1x Watch\"} Enjoy.")});
    auto spec = generate_spec_with_deepseek(kAttrs, client("deepseek-v4-flash"), deps_);
    // Has to be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(spec);
    EXPECT_EQ((*spec)["params"].dump(), R"({"Material":"Stainless Steel"})");
    ASSERT_EQ(bodies_.size(), 1u);
    EXPECT_EQ(auth_[0], "Bearer sk-test");
    EXPECT_EQ(bodies_[0]["model"], "deepseek-v4-flash");
    EXPECT_EQ(bodies_[0]["thinking"], (Json{{"type", "disabled"}}));
    EXPECT_EQ(bodies_[0]["messages"][0]["role"], "user");
    EXPECT_EQ(bodies_[0]["messages"][0]["content"], _build_spec_prompt(kAttrs));
}

TEST_F(SpecRequest, ThinkingSwitchByModel) {
    struct Case {
        std::string model;
        bool thinking;
        // Tells whether the "thinking" key is expected at all. It is sent only to switch thinking
        // off: the mixed-case name still matches, a request with thinking on leaves the key out,
        // and an unrelated model gets no key even with thinking off.
        bool disabled_sent;
    } cases[] = {{"deepseek-chat", false, true}, {"DeepSeek-V4-Pro", false, true}, {"deepseek-v4-flash", true, false},
                 {"other-model", false, false}};
    for (const auto& c : cases) {
        script_.push_back({200, reply_with("{\"package\":\"x\"}")});
        ASSERT_TRUE(generate_spec_with_deepseek(kAttrs, client(c.model, c.thinking), deps_)) << c.model;
        EXPECT_EQ(bodies_.back().contains("thinking"), c.disabled_sent) << c.model;
    }
}

TEST_F(SpecRequest, FailuresGiveNothingWithoutRetry) {
    // Empty attributes end the call before any request, which the empty bodies_ confirms.
    EXPECT_FALSE(generate_spec_with_deepseek(Json::object(), client("deepseek-chat"), deps_));
    EXPECT_TRUE(bodies_.empty());

    script_.push_back({503, "{}"});
    EXPECT_FALSE(generate_spec_with_deepseek(kAttrs, client("deepseek-chat"), deps_));
    EXPECT_EQ(bodies_.size(), 1u);  // one attempt only

    script_.push_back({200, R"({"no_choices":true})"});
    EXPECT_FALSE(generate_spec_with_deepseek(kAttrs, client("deepseek-chat"), deps_));
    // Two separate objects in one reply are ambiguous, so the result is nothing rather than the
    // first object.
    script_.push_back({200, reply_with("{\"a\":1} {\"b\":2}")});
    EXPECT_FALSE(generate_spec_with_deepseek(kAttrs, client("deepseek-chat"), deps_));

    // The key never travels over plain HTTP.
    const size_t before = bodies_.size();
    EXPECT_FALSE(generate_spec_with_deepseek(kAttrs, client("deepseek-chat", false, "http://127.0.0.1:1/v1"), deps_));
    EXPECT_EQ(bodies_.size(), before);
}
