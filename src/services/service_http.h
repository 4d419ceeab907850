#pragma once
// The HTTP connection the service clients share by default, and the certificate store it trusts.
#include "foundation/http_client.h"
#include "services/sleeper.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace quorrel::services {

// Largest body any service download takes, to a file or into memory (source images, result
// images of the image services and workflows, URL uploads to the image bed).
inline constexpr std::uint64_t kMaxDownloadBytes = 50ull * 1024 * 1024;

// The certificate bundle installed with the program (named by CURL_CA_BUNDLE, SSL_CERT_FILE or
// REQUESTS_CA_BUNDLE, which start-up points at it) when that file exists; otherwise libcurl's
// built-in default store of this system. Empty only when neither is known.
std::filesystem::path trusted_ca_bundle();

// Options of a client that verifies TLS against trusted_ca_bundle().
http::ClientOptions default_service_client_options();

// One process-wide client with those options (thread-safe, pooled connections).
std::shared_ptr<const http::HttpClient> default_service_client();

// True when the address, trimmed, begins with "https://" in any case. Clients that send a key,
// a signature or a token refuse every other address and send nothing to it.
bool is_https_address(std::string_view url);

// What a service client takes from outside: its HTTP connection and its pause between retries.
// Left empty, they are default_service_client() and real_sleeper(); tests give their own (a
// client trusting a test CA, a sleeper that records the waits).
struct ClientDeps {
    std::shared_ptr<const http::HttpClient> http;
    Sleeper sleeper;

    std::shared_ptr<const http::HttpClient> http_or_default() const {
        return http ? http : default_service_client();
    }
    Sleeper sleeper_or_default() const { return sleeper ? sleeper : real_sleeper(); }
};

}  // namespace quorrel::services
