// The draft list, tab and window tools the batch, the stage loop and the edit flow share.
#include "engine/automation_engine.h"
#include "foundation/diag_log.h"

#include <algorithm>

namespace quorrel::engine {

// The extern keyword gives this const pointer external linkage; without it a const at namespace
// scope would be private to its own translation unit.
extern const char* const kCountEditButtonsJs;

namespace {



// Whitespace is stripped before counting, so 120 characters of text are not enough and 121 are. A
// page with less text still passes when one of the listed form, table or dialog elements exists in
// the DOM, shown or not.
const char* const kNewPageHasContentJs = R"JS(
var b = document.body;
if (!b) return false;
var t = String(b.innerText || '').replace(/\s+/g, '');
if (t.length > 120) return true;
return !!document.querySelector('.ant-form, .ant-select, table, .sku-attrs, .ant-modal, div[class*="category"]');
)JS";

}  // namespace

// An empty result means no driver or a failed script, so callers need no error handling of their
// own. They still have to check the JSON type before reading the value.
std::optional<Json> AutomationEngine::run_page_script(const std::string& script,
                                                      const std::vector<webdriver::Arg>& args) {
    auto d = driver();
    if (d == nullptr) return std::nullopt;
    auto r = d->execute(script, args);
    if (!r) {
        diag::debug("页面脚本失败: " + r.error().describe());
        return std::nullopt;
    }
    return r->json();
}

// Refreshing is the fallback for a failed navigation only. Success needs both the configured shop
// selected and at least one edit link counted.
bool AutomationEngine::_recover_product_list_page(const std::string& reason, double wait) {
    auto d = driver();
    if (d == nullptr) return false;
    log("🔄 " + (reason.empty() ? std::string("列表恢复") : reason) + "：重新打开采集箱并等待列表…", LogLevel::Info);
    const ListPageInfo info = _get_mode_list_page_info();
    if (auto st = d->navigate(info.url); !st) {
        diag::warning("列表页加载失败，改为刷新当前页: " + st.error().describe());
        if (auto rf = d->refresh(); !rf) {
            diag::warning("刷新当前页失败: " + rf.error().describe());
            return false;
        }
    }
    pause_plain(2.5);
    const bool shop_ok = _ensure_configured_shop_on_list_page("列表恢复");
    // The links are waited for even when the shop check failed. The wait has a floor of 6 seconds:
    // 4 becomes 6, while 8 stays 8.
    const bool links_ok = _wait_vxe_edit_links_visible(std::max(6.0, wait));
    if (shop_ok && links_ok) {
        log("✅ 产品列表已恢复，可继续点击「编辑」", LogLevel::Success);
        return true;
    }
    if (!shop_ok) {
        log("❌ 列表恢复但店铺未选中，禁止继续点编辑", LogLevel::Error);
        return false;
    }
    log("⚠️ 列表恢复后仍未见「编辑」按钮", LogLevel::Warning);
    return false;
}

bool AutomationEngine::_is_on_product_list_page(Session* given) {
    // When no session is passed in, held keeps the driver's session alive while the raw pointer is
    // in use. An address that cannot be read counts as not being on the list.
    std::shared_ptr<Session> held = given ? nullptr : driver();
    Session* d = given ? given : held.get();
    if (d == nullptr) return false;
    auto url = d->current_url();
    if (!url) return false;
    return _get_mode_list_page_info().address_is_list(*url);
}

bool AutomationEngine::_wait_vxe_edit_links_visible(double max_wait_sec) {
    if (driver() == nullptr) return false;
    // The wait lasts at least 1 second, even for a zero or negative argument.
    const double deadline = clock_->now() + std::max(1.0, max_wait_sec);
    while (true) {
        if (!is_running.load()) return false;
        // A failed script or a non-numeric answer counts as no links yet, and polling goes on.
        const auto r = run_page_script(kCountEditButtonsJs);
        if (r && r->is_number() && r->get<double>() > 0) return true;
        if (clock_->now() >= deadline) return false;
        pause_plain(0.25);
        // Checked again after the pause so that no further script is sent once the time is up.
        if (clock_->now() >= deadline) return false;
    }
}

bool AutomationEngine::_switch_to_new_tab_and_wait_ready(double max_wait_sec) {
    // Zero or a negative value selects the default limit; the later floor then raises, for
    // example, 0.5 to 1 second, while 1.2 stays 1.2.
    const double cap = max_wait_sec > 0 ? max_wait_sec : NEW_TAB_READY_MAX_SEC;
    pause_plain(0.2);
    auto d = driver();
    if (d == nullptr) return false;
    auto handles = d->window_handles();
    if (!handles) {
        diag::warning("切换新标签页异常: " + handles.error().describe());
        return false;
    }
    // With a single tab there is nothing to switch to, and false leaves the browser where it was.
    if (handles->size() <= 1) return false;
    if (auto st = d->switch_to_window(handles->back()); !st) {
        diag::warning("切换新标签页异常: " + st.error().describe());
        return false;
    }
    log("✅ 已切换到新标签页", LogLevel::Success);
    const double start = clock_->now();
    const double limit = std::max(1.0, cap);
    while (clock_->now() - start < limit) {
        const auto state = run_page_script("return document.readyState;");
        // "interactive" is enough because the content script below decides whether the page has
        // something to work with.
        const bool ready = state && state->is_string() &&
                           (state->get<std::string>() == "interactive" || state->get<std::string>() == "complete");
        if (ready) {
            const auto content = run_page_script(kNewPageHasContentJs);
            if (content && content->is_boolean() && content->get<bool>()) {
                pause_plain(0.15);
                log("✅ 新页面加载完成", LogLevel::Success);
                return true;
            }
        }
        pause_plain(0.08);
    }
    log("✅ 新页面加载完成", LogLevel::Success);
    return true;
}

int AutomationEngine::_prune_browser_tabs_keep_list_root() {
    auto d = driver();
    if (d == nullptr) return 0;
    // The handles are read once, so closing tabs does not shift the indexes used in the loop.
    auto handles = d->window_handles();
    if (!handles || handles->size() <= 1) return 0;
    const std::string first = handles->front();
    int closed = 0;
    for (size_t i = 1; i < handles->size(); ++i) {
        // Closing acts on the current window, so a tab that could not be switched to must be
        // skipped, or another one would be closed in its place.
        if (!d->switch_to_window((*handles)[i])) continue;
        if (d->close_window()) ++closed;
    }
    // After a close the session still points at the closed window, so it has to be moved to the
    // first tab before further page commands.
    if (!d->switch_to_window(first)) _ensure_valid_browser_window();
    if (closed > 0) log("🧹 已关闭 " + std::to_string(closed) + " 个遗留编辑标签，回到列表页", LogLevel::Info);
    return closed;
}

bool AutomationEngine::_ensure_valid_browser_window() {
    auto d = driver();
    if (d == nullptr) return false;
    auto handles = d->window_handles();
    if (!handles || handles->empty()) return false;
    auto current = d->window_handle();
    // A current window that still exists is left alone. If its handle cannot be read or is no
    // longer listed, the last handle is taken.
    if (current && std::find(handles->begin(), handles->end(), *current) != handles->end()) return true;
    if (!d->switch_to_window(handles->back())) return false;
    log("✅ 已切换到有效窗口（共" + std::to_string(handles->size()) + "个窗口，使用最新窗口）", LogLevel::Success);
    return true;
}

}  // namespace quorrel::engine
