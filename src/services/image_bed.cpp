/*
 * Uploads pictures, PDFs and videos to an image host and returns a JSON record holding the public
 * address. ImageBedAPI chooses the route once, at construction: with cos_ set, TencentCOSImageBed
 * sends a signed PUT to object storage, otherwise upload_legacy posts JSON to api_url.
 * upload_image sends existing files to _upload_local_file and web addresses to _upload_from_url;
 * downloads, and local files on the legacy route, then pass through _upload_base64. Pictures are
 * first aligned by _normalize_image_bytes_for_imagebed so that name and content agree. The upload
 * methods log failures and return an empty optional.
 */
#include "services/image_bed.h"

#include "foundation/config.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/cos_signer.h"
#include "services/image_io.h"
#include "services/media_types.h"

#include <QByteArray>
#include <QImage>

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quorrel::services {
namespace {

// Sent with the downloads in _upload_from_url; the upload requests do not carry it.
const char* const kDownloadUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
const char* const kDownloadReferer = "https://www.taobao.com/";

// A storage upload may carry a video; the service's own clients wait long for it.
constexpr std::chrono::seconds kStorageTimeout{600};
constexpr std::int64_t kSignatureBackdate = 60;    // seconds, tolerates a slow local clock
// A signature made at second t holds from t - 60 to t + 3600, well beyond the 600 seconds an
// upload may take.
constexpr std::int64_t kSignatureLifetime = 3600;  // seconds

// Fills each "%s" in order. Inserted text is not scanned again, so a "%s" inside a file name stays
// literal, as do placeholders left over once the arguments run out.
std::string fmt(std::string_view pattern, std::initializer_list<std::string> args) {
    std::string out;
    auto it = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && it != args.end()) {
            out += *it++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

using text::starts_with;
bool ends_with(std::string_view s, std::string_view p) {
    // The size test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than the suffix.
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

using text::lower_ascii;

// Missing, null and blank settings all come back empty, so callers need one test to apply a
// default.
std::string setting_text(const Json& obj, std::string_view key) {
    const Json& v = json::get_or_null(obj, key);
    if (v.is_null()) return {};
    return text::trim(v.is_string() ? v.get<std::string>() : json::to_text(v));
}

// Takes numbers and numeric text and drops the fraction. "30" gives 30, while 0, a negative
// number, 0.5 or unreadable text gives the fallback.
int setting_seconds(const Json& obj, std::string_view key, int fallback) {
    const Json& v = json::get_or_null(obj, key);
    double d = 0;
    if (v.is_number()) d = v.get<double>();
    else if (v.is_string()) {
        try {
            d = std::stod(text::trim(v.get<std::string>()));
        } catch (...) {
            d = 0;
        }
    }
    int n = static_cast<int>(d);
    return n > 0 ? n : fallback;
}

// Strips any of the characters from both ends.
std::string strip_chars(std::string_view s, std::string_view chars) {
    size_t b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(chars);
    return std::string(s.substr(b, e - b + 1));
}

std::string encode_key_path(std::string_view key) {
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t slash = key.find('/', pos);
        // Segments are encoded one by one so that the slashes between them survive as path
        // separators.
        out += http::url_encode(key.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
        if (slash == std::string_view::npos) break;
        out += '/';
        pos = slash + 1;
    }
    return out;
}

std::string random_hex8() {
    unsigned char b[4];
    // If OpenSSL cannot supply random bytes, std::random_device fills in, so a name can still be
    // built.
    if (RAND_bytes(b, sizeof b) != 1) {
        std::random_device rd;
        for (auto& x : b) x = static_cast<unsigned char>(rd());
    }
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char x : b) {
        // High half first, so the byte 0xAF becomes "af" and four bytes make eight digits.
        out += digits[x >> 4];
        out += digits[x & 15];
    }
    return out;
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string first_chars(std::string_view s, size_t n) { return text::char_prefix(s, n); }

// The <Code> and <Message> of the storage service's XML error body.
std::string storage_error_text(const http::Response& r) {
    // A tag that is not found gives an empty string and is left out of the message: status 404
    // with only the code NoSuchBucket reads "HTTP 404 NoSuchBucket".
    auto tag = [&](const char* name) {
        auto m = text::regex_captures(r.body, std::string("<") + name + ">([^<]*)</" + name + ">");
        return m ? (*m)[1] : std::string();
    };
    std::string code = tag("Code");
    std::string message = tag("Message");
    std::string out = "HTTP " + std::to_string(r.status);
    if (!code.empty()) out += " " + code;
    if (!message.empty()) out += ": " + message;
    return out;
}

// Formats the image decoders may name. Vector formats and formats without a reliable
// signature (which would claim arbitrary bytes) are not taken as images.
bool accepted_decoder_format(const QByteArray& f) {
    // Compared exactly, in lower case as listed. A decoder name outside the list makes the
    // normaliser treat the data as unrecognised.
    static const std::array<const char*, 13> ok = {"jpeg", "jpg", "png", "gif", "webp", "bmp", "tiff",
                                                   "tif", "ico", "ppm", "pgm", "pbm", "heif"};
    for (const char* x : ok)
        if (f == x) return true;
    return false;
}

// The picture as an RGB JPEG of quality 92; transparent parts are laid over white.
std::string encode_rgb_jpeg(const QImage& img) {
    std::string error;
    auto out = encode_jpeg(to_rgb(img), 92, false, &error);
    // Thrown rather than returned so that the normaliser's catch block falls back to the original
    // bytes.
    if (!out) throw std::runtime_error("JPEG encoding failed: " + error);
    return *out;
}

std::string read_whole_file(const fs::path& p) {
    std::error_code ec;
    // Tested separately because opening a directory as a stream succeeds on some systems and would
    // fail only when reading.
    if (fs::is_directory(p, ec)) throw std::runtime_error("[Errno 21] Is a directory: '" + p.string() + "'");
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("[Errno 2] cannot open file: '" + p.string() + "'");
    std::ostringstream ss;
    // For an empty file this sets the fail bit of ss, not of in, so the function returns an empty
    // string and leaves it to the callers to reject.
    ss << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read file: '" + p.string() + "'");
    return ss.str();
}

}  // namespace

// ---------------------------------------------------------------- Base64

std::string base64_encode(std::string_view data) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < data.size(); i += 3) {
        // The casts stop bytes above 127 from being sign-extended and spilling ones into the
        // neighbouring bits.
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                     static_cast<unsigned char>(data[i + 2]);
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += a[v & 63];
    }
    // One byte left over gives two digits and two pads ("M" becomes "TQ=="); two bytes give three
    // digits and one pad ("Ma" becomes "TWE=").
    if (i + 1 == data.size()) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Characters outside the alphabet are skipped, so embedded line breaks or stray symbols do no harm
// to the result. Decoding fails only when the data ends inside a group of four without enough
// padding, or with a single digit left over.
std::optional<std::string> base64_decode_lenient(std::string_view text, std::string* error) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned acc = 0;
    int quad = 0, pads = 0;
    size_t data_chars = 0;
    bool done = false;
    for (char c : text) {
        if (c == '=') {
            // Padding counts only after two or three digits of a group. With two digits the second
            // "=" completes it (2 + 2), with three the first does (3 + 1). Whatever follows is
            // ignored.
            if (quad >= 2 && quad + ++pads >= 4) {
                done = true;
                break;
            }
            continue;
        }
        int v = value(c);
        if (v < 0) continue;
        // A digit after an "=" cancels the pads seen so far, so only padding with no digit after
        // it completes a group.
        pads = 0;
        ++data_chars;
        acc = (acc << 6) | static_cast<unsigned>(v);
        if (++quad == 4) {
            out += static_cast<char>((acc >> 16) & 0xff);
            out += static_cast<char>((acc >> 8) & 0xff);
            out += static_cast<char>(acc & 0xff);
            acc = 0;
            quad = 0;
        }
    }
    if (quad == 0) return out;
    // A single digit carries 6 bits, too few for a byte.
    if (quad == 1) {
        if (error)
            *error = "Invalid base64-encoded string: number of data characters (" + std::to_string(data_chars) +
                     ") cannot be 1 more than a multiple of 4";
        return std::nullopt;
    }
    if (!done) {
        if (error) *error = "Incorrect padding";
        return std::nullopt;
    }
    if (quad == 2) {
        // Two digits hold 12 bits, of which the low 4 are filler. For "TQ" acc is 19 * 64 + 16 =
        // 1232, and 1232 >> 4 is 77, the letter "M".
        out += static_cast<char>((acc >> 4) & 0xff);
    } else {
        // Three digits hold 18 bits: two bytes and 2 filler bits, hence the shifts by 10 and 2.
        out += static_cast<char>((acc >> 10) & 0xff);
        out += static_cast<char>((acc >> 2) & 0xff);
    }
    return out;
}

// ---------------------------------------------------------------- format alignment

std::pair<std::string, std::string> _normalize_image_bytes_for_imagebed(const std::string& data,
                                                                       const std::string& filename) {
    // The returned name takes its extension from the decoded format, not from the given name: JPEG
    // bytes called "photo.png" come back as "photo.jpg". Bytes that cannot be decoded are returned
    // unchanged under their old name, so the caller still uploads them.
    if (data.empty()) return {data, filename};
    std::string stem = name_stem(filename);
    if (stem.empty()) stem = "image";

    std::string format;
    std::string failure;
    std::optional<QImage> decoded = decode_image(data, &failure, &format);
    // A picture the decoder could read but whose format is not on the list is dropped here and
    // takes the same path as unreadable data.
    if (decoded && !accepted_decoder_format(QByteArray::fromStdString(format))) {
        decoded.reset();
        failure = "cannot identify image file";
    }
    if (!decoded) {
        if (failure.empty()) failure = "cannot identify image file";
        diag::warning(fmt("⚠️ 无法解析图片内容（仍按原样上传，可能触发表名与内容不一致）: %s (%s)", {filename, failure}));
        return {data, filename};
    }
    const QImage& img = *decoded;

    std::string upper = text::to_upper(format);
    try {
        if (upper == "JPEG" || upper == "JPG" || upper == "MPO") {
            std::string name = stem + ".jpg";
            // Only a JPEG that decodes with alpha or a palette is encoded again. Other JPEG bytes
            // pass through, which avoids a second lossy compression.
            if (img.hasAlphaChannel() || img.format() == QImage::Format_Indexed8) {
                std::string out = encode_rgb_jpeg(img);
                diag::info(fmt("🔄 图床上传：已为 JPEG 去透明通道（RGB）: %s", {name}));
                return {out, name};
            }
            return {data, name};
        }
        // PNG and GIF bytes go out as they came, so transparency and animation survive. The
        // remaining formats, such as WebP or BMP, are converted to JPEG below.
        if (upper == "PNG") return {data, stem + ".png"};
        if (upper == "GIF") return {data, stem + ".gif"};
        std::string out = encode_rgb_jpeg(img);
        diag::info(fmt("🔄 图床上传：已将 %s（检测格式 %s）转为 JPEG 以兼容图床", {filename, upper.empty() ? "?" : upper}));
        return {out, stem + ".jpg"};
    } catch (const std::exception& e) {
        diag::warning(fmt("⚠️ 无法解析图片内容（仍按原样上传，可能触发表名与内容不一致）: %s (%s)", {filename, e.what()}));
        // A failed conversion is not fatal: the original bytes and name are used.
        return {data, filename};
    }
}

// ---------------------------------------------------------------- object storage

TencentCOSImageBed::TencentCOSImageBed(const Json& cfg, std::shared_ptr<const http::HttpClient> http)
    : http_(http ? std::move(http) : default_service_client()) {
    secret_id_ = setting_text(cfg, "secret_id");
    secret_key_ = setting_text(cfg, "secret_key");
    region_ = setting_text(cfg, "region");
    if (region_.empty()) region_ = "ap-guangzhou";
    bucket_ = setting_text(cfg, "bucket");
    std::string folder = setting_text(cfg, "folder");
    if (folder.empty()) folder = "smt";
    // Slashes, backslashes and spaces are removed from both ends, so "/a/b/" becomes "a/b". A
    // folder of slashes alone ends up empty, and build_object_key then adds no folder.
    folder_ = strip_chars(text::trim(folder), " /\\");
    name_prefix_ = setting_text(cfg, "name_prefix");
    if (name_prefix_.empty()) name_prefix_ = "smt";
    const Json& pd = json::get_or_null(cfg, "public_domain");
    // base_url stands in only when public_domain is missing or null. A public_domain that is
    // present but blank stays empty and fails the check below.
    public_domain_ = pd.is_null() ? setting_text(cfg, "base_url") : setting_text(cfg, "public_domain");
    while (!public_domain_.empty() && public_domain_.back() == '/') public_domain_.pop_back();
    scheme_ = lower_ascii(setting_text(cfg, "scheme"));
    if (scheme_.empty()) scheme_ = "https";

    // Thrown out of the constructor, and so also out of the ImageBedAPI constructor that creates
    // this object.
    if (secret_id_.empty() || secret_key_.empty() || bucket_.empty() || public_domain_.empty())
        throw std::invalid_argument("Tencent COS 配置不完整：需 secret_id、secret_key、bucket、public_domain");

    endpoint_ = setting_text(cfg, "endpoint");
    if (endpoint_.empty()) endpoint_ = scheme_ + "://" + bucket_ + ".cos." + region_ + ".myqcloud.com";
    while (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
    // Skips the scheme if there is one and takes everything up to the next slash. The host is both
    // signed and sent as a header, so it has to be derived from the endpoint actually contacted.
    size_t host_start = endpoint_.find("://");
    host_start = host_start == std::string::npos ? 0 : host_start + 3;
    host_ = endpoint_.substr(host_start, endpoint_.find('/', host_start) - host_start);

    diag::info(fmt("腾讯云 COS 图床就绪: bucket=%s region=%s domain=%s/%s/", {bucket_, region_, public_domain_, folder_}));
}

std::string TencentCOSImageBed::build_object_key(std::string_view filename) const {
    // The extension is all that the key takes from the file name.
    std::string ext = lower_extension(filename);
    // Only a plain extension reaches the key: anything else could smuggle characters into it.
    if (!text::regex_full_match(ext, R"(\.[a-z0-9]{1,8})")) ext = ".jpg";
    // The time in seconds plus 32 random bits keeps names apart even for uploads within the same
    // second. With the default prefix a name has the form smt_<seconds>_<8 hex digits>.jpg.
    std::string name = name_prefix_ + "_" + std::to_string(unix_now()) + "_" + random_hex8() + ext;
    return folder_.empty() ? name : folder_ + "/" + name;
}

std::string TencentCOSImageBed::public_url(std::string_view object_key) const {
    // Leading slashes are dropped because one is added below; a key of slashes alone gives the
    // bare domain with a slash.
    size_t b = object_key.find_first_not_of('/');
    std::string_view key = b == std::string_view::npos ? std::string_view{} : object_key.substr(b);
    return public_domain_ + "/" + encode_key_path(key);
}

std::optional<Json> TencentCOSImageBed::upload_bytes(const std::string& data, const std::string& filename,
                                                     const std::string& content_type, bool normalize_image) const {
    if (data.empty()) {
        diag::error("❌ COS 上传失败：文件内容为空");
        return std::nullopt;
    }
    try {
        std::string name = filename.empty() ? "image.jpg" : filename;
        const bool is_pdf = ends_with(lower_ascii(name), ".pdf");
        std::string body = data;
        // Must run before the media type and the key are worked out, since both depend on the
        // name, whose extension may change here.
        if (!is_pdf && normalize_image) std::tie(body, name) = _normalize_image_bytes_for_imagebed(body, name);

        std::string ctype = content_type;
        // An explicit type wins, then the one for the name, and last a generic binary type.
        if (ctype.empty()) ctype = is_pdf ? "application/pdf" : media_type_for_name(name);
        if (ctype.empty()) ctype = "application/octet-stream";

        const std::string key = build_object_key(name);
        // Computed over the normalised body, because that is what is sent; a checksum of the
        // original data would not match it.
        const std::string md5 = cos::md5_base64(body);
        cos::SignInput si;
        si.method = "put";
        // The signature is given the plain key, while the request address below carries the
        // encoded one.
        si.path = "/" + key;
        // The signed headers are sent again below with the same values. Changing one in only one
        // of the two places would invalidate the signature.
        si.headers = {{"Content-MD5", md5}, {"Content-Type", ctype}, {"Host", host_}};
        si.secret_id = secret_id_;
        si.secret_key = secret_key_;
        const std::int64_t now = unix_now();
        si.start_time = now - kSignatureBackdate;
        si.end_time = now + kSignatureLifetime;

        http::Request req;
        req.method = "PUT";
        req.url = endpoint_ + "/" + encode_key_path(key);
        req.headers = {{"Host", host_},
                       {"Content-Type", ctype},
                       {"Content-MD5", md5},
                       {"Authorization", cos::sign(si).authorization}};
        req.body = body;
        req.timeout = kStorageTimeout;
        // Follows the configured endpoint, so an endpoint given with plain http is still usable
        // here, unlike on the legacy route.
        req.https_only = starts_with(lower_ascii(endpoint_), "https://");
        req.cancel = stop_check;
        http::Response r = http_->send(req);
        if (!r.transport_ok()) throw std::runtime_error(r.error);
        // Only 200 counts as success; any other status becomes an error with the service's code
        // and message.
        if (r.status != 200) throw std::runtime_error(storage_error_text(r));

        const std::string url = public_url(key);
        diag::info("✅ 腾讯云 COS 上传成功");
        diag::info("   URL: " + url);
        diag::info("   Key: " + key);
        diag::info("   大小: " + std::to_string(body.size()) + " bytes");
        // file_size is the size after normalisation. expire_time and border are null so that
        // readers find the same keys as in the legacy record.
        return Json{{"success", true},     {"image_url", url},         {"filename", name},
                    {"object_key", key},   {"file_size", body.size()}, {"expire_time", nullptr},
                    {"border", nullptr}};
    } catch (const std::exception& e) {
        diag::error(fmt("❌ 腾讯云 COS 上传异常: %s", {e.what()}));
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- facade

ImageBedAPI::ImageBedAPI(std::optional<std::string> api_url_arg, bool border_disabled_arg,
                         std::optional<Json> config_arg, ClientDeps deps)
    : border_disabled(border_disabled_arg), http_(deps.http_or_default()), sleeper_(deps.sleeper_or_default()) {
    // A configuration passed in replaces the global one entirely; the two are not merged.
    const Json cfg = config_arg ? std::move(*config_arg) : config::IMAGEBED_CONFIG();
    timeout = setting_seconds(cfg, "timeout", 60);
    provider = text::to_lower(setting_text(cfg, "provider"));
    if (provider == "tencent_cos" || provider == "cos" || provider == "qcloud_cos") {
        Json sub = json::get_or_null(cfg, "tencent_cos");
        // A missing section becomes an empty object, which the storage constructor then rejects as
        // incomplete.
        if (!sub.is_object()) sub = Json::object();
        cos_ = std::make_unique<TencentCOSImageBed>(sub, http_);
        diag::info(fmt("图床API初始化完成: 腾讯云 COS → %s", {cos_->public_domain()}));
        // In this mode api_url stays unset and the constructor's address argument is ignored; a
        // set cos_ is what the upload methods test.
        return;
    }
    // A non-empty argument takes precedence over the configured upload_url.
    api_url = api_url_arg && !api_url_arg->empty() ? text::trim(*api_url_arg) : setting_text(cfg, "upload_url");
    diag::info("图床API初始化完成: " + api_url);
    diag::info("✅ 使用自建图床（legacy）");
    // Only a warning at this point: construction succeeds, and upload_legacy refuses the address
    // when an upload is tried.
    if (!starts_with(lower_ascii(api_url), "https://"))
        diag::warning("⚠️ 自建图床地址不是 https，上传将被拒绝: " + api_url);
}

std::optional<Json> ImageBedAPI::upload_image(const std::string& image_source) {
    try {
        std::error_code ec;
        // An existing file wins over the address test. The error code form of exists keeps a
        // malformed path from throwing.
        if (!image_source.empty() && fs::exists(fs::path(image_source), ec)) return _upload_local_file(image_source);
        // Covers http and https alike, in lower case only.
        if (starts_with(image_source, "http")) return _upload_from_url(image_source);
        diag::error("❌ 无效的图片来源: " + image_source);
        return std::nullopt;
    } catch (const std::exception& e) {
        diag::error(std::string("❌ 图片上传异常: ") + e.what());
        return std::nullopt;
    }
}

std::optional<Json> ImageBedAPI::_upload_local_file(const fs::path& file_path) {
    diag::info("上传本地图片: " + file_path.string());
    try {
        const std::string data = read_whole_file(file_path);
        const std::string name = file_path.filename().string();
        // Object storage takes the raw bytes directly; the legacy route needs Base64.
        if (cos_) {
            const std::string lower = lower_ascii(name);
            std::string ctype;
            if (ends_with(lower, ".mp4") || ends_with(lower, ".m4v")) ctype = "video/mp4";
            else if (ends_with(lower, ".webm")) ctype = "video/webm";
            else if (ends_with(lower, ".mov")) ctype = "video/quicktime";
            // Videos and PDFs are not pictures, so normalisation is switched off for them and
            // their bytes are stored as read.
            const bool keep_bytes = !ctype.empty() || ends_with(lower, ".pdf");
            return cos_->upload_bytes(data, name, ctype, !keep_bytes);
        }
        return _upload_base64(base64_encode(data), name);
    } catch (const std::exception& e) {
        diag::error(std::string("❌ 本地文件上传失败: ") + e.what());
        return std::nullopt;
    }
}

void ImageBedAPI::set_stop_check(std::function<bool()> stop) {
    // Copied before the move below; in the reverse order cos_ would receive a moved-from function.
    // cos_ keeps its own copy because it builds its own requests.
    if (cos_) cos_->stop_check = stop;
    stop_check_ = std::move(stop);
}

// Retries cover the download only: once bytes have arrived, the result of the upload is returned
// whether it succeeded or not.
std::optional<Json> ImageBedAPI::_upload_from_url(const std::string& url, int max_retries) {
    const std::string short_url = first_chars(url, 50) + "...";
    for (int attempt = 1; attempt <= max_retries; ++attempt) {
        if (attempt == 1) diag::info("从URL上传图片: " + short_url);
        else
            diag::info("🔄 第 " + std::to_string(attempt) + "/" + std::to_string(max_retries) +
                       " 次重试从URL上传图片: " + short_url);
        const bool last = attempt >= max_retries;
        // Checked at the start of each attempt, so a stop requested during the wait prevents the
        // next download.
        if (stop_requested()) {
            diag::warning("从URL上传图片已停止: " + short_url);
            return std::nullopt;
        }
        auto wait = [&] {
            // Doubles from attempt to attempt up to a cap: 2, 4, 8, then 10 seconds. The inner
            // limit of 30 keeps the shift within the range of int.
            int wait_time = std::min(1 << std::min(attempt, 30), 10);
            diag::info("⏳ 等待 " + std::to_string(wait_time) + " 秒后重试...");
            sleeper_(wait_time);
        };

        http::Request req;
        req.url = url;
        req.follow_redirects = true;
        req.connect_timeout = std::chrono::seconds(10);
        req.timeout = std::chrono::milliseconds(0);  // a slow but steady download may finish
        // Takes the place of a total limit: the transfer is bounded by how long it may stall, not
        // by how long it lasts.
        req.stall_timeout = std::chrono::seconds(60);
        req.max_body_bytes = kMaxDownloadBytes;
        req.headers = {{"User-Agent", kDownloadUserAgent},
                       {"Accept", "image/webp,image/apng,image/*,*/*;q=0.8"},
                       {"Accept-Language", "en-US,en;q=0.9"},
                       {"Accept-Encoding", "gzip, deflate, br"},
                       {"Connection", "keep-alive"},
                       {"Referer", kDownloadReferer}};
        req.cancel = stop_check_;
        http::Response r = http_->send(req);

        if (!r.transport_ok()) {
            const std::string tries = std::to_string(attempt) + "/" + std::to_string(max_retries);
            // Size and cancellation end the loop at once, since another attempt could not change
            // either. The other transport errors are retried until the last attempt.
            if (r.error_kind == http::ErrorKind::TooLarge) {
                diag::error("❌ 图片超过下载上限，停止重试: " + r.error + " " + short_url);
                return std::nullopt;
            }
            if (r.error_kind == http::ErrorKind::Cancelled) {
                diag::warning("从URL上传图片已停止: " + short_url);
                return std::nullopt;
            }
            if (r.error_kind == http::ErrorKind::Timeout) {
                // The search for "connect" only chooses the wording of the log line; both kinds of
                // timeout are retried alike.
                if (text::icontains(r.error, "connect"))
                    diag::warning("⚠️ 连接超时 (尝试 " + tries + "): " + r.error);
                else
                    diag::warning("⚠️ 读取超时 (尝试 " + tries + "): " + r.error);
                if (last) {
                    diag::error("❌ URL图片上传超时（已重试 " + std::to_string(max_retries) + " 次）: " + short_url);
                    return std::nullopt;
                }
            } else if (r.error_kind == http::ErrorKind::Connect || r.error_kind == http::ErrorKind::Tls) {
                diag::warning("⚠️ 连接错误 (尝试 " + tries + "): " + r.error);
                if (last) {
                    diag::error("❌ URL图片上传连接失败（已重试 " + std::to_string(max_retries) + " 次）: " + short_url);
                    return std::nullopt;
                }
            } else {
                diag::error("❌ URL图片上传异常 (尝试 " + tries + "): " + r.error);
                if (last) {
                    diag::error("❌ URL图片上传失败（已重试 " + std::to_string(max_retries) + " 次）: " + short_url +
                                "\n" + std::string(http::error_kind_name(r.error_kind)) + ": " + r.error);
                    return std::nullopt;
                }
            }
            wait();
            continue;
        }

        if (r.status == 200) {
            if (!r.body.empty()) {
                std::string name = url.substr(url.rfind('/') == std::string::npos ? 0 : url.rfind('/') + 1);
                // Cuts off the query, so "pic.png?w=5" becomes "pic.png". A name left without a
                // dot becomes image.jpg, and the normaliser later corrects the extension from the
                // content.
                name = name.substr(0, name.find('?'));
                if (name.empty() || name.find('.') == std::string::npos) name = "image.jpg";
                return _upload_base64(base64_encode(r.body), name);
            }
            diag::warning("⚠️ 下载的图片数据为空");
        } else {
            diag::warning("⚠️ 下载图片失败: HTTP " + std::to_string(r.status));
            // A 4xx answer is final. Other statuses and an empty 200 reply fall through to the
            // wait and another attempt.
            if (r.status >= 400 && r.status <= 499) {
                diag::error("❌ 客户端错误，停止重试");
                return std::nullopt;
            }
        }
        if (last) return std::nullopt;
        wait();
    }
    // Reached only when max_retries is below 1 and the loop never runs.
    return std::nullopt;
}

std::optional<Json> ImageBedAPI::_upload_base64(const std::string& image_base64, const std::string& filename) {
    const bool is_pdf = ends_with(lower_ascii(filename), ".pdf");
    std::string b64 = image_base64;
    // Accepts a data URI as well as bare Base64. The text after "base64," is kept, 7 being the
    // length of that marker.
    if (starts_with(b64, "data:")) {
        size_t marker = b64.find("base64,");
        if (marker == std::string::npos) {
            diag::error("❌ data URI 缺少 base64, 段");
            return std::nullopt;
        }
        b64 = b64.substr(marker + 7);
    }
    std::string compact;
    // Whitespace is removed here because a PDF sends this text on as its payload, not only through
    // the decoder.
    compact.reserve(b64.size());
    for (char c : b64)
        if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    std::string err;
    // Decoded on both routes, so broken Base64 is refused before anything is sent.
    auto decoded = base64_decode_lenient(compact, &err);
    if (!decoded) {
        diag::error(fmt("❌ Base64 解码失败: %s", {err}));
        return std::nullopt;
    }
    // The empty content type lets upload_bytes work it out from the name.
    if (cos_) return cos_->upload_bytes(*decoded, filename, {}, !is_pdf);
    return upload_legacy(compact, *decoded, filename, is_pdf);
}

std::optional<Json> ImageBedAPI::upload_legacy(const std::string& b64, const std::string& decoded,
                                               const std::string& filename, bool is_pdf) {
    diag::info("正在上传图片到自建图床: " + filename);
    try {
        std::string name = filename;
        std::string payload;
        std::string media_type;
        // A PDF goes out as bare Base64 under its own name. A picture is normalised, encoded again
        // and wrapped in a data URI, so its media type agrees with the aligned name.
        if (is_pdf) {
            payload = b64;
        } else {
            auto [bytes, aligned] = _normalize_image_bytes_for_imagebed(decoded, filename);
            name = aligned;
            media_type = media_type_for_name(name);
            if (media_type.empty()) media_type = "image/jpeg";
            payload = "data:" + media_type + ";base64," + base64_encode(bytes);
        }
        Json body = {{"image", payload}};
        // A PDF leaves media_type empty, so the border switch is sent for pictures only.
        if (starts_with(payload, "data:") && starts_with(media_type, "image/")) body["border"] = !border_disabled;

        // The bed answers with a public address for whatever it is sent; it is only spoken to
        // over TLS.
        if (!starts_with(lower_ascii(api_url), "https://"))
            throw std::runtime_error("图床上传地址必须是 https 地址: " + api_url);

        http::Request req;
        req.method = "POST";
        req.url = api_url;
        req.json = std::move(body);
        req.headers = {{"Content-Type", "application/json"}};
        req.timeout = std::chrono::seconds(timeout);
        req.https_only = true;
        req.cancel = stop_check_;
        http::Response r = http_->send(req);
        if (!r.transport_ok()) throw std::runtime_error(r.error);

        if (r.status == 200 || r.status == 201) {
            std::string perr;
            auto reply = json::parse(r.body, &perr);
            if (!reply) throw std::runtime_error("响应非 JSON: " + perr);
            if (!reply->is_object()) throw std::runtime_error("响应不是 JSON 对象");
            // The HTTP status alone is not enough: the reply must also carry a truthy success
            // flag, otherwise its message is logged and nothing is returned.
            if (json::truthy(json::get_or_null(*reply, "success"))) {
                Json data = json::get_or_null(*reply, "data");
                // With an empty object in place of missing data, the lookups below give null
                // instead of failing, and the record is still complete.
                if (!data.is_object()) data = Json::object();
                Json expire = json::get_or_null(data, "expire_time");
                if (expire.is_null()) expire = "未知";
                Json record = {{"success", true},
                               {"image_url", json::get_or_null(data, "image_url")},
                               {"filename", name},
                               {"expire_time", expire},
                               {"border", json::get_or_null(data, "border")}};
                diag::info("✅ 自建图床上传成功");
                diag::info("   URL: " + json::to_text(record["image_url"]));
                diag::info("   过期时间: " + json::to_text(expire));
                diag::info("   文件大小: " + json::to_text(json::get_or_null(data, "file_size")));
                diag::info("   边框: " + json::to_text(record["border"]));
                return record;
            }
            std::string msg = json::get_string(*reply, "message");
            if (msg.empty()) msg = "未知错误";
            diag::error("❌ 自建图床返回失败: " + msg);
            return std::nullopt;
        }
        diag::error("❌ 自建图床API调用失败: HTTP " + std::to_string(r.status));
        // Only the first 200 characters are logged, so a long error page does not flood the log.
        diag::error("响应内容: " + first_chars(r.body, 200));
        return std::nullopt;
    } catch (const std::exception& e) {
        diag::error(std::string("❌ 自建图床上传异常: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace quorrel::services
