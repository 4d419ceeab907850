/*
 * Sends HTTP requests through libcurl's easy interface, in two ways. HttpClient turns a Request
 * into options on a pooled handle; while curl_easy_perform runs, three callbacks share one
 * Transfer record, gather headers and body, enforce the size and stall limits, and stop a redirect
 * that would take credentials to another origin. send then reads that record before libcurl's own
 * result code and, where the credentials may be dropped, hands over to send_onward, which calls
 * send again without them. KeepAliveChannel is leaner: its handles keep their settings between
 * calls, speak plain http without a proxy and follow no redirects. In both, a mutex guards the
 * list of idle handles, and each call works on a handle of its own.
 */
#include "foundation/http_client.h"

#include "foundation/text_util.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace quorrel::http {
namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The function-local static is built once, on the first call, even when several threads arrive
// together. Both constructors call this before any handle is made, because curl_global_init has to
// come before the other libcurl calls.
void ensure_global() {
    static CurlGlobal g;
    (void)g;
}

std::string lower_ascii(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
    // char can hold.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Milliseconds as seconds ("60", "0.25").
std::string seconds_text(std::chrono::milliseconds ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(ms.count()) / 1000.0);
    return buf;
}

// rfind with start position 0 can match only at index 0, so each test is a prefix test that does
// not scan the rest of the address.
bool is_loopback_url(const std::string& url) {
    return url.rfind("http://127.", 0) == 0 || url.rfind("https://127.", 0) == 0 ||
           url.rfind("http://localhost", 0) == 0 || url.rfind("https://localhost", 0) == 0 ||
           url.rfind("http://[::1]", 0) == 0 || url.rfind("https://[::1]", 0) == 0;
}

// Header names a browser sends with any request; every other header may carry a credential.
bool is_plain_header(const std::string& name) {
    static const char* const plain[] = {"user-agent",    "accept",        "accept-language", "accept-encoding",
                                        "referer",       "content-type",  "expect",          "cache-control",
                                        "pragma",        "range",         "origin",          "connection",
                                        "if-none-match", "if-modified-since"};
    const std::string low = lower_ascii(name);
    for (const char* p : plain)
        if (low == p) return true;
    return false;
}

// The standard credential headers: they belong to the host they were sent to, and a plain
// download may leave them behind when it is sent on to another host.
bool is_droppable_credential(const std::string& name) {
    const std::string low = lower_ascii(name);
    return low == "authorization" || low == "proxy-authorization" || low == "cookie";
}

// Whether the request carries something meant for its own host only: a header beyond the plain
// ones (a key, a token, a signature) or a body (form keys, JSON with secrets).
bool carries_credentials(const Request& req, const ClientOptions& options) {
    if (req.body || req.json || req.form || req.multipart) return true;
    for (const auto& [k, v] : req.headers)
        if (!is_plain_header(k)) return true;
    for (const auto& [k, v] : options.default_headers)
        if (!is_plain_header(k)) return true;
    return false;
}

// Whether a redirect of the request to another origin may be followed once its credential
// headers are dropped: a GET without a body whose only credentials are the standard ones. A
// key in a custom header, or a body, cannot be told apart from the request's purpose.
bool may_drop_credentials(const Request& req, const ClientOptions& options) {
    if (req.body || req.json || req.form || req.multipart) return false;
    if (text::to_upper(req.method) != "GET") return false;
    for (const auto& [k, v] : req.headers)
        if (!is_plain_header(k) && !is_droppable_credential(k)) return false;
    // Stricter than the loop above: even a standard credential header rules out dropping when it
    // is a client default, because send_onward filters only the request's own headers and send
    // would add the default again.
    for (const auto& [k, v] : options.default_headers)
        if (!is_plain_header(k)) return false;
    return true;
}

// Scheme, host and port of an address, with the scheme's default port filled in; empty when
// the address cannot be read. A relative address is read against base.
std::string origin_of(const std::string& url, const std::string& base = {}) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u) return {};
    if (!base.empty() && curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return {};
    // With a base already set, libcurl resolves url against it, so "/login" takes over the base's
    // scheme, host and port; an absolute url replaces them.
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    std::string out;
    for (auto [part, flags] : {std::pair{CURLUPART_SCHEME, 0u}, std::pair{CURLUPART_HOST, 0u},
                               std::pair{CURLUPART_PORT, static_cast<unsigned>(CURLU_DEFAULT_PORT)}}) {
        char* v = nullptr;
        // A missing part makes the whole origin unreadable instead of giving a partial string that
        // might match another one.
        if (curl_url_get(u.get(), part, &v, flags) != CURLUE_OK || !v) return {};
        out += lower_ascii(v);
        out += '|';
        curl_free(v);
    }
    return out;
}

// The address a redirect names, read against the current one: in full (with_query), or without
// its query and fragment (for messages). The Location text itself when it cannot be read.
std::string redirect_target(const std::string& location, const std::string& base, bool with_query) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK)
        return location;
    // Setting a part to null removes it. The query goes from message texts because it may hold
    // keys or signatures.
    if (!with_query) curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0);
    // Removed in both modes: a fragment is for the client and is not sent to a server.
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    char* v = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &v, 0) != CURLUE_OK || !v) return location;
    std::string out = v;
    curl_free(v);
    return out;
}

// libcurl follows the Location of every 3xx answer (300, 305 and 306 included), so every one
// is judged.
bool is_redirect_status(int status) { return status >= 300 && status < 400; }

// "8 MB" for whole mebibytes, else the byte count.
std::string size_text(std::uint64_t bytes) {
    // 8388608 gives "8 MB", while 1000000 is no whole multiple of 1048576 and gives "1000000
    // bytes".
    constexpr std::uint64_t MiB = 1024 * 1024;
    if (bytes >= MiB && bytes % MiB == 0) return std::to_string(bytes / MiB) + " MB";
    return std::to_string(bytes) + " bytes";
}

// State of one send call, reached by the callbacks through their user pointer. It lives on send's
// stack and borrows the request, the response and the open file, so all of them must outlast
// curl_easy_perform. The callbacks record here why they stopped a transfer, since libcurl's result
// code alone cannot tell the reasons apart.
struct Transfer {
    CURL* handle = nullptr;
    const Request* req = nullptr;
    Response* resp = nullptr;
    std::FILE* file = nullptr;
    std::uint64_t max_body = 0;
    std::uint64_t received = 0;  // body bytes delivered so far
    bool too_large = false;
    bool cancelled = false;
    bool stalled = false;
    // Redirects stay within the first address's origin (requests with credentials), unless
    // the credentials may be dropped: then a redirect elsewhere is sent on without them.
    bool keep_origin = false;
    bool drop_credentials = false;
    // Origin of the first address, filled in only when keep_origin is set; redirects are compared
    // with this one.
    std::string origin;
    int response_status = 0;       // status line of the response being read
    std::string refused_redirect;  // the address of a redirect that was not followed
    std::string onward;            // the full address to send the request on to, without credentials
    // Stall watch: the byte counts last seen and when they last moved.
    curl_off_t seen_down = -1, seen_up = -1;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Initialised from started, so it has to stay declared after it: members are initialised in
    // declaration order.
    std::chrono::steady_clock::time_point last_move = started;
};

// Takes one piece of the body, after libcurl has undone any content encoding, so the cap applies
// to the unpacked size, which a declared length does not reveal. Returning less than len makes
// libcurl end the transfer with a write error.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    // Checked before anything is stored: with a cap of 10 and 8 bytes received, a piece of 3 is
    // refused whole and received stays at 8.
    if (t->received + len > t->max_body) {
        t->too_large = true;
        return 0;
    }
    t->received += len;
    if (t->file) {
        // A short write, as on a full disk, returns less than len and so ends the transfer too;
        // kind_of reports it as Other. For downloads resp->body stays empty.
        return std::fwrite(data, 1, len, t->file);
    }
    t->resp->body.append(data, len);
    return len;
}

// libcurl calls this once for each complete header line, status lines and the closing blank line
// included. The data has no terminating zero, hence the copy by length. Names are stored in lower
// case, which Response::header relies on.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    std::string line(data, len);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (redirect or 100-continue): keep only the last one's headers.
        t->resp->headers.clear();
        const auto sp = line.find(' ');
        // In "HTTP/1.1 302 Found" the first space is at index 8, and atoi reads 302 from index 9
        // and stops at the next space. Without a space the status is 0, which is no redirect.
        t->response_status = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
        return len;
    }
    // An arriving header line counts as movement for the stall watch, whatever the byte counts in
    // on_progress say.
    t->last_move = std::chrono::steady_clock::now();
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = lower_ascii(line.substr(0, colon));
        std::string value = text::trim(line.substr(colon + 1));
        // Has to be worked out before the next line moves name away.
        const bool location = name == "location";
        t->resp->headers.emplace_back(std::move(name), value);
        if (location && t->keep_origin && is_redirect_status(t->response_status)) {
            // libcurl would follow once the headers are read, carrying the request's headers
            // and body along: a redirect to another origin ends the transfer here instead.
            char* current = nullptr;
            curl_easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &current);
            // A Location may be relative to the hop being read rather than to the first address,
            // so the handle's current URL is the base and the request's own URL only a fallback.
            const std::string base = current ? current : t->req->url;
            if (origin_of(value, base) != t->origin) {
                // The full address is kept for sending on, since its query may be needed there;
                // the refused one is only shown in an error text. At most one of the two strings
                // is set, and send uses that to tell the cases apart.
                if (t->drop_credentials) t->onward = redirect_target(value, base, true);
                else t->refused_redirect = redirect_target(value, base, false);
                return 0;
            }
        }
    }
    return len;
}

// libcurl calls this repeatedly during a transfer, also when no data flows, which is what lets a
// stall or a cancel be noticed. A non-zero return aborts the transfer, and the flag set just
// before says why.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->req->stall_timeout.count() > 0) {
        const auto now = std::chrono::steady_clock::now();
        curl_off_t connect_us = 0;
        curl_easy_getinfo(t->handle, CURLINFO_CONNECT_TIME_T, &connect_us);
        // While connecting the connect time-out governs. Should the connect time not be known
        // (a reused connection), the stall counts once the connect time-out has passed.
        const bool connected = connect_us > 0 || dlnow > 0 || ulnow > 0 ||
                               now - t->started >= t->req->connect_timeout;
        // Until the connection counts as made, last_move is pushed forward on each call, so
        // connecting never uses up the stall time. The -1 start values make the first call after
        // that count as movement. With a stall limit of 30 s and the last movement at 12 s, the
        // first call at or after 42 s aborts.
        if (!connected || dlnow != t->seen_down || ulnow != t->seen_up) {
            if (connected) {
                t->seen_down = dlnow;
                t->seen_up = ulnow;
            }
            t->last_move = now;
        } else if (now - t->last_move >= t->req->stall_timeout) {
            t->stalled = true;
            return 1;
        }
    }
    // The two hooks have opposite senses: cancel stops the transfer by returning true, progress by
    // returning false.
    if (t->req->cancel && t->req->cancel()) {
        t->cancelled = true;
        return 1;
    }
    // Not called before the first body byte. The total is 0 while the server has not declared a
    // length, so a progress hook must not divide by it unchecked.
    if (t->req->progress && dlnow > 0 &&
        !t->req->progress(static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal))) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

// Sorts result codes that no Transfer flag has explained already. libcurl reports the connect
// limit and the whole-request limit with the same code, so both become Timeout rather than
// Connect. Write errors and too many redirects fall through to Other.
ErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return ErrorKind::Timeout;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING: return ErrorKind::Connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR: return ErrorKind::Tls;
        case CURLE_ABORTED_BY_CALLBACK: return ErrorKind::Cancelled;
        case CURLE_FILESIZE_EXCEEDED: return ErrorKind::TooLarge;
        default: return ErrorKind::Other;
    }
}

}  // namespace

// Holds the client's settings and its pool of idle handles. mu and idle are mutable because send
// is const yet borrows and returns handles. A handle is in the pool or in use by one call, not
// both.
struct HttpClient::Impl {
    ClientOptions options;
    std::string ca_bundle;
    mutable std::mutex mu;
    mutable std::vector<CURL*> idle;

    CURL* acquire() const {
        {
            std::lock_guard<std::mutex> lock(mu);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                // Resetting drops all options of the last call, among them pointers to a Transfer,
                // header list and error buffer that no longer exist, but keeps the live
                // connections and the DNS cache. That is what makes reuse worthwhile.
                curl_easy_reset(h);
                return h;
            }
        }
        // Runs outside the lock, so creating a handle does not hold up other threads. It may
        // return null, which send checks.
        return curl_easy_init();
    }
    void release(CURL* h) const {
        std::lock_guard<std::mutex> lock(mu);
        // The limit is on idle handles, not on parallel requests: with 20 sends at once, 20
        // handles exist, and the last 4 returned are closed if none is taken in between.
        if (idle.size() < 16) idle.push_back(h);
        else curl_easy_cleanup(h);
    }
    ~Impl() {
        // Frees idle handles only. One still borrowed by a running send is not in the list, so the
        // client must outlive its calls.
        for (CURL* h : idle) curl_easy_cleanup(h);
    }
};

HttpClient::HttpClient(ClientOptions options) : impl_(std::make_unique<Impl>()) {
    ensure_global();
    impl_->options = std::move(options);
    // The first non-empty source wins: the option, then CURL_CA_BUNDLE, then SSL_CERT_FILE. The
    // environment is read only here, so later changes to it do not affect this client. If none is
    // set, send leaves libcurl's built-in choice alone.
    if (!impl_->options.ca_bundle.empty()) {
        impl_->ca_bundle = impl_->options.ca_bundle.string();
    } else if (const char* v = std::getenv("CURL_CA_BUNDLE"); v && *v) {
        impl_->ca_bundle = v;
    } else if (const char* s = std::getenv("SSL_CERT_FILE"); s && *s) {
        impl_->ca_bundle = s;
    }
}

// Defaulted here rather than in the class, because destroying impl_ needs the complete Impl.
HttpClient::~HttpClient() = default;

const ClientOptions& HttpClient::options() const { return impl_->options; }

// Blocks until the transfer ends. An HTTP error status such as 404 is an ordinary answer in
// resp.status; error_kind and error are set when no usable answer came, a redirect was refused or
// the download could not be stored.
Response HttpClient::send(const Request& req) const {
    Response resp;
    CURL* h = impl_->acquire();
    if (!h) {
        resp.error_kind = ErrorKind::Other;
        resp.error = "cannot create a connection handle";
        return resp;
    }
    Transfer t;
    t.handle = h;
    t.req = &req;
    t.resp = &resp;
    // A limit on the request itself wins, with 0 meaning none given; otherwise the client's limit
    // for bodies held in memory or for downloads applies, depending on download_to.
    t.max_body = req.max_body_bytes > 0      ? req.max_body_bytes
                 : req.download_to.empty() ? impl_->options.max_body_bytes
                                           : impl_->options.max_download_bytes;
    // With follow_redirects off, libcurl follows nothing and a 3xx answer is returned as it is, so
    // there is no origin to guard.
    t.keep_origin = req.follow_redirects && carries_credentials(req, impl_->options);
    if (t.keep_origin) {
        t.origin = origin_of(req.url);
        t.drop_credentials = may_drop_credentials(req, impl_->options);
    }

    fs::path part_file;
    if (!req.download_to.empty()) {
        // The body goes to a neighbour of the target, so the final rename stays within one
        // directory and the target name never shows a half-written file.
        part_file = req.download_to;
        part_file += ".part";
        std::error_code ec;
        // The error code is not looked at: if the directory could not be made, fopen below fails
        // and reports it.
        if (req.download_to.has_parent_path()) fs::create_directories(req.download_to.parent_path(), ec);
        t.file = std::fopen(part_file.c_str(), "wb");
        if (!t.file) {
            // The handle was already taken from the pool, so this early exit has to give it back.
            impl_->release(h);
            resp.error_kind = ErrorKind::Other;
            resp.error = "cannot write " + part_file.string();
            return resp;
        }
    }

    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would not work in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // libcurl reads 0 as no limit here; for the connect limit on the next line, 0 means its own
    // default.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(req.max_redirects));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!impl_->ca_bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, impl_->ca_bundle.c_str());
    if (req.https_only) {
        // Both options are needed: the first covers the address asked for, the second those
        // reached by redirects, so an https_only request cannot end up on http.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    } else {
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    if (impl_->options.bypass_proxy_for_loopback && is_loopback_url(req.url)) {
        // "*" turns the proxy off for every host this transfer reaches, redirects included. The
        // next acquire resets it.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(h, CURLOPT_USERAGENT, impl_->options.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can decode
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS,
                     (req.progress || req.cancel || req.stall_timeout.count() > 0) ? 0L : 1L);
    // A declared length beyond the cap ends the request before the body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.max_body));

    curl_slist* headers = nullptr;
    auto add_header = [&](const std::string& name, const std::string& value) {
        // libcurl's own syntax: "X-Flag;" sends the header with an empty value, whereas "X-Flag:"
        // would remove the header instead.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
    };
    // Looks at the request's own headers only, ignoring case. They take precedence over the
    // client's defaults and over the Content-Type and Expect lines added below.
    auto has_header = [&](std::string_view name) {
        for (const auto& [k, v] : req.headers)
            if (lower_ascii(k) == lower_ascii(std::string(name))) return true;
        return false;
    };
    for (const auto& [k, v] : impl_->options.default_headers)
        if (!has_header(k)) add_header(k, v);
    for (const auto& [k, v] : req.headers) add_header(k, v);

    std::string payload;
    curl_mime* mime = nullptr;
    const std::string method = text::to_upper(req.method);
    // If several of these are set, the first one supplies the payload: json, then form, then body.
    if (req.json) {
        // Compact output. The replace handler puts a replacement character where a string is not
        // valid UTF-8; the default handler would throw out of send.
        payload = req.json->dump(-1, ' ', false, Json::error_handler_t::replace);
        if (!has_header("Content-Type")) add_header("Content-Type", "application/json");
    } else if (req.form) {
        std::string enc;
        for (const auto& [k, v] : *req.form) {
            if (!enc.empty()) enc += '&';
            // Encoding both sides keeps '&' and '=' unambiguous: a="x y" and b="1&2" become
            // "a=x%20y&b=1%262".
            enc += url_encode(k) + "=" + url_encode(v);
        }
        payload = std::move(enc);
        if (!has_header("Content-Type")) add_header("Content-Type", "application/x-www-form-urlencoded");
    } else if (req.body) {
        payload = *req.body;
    }
    if (req.multipart) {
        mime = curl_mime_init(h);
        for (const auto& p : *req.multipart) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, p.name.c_str());
            // A file part is read from disk during the transfer, so the file must still be there
            // then; p.data is copied at once.
            if (!p.file.empty()) curl_mime_filedata(part, p.file.c_str());
            else curl_mime_data(part, p.data.data(), p.data.size());
            // curl_mime_filedata also sets the name sent to the server to the file's base name.
            // Passing null takes that away again, so a local file name is sent only when
            // p.filename asks for it.
            if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
            else if (!p.file.empty()) curl_mime_filename(part, nullptr);
            if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
        // MIMEPOST implies POST; the custom request changes only the verb on the wire, for example
        // to PUT, and leaves the body handling as it is.
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (req.json || req.form || req.body) {
        // libcurl keeps this pointer without copying the data, so payload must stay unchanged
        // until curl_easy_perform returns. The explicit size lets bodies with zero bytes, or of
        // length 0, go out as they are.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        // No "Expect: 100-continue" round trip for large bodies: "Expect:" removes the header.
        if (!has_header("Expect")) headers = curl_slist_append(headers, "Expect:");
    } else if (method == "HEAD") {
        // Not a mere custom verb: NOBODY also tells libcurl to expect no body, where it would
        // otherwise wait for the length the server declares.
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // The list is not copied either and is freed only after the transfer.
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    // Zeroed so that an empty string afterwards means libcurl wrote no detail; curl_easy_strerror
    // then supplies the text.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

    CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* eff = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
    // The pointer belongs to the handle, so the text is copied before the handle goes back to the
    // pool.
    if (eff) resp.effective_url = eff;

    long redirects_followed = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects_followed);

    // This and the next case come before the test of code: on_header ended the transfer by
    // returning 0, so code holds a plain write error that would hide the redirect.
    if (!t.onward.empty()) {
        // Sent on below, without the credentials; this answer was only the redirect.
        resp.status = t.response_status;
        resp.error_kind = ErrorKind::Other;
        resp.body.clear();
    } else if (!t.refused_redirect.empty()) {
        // The answer was a redirect elsewhere: it ends the request as a failure naming it.
        resp.status = t.response_status;
        resp.error_kind = ErrorKind::Other;
        resp.error = "HTTP " + std::to_string(t.response_status) + " redirect to another origin not followed: " +
                     t.refused_redirect;
        resp.body.clear();
    } else if (code != CURLE_OK) {
        // A declared length over the cap fails before on_body sees a byte, so the flag is brought
        // into line with that code here.
        t.too_large = t.too_large || code == CURLE_FILESIZE_EXCEEDED;
        // The flags are asked before the code because a stall and a cancel both end as
        // CURLE_ABORTED_BY_CALLBACK, which kind_of would call Cancelled.
        resp.error_kind = t.too_large ? ErrorKind::TooLarge
                          : t.stalled ? ErrorKind::Timeout
                          : t.cancelled ? ErrorKind::Cancelled
                                        : kind_of(code);
        resp.error = errbuf[0] ? errbuf : curl_easy_strerror(code);
        if (t.too_large)
            resp.error = "response too large: more than " + size_text(t.max_body);
        if (t.stalled)
            resp.error = "Read timed out: no data for " + seconds_text(req.stall_timeout) + " s";
        // A status line may have arrived before the failure; status 0 and an empty body keep a
        // partial answer from passing for a whole one. Headers read so far stay in resp.
        resp.status = 0;
        resp.body.clear();
    } else {
        resp.status = static_cast<int>(status);
    }

    if (t.file) {
        // fclose writes out what is still buffered, so a full disk may show only here; its result
        // decides whether the file counts as complete.
        bool flushed = std::fclose(t.file) == 0;
        std::error_code ec;
        // Only a complete 2xx answer replaces the target. For a 404 the page is deleted with the
        // part file, a previous target stays untouched, and the caller sees the status with an
        // empty body.
        if (code == CURLE_OK && flushed && resp.status >= 200 && resp.status < 300) {
            fs::rename(part_file, req.download_to, ec);
            if (ec) {
                resp.error_kind = ErrorKind::Other;
                resp.error = "cannot rename " + part_file.string() + ": " + ec.message();
                // Reuses ec, so the message above has to be built first.
                fs::remove(part_file, ec);
            }
        } else {
            if (code == CURLE_OK && !flushed) {
                resp.error_kind = ErrorKind::Other;
                resp.error = "cannot write " + part_file.string();
            }
            fs::remove(part_file, ec);
        }
    }

    if (headers) curl_slist_free_all(headers);
    if (mime) curl_mime_free(mime);
    impl_->release(h);
    // Comes last on purpose: the handle is back in the pool, and the part file is closed and
    // removed, before the next send opens the same path again.
    if (!t.onward.empty()) return send_onward(req, t.onward, redirects_followed, t.started);
    return resp;
}

// Repeats a bodyless GET at the redirect's address without its standard credential headers.
// may_drop_credentials has made sure that only plain headers remain, so the new send finds no
// credentials, lets libcurl follow further redirects itself and does not come back here.
Response HttpClient::send_onward(const Request& req, const std::string& url, long redirects_followed,
                                 std::chrono::steady_clock::time_point started) const {
    // The extra 1 is the redirect being made now: with a maximum of 5 and 2 already followed, 2
    // are left. A negative maximum means no limit and is passed on unchanged.
    const int left = req.max_redirects - static_cast<int>(redirects_followed) - 1;
    if (req.max_redirects >= 0 && left < 0) {
        Response resp;
        resp.error_kind = ErrorKind::Other;
        resp.error = "Maximum (" + std::to_string(req.max_redirects) + ") redirects followed";
        return resp;
    }
    // The copy keeps the download target, size limit, hooks and the other time-outs; the connect
    // and stall clocks start afresh.
    Request next = req;
    next.url = url;
    next.max_redirects = req.max_redirects < 0 ? req.max_redirects : left;
    next.headers.clear();
    for (const auto& [k, v] : req.headers)
        if (!is_droppable_credential(k)) next.headers.emplace_back(k, v);
    if (req.timeout.count() > 0) {
        // The whole-request limit covers the hops already made.
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // With a limit of 10 s and 3 s spent, 7 s remain. The floor of 1 ms is needed because
        // libcurl would take 0 as no limit at all.
        next.timeout = std::max(std::chrono::milliseconds(1), req.timeout - spent);
    }
    return send(next);
}

Response HttpClient::get(const std::string& url, std::chrono::milliseconds timeout, Headers headers) const {
    Request r;
    r.url = url;
    r.timeout = timeout;
    r.headers = std::move(headers);
    return send(r);
}

Response HttpClient::post_json(const std::string& url, const Json& body, std::chrono::milliseconds timeout,
                               Headers headers) const {
    Request r;
    r.method = "POST";
    r.url = url;
    r.json = body;
    r.timeout = timeout;
    r.headers = std::move(headers);
    return send(r);
}

// On success the content is in file and the response body is empty. The progress function may be
// left empty; otherwise it gets the bytes received and the total, and returning false cancels.
Response HttpClient::download(const std::string& url, const fs::path& file, std::chrono::milliseconds timeout,
                              std::function<bool(std::uint64_t, std::uint64_t)> progress) const {
    Request r;
    r.url = url;
    r.download_to = file;
    r.timeout = timeout;
    r.progress = std::move(progress);
    return send(r);
}

// ---- the kept-alive channel

namespace {

// Used twice: as the limit on a declared length in make, and as the limit on bytes really received
// in on_channel_body.
constexpr std::uint64_t kChannelMaxBody = 512ull * 1024 * 1024;

// Per-call target of on_channel_body. body must stay the first member, since send initialises it
// by position.
struct ChannelSink {
    std::string* body = nullptr;
    std::uint64_t received = 0;
    bool too_large = false;
};

// Same contract as on_body: a return below len ends the transfer, and too_large lets send name the
// reason.
size_t on_channel_body(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<ChannelSink*>(user);
    const size_t len = size * n;
    if (s->received + len > kChannelMaxBody) {
        s->too_large = true;
        return 0;
    }
    s->received += len;
    s->body->append(data, len);
    return len;
}

}  // namespace

// Pool of handles that are set up once in make and not reset between calls, so whatever send sets
// for one call it must set again or clear. All handles share the one header list, which is
// complete when the constructor ends and not changed afterwards.
struct KeepAliveChannel::Impl {
    curl_slist* headers = nullptr;
    mutable std::mutex mu;
    mutable std::vector<CURL*> idle;

    CURL* make() const {
        CURL* h = curl_easy_init();
        if (!h) return nullptr;
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
        // A 3xx answer is returned to the caller like any other status.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "Quorrel");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_channel_body);
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kChannelMaxBody));
        return h;
    }
    CURL* acquire() const {
        {
            std::lock_guard<std::mutex> lock(mu);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                return h;
            }
        }
        return make();
    }
    void release(CURL* h) const {
        std::lock_guard<std::mutex> lock(mu);
        if (idle.size() < 16) idle.push_back(h);
        else curl_easy_cleanup(h);
    }
    ~Impl() {
        // Handles go before the list, because they still point to it.
        for (CURL* h : idle) curl_easy_cleanup(h);
        curl_slist_free_all(headers);
    }
};

KeepAliveChannel::KeepAliveChannel(Headers headers) : impl_(std::make_unique<Impl>()) {
    ensure_global();
    for (const auto& [k, v] : headers) {
        const std::string line = v.empty() ? k + ";" : k + ": " + v;
        impl_->headers = curl_slist_append(impl_->headers, line.c_str());
    }
    // No "Expect: 100-continue" round trip before a body.
    impl_->headers = curl_slist_append(impl_->headers, "Expect:");
}

KeepAliveChannel::~KeepAliveChannel() = default;

// Sends one request with the channel's fixed headers. method must be in upper case, as it is not
// converted here: anything but "POST" takes the other branch, where body is ignored. A null body
// with POST sends an empty one.
Response KeepAliveChannel::send(std::string_view method, const std::string& url, const std::string* body,
                                std::chrono::milliseconds timeout, std::chrono::milliseconds connect_timeout) const {
    Response resp;
    CURL* h = impl_->acquire();
    if (!h) {
        resp.error_kind = ErrorKind::Other;
        resp.error = "cannot create a connection handle";
        return resp;
    }
    ChannelSink sink{&resp.body};
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Every call names its method in full: the handle's previous one must not carry over (the
    // custom verb and the body are cleared after each call).
    static const std::string kEmpty;
    // A string_view need not end in a zero byte, which libcurl requires, hence the copy.
    const std::string verb(method);
    if (method == "POST") {
        // A reference, not a copy: the caller's body is sent in place and must not change during
        // the call. kEmpty supplies a non-null pointer, as null would make libcurl ask a read
        // callback for the data.
        const std::string& payload = body ? *body : kEmpty;
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    } else {
        // Switches a handle whose last call was a POST back to a request without a body; a custom
        // verb then replaces only the word GET.
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        if (method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        resp.status = static_cast<int>(status);
    } else {
        const bool too_large = sink.too_large || code == CURLE_FILESIZE_EXCEEDED;
        resp.error_kind = too_large ? ErrorKind::TooLarge : kind_of(code);
        resp.error = too_large ? "response too large: more than " + size_text(kChannelMaxBody)
                     : errbuf[0] ? std::string(errbuf)
                                 : std::string(curl_easy_strerror(code));
        resp.body.clear();
    }
    // Nothing of this call may outlive it in the handle.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    // Only after the clearing above: once the handle is in the pool, another thread may take it.
    impl_->release(h);
    return resp;
}

// Needs only the wanted name in lower case, as on_header stores names that way. The first match
// wins, and an absent header looks the same as an empty one. Responses from KeepAliveChannel carry
// no headers, since it installs no header callback.
std::string Response::header(std::string_view name) const {
    std::string want = lower_ascii(std::string(name));
    for (const auto& [k, v] : headers)
        if (k == want) return v;
    return {};
}

std::optional<Json> Response::json() const { return json::parse(body); }

// Works byte by byte: letters, digits and "-_.~" stay, the rest becomes % and two hex digits. A
// space gives %20, not '+', and a two-byte UTF-8 character gives two groups, such as %C3%A9.
std::string url_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // unsigned char keeps bytes from 128 up positive, as both std::isalnum and the index c >> 4
    // require. For byte 0x2F the indexes are 2 and 15, giving "%2F".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

const char* error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::None: return "none";
        case ErrorKind::Timeout: return "timeout";
        case ErrorKind::Connect: return "connect";
        case ErrorKind::Tls: return "tls";
        case ErrorKind::Cancelled: return "cancelled";
        case ErrorKind::TooLarge: return "too-large";
        case ErrorKind::Other: return "other";
    }
    // Reached only for a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new kind has no name here.
    return "other";
}

}  // namespace quorrel::http
