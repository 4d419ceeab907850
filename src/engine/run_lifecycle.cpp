// Run start-up and clean-up: the browser session, the mode's draft list with the login wait,
// the service clients and the desktop recorder.
#include "engine/automation_engine.h"
#include "engine/dynamic_value.h"
#include "engine/settings_lookup.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"

#include <stdexcept>

namespace quorrel::engine {

namespace {

std::string rule_line() { return std::string(60, '='); }

}  // namespace

// A non-empty override wins over the configured value. Trimming comes before the slashes are
// stripped, so "host// " ends as "host" and callers can append paths that begin with "/" without
// doubling it.
std::string AutomationEngine::erp_base_url() const {
    std::string base = erp_base_url_override_.empty() ? _resolve_config_value_str("erp_base_url") : erp_base_url_override_;
    base = text::trim(base);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// Any mode_key other than "full" or "haituo", an empty one included, gets the last entry, so a new
// mode needs its own branch here to reach a different draft list.
ListPageInfo AutomationEngine::_get_mode_list_page_info() const {
    const std::string base = erp_base_url();
    if (mode_key == "full") return {base + "/web/smtChoice/draft", "全托管模式", "smtChoice/draft"};
    if (mode_key == "haituo") return {base + "/web/smtlocalProduct/draft", "海托模式", "smtlocalProduct/draft"};
    return {base + "/web/smt/smtProductList/draft", "自营模式", "smtProductList/draft"};
}

// The browser comes first because opening the list page needs its driver. A browser that cannot be
// created or started, or an exception from any later step, ends in false; a list page that does
// not open only logs a warning.
bool AutomationEngine::initialize_components() {
    try {
        log("正在初始化组件...", LogLevel::Info);
        std::string profile = _resolve_config_value_str("chrome_profile_dir");
        if (profile.empty()) profile = "chrome_profile";
        std::string display = _resolve_config_value_str("browser_display_mode");
        if (display.empty()) display = "normal";
        const std::string browser_path = _resolve_config_value_str("browser_path");

        browser = create_browser(profile, display);
        if (!browser) throw std::runtime_error("无法创建浏览器会话");
        if (!browser_start(browser_path)) {
            std::string hint = browser_last_startup_hint();
            // A blank hint from the failed start is replaced by one built from the browser path.
            // The whole text is kept in startup_failure_hint, while the log gets it line by line
            // without the blank ones.
            if (text::trim(hint).empty()) hint = browser_build_startup_failure_hint(browser_path);
            startup_failure_hint = hint;
            log("浏览器启动失败", LogLevel::Error);
            for (const std::string& line : text::split(hint, "\n"))
                if (!text::is_blank(line)) log(line, LogLevel::Error);
            return false;
        }

        // With true this call can block for the whole login wait. Its false result also covers a
        // run stopped during that wait, and the clients below are still created then.
        if (!_navigate_to_product_list_page(true)) log("⚠️ 未能打开产品列表页，后续步骤可能失败", LogLevel::Warning);

        auto ds = config.find("deepseek_enabled");
        // A missing key counts as enabled; only a present, falsy value skips the chat client and
        // leaves deepseek as it was.
        if (ds == config.end() || value::truthy(*ds)) {
            log("初始化DeepSeek AI...", LogLevel::Info);
            deepseek = service_clients().create_chat_client();
        }

        log("初始化Tessaly计算器...", LogLevel::Info);
        tessaly = pricing().create_tessaly_client(std::nullopt);

        log("初始化图片处理器...", LogLevel::Info);
        image_processor = service_clients().create_image_processor();

        log("所有组件初始化完成", LogLevel::Success);
        _bind_browser_abort_check();
        return true;
    } catch (const std::exception& e) {
        log(std::string("组件初始化失败: ") + e.what(), LogLevel::Error);
        return false;
    }
}

void AutomationEngine::cleanup() {
    try {
        // Stopping comes before detach_log so that whatever the recorder logs while it stops can
        // still go through this engine. A failed stop is caught inside the call, so the detach is
        // still reached.
        _stop_jilupaicha_recording();
        // The recorder may outlive this engine (the recorders stopped on exit).
        if (auto recorder = _screen_recorder) recorder->detach_log();
        if (browser) {
            // is_running decides the browser's fate: still true means the run ended by itself and
            // the browser is closed, false means the user stopped it and the window stays open.
            if (is_running.load()) {
                browser_close();
                log("资源清理完成", LogLevel::Info);
            } else {
                log("⚠️ 用户主动停止，保留浏览器窗口", LogLevel::Warning);
                log("💡 提示：您可以手动关闭浏览器窗口", LogLevel::Info);
            }
        }
    } catch (const std::exception& e) {
        log(std::string("清理资源异常: ") + e.what(), LogLevel::Warning);
    }
}

// Opens the mode's draft list and judges login purely by whether the resulting address is the
// list's. Without wait_for_login a different address gives false at once; with it, the method
// polls, tries the list once more and lets a last address check decide. Exceptions are logged and
// become false.
bool AutomationEngine::_navigate_to_product_list_page(bool wait_for_login) {
    auto d = driver();
    if (d == nullptr) return false;
    try {
        const ListPageInfo info = _get_mode_list_page_info();
        // Turns an unreadable address into an exception, so the outer catch ends the attempt with
        // false.
        auto current_url = [&]() -> std::string {
            auto u = d->current_url();
            if (!u) throw std::runtime_error(u.error().describe());
            return *u;
        };
        auto on_list = [&](const std::string& url) { return info.address_is_list(url); };

        log("正在打开店小秘产品列表页面（" + info.label + "）...", LogLevel::Info);
        browser_navigate(info.url);
        pause_plain(3);
        std::string url = current_url();
        log("当前页面: " + url, LogLevel::Info);

        if (on_list(url)) {
            log("✅ 已登录，直接开始执行", LogLevel::Success);
            log("✅ 准备开始自动化流程", LogLevel::Success);
            return true;
        }
        if (!wait_for_login) return false;

        log(rule_line(), LogLevel::Info);
        log("⏸️ 检测到未登录，请先登录", LogLevel::Warning);
        log("   登录后会自动跳转到产品列表页", LogLevel::Info);
        log("   登录状态会自动保存，下次无需再登录", LogLevel::Info);
        log(rule_line(), LogLevel::Info);

        long long wait_seconds = 30;
        // A value that is not a whole number aborts the attempt through the catch below. Zero or a
        // negative number skips the polling loop and goes straight to the final check.
        if (auto it = config.find("login_wait_time"); it != config.end()) {
            std::string err;
            const auto n = value::to_whole_number(*it, &err);
            if (!n) throw std::runtime_error("login_wait_time " + err);
            wait_seconds = *n;
        }
        log("⏱️ 等待 " + std::to_string(wait_seconds) + " 秒以便您登录...", LogLevel::Info);

        for (long long k = 0; k < wait_seconds; ++k) {
            // Tested before every one-second pause, so a stop does not have to sit out the
            // remaining login time.
            if (!is_running.load()) return false;
            pause_plain(1);
            // The address is read after the 1st, 6th, 11th pause and so on. With 30 seconds the
            // last read is at k = 25, and a login during the remaining four pauses is caught by
            // the check after the loop.
            if (k % 5 == 0) {
                // Read directly rather than through current_url(), so one failed read during the
                // login only skips this check instead of ending the wait.
                auto u = d->current_url();
                if (u && on_list(*u)) {
                    log("✅ 检测到已登录，立即开始", LogLevel::Success);
                    break;
                }
            }
        }

        url = current_url();
        // A login may land on some other page, so the list is requested again. A failed jump is
        // only logged, as the address check below gives the result.
        if (!on_list(url)) {
            log("正在跳转到草稿页...", LogLevel::Info);
            if (auto st = d->navigate(info.url); !st) {
                log("⚠️ 跳转失败: " + st.error().describe(), LogLevel::Warning);
            } else {
                pause_plain(3);
            }
        }
        const bool ok = on_list(current_url());
        if (ok) log("✅ 准备开始自动化流程", LogLevel::Success);
        return ok;
    } catch (const std::exception& e) {
        log(std::string("⚠️ 打开列表页失败: ") + e.what(), LogLevel::Warning);
        return false;
    }
}

// ------------------------------------------------------------------------------------ recorder

bool AutomationEngine::_jilupaicha_enabled() const { return _config_flag_enabled("jilupaicha"); }

// Does nothing when a recorder already exists, so repeated calls keep the first one. The log
// callback captures this engine, which is why cleanup() must detach it before the engine goes
// away.
void AutomationEngine::_setup_jilupaicha_recorder() {
    if (!_jilupaicha_enabled()) return;
    if (_screen_recorder) return;
    try {
        auto recorder = diagnostics().create_recorder(
            [this](const std::string& message, LogLevel level, bool always_show) { log(message, level, always_show); });
        if (!recorder) throw std::runtime_error("录屏器未创建");
        _screen_recorder = recorder;
        log("🎬 jilupaicha 已启用：静默录屏，结束后按阶段剪掉空等。原片和流畅成片保存在 " +
                recorder->output_dir().string(),
            LogLevel::Info, true);
    } catch (const std::exception& e) {
        // The member is already set when output_dir() or the log call throws. Clearing it makes
        // the start, mark and stop methods return early, so the run goes on without recording.
        _screen_recorder.reset();
        log(std::string("❌ jilupaicha 初始化失败: ") + e.what(), LogLevel::Error);
    }
}

void AutomationEngine::_start_jilupaicha_recording() {
    auto recorder = _screen_recorder;
    if (!recorder) return;
    try {
        recorder->start(mode_key);
    } catch (const std::exception& e) {
        log(std::string("⚠️ jilupaicha 启动失败，继续自动化: ") + e.what(), LogLevel::Warning);
    }
}

void AutomationEngine::_jilupaicha_mark(const std::string& label) {
    auto recorder = _screen_recorder;
    if (!recorder) return;
    try {
        recorder->mark(label);
    } catch (const std::exception& e) {
        diag::debug(std::string("jilupaicha 阶段标记失败: ") + e.what());
    }
}

// Only sets a flag; it takes effect when _stop_jilupaicha_recording() passes its negation to the
// recorder.
void AutomationEngine::_request_jilupaicha_discard() { _jilupaicha_discard_current = true; }

void AutomationEngine::_stop_jilupaicha_recording() {
    auto recorder = _screen_recorder;
    if (!recorder) return;
    try {
        recorder->stop(true, !_jilupaicha_discard_current.load());
    } catch (const std::exception& e) {
        log(std::string("⚠️ jilupaicha 停止失败: ") + e.what(), LogLevel::Warning);
    }
    // Reset even after a failed stop, so a discard request does not carry over to the next
    // recording.
    _jilupaicha_discard_current = false;
}

}  // namespace quorrel::engine
