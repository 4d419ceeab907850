#pragma once
// A fake chat-completion endpoint for tests: one HTTPS server (test CA) answering
// /v1/chat/completions with the text the test's function gives for each prompt, and the engine's
// chat client over the real chat-completion client pointed at it.
#include "engine/neighbours.h"
#include "fakes/fake_server.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorrel::test {

class FakeChatEndpoint {
public:
    // answer(prompt): the reply's content; an empty answer gives HTTP 500.
    explicit FakeChatEndpoint(std::function<std::string(const std::string& prompt)> answer);
    // A chat client whose api() sends to this endpoint (no waits between retries).
    std::shared_ptr<engine::ChatClient> client() const;
    // The prompts received, in order.
    std::vector<std::string> prompts() const;
    // The address the chat client's settings name (".../v1/"), and the CA of its certificate.
    std::string api_base_url() const { return server_.base_url() + "/v1/"; }
    std::filesystem::path ca_file() const { return server_.ca_file(); }

private:
    FakeServer server_{FakeServer::Scheme::Https};
    std::function<std::string(const std::string&)> answer_;
    mutable std::mutex mu_;
    std::vector<std::string> prompts_;
};

}  // namespace quorrel::test
