/*
 * Sends image URLs to the translation service as signed HTTPS form posts and turns the JSON reply
 * into one optional address per URL. translate_batch_urls cleans and splits the input, then hands
 * each slice to _translate_batch_urls_chunk, which builds, signs, sends and checks one request.
 * Failures travel as text in the result: a request-level error ends the whole call, while one
 * image's failure becomes an empty slot so that positions still match the input. clock and
 * stop_check are read while a request is prepared, so set them before the call.
 */
#include "services/xiangji_translate.h"

#include "foundation/config.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/image_model_common.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>

namespace quorrel::services {
namespace {

// Compares as a double, so 200 and 200.0 both pass; the string "200", a boolean and null do not.
bool is_code_200(const Json& v) { return v.is_number() && !v.is_boolean() && v.get<double>() == 200.0; }

XiangjiTranslateResult fail(std::string error) { return {std::nullopt, std::move(error)}; }

}  // namespace

std::string xiangji_default_base_url() {
    // Trim first: with a blank still at the end, the last character would not be a slash.
    return strip_trailing_slashes(
        text::trim(json::get_string(config::XIANGJI_IMAGE_TRANSLATE_CONFIG(), "base_url")));
}

std::string xiangji_quote_plus(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // Works byte by byte. The unsigned type matters: a byte above 127 held as a negative char
    // would be invalid for isalnum and would index hex below zero. Example: "/" is 0x2F, so hex[2]
    // and hex[15] give "%2F".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string md5_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    std::string out;
    // Two hex digits and the terminator. The "%02x" format keeps a leading zero, so byte 10 gives
    // "0a" and the 16 digest bytes give 32 characters.
    char buf[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        out += buf;
    }
    return out;
}

XiangjiImageTranslateAPI::XiangjiImageTranslateAPI(const std::string& user_key_, const std::string& img_trans_key_,
                                                   const std::string& base_url_, double timeout_, ClientDeps deps)
    : user_key(text::trim(user_key_)),
      img_trans_key(text::trim(img_trans_key_)),
      base_url(strip_trailing_slashes(text::trim(base_url_))),
      timeout(timeout_),
      http_(deps.http_or_default()) {
    // Tested after trimming and stripping, so an address of blanks or slashes alone also takes the
    // default. That default may be empty too, which is reported when a request is made.
    if (base_url.empty()) base_url = xiangji_default_base_url();
    clock = [] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
}

// The caller must send the same commit_time in the form, since the signature covers it.
std::string XiangjiImageTranslateAPI::_sign(std::int64_t commit_time) const {
    return md5_hex(std::to_string(commit_time) + "_" + user_key + "_" + img_trans_key);
}

XiangjiTranslateResult XiangjiImageTranslateAPI::translate_batch_urls(
    const std::vector<std::string>& urls, const std::string& source_language, const std::string& target_language,
    int sync, int need_watermark, int need_rm_url, const std::string& qos, std::optional<int> engine_type) {
    // Comes before the URL check, so missing keys are an error even when the list is empty.
    if (user_key.empty() || img_trans_key.empty()) return fail("未配置 UserKey 或 ImgTransKey");

    std::vector<std::string> clean;
    for (const auto& u : urls) {
        std::string t = text::trim(u);
        if (!t.empty()) clean.push_back(std::move(t));
    }
    // Nothing to translate is a success with an empty list, and no request is sent.
    if (clean.empty()) return {std::vector<std::optional<std::string>>{}, ""};

    std::vector<std::optional<std::string>> all;
    // Example: 20 URLs go as 0..8, 8..16 and 16..20, the end being exclusive and clamped to the
    // list size.
    for (size_t start = 0; start < clean.size(); start += XIANGJI_BATCH_MAX_URLS) {
        const size_t end = std::min(clean.size(), start + XIANGJI_BATCH_MAX_URLS);
        std::vector<std::string> chunk(clean.begin() + static_cast<std::ptrdiff_t>(start),
                                       clean.begin() + static_cast<std::ptrdiff_t>(end));
        XiangjiTranslateResult r = _translate_batch_urls_chunk(chunk, source_language, target_language, sync,
                                                               need_watermark, need_rm_url, qos, engine_type);
        if (!r.urls) return fail(r.error);
        // Results are appended by position, so a slice of another length would shift every later
        // address onto the wrong input.
        if (r.urls->empty() || r.urls->size() != chunk.size()) return fail("象寄 API 返回条数与请求不一致");
        all.insert(all.end(), r.urls->begin(), r.urls->end());
    }
    return {std::move(all), ""};
}

XiangjiTranslateResult XiangjiImageTranslateAPI::_translate_batch_urls_chunk(
    const std::vector<std::string>& urls, const std::string& source_language, const std::string& target_language,
    int sync, int need_watermark, int need_rm_url, const std::string& qos, std::optional<int> engine_type) {
    if (base_url.empty()) return fail("未配置象寄 API 地址");

    // Each URL is encoded on its own before they are joined, so that "," "&" "=" inside a URL
    // cannot be taken for a separator; the form encoding below encodes the value once more.
    std::vector<std::string> encoded;
    encoded.reserve(urls.size());
    // Example: "a,b" becomes "a%2Cb" here and "a%252Cb" in the body, while the joining comma
    // becomes "%2C".
    for (const auto& u : urls) encoded.push_back(xiangji_quote_plus(u));

    // Read once, so that CommitTime and Sign carry the same second.
    const std::int64_t commit_time = clock();
    const std::string q = text::trim(qos);
    std::vector<std::pair<std::string, std::string>> fields = {
        {"Action", "GetImageTranslateBatch"},
        {"SourceLanguage", text::trim(source_language)},
        {"TargetLanguage", text::trim(target_language)},
        {"Urls", text::join(encoded, ",")},
        {"ImgTransKey", img_trans_key},
        {"CommitTime", std::to_string(commit_time)},
        {"Sign", _sign(commit_time)},
        {"Sync", std::to_string(sync)},
        {"NeedWatermark", std::to_string(need_watermark)},
        {"Qos", q.empty() ? std::string("LowLatency") : q},
    };
    // Left out of the form for any value but 1.
    if (need_rm_url == 1) fields.emplace_back("NeedRmUrl", "1");
    if (engine_type) fields.emplace_back("EngineType", std::to_string(*engine_type));

    std::string body;
    for (const auto& [k, v] : fields) {
        if (!body.empty()) body += '&';
        body += xiangji_quote_plus(k) + "=" + xiangji_quote_plus(v);
    }

    // The form carries the translation key and a signature over the user key: TLS only.
    if (!is_https_address(base_url)) {
        diag::error("象寄 base_url 必须是 https 地址，未发送请求: " + text::char_prefix(base_url, 80));
        return fail("象寄 base_url 必须是 https 地址");
    }
    http::Request req;
    req.method = "POST";
    req.url = base_url + "/";
    req.https_only = true;
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    req.body = std::move(body);
    // Seconds to whole milliseconds: 0.5 gives 500, and a negative timeout gives 0. The same limit
    // serves for connecting and for the request.
    const auto ms = std::chrono::milliseconds(static_cast<long long>(std::max(0.0, timeout) * 1000.0));
    req.timeout = ms;
    req.connect_timeout = ms;
    req.cancel = stop_check;

    const http::Response reply = http_->send(req);
    if (!reply.transport_ok()) {
        diag::warning("象寄请求失败: " + transport_error_text(reply));
        return fail("网络请求失败: " + reply.error);
    }
    std::optional<Json> doc = reply.json();
    // The HTTP status is not tested by itself; the "Code" inside the JSON decides, and the status
    // appears in the error when the body is not JSON.
    if (!doc) {
        return fail("响应非 JSON: HTTP " + std::to_string(reply.status) + " " + text::char_prefix(reply.body, 200));
    }
    const Json& code = json::get_or_null(*doc, "Code");
    if (!is_code_200(code)) {
        const Json& msg = json::get_or_null(*doc, "Message");
        return fail("象寄错误 Code=" + json::to_text(code) + " Message=" + (msg.is_null() ? "" : json::to_text(msg)));
    }
    const Json& data = json::get_or_null(*doc, "Data");
    // When Data is not an object, content merely refers to it so that the reference is bound; the
    // next line rejects that case.
    const Json& content = data.is_object() ? json::get_or_null(data, "Content") : data;
    if (!data.is_object() || !content.is_array()) return fail("象寄返回 Data.Content 格式异常");

    std::vector<std::optional<std::string>> results;
    for (size_t i = 0; i < content.size(); ++i) {
        const Json& item = content[i];
        if (item.is_string()) return fail("异步模式返回 RequestId 列表，请使用 Sync=1 同步模式");
        if (!item.is_object()) {
            // An empty slot, not a skip: dropping the item would move the following results up by
            // one.
            results.emplace_back(std::nullopt);
            continue;
        }
        const Json& item_code = json::get_or_null(item, "Code");
        if (!is_code_200(item_code)) {
            const Json& origin = json::get_or_null(item, "OriginUrl");
            diag::warning("象寄单张失败 [" + std::to_string(i) + "]: Code=" + json::to_text(item_code) +
                          " Origin=" + text::char_prefix(origin.is_null() ? "" : json::to_text(origin), 80));
            results.emplace_back(std::nullopt);
            continue;
        }
        std::string address;
        // SslUrl is taken when it has a value, and Url is looked at otherwise.
        for (const char* key : {"SslUrl", "Url"}) {
            const Json& v = json::get_or_null(item, key);
            if (json::truthy(v)) {
                address = text::trim(json::to_text(v));
                break;
            }
        }
        if (address.empty()) results.emplace_back(std::nullopt);
        else results.emplace_back(std::move(address));
    }
    if (results.size() != urls.size()) {
        return fail("结果数 " + std::to_string(results.size()) + " 与请求数 " + std::to_string(urls.size()) + " 不一致");
    }
    return {std::move(results), ""};
}

}  // namespace quorrel::services
