/*
 * Builds the Authorization value of a storage request with HMAC-SHA1 and takes such a value apart
 * again. Signing runs in a fixed order: parameters and headers get a canonical form and join
 * method and path in the HTTP string, whose SHA-1 goes into the string to sign. That string is
 * signed with a key derived from the secret and the validity time. No state is kept between calls.
 */
#include "services/cos_signer.h"

#include "foundation/http_client.h"
#include "foundation/text_util.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>

namespace quorrel::services::cos {
namespace {

std::string to_hex(const unsigned char* data, size_t len) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

using text::lower_ascii;

struct Canonical {
    std::string list;   // encoded lower-case names joined by ";"
    std::string pairs;  // name=value joined by "&"
};

// Names lower-cased and percent-encoded, values percent-encoded, sorted by name.
Canonical canonical(const std::vector<std::pair<std::string, std::string>>& items) {
    std::vector<std::pair<std::string, std::string>> enc;
    enc.reserve(items.size());
    // Lower-casing after encoding also lowers the hex digits of escapes in a name; values keep the
    // case url_encode gives them.
    for (const auto& [k, v] : items) enc.emplace_back(lower_ascii(http::url_encode(k)), http::url_encode(v));
    // The sort is stable, so items with the same name keep the caller's order and the signed text
    // stays reproducible.
    std::stable_sort(enc.begin(), enc.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Canonical c;
    for (const auto& [k, v] : enc) {
        // Names Host and Content-Type give the list "content-type;host" and pairs in that same
        // order.
        if (!c.list.empty()) {
            c.list += ';';
            c.pairs += '&';
        }
        c.list += k;
        c.pairs += k + "=" + v;
    }
    return c;
}

}  // namespace

std::string hmac_sha1_hex(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &len);
    return to_hex(out, len);
}

std::string sha1_hex(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, EVP_sha1(), nullptr);
    return to_hex(out, len);
}

std::string md5_base64(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
    // EVP_EncodeBlock also writes a closing NUL that its return value leaves out: 16 MD5 bytes
    // give 24 characters, so 25 bytes are used.
    unsigned char b64[64] = {0};
    int n = EVP_EncodeBlock(b64, out, static_cast<int>(len));
    return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
}

Signature sign(const SignInput& in) {
    Signature s;
    s.key_time = std::to_string(in.start_time) + ";" + std::to_string(in.end_time);
    Canonical params = canonical(in.params);
    Canonical headers = canonical(in.headers);
    s.param_list = params.list;
    s.header_list = headers.list;

    // An empty path becomes "/", and "a/b.jpg" becomes "/a/b.jpg".
    std::string path = in.path.empty() || in.path.front() != '/' ? "/" + in.path : in.path;
    // Each of the four parts ends with a newline, so a request without parameters still has an
    // empty line in their place.
    s.http_string = lower_ascii(in.method) + "\n" + path + "\n" + params.pairs + "\n" + headers.pairs + "\n";
    s.string_to_sign = "sha1\n" + s.key_time + "\n" + sha1_hex(s.http_string) + "\n";
    // The derived key is used as its 40-character hex text, not as the 20 raw bytes.
    std::string sign_key = hmac_sha1_hex(in.secret_key, s.key_time);
    s.signature = hmac_sha1_hex(sign_key, s.string_to_sign);
    s.authorization = "q-sign-algorithm=sha1&q-ak=" + in.secret_id + "&q-sign-time=" + s.key_time +
                      "&q-key-time=" + s.key_time + "&q-header-list=" + s.header_list +
                      "&q-url-param-list=" + s.param_list + "&q-signature=" + s.signature;
    return s;
}

std::map<std::string, std::string> parse_authorization(std::string_view authorization) {
    std::map<std::string, std::string> out;
    size_t pos = 0;
    // The bound includes size() because a trailing "&" puts pos exactly there, where substr still
    // gives an empty piece. Pieces without "=" are skipped, and of a repeated field the last value
    // stays.
    while (pos <= authorization.size()) {
        size_t amp = authorization.find('&', pos);
        std::string_view part = authorization.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        size_t eq = part.find('=');
        if (eq != std::string_view::npos) out[std::string(part.substr(0, eq))] = std::string(part.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        pos = amp + 1;
    }
    return out;
}

}  // namespace quorrel::services::cos
