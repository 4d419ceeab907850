#pragma once
// The image bed: turns local files (images, videos, PDFs), Base64 data and images at foreign
// addresses into public URLs. Two providers stand behind ImageBedAPI: an object-storage bucket
// served under a public domain (TencentCOSImageBed) and a legacy upload service that takes a
// Base64 image in a JSON body.
//
// An upload gives an ImageBedUploadResult record ({success, image_url, filename, object_key,
// file_size, expire_time, border}) or nothing; failures go to the diagnostic log, never to the
// caller as an exception.
#include "foundation/json_util.h"
#include "services/service_http.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorrel::services {

// Aligns a file's name and bytes with the image's real format: JPEG keeps its bytes under
// ".jpg" (re-encoded without alpha when it has any), PNG and GIF keep their bytes under their
// own extension, every other image becomes an RGB JPEG of quality 92 named ".jpg". Data no
// image decoder accepts comes back unchanged with its name.
std::pair<std::string, std::string> _normalize_image_bytes_for_imagebed(const std::string& data,
                                                                       const std::string& filename);

// Object-storage bucket with a public domain. Settings record (the "tencent_cos" sub-table):
// secret_id, secret_key, bucket and public_domain (or base_url) are required; region
// (ap-guangzhou), folder (smt), name_prefix (smt) and scheme (https) have defaults. The optional
// "endpoint" names the storage service's address; without it the provider's regional address
// of the bucket is used.
class TencentCOSImageBed {
public:
    // Throws std::invalid_argument when a required value is empty.
    explicit TencentCOSImageBed(const Json& cfg, std::shared_ptr<const http::HttpClient> http = nullptr);

    // folder/name_prefix_<unix seconds>_<8 hex digits><extension>; the extension is the name's
    // own, lower-cased, when it is 1 to 8 letters or digits, else ".jpg".
    std::string build_object_key(std::string_view filename) const;
    // public_domain + "/" + the key (percent-encoded per path segment).
    std::string public_url(std::string_view object_key) const;
    // One signed PUT of the bytes. Empty filename: "image.jpg".
    std::optional<Json> upload_bytes(const std::string& data, const std::string& filename = {},
                                     const std::string& content_type = {}, bool normalize_image = true) const;

    const std::string& secret_id() const { return secret_id_; }
    const std::string& region() const { return region_; }
    const std::string& bucket() const { return bucket_; }
    const std::string& folder() const { return folder_; }
    const std::string& name_prefix() const { return name_prefix_; }
    const std::string& public_domain() const { return public_domain_; }
    const std::string& scheme() const { return scheme_; }
    const std::string& endpoint() const { return endpoint_; }

    // While it answers true, an upload is cancelled (within about a second).
    std::function<bool()> stop_check;

private:
    std::string secret_id_;
    std::string secret_key_;
    std::string region_;
    std::string bucket_;
    std::string folder_;
    std::string name_prefix_;
    std::string public_domain_;
    std::string scheme_;
    std::string endpoint_;
    std::string host_;
    std::shared_ptr<const http::HttpClient> http_;
};

class ImageBedAPI {
public:
    // config: a record shaped like config::IMAGEBED_CONFIG() (the default). The object-storage
    // provider ("tencent_cos", "cos" or "qcloud_cos") builds a TencentCOSImageBed, whose error
    // passes through; any other provider uses the legacy service at api_url (default: the
    // record's upload_url), which must be an https address.
    explicit ImageBedAPI(std::optional<std::string> api_url = std::nullopt, bool border_disabled = false,
                         std::optional<Json> config = std::nullopt, ClientDeps deps = {});

    // A local path that exists, or an http(s) URL.
    std::optional<Json> upload_image(const std::string& image_source);
    std::optional<Json> _upload_local_file(const std::filesystem::path& file_path);
    // Downloads the image (retried with waits of 2, 4 ... seconds) and stores it again.
    std::optional<Json> _upload_from_url(const std::string& url, int max_retries = 3);
    // Base64 text or a data URI; the file name decides the PDF handling and the stored name.
    std::optional<Json> _upload_base64(const std::string& image_base64, const std::string& filename);

    // Fields the image processor reads and writes.
    bool border_disabled = false;
    int timeout = 60;         // seconds, legacy uploads
    std::string provider;     // as configured, trimmed and lower-cased
    std::string api_url;      // legacy endpoint (empty for object storage)
    // The object-storage bed; null for the legacy provider.
    const TencentCOSImageBed* cos() const { return cos_.get(); }
    bool uses_object_storage() const { return cos_ != nullptr; }
    // Ends transfers on a stop: while `stop` answers true, an upload or download is cancelled
    // (within about a second) and no retry starts.
    void set_stop_check(std::function<bool()> stop);

private:
    std::optional<Json> upload_legacy(const std::string& b64, const std::string& decoded, const std::string& filename,
                                      bool is_pdf);

    bool stop_requested() const { return stop_check_ && stop_check_(); }

    std::unique_ptr<TencentCOSImageBed> cos_;
    std::shared_ptr<const http::HttpClient> http_;
    Sleeper sleeper_;
    std::function<bool()> stop_check_;
};

// Base64 of bytes (standard alphabet, padded).
std::string base64_encode(std::string_view data);
// Lenient decoding: characters outside the alphabet are dropped. None (reason in *error) when
// what remains is not valid Base64.
std::optional<std::string> base64_decode_lenient(std::string_view text, std::string* error = nullptr);

}  // namespace quorrel::services
