#pragma once
// The workflow service client: a JWT signed with the app's RSA key (RS256) is exchanged for an
// OAuth access token, workflows run by id with text parameters, image addresses are harvested
// from the workflows' loosely shaped output, and result images are downloaded.
//
// On top of it sit the image-editing workflows (Gemini and gpt-image batches, Seedream from an
// uploaded file, white background and cut-outs) in coze_image_workflows.cpp.
//
// Every failure of the client is a CozeWorkflowError carrying a diagnostic text; the user only
// ever sees _coze_error_user_hint(), the fixed "改图失败，请稍候重试". Secrets (the private key,
// the JWT, the access token) never reach a log line.
#include "foundation/json_util.h"
#include "services/service_http.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::services {

class CozeWorkflowError : public std::runtime_error {
public:
    explicit CozeWorkflowError(const std::string& message) : std::runtime_error(message) {}
};

// The client's calls ended because the stop check answered true: not a failure of the service,
// so callers end as stopped instead of reporting it.
class CozeWorkflowStopped : public CozeWorkflowError {
public:
    CozeWorkflowStopped() : CozeWorkflowError("工作流调用已停止") {}
};

// The text the user sees for any workflow failure, whatever the diagnostic message was.
inline constexpr std::string_view COZE_USER_HINT = "改图失败，请稍候重试";
std::string _coze_error_user_hint(std::string_view message);

// HTTP statuses worth a retry: 408, 429 and 500 upwards.
bool _should_retry_http(int status);
// The service's internal and rate-limit codes (5000, 5001, 700012006, 700012007), compared as
// whole numbers; a text holding the number counts, anything else never does.
bool _coze_business_code_retryable(const Json& code);

// ---- Hosts ----

// Domains whose hosts serve workflow results: the service's own two, its provider group's image
// delivery and storage domains, and the Seedream provider's domains. The image relay's domain
// is the deployment's and is added through CozeClientSettings::relay_domain.
const std::vector<std::string>& coze_default_asset_domains();
// The service's website origin, sent as Referer with result downloads.
inline constexpr std::string_view COZE_WEBSITE_REFERER = "https://www.coze.cn/";
// The label of the object-storage provider's public domain, and its public domain suffix.
inline constexpr std::string_view COS_PUBLIC_DOMAIN_LABEL = "myqcloud";
inline constexpr std::string_view COS_PUBLIC_DOMAIN_SUFFIX = "myqcloud.com";

// The lower-cased host of an absolute address (no user part, no port), empty when there is none.
std::string url_host(std::string_view url);
// True when the host equals one of the domains or ends with "." and one of them.
bool host_in_domains(std::string_view host, const std::vector<std::string>& domains);

// ---- Output harvesting (pure; never throws) ----

// JSON text of an object or array (after stripping) parsed; anything else back unchanged.
Json _parse_nested_json(const Json& value);
// The address in one line of workflow output, or empty text.
std::string _clean_numbered_url_line(std::string_view line);
// Whether the text is the address of an image (extensions, path markers, storage hosts, a UUID
// path segment). `extra_labels` are further host labels that count (the image bed's hosts, the
// image relay); without them, those of the installation's settings.
bool _looks_like_image_url(std::string_view text);
bool _looks_like_image_url(std::string_view text, const std::vector<std::string>& extra_labels);
// Addresses found in one output value (text, list or map).
std::vector<std::string> _extract_urls_from_output_value(const Json& value);
// Appends every image address found anywhere in the value.
void _collect_urls_from_obj(const Json& value, std::vector<std::string>& out);
// Whether the address is served by the workflow service's hosts (a substring test; it picks
// the download's Referer). Whether the access token is sent is decided by the host instead:
// see CozeWorkflowClient::sends_token_to.
bool is_coze_workflow_asset_url(std::string_view url);
bool is_coze_workflow_asset_url(std::string_view url, const std::vector<std::string>& asset_domains);

// Result addresses of a batch edit reply for a channel, without repeats, at most `limit`.
std::vector<std::string> extract_bg_workflow_urls(const Json& reply, std::string_view channel, int limit = 6);
// Result addresses of a white-background reply in order, with repeats, at most expected_count
// (when above 0).
std::vector<std::string> extract_sku_cutout_output_urls(const Json& reply, long long expected_count);
// Not called by the program: the reply's `data` read like extract_bg_workflow_urls with the
// members output, images, image_urls, imageUrls, urls; repeats dropped, at most `limit`.
std::vector<std::string> extract_image_urls_from_workflow_response(const Json& reply, int limit = 6);

// The success test of an image edit: an http(s) result, not the source itself (trailing "/"
// ignored), on the image bed's public domain (public_domain, else base_url, of the given image
// bed record), on the storage provider's public domain, or containing ".cos.".
bool is_coze_bg_success_url(std::string_view result, std::string_view source, const Json& imagebed_config);
bool is_coze_bg_success_url(std::string_view result, std::string_view source = {});

// Largest workflow run reply kept in memory (results are addresses, but outputs are loosely
// shaped and may be long); other service answers have the HTTP client's smaller cap.
inline constexpr std::uint64_t kMaxWorkflowReplyBytes = 32ull * 1024 * 1024;

// Time-out of one white-background call: the caller's when given (above 0); else, for more than
// one address, 90 seconds per address within 120..600; else none (the client's default).
std::optional<double> cutout_call_timeout(size_t address_count, std::optional<double> caller_timeout);

// ---- The client ----

struct CozeClientSettings {
    Json config;                         // shaped like config::COZE_CONFIG()
    Json bg_workflow_ids;                // shaped like config::COZE_BG_WORKFLOW_IDS()
    std::string sku_cutout_workflow_id;  // config::COZE_SKU_CUTOUT_WORKFLOW_ID()
    std::string ocr_workflow_id;         // config::COZE_OCR_WORKFLOW_ID()
    Json imagebed_config;                // config::IMAGEBED_CONFIG(), for the success test
    std::vector<std::string> asset_domains = coze_default_asset_domains();
    std::string relay_domain;            // the image relay's domain (deployment's; none built in)
    std::string download_referer{COZE_WEBSITE_REFERER};
    // Second place for the private key file: a file of the same name in this folder.
    std::filesystem::path key_fallback_dir;

    // The installation's settings; the key fallback folder is "cozeSDK" in the resource folder.
    static CozeClientSettings from_config();
};

// Seconds since the epoch.
using EpochClock = std::function<double()>;

class CozeWorkflowClient {
public:
    explicit CozeWorkflowClient(CozeClientSettings settings = CozeClientSettings::from_config(), ClientDeps deps = {},
                                EpochClock clock = {});

    // The private key as PEM text, read from the local file named by private_key_url (else a
    // file of that name in the fallback folder) and kept for 24 hours.
    std::string fetch_private_key_pem(bool force_refresh = false);
    // A fresh RS256-signed JWT in compact form.
    std::string generate_jwt_token();
    // An access token, reused while more than 120 seconds of it are left.
    std::string get_access_token(bool force_refresh = false);
    // Runs one workflow (max_retries + 1 attempts) and gives the reply object.
    Json call_coze_workflow(const Json& parameters = Json::object(),
                            const std::optional<std::string>& workflow_id = std::nullopt,
                            std::optional<double> timeout_sec = std::nullopt);
    // Downloads one result image: (absolute path, "") or (none, reason). Network failures are
    // reasons; a folder or file that cannot be written throws std::filesystem::filesystem_error.
    std::pair<std::optional<std::string>, std::string> download_workflow_image(
        const std::string& url, const std::optional<std::filesystem::path>& cache_dir = std::nullopt,
        int max_retries = 3);
    // Ends waiting calls: while `stop` answers true, a running workflow call, token exchange,
    // upload or result download is cancelled (within about a second) and no further attempt
    // starts (CozeWorkflowStopped, "工作流调用已停止"). Gives the check it replaces.
    std::function<bool()> set_stop_check(std::function<bool()> stop);
    // Whether a download of this address may carry the access token: https only, and the host
    // equals, or ends with "." and, one of the asset domains (the relay's included).
    bool sends_token_to(std::string_view url) const;

    // ---- Image-editing workflows ----
    std::string _bg_workflow_id(std::string_view channel) const;
    std::vector<std::string> run_gemini_bg_workflow(const std::vector<std::string>& image_urls,
                                                    const std::vector<std::string>& prompts,
                                                    const std::string& aspect_ratio = "1:1",
                                                    const std::optional<std::string>& workflow_id = std::nullopt,
                                                    std::optional<double> timeout_sec = std::nullopt);
    std::vector<std::string> run_gpt_image2_bg_workflow(const std::vector<std::string>& image_urls,
                                                        const std::vector<std::string>& prompts,
                                                        const std::string& aspect_ratio = "1:1",
                                                        const std::optional<std::string>& workflow_id = std::nullopt,
                                                        std::optional<double> timeout_sec = std::nullopt);
    std::string run_seedream_coze_workflow(const std::string& image_path, const std::string& prompt,
                                           const std::string& size = "2K",
                                           const std::optional<std::string>& workflow_id = std::nullopt,
                                           std::optional<double> timeout_sec = std::nullopt);
    std::vector<std::string> run_sku_cutout_coze_workflow(const std::vector<std::string>& image_urls,
                                                          const std::string& beijing_url = {},
                                                          const std::optional<std::string>& workflow_id = std::nullopt,
                                                          std::optional<double> timeout_sec = std::nullopt);
    std::vector<std::string> run_whitebg_coze_workflow(const std::vector<std::string>& image_urls,
                                                       const std::string& beijing_url = {},
                                                       const std::optional<std::string>& workflow_id = std::nullopt,
                                                       std::optional<double> timeout_sec = std::nullopt) {
        return run_sku_cutout_coze_workflow(image_urls, beijing_url, workflow_id, timeout_sec);
    }
    // Uploads a local file; gives its file id.
    std::string upload_coze_file(const std::filesystem::path& path);
    // The success test against this client's image bed record.
    bool is_coze_bg_success_url(std::string_view result, std::string_view source = {}) const;

    const CozeClientSettings& settings() const { return settings_; }

private:
    std::vector<std::string> run_batch_edit(std::string_view channel, const std::vector<std::string>& image_urls,
                                            const std::vector<std::string>& prompts, const std::string& aspect_ratio,
                                            const std::optional<std::string>& workflow_id,
                                            std::optional<double> timeout_sec);
    std::vector<std::string> cutout_call(const std::vector<std::string>& urls, const std::string& beijing,
                                         const std::string& workflow_id, std::optional<double> timeout_sec);
    std::string config_text(std::string_view key) const;
    // The endpoint setting, refused unless it is an https address (nothing is sent then).
    std::string https_endpoint(std::string_view key) const;
    bool stop_requested() const;
    double now() const;

    CozeClientSettings settings_;
    std::shared_ptr<const http::HttpClient> http_;
    Sleeper sleeper_;
    EpochClock clock_;

    mutable std::mutex stop_mutex_;
    std::function<bool()> stop_;

    std::mutex cache_mutex_;  // guards the two caches below
    std::string token_;
    double token_expires_at_ = 0;
    std::string key_pem_;
    double key_valid_until_ = 0;
};

// The process-wide client over the installation's settings.
CozeWorkflowClient& coze_workflow_client();

// Installs a stop check on a workflow client for the life of the scope and puts the previous
// one back at its end: a run or step makes the client's calls end on its stop.
class CozeStopScope {
public:
    CozeStopScope(CozeWorkflowClient& client, std::function<bool()> stop);
    ~CozeStopScope();
    CozeStopScope(const CozeStopScope&) = delete;
    CozeStopScope& operator=(const CozeStopScope&) = delete;

private:
    CozeWorkflowClient& client_;
    std::function<bool()> previous_;
};

}  // namespace quorrel::services
