/*
 * Turns loosely typed settings, prompts and addresses into what a request to an image model needs,
 * and gives the result a place on disk. A time-out setting becomes a TimeoutPair in one of the two
 * reading functions and reaches the request through apply_timeout. refuse_unless_https answers
 * with a ready-made failed reply, so a caller can handle a refusal like a transport error.
 * result_file_path just makes up a name; the folder is created in save_result_bytes. Apart from
 * one random generator per thread, nothing is kept between calls.
 */
#include "services/image_model_common.h"

#include "foundation/config.h"
#include "foundation/text_util.h"
#include "services/service_http.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>

namespace fs = std::filesystem;

namespace quorrel::services {

TimeoutPair timeout_pair_from(const Json& value, TimeoutPair when_null) {
    if (value.is_null()) return when_null;
    if (value.is_number() && !value.is_boolean()) return {30, value.get<double>()};
    if (value.is_array() && value.size() == 2 && value[0].is_number() && value[1].is_number())
        return {value[0].get<double>(), value[1].get<double>()};
    return {30, 300};
}

TimeoutPair timeout_from_read_setting(const Json& setting) {
    const double read = config::parse_config_float(setting, std::nan(""));
    // NaN is the fallback, so a setting without a number can be told from a real value. A setting
    // of 20 gives (30, 60), one of 400 gives (30, 400).
    if (!std::isfinite(read)) return {30, 300};
    return {30, std::max(60.0, read)};
}

void apply_timeout(http::Request& request, TimeoutPair timeout) {
    auto ms = [](double s) { return std::chrono::milliseconds(static_cast<long long>(std::max(0.0, s) * 1000.0)); };
    request.connect_timeout = ms(timeout.connect);
    request.stall_timeout = ms(timeout.read);
    request.timeout = std::chrono::milliseconds(0);  // a reply that keeps coming may take longer
}

std::optional<http::Response> refuse_unless_https(const std::string& url) {
    if (is_https_address(url)) return std::nullopt;
    http::Response r;
    r.error_kind = http::ErrorKind::Other;
    // The cut comes before the redaction, so a key sliced by the 120-character limit is still
    // masked.
    r.error = "refused: the key is sent over https only, not to " + redact_url_key(text::char_prefix(url, 120));
    return r;
}

std::string clean_image_prompt(std::string_view prompt, size_t max_chars, std::string_view fallback) {
    std::string kept;
    kept.reserve(prompt.size());
    for (unsigned char c : prompt) {
        // Tab, line feed and carriage return are let through, since the white-space step below
        // turns them into blanks; dropping them here would join the words on either side.
        if (c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F) continue;
        if (c == '{' || c == '}') continue;
        kept += static_cast<char>(c);
    }
    std::string s = text::trim(text::regex_replace(kept, R"(\s+)", " "));
    s = text::char_prefix(s, max_chars);
    if (s.empty()) return std::string(fallback);
    return s;
}

bool is_http_url(std::string_view text) {
    const std::string low = text::to_lower(text::trim(text));
    return low.rfind("http://", 0) == 0 || low.rfind("https://", 0) == 0;
}

std::string redact_url_key(std::string_view url) {
    // Every "key=" that starts a query parameter (after "?" or "&"), up to the next "&" or "#".
    std::string out(url);
    size_t q = out.find('?');
    if (q == std::string::npos) return out;
    size_t pos = q;
    // pos rests on a separator, so start is the first character of a parameter. With
    // "?a=1&key=abc&b=2" the first pass leaves "a=1", the second turns "abc" into "***" and the
    // third begins at the "&" before "b=2".
    while (pos < out.size()) {
        size_t start = pos + 1;
        size_t end = out.find_first_of("&#", start);
        if (end == std::string::npos) end = out.size();
        std::string_view param(out.data() + start, end - start);
        if (text::to_lower(param.substr(0, 4)) == "key=" && param.size() > 4) {
            out.replace(start + 4, end - start - 4, "***");
            // The replacement can change the string's length, so end is worked out anew: four
            // characters of "key=" plus three stars.
            end = start + 4 + 3;
        }
        if (end >= out.size() || out[end] == '#') break;
        pos = end;
    }
    return out;
}

fs::path default_image_cache_dir() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return (ec ? fs::path(".") : cwd) / "image_cache";
}

fs::path result_file_path(const fs::path& dir, std::string_view prefix, std::optional<int> index) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    // One generator per thread, so concurrent callers need no lock.
    thread_local std::mt19937 rng{std::random_device{}()};
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rng()));
    std::string name = std::string(prefix) + "_" + stamp;
    if (index) name += "_" + std::to_string(*index);
    name += std::string("_") + suffix + ".png";
    return dir / name;
}

bool save_result_bytes(const fs::path& file, std::string_view bytes, std::string* error) {
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    return json::write_text_atomic(file, bytes, error);
}

std::string transport_error_text(const http::Response& reply) {
    std::string kind = http::error_kind_name(reply.error_kind);
    if (reply.error.empty()) return kind;
    return kind + ": " + reply.error;
}

std::string head_chars(std::string_view text, size_t n) { return text::char_prefix(text, n); }

std::string strip_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string or_default(const std::string& given, std::string_view fallback) {
    std::string t = text::trim(given);
    return t.empty() ? std::string(fallback) : t;
}

}  // namespace quorrel::services
