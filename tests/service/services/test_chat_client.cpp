// The chat-completion client against a scripted fake HTTPS endpoint on 127.0.0.1.
#include "fakes/fake_server.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/api_helper.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

using namespace quorrel;
using namespace quorrel::services;
using quorrel::test::FakeServer;

namespace {

// The tests search for this exact text in request bodies and in the diagnostic log, so it has to
// be distinctive enough not to turn up by chance.
const char* const kKey = "sk-fake0000000000000000000000000000";

// What a request brought along. The target ends in a question mark when there were query
// parameters, so anything put into the address shows up in a plain comparison.
struct Seen {
    Json body;
    std::string authorization;
    std::string target;
};

// The smallest reply with one choice. A finish value of "length" stands for an answer cut off at
// the token limit.
std::string ok_reply(const std::string& content, const std::string& finish = "stop") {
    return Json{{"choices", Json::array({{{"index", 0},
                                          {"finish_reason", finish},
                                          {"message", {{"role", "assistant"}, {"content", content}}}}})}}
        .dump();
}

// Replies are scripted in advance and used up one per request, first in, first out. Requests and
// waits pile up over the whole test, so indices into seen_ count from its beginning, and waits_ is
// cleared between steps that check it.
class ChatEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            // The handler runs on the server's thread while the test fills the script on its own.
            std::lock_guard<std::mutex> lock(mu_);
            // Parsing without exceptions turns a malformed body into a discarded value, which
            // fails the checks later and does not throw inside the handler.
            seen_.push_back({Json::parse(req.body, nullptr, false), req.get_header_value("Authorization"),
                             req.path + (req.params.empty() ? "" : "?")});
            // A request beyond the script gets a bare 500. The client does not retry that, so a
            // surplus request ends quickly and the test can notice it.
            if (script_.empty()) {
                res.status = 500;
                return;
            }
            auto [status, body] = script_.front();
            script_.pop_front();
            res.status = status;
            res.set_content(body, "application/json");
        });
        fake_.start();
        http::ClientOptions opts;
        opts.ca_bundle = fake_.ca_file();
        deps_.http = std::make_shared<http::HttpClient>(opts);
        // Waits are recorded and not slept, which keeps the retry tests fast and makes the delays
        // checkable.
        deps_.sleeper = [this](double s) { waits_.push_back(s); };
    }

    // The base address ends in a slash on purpose: the target must still come out as
    // /v1/chat/completions.
    Json config(const std::string& model = "deepseek-v4-flash", bool thinking = false) const {
        return Json{{"api_key", kKey},     {"base_url", fake_.base_url() + "/v1/"}, {"model", model},
                    {"thinking_enabled", thinking}, {"timeout", 30}};
    }
    // Without a key in the first argument the client takes the one in the configuration.
    DeepSeekAPI client(const std::string& model = "deepseek-v4-flash", bool thinking = false) {
        return DeepSeekAPI(std::nullopt, config(model, thinking), deps_);
    }
    // Adds to the end of the queue, so replies left over from an earlier step would be served
    // first.
    void script(std::initializer_list<std::pair<int, std::string>> replies) {
        std::lock_guard<std::mutex> lock(mu_);
        script_.insert(script_.end(), replies.begin(), replies.end());
    }
    // at() throws when the request never arrived, so a wrong index ends the test with an error and
    // does not read past the end.
    std::string prompt_of(size_t i) const { return seen_.at(i).body["messages"][0]["content"].get<std::string>(); }

    FakeServer fake_{FakeServer::Scheme::Https};
    ClientDeps deps_;
    std::mutex mu_;
    std::deque<std::pair<int, std::string>> script_;
    std::vector<Seen> seen_;
    std::vector<double> waits_;
};

}  // namespace

TEST_F(ChatEndpoint, RequestCarriesModelOptionsAndTheKeyOnlyInItsHeader) {
    struct Case {
        std::string model;
        bool thinking;
        bool disabled_sent;
    };
    // With thinking off, the field is sent as disabled for the v4, chat and reasoner models,
    // whatever the letter case, but not for the coder model. With thinking on, the field is left
    // out altogether.
    const std::vector<Case> cases = {{"deepseek-v4-flash", false, true},
                                     {"DeepSeek-V4-Pro", false, true},
                                     {"deepseek-chat", false, true},
                                     {"deepseek-reasoner", false, true},
                                     {"deepseek-coder", false, false},
                                     {"deepseek-v4-flash", true, false}};
    for (const auto& c : cases) {
        // The spaces around the answer are there to show that the client trims it.
        script({{200, ok_reply("  hello  ")}});
        DeepSeekAPI api = client(c.model, c.thinking);
        EXPECT_EQ(api._chat_completion("Say hi"), "hello");
        const Seen& s = seen_.back();
        EXPECT_EQ(s.body.contains("thinking"), c.disabled_sent) << c.model;
        if (c.disabled_sent) {
            EXPECT_EQ(s.body["thinking"], (Json{{"type", "disabled"}}));
        }
        EXPECT_EQ(s.body["model"], c.model);
        EXPECT_EQ(s.body["max_tokens"], 400);
        EXPECT_EQ(s.body["temperature"], 0.5);
        EXPECT_EQ(s.body["messages"], (Json::array({{{"role", "user"}, {"content", "Say hi"}}})));
        EXPECT_EQ(s.authorization, std::string("Bearer ") + kKey);
        EXPECT_FALSE(text::contains(s.body.dump(), kKey));
        // No question mark at the end means that nothing, the key included, travelled as a query
        // parameter.
        EXPECT_EQ(s.target, "/v1/chat/completions");
    }
    // A key given to the constructor wins over the record's.
    script({{200, ok_reply("x")}});
    DeepSeekAPI own(std::string("sk-other"), config(), deps_);
    EXPECT_EQ(own._chat_completion("p"), "x");
    EXPECT_EQ(seen_.back().authorization, "Bearer sk-other");
}

TEST_F(ChatEndpoint, BusyAndRateLimitedRepliesAreRetried) {
    DeepSeekAPI api = client();
    // One attempt and three retries are the limit, so the fourth reply is the last that can still
    // succeed.
    script({{429, R"({"error":{"message":"Rate limit"}})"}, {429, "{}"}, {429, "{}"}, {200, ok_reply("done")}});
    EXPECT_EQ(api._chat_completion("p"), "done");
    EXPECT_EQ(seen_.size(), 4u);
    EXPECT_EQ(waits_, (std::vector<double>{2, 4, 6}));
    // The failure text of a retried reply stays until the next failure.
    EXPECT_EQ(api.last_error, "DeepSeek 请求过多（429），请稍后再试");

    waits_.clear();
    // Four busy replies use up the attempts. There are again three waits: none follows the last
    // failure.
    script({{503, "busy"}, {503, "busy"}, {503, "busy"}, {503, "busy"}});
    EXPECT_FALSE(api._chat_completion("p"));
    // Four requests from the first call and four from this one.
    EXPECT_EQ(seen_.size(), 8u);
    EXPECT_EQ(waits_, (std::vector<double>{2, 4, 6}));
    EXPECT_EQ(api.last_error, "DeepSeek 服务繁忙（503），请稍后再试");

    // Other statuses are not retried.
    waits_.clear();
    // The message inside error is preferred. A body that is not JSON is quoted as it stands, and
    // JSON without a message leaves just the status. A 500 whose message says "too busy" gets the
    // 503 text, yet it is not retried.
    const std::vector<std::pair<std::pair<int, std::string>, std::string>> errors = {
        {{401, R"({"error":{"message":"Authentication Fails"}})"}, "DeepSeek 密钥无效（401）"},
        {{400, R"({"error":{"message":"Model Not Exist"}})"}, "HTTP 400: Model Not Exist"},
        {{402, "<html>Payment</html>"}, "HTTP 402: <html>Payment</html>"},
        {{500, R"({"error":{"message":"Server too busy now"}})"}, "DeepSeek 服务繁忙（503），请稍后再试"},
        {{500, R"({"detail":1})"}, "HTTP 500"},
    };
    for (const auto& [reply, text] : errors) {
        script({reply});
        EXPECT_FALSE(api._chat_completion("p"));
        EXPECT_EQ(api.last_error, text);
    }
    // Five failures and not a single wait.
    EXPECT_TRUE(waits_.empty());
}

TEST_F(ChatEndpoint, ReplyShapes) {
    DeepSeekAPI api = client();
    // Four calls use these in turn. Empty content falls back on the reasoning text, an answer cut
    // off by length is still returned, an empty choice list gives nothing, and a body that is not
    // JSON counts as a failure.
    script({{200, R"({"choices":[{"message":{"content":"","reasoning_content":"  thought  "}}]})"},
            {200, ok_reply("cut short", "length")},
            {200, R"({"choices":[]})"},
            {200, "not json"}});
    EXPECT_EQ(api._chat_completion("p"), "thought");
    EXPECT_EQ(api._chat_completion("p"), "cut short");
    // Cleared first, so the check after the call shows that the empty choice list wrote no failure
    // text.
    api.last_error = "";
    EXPECT_FALSE(api._chat_completion("p"));
    EXPECT_EQ(api.last_error, "");  // an empty reply is no failure of the request
    EXPECT_FALSE(api._chat_completion("p"));
    EXPECT_TRUE(text::contains(api.last_error, "响应非 JSON: ")) << api.last_error;
}

TEST_F(ChatEndpoint, TransportErrorsAreRetriedAndPlainHttpIsRefused) {
    Json cfg = config();
    // Nothing is expected to listen on port 1. The failed connection goes through the same three
    // waits as a 429.
    cfg["base_url"] = "https://127.0.0.1:1";
    DeepSeekAPI down(std::nullopt, cfg, deps_);
    EXPECT_FALSE(down._chat_completion("p"));
    EXPECT_EQ(waits_, (std::vector<double>{2, 4, 6}));
    EXPECT_FALSE(down.last_error.empty());

    // The key would travel in the clear: no request at all.
    waits_.clear();
    // The port is that of the running fake. The empty waits_ is the telling check: an attempted
    // connection that failed would have been retried with waits, as above.
    cfg["base_url"] = "http://127.0.0.1:" + std::to_string(fake_.port()) + "/v1";
    DeepSeekAPI plain(std::nullopt, cfg, deps_);
    EXPECT_FALSE(plain._chat_completion("p"));
    EXPECT_TRUE(seen_.empty());
    EXPECT_TRUE(waits_.empty());
}

TEST_F(ChatEndpoint, TitlePromptsRetryAndFinishing) {
    DeepSeekAPI api = client();
    // A template with {title} twice gets the title in both places.
    script({{200, ok_reply("Stainless Steel Watch Band Strap")}});
    EXPECT_EQ(api.optimize_title("不锈钢表带", "en", std::string("把「{title}」译成英文（原文：{title}）")),
              "Stainless Steel Watch Band Strap");
    EXPECT_EQ(prompt_of(0), "把「不锈钢表带」译成英文（原文：不锈钢表带）");
    EXPECT_EQ(seen_[0].body["max_tokens"], 400);

    // Another template: the title follows it.
    script({{200, ok_reply("Watch Band")}});
    // A template without the placeholder is not rejected: the title is appended after a blank
    // line.
    api.optimize_title("表带", "en", std::string("写一个英文标题"));
    EXPECT_EQ(prompt_of(1), "写一个英文标题\n\n原标题：表带");
    // No template: the built-in prompt quotes the title; another target asks to optimise.
    script({{200, ok_reply("Watch Band")}, {200, ok_reply("Watch Band")}});
    api.optimize_title("表带");
    EXPECT_TRUE(text::contains(prompt_of(2), "原标题：表带"));
    // Only the target changes here, and with it the built-in prompt.
    api.optimize_title("表带", "zh");
    EXPECT_EQ(prompt_of(3), "请优化以下产品标题：表带");

    // A first title ending in "with": one retry; a shorter retry is discarded ...
    script({{200, ok_reply("Wireless Earbuds with")}, {200, ok_reply("Earbuds")}});
    // The retry has 7 characters against 21, so the first title is kept, trailing "with" included.
    EXPECT_EQ(api.optimize_title("耳机"), "Wireless Earbuds with");
    // Four requests before this step, then the title and its retry, which makes the retry prompt
    // number 5.
    EXPECT_EQ(seen_.size(), 6u);
    EXPECT_TRUE(text::contains(prompt_of(5), "「Wireless Earbuds with」"));
    // ... a longer one replaces it, then the brand prefix and the template maximum apply.
    script({{200, ok_reply("Apple Watch Band with")},
            {200, ok_reply("Apple Watch Band Silicone Sport Strap for Series 9 8 7 Men Women")}});
    auto t = api.optimize_title("苹果表带", "en", std::string("标题长度20-50个字符之间：{title}"));
    ASSERT_TRUE(t);
    // With "for " in front, the title is cut at a whole word to stay within 50 characters: this is
    // 45 long, and " Series" would bring it to 52.
    EXPECT_EQ(*t, "for Apple Watch Band Silicone Sport Strap for");
    EXPECT_TRUE(text::contains(prompt_of(7), "20-50"));
    // A title below the template minimum also asks again.
    script({{200, ok_reply("Short Band")}, {200, ok_reply("Short Band")}});
    // "Short Band" has 10 characters and the template asks for at least 20. The retry is no
    // better, and the short title is returned after that one extra request.
    EXPECT_EQ(api.optimize_title("表带", "en", std::string("长度20-50个字符之间")), "Short Band");
    EXPECT_EQ(seen_.size(), 10u);

    // A failed call gives nothing and its failure text.
    script({{401, "{}"}});
    // A 401 is not retried, so the single scripted reply is enough.
    EXPECT_FALSE(api.optimize_title("表带"));
    EXPECT_EQ(api.last_error, "DeepSeek 密钥无效（401）");
}

TEST_F(ChatEndpoint, PolishAndSkuJobs) {
    DeepSeekAPI api = client();
    // Blank text comes back unchanged, spaces included, and no request is made.
    EXPECT_EQ(api.polish_text("   "), "   ");
    EXPECT_TRUE(seen_.empty());
    script({{200, ok_reply("Polished text.")}});
    EXPECT_EQ(api.polish_text("好产品", "仿写润色，保持原意和格式，适合电商产品描述"), "Polished text.");
    EXPECT_TRUE(text::contains(prompt_of(0), "仿写润色，保持原意和格式，适合电商产品描述\n\n原文：\n好产品\n\n"));
    EXPECT_EQ(seen_[0].body["max_tokens"], 2000);

    // Names: 3 lines back for 4, the fourth from its source line.
    script({{200, ok_reply("1. Black 2pcs\n2. Black 2pcs\n3. \"White\"")}});
    auto names = api.translate_sku_custom_names_to_english({"黑色2个", "黑色两个", "白色", "Grey 灰"}, 20);
    ASSERT_TRUE(names);
    // Numbers and quotes around the lines are removed. The repeated second name gets a 1 to stay
    // unique. The missing fourth is made from its source "Grey 灰" by dropping the Chinese
    // character, which leaves the trailing space.
    EXPECT_EQ(*names, (std::vector<std::string>{"Black 2pcs", "Black 2pcs1", "White", "Grey "}));
    EXPECT_EQ(seen_[1].body["max_tokens"], 420);
    EXPECT_EQ(seen_[1].body["temperature"], 0.35);
    EXPECT_TRUE(text::contains(prompt_of(1), "Numbered input:\n1. 黑色2个\n2. 黑色两个\n3. 白色\n4. Grey 灰"));
    // An empty list is answered with an empty list and without a request; the count below stays at
    // two.
    EXPECT_EQ(api.translate_sku_custom_names_to_english({}), std::vector<std::string>{});
    EXPECT_EQ(seen_.size(), 2u);

    // Codes: a maximum of 5 counts as 8.
    script({{200, ok_reply("Aa-Red-US-L\nAa-Blu-US-L\n@@@")}});
    auto codes = api.shorten_sku_codes({"Aa-Red-UnitedStates-L", "Aa-Blue-UnitedStates-L", "Aa-Gray"}, 5);
    ASSERT_TRUE(codes);
    // Cutting at 8 characters turns "Aa-Red-US-L" into "Aa-Red-U". The third line has no usable
    // character, so the code is made from its position, SKU3.
    EXPECT_EQ(*codes, (std::vector<std::string>{"Aa-Red-U", "Aa-Blu-U", "SKU3"}));
    EXPECT_EQ(seen_[2].body["max_tokens"], 300);
    EXPECT_EQ(seen_[2].body["temperature"], 0.25);
    EXPECT_TRUE(text::contains(prompt_of(2), "at most 8 characters"));

    // Large batches cap max_tokens.
    script({{200, ok_reply("A")}, {200, ok_reply("A")}});
    // One reply line for 30 names is enough here, since the step looks at the request and not at
    // the result.
    api.translate_sku_custom_names_to_english(std::vector<std::string>(30, "x"));
    EXPECT_EQ(seen_[3].body["max_tokens"], 800);
    // A maximum of 0 is not raised to 8 as 5 was; the prompt then speaks of 45 characters.
    api.shorten_sku_codes(std::vector<std::string>(30, "x"), 0);
    EXPECT_EQ(seen_[4].body["max_tokens"], 1200);
    EXPECT_TRUE(text::contains(prompt_of(4), "at most 45 characters"));

    // No reply text: nothing.
    script({{200, ok_reply("")}});
    // A reply with too few lines is filled up from the sources, but a reply without any text gives
    // no list at all.
    EXPECT_FALSE(api.shorten_sku_codes({"a"}));
}

TEST_F(ChatEndpoint, NeitherTheKeyNorHeadersReachTheDiagnosticLog) {
    quorrel::test::TempDir dir;
    const auto log = dir / "diag.log";
    const auto previous = diag::log_file();
    diag::set_log_file(log);
    DeepSeekAPI api = client();
    // The first call takes the 401. The title ends in "with" and asks again, meets the 503, and
    // its retry finds the script empty and gets a 500. Several failure paths thus write to the
    // log.
    script({{401, R"({"error":{"message":"bad key"}})"}, {200, ok_reply("Watch Band with")}, {503, "x"}});
    api._chat_completion("p");
    api.optimize_title("表带");
    Json cfg = config();
    cfg["base_url"] = "https://127.0.0.1:1";
    // Adds the transport failure, whose text comes from the connection and not from a reply.
    DeepSeekAPI(std::nullopt, cfg, deps_)._chat_completion("p");
    // The old path is restored before the checks, and before the temporary folder with the log is
    // removed.
    diag::set_log_file(previous);

    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // This line shows that failures did reach the file; with an empty log the two checks below
    // would pass without proving anything.
    EXPECT_TRUE(quorrel::text::contains(text, "DeepSeek 密钥无效（401）"));
    EXPECT_FALSE(quorrel::text::contains(text, kKey));
    EXPECT_FALSE(quorrel::text::contains(text, "Bearer"));
}
