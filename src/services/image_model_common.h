#pragma once
// What the direct image-model clients share: time-out pairs, prompt cleaning, result files in
// the image cache, and the redaction of keys that travel in a URL.
#include "foundation/http_client.h"
#include "foundation/json_util.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorrel::services {

// Seconds to connect and seconds to wait for the reply.
struct TimeoutPair {
    double connect = 30;
    double read = 300;
    bool operator==(const TimeoutPair&) const = default;
};

// A client's time-out argument: null gives `when_null`; a single number is the read time-out
// with 30 s to connect; a list of two numbers is the pair; anything else gives (30, 300).
TimeoutPair timeout_pair_from(const Json& value, TimeoutPair when_null = {30, 300});

// A read time-out setting of the config document: (30, at least 60) when it holds a number,
// else (30, 300).
TimeoutPair timeout_from_read_setting(const Json& setting);

// Sets the request's connect time-out and its read time-out (the longest wait for data); the
// request as a whole has no bound.
void apply_timeout(http::Request& request, TimeoutPair timeout);

// The reply a credential-carrying request gets, without being sent, when its address is not
// https (error kind Other, the error naming the refusal); none for an https address.
std::optional<http::Response> refuse_unless_https(const std::string& url);

// The prompt as the models get it: control characters (U+0000..U+0008, U+000B, U+000C,
// U+000E..U+001F, U+007F) and every brace removed, each run of white space made one blank,
// stripped and cut to max_chars characters; an empty result becomes `fallback`.
std::string clean_image_prompt(std::string_view prompt, size_t max_chars = 2000,
                               std::string_view fallback = "Edit the image as requested.");

// True when the text, stripped, begins with "http://" or "https://" in any case.
bool is_http_url(std::string_view text);

// The URL with the value of every "key" query parameter replaced by "***", for log lines.
std::string redact_url_key(std::string_view url);

// "image_cache" in the working folder.
std::filesystem::path default_image_cache_dir();

// A new result file name in `dir`: prefix, "_", the local time as %Y%m%d_%H%M%S, "_" and the
// index when given, then "_" and eight random hexadecimal digits so that results of the same
// second never overwrite each other, and ".png".
std::filesystem::path result_file_path(const std::filesystem::path& dir, std::string_view prefix,
                                       std::optional<int> index = std::nullopt);

// Writes the bytes to the file (folder created when missing) through a temporary file.
bool save_result_bytes(const std::filesystem::path& file, std::string_view bytes, std::string* error = nullptr);

// A transport failure as one text: the kind and the HTTP client's message.
std::string transport_error_text(const http::Response& reply);

// The first n characters of a text (for log lines of replies).
std::string head_chars(std::string_view text, size_t n);

// The address without trailing slashes.
std::string strip_trailing_slashes(std::string s);
// The trimmed value, or the fallback when it is blank.
std::string or_default(const std::string& given, std::string_view fallback);

}  // namespace quorrel::services
