#pragma once
// Gemini's generateContent called through the image-model relay: input images go inline
// (Base64, shrunk to a JPEG of at most 768 pixels a side), the reply's inline images are saved
// to the image cache and answered as an edit_result record whose images have no URL.
//
// The key travels as a bearer token, as the "key" query parameter, or both (auth_style); log
// lines never show it: every logged URL has its key redacted.
#include "foundation/json_util.h"
#include "services/image_model_common.h"
#include "services/service_http.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::services {

// Addresses and keys are the deployment's: no built-in value.
inline constexpr std::string_view GEMINI_NATIVE_DEFAULT_API_BASE = "";
inline constexpr std::string_view GEMINI_NATIVE_DEFAULT_API_KEY = "";
inline constexpr std::string_view GEMINI_NATIVE_DEFAULT_MODEL = "gemini-3.1-flash-image-preview";
inline constexpr int GEMINI_INPUT_MAX_SIDE = 768;
inline constexpr int GEMINI_INPUT_JPEG_QUALITY = 70;

// An image with its media type.
struct ModelImage {
    std::string mime_type;
    std::string data;
};

// Shrinks an image for the model: RGB, longer side at most 768 pixels, JPEG of quality 70,
// optimised. None when the bytes are not an image this program can decode.
std::optional<ModelImage> prepare_image_for_model(const ModelImage& image);
using ModelImagePreparer = std::function<std::optional<ModelImage>(const ModelImage&)>;

class GeminiNativeImageAPI {
public:
    // max_retries: attempts (1..5) when the connection fails; request_delay is waited before
    // every call. timeout: null means (30, 300). auth_style: "auto", "bearer", "query" or "dual".
    explicit GeminiNativeImageAPI(const std::string& api_key = {}, const std::string& api_base = {},
                                  const std::string& model = {}, int max_retries = 1, double retry_delay = 5,
                                  double request_delay = 2, const Json& timeout = nullptr,
                                  const std::string& auth_style = "auto", ClientDeps deps = {});

    // image: a web address, a data address or a local file.
    std::optional<Json> generate_image(const std::string& prompt, const std::optional<std::string>& image = std::nullopt,
                                       const std::string& resolution = "0.5K", const std::string& aspect_ratio = "1:1");
    // Sends the first max_images images.
    std::optional<Json> generate_image_multi(const std::string& prompt, const std::vector<std::string>& images,
                                             const std::string& resolution = "0.5K",
                                             const std::string& aspect_ratio = "9:16", int max_images = 8);
    std::optional<Json> edit_image(const std::string& image, const std::string& prompt,
                                   const std::string& resolution = "0.5K", const std::string& aspect_ratio = "1:1");

    // base + "/v1beta/models/" + model + ":generateContent" (without the key).
    std::string endpoint() const;
    // "bearer", "query" or "dual" as applied to this base address.
    std::string effective_auth_style() const;
    // "512" for "0.5K", otherwise the label itself.
    static std::string image_size_for(const std::string& resolution);
    // The image's bytes and type, or none (the reason in *error).
    std::optional<ModelImage> _load_image(const std::string& source, std::string* error = nullptr) const;

    std::string api_key;
    std::string api_base;
    std::string model;
    int max_retries = 1;
    double retry_delay = 5;
    double request_delay = 2;
    TimeoutPair timeout;
    std::string auth_style = "auto";
    // Relay hosts (lower-case host names) that need the key both as bearer token and in the
    // query under "auto".
    std::vector<std::string> dual_auth_hosts;
    std::filesystem::path cache_dir = default_image_cache_dir();
    ModelImagePreparer preparer = prepare_image_for_model;

private:
    std::optional<Json> _generate(const std::string& prompt, const std::vector<std::string>& images,
                                  const std::string& resolution, const std::string& aspect_ratio);
    std::shared_ptr<const http::HttpClient> http_;
    Sleeper sleeper_;
};

}  // namespace quorrel::services
