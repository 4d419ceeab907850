/*
 * Turns a prompt and reference image URLs into picture files through three remote services:
 * Seedream, Qwen and gpt-image. Each client checks its inputs, posts a JSON body with a bearer key
 * through post_json, takes the picture from the reply's data member, saves it under cache_dir and
 * passes the file path with the parsed reply to make_edit_result. A failure that leaves no result
 * is logged and returned as an empty optional. Seedream and Qwen send once and keep the first
 * picture; gpt-image repeats failed connections and keeps each picture it can save. The
 * constructors strip trailing slashes from the base address, which the endpoint strings rely on.
 */
#include "services/image_model_clients.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/image_model_common.h"
#include "services/edit_result.h"
#include "services/image_bed.h"

#include <algorithm>
#include <cmath>

namespace quorrel::services {
namespace {

// Transport failures come back inside the Response instead of a separate error, so callers test
// transport_ok() first, then the status, and only then read the body.
http::Response post_json(const http::HttpClient& http, const std::string& url, const std::string& key,
                         const Json& body, TimeoutPair timeout, bool accept_json = false) {
    // Runs before the request is built, so the Authorization header is not sent to a refused
    // address. The refusal is itself a Response and follows the caller's normal error path.
    if (auto refused = refuse_unless_https(url)) return *refused;
    http::Request req;
    req.method = "POST";
    req.url = url;
    req.https_only = true;
    req.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
    if (accept_json) req.headers.emplace_back("Accept", "application/json");
    req.json = body;
    req.max_body_bytes = kMaxDownloadBytes;  // the reply may carry the images themselves (Base64)
    apply_timeout(req, timeout);
    return http.send(req);
}

// Downloads a result picture from the address given in a service reply. No Authorization header is
// set, so the API key does not go to whichever host the reply names.
http::Response fetch(const http::HttpClient& http, const std::string& url, TimeoutPair timeout) {
    http::Request req;
    req.url = url;
    req.max_body_bytes = kMaxDownloadBytes;
    apply_timeout(req, timeout);
    return http.send(req);
}

// The host of an address, lower-cased ("" when it has none).
std::string host_of(const std::string& url) {
    size_t start = url.find("://");
    if (start == std::string::npos) return {};
    start += 3;
    // The authority ends at the first of these characters. Cutting here first keeps an '@' or ':'
    // in the path or query from being read as user info or a port.
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Drops user info up to the last '@', so a name placed before it is not taken for the host:
    // "u@Host:8443" leaves "Host:8443", which ends as "host".
    if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    // A bracketed IPv6 literal contains colons, so it must be handled before the port is split
    // off: "[::1]:80" gives "::1". Without a closing bracket the rest of the authority is used.
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        return text::to_lower(authority.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    }
    if (size_t colon = authority.find(':'); colon != std::string::npos) authority = authority.substr(0, colon);
    return text::to_lower(authority);
}

// The text of a reply's error member: its message, else its code, else the member itself.
std::string error_member_text(const Json& err) {
    if (err.is_object()) {
        for (const char* key : {"message", "code"}) {
            const Json& v = json::get_or_null(err, key);
            if (json::truthy(v)) return json::to_text(v);
        }
    }
    // Reached when the error is a plain value, and also when it is an object with neither a usable
    // message nor a usable code, so the log still shows something.
    return json::to_text(err);
}

// The result refers into the reply or to the shared static null, so the reply must outlive its
// use. A reply that is not an object counts as having no error.
const Json& error_member(const Json& reply) {
    static const Json none;
    if (!reply.is_object()) return none;
    return json::get_or_null(reply, "error");
}

// Serialises the parsed reply again and cuts it to n, which keeps an unexpected reply from
// flooding the log.
std::string reply_head(const Json& reply, size_t n) { return head_chars(json::dump(reply, -1), n); }

}  // namespace

// ------------------------------------------------------------------------------- Seedream

SeedreamImageAPI::SeedreamImageAPI(const std::string& api_key_, const std::string& api_base_, const std::string& model_,
                                   const Json& timeout_, ClientDeps deps)
    : api_key(or_default(api_key_, SEEDREAM_DEFAULT_API_KEY)),
      api_base(strip_trailing_slashes(or_default(api_base_, SEEDREAM_DEFAULT_API_BASE))),
      model(or_default(model_, SEEDREAM_DEFAULT_MODEL)),
      timeout(timeout_pair_from(timeout_)),
      http_(deps.http_or_default()) {}

// Decides both the endpoint path and the body layout, so endpoint() and the body builders must all
// ask this method to stay in step. The host must match official_domain and the base must contain
// "api/v3"; either one alone selects the relay form.
bool SeedreamImageAPI::uses_official_form() const {
    const std::string host = host_of(api_base);
    const std::string domain = text::to_lower(official_domain);
    if (host.empty() || domain.empty()) return false;
    // Accepts the domain itself or a subdomain. The dot test is what rejects mere suffixes: for
    // the domain "b.c", the host "a.b.c" has '.' at index 5 - 3 - 1 = 1 and passes, while "ab.c"
    // has 'a' at index 0 and fails.
    const bool on_domain =
        host == domain || (host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(),
                                                                       domain) == 0 &&
                           host[host.size() - domain.size() - 1] == '.');
    return on_domain && text::contains(api_base, "api/v3");
}

// The official base already carries its version path, so only the relay form gets "/v1" added.
// Both expect api_base without a trailing slash.
std::string SeedreamImageAPI::endpoint() const {
    return uses_official_form() ? api_base + "/images/generations" : api_base + "/v1/images/generations";
}

// The service fetches the source picture itself, so a local path or inline data is refused here
// before any request. The resolution argument is ignored; size goes into the body as given.
std::optional<Json> SeedreamImageAPI::edit_image(const std::string& image_url, const std::string& prompt,
                                                 const std::string& /*resolution*/, const std::string& size) {
    const std::string url = text::trim(image_url);
    if (!is_http_url(url)) {
        diag::error("❌ Seedream 改图需要公网 http(s) 图片 URL");
        return std::nullopt;
    }
    if (api_key.empty()) {
        diag::error("❌ Seedream API Key 未配置");
        return std::nullopt;
    }
    const std::string p = clean_image_prompt(prompt, 4000, "Generate image as described.");
    Json body = Json::object();
    // The two forms share most fields. The official one adds stream = false, the relay one adds
    // output_format = "png"; generate_multi_reference builds the same two sets, so a change to a
    // field usually belongs in both methods.
    if (uses_official_form()) {
        body["model"] = model;
        body["prompt"] = p;
        body["image"] = url;
        body["sequential_image_generation"] = "disabled";
        body["response_format"] = "url";
        body["size"] = size;
        body["stream"] = false;
        body["watermark"] = false;
    } else {
        body["model"] = model;
        body["prompt"] = p;
        body["image"] = url;
        body["size"] = size;
        body["output_format"] = "png";
        body["response_format"] = "url";
        body["watermark"] = false;
        body["sequential_image_generation"] = "disabled";
    }
    return run(body, "seedream_edit", "❌ Seedream 图片编辑异常: ");
}

// Unusable references are skipped instead of failing the call, and it stops only when none is
// left. Order and duplicates are kept.
std::optional<Json> SeedreamImageAPI::generate_multi_reference(const std::string& prompt,
                                                               const std::vector<std::string>& image_urls,
                                                               const std::string& size) {
    std::vector<std::string> refs;
    for (const auto& u : image_urls) {
        std::string t = text::trim(u);
        if (t.empty() || !is_http_url(t)) continue;
        refs.push_back(std::move(t));
        // The limit counts accepted references, so blank or non-http entries before them do not
        // use up places.
        if (refs.size() == SEEDREAM_MAX_REFERENCES) break;
    }
    if (refs.empty()) {
        diag::error("❌ Seedream 多图生成需要至少一张公网图片 URL");
        return std::nullopt;
    }
    if (api_key.empty()) {
        diag::error("❌ Seedream API Key 未配置");
        return std::nullopt;
    }
    const std::string p = clean_image_prompt(prompt, 4000, "Generate image as described.");
    // Read once, so that the shape of "image" and the body layout below follow the same answer.
    const bool official = uses_official_form();
    Json images = Json::array();
    for (const auto& r : refs) images.push_back(r);
    // The relay takes a single reference as a text; the official endpoint always takes a list.
    const Json image_value = (!official && refs.size() == 1) ? Json(refs.front()) : images;
    Json body = Json::object();
    if (official) {
        body["model"] = model;
        body["prompt"] = p;
        body["image"] = image_value;
        body["sequential_image_generation"] = "disabled";
        body["response_format"] = "url";
        body["size"] = size;
        body["stream"] = false;
        body["watermark"] = false;
    } else {
        body["model"] = model;
        body["prompt"] = p;
        body["image"] = image_value;
        body["size"] = size;
        body["output_format"] = "png";
        body["response_format"] = "url";
        body["watermark"] = false;
        body["sequential_image_generation"] = "disabled";
    }
    return run(body, "seedream_detail", "❌ Seedream 多图生成异常: ");
}

// Shared second half of both Seedream calls: post, check, download, save. The prefix goes into the
// result file path; failure_label introduces transport and write errors, while the other failures
// have their own messages.
std::optional<Json> SeedreamImageAPI::run(const Json& body, std::string_view prefix, std::string_view failure_label) {
    const http::Response reply = post_json(*http_, endpoint(), api_key, body, timeout);
    if (!reply.transport_ok()) {
        diag::error(std::string(failure_label) + transport_error_text(reply));
        return std::nullopt;
    }
    if (reply.status != 200) {
        diag::error("❌ Seedream HTTP " + std::to_string(reply.status) + ": " + head_chars(reply.body, 800));
        return std::nullopt;
    }
    std::string parse_error;
    std::optional<Json> doc = json::parse(reply.body, &parse_error);
    if (!doc) {
        diag::error("❌ Seedream 响应非 JSON: " + parse_error);
        return std::nullopt;
    }
    // A service can report a failure inside a 200 reply, so the error member is checked before
    // data is looked for.
    if (const Json& err = error_member(*doc); json::truthy(err)) {
        diag::error("❌ Seedream API 错误: " + error_member_text(err));
        return std::nullopt;
    }
    // One branch of the conditional is a temporary, so the expression yields a Json value of its
    // own, and binding it to a const reference keeps it alive to the end of the method.
    const Json& data = doc->is_object() ? json::get_or_null(*doc, "data") : Json();
    if (!data.is_array() || data.empty()) {
        diag::error("❌ Seedream 响应缺少 data: " + reply_head(*doc, 400));
        return std::nullopt;
    }
    // Only the first entry is used. It may be an object holding the address under "url" or
    // "image_url", tried in that order with blank values passed over, or the address itself as a
    // string.
    const Json& first = data[0];
    std::string address;
    if (first.is_object()) {
        for (const char* key : {"url", "image_url"}) {
            const Json& v = json::get_or_null(first, key);
            if (v.is_string() && !text::is_blank(v.get<std::string>())) {
                address = text::trim(v.get<std::string>());
                break;
            }
        }
    } else if (first.is_string() && is_http_url(first.get<std::string>())) {
        address = text::trim(first.get<std::string>());
    }
    if (address.empty()) {
        diag::error("❌ Seedream 响应未包含图片 URL");
        return std::nullopt;
    }
    // The download has its own timeout pair; the configured one applies to the generation request.
    const http::Response image = fetch(*http_, address, {30, 180});
    if (!image.transport_ok()) {
        diag::error(std::string(failure_label) + transport_error_text(image));
        return std::nullopt;
    }
    if (image.status != 200) {
        diag::error("❌ 下载 Seedream 结果图失败 HTTP " + std::to_string(image.status));
        return std::nullopt;
    }
    // An empty body with status 200 would otherwise be saved as a zero-byte file and reported as a
    // success.
    if (image.body.empty()) {
        diag::error("❌ Seedream 结果文件为空");
        return std::nullopt;
    }
    const auto file = result_file_path(cache_dir, prefix);
    std::string write_error;
    if (!save_result_bytes(file, image.body, &write_error)) {
        diag::error(std::string(failure_label) + write_error);
        return std::nullopt;
    }
    diag::info("✅ Seedream 成功: " + file.string());
    // The result pairs the remote address with the local file and carries the whole parsed reply.
    return make_edit_result({{address, file.string()}}, *doc);
}

// ----------------------------------------------------------------------------------- Qwen

QwenImageEditAPI::QwenImageEditAPI(const std::string& api_key_, const std::string& api_base_,
                                   const std::string& model_, const Json& timeout_, ClientDeps deps)
    : api_key(or_default(api_key_, QWEN_IMAGE_DEFAULT_API_KEY)),
      api_base(strip_trailing_slashes(or_default(api_base_, QWEN_IMAGE_DEFAULT_API_BASE))),
      model(or_default(model_, QWEN_IMAGE_DEFAULT_MODEL)),
      timeout(timeout_pair_from(timeout_)),
      http_(deps.http_or_default()) {}

// Follows the same steps as the Seedream edit with a smaller body: model, prompt and one image
// address. No size is sent, and the resolution argument is ignored.
std::optional<Json> QwenImageEditAPI::edit_image(const std::string& image_url, const std::string& prompt,
                                                 const std::string& /*resolution*/) {
    const std::string url = text::trim(image_url);
    if (!is_http_url(url)) {
        diag::error("❌ 千问改图需要公网 http(s) 图片 URL");
        return std::nullopt;
    }
    if (api_key.empty()) {
        diag::error("❌ 千问 API Key 未配置");
        return std::nullopt;
    }
    Json body = Json::object();
    body["model"] = model;
    body["prompt"] = clean_image_prompt(prompt);
    body["image"] = url;

    const http::Response reply = post_json(*http_, api_base + "/v1/images/generations", api_key, body, timeout);
    if (!reply.transport_ok()) {
        diag::error("❌ 千问图片编辑异常: " + transport_error_text(reply));
        return std::nullopt;
    }
    if (reply.status != 200) {
        diag::error("❌ 千问 HTTP " + std::to_string(reply.status) + ": " + head_chars(reply.body, 600));
        return std::nullopt;
    }
    std::string parse_error;
    std::optional<Json> doc = json::parse(reply.body, &parse_error);
    if (!doc) {
        diag::error("❌ 千问响应非 JSON: " + parse_error);
        return std::nullopt;
    }
    // There is no separate look at an error member here, so a 200 reply that holds an error and no
    // data is logged by the branch below through the head of the reply.
    const Json& data = doc->is_object() ? json::get_or_null(*doc, "data") : Json();
    if (!data.is_array() || data.empty()) {
        diag::error("❌ 千问响应缺少 data: " + reply_head(*doc, 400));
        return std::nullopt;
    }
    // As with data above, the conditional yields a value whose life the reference extends. An
    // entry that is not an object becomes null and fails the string test.
    const Json& u = data[0].is_object() ? json::get_or_null(data[0], "url") : Json();
    if (!u.is_string() || text::is_blank(u.get<std::string>())) {
        diag::error("❌ 千问响应未包含图片 URL");
        return std::nullopt;
    }
    const std::string address = text::trim(u.get<std::string>());
    const http::Response image = fetch(*http_, address, {30, 120});
    if (!image.transport_ok()) {
        diag::error("❌ 千问图片编辑异常: " + transport_error_text(image));
        return std::nullopt;
    }
    if (image.status != 200) {
        diag::error("❌ 下载千问结果图失败 HTTP " + std::to_string(image.status));
        return std::nullopt;
    }
    if (image.body.empty()) {
        diag::error("❌ 千问结果文件为空");
        return std::nullopt;
    }
    const auto file = result_file_path(cache_dir, "qwen_edit");
    std::string write_error;
    if (!save_result_bytes(file, image.body, &write_error)) {
        diag::error("❌ 千问图片编辑异常: " + write_error);
        return std::nullopt;
    }
    diag::info("✅ 千问改图成功: " + file.string());
    return make_edit_result({{address, file.string()}}, *doc);
}

// ------------------------------------------------------------------------------ gpt-image

GptImageGenerationsAPI::GptImageGenerationsAPI(const std::string& api_key_, const std::string& api_base_,
                                               const std::string& model_, int max_retries_, double retry_delay_,
                                               double request_delay_, const Json& timeout_,
                                               const std::string& default_size_, ClientDeps deps)
    : api_key(or_default(api_key_, GPT_IMAGE_DEFAULT_API_KEY)),
      api_base(strip_trailing_slashes(or_default(api_base_, GPT_IMAGE_DEFAULT_API_BASE))),
      model(or_default(model_, GPT_IMAGE_DEFAULT_MODEL)),
      max_retries(std::clamp(max_retries_, 1, 5)),
      retry_delay(std::max(0.0, retry_delay_)),
      request_delay(std::max(0.0, request_delay_)),
      timeout(timeout_pair_from(timeout_, {30, 180})),
      default_size(or_default(default_size_, "1024x1024")),
      http_(deps.http_or_default()),
      sleeper_(deps.sleeper_or_default()) {}

// The first rule that matches wins: an explicit size, then the aspect ratio, then the resolution,
// then default_size. With "9:16" and "2K" the result is 1024x1536, because the ratio is tested
// first; "1:1" with "2K" reaches the resolution test and gives 2048x2048.
std::string GptImageGenerationsAPI::_pick_size(const std::string& resolution, const std::string& aspect_ratio,
                                               const std::optional<std::string>& size) const {
    if (size && !text::is_blank(*size)) return text::trim(*size);
    const std::string ratio = text::trim(aspect_ratio);
    // Ratios are grouped by orientation, so 9:16, 2:3 and 3:4 all ask for the same portrait size,
    // and the picture's real ratio can differ from the one requested.
    if (ratio == "9:16" || ratio == "2:3" || ratio == "3:4") return "1024x1536";
    if (ratio == "16:9" || ratio == "3:2" || ratio == "4:3") return "1536x1024";
    if (text::to_upper(text::trim(resolution)) == "2K") return "2048x2048";
    return default_size;
}

std::optional<Json> GptImageGenerationsAPI::generate_image(const std::string& prompt,
                                                           const std::optional<std::string>& image,
                                                           const std::string& resolution,
                                                           const std::string& aspect_ratio,
                                                           const std::optional<std::string>& size) {
    std::vector<std::string> images;
    // A missing or blank image leaves the list empty, which makes _generate send a request from
    // the prompt alone.
    if (image && !text::is_blank(*image)) images.push_back(text::trim(*image));
    return _generate(prompt, images, _pick_size(resolution, aspect_ratio, size));
}

std::optional<Json> GptImageGenerationsAPI::generate_image_multi(const std::string& prompt,
                                                                 const std::vector<std::string>& images,
                                                                 const std::string& resolution,
                                                                 const std::string& aspect_ratio, int max_images,
                                                                 const std::optional<std::string>& size) {
    // Clamped before the cast, because a negative max_images would turn into a huge size_t. A
    // value of 0 or less becomes 1, and a large one becomes GPT_IMAGE_GENERATIONS_MAX_REF.
    const size_t limit = static_cast<size_t>(std::clamp(max_images, 1, GPT_IMAGE_GENERATIONS_MAX_REF));
    std::vector<std::string> given;
    for (const auto& i : images)
        if (!text::is_blank(i)) given.push_back(text::trim(i));
    // Blank entries are already gone, so the limit counts real references. The surplus is dropped
    // from the end with a warning and the call goes on.
    if (given.size() > limit) {
        diag::warning("⚠️ 仅上传前 " + std::to_string(limit));
        given.resize(limit);
    }
    return _generate(prompt, given, _pick_size(resolution, aspect_ratio, size));
}

std::optional<Json> GptImageGenerationsAPI::edit_image(const std::string& image, const std::string& prompt,
                                                       const std::string& resolution, const std::string& aspect_ratio,
                                                       const std::optional<std::string>& size) {
    // The image and prompt change places here. Both are strings, so a swapped order would still
    // compile.
    return generate_image(prompt, image, resolution, aspect_ratio, size);
}

// Asks the base address for an answer without sending the key, so success shows that the server
// can be reached, not that the key or model is accepted.
bool GptImageGenerationsAPI::test_connection() {
    http::Request req;
    req.url = api_base;
    req.timeout = std::chrono::seconds(10);
    req.connect_timeout = std::chrono::seconds(10);
    const http::Response reply = http_->send(req);
    if (!reply.transport_ok()) {
        diag::warning("gpt-image 连接测试失败: " + transport_error_text(reply));
        return false;
    }
    // A client error such as 401 or 404 still proves that a server answered; 5xx counts as a
    // failed connection test.
    return reply.status < 500;
}

// Common path of all gpt-image calls. It expects trimmed references and a size already chosen by
// _pick_size, and returns a result when at least one picture was saved.
std::optional<Json> GptImageGenerationsAPI::_generate(const std::string& prompt, const std::vector<std::string>& images,
                                                      const std::string& size) {
    Json refs = Json::array();
    for (const auto& img : images) {
        // The cap is tested before the address, so entries beyond it are not examined and cannot
        // fail the call.
        if (refs.size() == static_cast<size_t>(GPT_IMAGE_GENERATIONS_MAX_REF)) break;
        // One reference that is not an http(s) address ends the whole call, whereas Seedream's
        // multi-reference call skips such entries.
        if (!is_http_url(img)) {
            diag::error("❌ gpt-image-2-all 需要公网图片 URL，请先上图床: " + head_chars(img, 80));
            return std::nullopt;
        }
        refs.push_back(img);
    }
    Json body = Json::object();
    body["model"] = model;
    body["prompt"] = clean_image_prompt(prompt);
    body["size"] = size;
    body["n"] = 1;
    // The field is left out when there are no references, instead of sending an empty list.
    if (!refs.empty()) body["image"] = refs;

    // Waits once per generation, not once per attempt, and after the reference checks, so refused
    // input returns without delay.
    sleeper_(request_delay);
    http::Response reply;
    // max_retries is the total number of attempts, not the number of repeats. The constructor
    // clamps it to 1 to 5, so at least one request is sent and reply holds a real outcome after
    // the loop.
    for (int attempt = 1; attempt <= max_retries; ++attempt) {
        reply = post_json(*http_, api_base + "/v1/images/generations", api_key, body, timeout, true);
        // Only a failed connection is repeated, since the service has not received the request
        // then. After a timeout or an HTTP error it may already have started work, and a repeat
        // could generate the picture twice.
        if (reply.error_kind != http::ErrorKind::Connect) break;
        diag::warning("gpt-image 连接失败 (" + std::to_string(attempt) + "/" + std::to_string(max_retries) +
                      "): " + transport_error_text(reply));
        // The wait doubles each time up to 15 seconds: a retry_delay of 2 gives 2, 4, 8 and then
        // 15 instead of 16. There is no wait after the last attempt.
        if (attempt < max_retries) sleeper_(std::min(retry_delay * std::pow(2.0, attempt - 1), 15.0));
    }
    if (!reply.transport_ok()) {
        diag::error("❌ gpt-image 请求失败: " + transport_error_text(reply));
        return std::nullopt;
    }
    if (reply.status != 200) {
        diag::error("❌ gpt-image HTTP " + std::to_string(reply.status) + ": " + head_chars(reply.body, 600));
        return std::nullopt;
    }
    std::string parse_error;
    std::optional<Json> doc = json::parse(reply.body, &parse_error);
    if (!doc) {
        diag::error("❌ gpt-image 响应非 JSON: " + parse_error);
        return std::nullopt;
    }
    if (const Json& err = error_member(*doc); json::truthy(err)) {
        diag::error("❌ gpt-image API 错误: " + error_member_text(err));
        return std::nullopt;
    }
    const Json& data = doc->is_object() ? json::get_or_null(*doc, "data") : Json();
    // Brings both reply shapes, a list of pictures or a single object, into one list. Any other
    // data leaves it empty and ends in the "nothing saved" failure below.
    std::vector<Json> items;
    if (data.is_array()) items.assign(data.begin(), data.end());
    else if (data.is_object()) items.push_back(data);

    std::vector<EditResultImage> saved;
    // A picture that cannot be decoded, downloaded or written is skipped, so one bad entry does
    // not lose the others.
    for (size_t i = 0; i < items.size(); ++i) {
        const Json& item = items[i];
        if (!item.is_object()) continue;
        std::string b64;
        // Inline Base64 takes precedence over an address and is accepted under either spelling of
        // the key.
        for (const char* key : {"b64_json", "b64Json"}) {
            const Json& v = json::get_or_null(item, key);
            if (v.is_string() && !v.get<std::string>().empty()) {
                b64 = v.get<std::string>();
                break;
            }
        }
        std::string bytes;
        std::optional<std::string> url;
        if (!b64.empty()) {
            std::string decode_error;
            auto decoded = base64_decode_lenient(b64, &decode_error);
            // An entry with broken Base64 is dropped even if it also has a url; the download
            // branch is for entries without inline data.
            if (!decoded || decoded->empty()) {
                diag::warning("gpt-image 第 " + std::to_string(i) + " 张 Base64 无法解码: " + decode_error);
                continue;
            }
            bytes = std::move(*decoded);
        } else {
            const Json& u = json::get_or_null(item, "url");
            if (!u.is_string() || text::is_blank(u.get<std::string>())) continue;
            url = text::trim(u.get<std::string>());
            const http::Response image = fetch(*http_, *url, {10, 120});
            // All three cases are dropped with one warning, so an empty body appears in the log as
            // "HTTP 200".
            if (!image.transport_ok() || image.status != 200 || image.body.empty()) {
                diag::warning("gpt-image 第 " + std::to_string(i) + " 张下载失败: " +
                              (image.transport_ok() ? "HTTP " + std::to_string(image.status)
                                                    : transport_error_text(image)));
                continue;
            }
            bytes = image.body;
        }
        // i is the position in the reply, so skipped entries do not shift the index of later ones.
        const auto file = result_file_path(cache_dir, "gpt_image", static_cast<int>(i));
        std::string write_error;
        if (!save_result_bytes(file, bytes, &write_error)) {
            diag::warning("gpt-image 结果写入失败: " + write_error);
            continue;
        }
        // url is empty for a picture that arrived as Base64, so users of the result must allow for
        // a missing remote address.
        saved.push_back({url, file.string()});
    }
    // The call fails only when no picture survived, and this check also guarantees the element
    // that saved.front() reads below.
    if (saved.empty()) {
        diag::error("❌ 未能解析出图片");
        return std::nullopt;
    }
    diag::info("✅ gpt-image 成功: " + saved.front().local_path);
    return make_edit_result(saved, *doc);
}

}  // namespace quorrel::services
