/*
 * Sends a prompt and optional input images to the generateContent endpoint and turns the reply
 * into an edit record. The public calls filter their images and hand over to one private method,
 * which loads and shrinks each image, builds the JSON body, places the key, sends the request and
 * checks the reply stage by stage. Decoded result images are written to the cache directory before
 * the record is built. A failure that ends the call is logged and answered with no record.
 * Settings live in public fields read at call time, so changing one affects the next call.
 */
#include "services/gemini_native_api.h"

#include "foundation/diag_log.h"
#include "services/image_io.h"
#include "foundation/text_util.h"
#include "services/image_model_common.h"
#include "services/edit_result.h"
#include "services/image_bed.h"
#include "services/media_types.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace quorrel::services {
namespace {

std::string host_of(const std::string& url) {
    size_t start = url.find("://");
    if (start == std::string::npos) return {};
    start += 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // User information goes before the port is sought, since it may hold a colon of its own.
    if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    // A bracketed IPv6 host is full of colons, so it is left whole, including any port.
    if (size_t colon = authority.rfind(':'); colon != std::string::npos && authority.front() != '[')
        authority = authority.substr(0, colon);
    return text::to_lower(authority);
}

// The prefix must be given in lower case, because only s is lowered. A shorter s simply compares
// unequal.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return text::to_lower(s.substr(0, std::min(s.size(), prefix.size()))) == prefix;
}

}  // namespace

std::optional<ModelImage> prepare_image_for_model(const ModelImage& image) {
    // Upright, within the pixel cap, transparency laid over white.
    auto decoded = decode_image(image.data);
    if (!decoded) return std::nullopt;
    QImage img = to_rgb(*decoded);
    const int longer = std::max(img.width(), img.height());
    // Images are only ever shrunk. One of 3000 by 2000 gets the scale 768 / 3000 = 0.256 and
    // becomes 768 by 512.
    if (longer > GEMINI_INPUT_MAX_SIDE) {
        const double scale = static_cast<double>(GEMINI_INPUT_MAX_SIDE) / longer;
        const int w = std::max(1, static_cast<int>(std::lround(img.width() * scale)));
        // The floor of 1 matters for very thin images: 5000 by 2 scales to a height of about 0.3,
        // which rounds to 0 and would leave no image.
        const int h = std::max(1, static_cast<int>(std::lround(img.height() * scale)));
        img = img.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(GEMINI_INPUT_JPEG_QUALITY);
    writer.setOptimizedWrite(true);
    if (!writer.write(img)) return std::nullopt;
    return ModelImage{"image/jpeg", std::string(out.constData(), static_cast<size_t>(out.size()))};
}

// Brings settings into the range the calls rely on. At least one attempt is guaranteed, so the
// send loop always fills its reply; negative delays become 0; and trailing slashes leave the base
// address because endpoint() adds its own.
GeminiNativeImageAPI::GeminiNativeImageAPI(const std::string& api_key_, const std::string& api_base_,
                                           const std::string& model_, int max_retries_, double retry_delay_,
                                           double request_delay_, const Json& timeout_,
                                           const std::string& auth_style_, ClientDeps deps)
    : api_key(or_default(api_key_, GEMINI_NATIVE_DEFAULT_API_KEY)),
      api_base(strip_trailing_slashes(or_default(api_base_, GEMINI_NATIVE_DEFAULT_API_BASE))),
      model(or_default(model_, GEMINI_NATIVE_DEFAULT_MODEL)),
      max_retries(std::clamp(max_retries_, 1, 5)),
      retry_delay(std::max(0.0, retry_delay_)),
      request_delay(std::max(0.0, request_delay_)),
      timeout(timeout_pair_from(timeout_)),
      auth_style(text::to_lower(or_default(auth_style_, "auto"))),
      http_(deps.http_or_default()),
      sleeper_(deps.sleeper_or_default()) {}

std::string GeminiNativeImageAPI::endpoint() const {
    return api_base + "/v1beta/models/" + model + ":generateContent";
}

// An explicit style wins. Any other word, not just "auto", falls through to the host list, and a
// host not listed there gets the bearer token alone.
std::string GeminiNativeImageAPI::effective_auth_style() const {
    if (auth_style == "query" || auth_style == "bearer" || auth_style == "dual") return auth_style;
    const std::string host = host_of(api_base);
    for (const auto& h : dual_auth_hosts)
        if (!host.empty() && text::to_lower(text::trim(h)) == host) return "dual";
    return "bearer";
}

// The label is compared without regard to case, so " 0.5k " also gives "512". Other labels are
// trimmed but keep their case.
std::string GeminiNativeImageAPI::image_size_for(const std::string& resolution) {
    const std::string r = text::trim(resolution);
    if (text::to_upper(r) == "0.5K") return "512";
    return r;
}

// Tries the source as a web address, then as a data address, and last as a file path. The reason
// is written only on failure, so *error keeps its old content on success.
std::optional<ModelImage> GeminiNativeImageAPI::_load_image(const std::string& source, std::string* error) const {
    auto failed = [&](std::string why) -> std::optional<ModelImage> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    const std::string s = text::trim(source);
    if (s.empty()) return failed("empty image source");
    if (is_http_url(s)) {
        http::Request req;
        req.url = s;
        req.max_body_bytes = kMaxDownloadBytes;
        // Input downloads have their own limits, separate from the timeout field used for
        // generation.
        apply_timeout(req, {10, 60});
        const http::Response reply = http_->send(req);
        if (!reply.transport_ok()) return failed("download failed: " + transport_error_text(reply));
        if (reply.status != 200) return failed("download failed: HTTP " + std::to_string(reply.status));
        if (reply.body.empty()) return failed("download gave no bytes");
        std::string type = text::trim(text::split(reply.header("content-type"), ";").front());
        // A server may label a picture with a general type such as application/octet-stream;
        // anything outside image/ is declared as JPEG.
        if (type.empty() || !starts_with_ci(type, "image/")) type = "image/jpeg";
        return ModelImage{type, reply.body};
    }
    if (starts_with_ci(s, "data:")) {
        const size_t comma = s.find(',');
        if (comma == std::string::npos) return failed("data address without data");
        // Five is the length of "data:". For "data:image/png;base64,AAAA" this gives
        // "image/png;base64", from which the type image/png is taken below.
        const std::string meta = s.substr(5, comma - 5);
        // Percent-encoded data addresses are refused, since only Base64 is decoded here.
        if (!text::contains(text::to_lower(meta), ";base64")) return failed("data address is not Base64");
        std::string type = text::trim(text::split(meta, ";").front());
        if (type.empty()) type = "image/jpeg";
        std::string decode_error;
        auto bytes = base64_decode_lenient(std::string_view(s).substr(comma + 1), &decode_error);
        if (!bytes || bytes->empty()) return failed("data address cannot be decoded: " + decode_error);
        return ModelImage{type, std::move(*bytes)};
    }
    std::error_code ec;
    const fs::path file(s);
    // The error-code form answers false for an unusable path instead of throwing.
    if (!fs::is_regular_file(file, ec)) return failed("not a web address, data address or existing file");
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    // A file that could not be opened leaves the stream failed without reaching its end, and is
    // caught here.
    if (!in.good() && !in.eof()) return failed("cannot read " + file.string());
    // The type comes from the file name, not from the bytes.
    std::string type = media_type_for_name(file.filename().string());
    if (type.empty()) type = "image/jpeg";
    return ModelImage{type, buf.str()};
}

std::optional<Json> GeminiNativeImageAPI::generate_image(const std::string& prompt,
                                                         const std::optional<std::string>& image,
                                                         const std::string& resolution,
                                                         const std::string& aspect_ratio) {
    std::vector<std::string> images;
    // A blank image is treated as none, which makes the call a text-only request.
    if (image && !text::is_blank(*image)) images.push_back(*image);
    return _generate(prompt, images, resolution, aspect_ratio);
}

std::optional<Json> GeminiNativeImageAPI::generate_image_multi(const std::string& prompt,
                                                               const std::vector<std::string>& images,
                                                               const std::string& resolution,
                                                               const std::string& aspect_ratio, int max_images) {
    std::vector<std::string> given;
    // A limit below 1 becomes 1, which also keeps a negative number from turning into a huge
    // unsigned one.
    const size_t limit = static_cast<size_t>(std::max(1, max_images));
    for (const auto& i : images) {
        // Blanks are dropped before the limit is tested, so they use up no place: "", "a", "b"
        // with a limit of 2 sends both a and b.
        if (text::is_blank(i)) continue;
        if (given.size() == limit) break;
        given.push_back(i);
    }
    return _generate(prompt, given, resolution, aspect_ratio);
}

std::optional<Json> GeminiNativeImageAPI::edit_image(const std::string& image, const std::string& prompt,
                                                     const std::string& resolution, const std::string& aspect_ratio) {
    return generate_image(prompt, image, resolution, aspect_ratio);
}

// Carries out the request for all public calls. Each check on the reply returns early, from
// transport through HTTP status, JSON shape, reported errors and finish reason to the images, so
// later steps can rely on what earlier ones established.
std::optional<Json> GeminiNativeImageAPI::_generate(const std::string& prompt, const std::vector<std::string>& images,
                                                    const std::string& resolution, const std::string& aspect_ratio) {
    Json parts = Json::array();
    for (size_t i = 0; i < images.size(); ++i) {
        std::string why;
        std::optional<ModelImage> img = _load_image(images[i], &why);
        // One unreadable image ends the call before anything is sent to the model, rather than
        // generating from an incomplete set.
        if (!img) {
            diag::error("❌ Gemini 输入图片 " + std::to_string(i) + " 无法读取: " + why);
            return std::nullopt;
        }
        // The preparer can be cleared to send images as loaded. When it fails, the original bytes
        // and type are sent instead, so shrinking is never a reason to give up.
        if (preparer) {
            if (std::optional<ModelImage> small = preparer(*img)) img = std::move(small);
            else diag::warning("Gemini 输入图片 " + std::to_string(i) + " 无法压缩，按原图发送");
        }
        parts.push_back(Json{{"inlineData", {{"mimeType", img->mime_type}, {"data", base64_encode(img->data)}}}});
    }
    // The prompt follows the images, which keep the caller's order.
    parts.push_back(Json{{"text", clean_image_prompt(prompt)}});

    Json body = Json::object();
    body["contents"] = Json::array({Json{{"role", "user"}, {"parts", std::move(parts)}}});
    body["generationConfig"] = Json{
        {"responseModalities", Json::array({"IMAGE"})},
        {"imageConfig", {{"aspectRatio", text::trim(aspect_ratio)}, {"imageSize", image_size_for(resolution)}}}};

    const std::string style = effective_auth_style();
    http::Request req;
    req.method = "POST";
    req.url = endpoint();
    // Encoding keeps reserved characters in the key from changing the query.
    if (style == "query" || style == "dual") req.url += "?key=" + http::url_encode(api_key);
    req.headers = {{"Content-Type", "application/json"}};
    if (style == "bearer" || style == "dual") req.headers.emplace_back("Authorization", "Bearer " + api_key);
    req.json = std::move(body);
    req.max_body_bytes = kMaxDownloadBytes;  // the reply carries the image itself (Base64)
    apply_timeout(req, timeout);
    // The request address may now contain the key, so log lines use this copy. Transport errors
    // can quote the address and are redacted separately.
    const std::string logged_url = redact_url_key(req.url);

    req.https_only = true;
    // The request carries the key, so this check comes before the delay and before any sending.
    if (auto refused = refuse_unless_https(req.url)) {
        diag::error("❌ Gemini 请求失败 " + logged_url + ": " + refused->error);
        return std::nullopt;
    }

    // Waited once per call, not once per attempt.
    sleeper_(request_delay);
    http::Response reply;
    for (int attempt = 1; attempt <= max_retries; ++attempt) {
        reply = http_->send(req);
        // Only a failed connection is tried again. After any other failure the request may have
        // reached the server, and repeating it could generate a second image. HTTP error statuses
        // are not retried either.
        if (reply.error_kind != http::ErrorKind::Connect) break;
        diag::warning("Gemini 连接失败 (" + std::to_string(attempt) + "/" + std::to_string(max_retries) + ") " +
                      logged_url + ": " + redact_url_key(transport_error_text(reply)));
        // The wait doubles from retry_delay up to 15 seconds: with a delay of 5 and five attempts
        // it is 5, 10, 15 and 15. Nothing is waited after the last attempt.
        if (attempt < max_retries) sleeper_(std::min(retry_delay * std::pow(2.0, attempt - 1), 15.0));
    }
    if (!reply.transport_ok()) {
        diag::error("❌ Gemini 请求失败 " + logged_url + ": " + redact_url_key(transport_error_text(reply)));
        return std::nullopt;
    }
    // Parsed before the status is examined, because an error reply may carry its message as JSON.
    // When it does not, the log shows the start of the raw body.
    std::optional<Json> doc = json::parse(reply.body);
    if (reply.status != 200) {
        std::string detail;
        if (doc && doc->is_object()) {
            const Json& err = json::get_or_null(*doc, "error");
            if (err.is_object() && json::truthy(json::get_or_null(err, "message")))
                detail = json::to_text(json::get_or_null(err, "message"));
        }
        if (detail.empty()) detail = head_chars(reply.body, 500);
        diag::error("❌ Gemini HTTP " + std::to_string(reply.status) + " " + logged_url + ": " + detail);
        return std::nullopt;
    }
    if (!doc || !doc->is_object()) {
        diag::error("❌ Gemini 响应非 JSON: " + head_chars(reply.body, 300));
        return std::nullopt;
    }
    // A reply with status 200 can still report an error, either as an object with a message or as
    // a bare value; without a message the whole value is logged.
    if (const Json& err = json::get_or_null(*doc, "error"); json::truthy(err)) {
        const Json& msg = err.is_object() ? json::get_or_null(err, "message") : err;
        diag::error("❌ Gemini API 错误: " + json::to_text(json::truthy(msg) ? msg : err));
        return std::nullopt;
    }
    if (const Json& fb = json::get_or_null(*doc, "promptFeedback"); fb.is_object()) {
        // Checked ahead of the candidates, since a blocked prompt may come back with none and the
        // log would then hide the real cause.
        const Json& reason = json::get_or_null(fb, "blockReason");
        if (json::truthy(reason)) {
            diag::error("❌ Gemini 提示词被拦截: " + json::to_text(reason));
            return std::nullopt;
        }
    }
    const Json& candidates = json::get_or_null(*doc, "candidates");
    if (!candidates.is_array() || candidates.empty() || !candidates[0].is_object()) {
        diag::error("❌ Gemini 响应无候选结果");
        return std::nullopt;
    }
    // Only the first candidate is read.
    const Json& first = candidates[0];
    const Json& finish = json::get_or_null(first, "finishReason");
    // A missing finish reason is accepted. One that is present must be STOP or END_TURN; with
    // another, such as SAFETY, the call fails even if the candidate holds an image.
    if (json::truthy(finish)) {
        const std::string f = json::to_text(finish);
        if (f != "STOP" && f != "END_TURN") {
            diag::error("❌ Gemini 生成未完成: finishReason=" + f);
            return std::nullopt;
        }
    }
    const Json& content = json::get_or_null(first, "content");
    // The conditional yields a temporary value, kept alive by the const reference for the rest of
    // the method. Without content it is null and the loop is skipped.
    const Json& out_parts = content.is_object() ? json::get_or_null(content, "parts") : Json();
    std::vector<EditResultImage> saved;
    if (out_parts.is_array()) {
        for (const Json& part : out_parts) {
            if (!part.is_object()) continue;
            const Json* inline_data = nullptr;
            // Both spellings of the key are accepted, the camel-case one first.
            for (const char* key : {"inlineData", "inline_data"}) {
                const Json& v = json::get_or_null(part, key);
                if (v.is_object()) {
                    inline_data = &v;
                    break;
                }
            }
            if (!inline_data) continue;
            const Json& data = json::get_or_null(*inline_data, "data");
            if (!data.is_string() || data.get<std::string>().empty()) continue;
            std::string decode_error;
            auto bytes = base64_decode_lenient(data.get<std::string>(), &decode_error);
            if (!bytes || bytes->empty()) {
                diag::warning("Gemini 返回图片无法解码: " + decode_error);
                // A bad image is skipped rather than ending the call, so the remaining parts can
                // still give a result.
                continue;
            }
            // The index is the number of images saved so far, so skipped parts leave no gap in the
            // numbering.
            const auto file = result_file_path(cache_dir, "gemini_native", static_cast<int>(saved.size()));
            std::string write_error;
            if (!save_result_bytes(file, *bytes, &write_error)) {
                diag::warning("Gemini 结果写入失败: " + write_error);
                continue;
            }
            saved.push_back({std::nullopt, file.string()});
        }
    }
    // One saved image is enough for success; a reply of text parts alone ends here.
    if (saved.empty()) {
        diag::error("❌ Gemini 响应未包含图片");
        return std::nullopt;
    }
    diag::info("✅ Gemini 成功: " + saved.front().local_path);
    // The whole reply goes into the record, including the Base64 text of its images, so the record
    // can be large.
    return make_edit_result(saved, *doc);
}

}  // namespace quorrel::services
