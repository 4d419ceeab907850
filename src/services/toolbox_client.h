#pragma once
// The client of the maker's toolbox service and its Pellamo image-generation channel: public
// image URLs and prompts go out in one synchronous post that the service holds open until the
// images are ready; a status query follows a job that is still running.
//
// Every answer is one envelope, ToolboxApiResponse: a record {code, message, data}. code 200 is
// success as the service defines it; 400 means the client refused the call before sending it;
// 500 means the client is not configured or the call failed in transport; any other code is
// the service's own, or the HTTP status of a body that was not JSON. The service's own JSON
// object passes through unchanged. Neither call raises.
//
// The client secret travels in a header, so the base address must be https: an address of
// another scheme leaves the client unconfigured, and redirects to plain http are refused.
#include "foundation/config.h"
#include "foundation/json_util.h"
#include "services/service_http.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorrel::services {

using ToolboxApiResponse = Json;

// {code, message, data} in this order.
ToolboxApiResponse make_toolbox_response(int code, const std::string& message, const Json& data = nullptr);
// The envelope's code as an integer; 0 when it has none.
int toolbox_response_code(const ToolboxApiResponse& response);

// The settings table: a copy of config::TOOLBOX_CLIENT_API() overlaid by the account settings
// (client_api_secret replaces the secret, toolbox_api_base_url / toolbox_client_api_base_url the
// base address, when not blank; a trailing "/" is dropped).
Json resolve_toolbox_client_api_config();
Json resolve_toolbox_client_api_config(const Json& table, const config::AuthConfig& auth);

// Generation and status paths under the base address.
inline constexpr std::string_view PELLAMO_IMAGE_GEN_PATH = "/api/internal/client/image-gen/pellamo";
inline constexpr std::string_view IMAGE_GEN_STATUS_PATH = "/api/internal/client/image-gen/status";
inline constexpr size_t PELLAMO_MAX_ITEMS = 6;
inline constexpr size_t PELLAMO_MAX_PROMPT_CHARS = 2000;

class ToolboxClientAPI {
public:
    // Blank arguments fall back to the settings table (default: resolve_toolbox_client_api_config()).
    // timeout: whole seconds of ordinary calls; none means the table's timeout_sec, else 60.
    explicit ToolboxClientAPI(const std::string& base_url = {}, const std::string& secret = {},
                              std::optional<double> timeout = std::nullopt, ClientDeps deps = {},
                              std::optional<Json> settings = std::nullopt);

    // The prefix, "-" and the first 20 hexadecimal digits of a random version-4 UUID.
    static std::string new_client_request_id(std::string_view prefix = "smt-pellamo");

    // One synchronous generation. items: a list of {image_url, prompt} (up to six valid ones are
    // sent); when none is valid, the single form image_url/prompt/n is used. The request id is
    // the given one (trimmed) or a new one, and every answer's data carries it. A transport
    // failure answers {500, text, {client_request_id, status: "processing"}}: the job may still
    // run under that id.
    ToolboxApiResponse run_pellamo_image_gen(std::int64_t gateway_user_id, const std::string& username,
                                             const Json& items = nullptr, const std::string& image_url = {},
                                             const std::string& prompt = {}, const Json& n = 1,
                                             const std::string& client_request_id = {}, double timeout_sec = 450);

    // The task's status (one network retry after 1.5 s).
    ToolboxApiResponse get_image_gen_status(std::int64_t gateway_user_id, const std::string& username,
                                            const std::string& task_id);

    // (connect, read) seconds of ordinary calls: read = max(15, timeout), connect = min(20, read).
    std::pair<double, double> _request_timeout() const;
    http::Headers _headers() const;
    // Sends with up to max(1, max_attempts) attempts; connection errors and time-outs are retried
    // after 1.5 s × the attempt's number. Any HTTP reply ends the loop. The last reply is
    // returned either way (its error_kind tells a transport failure).
    http::Response _toolbox_request(http::Request request, int max_attempts = 3) const;
    ToolboxApiResponse _parse_response(const http::Response& reply) const;
    // The user's text for a network error e.
    std::string _format_network_error(const std::string& error) const;
    static std::string _format_network_error(const std::string& error, const std::string& base_url,
                                             const std::string& site_url);

    // True when base address and secret are set and the address is https.
    bool configured() const;

    std::string base_url;  // trimmed, no trailing "/"
    std::string secret;    // trimmed
    int timeout = 60;      // whole seconds
    // The public site named in the time-out message: the table's "site_url", else the base
    // address's scheme and host.
    std::string site_url;
    // A generation post's time-outs in seconds: connect, and the least read time-out.
    double pellamo_connect_timeout = 20;
    double pellamo_min_read_timeout = 450;

private:
    std::shared_ptr<const http::HttpClient> http_;
    Sleeper sleeper_;
};

// The process-wide client, made on first use from the settings read at that moment.
ToolboxClientAPI& get_toolbox_client_api();

}  // namespace quorrel::services
