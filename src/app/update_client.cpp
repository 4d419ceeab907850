/*
 * Asks the update server whether an update is offered and, once the user agrees, downloads the
 * package, checks it and hands over to a separate worker program. check_update leads to
 * show_update_dialog, which passes confirm_update to the dialog and, on acceptance, calls
 * download_and_apply_online_update. That runs run_download as a background job, where each failure
 * is an exception, and finishes with _exit_for_update, since the worker's manifest lists this
 * process among those to wait for. Dialogs raised from the check or the job go through post_to_ui.
 * cancel_requests sets cancelled_, which both the requests and the default retry pause watch.
 */
#include "app/update_client.h"

#include "foundation/brand_config.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "platform/platform.h"
#include "services/service_http.h"

#include <openssl/evp.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quorrel::app {

namespace {

using Clock = std::chrono::steady_clock;

// The whole trimmed text must be a number: "7a", an empty text and a value beyond 64 bits all give
// nullopt. from_chars accepts a minus but no plus, so a leading plus is removed first.
std::optional<std::int64_t> parse_integer(std::string_view text) {
    std::string t = text::trim(text);
    std::string_view sv = t;
    if (!sv.empty() && sv.front() == '+') sv.remove_prefix(1);
    if (sv.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), value);
    if (ec != std::errc() || end != sv.data() + sv.size()) return std::nullopt;
    return value;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> file_digest_hex(const fs::path& file, const EVP_MD* md) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return std::nullopt;
    char buf[4096];
    // The last, short read sets the stream's fail state but still delivers bytes, so gcount is
    // used before the loop tests the stream again. An empty file gives the digest of no data.
    while (in) {
        in.read(buf, sizeof buf);
        const std::streamsize n = in.gcount();
        if (n > 0 && EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n)) != 1) return std::nullopt;
    }
    // The loop ends on a read error as well as at the end of the file; only bad() tells them
    // apart, and a partial digest must not be returned.
    if (in.bad()) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return std::nullopt;
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

// The text of a reply field; empty for null and missing fields.
std::string field_text(const Json& obj, std::string_view key) {
    const Json& v = json::get_or_null(obj, key);
    if (v.is_null()) return "";
    return json::to_text(v);
}

// The body's `error` text when the body is a JSON object that holds a non-empty one.
std::string body_error(const std::optional<Json>& body) {
    if (!body || !body->is_object()) return "";
    return text::trim(field_text(*body, "error"));
}

std::string local_time_text() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string shortened(const std::string& s, size_t max = 2000) {
    return s.size() <= max ? s : s.substr(0, max) + "…";
}

const char* WORKER_MISSING_TEXT =
    "无法自动替换运行中的程序。\n\n请重新安装完整安装包后再试。";

}  // namespace

// ---- Free helpers ----

std::string update_channel_label(int channel) {
    if (channel == 1) return "官方 / 主品牌";
    if (channel == 2) return "贴牌 / OEM";
    return std::to_string(channel);
}

// An unreadable UPDATE_TOOL_ID leaves the id unset, and an unreadable UPDATE_CHANNEL keeps the
// built-in channel. The channel is not range-checked here; the UpgradeClient constructor turns
// everything except 2 into 1.
UpdateIdentity update_identity_from_environment() {
    UpdateIdentity id;
    if (auto v = env_text("UPDATE_TOOL_ID")) id.tool_id = parse_integer(*v);
    if (auto v = env_text("UPDATE_TOOL_NAME"); v && !text::is_blank(*v)) id.tool_name = text::trim(*v);
    id.channel = brand_config::UPDATE_CHANNEL;
    if (auto v = env_text("UPDATE_CHANNEL"); v && !text::is_blank(*v)) {
        if (auto n = parse_integer(*v)) id.channel = static_cast<int>(*n);
    }
    return id;
}

fs::path update_install_dir() {
    std::error_code ec;
    if (platform::is_development_run()) return fs::absolute(fs::current_path(ec), ec);
    return platform::executable_dir();
}

std::string update_main_exe_name() {
    if (platform::is_development_run()) return brand_config::APP_EXE_NAME();
    return platform::executable_path().filename().string();
}

// Builds a file name from the version in the server's reply. Characters other than ASCII letters,
// digits, dot, underscore and hyphen are dropped, path separators among them, and repeated dots
// shrink to one: "1..2/3" becomes update_v1.23.zip. A null version, or one with nothing usable
// left such as "../", becomes update_vlatest.zip.
std::string update_package_file_name(const Json& version) {
    std::string raw = version.is_null() ? std::string() : json::to_text(version);
    std::string kept;
    for (char c : raw) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) continue;
        if (c == '.' && !kept.empty() && kept.back() == '.') continue;
        kept += c;
    }
    if (kept.empty() || kept == ".") kept = "latest";
    return "update_v" + kept + ".zip";
}

std::optional<std::string> file_md5_hex(const fs::path& file) { return file_digest_hex(file, EVP_md5()); }
std::optional<std::string> file_sha256_hex(const fs::path& file) { return file_digest_hex(file, EVP_sha256()); }

// ---- UpgradeClient ----

UpgradeClient::UpgradeClient(std::string current_version, std::optional<std::int64_t> tool_id,
                             std::optional<std::string> tool_name, int channel, std::string server_url,
                             UpgradeClientDeps deps)
    : current_version_(std::move(current_version)), deps_(std::move(deps)) {
    // An id of 0 counts as not given. With neither an id nor a name the client falls back to id 1,
    // so check_url always has something to identify the tool by.
    if (tool_id && *tool_id != 0) tool_id_ = tool_id;
    if (tool_name && !text::is_blank(*tool_name)) tool_name_ = text::trim(*tool_name);
    if (!tool_id_ && !tool_name_) tool_id_ = 1;
    channel_ = channel == 2 ? 2 : 1;

    server_url_ = text::trim(server_url);
    while (!server_url_.empty() && server_url_.back() == '/') server_url_.pop_back();
    if (server_url_.empty()) throw std::invalid_argument("更新服务器地址未配置（UPDATE_CONFIG.server_url）");
    if (text::to_lower(server_url_.substr(0, 8)) != "https://") {
        throw std::invalid_argument("更新服务器地址必须是 https:// 地址（UPDATE_CONFIG.server_url）");
    }

    if (!deps_.http) deps_.http = services::default_service_client();
    if (!deps_.sleeper) {
        // A pause between attempts that a cancel ends at once.
        deps_.sleeper = [this](double seconds) {
            std::unique_lock lock(cancel_mutex_);
            cancel_cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return cancelled_.load(); });
        };
    }
    // Without these two hooks everything runs inline on the calling thread, so a download then
    // blocks its caller until it ends.
    if (!deps_.post_to_ui) deps_.post_to_ui = [](std::function<void()> fn) { fn(); };
    if (!deps_.run_in_background) deps_.run_in_background = [](std::function<void()> fn) { fn(); };
    if (!deps_.start_detached) deps_.start_detached = platform::start_detached;
    if (deps_.install_dir.empty()) deps_.install_dir = update_install_dir();
    if (deps_.main_exe.empty()) deps_.main_exe = update_main_exe_name();
    if (!deps_.pid) deps_.pid = platform::current_pid();
}

fs::path UpgradeClient::dismissed_file() const { return deps_.install_dir / std::string(UPDATE_DISMISSED_FILE); }
fs::path UpgradeClient::staging_dir() const { return deps_.install_dir / std::string(UPDATE_STAGING_DIR); }

std::string UpgradeClient::check_url() const {
    std::string url = server_url_ + std::string(UPDATE_CHECK_PATH) + "?version=" + http::url_encode(current_version_) +
                      "&channel=" + std::to_string(channel_);
    // The id takes precedence; the name is sent only when there is no id.
    if (tool_id_) url += "&tool_id=" + std::to_string(*tool_id_);
    else url += "&tool_name=" + http::url_encode(tool_name_.value_or(""));
    return url;
}

void UpgradeClient::ui(std::function<void()> fn) const { deps_.post_to_ui(std::move(fn)); }

void UpgradeClient::say(const std::string& line) const {
    // The mutex is shared by all clients, so lines written from the background job and from
    // another thread do not mix.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::ostream& out = deps_.console ? *deps_.console : std::cout;
    out << line << '\n' << std::flush;
}

std::optional<Json> UpgradeClient::check_update(bool silent, std::chrono::milliseconds timeout, int max_retries,
                                                bool ignore_dismissed) {
    // Captured by the queued UI calls to keep this object alive until they run. It is null when no
    // shared_ptr owns the client; the owner must then outlive those calls.
    auto self = weak_from_this().lock();
    auto show_error = [&](const std::string& text) {
        if (silent) return;
        ui([this, self, text] {
            if (Prompter* p = prompter()) p->show_error("检查更新", text);
        });
    };
    if (max_retries < 1) max_retries = 1;
    const std::string url = check_url();

    try {
        for (int attempt = 1; attempt <= max_retries; ++attempt) {
            const std::string tries = "(尝试 " + std::to_string(attempt) + "/" + std::to_string(max_retries) + ")";
            const bool last = attempt == max_retries;
            say("[更新检查] 请求: " + url + " " + tries);

            http::Request req;
            req.url = url;
            req.timeout = timeout;
            req.connect_timeout = std::min(timeout, req.connect_timeout);
            req.https_only = true;
            req.cancel = [this] { return cancelled_.load(); };
            // A cancel may have arrived during the pause before this attempt, so it is tested
            // before a new request goes out as well as after the reply.
            if (cancelled_) return std::nullopt;
            const http::Response resp = deps_.http->send(req);
            if (cancelled_) {
                say("[更新检查] 已取消 " + tries);
                return std::nullopt;
            }

            // A request that got no reply is repeated after a pause, and the user sees a message
            // only for the last attempt: with max_retries 3 there are two silent failures and two
            // pauses before it.
            if (!resp.transport_ok()) {
                say("[更新检查] 请求失败: " + resp.error + " " + tries);
                if (!last) {
                    deps_.sleeper(UPDATE_RETRY_PAUSE_SEC);
                    continue;
                }
                if (resp.error_kind == http::ErrorKind::Timeout) {
                    show_error("连接超时，请检查网络连接\n\n服务器响应时间过长，请稍后重试");
                } else if (resp.error_kind == http::ErrorKind::Connect) {
                    show_error("无法连接到更新服务器，请检查网络连接\n\n服务器可能暂时不可用，请稍后重试");
                } else {
                    show_error("检查更新失败\n请求失败: " + resp.error + "\n\n请稍后重试");
                }
                return std::nullopt;
            }

            say("[更新检查] 响应: HTTP " + std::to_string(resp.status) + " " + shortened(resp.body) + " " + tries);
            const std::optional<Json> body = text::is_blank(resp.body) ? std::nullopt : resp.json();

            // A 200 is final whatever it holds: a malformed body, an offer and "no update" all end
            // the loop without another attempt.
            if (resp.status == 200) {
                if (!body || !body->is_object()) {
                    show_error("检查更新失败\n未知错误: 服务器的回复不是有效的 JSON 对象");
                    return std::nullopt;
                }
                const Json& info = *body;
                if (json::truthy(json::get_or_null(info, "has_update"))) {
                    // A dismissal mutes only silent checks; one the user started still shows the
                    // offer. It is stored for the running version, so it stops applying once a
                    // different version runs.
                    if (silent && !ignore_dismissed && _is_version_dismissed(current_version_)) {
                        say("[更新检查] 当前版本已设置不再提醒");
                        return std::nullopt;
                    }
                    // In silent mode no dialog opens here; the caller receives the offer as the
                    // return value and decides what to do with it.
                    if (!silent) {
                        ui([this, self, info] { show_update_dialog(info); });
                    }
                    return info;
                }
                if (!silent) {
                    const std::string text = "当前已是最新版本！\n客户端版本: " + current_version_;
                    ui([this, self, text] {
                        if (Prompter* p = prompter()) p->show_info("检查更新", text);
                    });
                }
                return std::nullopt;
            }

            // 400 and 404 concern the request itself, so they are reported at once and not
            // retried.
            if (resp.status == 400) {
                std::string error = body_error(body);
                if (error.empty()) error = "参数错误: 400";
                show_error("检查更新失败\n" + error + "\n\n请检查配置是否正确");
                return std::nullopt;
            }

            if (resp.status == 404) {
                std::optional<Json> json_body;
                // The body of a 404 is used only when the server labels it as JSON; otherwise the
                // default text below is shown.
                if (body && text::icontains(resp.header("Content-Type"), "json")) json_body = body;
                std::string error = body_error(json_body);
                if (error.empty()) error = "软件不存在或已禁用";
                std::string body_channel;
                if (json_body && json_body->is_object()) body_channel = text::trim(field_text(*json_body, "channel"));
                // The client's own channel is added when the error mentions a channel or the reply
                // names one. With channel_ 1 and a reply channel of "2", the message gives 1 as
                // the client's channel and asks about the package for channel 2.
                if (text::icontains(error, "channel") || !body_channel.empty()) {
                    error += "\n\n当前客户端更新通道: " + std::to_string(channel_) + "（" + update_channel_label(channel_) + "）";
                }
                const std::string shown_channel = body_channel.empty() ? std::to_string(channel_) : body_channel;
                show_error("检查更新失败\n" + error + "\n\n请确认后台已为通道 " + shown_channel +
                           " 上传安装包，或检查 tool_id 配置。");
                return std::nullopt;
            }

            // Any other status, such as 500, is treated as possibly temporary and retried like a
            // failed connection.
            std::string error = body_error(body);
            if (error.empty()) error = "服务器错误: " + std::to_string(resp.status);
            if (!last) {
                deps_.sleeper(UPDATE_RETRY_PAUSE_SEC);
                continue;
            }
            show_error("无法连接到更新服务器\n" + error + "\n\n请检查网络连接或稍后重试");
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        say(std::string("[更新检查] 未知错误: ") + e.what());
        show_error(std::string("检查更新失败\n未知错误: ") + e.what());
    }
    return std::nullopt;
}

// ---- Dismissal ----

bool UpgradeClient::_is_version_dismissed(const std::string& version) const {
    // A missing, unreadable or oddly shaped file means "not dismissed", so a damaged file brings
    // the reminder back rather than hiding updates.
    auto doc = json::read_file(dismissed_file());
    if (!doc || !doc->is_object()) return false;
    const Json& v = json::get_or_null(*doc, "dismissed_version");
    return v.is_string() && v.get<std::string>() == version;
}

// There is one entry per installation, and a new dismissal replaces the old one. A failed write is
// only logged; the offer then simply appears again.
void UpgradeClient::_save_dismissed_version(const std::string& version) {
    Json doc = Json::object();
    doc["dismissed_version"] = version;
    doc["dismissed_at"] = local_time_text();
    std::string error;
    if (!json::write_file_atomic(dismissed_file(), doc, &error)) say("[更新] 保存不再提醒设置失败: " + error);
}

// ---- Offer ----

void UpgradeClient::show_update_dialog(const Json& update_info) {
    // The dialog gets confirm_update as a callback, so it can run those checks before it reports
    // acceptance. Accepting takes precedence over the "do not remind" tick, and for a forced
    // update the tick is ignored.
    if (!deps_.offer_dialog) return;
    const bool forced = json::truthy(json::get_or_null(update_info, "force_update"));
    const OfferOutcome outcome =
        deps_.offer_dialog(update_info, current_version_, [this, update_info] { return confirm_update(update_info); });
    if (outcome.update) {
        download_and_apply_online_update(update_info);
        return;
    }
    if (!forced && outcome.dismiss_ticked) _save_dismissed_version(current_version_);
}

bool UpgradeClient::confirm_update(const Json& update_info) {
    Prompter* prompter = this->prompter();
    if (!prompter) return false;
    if (text::is_blank(field_text(update_info, "download_url"))) {
        prompter->show_warning("在线更新", "服务器未提供下载链接，请联系技术支持。");
        return false;
    }
    // Looked up before the download starts, so the user does not fetch a whole package that cannot
    // be installed. _spawn_update_worker looks again, as the file may have gone by then.
    if (!find_update_worker()) {
        prompter->show_error("在线更新", "当前目录缺少 " + std::string(UPDATE_WORKER_EXE) + "，" + WORKER_MISSING_TEXT);
        return false;
    }
    return prompter->ask_yes_no("一键在线更新",
                                "将下载新版本并自动关闭当前程序，随后由独立更新窗口完成替换。\n\n"
                                "更新过程中请勿手动关闭「正在更新」窗口。\n\n是否继续？");
}

// ---- Online update ----

void UpgradeClient::download_and_apply_online_update(const Json& update_info) {
    // The view is opened here, on the caller's thread, and shared with the job; later changes to
    // it go through ui(). It may be null, so each use tests it.
    std::shared_ptr<UpdateProgressView> view = deps_.open_progress ? deps_.open_progress() : nullptr;
    if (view) view->set_progress(0, "准备下载…");
    auto self = weak_from_this().lock();
    deps_.run_in_background([this, self, view, update_info] {
        auto progress = [this, view](int percent, const std::string& status) {
            ui([view, percent, status] {
                if (view) view->set_progress(percent, status);
            });
        };
        try {
            run_download(update_info, progress);
        } catch (const std::exception& e) {
            const std::string text = std::string("在线更新失败：\n") + e.what() + "\n\n可改用「点击下载」手动更新。";
            say(std::string("[更新] 在线更新失败: ") + e.what());
            diag::warning(std::string("online update failed: ") + e.what());
            ui([this, self, view, text] {
                if (view) view->close();
                if (Prompter* p = prompter()) p->show_error("在线更新失败", text);
            });
            return;
        }
        // Reached only when run_download returned normally, which means the worker has started.
        // The view closes and the notice is shown before the exit, all in one UI call, so their
        // order is fixed.
        ui([this, self, view] {
            if (view) view->close();
            if (Prompter* p = prompter()) {
                p->show_info("正在更新", "更新助手已启动。\n本程序即将关闭，请在「正在更新」窗口中等待完成。");
            }
            _exit_for_update();
        });
    });
}

void UpgradeClient::run_download(const Json& update_info, const std::function<void(int, const std::string&)>& progress) {
    const fs::path staging = staging_dir();
    std::error_code ec;
    fs::create_directories(staging, ec);
    // The directory test decides, not the result of create_directories, so a folder left from an
    // earlier run is accepted.
    if (!fs::is_directory(staging)) throw std::runtime_error("无法创建更新目录 " + staging.string() + ": " + ec.message());
    const fs::path package = staging / update_package_file_name(json::get_or_null(update_info, "current_version"));
    // Removes a package of the same name from an earlier run, so that old file cannot be taken for
    // this download. A file that is not there is no error.
    fs::remove(package, ec);

    const std::string url = text::trim(field_text(update_info, "download_url"));
    if (url.empty()) throw std::runtime_error("服务器未提供下载链接");

    progress(10, "正在连接服务器…");
    std::atomic<std::int64_t> last_data_ms{0};
    auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    };
    // The stall clock starts now, so time spent connecting counts against the limit too.
    last_data_ms = now_ms();
    std::uint64_t last_received = 0;
    bool downloading_shown = false;
    int last_bar = -1;
    std::string last_status;
    // Passes on changes only. The status text changes once per MiB, so the many progress calls in
    // between do not flood the UI queue.
    auto report = [&](int bar, const std::string& status) {
        if (bar == last_bar && status == last_status) return;
        last_bar = bar;
        last_status = status;
        progress(bar, status);
    };
    auto show_downloading = [&] {
        if (downloading_shown) return;
        downloading_shown = true;
        report(20, "正在下载更新包…");
    };

    http::Request req;
    req.url = url;
    req.download_to = package;
    req.https_only = true;
    // The whole download may take long; it is given up when it stalls instead.
    req.timeout = std::chrono::hours(6);
    req.progress = [&](std::uint64_t received, std::uint64_t total) {
        show_downloading();
        // Only a changed byte count restarts the stall clock; progress calls that bring no new
        // data let it run on.
        if (received != last_received) {
            last_received = received;
            last_data_ms = now_ms();
        }
        if (received == 0) return true;
        constexpr std::uint64_t MiB = 1024 * 1024;
        const std::string size_mb = std::to_string(received / MiB);
        if (total > 0) {
            // Maps the download onto 20 to 85 of the bar: 30 of 120 MB gives 20 + 65 × 30 / 120 =
            // 36 after truncation. min() keeps the bar at 85 if more arrives than was announced.
            const int bar = 20 + static_cast<int>(65 * std::min(received, total) / total);
            report(bar, "已下载 " + size_mb + " MB / " + std::to_string(total / MiB) + " MB");
        } else {
            report(50, "已下载 " + size_mb + " MB…");
        }
        return true;
    };
    // One callback serves two purposes, a cancel by the program and a stalled transfer, and the
    // client reports both as cancelled.
    req.cancel = [&] { return cancelled_.load() || now_ms() - last_data_ms.load() > UPDATE_DOWNLOAD_STALL.count(); };
    const http::Response resp = deps_.http->send(req);
    // Tested first to separate the two: if cancelled_ is not set, a Cancelled error below can only
    // come from the stall limit and is reported as a timeout.
    if (cancelled_) throw std::runtime_error("更新已取消：程序窗口已关闭");
    if (!resp.transport_ok()) {
        if (resp.error_kind == http::ErrorKind::Cancelled || resp.error_kind == http::ErrorKind::Timeout) {
            throw std::runtime_error("下载超时: " + std::to_string(UPDATE_DOWNLOAD_STALL.count() / 1000) +
                                     " 秒内没有收到数据");
        }
        throw std::runtime_error("下载失败: " + resp.error);
    }
    if (!resp.ok()) throw std::runtime_error("下载失败: HTTP " + std::to_string(resp.status));
    // Covers a client that never called the progress callback, so the bar still passes 20 before
    // it shows 88.
    show_downloading();

    report(88, "正在校验文件…");
    const std::string expected = text::trim(field_text(update_info, "file_hash"));
    // A reply without file_hash fails in the same way as a mismatch, so the hash is mandatory.
    // verify_file compares it with the MD5 of the package.
    if (expected.empty() || !verify_file(package, expected)) {
        say("[更新] 校验失败: " + package.string());
        throw std::runtime_error(std::string(UPDATE_VERIFY_FAILED));
    }
    // Computed here from the downloaded file, not taken from the server; it goes into the manifest
    // for the worker.
    const std::optional<std::string> sha256 = file_sha256_hex(package);
    if (!sha256) throw std::runtime_error(std::string(UPDATE_VERIFY_FAILED));

    report(92, "正在启动更新助手…");
    // The manifest must be complete before the worker starts, since the worker receives only its
    // path.
    const fs::path manifest = _write_update_manifest(package, deps_.install_dir, *sha256);
    _spawn_update_worker(manifest);

    report(100, "即将关闭程序以完成更新…");
    // With the default sleeper a cancel shortens this pause, but the function still returns
    // normally and the exit follows.
    deps_.sleeper(UPDATE_EXIT_PAUSE_SEC);
}

bool UpgradeClient::verify_file(const fs::path& file, const std::string& expected_hash) const {
    const std::optional<std::string> md5 = file_md5_hex(file);
    if (!md5) return false;
    std::string expected = expected_hash;
    // The computed digest is in lower case, so an expected "A7" is turned into "a7" before the
    // comparison.
    for (char& c : expected)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return *md5 == expected;
}

std::optional<fs::path> UpgradeClient::find_update_worker() const {
    std::error_code ec;
    // A configured path is final: if no file is there, the other places are not tried.
    if (deps_.worker_path) {
        if (fs::is_regular_file(*deps_.worker_path, ec)) return *deps_.worker_path;
        return std::nullopt;
    }
    const fs::path beside = deps_.install_dir / std::string(UPDATE_WORKER_EXE);
    if (fs::is_regular_file(beside, ec)) return beside;
    if (platform::is_development_run()) {
        // A development build keeps the worker in its own folder of the build tree.
        const fs::path built = platform::executable_dir().parent_path() / "swaplet" / std::string(UPDATE_WORKER_EXE);
        if (fs::is_regular_file(built, ec)) return built;
    }
    return std::nullopt;
}

fs::path UpgradeClient::_write_update_manifest(const fs::path& zip_path, const fs::path& install_dir,
                                               const std::string& sha256) {
    std::error_code ec;
    Json manifest = Json::object();
    // Absolute paths keep the manifest valid whatever working directory its reader has.
    manifest["install_dir"] = fs::absolute(install_dir, ec).string();
    manifest["zip_path"] = fs::absolute(zip_path, ec).string();
    manifest["main_exe"] = deps_.main_exe;
    manifest["wait_pids"] = Json::array({*deps_.pid});
    Json kill = Json::array({deps_.main_exe});
    for (auto name : UPDATE_CHILD_PROGRAMS) kill.push_back(std::string(name));
    manifest["kill_names"] = std::move(kill);
    manifest["sha256"] = sha256;

    const fs::path path = install_dir / std::string(UPDATE_STAGING_DIR) / std::string(UPDATE_MANIFEST_FILE);
    fs::create_directories(path.parent_path(), ec);
    std::string error;
    if (!json::write_file_atomic(path, manifest, &error)) throw std::runtime_error("无法写入更新清单: " + error);
    return path;
}

void UpgradeClient::cancel_requests() {
    {
        // The flag is set under the mutex the default sleeper waits with. Otherwise the change
        // could fall between its test of the flag and its wait, and the notification would be lost
        // until the pause ran out.
        std::lock_guard lock(cancel_mutex_);
        cancelled_ = true;
    }
    cancel_cv_.notify_all();
}

void UpgradeClient::_spawn_update_worker(const fs::path& manifest_path) {
    const std::string advice = "请从官网手动下载新版本，或重新安装完整安装包。";
    const std::optional<fs::path> worker = find_update_worker();
    if (!worker) throw std::runtime_error("找不到更新助手 " + std::string(UPDATE_WORKER_EXE) + "，" + advice);
    say("[更新] 启动更新助手: " + worker->string() + " --manifest " + manifest_path.string());
    std::string why;
    const std::optional<int> pid =
        deps_.start_detached(*worker, {"--manifest", manifest_path.string()}, deps_.install_dir, &why);
    // No process id means the worker did not start. Throwing here keeps the program open, because
    // _exit_for_update is reached only after a successful start.
    if (!pid) {
        say("[更新] 更新助手未能启动: " + why);
        throw std::runtime_error("无法启动更新助手 " + std::string(UPDATE_WORKER_EXE) + "（" + why + "），" + advice);
    }
}

void UpgradeClient::_exit_for_update() {
    say("[更新] 程序退出以完成更新");
    if (deps_.exit_program) {
        deps_.exit_program();
        return;
    }
    // _Exit runs no destructors or exit handlers and need not write out buffered streams, so they
    // are flushed by hand first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace quorrel::app
