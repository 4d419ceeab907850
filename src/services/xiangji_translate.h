#pragma once
// The batch image-translation client (Xiangji): public image URLs in, the addresses of the
// translated images out. Every request is signed with the account's two keys and carries at
// most eight URLs in synchronous mode. Nothing is retried and no state is kept; the caller
// builds a client whenever it needs one.
#include "services/service_http.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::services {

// Most URLs per request.
inline constexpr size_t XIANGJI_BATCH_MAX_URLS = 8;

// The service's endpoint when the caller names none: the "base_url" entry of
// config::XIANGJI_IMAGE_TRANSLATE_CONFIG() when the installation gives one, else empty.
std::string xiangji_default_base_url();

// (list or nothing, error text). On success `urls` holds one entry per non-blank input URL,
// in order: the translated image's address, or nothing when that image failed; `error` is
// empty. On failure `urls` is nothing and `error` says why.
struct XiangjiTranslateResult {
    std::optional<std::vector<std::optional<std::string>>> urls;
    std::string error;
};

class XiangjiImageTranslateAPI {
public:
    // Keys and base address are trimmed; a blank base address means xiangji_default_base_url().
    // timeout: seconds per request (fractions allowed).
    XiangjiImageTranslateAPI(const std::string& user_key, const std::string& img_trans_key,
                             const std::string& base_url = {}, double timeout = 180.0, ClientDeps deps = {});

    // Blank URLs are dropped; the rest go in requests of eight, one after the other. One failed
    // request fails the whole call (earlier translations are discarded).
    XiangjiTranslateResult translate_batch_urls(const std::vector<std::string>& urls,
                                                const std::string& source_language,
                                                const std::string& target_language, int sync = 1,
                                                int need_watermark = 0, int need_rm_url = 0,
                                                const std::string& qos = "LowLatency",
                                                std::optional<int> engine_type = std::nullopt);

    // One request for at most eight URLs.
    XiangjiTranslateResult _translate_batch_urls_chunk(const std::vector<std::string>& urls,
                                                       const std::string& source_language,
                                                       const std::string& target_language, int sync = 1,
                                                       int need_watermark = 0, int need_rm_url = 0,
                                                       const std::string& qos = "LowLatency",
                                                       std::optional<int> engine_type = std::nullopt);

    // Lower-case hexadecimal MD5 of "<commit_time>_<user key>_<image-translation key>".
    std::string _sign(std::int64_t commit_time) const;

    std::string user_key;       // enters the signature only; never sent
    std::string img_trans_key;  // sent with every request
    std::string base_url;       // without a trailing "/"
    double timeout = 180.0;

    // The current Unix time in whole seconds (replaceable for tests).
    std::function<std::int64_t()> clock;
    // While it answers true, a request under way is cancelled (within about a second).
    std::function<bool()> stop_check;

private:
    std::shared_ptr<const http::HttpClient> http_;
};

// Percent-encoding with nothing left safe but letters, digits and "_.-~"; a blank becomes "+".
std::string xiangji_quote_plus(std::string_view text);
// Lower-case hexadecimal MD5 of the bytes.
std::string md5_hex(std::string_view data);

}  // namespace quorrel::services
