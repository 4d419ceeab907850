#pragma once
// Request signing of the object-storage service (the provider's HMAC-SHA1 scheme: a signing key
// from the key time, a canonical HttpString of method, path, parameters and headers, a
// StringToSign over its SHA-1, and the Authorization value that lists what was signed).
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::services::cos {

struct SignInput {
    std::string method;  // any case; signed in lower case
    std::string path;    // the object's path as stored (not percent-encoded), with a leading "/"
    std::vector<std::pair<std::string, std::string>> params;   // URL query parameters to sign
    std::vector<std::pair<std::string, std::string>> headers;  // request headers to sign
    std::string secret_id;
    std::string secret_key;
    std::int64_t start_time = 0;  // Unix seconds: the signature is valid from ...
    std::int64_t end_time = 0;    // ... until
};

struct Signature {
    std::string key_time;       // "start;end"
    std::string header_list;    // lower-case encoded names joined by ";"
    std::string param_list;
    std::string http_string;    // method \n path \n params \n headers \n
    std::string string_to_sign; // "sha1" \n key_time \n sha1(http_string) \n
    std::string signature;      // hex HMAC-SHA1
    std::string authorization;  // the Authorization header value
};

Signature sign(const SignInput& input);

// The fields of an Authorization value ("q-ak" -> ..., "q-signature" -> ...).
std::map<std::string, std::string> parse_authorization(std::string_view authorization);

// Hex helpers over OpenSSL, also used by the storage client.
std::string hmac_sha1_hex(std::string_view key, std::string_view data);
std::string sha1_hex(std::string_view data);
std::string md5_base64(std::string_view data);

}  // namespace quorrel::services::cos
