#pragma once
// A fake workflow service over HTTPS on 127.0.0.1 (test CA): the token endpoint verifies the
// client's RS256 JWT with the public half of a key made for the test run and answers with an
// access token; the run endpoint records every run and answers from a script (a queue of replies,
// else a handler of the run's body); the file upload records the file and gives an id; result
// files are served under /files/. Everything received is kept for the test to check.
#include "fakes/fake_server.h"
#include "foundation/json_util.h"
#include "services/coze_workflow.h"
#include "support/test_env.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quorrel::test {

// An RSA key pair made once per test run, as PEM texts.
struct WorkflowTestKey {
    std::string private_pkcs8;
    std::string private_pkcs1;
    std::string public_pem;
};
const WorkflowTestKey& workflow_test_key();
// URL-safe Base64 without padding, decoded.
std::string b64url_decode(std::string s);
// Our own check of a compact RS256 JWT against the test key's public half.
bool verify_rs256(const std::string& jwt);
// Part `index` (0 header, 1 claims) of a compact JWT as JSON.
Json jwt_part(const std::string& jwt, int index);
// A successful run reply around `data`.
Json workflow_ok(const Json& data);

class FakeWorkflowService {
public:
    static constexpr const char* kAppId = "1234567890";
    static constexpr const char* kKid = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abcde";
    static constexpr const char* kGeminiId = "7000000000000000001";
    static constexpr const char* kGptImage2Id = "7000000000000000002";
    static constexpr const char* kSeedreamId = "7000000000000000003";
    static constexpr const char* kWhitebgId = "7000000000000000004";
    static constexpr const char* kOcrId = "7000000000000000005";
    static constexpr const char* kFileId = "file-77";

    using Reply = std::function<void(httplib::Response&)>;
    // Answers one run from its body (workflow_id, parameters).
    using RunHandler = std::function<void(const Json& body, httplib::Response&)>;
    struct Seen {
        std::string path;
        std::string authorization;
        std::string referer;
        Json body;
        std::string raw;  // uploads: "<file name>|<bytes>"
    };

    FakeWorkflowService();  // serving when constructed

    std::string base_url() const { return server_.base_url(); }
    int port() const { return server_.port(); }
    std::filesystem::path ca_file() const { return server_.ca_file(); }
    FakeServer& fake() { return server_; }
    // The app's private key file (PKCS#8 PEM).
    std::filesystem::path key_file() const { return key_file_; }

    // Client settings pointing here; the image bed record decides the success test.
    services::CozeClientSettings settings(const Json& imagebed_config = Json::object()) const;
    // The installation settings records COZE_CONFIG and COZE_BG_WORKFLOW_IDS pointing here.
    Json install_settings() const;

    static Reply json_reply(const Json& body, int status = 200);

    // ---- what the service received and how it answers (guard with mu) ----
    std::mutex mu;
    std::vector<std::string> jwts;
    std::vector<Json> token_bodies;
    std::deque<Reply> token_replies;  // next token answers; then fresh tokens "tok-<n>"
    int token_count = 0;
    std::deque<Reply> run_replies;    // next run answers; the last one repeats
    RunHandler on_run;                // used when run_replies is empty; none: HTTP 500
    std::vector<Seen> runs;
    std::vector<Seen> uploads;
    std::deque<Reply> download_replies;  // next /files/ answers; then a few PNG bytes
    std::vector<Seen> downloads;

    // Runs received so far (a copy, under the lock).
    std::vector<Seen> runs_snapshot();

private:
    FakeServer server_{FakeServer::Scheme::Https};
    TempDir dir_;
    std::filesystem::path key_file_;
};

}  // namespace quorrel::test
