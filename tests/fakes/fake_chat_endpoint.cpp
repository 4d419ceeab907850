/*
 * Connects the real chat-completion client to a scripted answer function over local HTTPS. The
 * server takes the prompt out of a request, records it and wraps the function's text in a
 * completion reply, while client() builds a client that trusts the server's certificate.
 */
#include "fakes/fake_chat_endpoint.h"

#include "foundation/http_client.h"
#include "services/api_helper.h"

namespace quorrel::test {

namespace {

// Serves callers that go through api(); optimize_title() gives no title and sends nothing to the
// endpoint.
class EndpointChat : public engine::ChatClient {
public:
    explicit EndpointChat(std::unique_ptr<services::DeepSeekAPI> api) : api_(std::move(api)) {}
    std::optional<std::string> optimize_title(const std::string&, const std::optional<std::string>&) override {
        return std::nullopt;
    }
    std::string last_error() const override { return ""; }
    services::DeepSeekAPI* api() override { return api_.get(); }

private:
    std::unique_ptr<services::DeepSeekAPI> api_;
};

}  // namespace

FakeChatEndpoint::FakeChatEndpoint(std::function<std::string(const std::string&)> answer) : answer_(std::move(answer)) {
    server_.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
        const Json body = Json::parse(req.body, nullptr, false);
        std::string prompt;
        // Only the last message counts as the prompt. A body that isn't JSON or has no messages
        // leaves it empty, and it is still recorded and answered.
        if (body.is_object() && body.contains("messages") && body["messages"].is_array() && !body["messages"].empty())
            prompt = body["messages"].back().value("content", "");
        std::string reply;
        {
            // The lock ends before answer_ runs, so the test's function may call prompts() without
            // a deadlock.
            std::lock_guard lock(mu_);
            prompts_.push_back(prompt);
        }
        reply = answer_(prompt);
        if (reply.empty()) {
            res.status = 500;
            return;
        }
        res.set_content(Json{{"choices", Json::array({{{"index", 0},
                                                       {"finish_reason", "stop"},
                                                       {"message", {{"role", "assistant"}, {"content", reply}}}}})}}
                            .dump(),
                        "application/json");
    });
    server_.start();
}

std::shared_ptr<engine::ChatClient> FakeChatEndpoint::client() const {
    services::ClientDeps deps;
    http::ClientOptions opts;
    opts.ca_bundle = server_.ca_file();
    deps.http = std::make_shared<http::HttpClient>(opts);
    // The sleeper returns at once, so retries after a 500 cost a test no waiting time.
    deps.sleeper = [](double) {};
    const Json cfg{{"api_key", "sk-fake0000000000000000000000000000"},
                   {"base_url", server_.base_url() + "/v1/"},
                   {"model", "deepseek-v4-flash"},
                   {"timeout", 30}};
    return std::make_shared<EndpointChat>(std::make_unique<services::DeepSeekAPI>(std::nullopt, cfg, deps));
}

std::vector<std::string> FakeChatEndpoint::prompts() const {
    std::lock_guard lock(mu_);
    return prompts_;
}

}  // namespace quorrel::test
