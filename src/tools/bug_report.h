#pragma once
// What an unconfirmed save leaves behind: the save-failure bundle in failure_reports (screenshot,
// product log, config archive, meta record) and the bug report sent to the maker's gateway, plus
// the success count of each saved product. Nothing here logs; a send never throws.
#include "foundation/json_util.h"
#include "foundation/webdriver/webdriver.h"
#include "services/service_http.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::tools {

// The bug-report settings record, read per call. Blank or zero numbers and a blank address take
// the defaults; the two switches take theirs only when absent. Caps below MIN_TEXT_CAP count as
// MIN_TEXT_CAP.
struct BugReportSettings {
    bool enabled = true;
    std::string api_url;
    double screenshot_wait_sec = 1;
    int log_max_chars = 80000;
    bool prefer_multipart = true;
    int config_max_chars = 500000;

    static BugReportSettings from_record(const Json& record);
};

// The bundle folder below data_dir (the program's data folder when empty), created when missing,
// readable by the user only.
std::filesystem::path failure_reports_dir(const std::filesystem::path& data_dir = {});

// The page's validation messages (at most 30, collapsed, distinct); empty on any failure.
std::vector<std::string> collect_page_validation_errors(webdriver::Session* driver);

// Scrolls the first error into view and saves the visible viewport as PNG at target (a new file,
// readable by the user only). True when the file exists afterwards.
bool save_viewport_screenshot(webdriver::Session* driver, const std::filesystem::path& target);

// A name "save_failed_{stamp}" in dir that no file of suffix `probe` holds yet: the stamp, else
// stamp_2, stamp_3, ... The file dir/name+probe is created empty (mode 0600) to claim the name.
std::string claim_failure_name(const std::filesystem::path& dir, const std::string& probe);

// Writes the bundle (log, config archive text and its JSON when it parses, meta record last)
// into failure_reports of data_dir; returns the meta record's path. Throws on a write failure.
std::filesystem::path save_failure_bundle_local(const std::string& reason, const std::string& log_text,
                                                const std::optional<std::filesystem::path>& screenshot,
                                                const std::vector<std::string>& page_errors, const Json& extra,
                                                const std::string& archive_text,
                                                const std::filesystem::path& data_dir = {});

// The report's log text: version, reason, page messages, product information and the log,
// capped at max_chars (first 800 characters, the cut marker, the last max_chars - 840).
std::string build_report_log_text(const std::string& reason, const std::vector<std::string>& page_errors,
                                  const Json& info, const std::string& log_text, int max_chars);

// The reason sent upstream: reason, and with messages " | " and the first five joined by "；".
std::string report_reason(const std::string& reason, const std::vector<std::string>& page_errors);

// True when a setting of this name may carry a secret (key, token, password, ...), any case.
bool is_secret_setting_name(std::string_view key);
// The value without every secret-bearing member, at any depth.
Json without_secret_settings(const Json& value);

struct BugReport {
    std::string token;
    int tool_id = 1;
    std::string log_text;
    std::optional<std::filesystem::path> screenshot;
    std::string tool_name;
    std::string product_url;
    std::string reported_at;  // empty: now
    std::string config_text;
    std::string config_json;
};

// The failure report: multipart form first (when asked and there is a screenshot or an archive
// text), the JSON form on any other outcome. Secret-bearing settings never leave the machine; an
// address that is not https sends nothing. Result record {code, message, data}.
Json report_bug_to_gateway(const BugReport& report, const BugReportSettings& settings,
                           const services::ClientDeps& deps = {});
// The success count of one saved product; the result record.
Json send_success_count(const std::string& token, int tool_id, const BugReportSettings& settings,
                        const services::ClientDeps& deps = {});

// "{name} v{version}" unless the name already holds the version.
std::string report_tool_name();

}  // namespace quorrel::tools
