#include "foundation/browser_automation.h"
#include "foundation/browser_wait.h"

#include "foundation/browser_ports.h"
#include "foundation/browser_startup_hint.h"
#include "foundation/browser_window_rules.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <typeinfo>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quorrel {

namespace {

using Clock = std::chrono::steady_clock;

// The one active session of the process (constructed last and not closed since).
std::recursive_mutex g_active_mu;
BrowserAutomation* g_active_instance = nullptr;

using browser_wait::pause_seconds;


// A number as the caller wrote it: whole numbers without a fraction ("1", "0.5", "2.25").
std::string number_text(double v) {
    if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string or_none(const std::string& s) { return s.empty() ? "None" : s; }

std::string preview(const std::string& value) {
    return value.empty() ? std::string("(空)") : text::char_prefix(value, 100);
}

bool window_gone(const webdriver::Error& e) {
    if (e.kind == webdriver::ErrorKind::NoSuchWindow) return true;
    std::string t = text::to_lower(e.describe());
    return t.find("no such window") != std::string::npos || t.find("target window already closed") != std::string::npos;
}

bool invalid_selector(const webdriver::Error& e) {
    return e.kind == webdriver::ErrorKind::InvalidSelector ||
           text::to_lower(e.describe()).find("invalid selector") != std::string::npos;
}

webdriver::Error no_driver_error() {
    webdriver::Error e;
    e.kind = webdriver::ErrorKind::InvalidSessionId;
    e.code = "invalid session id";
    e.message = "浏览器未启动";
    return e;
}

}  // namespace

// ---- Locator ----

Locator Locator::by_xpath(std::string v) { return Locator(std::move(v)); }
Locator Locator::by_css(std::string v) {
    Locator l;
    l.css = std::move(v);
    return l;
}
Locator Locator::by_id(std::string v) {
    Locator l;
    l.id = std::move(v);
    return l;
}
Locator Locator::of_kind(const std::string& kind, std::string value) {
    if (kind == "css") return by_css(std::move(value));
    if (kind == "id") return by_id(std::move(value));
    return by_xpath(std::move(value));
}

std::optional<webdriver::By> Locator::by() const {
    if (!xpath.empty()) return webdriver::By::xpath(xpath);
    if (!css.empty()) return webdriver::By::css(css);
    if (!id.empty()) return webdriver::By::id(id);
    return std::nullopt;
}

const std::string& Locator::in_use() const {
    if (!xpath.empty()) return xpath;
    if (!css.empty()) return css;
    return id;
}

// ---- construction ----

struct BrowserAutomation::GuardState {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    bool finished = false;
};

BrowserAutomation::BrowserAutomation(fs::path profile_dir, bool headless_, WindowSize size, std::string mode,
                                     BrowserLaunchOptions launch_)
    : chrome_profile_dir(std::move(profile_dir)),
      headless(headless_ || launch_.test_headless),
      window_size(size),
      launch(launch_),
      display_mode_(std::move(mode)) {
    if (!fs::exists(chrome_profile_dir)) fs::create_directory(chrome_profile_dir);
    std::lock_guard lock(g_active_mu);
    if (g_active_instance && g_active_instance != this && g_active_instance->has_driver()) {
        diag::info("检测到上一浏览器实例未关闭，正在先关闭…");
        try {
            g_active_instance->close_browser();
        } catch (const std::exception& e) {
            diag::warning(std::string("关闭上一浏览器实例失败: ") + e.what());
        }
    }
    g_active_instance = this;
    diag::info("浏览器自动化模块初始化完成 - 显示模式: " + display_mode());
}

std::unique_ptr<BrowserAutomation> BrowserAutomation::from_config(const Json& config) {
    std::string profile = json::to_text(json::get_or_null(config, "chrome_profile_dir"));
    if (!config.contains("chrome_profile_dir") || config["chrome_profile_dir"].is_null() || text::is_blank(profile))
        profile = "chrome_profile";
    std::string mode = json::get_or_null(config, "browser_display_mode").is_string()
                           ? text::trim(config["browser_display_mode"].get<std::string>())
                           : std::string();
    if (mode.empty()) mode = "normal";
    return std::make_unique<BrowserAutomation>(fs::path(profile), false, WindowSize{}, mode,
                                               launch_options_from_config(config));
}

std::optional<std::string> BrowserAutomation::browser_path_from_config(const Json& config) {
    const Json& v = json::get_or_null(config, "browser_path");
    if (!v.is_string()) return std::nullopt;
    std::string path = text::trim(v.get<std::string>());
    if (path.empty()) return std::nullopt;
    return path;
}

BrowserLaunchOptions BrowserAutomation::launch_options_from_config(const Json& config) {
    BrowserLaunchOptions o;
    o.test_headless = json::truthy(json::get_or_null(config, "_test_browser_headless"));
    o.quiet_network = json::truthy(json::get_or_null(config, "_test_browser_quiet_network"));
    return o;
}

BrowserAutomation::~BrowserAutomation() {
    {
        std::lock_guard lock(g_active_mu);
        if (g_active_instance == this) g_active_instance = nullptr;
    }
    stop_guard();
    guard_threads_.join_all();
    std::shared_ptr<webdriver::Session> session;
    {
        std::lock_guard lock(mu_);
        session = std::move(driver_);
    }
    if (session) {
        try {
            (void)session->quit();
        } catch (...) {
        }
    }
}

std::string BrowserAutomation::display_mode() const {
    std::lock_guard lock(mu_);
    return display_mode_;
}

std::shared_ptr<webdriver::Session> BrowserAutomation::driver() const {
    std::lock_guard lock(mu_);
    return driver_;
}

void BrowserAutomation::set_driver(std::shared_ptr<webdriver::Session> session) {
    std::lock_guard lock(mu_);
    driver_ = std::move(session);
}

fs::path BrowserAutomation::profile_abs() const { return browser_cleanup::absolute_profile(chrome_profile_dir); }

// ---- start-up ----

bool BrowserAutomation::start_browser(const std::optional<std::string>& browser_path, const BrowserLogFn& log_fn) {
    last_startup_hint.clear();
    try {
        route_browser_log(log_fn, "检查并关闭上次未退出的浏览器…", "INFO");
        force_close_stale_instances(chrome_profile_dir, log_fn, /*aggressive=*/true);
        route_browser_log(log_fn, "正在启动 Chrome 浏览器…", "INFO");

        webdriver::ChromeOptions chrome;
        chrome.user_data_dir = profile_abs();
        chrome.args.push_back("--disable-blink-features=AutomationControlled");
        chrome.exclude_switches = {"enable-automation"};
        chrome.use_automation_extension = false;
        if (launch.test_headless) chrome.args.push_back("--headless=new");
        else if (headless) chrome.args.push_back("--headless");
        chrome.args.push_back("--window-size=" + std::to_string(window_size.width) + "," +
                              std::to_string(window_size.height));
        for (const char* a : {"--disable-dev-shm-usage", "--disable-gpu", "--disable-extensions", "--disable-infobars"})
            chrome.args.emplace_back(a);
        // A minimised, covered or background window keeps its page's timers and rendering on
        // time: the list scans and waits of the run are page scripts with real timers.
        for (const char* a : {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                              "--disable-backgrounding-occluded-windows"})
            chrome.args.emplace_back(a);
        if (launch.test_headless || launch.quiet_network) {
            for (const char* a : {"--disable-quic", "--no-first-run", "--disable-background-networking",
                                  "--disable-component-update", "--disable-sync", webdriver::kNoOmniboxPagesSwitch})
                chrome.args.emplace_back(a);
        }
        // Chromium refuses to run as the superuser inside its sandbox.
        if (platform::running_as_superuser()) chrome.args.emplace_back("--no-sandbox");
        if (browser_path && !browser_path->empty()) {
            std::error_code ec;
            if (fs::is_regular_file(*browser_path, ec)) {
                chrome.binary = *browser_path;
                diag::info("使用指定的Chrome路径: " + *browser_path);
            }
        }

        webdriver::DriverOptions driver_opts;
        const fs::path local_driver = browser_startup::installed_chromedriver_path();
        diag::info("🔍 查找ChromeDriver: " + local_driver.string());
        bool chosen = false;
        std::error_code ec;
        if (fs::exists(local_driver, ec)) {
            fs::path abs = fs::absolute(local_driver, ec);
            diag::info("✅ 找到本地ChromeDriver: " + abs.string());
            auto perms = fs::status(abs, ec).permissions();
            if (ec || !fs::is_regular_file(abs, ec) ||
                (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) == fs::perms::none) {
                diag::warning("本地ChromeDriver加载失败: " + (ec ? ec.message() : std::string("不是可执行文件")));
            } else {
                diag::info("使用本地ChromeDriver");
                driver_opts.executable = abs;
                chosen = true;
            }
        } else {
            diag::warning("⚠️ ChromeDriver不存在: " + local_driver.string());
        }
        if (!chosen) {
            diag::info("尝试使用系统ChromeDriver...");
            driver_opts.executable = "chromedriver";
        }

        // WebDriver's standard page-load limit; the program's own waits come on top of it.
        webdriver::SessionOptions session_opts;
        session_opts.page_load_timeout = std::chrono::milliseconds(300000);
        // Upload buttons never leave a native file dialog open: files go through the page's
        // file inputs.
        session_opts.intercept_file_choosers = true;
        auto started = webdriver::Session::start(chrome, driver_opts, session_opts);
        if (!started) {
            last_startup_hint = build_startup_failure_hint(browser_path);
            diag::error("❌ Chrome浏览器启动失败: " + started.error().describe());
            for (const auto& line : text::split(last_startup_hint, "\n")) diag::error(line);
            return false;
        }
        std::shared_ptr<webdriver::Session> session(std::move(*started));
        set_driver(session);

        if (auto st = session->set_implicit_wait(std::chrono::milliseconds(
                static_cast<long long>(IMPLICIT_WAIT_SECONDS * 1000)));
            !st) {
            last_startup_hint = build_startup_failure_hint(browser_path);
            diag::error("❌ Chrome浏览器启动失败: " + st.error().describe());
            for (const auto& line : text::split(last_startup_hint, "\n")) diag::error(line);
            return false;
        }

        if (!headless) {
            try {
                const std::string mode = display_mode();
                if (_apply_window_layout(mode)) {
                    diag::info(mode == "offscreen" ? "✅ 浏览器窗口已移至屏幕外（避免用户误操作）"
                                                   : "✅ 浏览器窗口正常显示（最大化）");
                } else {
                    diag::warning("⚠️ 窗口布局未生效：WebDriver 窗口命令与原生窗口定位均未成功");
                }
                try {
                    start_guard();
                } catch (const std::exception& e) {
                    diag::debug(std::string("启动窗口守护线程失败: ") + e.what());
                }
            } catch (const std::exception& e) {
                diag::warning(std::string("窗口位置设置失败: ") + e.what());
            }
        }

        diag::info("✅ Chrome浏览器启动成功");
        std::string version = session->browser_version();
        diag::info("浏览器版本: " + (version.empty() ? std::string("Unknown") : version));
        try {
            save_browser_session(profile_abs(), session->driver_pid());
        } catch (const std::exception& e) {
            diag::debug(std::string("写入浏览器会话记录失败: ") + e.what());
        }
        return true;
    } catch (const std::exception& e) {
        last_startup_hint = build_startup_failure_hint(browser_path);
        diag::error(std::string("❌ 浏览器启动异常: ") + e.what());
        diag::error(std::string("异常类型: ") + typeid(e).name());
        diag::error("详细堆栈:");
        for (const auto& line : text::split(last_startup_hint, "\n")) diag::error(line);
        return false;
    } catch (...) {
        last_startup_hint = build_startup_failure_hint(browser_path);
        diag::error("❌ 浏览器启动异常: unknown");
        for (const auto& line : text::split(last_startup_hint, "\n")) diag::error(line);
        return false;
    }
}

void BrowserAutomation::close_browser() {
    try {
        stop_guard();
    } catch (...) {
    }
    main_window_ = 0;
    std::shared_ptr<webdriver::Session> session;
    {
        std::lock_guard lock(mu_);
        session = std::move(driver_);
        driver_.reset();
    }
    if (session) {
        try {
            auto st = session->quit();
            if (st) diag::info("浏览器已关闭");
            else diag::error("关闭浏览器异常: " + st.error().describe());
        } catch (const std::exception& e) {
            diag::error(std::string("关闭浏览器异常: ") + e.what());
        }
    }
    try {
        clear_browser_session(profile_abs());
    } catch (...) {
    }
    std::lock_guard lock(g_active_mu);
    if (g_active_instance == this) g_active_instance = nullptr;
}

bool BrowserAutomation::is_browser_connected() {
    auto session = driver();
    if (!session) return false;
    auto r = session->window_handle();
    if (r) return true;
    const std::string t = r.error().describe();
    const std::string l = text::to_lower(t);
    for (const char* word : {"connection", "refused", "10061", "no such window", "target window"}) {
        if (l.find(word) != std::string::npos) {
            diag::warning("⚠️ 浏览器连接已断开: " + t);
            break;
        }
    }
    return false;
}

bool BrowserAutomation::navigate_to(const std::string& url, double wait_time) {
    try {
        diag::info("导航到: " + url);
        auto session = driver();
        if (!session) throw std::runtime_error("浏览器未启动");
        auto st = session->navigate(url);
        if (!st) throw std::runtime_error(st.error().describe());
        if (wait_time > 0) pause_seconds(wait_time);
        diag::info("✅ 页面加载完成");
        return true;
    } catch (const std::exception& e) {
        diag::error(std::string("❌ 导航失败: ") + e.what());
        return false;
    }
}

int BrowserAutomation::get_tab_count() {
    auto session = driver();
    if (!session) return 0;
    auto handles = session->window_handles();
    return handles ? static_cast<int>(handles->size()) : 0;
}

bool BrowserAutomation::switch_to_new_tab() {
    auto session = driver();
    if (!session) {
        diag::error("切换标签页失败: 浏览器未启动");
        return false;
    }
    auto handles = session->window_handles();
    if (!handles) {
        diag::error("切换标签页失败: " + handles.error().describe());
        return false;
    }
    if (handles->size() > 1) {
        auto st = session->switch_to_window(handles->back());
        if (!st) {
            diag::error("切换标签页失败: " + st.error().describe());
            return false;
        }
        diag::info("✅ 切换到新标签页（共" + std::to_string(handles->size()) + "个标签）");
        return true;
    }
    diag::warning("没有新标签页");
    return false;
}

std::optional<fs::path> BrowserAutomation::resolve_chrome_binary(const std::optional<std::string>& browser_path) {
    return browser_startup::resolve_chrome_binary(browser_path);
}
std::optional<std::string> BrowserAutomation::get_installed_chrome_version(const std::optional<std::string>& browser_path) {
    return browser_startup::get_installed_chrome_version(browser_path);
}
std::optional<std::string> BrowserAutomation::get_chromedriver_version() {
    return browser_startup::get_chromedriver_version();
}
std::string BrowserAutomation::build_startup_failure_hint(const std::optional<std::string>& browser_path) {
    return browser_startup::build_startup_failure_hint(browser_path);
}

// ---- stale sessions ----

int BrowserAutomation::force_close_stale_instances(const fs::path& profile_dir, const BrowserLogFn& log_fn,
                                                   bool aggressive) {
    auto close_active = [](const BrowserLogFn& log) -> int {
        std::lock_guard lock(g_active_mu);
        BrowserAutomation* active = g_active_instance;
        if (!active || !active->has_driver()) return 0;
        route_browser_log(log, "检测到上次浏览器会话，正在关闭…", "INFO");
        try {
            active->close_browser();
        } catch (const std::exception& e) {
            route_browser_log(log, std::string("关闭上次 WebDriver 会话失败: ") + e.what(), "WARNING");
            return 0;
        }
        pause_seconds(0.4);
        return 1;
    };
    return browser_cleanup::force_close_stale_instances(profile_dir, log_fn, aggressive, close_active);
}

void BrowserAutomation::save_browser_session(const fs::path& profile, int pid) {
    browser_cleanup::save_browser_session(profile, pid);
}

void BrowserAutomation::clear_browser_session(const fs::path& profile) { browser_cleanup::clear_browser_session(profile); }

// ---- window layout ----

bool BrowserAutomation::_apply_window_layout(const std::string& mode) {
    auto session = driver();
    if (headless || !session) return false;
    const auto plan = browser_window::layout_plan(mode);
    bool ok = true;
    if (plan.set_size) {
        auto r = session->set_window_rect(std::nullopt, std::nullopt, window_size.width, window_size.height);
        if (!r) {
            diag::debug("设置窗口大小失败: " + r.error().describe());
            ok = false;
        }
    }
    if (ok && plan.move_offscreen) {
        auto r = session->set_window_rect(browser_window::OFFSCREEN_WINDOW_X, browser_window::OFFSCREEN_WINDOW_Y,
                                          std::nullopt, std::nullopt);
        if (!r) {
            diag::debug("移动窗口失败: " + r.error().describe());
            ok = false;
        }
    }
    if (ok && plan.maximize) {
        auto r = session->maximize_window();
        if (!r) {
            diag::debug("最大化窗口失败: " + r.error().describe());
            ok = false;
        }
    }
    if (!ok) {
        if (!platform::native_windows_available()) return false;
        if (!apply_native_layout(mode)) return false;
    }
    main_window_ = find_main_window().value_or(0);
    return true;
}

std::optional<platform::WindowHandle> BrowserAutomation::find_main_window() {
    if (!platform::native_windows_available()) return std::nullopt;
    auto session = driver();
    if (!session) return std::nullopt;
    auto rect = session->window_rect();
    if (!rect) {
        diag::debug("读取窗口位置失败: " + rect.error().describe());
        return std::nullopt;
    }
    browser_window::Rect r{rect->x, rect->y, rect->width, rect->height};
    for (const auto& w : platform::list_top_level_windows()) {
        if (browser_window::matches_main_window(w, r)) return w.handle;
    }
    return std::nullopt;
}

bool BrowserAutomation::apply_native_layout(const std::string& mode) {
    try {
        if (!platform::native_windows_available() || !driver()) return false;
        platform::WindowHandle hwnd = main_window_;
        if (!hwnd) hwnd = find_main_window().value_or(0);
        if (!hwnd) return false;
        main_window_ = hwnd;
        if (platform::window_is_minimized(hwnd)) {
            platform::restore_window(hwnd);
            pause_seconds(0.15);
        }
        if (mode == browser_window::DISPLAY_MODE_OFFSCREEN) {
            return platform::place_window_on_top(hwnd, browser_window::OFFSCREEN_WINDOW_X,
                                                 browser_window::OFFSCREEN_WINDOW_Y, window_size.width,
                                                 window_size.height);
        }
        if (mode == browser_window::DISPLAY_MODE_NORMAL) return platform::maximize_window(hwnd);
        return true;
    } catch (const std::exception& e) {
        diag::debug(std::string("原生窗口定位失败: ") + e.what());
        return false;
    }
}

bool BrowserAutomation::apply_live_display_mode(const std::string& mode) {
    if (!browser_window::is_display_mode(mode)) return false;
    try {
        stop_guard();
        {
            std::lock_guard lock(mu_);
            display_mode_ = mode;
        }
        main_window_ = 0;
        if (headless || !driver()) return false;
        if (!_apply_window_layout(mode)) {
            diag::warning("⚠️ 切换显示模式未生效：WebDriver 窗口命令与原生窗口定位均未成功");
            return false;
        }
        start_guard();
        if (mode == browser_window::DISPLAY_MODE_OFFSCREEN) {
            try {
                relocate_file_dialogs_offscreen();
            } catch (...) {
            }
        }
        return true;
    } catch (const std::exception& e) {
        diag::warning(std::string("切换显示模式失败: ") + e.what());
        return false;
    }
}

bool BrowserAutomation::restore_minimized_window() {
    auto session = driver();
    if (headless || !session) return false;
    // The window's state as the browser knows it; "normal" restores a minimised window, which
    // the layout then puts back in place.
    auto state = session->window_state();
    if (!state || *state != "minimized") return false;
    if (auto st = session->set_window_state("normal"); !st) {
        diag::debug("恢复最小化窗口失败: " + st.error().describe());
        return false;
    }
    pause_seconds(0.2);
    _apply_window_layout(display_mode());
    return true;
}

// ---- guard thread ----

void BrowserAutomation::start_guard() {
    // Where native window functions are missing the guard works through DevTools.
    if (headless) return;
    std::lock_guard lock(guard_mu_);
    if (guard_) {
        std::lock_guard lk(guard_->mu);
        if (!guard_->finished) return;
    }
    auto state = std::make_shared<GuardState>();
    guard_ = state;
    guard_threads_.run([this, state] { guard_loop(state); });
}

std::size_t BrowserAutomation::guard_thread_count() { return guard_threads_.size(); }

void BrowserAutomation::stop_guard() {
    std::shared_ptr<GuardState> state;
    {
        std::lock_guard lock(guard_mu_);
        state = std::move(guard_);
        guard_.reset();
    }
    if (!state) return;
    {
        std::unique_lock lk(state->mu);
        state->stop = true;
        state->cv.notify_all();
        // A guard inside a slow browser call finishes later: joined by the next start or on
        // destruction.
        state->cv.wait_for(lk, 2s, [&] { return state->finished; });
    }
    guard_threads_.join_finished();
}

void BrowserAutomation::guard_loop(const std::shared_ptr<GuardState>& state) {
    while (true) {
        {
            std::unique_lock lk(state->mu);
            if (state->cv.wait_for(lk, 1s, [&] { return state->stop; })) break;
        }
        auto session = driver();
        if (!session || headless) break;
        try {
            if (!platform::native_windows_available()) {
                restore_minimized_window();
                continue;
            }
            platform::WindowHandle hwnd = main_window_;
            if (!hwnd) {
                hwnd = find_main_window().value_or(0);
                if (hwnd) main_window_ = hwnd;
            }
            if (!hwnd) continue;
            if (platform::window_is_minimized(hwnd)) {
                platform::restore_window(hwnd);
                pause_seconds(0.2);
                _apply_window_layout(display_mode());
            }
            relocate_file_dialogs_offscreen();
        } catch (...) {
        }
    }
    std::lock_guard lk(state->mu);
    state->finished = true;
    state->cv.notify_all();
}

// ---- file dialogs ----

std::set<int> BrowserAutomation::automation_process_set() {
    std::vector<int> roots;
    if (auto session = driver()) roots.push_back(session->driver_pid());
    platform::WindowHandle hwnd = main_window_;
    if (!hwnd) hwnd = find_main_window().value_or(0);
    if (hwnd) {
        if (auto w = platform::native_window(hwnd)) roots.push_back(w->pid);
    }
    return browser_window::automation_process_set(roots, platform::list_processes());
}

std::vector<platform::WindowHandle> BrowserAutomation::find_file_dialog_hwnds(bool automation_only) {
    std::vector<platform::NativeWindow> candidates;
    try {
        for (const auto& w : platform::list_top_level_windows()) {
            try {
                if (browser_window::is_file_open_dialog(w)) candidates.push_back(w);
            } catch (...) {
            }
        }
    } catch (...) {
        return {};
    }
    std::vector<platform::WindowHandle> out;
    if (!automation_only) {
        for (const auto& c : candidates) out.push_back(c.handle);
        return out;
    }
    if (candidates.empty()) return out;
    const std::set<int> pids = automation_process_set();
    if (pids.empty()) return out;
    const platform::WindowHandle main = main_window_;
    for (const auto& c : candidates) {
        try {
            int owner_pid = 0;
            if (c.owner) {
                if (auto o = platform::native_window(c.owner)) owner_pid = o->pid;
            }
            if (browser_window::dialog_belongs_to_automation(c.pid, c.owner, owner_pid, main, pids))
                out.push_back(c.handle);
        } catch (...) {
        }
    }
    return out;
}

bool BrowserAutomation::move_hwnd_offscreen(platform::WindowHandle hwnd, int x, int y) {
    if (!hwnd) return false;
    try {
        return platform::move_window_no_activate(hwnd, x, y);
    } catch (...) {
        return false;
    }
}

int BrowserAutomation::relocate_file_dialogs_offscreen() {
    if (display_mode() != browser_window::DISPLAY_MODE_OFFSCREEN) return 0;
    int moved = 0;
    for (auto hwnd : find_file_dialog_hwnds(true)) {
        if (move_hwnd_offscreen(hwnd)) ++moved;
    }
    return moved;
}

bool BrowserAutomation::dismiss_file_dialog_hwnd(platform::WindowHandle hwnd, const std::string& mode) {
    try {
        if (!hwnd) return false;
        if (!platform::window_is_visible(hwnd)) return true;
        const auto plan = browser_window::dismiss_plan(mode);
        auto tap = [&](platform::Key key) {
            if (platform::foreground_window() != hwnd) return false;
            return platform::key_tap(key);
        };
        if (plan.confirm) {
            if (platform::bring_window_to_foreground(hwnd)) {
                pause_seconds(0.1);
                tap(platform::Key::Enter);
            }
            return !platform::window_is_visible(hwnd);
        }
        platform::post_window_close(hwnd);
        pause_seconds(0.12);
        if (platform::window_is_visible(hwnd)) {
            platform::post_dialog_cancel(hwnd);
            pause_seconds(0.1);
        }
        if (platform::window_is_visible(hwnd)) {
            if (platform::bring_window_to_foreground(hwnd)) {
                pause_seconds(0.08);
                if (plan.enter_first) {
                    tap(platform::Key::Enter);
                    pause_seconds(0.12);
                }
                for (int i = 0; i < plan.escape_taps && platform::window_is_visible(hwnd); ++i) {
                    tap(platform::Key::Escape);
                    pause_seconds(0.1);
                }
            }
        }
        return !platform::window_is_visible(hwnd);
    } catch (...) {
        return false;
    }
}

int BrowserAutomation::dismiss_all_file_dialogs(const std::string& mode) {
    int closed = 0;
    for (auto hwnd : find_file_dialog_hwnds(true)) {
        if (dismiss_file_dialog_hwnd(hwnd, mode)) ++closed;
    }
    return closed;
}

// ---- stop check and sleep ----

bool BrowserAutomation::stop_requested() const { return browser_wait::stop_requested(abort_check); }

void BrowserAutomation::_check_abort() const { browser_wait::check_abort(abort_check); }

void BrowserAutomation::_sleep_interruptible(double seconds, double step) const {
    browser_wait::sleep_interruptible(abort_check, seconds, step);
}

// ---- lookups ----

std::optional<webdriver::Element> BrowserAutomation::find_element_safe(const Locator& locator, double timeout,
                                                                        bool timeout_log_warning) {
    auto by = locator.by();
    if (!by) {
        diag::error("必须提供xpath、css或id之一");
        return std::nullopt;
    }
    _check_abort();
    const auto deadline = browser_wait::deadline_after(std::max(timeout, 0.05));
    std::optional<webdriver::Error> last_err;
    while (Clock::now() < deadline) {
        _check_abort();
        auto session = driver();
        webdriver::Result<std::vector<webdriver::Element>> found =
            session ? session->find_all(*by) : webdriver::Result<std::vector<webdriver::Element>>(no_driver_error());
        if (found) {
            if (!found->empty()) return found->front();
        } else {
            const auto& err = found.error();
            last_err = err;
            if (window_gone(err) && session) {
                diag::warning("⚠️ 检测到窗口已关闭，尝试切换到有效窗口...");
                auto handles = session->window_handles();
                if (!handles) {
                    diag::error("❌ 窗口恢复失败: " + handles.error().describe());
                    return std::nullopt;
                }
                if (handles->empty()) {
                    diag::error("❌ 没有可用的窗口句柄，浏览器可能已完全关闭");
                    return std::nullopt;
                }
                if (auto st = session->switch_to_window(handles->back()); !st) {
                    diag::error("❌ 窗口恢复失败: " + st.error().describe());
                    return std::nullopt;
                }
                diag::info("✅ 已切换到有效窗口（共" + std::to_string(handles->size()) + "个窗口，使用最新窗口）");
                _sleep_interruptible(0.5);
                continue;
            }
            if (invalid_selector(err)) {
                diag::info("ℹ️ 定位表达式无效，按「不存在」处理: " + locator.in_use());
                return std::nullopt;
            }
        }
        _sleep_interruptible(std::min(0.15, browser_wait::seconds_left(deadline)));
    }
    const std::string line = "查找元素超时（" + number_text(timeout) + "秒）: xpath=" + or_none(locator.xpath) +
                             ", css=" + or_none(locator.css) + ", id=" + or_none(locator.id);
    if (timeout_log_warning) diag::warning(line);
    else diag::debug(line);
    if (last_err && !invalid_selector(*last_err)) diag::debug("末次查找异常: " + last_err->describe());
    return std::nullopt;
}

std::vector<webdriver::Element> BrowserAutomation::find_elements_safe(const Locator& locator, double timeout) {
    std::optional<webdriver::By> by;
    if (!locator.xpath.empty()) by = webdriver::By::xpath(locator.xpath);
    else if (!locator.css.empty()) by = webdriver::By::css(locator.css);
    if (!by) {
        diag::error("必须提供xpath或css之一");
        return {};
    }
    const std::string& in_use = locator.xpath.empty() ? locator.css : locator.xpath;
    _check_abort();
    const auto deadline = browser_wait::deadline_after(std::max(timeout, 0.05));
    while (Clock::now() < deadline) {
        _check_abort();
        auto session = driver();
        webdriver::Result<std::vector<webdriver::Element>> found =
            session ? session->find_all(*by) : webdriver::Result<std::vector<webdriver::Element>>(no_driver_error());
        if (found) {
            if (!found->empty()) return std::move(*found);
        } else {
            if (invalid_selector(found.error())) {
                diag::info("ℹ️ 定位表达式无效，按「无匹配」处理: " + in_use);
                return {};
            }
            diag::error("查找元素异常: " + found.error().describe());
            return {};
        }
        _sleep_interruptible(std::min(0.15, browser_wait::seconds_left(deadline)));
    }
    diag::warning("查找元素超时（" + number_text(timeout) + "秒）: xpath=" + or_none(locator.xpath) +
                  ", css=" + or_none(locator.css));
    return {};
}

std::optional<webdriver::Element> BrowserAutomation::find_first_visible_by_xpath(const std::string& xpath,
                                                                                  double max_wait) {
    if (xpath.empty()) return std::nullopt;
    const auto deadline = browser_wait::deadline_after(std::max(max_wait, 0.5));
    const auto by = webdriver::By::xpath(xpath);
    size_t last_count = static_cast<size_t>(-1);
    while (Clock::now() < deadline) {
        _check_abort();
        if (auto session = driver()) {
            auto found = session->find_all(by);
            if (found) {
                if (found->size() != last_count) {
                    last_count = found->size();
                    if (last_count) diag::debug("可见性扫描: 当前匹配 " + std::to_string(last_count) + " 个节点");
                }
                for (const auto& el : *found) {
                    auto shown = el.displayed();
                    if (shown && *shown) return el;
                }
            }
        }
        _sleep_interruptible(0.12);
    }
    return std::nullopt;
}

std::optional<webdriver::Element> BrowserAutomation::wait_for_element(const Locator& locator, double timeout) {
    return find_element_safe(locator, timeout);
}

bool BrowserAutomation::element_exists(const std::string& locator, double wait_time, const std::string& locator_type) {
    try {
        return find_element_safe(Locator::of_kind(locator_type, locator), wait_time).has_value();
    } catch (const AutomationAborted&) {
        throw;
    } catch (...) {
        return false;
    }
}

bool BrowserAutomation::element_is_visible(const std::string& locator, double wait_time,
                                           const std::string& locator_type) {
    try {
        auto by = Locator::of_kind(locator_type, locator).by();
        if (!by) return false;
        // An explicit wait: check, pause half a second, give up once the wait has passed.
        const auto end = browser_wait::deadline_after(wait_time);
        while (true) {
            auto session = driver();
            if (!session) return false;
            auto el = session->find(*by);
            if (el) {
                auto shown = el->displayed();
                if (shown && *shown) return true;
            } else if (invalid_selector(el.error())) {
                return false;
            } else if (el.error().kind != webdriver::ErrorKind::NoSuchElement &&
                       el.error().kind != webdriver::ErrorKind::StaleElementReference) {
                return false;
            }
            pause_seconds(0.5);
            if (Clock::now() > end) return false;
        }
    } catch (...) {
        return false;
    }
}

std::optional<std::string> BrowserAutomation::get_element_attribute(const Locator& locator,
                                                                    const std::string& attribute, double wait_time) {
    try {
        auto el = find_element_safe(locator, wait_time);
        if (!el) return std::nullopt;
        auto value = _element_attribute(*el, attribute);
        if (!value) throw std::runtime_error(value.error().describe());
        diag::info("✅ 获取属性 " + attribute + ": " + preview(value->value_or("")) + "...");
        return *value;
    } catch (const std::exception& e) {
        diag::error(std::string("❌ 获取属性失败: ") + e.what());
        return std::nullopt;
    }
}

std::vector<std::string> BrowserAutomation::get_elements_attribute(const Locator& locator,
                                                                   const std::string& attribute, double wait_time,
                                                                   std::optional<int> max_count, bool include_empty) {
    if (locator.xpath.empty() && locator.css.empty()) {
        diag::error("必须提供xpath或css定位器");
        return {};
    }
    try {
        Locator query;
        query.xpath = locator.xpath;
        query.css = locator.css;
        auto elements = find_elements_safe(query, wait_time);
        if (max_count && *max_count > 0 && elements.size() > static_cast<size_t>(*max_count))
            elements.resize(static_cast<size_t>(*max_count));
        std::vector<std::string> values;
        const bool want_text = attribute == "text" || attribute == "innerText";
        for (const auto& el : elements) {
            std::optional<std::string> value;
            if (want_text) {
                auto t = el.text();
                if (!t) throw std::runtime_error(t.error().describe());
                value = *t;
                if (text::is_blank(*value)) {
                    auto tag = el.tag_name();
                    if (!tag) throw std::runtime_error(tag.error().describe());
                    if (text::to_lower(*tag) == "input") {
                        auto v = _element_attribute(el, "value");
                        if (!v) throw std::runtime_error(v.error().describe());
                        value = *v;
                    }
                }
            } else {
                auto v = _element_attribute(el, attribute);
                if (!v) throw std::runtime_error(v.error().describe());
                value = *v;
            }
            if (value && !value->empty()) values.push_back(*value);
            else if (include_empty) values.emplace_back();
        }
        diag::info("✅ 获取到 " + std::to_string(values.size()) + " 个元素的 " + attribute + " 属性");
        return values;
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& e) {
        diag::error(std::string("❌ 获取多个元素属性失败: ") + e.what());
        return {};
    }
}

std::optional<std::string> BrowserAutomation::get_element_text(const Locator& locator, double wait_time) {
    try {
        auto el = find_element_safe(locator, wait_time);
        if (!el) return std::nullopt;
        auto tag = el->tag_name();
        if (!tag) throw std::runtime_error(tag.error().describe());
        const std::string t = text::to_lower(*tag);
        if (t == "input" || t == "textarea") {
            auto v = _element_attribute(*el, "value");
            if (!v) throw std::runtime_error(v.error().describe());
            std::string value = v->value_or("");
            diag::info("✅ 获取input元素value: " + preview(value) + "...");
            return value;
        }
        auto txt = el->text();
        if (!txt) throw std::runtime_error(txt.error().describe());
        diag::info("✅ 获取文本成功: " + preview(*txt) + "...");
        return *txt;
    } catch (const std::exception& e) {
        diag::error(std::string("❌ 获取文本失败: ") + e.what());
        return std::nullopt;
    }
}

namespace {

// Reads an attribute the way the toolkit's callers expect it (the property first).
constexpr const char* kReadAttributeScript = R"JS(
var e = arguments[0], a = String(arguments[1]);
if (!e) return null;
var n = a.toLowerCase();
if (n === 'style') { var s = e.style; return s ? (typeof s === 'string' ? s : s.cssText) : null; }
var tag = String(e.tagName || '').toUpperCase();
if ((n === 'selected' || n === 'checked') &&
    (tag === 'OPTION' || (tag === 'INPUT' && /^(checkbox|radio)$/i.test(e.type || '')))) {
  return (tag === 'OPTION' ? e.selected : e.checked) ? 'true' : null;
}
if ((tag === 'IMG' && n === 'src') || (tag === 'A' && n === 'href')) {
  var raw = e.getAttribute(n);
  return raw ? String(e[n]) : raw;
}
var p = ({'class': 'className', 'readonly': 'readOnly'})[n] || a;
var bools = ['allowfullscreen', 'allowpaymentrequest', 'allowusermedia', 'async', 'autofocus', 'autoplay',
  'checked', 'compact', 'complete', 'controls', 'declare', 'default', 'defaultchecked', 'defaultselected',
  'defer', 'disabled', 'ended', 'formnovalidate', 'hidden', 'indeterminate', 'iscontenteditable', 'ismap',
  'itemscope', 'loop', 'multiple', 'muted', 'nohref', 'nomodule', 'noresize', 'noshade', 'novalidate',
  'nowrap', 'open', 'paused', 'playsinline', 'pubdate', 'readonly', 'required', 'reversed', 'scoped',
  'seamless', 'seeking', 'selected', 'truespeed', 'typemustmatch', 'willvalidate'];
if (bools.indexOf(n) >= 0) return (e.getAttribute(a) !== null || !!e[p]) ? 'true' : null;
var prop;
try { prop = e[p]; } catch (x) { prop = undefined; }
var v = (prop === undefined || prop === null || typeof prop === 'object' || typeof prop === 'function')
  ? e.getAttribute(a) : prop;
return v === null || v === undefined ? null : String(v);
)JS";

}  // namespace

webdriver::Result<std::optional<std::string>> BrowserAutomation::_element_attribute(const webdriver::Element& element,
                                                                                     const std::string& name) const {
    auto session = driver();
    if (!session) return no_driver_error();
    auto r = session->execute(kReadAttributeScript, {element, name});
    if (!r) return r.error();
    if (r->is_null()) return std::optional<std::string>();
    return std::optional<std::string>(r->text());
}

namespace {

// The state function both state scripts share: [displayed, width, height, enabled] of an element;
// displayed follows the browser's own test for page elements (an option or optgroup as its
// select).
constexpr const char* kStateFunction = R"JS(
function stateOf(el) {
  if (!el || !el.isConnected) return [false, 0, 0, false];
  var box = el.getBoundingClientRect();
  var enabled = !(el.matches && el.matches(':disabled'));
  var tested = el;
  var tag = String(el.tagName || '').toUpperCase();
  if (tag === 'OPTION' || tag === 'OPTGROUP') tested = el.closest('select') || el;
  function shown(e) {
    var t = String(e.tagName || '').toUpperCase();
    if (t === 'INPUT' && String(e.type || '').toLowerCase() === 'hidden') return false;
    if (t === 'NOSCRIPT') return false;
    var cs = getComputedStyle(e);
    if (cs.visibility === 'hidden' || cs.visibility === 'collapse') return false;
    for (var a = e; a && a.nodeType === 1; a = a.parentElement) {
      var s = getComputedStyle(a);
      if (s.display === 'none') return false;
      if (parseFloat(s.opacity) === 0) return false;
    }
    var b = e.getBoundingClientRect();
    if (b.width > 0 && b.height > 0) return true;
    var all = e.getElementsByTagName('*');
    for (var i = 0; i < all.length; i++) {
      var c = all[i].getBoundingClientRect();
      if (c.width > 0 && c.height > 0) return true;
    }
    return false;
  }
  return [shown(tested), box.width, box.height, enabled];
}
)JS";

// Answers the state of arguments[0].
const std::string kElementStateScript = std::string(kStateFunction) + "return stateOf(arguments[0]);";

// The first element an XPath (arguments[0]) matches in document order, its state and, when it
// passes the hidden-or-empty test, the smooth scroll into view that a click starts with:
// [element, state, scrolled, scroll error]. Null when nothing matches, the first match is not an
// element or the expression does not parse: the WebDriver look-up then answers as it would.
const std::string kLocateForClickScript = std::string(kStateFunction) + R"JS(
var el;
try {
  el = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
} catch (e) { return null; }
if (!el || el.nodeType !== 1) return null;
var st = stateOf(el);
if (!st[0] || !(st[1] > 0) || !(st[2] > 0)) return [el, st, false, ''];
try {
  el.scrollIntoView({behavior: 'smooth', block: 'center'});
} catch (e) { return [el, st, false, String(e && e.message || e)]; }
return [el, st, true, ''];
)JS";

}  // namespace

namespace {

BrowserAutomation::ElementState state_of(const Json& v) {
    BrowserAutomation::ElementState state;
    if (!v.is_array() || v.size() != 4) return state;
    state.readable = true;
    state.shown = v[0].is_boolean() && v[0].get<bool>();
    state.width = v[1].is_number() ? v[1].get<double>() : 0;
    state.height = v[2].is_number() ? v[2].get<double>() : 0;
    state.enabled = v[3].is_boolean() && v[3].get<bool>();
    return state;
}

}  // namespace

BrowserAutomation::ElementState BrowserAutomation::_element_state(const webdriver::Element& element) {
    auto session = driver();
    if (!session || element.empty()) return {};
    auto r = session->execute(kElementStateScript, {element});
    return r ? state_of(r->json()) : ElementState{};
}

std::optional<BrowserAutomation::LocatedForClick> BrowserAutomation::_locate_for_click(const std::string& xpath) {
    if (xpath.empty()) return std::nullopt;
    _check_abort();
    auto session = driver();
    if (!session) return std::nullopt;
    auto r = session->execute(kLocateForClickScript, {xpath});
    if (!r || !r->is_list() || r->size() != 4) return std::nullopt;
    auto el = r->at(0).element();
    if (!el) return std::nullopt;
    LocatedForClick found{*el, state_of(r->at(1).json()), r->at(2).json() == true, r->at(3).text()};
    return found;
}

bool BrowserAutomation::_is_hidden_or_empty(const webdriver::Element& element) {
    auto shown = element.displayed();
    if (!shown || !*shown) return true;
    auto rect = element.rect();
    if (!rect) return true;
    return rect->width <= 0 || rect->height <= 0;
}

}  // namespace quorrel
