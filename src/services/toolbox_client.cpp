/*
 * Carries image-generation posts and status queries to the toolbox service and turns each outcome
 * into a code/message/data record. The constructor settles address, secret and time-outs, with
 * arguments winning over the settings table. A call first checks configured(), then builds its
 * request and hands it to _toolbox_request, which adds the secret header and repeats network
 * failures. A reply goes through _parse_response, while a failed transport becomes a record with a
 * readable text. The instances share one flag, which keeps the base address from being logged more
 * than once per process.
 */
#include "services/toolbox_client.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/image_model_common.h"

#include <openssl/rand.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>

namespace quorrel::services {
namespace {

// Only s is lowered, so the prefix must be passed in lower case or it cannot match. An s shorter
// than the prefix compares unequal.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return text::to_lower(s.substr(0, std::min(s.size(), prefix.size()))) == prefix;
}

bool is_https(std::string_view url) { return starts_with_ci(url, "https://"); }

// Scheme and host of an address ("https://host:port"), empty when it has no scheme.
std::string origin_of(const std::string& url) {
    size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return {};
    // The search starts behind the "://" so that its slashes don't end the host. With no path,
    // query or fragment the result is npos, and substr then keeps the whole address.
    size_t host_end = url.find_first_of("/?#", scheme_end + 3);
    return url.substr(0, host_end);
}

std::chrono::milliseconds ms(double seconds) {
    // Negative seconds become zero, and fractions survive to the millisecond: 1.5 gives 1500.
    return std::chrono::milliseconds(static_cast<long long>(std::max(0.0, seconds) * 1000.0));
}

// These are the failures worth another attempt; an error of another kind is returned by
// _toolbox_request at once.
bool is_network_error(http::ErrorKind kind) {
    return kind == http::ErrorKind::Connect || kind == http::ErrorKind::Timeout || kind == http::ErrorKind::Tls;
}

// The count of the single form: 1..6; 0, blank and anything that is not a whole number give 1.
int clamp_count(const Json& n) {
    long long v = 1;
    if (n.is_number_integer()) v = n.get<long long>();
    else if (n.is_number_float()) v = static_cast<long long>(std::trunc(n.get<double>()));
    else if (n.is_string()) {
        const std::string t = text::trim(n.get<std::string>());
        try {
            size_t used = 0;
            long long parsed = std::stoll(t, &used);
            // The whole text must be consumed: "4" gives 4, but "4x" stops after one of two
            // characters and keeps the default 1.
            if (used == t.size()) v = parsed;
        } catch (...) {
            v = 1;
        }
    }
    if (v == 0) v = 1;
    // The range is enforced last, for every input type: 9 gives 6, -3 gives 1 and 2.9, truncated
    // above, gives 2.
    return static_cast<int>(std::clamp<long long>(v, 1, 6));
}

std::string uuid4_hex() {
    unsigned char b[16];
    // When OpenSSL cannot supply random bytes, the system's random device fills the whole buffer
    // instead, so an id is still produced.
    if (RAND_bytes(b, sizeof b) != 1) {
        std::random_device rd;
        for (auto& c : b) c = static_cast<unsigned char>(rd());
    }
    // The high half of byte 6 holds the UUID version (4), and the top two bits of byte 8 hold the
    // variant (binary 10). Both bytes fall within the first 20 digits that request ids keep,
    // leaving 74 random bits there.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string out;
    char buf[3];
    for (unsigned char c : b) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// Atomic because clients may be constructed on different threads.
std::atomic<bool> g_base_logged{false};

}  // namespace

ToolboxApiResponse make_toolbox_response(int code, const std::string& message, const Json& data) {
    Json out = Json::object();
    out["code"] = code;
    out["message"] = message;
    out["data"] = data;
    return out;
}

int toolbox_response_code(const ToolboxApiResponse& response) {
    const Json& c = json::get_or_null(response, "code");
    // Going through double accepts 200 and 200.0 alike; a fraction is cut off.
    if (c.is_number()) return static_cast<int>(c.get<double>());
    if (c.is_string()) {
        try {
            // stoi reads leading digits, so "200" gives 200; text without a leading number or out
            // of range throws and yields 0.
            return std::stoi(c.get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

Json resolve_toolbox_client_api_config() {
    return resolve_toolbox_client_api_config(config::TOOLBOX_CLIENT_API(), config::read_auth_config());
}

Json resolve_toolbox_client_api_config(const Json& table, const config::AuthConfig& auth) {
    // A table that is not an object is replaced by an empty one, so that the account settings can
    // still be written into it.
    Json out = table.is_object() ? table : Json::object();
    // A blank account setting leaves the table's value in place rather than erasing it.
    if (!text::is_blank(auth.client_api_secret)) out["secret"] = text::trim(auth.client_api_secret);
    if (!text::is_blank(auth.toolbox_api_base_url))
        out["base_url"] = strip_trailing_slashes(text::trim(auth.toolbox_api_base_url));
    return out;
}

ToolboxClientAPI::ToolboxClientAPI(const std::string& base_url_, const std::string& secret_,
                                   std::optional<double> timeout_, ClientDeps deps, std::optional<Json> settings)
    : http_(deps.http_or_default()), sleeper_(deps.sleeper_or_default()) {
    // Settings passed in are used as they are, without the account overlay; the configuration is
    // read only when none are given.
    const Json cfg = settings ? *settings : resolve_toolbox_client_api_config();
    std::string b = text::trim(base_url_);
    if (b.empty()) b = text::trim(json::get_string(cfg, "base_url"));
    base_url = strip_trailing_slashes(b);
    secret = text::trim(secret_);
    if (secret.empty()) secret = text::trim(json::get_string(cfg, "secret"));

    double t = 0;
    // A zero or negative argument counts as not given and falls through to the table.
    if (timeout_ && *timeout_ > 0) t = *timeout_;
    else t = config::parse_config_float(json::get_or_null(cfg, "timeout_sec"), 0.0);
    timeout = t > 0 ? static_cast<int>(t) : 60;
    // Catches fractions that truncate to nothing: 0.5 passes the test above, becomes 0 and ends as
    // 60.
    if (timeout <= 0) timeout = 60;

    site_url = text::trim(json::get_string(cfg, "site_url"));
    // Must follow the assignment of base_url, from which the site is derived.
    if (site_url.empty()) site_url = origin_of(base_url);

    if (secret.empty()) diag::error("工具箱 API: client secret 未配置（TOOLBOX_CLIENT_API.secret / client_api_secret）");
    // The address is kept despite the error; it is configured() that makes the calls refuse to
    // send the secret to it.
    if (!base_url.empty() && !is_https(base_url))
        diag::error("工具箱 API: base address is not https; the client stays unconfigured so that the secret is "
                    "never sent in the clear: " +
                    base_url);
    // exchange sets the flag and returns its former value in one step, so just the first client
    // logs.
    if (!g_base_logged.exchange(true)) diag::info("工具箱 API base: " + (base_url.empty() ? "(未配置)" : base_url));
}

// Evaluated on each call rather than stored, so changes to the public fields take effect at once.
bool ToolboxClientAPI::configured() const { return !base_url.empty() && !secret.empty() && is_https(base_url); }

std::string ToolboxClientAPI::new_client_request_id(std::string_view prefix) {
    return std::string(prefix) + "-" + uuid4_hex().substr(0, 20);
}

std::pair<double, double> ToolboxClientAPI::_request_timeout() const {
    // A timeout of 60 gives connect 20 and read 60; a timeout of 5 is raised to read 15, which
    // also lowers connect to 15.
    const double read = std::max(15.0, static_cast<double>(timeout));
    const double connect = std::min(20.0, read);
    return {connect, read};
}

http::Headers ToolboxClientAPI::_headers() const {
    return {{"Content-Type", "application/json"}, {"X-Client-Api-Secret", secret}};
}

http::Response ToolboxClientAPI::_toolbox_request(http::Request request, int max_attempts) const {
    // The default headers, secret included, are added only to a request with none; a caller that
    // sets its own must supply them all.
    if (request.headers.empty()) request.headers = _headers();
    // Set here, whatever the caller passed, so that no request carrying the secret goes out over
    // plain http.
    request.https_only = true;
    const int attempts = std::max(1, max_attempts);
    http::Response reply;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        reply = http_->send(request);
        if (reply.transport_ok() || !is_network_error(reply.error_kind)) return reply;
        diag::warning("工具箱 API 网络异常 (" + std::to_string(attempt) + "/" + std::to_string(attempts) +
                      "): " + transport_error_text(reply));
        // No pause follows the last attempt; three attempts wait 1.5 s and then 3 s.
        if (attempt < attempts) sleeper_(1.5 * attempt);
    }
    return reply;
}

ToolboxApiResponse ToolboxClientAPI::_parse_response(const http::Response& reply) const {
    std::optional<Json> doc = reply.json();
    // A body that isn't JSON, such as a proxy's error page, keeps its HTTP status as the code and
    // its first 500 characters as the message.
    if (!doc) return make_toolbox_response(reply.status, text::char_prefix(reply.body, 500));
    if (!doc->is_object()) return make_toolbox_response(500, "响应格式错误");
    return *doc;
}

std::string ToolboxClientAPI::_format_network_error(const std::string& error) const {
    return _format_network_error(error, base_url, site_url);
}

std::string ToolboxClientAPI::_format_network_error(const std::string& error, const std::string& base_url,
                                                    const std::string& site_url) {
    const std::string low = text::to_lower(error);
    // Time-outs are tested before connection errors, so a text naming both a connection and a
    // time-out gets the time-out advice.
    if (text::contains(low, "connecttimeout") || text::contains(low, "timed out") || text::contains(low, "timeout")) {
        std::string host = base_url;
        for (std::string_view scheme : {"https://", "http://"}) {
            if (starts_with_ci(host, scheme)) {
                host = host.substr(scheme.size());
                break;
            }
        }
        host = strip_trailing_slashes(host);
        if (host.empty()) host = "AI 工具箱";
        return "无法连接 " + host + "（网络超时）。请检查本机网络、防火墙/杀毒是否拦截程序联网，并在浏览器打开 " + site_url +
               " 确认可访问。";
    }
    // The word "connection" alone is not enough; other texts pass through unchanged below.
    if (text::contains(low, "connection") &&
        (text::contains(low, "refused") || text::contains(low, "aborted") || text::contains(low, "reset"))) {
        return "无法连接 AI 工具箱：" + error;
    }
    return error.empty() ? std::string("网络请求失败") : error;
}

ToolboxApiResponse ToolboxClientAPI::run_pellamo_image_gen(std::int64_t gateway_user_id, const std::string& username,
                                                           const Json& items, const std::string& image_url,
                                                           const std::string& prompt, const Json& n,
                                                           const std::string& client_request_id, double timeout_sec) {
    if (!configured()) return make_toolbox_response(500, "工具箱 API 未配置");

    std::string rid = text::trim(client_request_id);
    // The id is fixed before anything is sent, so a caller can still look for the job when the
    // reply never arrives.
    if (rid.empty()) rid = new_client_request_id();

    Json body = Json::object();
    body["gateway_user_id"] = gateway_user_id;
    body["username"] = username;
    body["client_request_id"] = rid;

    // Items are filtered before they are counted, so invalid ones use up no places: of eight items
    // with two invalid, the six good ones are sent.
    Json kept = Json::array();
    if (items.is_array()) {
        for (const Json& item : items) {
            if (!item.is_object()) continue;
            const Json& u = json::get_or_null(item, "image_url");
            const Json& p = json::get_or_null(item, "prompt");
            const std::string url = u.is_string() ? text::trim(u.get<std::string>()) : std::string();
            const std::string pr =
                p.is_string() ? text::char_prefix(text::trim(p.get<std::string>()), PELLAMO_MAX_PROMPT_CHARS) : "";
            if (!is_http_url(url) || text::is_blank(pr)) continue;
            kept.push_back(Json{{"image_url", url}, {"prompt", pr}});
        }
    }
    if (!kept.empty()) {
        Json first = Json::array();
        for (size_t i = 0; i < kept.size() && i < PELLAMO_MAX_ITEMS; ++i) first.push_back(kept[i]);
        body["items"] = std::move(first);
    } else {
        // Reached when no list item survived; n matters only in this form.
        const std::string url = text::trim(image_url);
        const std::string pr = text::char_prefix(text::trim(prompt), PELLAMO_MAX_PROMPT_CHARS);
        if (!is_http_url(url) || text::is_blank(pr))
            return make_toolbox_response(400, "Pellamo 需要公网 image_url 与 prompt");
        body["image_url"] = url;
        body["prompt"] = pr;
        body["n"] = clamp_count(n);
    }

    http::Request req;
    req.method = "POST";
    req.url = base_url + std::string(PELLAMO_IMAGE_GEN_PATH);
    req.json = std::move(body);
    // timeout_sec can lengthen the read time-out but not shorten it below the minimum: with the
    // defaults, 30 gives 450 and 600 gives 600, for an overall limit of 620 s including connect.
    const double read = std::max(pellamo_min_read_timeout, timeout_sec > 0 ? timeout_sec : 0.0);
    req.connect_timeout = ms(pellamo_connect_timeout);
    req.timeout = ms(pellamo_connect_timeout + read);

    // A single attempt, because the service may already be working on a post whose reply was lost,
    // and a repeat could start the job twice.
    const http::Response reply = _toolbox_request(std::move(req), 1);
    if (!reply.transport_ok()) {
        diag::error("工具箱 Pellamo 生图异常: " + transport_error_text(reply));
        return make_toolbox_response(500, _format_network_error(reply.error),
                                     Json{{"client_request_id", rid}, {"status", "processing"}});
    }
    ToolboxApiResponse out = _parse_response(reply);
    // Indexing creates a null "data" when the reply has none, which the else branch then turns
    // into a record holding the id.
    Json& data = out["data"];
    if (data.is_object()) {
        // An id reported by the service takes precedence over the local one.
        if (!data.contains("client_request_id")) data["client_request_id"] = rid;
    } else {
        data = Json{{"client_request_id", rid}};
    }
    return out;
}

ToolboxApiResponse ToolboxClientAPI::get_image_gen_status(std::int64_t gateway_user_id, const std::string& username,
                                                          const std::string& task_id) {
    if (!configured()) return make_toolbox_response(500, "工具箱 API 未配置");

    http::Request req;
    req.method = "GET";
    // The user name and task id are free text, so they are encoded to keep characters such as "&"
    // from splitting the query.
    req.url = base_url + std::string(IMAGE_GEN_STATUS_PATH) + "?gateway_user_id=" +
              http::url_encode(std::to_string(gateway_user_id)) + "&username=" + http::url_encode(username) +
              "&task_id=" + http::url_encode(task_id);
    const auto [connect, read] = _request_timeout();
    req.connect_timeout = ms(connect);
    req.timeout = ms(connect + read);

    // Unlike the generation post, a query starts no work, so it can be repeated after a network
    // failure.
    const http::Response reply = _toolbox_request(std::move(req), 2);
    if (!reply.transport_ok()) {
        diag::error("工具箱 image-gen/status 异常: " + transport_error_text(reply));
        return make_toolbox_response(500, _format_network_error(reply.error));
    }
    return _parse_response(reply);
}

ToolboxClientAPI& get_toolbox_client_api() {
    // Initialised once, even under concurrent first calls; settings changed later don't reach this
    // instance.
    static ToolboxClientAPI client;
    return client;
}

}  // namespace quorrel::services
