#include "services/coze_workflow.h"

#include "foundation/config.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "platform/platform.h"
#include "services/image_download.h"
#include "services/image_model_common.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace quorrel::services {
namespace {

const char* const kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";
const char* const kImageAccept = "image/*,*/*;q=0.8";
const char* const kPkcs8Begin = "-----BEGIN PRIVATE KEY-----";
const char* const kPkcs8End = "-----END PRIVATE KEY-----";
constexpr double kKeyCacheSeconds = 86400;
constexpr double kTokenMinimumLeft = 120;
// A workflow attempt lasts at most its connection plus this many time-outs.
constexpr double kWorkflowAttemptTimeouts = 2;

using text::starts_with;

using text::begins_http;

using text::lower_ascii;

// A transport failure inside a workflow attempt (no connection, a time-out, a reply that is not
// JSON); it becomes "工作流请求异常" on the last attempt.
struct TransportFailure {
    std::string text;
};

std::string base64url(std::string_view data) {
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    while (i + 2 < data.size()) {
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                     static_cast<unsigned char>(data[i + 2]);
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += tbl[v & 63];
        i += 3;
    }
    if (i + 1 == data.size()) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
    } else if (i + 2 == data.size()) {
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
    }
    return out;
}

// 32 lower-case hexadecimal digits of a random (version 4) UUID.
std::string uuid4_hex() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw CozeWorkflowError("随机数生成失败（JWT jti）");
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// RS256 signature of the text with the PEM key. Throws CozeWorkflowError without key material
// in the message.
std::string rs256_sign(const std::string& pem, std::string_view signing_input) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) throw CozeWorkflowError("RS256 签名失败：无法读取私钥");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    if (!key) throw CozeWorkflowError("RS256 签名失败：私钥不是有效的 PEM 私钥");
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) throw CozeWorkflowError("RS256 签名失败：私钥不是 RSA 密钥");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t len = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(signing_input.data()),
                       signing_input.size()) != 1)
        throw CozeWorkflowError("RS256 签名失败：OpenSSL EVP 签名组件不可用");
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) != 1)
        throw CozeWorkflowError("RS256 签名失败：OpenSSL EVP 签名组件不可用");
    sig.resize(len);
    return sig;
}

// A bare Base64 body becomes a PEM block. A text that already has PEM armour of any kind
// ("-----BEGIN RSA PRIVATE KEY-----" as well) keeps it.
std::string normalise_pem(std::string text) {
    if (text.find(kPkcs8Begin) == std::string::npos && text.find("-----BEGIN ") == std::string::npos)
        text = std::string(kPkcs8Begin) + "\n" + text;
    if (text.find(kPkcs8End) == std::string::npos && text.find("-----END ") == std::string::npos)
        text += std::string("\n") + kPkcs8End;
    return text;
}

std::string int_text(long long v) { return std::to_string(v); }

std::vector<std::string> image_bed_host_labels(const Json& imagebed) {
    std::vector<std::string> out;
    for (const auto& v : {json::get_string(imagebed, "base_url"), json::get_string(imagebed, "upload_url"),
                          json::get_string(json::get_or_null(imagebed, "tencent_cos"), "public_domain")}) {
        std::string h = url_host(text::trim(v));
        if (!h.empty() && std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
    }
    return out;
}

// The relay setting as a bare domain: an address with a scheme gives its host.
std::string relay_domain_of(const std::string& setting) {
    const std::string t = lower_ascii(text::trim(setting));
    if (t.find("://") != std::string::npos) return url_host(t);
    std::string d = t.substr(0, t.find('/'));
    while (!d.empty() && d.front() == '.') d.erase(d.begin());
    return d;
}

const std::string& installed_relay_domain() {
    static const std::string domain = relay_domain_of(json::get_string(config::COZE_CONFIG(), "image_relay_domain"));
    return domain;
}

const std::vector<std::string>& default_image_labels() {
    static const std::vector<std::string> labels = [] {
        std::vector<std::string> l = image_bed_host_labels(config::IMAGEBED_CONFIG());
        if (!installed_relay_domain().empty()) l.push_back(installed_relay_domain());
        return l;
    }();
    return labels;
}

const std::vector<std::string>& default_asset_domains_with_relay() {
    static const std::vector<std::string> domains = [] {
        std::vector<std::string> d = coze_default_asset_domains();
        if (!installed_relay_domain().empty()) d.push_back(installed_relay_domain());
        return d;
    }();
    return domains;
}

// Trailing "." "," ";" "，" "；" removed.
std::string strip_trailing_punct(std::string s) {
    for (;;) {
        if (!s.empty() && (s.back() == '.' || s.back() == ',' || s.back() == ';')) {
            s.pop_back();
        } else if (s.size() >= 3 && (s.compare(s.size() - 3, 3, "，") == 0 || s.compare(s.size() - 3, 3, "；") == 0)) {
            s.resize(s.size() - 3);
        } else {
            return s;
        }
    }
}

// First blank-separated token, trailing punctuation removed.
std::string first_token(const std::string& s) {
    auto m = text::regex_captures(s, R"(^(\S+))");
    return strip_trailing_punct(m ? (*m)[1] : std::string());
}

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    bool in_break = false;
    for (char c : s) {
        if (c == '\r' || c == '\n') {
            if (!in_break) out.push_back(cur), cur.clear();
            in_break = true;
        } else {
            in_break = false;
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------- small rules

std::string _coze_error_user_hint(std::string_view) { return std::string(COZE_USER_HINT); }

bool _should_retry_http(int status) { return status == 408 || status == 429 || status >= 500; }

bool _coze_business_code_retryable(const Json& code) {
    long long n = 0;
    if (code.is_number_integer()) {
        n = code.get<long long>();
    } else if (code.is_number_float()) {
        double d = code.get<double>();
        // Outside the range of whole numbers no code matches (and the conversion would be undefined).
        if (!std::isfinite(d) || std::fabs(d) >= 9.0e18) return false;
        n = static_cast<long long>(d);
    } else if (code.is_string()) {
        const std::string t = text::trim(code.get<std::string>());
        if (!text::regex_full_match(t, R"([+-]?[0-9]+)")) return false;
        try {
            n = std::stoll(t);
        } catch (...) {
            return false;
        }
    } else {
        return false;
    }
    return n == 5000 || n == 5001 || n == 700012006 || n == 700012007;
}

const std::vector<std::string>& coze_default_asset_domains() {
    static const std::vector<std::string> domains = {
        "coze.cn",       "coze.com",                                          // the service itself
        "byteimg.com",   "bytednsdoc.com", "ibytedtos.com", "bytetos.com",    // provider group delivery/storage
        "volces.com",    "volccdn.com",                                       // Seedream provider
    };
    return domains;
}

std::string url_host(std::string_view url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
    if (!h) return {};
    const std::string u(url);
    if (curl_url_set(h.get(), CURLUPART_URL, u.c_str(), 0) != CURLUE_OK) return {};
    char* host = nullptr;
    if (curl_url_get(h.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return {};
    std::string out = lower_ascii(host);
    curl_free(host);
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

bool host_in_domains(std::string_view host_view, const std::vector<std::string>& domains) {
    const std::string host = lower_ascii(std::string(host_view));
    if (host.empty()) return false;
    for (const auto& d0 : domains) {
        const std::string d = lower_ascii(text::trim(d0));
        if (d.empty()) continue;
        if (host == d) return true;
        if (host.size() > d.size() + 1 && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
            host[host.size() - d.size() - 1] == '.')
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------- harvesting

Json _parse_nested_json(const Json& value) {
    if (!value.is_string()) return value;
    const std::string s = text::trim(value.get<std::string>());
    if (s.size() >= 2 && ((s.front() == '{' && s.back() == '}') || (s.front() == '[' && s.back() == ']'))) {
        if (auto parsed = json::parse(s)) return *parsed;
    }
    return value;
}

std::string _clean_numbered_url_line(std::string_view line) {
    std::string s = text::trim(line);
    if (s.empty()) return {};
    if (begins_http(s)) return first_token(s);
    std::string rest = s;
    if (auto m = text::regex_captures(s, R"(^\s*(?:[(（]\s*)?(?:[0-9]+|[①②③④⑤⑥⑦⑧⑨⑩⑪⑫])[\s.、:：)\]】\-]*\s*)")) {
        rest = s.substr((*m)[0].size());
        if (begins_http(rest)) return first_token(rest);
    }
    size_t a = rest.find("http://"), b = rest.find("https://");
    size_t pos = std::min(a, b);
    if (pos == std::string::npos) return {};
    auto run = text::regex_captures(rest.substr(pos), R"(^([^\s\])>"'，,；;]+))");
    if (!run) return {};
    return strip_trailing_punct((*run)[1]);
}

bool _looks_like_image_url(std::string_view text) { return _looks_like_image_url(text, default_image_labels()); }

bool _looks_like_image_url(std::string_view text_view, const std::vector<std::string>& extra_labels) {
    const std::string s = text::trim(text_view);
    if (!begins_http(s)) return false;
    const std::string low = text::to_lower(s);
    static const char* const exts[] = {".jpg", ".jpeg", ".png", ".webp", ".gif", ".bmp"};
    for (const char* e : exts)
        if (low.find(e) != std::string::npos) return true;
    static const char* const markers[] = {"image", "/smt/", "cos.", "file_download", "/download/", "/file/", "upload"};
    for (const char* m : markers)
        if (low.find(m) != std::string::npos) return true;
    if (low.find(COS_PUBLIC_DOMAIN_LABEL) != std::string::npos) return true;
    for (const auto& l : extra_labels) {
        const std::string ll = text::to_lower(text::trim(l));
        if (!ll.empty() && low.find(ll) != std::string::npos) return true;
    }
    return text::regex_search(low, R"(/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})");
}

std::vector<std::string> _extract_urls_from_output_value(const Json& value) {
    std::vector<std::string> out;
    if (value.is_null()) return out;
    if (value.is_string()) {
        const std::string s = text::trim(value.get<std::string>());
        if (s.empty()) return out;
        Json parsed = _parse_nested_json(Json(s));
        if (parsed.is_object() || parsed.is_array()) return _extract_urls_from_output_value(parsed);
        if (s.find_first_of("\r\n") != std::string::npos) {
            for (const auto& line : split_lines(s)) {
                std::string c = _clean_numbered_url_line(line);
                if (!c.empty()) out.push_back(c);
            }
            return out;
        }
        std::string c = _clean_numbered_url_line(s);
        if (!c.empty()) out.push_back(c);
        return out;
    }
    if (value.is_array()) {
        for (const auto& el : value) {
            if (el.is_string()) {
                std::string c = _clean_numbered_url_line(el.get<std::string>());
                if (!c.empty()) out.push_back(c);
            } else if (el.is_object()) {
                for (const char* key : {"url", "image_url", "imageUrl", "output"}) {
                    const Json& v = json::get_or_null(el, key);
                    if (!json::truthy(v)) continue;
                    std::string c = _clean_numbered_url_line(json::to_text(v));
                    if (!c.empty()) out.push_back(c);
                }
            }
        }
        return out;
    }
    if (value.is_object()) _collect_urls_from_obj(value, out);
    return out;
}

namespace {

// Workflow output nests a few levels; a reply nested deeper than this is not searched further,
// so a hostile or broken reply cannot exhaust the stack. Containers under the listed keys are
// visited twice, so a chain of them doubles the work at every level: the visits are counted
// and the search ends when the budget is spent.
constexpr int kMaxCollectDepth = 64;
constexpr long kCollectVisitBudget = 200000;

void collect_urls(const Json& value, std::vector<std::string>& out, int depth, long& budget) {
    if (depth > kMaxCollectDepth || --budget < 0) return;
    if (value.is_string()) {
        Json parsed = _parse_nested_json(value);
        if (parsed.is_object() || parsed.is_array()) {
            collect_urls(parsed, out, depth + 1, budget);
            return;
        }
        if (_looks_like_image_url(value.get<std::string>())) out.push_back(text::trim(value.get<std::string>()));
        return;
    }
    if (value.is_object()) {
        for (const char* key : {"images", "image_urls", "imageUrls", "urls", "output", "result", "data"})
            if (value.contains(key)) collect_urls(value.at(key), out, depth + 1, budget);
        for (const auto& [k, v] : value.items())
            if (v.is_object() || v.is_array()) collect_urls(v, out, depth + 1, budget);
        return;
    }
    if (value.is_array())
        for (const auto& el : value) collect_urls(el, out, depth + 1, budget);
}

}  // namespace

void _collect_urls_from_obj(const Json& value, std::vector<std::string>& out) {
    long budget = kCollectVisitBudget;
    collect_urls(value, out, 0, budget);
}

bool is_coze_workflow_asset_url(std::string_view url) {
    return is_coze_workflow_asset_url(url, default_asset_domains_with_relay());
}

bool is_coze_workflow_asset_url(std::string_view url, const std::vector<std::string>& asset_domains) {
    const std::string low = text::to_lower(text::trim(url));
    if (!begins_http(low)) return false;
    if (low.find("file_download") != std::string::npos) return true;
    for (const auto& d : asset_domains) {
        const std::string dl = text::to_lower(text::trim(d));
        if (!dl.empty() && low.find(dl) != std::string::npos) return true;
    }
    return false;
}

namespace {

std::vector<std::string> finish_urls(const std::vector<std::string>& found, int limit, bool clean_again) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& u : found) {
        if (limit >= 0 && static_cast<int>(out.size()) >= limit) break;
        std::string c = clean_again ? _clean_numbered_url_line(u) : text::trim(u);
        if (c.empty()) c = text::trim(u);
        if (c.empty() || !seen.insert(c).second) continue;
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> read_members(const Json& reply, const std::vector<const char*>& members) {
    const Json data = _parse_nested_json(json::get_or_null(reply, "data"));
    std::vector<std::string> found;
    if (data.is_object()) {
        for (const char* m : members)
            if (data.contains(m)) {
                auto got = _extract_urls_from_output_value(data.at(m));
                found.insert(found.end(), got.begin(), got.end());
            }
        if (found.empty()) _collect_urls_from_obj(data, found);
    } else if (data.is_string()) {
        found = _extract_urls_from_output_value(data);
    } else {
        _collect_urls_from_obj(data, found);
    }
    if (found.empty()) _collect_urls_from_obj(reply, found);
    return found;
}

}  // namespace

std::vector<std::string> extract_bg_workflow_urls(const Json& reply, std::string_view channel, int limit) {
    const std::string ch = text::to_lower(text::trim(channel));
    std::vector<const char*> members;
    if (ch == "gemini") members = {"output", "url", "images"};
    else if (ch == "gpt_image2" || ch == "gptimage2" || ch == "gpt_image_2") members = {"url", "output", "images"};
    else members = {"output", "url", "images", "image_url"};
    return finish_urls(read_members(reply, members), limit, true);
}

std::vector<std::string> extract_image_urls_from_workflow_response(const Json& reply, int limit) {
    return finish_urls(read_members(reply, {"output", "images", "image_urls", "imageUrls", "urls"}), limit, false);
}

std::vector<std::string> extract_sku_cutout_output_urls(const Json& reply, long long expected_count) {
    const Json data = _parse_nested_json(json::get_or_null(reply, "data"));
    std::vector<std::string> found;
    if (data.is_object() && data.contains("output")) found = _extract_urls_from_output_value(data.at("output"));
    else if (data.is_string() || data.is_array()) found = _extract_urls_from_output_value(data);
    if (found.empty()) _collect_urls_from_obj(data, found);
    if (expected_count < 0) expected_count = 0;
    if (expected_count > 0 && static_cast<long long>(found.size()) > expected_count)
        found.resize(static_cast<size_t>(expected_count));
    return found;
}

bool is_coze_bg_success_url(std::string_view result_view, std::string_view source_view, const Json& imagebed) {
    const std::string result = text::trim(result_view);
    if (!begins_http(result)) return false;
    auto no_trailing = [](std::string s) {
        while (!s.empty() && s.back() == '/') s.pop_back();
        return s;
    };
    const std::string source = text::trim(source_view);
    if (!source.empty() && no_trailing(result) == no_trailing(source)) return false;
    const std::string low = text::to_lower(result);
    std::string domain = json::get_string(json::get_or_null(imagebed, "tencent_cos"), "public_domain");
    if (text::trim(domain).empty()) domain = json::get_string(imagebed, "base_url");
    domain = text::to_lower(text::trim(domain));
    if (starts_with(domain, "https://")) domain = domain.substr(8);
    else if (starts_with(domain, "http://")) domain = domain.substr(7);
    domain = no_trailing(domain);
    if (!domain.empty() && low.find(domain) != std::string::npos) return true;
    if (low.find(COS_PUBLIC_DOMAIN_SUFFIX) != std::string::npos) return true;
    return low.find(".cos.") != std::string::npos;
}

bool is_coze_bg_success_url(std::string_view result, std::string_view source) {
    return is_coze_bg_success_url(result, source, config::IMAGEBED_CONFIG());
}

// ---------------------------------------------------------------------------- the client

CozeClientSettings CozeClientSettings::from_config() {
    CozeClientSettings s;
    s.config = config::COZE_CONFIG();
    s.bg_workflow_ids = config::COZE_BG_WORKFLOW_IDS();
    s.sku_cutout_workflow_id = config::COZE_SKU_CUTOUT_WORKFLOW_ID();
    s.ocr_workflow_id = config::COZE_OCR_WORKFLOW_ID();
    s.imagebed_config = config::IMAGEBED_CONFIG();
    s.key_fallback_dir = platform::resource_dir() / "cozeSDK";
    s.relay_domain = installed_relay_domain();
    return s;
}

CozeWorkflowClient::CozeWorkflowClient(CozeClientSettings settings, ClientDeps deps, EpochClock clock)
    : settings_(std::move(settings)),
      http_(deps.http_or_default()),
      sleeper_(deps.sleeper_or_default()),
      clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] {
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        };
    }
}

double CozeWorkflowClient::now() const { return clock_(); }

std::function<bool()> CozeWorkflowClient::set_stop_check(std::function<bool()> stop) {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    std::swap(stop_, stop);
    return stop;
}

CozeStopScope::CozeStopScope(CozeWorkflowClient& client, std::function<bool()> stop)
    : client_(client), previous_(client.set_stop_check(std::move(stop))) {}

CozeStopScope::~CozeStopScope() { client_.set_stop_check(std::move(previous_)); }

bool CozeWorkflowClient::stop_requested() const {
    std::function<bool()> stop;
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stop = stop_;
    }
    return stop && stop();
}

std::string CozeWorkflowClient::https_endpoint(std::string_view key) const {
    const std::string url = config_text(key);
    if (!is_https_address(url))
        throw CozeWorkflowError("COZE_CONFIG." + std::string(key) + " 必须是 https 地址" +
                                (url.empty() ? std::string("（未配置）") : ": " + text::char_prefix(url, 80)));
    return url;
}

std::string CozeWorkflowClient::config_text(std::string_view key) const {
    const Json& v = json::get_or_null(settings_.config, key);
    if (v.is_null()) return {};
    return text::trim(v.is_string() ? v.get<std::string>() : json::to_text(v));
}

std::string CozeWorkflowClient::fetch_private_key_pem(bool force_refresh) {
    if (!force_refresh) {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        if (!key_pem_.empty() && key_valid_until_ > now()) return key_pem_;
    }
    const std::string value = config_text("private_key_url");
    if (value.empty()) throw CozeWorkflowError("未配置 COZE_CONFIG.private_key_url");
    // Always a local file: the key is never fetched over the network.
    std::error_code ec;
    fs::path file(value);
    if (!fs::is_regular_file(file, ec)) {
        fs::path alt = settings_.key_fallback_dir.empty() ? fs::path{} : settings_.key_fallback_dir / file.filename();
        if (alt.empty() || file.filename().empty() || !fs::is_regular_file(alt, ec))
            throw CozeWorkflowError("私钥文件不存在: " + value);
        file = alt;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    if (!in && !in.eof()) throw CozeWorkflowError("私钥文件无法读取: " + value);
    std::string pem = text::trim(buf.str());
    if (pem.empty()) throw CozeWorkflowError("私钥内容为空");
    pem = normalise_pem(std::move(pem));
    std::lock_guard<std::mutex> lock(cache_mutex_);
    key_pem_ = pem;
    key_valid_until_ = now() + kKeyCacheSeconds;
    return pem;
}

std::string CozeWorkflowClient::generate_jwt_token() {
    const std::string app_id = config_text("app_id");
    const std::string kid = config_text("kid");
    if (app_id.empty() || kid.empty()) throw CozeWorkflowError("COZE_CONFIG 缺少 app_id 或 kid");
    const std::string pem = fetch_private_key_pem();

    double lifetime = config::parse_config_float(json::get_or_null(settings_.config, "jwt_expires"), 0);
    if (!(lifetime > 0) && !(lifetime < 0)) lifetime = 3600;
    const long long iat = static_cast<long long>(std::floor(now()));
    std::string aud = url_host(config_text("token_url"));
    if (aud.empty()) aud = url_host(config_text("workflow_api_url"));

    Json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", kid}};
    Json claims = {{"iss", app_id},
                   {"aud", aud},
                   {"iat", iat},
                   {"exp", iat + static_cast<long long>(lifetime)},
                   {"jti", uuid4_hex()}};
    const std::string signing_input = base64url(header.dump()) + "." + base64url(claims.dump());
    return signing_input + "." + base64url(rs256_sign(pem, signing_input));
}

std::string CozeWorkflowClient::get_access_token(bool force_refresh) {
    const double t0 = now();
    if (!force_refresh) {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        if (!token_.empty() && token_expires_at_ > t0 + kTokenMinimumLeft) return token_;
    }
    const std::string token_url = https_endpoint("token_url");
    const std::string jwt = generate_jwt_token();
    http::Request req;
    req.method = "POST";
    req.url = token_url;
    req.https_only = true;
    req.headers = {{"Authorization", "Bearer " + jwt}, {"Content-Type", "application/json"}};
    req.json = Json{{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}};
    apply_timeout(req, {30, 30});
    req.cancel = [this] { return stop_requested(); };
    const http::Response resp = http_->send(req);
    if (resp.error_kind == http::ErrorKind::Cancelled) throw CozeWorkflowStopped();
    if (!resp.transport_ok())
        throw CozeWorkflowError("获取 Coze Access Token 请求异常: " + transport_error_text(resp));
    if (resp.status != 200)
        throw CozeWorkflowError("获取 Coze Access Token 失败 HTTP " + std::to_string(resp.status) + ": " +
                                head_chars(resp.body, 500));
    const auto body = resp.json();
    if (!body) throw CozeWorkflowError("Coze Token 响应不是 JSON: " + head_chars(resp.body, 500));
    const Json& tok = json::get_or_null(*body, "access_token");
    const std::string token = tok.is_string() ? text::trim(tok.get<std::string>()) : std::string();
    if (token.empty()) throw CozeWorkflowError("Coze Token 响应无 access_token: " + json::dump(*body, -1));
    double lifetime = std::trunc(config::parse_config_float(json::get_or_null(*body, "expires_in"), 0));
    if (lifetime == 0) lifetime = 900;
    lifetime = std::clamp(lifetime, 300.0, 3600.0);
    std::lock_guard<std::mutex> lock(cache_mutex_);
    token_ = token;
    token_expires_at_ = t0 + lifetime;
    return token;
}

Json CozeWorkflowClient::call_coze_workflow(const Json& parameters, const std::optional<std::string>& workflow_id,
                                            std::optional<double> timeout_sec) {
    std::string wid = workflow_id ? text::trim(*workflow_id) : std::string();
    if (wid.empty()) wid = config_text("main_workflow_id");
    if (wid.empty()) throw CozeWorkflowError("未配置 main_workflow_id");

    double timeout = timeout_sec.value_or(0);
    if (!(timeout > 0)) timeout = config::parse_config_float(json::get_or_null(settings_.config, "timeout_sec"), 0);
    if (!(timeout > 0)) timeout = 300;
    long long max_retries =
        static_cast<long long>(config::parse_config_float(json::get_or_null(settings_.config, "max_retries"), 0));
    if (max_retries <= 0) max_retries = 2;
    const long long attempts = max_retries + 1;

    const Json body = {{"workflow_id", wid},
                       {"parameters", parameters.is_object() ? parameters : Json::object()}};
    // Keys and tokens travel over TLS only: a plain address fails before anything is sent.
    const std::string run_url = https_endpoint("workflow_api_url");
    https_endpoint("token_url");
    const auto ms = [](double s) { return std::chrono::milliseconds(static_cast<long long>(s * 1000.0)); };

    for (long long a = 0; a < attempts; ++a) {
        const bool last = a == attempts - 1;
        const double short_wait = std::ldexp(1.0, static_cast<int>(a));
        if (stop_requested()) throw CozeWorkflowStopped();
        try {
            const std::string token = get_access_token(a > 0);
            http::Request req;
            req.method = "POST";
            req.url = run_url;
            req.https_only = true;
            req.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
            req.json = body;
            // The time-out bounds the connection (at most 30 s) and each wait for data. A
            // workflow that keeps answering may run past it, but not beyond twice it after the
            // connection: a server that trickles bytes cannot hold the run for ever.
            const double connect = std::min(30.0, timeout);
            req.connect_timeout = ms(connect);
            req.stall_timeout = ms(timeout);
            req.timeout = ms(connect + kWorkflowAttemptTimeouts * timeout);
            req.max_body_bytes = kMaxWorkflowReplyBytes;
            req.cancel = [this] { return stop_requested(); };
            const http::Response resp = http_->send(req);
            if (resp.error_kind == http::ErrorKind::Cancelled) throw CozeWorkflowStopped();
            if (!resp.transport_ok()) throw TransportFailure{transport_error_text(resp)};
            if (resp.status != 200) {
                if (!last && _should_retry_http(resp.status)) {
                    diag::warning("工作流 HTTP " + std::to_string(resp.status) + "，" + int_text(static_cast<long long>(short_wait)) +
                                  "s 后重试 (" + int_text(a + 1) + "/" + int_text(attempts) + ")");
                    sleeper_(short_wait);
                    continue;
                }
                throw CozeWorkflowError("工作流 HTTP " + std::to_string(resp.status) + ": " + head_chars(resp.body, 800));
            }
            auto reply = resp.json();
            if (!reply) throw TransportFailure{"回复不是 JSON: " + head_chars(resp.body, 200)};
            const Json& code = json::get_or_null(*reply, "code");
            const bool ok = code.is_null() || (code.is_number() && !code.is_boolean() && code.get<double>() == 0);
            if (!ok) {
                std::string msg;
                if (json::truthy(json::get_or_null(*reply, "msg"))) msg = json::to_text((*reply)["msg"]);
                else if (json::truthy(json::get_or_null(*reply, "message"))) msg = json::to_text((*reply)["message"]);
                else msg = json::dump(*reply, -1);
                if (!last && _coze_business_code_retryable(code)) {
                    const long long delay = 3LL << a;
                    diag::warning("工作流 code=" + json::to_text(code) + "，" + int_text(delay) + "s 后重试 (" +
                                  int_text(a + 1) + "/" + int_text(attempts) + ")");
                    sleeper_(static_cast<double>(delay));
                    continue;
                }
                throw CozeWorkflowError("工作流业务错误 code=" + json::to_text(code) + ": " + msg);
            }
            return *reply;
        } catch (const CozeWorkflowError& e) {
            if (stop_requested()) throw CozeWorkflowStopped();
            if (last) throw;
            diag::warning(std::string("工作流调用失败，") + int_text(static_cast<long long>(short_wait)) + "s 后重试 (" +
                          int_text(a + 1) + "/" + int_text(attempts) + "): " + e.what());
            sleeper_(short_wait);
        } catch (const TransportFailure& f) {
            if (last) throw CozeWorkflowError("工作流请求异常: " + f.text);
            diag::warning("工作流请求异常，" + int_text(static_cast<long long>(short_wait)) + "s 后重试 (" + int_text(a + 1) +
                          "/" + int_text(attempts) + "): " + f.text);
            sleeper_(short_wait);
        }
    }
    throw CozeWorkflowError("工作流调用失败");
}

bool CozeWorkflowClient::sends_token_to(std::string_view url) const {
    const std::string u = text::trim(url);
    if (lower_ascii(u.substr(0, 8)) != "https://") return false;
    std::vector<std::string> domains = settings_.asset_domains;
    if (!text::trim(settings_.relay_domain).empty()) domains.push_back(text::trim(settings_.relay_domain));
    return host_in_domains(url_host(u), domains);
}

std::pair<std::optional<std::string>, std::string> CozeWorkflowClient::download_workflow_image(
    const std::string& url_in, const std::optional<fs::path>& cache_dir, int max_retries) {
    const std::string url = text::trim(url_in);
    if (!begins_http(url)) return {std::nullopt, "URL 无效"};
    const fs::path dir = cache_dir && !cache_dir->empty() ? *cache_dir : default_image_cache_dir();
    fs::create_directories(dir);  // throws when the folder cannot be made
    const fs::path target = fs::absolute(dir / ("coze_" + sha256_hex(url).substr(0, 12) + ".jpg"));

    const http::Headers plain = {{"User-Agent", kUserAgent}, {"Accept", kImageAccept}};
    http::Headers with_referer = plain;
    with_referer.emplace_back("Referer", settings_.download_referer);
    std::vector<http::Headers> variants;
    std::vector<std::string> asset_domains = settings_.asset_domains;
    if (!text::trim(settings_.relay_domain).empty()) asset_domains.push_back(text::trim(settings_.relay_domain));
    if (is_coze_workflow_asset_url(url, asset_domains)) {
        if (sends_token_to(url)) {
            try {
                const std::string token = get_access_token(false);
                if (!token.empty()) {
                    http::Headers auth = {{"Authorization", "Bearer " + token}, {"User-Agent", kUserAgent},
                                          {"Accept", kImageAccept}};
                    variants.push_back(auth);
                    auth.emplace_back("Referer", settings_.download_referer);
                    variants.push_back(auth);
                }
            } catch (const CozeWorkflowError& e) {
                diag::warning(std::string("Coze 成图下载：获取 Token 失败，将尝试无鉴权: ") + e.what());
            }
        } else {
            diag::info("Coze 成图下载：主机不在工作流资产域名内，不附带 Token: " + text::char_prefix(url, 96));
        }
    }
    variants.push_back(with_referer);
    variants.push_back(plain);

    std::string reason;
    for (int pass = 1; pass <= max_retries; ++pass) {
        for (size_t vi = 0; vi < variants.size(); ++vi) {
            http::Request req;
            req.url = url;
            req.headers = variants[vi];
            req.connect_timeout = std::chrono::seconds(15);
            req.timeout = std::chrono::milliseconds(0);
            req.stall_timeout = std::chrono::seconds(120);  // read time-out: 120 s without new bytes
            req.max_body_bytes = kMaxDownloadBytes;
            req.download_to = target;
            req.cancel = [this] { return stop_requested(); };
            const http::Response resp = http_->send(req);
            std::error_code ec;
            if (resp.error_kind == http::ErrorKind::TooLarge || resp.error_kind == http::ErrorKind::Cancelled) {
                // Another variant or pass would fetch the same bytes, or the run is stopping.
                reason = text::char_prefix(transport_error_text(resp), 120);
                diag::warning("Coze 成图下载异常 attempt=" + std::to_string(pass) + ": " + reason);
                return {std::nullopt, reason};
            }
            if (!resp.transport_ok()) {
                reason = text::char_prefix(transport_error_text(resp), 120);
                diag::warning("Coze 成图下载异常 attempt=" + std::to_string(pass) + ": " + reason);
                continue;
            }
            if (resp.status != 200) {
                fs::remove(target, ec);
                reason = "HTTP " + std::to_string(resp.status);
                diag::warning("Coze 成图下载失败 (" + reason + ") attempt=" + std::to_string(pass) +
                              " variant=" + std::to_string(vi) + " url=" + text::char_prefix(url, 96) + "…");
                continue;
            }
            const std::string ctype = resp.header("content-type");
            const std::string ctype_low = text::to_lower(ctype);
            if (ctype_low.find("json") != std::string::npos || ctype_low.find("html") != std::string::npos) {
                fs::remove(target, ec);
                reason = "响应非图片 Content-Type=" + text::char_prefix(ctype, 40);
                continue;
            }
            const auto size = fs::is_regular_file(target, ec) ? fs::file_size(target, ec) : 0;
            if (size == 0) {
                fs::remove(target, ec);
                reason = "文件大小为 0";
                continue;
            }
            return {target.string(), ""};
        }
        if (pass < max_retries) sleeper_(std::min(std::ldexp(1.0, pass), 6.0));
    }
    return {std::nullopt, reason.empty() ? std::string("下载失败") : reason};
}

CozeWorkflowClient& coze_workflow_client() {
    static CozeWorkflowClient client;
    return client;
}

}  // namespace quorrel::services
