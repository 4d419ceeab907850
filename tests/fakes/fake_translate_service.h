#pragma once
// A fake image-translation service for tests: one HTTPS server (test CA) that decodes the form
// posts as the real service does, refuses a wrong signature or key, records every request and
// answers per URL through a rule the test sets (default: no translation for any image).
#include "fakes/fake_server.h"
#include "foundation/json_util.h"
#include "services/service_http.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::test {

class FakeTranslateService {
public:
    static constexpr const char* kUserKey = "fake-user-key-0001";
    static constexpr const char* kTransKey = "fake-trans-key-0002";

    struct Post {
        std::vector<std::pair<std::string, std::string>> fields;  // decoded, in order
        std::vector<std::string> urls;                            // as the service reads them
        std::string field(const std::string& name) const;         // "<absent>" when missing
    };

    FakeTranslateService();

    // The account record (user_key, img_trans_key) of this service.
    Json account() const { return {{"user_key", kUserKey}, {"img_trans_key", kTransKey}}; }
    std::string base_url() const { return server_.base_url(); }
    std::filesystem::path ca_file() const { return server_.ca_file(); }
    // Client dependencies trusting this server's CA.
    services::ClientDeps deps() const;

    // URL -> translated address, or none (the image failed). Unset: every image fails.
    void set_rule(std::function<std::optional<std::string>(const std::string& url)> rule);
    // Every later request answers with this service error (Code 4001).
    void fail_with(const std::string& message);

    std::vector<Post> posts() const;
    // Every URL sent, over all requests, in order.
    std::vector<std::string> sent_urls() const;
    // Requests refused for a wrong signature or key.
    int refused() const;

private:
    FakeServer server_{FakeServer::Scheme::Https};
    mutable std::mutex mu_;
    std::vector<Post> posts_;
    std::function<std::optional<std::string>(const std::string&)> rule_;
    std::string fail_;
    int refused_ = 0;
};

}  // namespace quorrel::test
