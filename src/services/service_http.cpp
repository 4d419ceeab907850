/*
 * Supplies one shared HTTP client whose CA bundle is chosen from environment variables or
 * libcurl's built-in path, and tests whether an address starts with the https scheme.
 */
#include "services/service_http.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>

namespace fs = std::filesystem;

namespace quorrel::services {

fs::path trusted_ca_bundle() {
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "REQUESTS_CA_BUNDLE"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        std::error_code ec;
        // The error_code overload does not throw, so a variable naming a missing file just passes
        // the turn to the next one.
        if (fs::is_regular_file(v, ec)) return fs::path(v);
    }
    // The installed bundle is missing: fall back to the store libcurl was built with.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info && info->cainfo && *info->cainfo) return fs::path(info->cainfo);
    return {};
}

http::ClientOptions default_service_client_options() {
    http::ClientOptions o;
    o.ca_bundle = trusted_ca_bundle();
    return o;
}

bool is_https_address(std::string_view url) {
    const size_t b = url.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return false;
    const std::string_view s = url.substr(b);
    static constexpr std::string_view scheme = "https://";
    if (s.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != scheme[i]) return false;
    return true;
}

std::shared_ptr<const http::HttpClient> default_service_client() {
    // Built once, on the first call, so later changes to the environment variables do not reach
    // this client.
    static const auto client = std::make_shared<const http::HttpClient>(default_service_client_options());
    return client;
}

}  // namespace quorrel::services
