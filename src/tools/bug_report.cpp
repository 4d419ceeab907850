/*
 * Turns a failed save into private files on disk and a report posted over https, and posts a count
 * for a save that worked. Validation messages and a screenshot are read from the page first, then
 * passed to save_failure_bundle_local, build_report_log_text and report_bug_to_gateway. Settings
 * bound for the gateway are parsed and freed of secret names before they are cut to a cap, because
 * cut JSON no longer parses. The page readers answer failure with an empty list or false, the
 * sends with a result record, and the bundle writers by throwing.
 */
#include "tools/bug_report.h"

#include "foundation/config.h"
#include "foundation/private_file.h"
#include "foundation/text_util.h"
#include "platform/platform.h"
#include "services/image_bed.h"
#include "tools/config_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace quorrel::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUserAgent = "Quorrel/1.0";
constexpr std::string_view kLogCutMarker = "\n\n...(中间日志已截断)...\n\n";
// The listed words match anywhere in a name, but a bare key must be the whole name or follow an
// underscore at its end. So token_limit, api_keys and access_key match, while keyboard and monkey
// do not.
constexpr const char* kSecretPattern = "api_key|secret|token|password|passwd|credential|private|(^|_)key$";

// Validation messages, in the order the error report reads them.
constexpr const char* kValidationJs = R"JS(
const out = [], seen = new Set();
const add = (t) => {
  t = String(t || '').replace(/\s+/g, ' ').trim();
  if (!t || t.length > 500 || seen.has(t) || out.length >= 30) return;
  seen.add(t); out.push(t);
};
const isRed = (el) => {
  const c = String(getComputedStyle(el).color || '');
  return c.includes('255') || c.trim().toLowerCase() === 'red';
};
for (const el of document.querySelectorAll('.ant-form-item-explain-error')) add(el.textContent);
for (const item of document.querySelectorAll('.ant-form-item-has-error')) {
  const labels = [...item.querySelectorAll('label')].filter(l => l.hasAttribute('title'));
  if (labels.length) {
    const l = labels[0];
    add('字段「' + (l.getAttribute('title') || l.textContent) + '」校验失败');
  }
  for (const el of item.querySelectorAll('.ant-form-item-explain-error')) add(el.textContent);
}
for (const el of document.querySelectorAll('.ant-message-error, .ant-notification-notice-message')) add(el.textContent);
for (const el of document.querySelectorAll('span, div, p, .ant-form-item-explain')) {
  const t = String(el.textContent || '').trim();
  if (t.length > 200 || !(t.includes('重复') || t.includes('请输入英文'))) continue;
  if (isRed(el)) add(t);
}
return out;
)JS";

// Brings the first error to the middle of the viewport.
constexpr const char* kScrollToErrorJs = R"JS(
let el = document.querySelector('.ant-form-item-has-error')
  || document.querySelector('.ant-form-item-explain-error')
  || document.querySelector('.ant-message-error');
if (!el) {
  const words = ['重复', '请输入英文', '校验', '错误', '必填'];
  for (const c of document.querySelectorAll('span, div, p, .ant-form-item-explain')) {
    const t = String(c.textContent || '').trim();
    if (!words.some(w => t.includes(w))) continue;
    const col = String(getComputedStyle(c).color || '');
    if (col.includes('255') || col.trim().toLowerCase() === 'red') { el = c; break; }
  }
}
if (el) el.scrollIntoView({block: 'center', inline: 'nearest'});
return !!el;
)JS";

// A value that does not come out above zero takes the fallback. A fraction such as 0.5 passes that
// check and becomes 0, which effective_cap in from_record then raises to 1000.
int number_or(const Json& record, const char* key, int fallback) {
    const double v = config::parse_config_float(json::get_or_null(record, key), 0.0);
    return v > 0 ? static_cast<int>(v) : fallback;
}

bool switch_or(const Json& record, const char* key, bool fallback) {
    if (!record.is_object() || !record.contains(key)) return fallback;
    return json::truthy(record.at(key));
}

// Writes bytes into a new file created with mode 0600; false when it exists or fails.
bool write_new_private_file(const fs::path& file, std::string_view bytes, bool must_be_new) {
    // O_EXCL makes the open fail when the name is taken, which is how claim_failure_name finds a
    // free one. Without it an existing file is emptied and keeps its mode, since 0600 applies only
    // at creation.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (must_be_new ? O_EXCL : O_TRUNC);
    const int fd = ::open(file.c_str(), flags, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // write may take fewer bytes than asked, so the loop goes on from done; a call interrupted
        // by a signal is repeated, and other errors end the loop.
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    return ok;
}

// A bundle file appears whole or not at all (through a private temporary file), so that a
// program stopped during the bundle leaves no cut log or record behind.
void write_private_or_throw(const fs::path& file, std::string_view bytes) {
    std::string error;
    // The exception ends the whole bundle; capture_and_report_save_failure catches it and then
    // sends no report either.
    if (!json::write_private_text_atomic(file, bytes, &error)) throw std::runtime_error("cannot write " + error);
}

// Codes made here are 0 for a refused send, 500 for a transport error or an exception, and
// otherwise the HTTP status.
Json result(int code, const std::string& message, Json data = Json::object()) {
    return Json{{"code", code}, {"message", message}, {"data", std::move(data)}};
}

std::string cut_chars(const std::string& s, size_t n) { return text::char_prefix(s, n); }

// The archive text with its JSON block freed of secrets; empty when the block cannot be read
// (a text whose settings cannot be checked does not leave the machine).
std::string redacted_archive_text(const std::string& archive) {
    // The parser reads an empty text as an empty object, so without this return a report with no
    // archive would gain a config text.
    if (archive.empty()) return archive;
    auto parsed = parse_config_archive_text(archive);
    if (!parsed) return "";
    // The block is rebuilt from the parsed record rather than copied. Header lines before a marker
    // are kept; without a marker the JSON alone is returned and text around it is dropped.
    const std::string block = json::dump(without_secret_settings(*parsed), 2);
    const auto pos = archive.find(CONFIG_ARCHIVE_JSON_MARKER);
    if (pos == std::string::npos) return block;
    return archive.substr(0, pos) + std::string(CONFIG_ARCHIVE_JSON_MARKER) + "\n" + block;
}

std::string redacted_json_text(const std::string& json_text) {
    if (json_text.empty()) return json_text;
    auto parsed = json::parse(json_text);
    if (!parsed) return "";
    return json::dump(without_secret_settings(*parsed), 2);
}

http::Request post_request(const std::string& url, std::chrono::seconds timeout) {
    http::Request req;
    req.method = "POST";
    req.url = text::trim(url);
    req.headers.emplace_back("User-Agent", std::string(kUserAgent));
    req.timeout = timeout;
    req.https_only = true;
    return req;
}

// An empty optional means the send may go ahead. The switch and the token are checked before the
// address, so a disabled setup is reported as closed even when its address is bad too.
std::optional<Json> send_refused(const BugReportSettings& settings, const std::string& token) {
    if (!settings.enabled || text::trim(token).empty()) return result(0, "BUG 上报已关闭");
    if (!services::is_https_address(settings.api_url)) return result(0, "BUG 上报地址不是 https，未发送");
    return std::nullopt;
}

// The result record of a JSON-form reply.
Json json_reply_result(const http::Response& r, bool add_raw) {
    if (!r.transport_ok()) return result(500, r.error);
    // A JSON body is handed back unchanged, so the gateway's own code reaches the caller. A 200
    // whose body is not JSON still counts as success.
    if (r.status == 200) {
        if (auto body = r.json()) return *body;
        Json data = Json::object();
        if (add_raw) data["raw"] = cut_chars(r.body, 200);
        return result(200, "ok", data);
    }
    return result(r.status, cut_chars(r.body, 300));
}

}  // namespace

BugReportSettings BugReportSettings::from_record(const Json& record) {
    BugReportSettings s;
    if (!record.is_object()) return s;
    s.enabled = switch_or(record, "enabled", true);
    s.prefer_multipart = switch_or(record, "prefer_multipart", true);
    s.api_url = text::trim(json::get_string(record, "api_url"));
    if (s.api_url.empty()) s.api_url = json::get_string(config::BUG_REPORT_CONFIG(), "api_url");
    const double wait = config::parse_config_float(json::get_or_null(record, "screenshot_wait_sec"), 0.0);
    s.screenshot_wait_sec = wait > 0 ? wait : 1.0;
    // The floor of 1000 matters later: report_bug_to_gateway subtracts 80 from the config cap as
    // an unsigned number, which would wrap for a cap under 80.
    s.log_max_chars = effective_cap(number_or(record, "log_max_chars", 80000));
    s.config_max_chars = effective_cap(number_or(record, "config_max_chars", 500000));
    return s;
}

fs::path failure_reports_dir(const fs::path& data_dir) {
    const fs::path dir = (data_dir.empty() ? platform::program_data_dir() : data_dir) / "failure_reports";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Set on each call, so a folder that already existed with wider rights is narrowed too. Errors
    // stay in ec; an unusable folder shows up when claim_failure_name throws.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    return dir;
}

std::vector<std::string> collect_page_validation_errors(webdriver::Session* driver) {
    std::vector<std::string> out;
    if (!driver) return out;
    try {
        // The script takes form errors first, then failed field labels, message boxes, and last
        // short texts holding 重复 or 请输入英文 in a colour that passes isRed: rgb(255, 77, 79) does,
        // rgb(0, 0, 0) does not. Its seen set is needed because the same element can be visited by
        // several queries.
        auto r = driver->execute(kValidationJs);
        if (!r || !r->is_list()) return out;
        for (const auto& v : r->items()) {
            std::string t = text::trim(v.text());
            if (!t.empty()) out.push_back(std::move(t));
        }
    } catch (const std::exception&) {
        // An exception halfway through drops the messages read so far, so callers get the full
        // list or none.
        out.clear();
    }
    return out;
}

bool save_viewport_screenshot(webdriver::Session* driver, const fs::path& target) {
    if (!driver) return false;
    try {
        (void)driver->execute(kScrollToErrorJs);
        // Lets the page settle after the scroll before the picture is taken. With no error element
        // found, the page is shot where it stands.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto png = driver->screenshot_png();
        if (!png || png->empty()) return false;
        // The last argument is false because the target may already exist as the empty file
        // claim_failure_name made; demanding a new file would fail on it.
        if (!write_new_private_file(target, *png, false)) return false;
        std::error_code ec;
        return fs::exists(target, ec);
    } catch (const std::exception&) {
        return false;
    }
}

// Creating the file is itself the test for a free name, so two callers in the same second cannot
// both get it. The first gets the plain stamp, the next _2, and so on up to _9999.
std::string claim_failure_name(const fs::path& dir, const std::string& probe) {
    const std::string base = "save_failed_" + local_time_text("%Y%m%d_%H%M%S");
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? base : base + "_" + std::to_string(n);
        if (write_new_private_file(dir / (name + probe), "", true)) return name;
        // Only a taken name is worth another number; other errors, such as a missing folder, would
        // just repeat, so they go straight to the throw.
        if (errno != EEXIST) break;
    }
    throw std::runtime_error("cannot create a file in " + dir.string());
}

fs::path save_failure_bundle_local(const std::string& reason, const std::string& log_text,
                                   const std::optional<fs::path>& screenshot,
                                   const std::vector<std::string>& page_errors, const Json& extra,
                                   const std::string& archive_text, const fs::path& data_dir) {
    const fs::path dir = failure_reports_dir(data_dir);
    // The claim covers the .log name and the other files here borrow it. A screenshot was claimed
    // earlier under its own .png name, so its stamp may differ; the meta record links the two
    // through the stored path.
    const std::string name = claim_failure_name(dir, ".log");
    const fs::path log_file = dir / (name + ".log");
    write_private_or_throw(log_file, log_text);

    const bool has_config = !archive_text.empty();
    fs::path config_file, config_json_file;
    if (has_config) {
        config_file = dir / (name + ".config.txt");
        write_private_or_throw(config_file, archive_text);
        // The text file stays even when it does not parse. An archive cut at its cap has lost the
        // end of its JSON, so it yields a .config.txt and no .config.json.
        if (auto parsed = parse_config_archive_text(archive_text)) {
            config_json_file = dir / (name + ".config.json");
            write_private_or_throw(config_json_file, json::dump(*parsed, 2));
        }
    }

    Json meta = Json::object();
    meta["time"] = local_time_text("%Y-%m-%dT%H:%M:%S");
    meta["reason"] = reason;
    meta["page_errors"] = page_errors;
    meta["screenshot"] = screenshot ? screenshot->string() : "";
    meta["extra"] = extra.is_object() ? extra : Json::object();
    meta["has_config_txt"] = has_config;
    meta["log_file"] = log_file.string();
    if (has_config) meta["config_file"] = config_file.string();
    if (!config_json_file.empty()) meta["config_json_file"] = config_json_file.string();

    const fs::path meta_file = dir / (name + ".json");
    write_private_or_throw(meta_file, json::dump(meta, 2));
    return meta_file;
}

std::string report_reason(const std::string& reason, const std::vector<std::string>& page_errors) {
    if (page_errors.empty()) return reason;
    std::vector<std::string> first(page_errors.begin(),
                                   page_errors.begin() + static_cast<long>(std::min<size_t>(5, page_errors.size())));
    return reason + " | " + text::join(first, "；");
}

std::string build_report_log_text(const std::string& reason, const std::vector<std::string>& page_errors,
                                  const Json& info, const std::string& log_text, int max_chars) {
    std::vector<std::string> sections;
    sections.push_back("【软件版本】" + std::string(config::APP_VERSION));
    if (const std::string r = text::trim(reason); !r.empty()) sections.push_back("【失败原因】" + r);
    if (!page_errors.empty()) sections.push_back("【页面校验】\n" + text::join(page_errors, "\n"));
    std::vector<std::string> lines;
    // Other members of info, such as page_errors, are left out; the messages already have their
    // own section above.
    for (const char* key : {"app_version", "shop_name", "product_title", "product_url", "product_index",
                            "start_position"}) {
        const Json& v = json::get_or_null(info, key);
        if (v.is_null()) continue;
        const std::string t = json::to_text(v);
        if (!t.empty()) lines.push_back(std::string(key) + ": " + t);
    }
    if (!lines.empty()) sections.push_back("【产品信息】\n" + text::join(lines, "\n"));
    // The log goes last, so the tail kept by a cut is the end of the log.
    sections.push_back("【本条运行日志】\n" + text::trim(log_text));

    const std::string all = text::join(sections, "\n\n");
    const size_t cap = static_cast<size_t>(effective_cap(max_chars));
    const size_t len = text::char_length(all);
    if (len <= cap) return all;
    // 840 is the head of 800 plus 40 of room for the marker, which has 19 characters. A cap of
    // 80000 keeps 800 + 19 + 79160 = 79979 characters. effective_cap holds the cap at 1000 or
    // more, so the tail is at least 160 and the subtraction cannot wrap.
    const size_t tail = cap - 840;
    return text::char_prefix(all, 800) + std::string(kLogCutMarker) + text::char_slice(all, len - tail);
}

bool is_secret_setting_name(std::string_view key) {
    return text::regex_search(key, kSecretPattern, {.case_insensitive = true});
}

Json without_secret_settings(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            // The name decides, and a matching member goes with all that lies below it: {"shop":
            // {"token": "x", "name": "y"}} becomes {"shop": {"name": "y"}}.
            if (is_secret_setting_name(it.key())) continue;
            out[it.key()] = without_secret_settings(it.value());
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& v : value) out.push_back(without_secret_settings(v));
        return out;
    }
    return value;
}

std::string report_tool_name() {
    const std::string name(config::UPDATE_TOOL_NAME);
    if (text::contains(name, config::APP_VERSION)) return name;
    return name + " v" + std::string(config::APP_VERSION);
}

Json report_bug_to_gateway(const BugReport& report, const BugReportSettings& settings,
                           const services::ClientDeps& deps) {
    try {
        if (auto refused = send_refused(settings, report.token)) return *refused;

        const std::string log_text = cut_chars(report.log_text, static_cast<size_t>(settings.log_max_chars));
        const std::string url = cut_chars(text::trim(report.product_url), 400);
        const std::string reported_at =
            report.reported_at.empty() ? local_time_text("%Y-%m-%d %H:%M:%S") : report.reported_at;

        // Redaction needs text that still parses, so it runs before the cuts below; a text cut
        // first would come back empty and not be sent.
        std::string config_text = redacted_archive_text(text::trim(report.config_text));
        std::string config_json = redacted_json_text(text::trim(report.config_json));
        if (config_json.empty() && !config_text.empty()) {
            // config_text is already redacted here, so the JSON derived from it needs no second
            // pass.
            if (auto parsed = parse_config_archive_text(config_text)) config_json = json::dump(*parsed, 2);
        }
        const size_t cap = static_cast<size_t>(settings.config_max_chars);
        // The 80 characters held back leave room for the marker of 17: with a cap of 1000, a text
        // of 1200 becomes 920 + 17 = 937 characters.
        if (text::char_length(config_text) > cap)
            config_text = cut_chars(config_text, cap - 80) + std::string(CONFIG_ARCHIVE_CUT_MARKER);
        if (text::char_length(config_json) > cap) config_json = cut_chars(config_json, cap - 80) + "\n";

        std::optional<std::string> png;
        std::string png_name = "screenshot.png";
        if (report.screenshot) {
            std::error_code ec;
            // A screenshot that is missing or not a regular file is left out, and the report goes
            // on without it.
            if (fs::is_regular_file(*report.screenshot, ec)) {
                std::ifstream in(*report.screenshot, std::ios::binary);
                png = std::string(std::istreambuf_iterator<char>(in), {});
                if (report.screenshot->has_filename()) png_name = report.screenshot->filename().string();
            }
        }

        const auto http = deps.http_or_default();
        if (settings.prefer_multipart && (png || !config_text.empty())) {
            http::Request req = post_request(settings.api_url, std::chrono::seconds(90));
            std::vector<http::MultipartPart> parts;
            auto part = [&](const std::string& name, const std::string& value, const std::string& filename = {},
                            const std::string& type = {}) {
                http::MultipartPart p;
                p.name = name;
                p.data = value;
                p.filename = filename;
                p.content_type = type;
                parts.push_back(std::move(p));
            };
            auto field = [&](const std::string& name, const std::string& value) { part(name, value); };
            field("token", report.token);
            field("tool_id", std::to_string(report.tool_id));
            field("log_text", log_text);
            field("tool_name", report.tool_name);
            field("reported_at", reported_at);
            field("report_result", "fail");
            if (!url.empty()) field("product_url", url);
            if (!config_text.empty()) field("config_text", config_text);
            if (png) part("screenshot", *png, png_name, "image/png");
            if (!config_text.empty()) part("config", config_text, "config.txt", "text/plain; charset=utf-8");
            if (!config_json.empty()) part("config_json", config_json, "config.json", "application/json; charset=utf-8");
            req.multipart = std::move(parts);
            const auto r = http->send(req);
            // Status 200 with an unreadable body counts as delivered, which avoids a second send.
            // A transport error, another status or a body whose code is not 200 falls through to
            // the JSON form, which sends the report again.
            if (r.transport_ok() && r.status == 200) {
                auto body = r.json();
                if (!body) return result(200, "提交成功");
                if (body->is_object() && body->contains("code") && body->at("code") == 200) return *body;
            }
        }

        // This form carries the screenshot as base64 text and leaves config_json out. Its outcome
        // is returned whatever it is.
        Json body = Json::object();
        body["token"] = report.token;
        body["tool_id"] = report.tool_id;
        body["log_text"] = log_text;
        body["tool_name"] = report.tool_name;
        body["reported_at"] = reported_at;
        body["report_result"] = "fail";
        if (!url.empty()) body["product_url"] = url;
        if (!config_text.empty()) body["config_text"] = config_text;
        if (png) body["screenshot_base64"] = services::base64_encode(*png);
        http::Request req = post_request(settings.api_url, std::chrono::seconds(90));
        req.json = std::move(body);
        return json_reply_result(http->send(req), true);
    } catch (const std::exception& e) {
        return result(500, e.what());
    }
}

Json send_success_count(const std::string& token, int tool_id, const BugReportSettings& settings,
                        const services::ClientDeps& deps) {
    try {
        // Same refusals as the failure report, but a single JSON request with a shorter timeout.
        if (auto refused = send_refused(settings, token)) return *refused;
        http::Request req = post_request(settings.api_url, std::chrono::seconds(30));
        req.json = Json{{"token", token}, {"tool_id", tool_id}, {"report_result", "success"}};
        return json_reply_result(deps.http_or_default()->send(req), false);
    } catch (const std::exception& e) {
        return result(500, e.what());
    }
}

}  // namespace quorrel::tools
