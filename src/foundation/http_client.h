#pragma once
// One small HTTP client over libcurl for every outside service and for the WebDriver
// connection. Thread-safe: any number of threads may send at once; each request borrows a
// pooled connection handle, so keep-alive connections are reused.
//
// Transport problems are results (Response::error_kind), never exceptions. TLS certificates
// are always verified. Request headers and bodies are never logged (they carry keys).
#include "foundation/json_util.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct MultipartPart {
    std::string name;
    std::string data;                 // the part's bytes, unless file is set
    std::filesystem::path file;       // read the part's bytes from this file
    std::string filename;             // file name sent with the part (empty: none)
    std::string content_type;         // empty: libcurl's default
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    // At most one body form: raw bytes, JSON, URL-encoded form fields, or multipart parts.
    std::optional<std::string> body;
    std::optional<Json> json;
    std::optional<std::vector<std::pair<std::string, std::string>>> form;
    std::optional<std::vector<MultipartPart>> multipart;

    std::chrono::milliseconds timeout{30000};          // whole request; 0: no limit
    std::chrono::milliseconds connect_timeout{10000};
    // Read time-out: the request ends (ErrorKind::Timeout) when no byte has been sent or
    // received for this long once the connection stands. 0: none.
    std::chrono::milliseconds stall_timeout{0};
    // Largest response body, in memory or in download_to (ErrorKind::TooLarge beyond it).
    // 0: the client's max_body_bytes, or max_download_bytes for download_to.
    std::uint64_t max_body_bytes = 0;
    // A request that carries a credential (a header other than the plain ones a browser sends,
    // or a body) follows redirects only within its origin (scheme, host and port): a redirect
    // elsewhere fails the request (ErrorKind::Other, the 3xx status and Location header kept,
    // the error naming the status and the refused address) and nothing is sent there. One
    // exception: a GET without a body whose only credentials are Authorization,
    // Proxy-Authorization or Cookie headers is sent on to the other origin without them (a
    // result host handing its file to a CDN). Every 3xx answer with a Location is so judged.
    // Requests without credentials follow any redirect.
    bool follow_redirects = true;
    int max_redirects = 10;
    bool https_only = false;                            // refuse plain http, redirects included

    // Stream the response body into this file (written as "<file>.part", renamed on success;
    // removed on failure). The response body stays empty.
    std::filesystem::path download_to;
    // Called while the body arrives; return false to cancel. total is 0 when unknown.
    std::function<bool(std::uint64_t received, std::uint64_t total)> progress;
    // Checked while waiting; when it answers true the request is cancelled.
    std::function<bool()> cancel;
};

enum class ErrorKind { None, Timeout, Connect, Tls, Cancelled, TooLarge, Other };

struct Response {
    int status = 0;  // 0 when no response arrived (or the 3xx of a redirect not followed)
    std::string body;
    Headers headers;  // names in lower case, in arrival order (last response of a redirect chain)
    std::string effective_url;
    ErrorKind error_kind = ErrorKind::None;
    std::string error;  // transport error text; empty when a response arrived

    bool transport_ok() const { return error_kind == ErrorKind::None; }
    bool ok() const { return transport_ok() && status >= 200 && status < 300; }
    // The header's value (name in any case), empty when absent.
    std::string header(std::string_view name) const;
    // The body parsed as JSON, none when it is not JSON.
    std::optional<Json> json() const;
};

struct ClientOptions {
    // CA bundle for certificate checks. Empty: CURL_CA_BUNDLE, else SSL_CERT_FILE from the
    // environment, else the system's store.
    std::filesystem::path ca_bundle;
    Headers default_headers;
    std::string user_agent = "Quorrel";
    // Largest response body kept in memory (service answers), unless a request names its own: a
    // broken or hostile endpoint cannot make the program hold more than this.
    std::uint64_t max_body_bytes = 8ull * 1024 * 1024;
    // Largest response body streamed to a file (Request::download_to), unless a request names
    // its own.
    std::uint64_t max_download_bytes = 512ull * 1024 * 1024;
    // Send requests to loopback addresses past any proxy of the environment.
    bool bypass_proxy_for_loopback = true;
};

class HttpClient {
public:
    explicit HttpClient(ClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Response send(const Request& request) const;

    Response get(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                 Headers headers = {}) const;
    Response post_json(const std::string& url, const Json& body,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30),
                       Headers headers = {}) const;
    Response download(const std::string& url, const std::filesystem::path& file,
                      std::chrono::milliseconds timeout = std::chrono::seconds(120),
                      std::function<bool(std::uint64_t, std::uint64_t)> progress = {}) const;

    const ClientOptions& options() const;

private:
    // The request sent on to a redirect's other origin, its credential headers dropped.
    Response send_onward(const Request& req, const std::string& url, long redirects_followed,
                         std::chrono::steady_clock::time_point started) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A kept-alive channel to one local service for small requests and answers (the WebDriver
// connection): its handles are set up once (no proxy, no redirects, http only, fixed headers), so
// a request only names its method, address, body and time limits; the answer's headers are not
// kept. Thread-safe: a request borrows one handle, whose connection stays open for the next.
class KeepAliveChannel {
public:
    explicit KeepAliveChannel(Headers headers = {});
    ~KeepAliveChannel();
    KeepAliveChannel(const KeepAliveChannel&) = delete;
    KeepAliveChannel& operator=(const KeepAliveChannel&) = delete;

    // method: GET, POST (body sent as is, empty when null) or any other verb without a body.
    Response send(std::string_view method, const std::string& url, const std::string* body,
                  std::chrono::milliseconds timeout, std::chrono::milliseconds connect_timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Percent-encodes a text for a URL query or path segment (RFC 3986 unreserved kept).
std::string url_encode(std::string_view text);
// Text of an error kind, for diagnostics.
const char* error_kind_name(ErrorKind kind);

}  // namespace quorrel::http
