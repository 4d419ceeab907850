#pragma once
// Clients that call image models directly over HTTP and keep the result image in the image
// cache: Seedream (on the Ark service's own endpoint or through the image-model relay), Qwen
// image edit and gpt-image (through the relay). Each edit answers an edit_result record
// (services/edit_result.h) or nothing; every failure is a diagnostic line, never an exception.
// The Gemini client lives in services/gemini_native_api.h.
#include "foundation/json_util.h"
#include "services/image_model_common.h"
#include "services/service_http.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::services {

// ---- Default settings. Addresses and keys are the deployment's: no built-in value here, the
// caller passes them to the constructors. ----
inline constexpr std::string_view GPT_IMAGE_DEFAULT_API_BASE = "";
inline constexpr std::string_view GPT_IMAGE_DEFAULT_API_KEY = "";
inline constexpr std::string_view GPT_IMAGE_DEFAULT_MODEL = "gpt-image-2-all";
inline constexpr int GPT_IMAGE_GENERATIONS_MAX_REF = 5;

inline constexpr std::string_view QWEN_IMAGE_DEFAULT_API_BASE = "";
inline constexpr std::string_view QWEN_IMAGE_DEFAULT_API_KEY = "";
inline constexpr std::string_view QWEN_IMAGE_DEFAULT_MODEL = "qwen-image-edit-2509";

inline constexpr std::string_view SEEDREAM_DEFAULT_API_BASE = "";  // the Ark service's ".../api/v3"
inline constexpr std::string_view SEEDREAM_DEFAULT_API_KEY = "";
inline constexpr std::string_view SEEDREAM_DEFAULT_MODEL = "doubao-seedream-5-0-260128";
// The Ark service's own domain: a base address on it (containing "api/v3") gets the official
// request form, every other base the relay form.
inline constexpr std::string_view SEEDREAM_ARK_DOMAIN = "volces.com";
inline constexpr size_t SEEDREAM_MAX_REFERENCES = 14;

class SeedreamImageAPI {
public:
    // Blank arguments take the defaults above. The key is never read from the settings.
    explicit SeedreamImageAPI(const std::string& api_key = {}, const std::string& api_base = {},
                              const std::string& model = {}, const Json& timeout = nullptr, ClientDeps deps = {});

    // One public image edited by the prompt. `resolution` is not used.
    std::optional<Json> edit_image(const std::string& image_url, const std::string& prompt,
                                   const std::string& resolution = "2K", const std::string& size = "2K");
    // One image generated from up to 14 public reference images.
    std::optional<Json> generate_multi_reference(const std::string& prompt, const std::vector<std::string>& image_urls,
                                                 const std::string& size = "2K");

    // True when the base lies on the Ark domain and contains "api/v3".
    bool uses_official_form() const;
    std::string endpoint() const;

    std::string api_key;
    std::string api_base;  // no trailing "/"
    std::string model;
    TimeoutPair timeout;
    std::string official_domain{SEEDREAM_ARK_DOMAIN};
    std::filesystem::path cache_dir = default_image_cache_dir();

private:
    std::optional<Json> run(const Json& body, std::string_view prefix, std::string_view failure_label);
    std::shared_ptr<const http::HttpClient> http_;
};

class QwenImageEditAPI {
public:
    explicit QwenImageEditAPI(const std::string& api_key = {}, const std::string& api_base = {},
                              const std::string& model = {}, const Json& timeout = nullptr, ClientDeps deps = {});

    // One public image edited by the prompt. `resolution` is not used.
    std::optional<Json> edit_image(const std::string& image_url, const std::string& prompt,
                                   const std::string& resolution = "1K");

    std::string api_key;
    std::string api_base;
    std::string model;
    TimeoutPair timeout;
    std::filesystem::path cache_dir = default_image_cache_dir();

private:
    std::shared_ptr<const http::HttpClient> http_;
};

class GptImageGenerationsAPI {
public:
    // max_retries: attempts (1..5) when the connection fails; waits of
    // min(retry_delay × 2^(attempt − 1), 15) s between them; request_delay is waited before
    // every call. timeout: null means (30, 180).
    explicit GptImageGenerationsAPI(const std::string& api_key = {}, const std::string& api_base = {},
                                    const std::string& model = {}, int max_retries = 1, double retry_delay = 5,
                                    double request_delay = 1, const Json& timeout = nullptr,
                                    const std::string& default_size = "1024x1024", ClientDeps deps = {});

    std::optional<Json> generate_image(const std::string& prompt, const std::optional<std::string>& image = std::nullopt,
                                       const std::string& resolution = "0.5K", const std::string& aspect_ratio = "1:1",
                                       const std::optional<std::string>& size = std::nullopt);
    // Sends the first max_images images (never more than 5).
    std::optional<Json> generate_image_multi(const std::string& prompt, const std::vector<std::string>& images,
                                             const std::string& resolution = "0.5K",
                                             const std::string& aspect_ratio = "9:16", int max_images = 5,
                                             const std::optional<std::string>& size = std::nullopt);
    std::optional<Json> edit_image(const std::string& image, const std::string& prompt,
                                   const std::string& resolution = "0.5K", const std::string& aspect_ratio = "1:1",
                                   const std::optional<std::string>& size = std::nullopt);
    // GET of the base address with a 10 s time-out: true for any status below 500.
    bool test_connection();

    // The size asked for: the named one, else by aspect ratio and resolution label.
    std::string _pick_size(const std::string& resolution, const std::string& aspect_ratio,
                           const std::optional<std::string>& size) const;

    std::string api_key;
    std::string api_base;
    std::string model;
    int max_retries = 1;
    double retry_delay = 5;
    double request_delay = 1;
    TimeoutPair timeout{30, 180};
    std::string default_size = "1024x1024";
    std::filesystem::path cache_dir = default_image_cache_dir();

private:
    std::optional<Json> _generate(const std::string& prompt, const std::vector<std::string>& images,
                                  const std::string& size);
    std::shared_ptr<const http::HttpClient> http_;
    Sleeper sleeper_;
};

}  // namespace quorrel::services
