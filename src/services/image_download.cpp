/*
 * Fetches images over HTTP into local files and gives back their paths, trying the Referer headers
 * that suit the image's host. An input that is not an http address is taken as a local path and
 * returned in absolute form if it exists. For a URL, the address yields a cache file name (unless
 * the caller names a target) and a list of Referer candidates; each attempt walks that list on a
 * 403 and then either succeeds, gives up or waits before the next one. The stop check is consulted
 * before each attempt, during the waits and, through the request's cancel hook, by the transfer
 * itself. Failures are logged and come back as an empty optional.
 */
#include "services/image_download.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/image_processor.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <set>

namespace fs = std::filesystem;

namespace quorrel::services {
namespace {

// Markers are lower-case substrings looked for in the URL; referers are listed in the order they
// are tried. An empty referer stands for a request without that header.
struct HostFamily {
    std::vector<std::string> markers;
    std::vector<std::string> referers;
};

const char* const k1688Detail = "https://detail.1688.com/";
const char* const k1688Home = "https://www.1688.com/";
const char* const k1688Offer = "https://offer.1688.com/";

const std::vector<HostFamily>& host_families() {
    static const std::vector<HostFamily> families = {
        // Supplier marketplace, its image CDN (shared with the retail marketplace's pictures).
        {{"1688.com", "alicdn.com", "alibaba", "cbu01", "tbcdn.cn"}, {k1688Detail, k1688Home, k1688Offer}},
        // Retail marketplace.
        {{"aliexpress", "ae01."}, {"https://www.aliexpress.com/", "https://aliexpress.com/"}},
        {{"amazon"}, {"https://www.amazon.com/"}},
        // Workflow service and the hosts that serve its result files.
        {{"coze.cn", "coze.com", "file_download", "byteimg.com", "bytednsdoc.com", "ibytedtos.com", "volces.com",
          "bytetos.com"},
         {"https://www.coze.cn/", ""}},
    };
    return families;
}

// Entries are lower case with the leading dot, so callers must lower-case an extension before
// looking it up.
const std::set<std::string>& image_extensions() {
    static const std::set<std::string> exts = {".jpg",  ".jpeg", ".jpe", ".jfif", ".png",  ".gif", ".webp",
                                               ".bmp",  ".tif",  ".tiff", ".avif", ".heic", ".heif", ".ico"};
    return exts;
}

bool safe_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

using text::lower_ascii;

// Extension as the usual splitext finds it: from the last dot that is not leading.
std::pair<std::string, std::string> split_ext(const std::string& name) {
    // The first non-dot character marks where a real name begins: "a.b.jpg" splits into "a.b" and
    // ".jpg", while ".jpg" and "..." have no extension.
    size_t first = name.find_first_not_of('.');
    if (first == std::string::npos) return {name, ""};
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < first) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

// Remembers how the transport failed, so that the last attempt can choose its closing error
// message.
enum class Failure { None, Timeout, Connection, Other };

}  // namespace

// Each byte gives two lower-case digits, high half first (0xAF becomes "af"), so the result is 64
// characters long.
std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// Markers are searched in the whole lower-cased URL, not just its host, which is why a path word
// such as "file_download" can be a marker. Without a match, two default referers are returned, so
// the list is never empty.
std::vector<std::string> referer_candidates_for_image_url(std::string_view url) {
    const std::string low = lower_ascii(std::string(url));
    for (const auto& fam : host_families())
        for (const auto& m : fam.markers)
            if (low.find(m) != std::string::npos) return fam.referers;
    return {k1688Detail, k1688Home};
}

http::Headers build_download_headers(const std::string& referer) {
    http::Headers h = {
        {"User-Agent",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
         "Safari/537.36"},
        {"Accept", "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8"},
        {"Accept-Language", "zh-CN,zh;q=0.9"},
        {"Connection", "keep-alive"},
    };
    if (!referer.empty()) h.emplace_back("Referer", referer);
    return h;
}

// Builds "<stem>_<12 hex digits><ext>", at most 80 characters. The digits come from the hash of
// the full URL, query included, so addresses that differ only in their query still get different
// names. For example, "get.php?id=7" as last segment gives "get_<digits>.jpg", since ".php" is not
// an image extension.
std::string download_cache_file_name(std::string_view url_view) {
    const std::string url(url_view);
    std::string seg = url.substr(url.rfind('/') == std::string::npos ? 0 : url.rfind('/') + 1);
    if (auto q = seg.find('?'); q != std::string::npos) seg.resize(q);
    std::string stem = "image", ext = ".jpg";
    if (!seg.empty() && seg.find('.') != std::string::npos) {
        auto [s, e] = split_ext(seg);
        stem = s;
        ext = e.empty() ? ".jpg" : e;
    }
    if (!image_extensions().count(lower_ascii(ext))) ext = ".jpg";
    std::string clean;
    for (char c : stem)
        if (safe_name_char(c)) clean += c;
    // A stem written wholly in characters outside the safe set, such as Chinese ones, is empty by
    // now.
    if (clean.empty()) clean = "image";
    const std::string sig = sha256_hex(url).substr(0, 12);
    // The 1 is the underscore. With ".jpg" the stem may take 80 - 1 - 12 - 4 = 63 characters;
    // listed extensions have at most 5, so the subtraction cannot wrap below zero.
    const size_t room = 80 - 1 - sig.size() - ext.size();
    if (clean.size() > room) clean.resize(room);
    return clean + "_" + sig + ext;
}

std::vector<std::string> ImageProcessor::_referer_candidates_for_image_url(const std::string& url) {
    return referer_candidates_for_image_url(url);
}

http::Headers ImageProcessor::_build_download_headers(const std::string& referer) {
    return build_download_headers(referer);
}

// Returns the path of the file, or nothing once the attempts are used up, a stop is requested or
// the failure is one that a retry would not cure. For a local input save_path is ignored and
// nothing is copied.
std::optional<std::string> ImageProcessor::download_image(const std::string& input,
                                                          const std::optional<fs::path>& save_path, int max_retries) {
    const std::string url = ensure_absolute_http_url(input);
    if (!has_http_scheme(url)) {
        std::error_code ec;
        if (!url.empty() && fs::exists(fs::path(url), ec)) {
            diag::info("📁 检测到本地路径，直接使用: " + input);
            return fs::absolute(fs::path(url), ec).string();
        }
        diag::warning("⚠️ 本地路径不存在: " + input);
        return std::nullopt;
    }
    const fs::path target = save_path ? *save_path : cache_dir / download_cache_file_name(url);
    const auto candidates = referer_candidates_for_image_url(url);
    // Zero or a negative count still makes one attempt.
    max_retries = std::max(1, max_retries);

    for (int attempt = 1; attempt <= max_retries; ++attempt) {
        if (stop_requested()) {
            diag::warning("⏹️ 下载图片已停止: " + url);
            return std::nullopt;
        }
        if (attempt == 1) diag::info("📥 下载图片: " + url);
        else diag::info("🔄 第 " + std::to_string(attempt) + "/" + std::to_string(max_retries) + " 次重试下载图片: " + url);

        http::Response resp;
        // Only a 403 moves on to the next referer, at once and without a wait. If every candidate
        // is refused, the last 403 is handled below like a retryable status.
        for (const auto& referer : candidates) {
            http::Request req;
            req.url = url;
            req.headers = build_download_headers(referer);
            req.connect_timeout = download_connect_timeout;
            req.timeout = std::chrono::milliseconds(0);  // bounded by the read time-out instead
            req.stall_timeout = download_read_timeout;
            req.max_body_bytes = kMaxDownloadBytes;
            req.download_to = target;
            req.cancel = stop_check_;
            resp = http_->send(req);
            // Another Referer would not mend a transport failure, so it goes straight to the error
            // handling below.
            if (!resp.transport_ok()) break;
            if (resp.status == 200) break;
            if (resp.status == 403) {
                diag::warning("⚠️ HTTP 403，换 Referer 重试（当前 Referer: " + text::char_prefix(referer, 52) + "…）");
                continue;
            }
            break;
        }

        if (resp.transport_ok()) {
            std::error_code ec;
            if (resp.status == 200) {
                const auto size = fs::exists(target, ec) ? fs::file_size(target, ec) : 0;
                if (size > 0) {
                    diag::info("✅ 图片下载成功: " + target.string() + " (" + std::to_string(size) + " bytes)");
                    return target.string();
                }
                fs::remove(target, ec);
                diag::warning("⚠️ 下载的文件大小为0，可能下载失败");
                // An empty 200 uses up an attempt but does not wait before the next.
                continue;
            }
            // The body of another 2xx answer, such as 204 or 206, must not stay at the target and
            // pass for a complete image.
            if (resp.status >= 200 && resp.status < 300) fs::remove(target, ec);
            diag::warning("⚠️ 图片下载失败: HTTP " + std::to_string(resp.status));
            if (attempt >= max_retries) return std::nullopt;
            // Other 4xx answers end the download, while 403, 5xx and the remaining statuses are
            // tried again.
            if (resp.status >= 400 && resp.status < 500 && resp.status != 403) {
                diag::error("❌ 客户端错误（非 403），停止重试");
                return std::nullopt;
            }
            // Waits 2, 4, then 5 seconds for each later attempt.
            if (!pause_unless_stopped(std::min(std::pow(2.0, attempt), 5.0))) {
                diag::warning("⏹️ 下载图片已停止: " + url);
                return std::nullopt;
            }
            continue;
        }

        Failure kind;
        const std::string prefix = " (尝试 " + std::to_string(attempt) + "/" + std::to_string(max_retries) + "): ";
        // A repeat would meet the same size limit, so this ends the download at the first attempt.
        if (resp.error_kind == http::ErrorKind::TooLarge) {
            diag::error("❌ 图片超过下载上限，停止重试: " + resp.error + " " + url);
            return std::nullopt;
        }
        if (resp.error_kind == http::ErrorKind::Cancelled) {
            diag::warning("⏹️ 下载图片已停止: " + url);
            return std::nullopt;
        }
        if (resp.error_kind == http::ErrorKind::Timeout) {
            kind = Failure::Timeout;
            // Connect and read time-outs share one error kind; only the error text tells them
            // apart, and only the log message depends on it.
            if (text::icontains(resp.error, "connect")) diag::warning("⚠️ 连接超时" + prefix + resp.error);
            else diag::warning("⚠️ 读取超时" + prefix + resp.error);
        } else if (resp.error_kind == http::ErrorKind::Connect || resp.error_kind == http::ErrorKind::Tls) {
            kind = Failure::Connection;
            diag::warning("⚠️ 连接错误" + prefix + resp.error);
        } else {
            kind = Failure::Other;
            diag::error("❌ 下载图片异常" + prefix + resp.error);
        }
        if (attempt < max_retries) {
            // Transport failures wait longer than bad statuses: 2, 4, 8, then 10 seconds at most.
            const int wait = static_cast<int>(std::min(std::pow(2.0, attempt), 10.0));
            diag::info("⏳ 等待 " + std::to_string(wait) + " 秒后重试...");
            if (!pause_unless_stopped(wait)) {
                diag::warning("⏹️ 下载图片已停止: " + url);
                return std::nullopt;
            }
            continue;
        }
        const std::string n = std::to_string(max_retries);
        if (kind == Failure::Timeout) diag::error("❌ 下载图片超时（已重试 " + n + " 次）: " + url);
        else if (kind == Failure::Connection) diag::error("❌ 连接失败（已重试 " + n + " 次）: " + url);
        else diag::error("❌ 下载图片失败（已重试 " + n + " 次）: " + url + "\n" + resp.error);
        return std::nullopt;
    }
    // Reached when the last attempt brought an empty 200, whose branch continues instead of
    // returning.
    return std::nullopt;
}

// Answers true when the caller may go on. With a stop check the wait is cut into half-second
// slices, so a stop is noticed between slices: 2 seconds make four sleeps with a check before each
// and one after the last. Without one, it is a single sleep.
bool ImageProcessor::pause_unless_stopped(double seconds) const {
    if (!stop_check_) {
        sleeper_(seconds);
        return true;
    }
    constexpr double kSlice = 0.5;
    for (double left = seconds; left > 0; left -= kSlice) {
        if (stop_requested()) return false;
        sleeper_(std::min(kSlice, left));
    }
    return !stop_requested();
}

std::optional<std::string> ImageProcessor::download_web_image(const std::string& url,
                                                              const std::optional<fs::path>& save_path, int max_retries) {
    // download_image would accept an existing local path; this check keeps such paths out for
    // callers that want web addresses only.
    if (!has_http_scheme(ensure_absolute_http_url(url))) {
        diag::warning("⚠️ 不是网络图片地址，未下载: " + text::char_prefix(url, 120));
        return std::nullopt;
    }
    return download_image(url, save_path, max_retries);
}

// Downloads one after another and drops failures, so the result can be shorter than urls and its
// positions need not match. A repeated URL is fetched again and its path listed twice.
std::vector<std::string> ImageProcessor::download_images(const std::vector<std::string>& urls) {
    std::vector<std::string> out;
    for (size_t i = 0; i < urls.size(); ++i) {
        diag::info("下载第 " + std::to_string(i + 1) + "/" + std::to_string(urls.size()) + " 张图片");
        if (auto p = download_image(urls[i])) out.push_back(*p);
    }
    diag::info("批量下载完成: " + std::to_string(out.size()) + "/" + std::to_string(urls.size()) + " 张成功");
    return out;
}

}  // namespace quorrel::services
