/*
 * Serves token, run, upload and download endpoints from one HTTPS server and keeps what each
 * receives in public members guarded by mu. A client signs a JWT with the key file written by the
 * constructor, trades it for a token, then posts runs, whose answers come from the test's script.
 * The free functions make the key pair and take JWTs apart, for the token endpoint and for tests
 * alike. settings() and install_settings() describe the running server in two forms, so the server
 * is started in the constructor, before either can be called.
 */
#include "fakes/fake_workflow_service.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>

namespace quorrel::test {

namespace fs = std::filesystem;

// The key is generated inside the initializer of a local static, so concurrent first callers wait
// for the same pair, and the key file and verify_rs256() agree for the whole process.
const WorkflowTestKey& workflow_test_key() {
    static const WorkflowTestKey key = [] {
        WorkflowTestKey k;
        EVP_PKEY* pkey = EVP_RSA_gen(2048);
        auto to_text = [](BIO* b) {
            char* data = nullptr;
            // data points into the BIO's own buffer, so the text is copied before the BIO is
            // freed.
            long len = BIO_get_mem_data(b, &data);
            std::string s(data, static_cast<size_t>(len));
            BIO_free(b);
            return s;
        };
        BIO* b = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(b, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        k.private_pkcs8 = to_text(b);
        b = BIO_new(BIO_s_mem());
        // The traditional writer gives the PKCS#1 form for an RSA key, while the call above writes
        // PKCS#8; both texts hold the same key.
        PEM_write_bio_PrivateKey_traditional(b, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        k.private_pkcs1 = to_text(b);
        b = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(b, pkey);
        k.public_pem = to_text(b);
        EVP_PKEY_free(pkey);
        return k;
    }();
    return key;
}

std::string b64url_decode(std::string s) {
    // Turns the URL-safe alphabet back into the standard one; the missing padding is then
    // restored, because EVP_DecodeBlock takes whole groups of four characters.
    for (auto& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (s.size() % 4) s += '=';
    std::string out(s.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                            static_cast<int>(s.size()));
    // Characters outside the alphabet give an empty string, which callers see as a bad signature
    // or unparsable JSON.
    if (n < 0) return {};
    size_t pad = 0;
    while (pad < 2 && !s.empty() && s[s.size() - 1 - pad] == '=') ++pad;
    // EVP_DecodeBlock counts padding as zero bytes, so they are cut off here: "QQ" becomes "QQ==",
    // decodes to 3 bytes, and less 2 for padding leaves the single byte "A".
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

bool verify_rs256(const std::string& jwt) {
    const size_t d1 = jwt.find('.'), d2 = jwt.rfind('.');
    // Rejects text with fewer than two dots, including the empty string the token endpoint passes
    // when there is no Bearer header.
    if (d1 == std::string::npos || d1 == d2) return false;
    // The signature covers the encoded header and claims with the dot between them, exactly as
    // sent, so they are not decoded first. What the claims say is not examined here; jwt_part()
    // reads them.
    const std::string input = jwt.substr(0, d2);
    const std::string sig = b64url_decode(jwt.substr(d2 + 1));
    const auto& pem = workflow_test_key().public_pem;
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* pub = PEM_read_bio_PUBKEY(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // OpenSSL returns 1 for success, 0 for a mismatch and may return a negative value on error,
    // hence the comparison with 1 rather than a truth test.
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                               reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pub);
    return ok;
}

Json jwt_part(const std::string& jwt, int index) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = jwt.find('.', start);
        parts.push_back(jwt.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // at() throws std::out_of_range when the token has too few parts; a part that is not JSON
    // gives a discarded value instead.
    return Json::parse(b64url_decode(parts.at(static_cast<size_t>(index))), nullptr, false);
}

Json workflow_ok(const Json& data) { return {{"code", 0}, {"msg", "Success"}, {"data", data}}; }

FakeWorkflowService::Reply FakeWorkflowService::json_reply(const Json& body, int status) {
    // The body is captured by value, so the reply can wait in a queue and be used repeatedly after
    // the caller's JSON is gone.
    return [body, status](httplib::Response& res) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    };
}

FakeWorkflowService::FakeWorkflowService() {
    key_file_ = dir_.path() / "app_key.pem";
    {
        // The inner scope closes the stream, so the key is fully written before its permissions
        // are narrowed and a client can read it.
        std::ofstream out(key_file_, std::ios::binary);
        out << workflow_test_key().private_pkcs8;
    }
    fs::permissions(key_file_, fs::perms::owner_read | fs::perms::owner_write);
    auto& srv = server_.server();
    srv.Post("/api/permission/oauth2/token", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mu);
        const std::string auth = req.get_header_value("Authorization");
        const std::string jwt = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : std::string();
        // Recorded before the check, so jwts and token_bodies also hold rejected attempts, with an
        // empty string where no Bearer token came.
        jwts.push_back(jwt);
        token_bodies.push_back(Json::parse(req.body, nullptr, false));
        // A bad signature is answered before the queue is looked at, so it does not use up a
        // scripted reply.
        if (!verify_rs256(jwt)) {
            res.status = 401;
            res.set_content(R"({"error":"invalid_signature"})", "application/json");
            return;
        }
        if (!token_replies.empty()) {
            auto r = token_replies.front();
            token_replies.pop_front();
            r(res);
            return;
        }
        // Counts only the tokens made here, not scripted replies, so the first one is "tok-1"
        // whatever was queued before it.
        ++token_count;
        json_reply({{"access_token", "tok-" + std::to_string(token_count)}, {"expires_in", 900}})(res);
    });
    srv.Post("/v1/workflow/run", [this](const httplib::Request& req, httplib::Response& res) {
        Reply r;
        RunHandler h;
        const Json body = Json::parse(req.body, nullptr, false);
        {
            std::lock_guard<std::mutex> lock(mu);
            runs.push_back({req.path, req.get_header_value("Authorization"), "", body, req.body});
            if (!run_replies.empty()) {
                r = run_replies.front();
                // The last reply stays in the queue: with A and B queued, runs get A, B, B and so
                // on. The queue therefore does not empty by itself, and on_run is reached only if
                // the test left it empty or clears it.
                if (run_replies.size() > 1) run_replies.pop_front();
            } else {
                h = on_run;
            }
        }
        // Outside the lock: a reply may take its time.
        if (r)
            r(res);
        else if (h)
            h(body, res);
        else
            res.status = 500;
    });
    srv.Post("/v1/files/upload", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mu);
        Seen s{req.path, req.get_header_value("Authorization"), "", nullptr, ""};
        // Without a part named "file" raw stays empty, but the upload is still recorded and gets
        // the same id.
        if (req.has_file("file")) {
            const auto f = req.get_file_value("file");
            s.raw = f.filename + "|" + f.content;
        }
        uploads.push_back(s);
        json_reply({{"code", 0}, {"msg", ""}, {"data", {{"id", kFileId}}}})(res);
    });
    srv.Get(R"(/files/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mu);
        downloads.push_back({req.path, req.get_header_value("Authorization"), req.get_header_value("Referer"), nullptr, ""});
        // Unlike run replies, each of these is used once. They run under mu, so a queued reply
        // here must not lock it.
        if (!download_replies.empty()) {
            auto r = download_replies.front();
            download_replies.pop_front();
            r(res);
            return;
        }
        // 15 is the byte count of the literal, one for \x89 and 14 for the rest; change both
        // together.
        res.set_content(std::string("\x89PNG fake bytes", 15), "image/png");
    });
    server_.start();
}

services::CozeClientSettings FakeWorkflowService::settings(const Json& imagebed_config) const {
    services::CozeClientSettings s;
    const std::string base = base_url();
    s.config = {{"app_id", kAppId},
                {"kid", kKid},
                {"private_key_url", key_file_.string()},
                {"token_url", base + "/api/permission/oauth2/token"},
                {"workflow_api_url", base + "/v1/workflow/run"},
                {"file_upload_url", base + "/v1/files/upload"},
                {"main_workflow_id", kGeminiId},
                {"timeout_sec", 300},
                {"max_retries", 2}};
    s.bg_workflow_ids = {{"gemini", kGeminiId},
                         {"gpt_image2", kGptImage2Id},
                         {"seedream", kSeedreamId},
                         {"whitebg", kWhitebgId},
                         {"sku_cutout", kWhitebgId}};
    s.sku_cutout_workflow_id = kWhitebgId;
    s.ocr_workflow_id = kOcrId;
    s.imagebed_config = imagebed_config;
    s.key_fallback_dir = dir_.path() / "cozeSDK";
    return s;
}

// The three addresses here are the bare base URL, whereas settings() gives the full path of each
// endpoint.
Json FakeWorkflowService::install_settings() const {
    return {{"COZE_CONFIG",
             {{"app_id", kAppId},
              {"kid", kKid},
              {"private_key_url", key_file_.string()},
              {"token_url", base_url()},
              {"workflow_api_url", base_url()},
              {"file_upload_url", base_url()},
              {"main_workflow_id", kGeminiId}}},
            {"COZE_BG_WORKFLOW_IDS",
             {{"gemini", kGeminiId},
              {"gpt_image2", kGptImage2Id},
              {"seedream", kSeedreamId},
              {"whitebg", kWhitebgId},
              {"sku_cutout", kWhitebgId}}},
            {"COZE_OCR_WORKFLOW_ID", kOcrId}};
}

std::vector<FakeWorkflowService::Seen> FakeWorkflowService::runs_snapshot() {
    std::lock_guard<std::mutex> lock(mu);
    return runs;
}

}  // namespace quorrel::test
