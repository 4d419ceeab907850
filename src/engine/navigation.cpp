// The step 识别是否成功跳转: after the list's 编辑 click, find out what the ERP opened (the
// category-mapping page, a 编辑分类 control or the 提示 dialog to click first, or the product edit
// page itself) and move the browser there. Its result tells the stage loop whether the rest of
// stage 1 (the mapping-page steps) is needed.
#include "engine/automation_engine.h"
#include "engine/edit_flow_util.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"
#include "foundation/dom_probes.h"

#include <stdexcept>

namespace quorrel::engine {

using namespace edit_flow;

namespace {

// The conditions on title, footer and button hang on the same dialog wrapper, so a button of the
// same name in a differently titled dialog does not match. Wrappers styled display: none are
// excluded because a closed dialog can remain in the DOM.
const char* const kTipModalEditCategoryXpath =
    "//div[contains(@class,'ant-modal-wrap')][not(contains(@style,'display: none'))]"
    "[.//div[contains(@class,'ant-modal-title')][normalize-space()='提示']]"
    "//div[contains(@class,'ant-modal-footer')]//button[contains(@class,'ant-btn-primary')]"
    "[.//span[normalize-space()='编辑分类']]";

// These XPaths serve to detect the control outside as well as inside a dialog; clicking works from
// the targets chosen in _click_edit_category_button.
const std::vector<std::string>& edit_category_control_xpaths() {
    static const std::vector<std::string> v = {
        "//button[.//span[normalize-space()='编辑分类']]",
        "//span[normalize-space()='编辑分类']/ancestor::button[1]",
        "//a[contains(normalize-space(.),'编辑分类')]",
        "//span[contains(@class,'link') and contains(normalize-space(),'编辑分类')]",
    };
    return v;
}

// Tried in order: the button of the 提示 dialog first, then a primary button with the same label in
// another open dialog.
const std::vector<std::string>& builtin_edit_category_targets() {
    static const std::vector<std::string> v = {
        kTipModalEditCategoryXpath,
        "//div[contains(@class,'ant-modal-wrap')][not(contains(@style,'display: none'))]"
        "//button[contains(@class,'ant-btn-primary')][.//span[normalize-space()='编辑分类']]",
    };
    return v;
}

// The navigation step's wait: the record's wait_time when it is a non-zero number, else the
// dispatcher's wait when non-zero, else 3. *bad is set when the record's value is unreadable.
double navigation_wait(const Json& step_config, double given, bool* bad) {
    // A record value of 0 with a given wait of 5 yields 5, and 0 for both yields 3. An unreadable
    // record value yields 3 whatever was given; the full/haituo step turns it into an exception,
    // the self step carries on with 3.
    auto n = field_number(step_config, "wait_time", bad);
    if (n && *n != 0) return *n;
    if (bad && *bad) return 3;
    return given != 0 ? given : 3;
}

}  // namespace

bool AutomationEngine::_tip_modal_edit_category_visible(Session* d) {
    try {
        return any_displayed(d, kTipModalEditCategoryXpath);
    } catch (const std::exception&) {
        // A failed probe counts as no dialog, so the caller's polling can continue.
        return false;
    }
}

bool AutomationEngine::_edit_category_button_visible(Session* d) {
    if (d == nullptr) return false;
    // Most rounds find none of these controls, and an implicit wait would be paid for each missing
    // XPath.
    auto zero = _dom_probe_zero_implicit_wait();
    for (const auto& x : edit_category_control_xpaths()) {
        try {
            if (any_displayed(d, x)) return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

// Tries each target in turn and each displayed match within it, and stops at the first click that
// reports success. Exceptions other than a stop only end the attempt on the current target.
bool AutomationEngine::_click_edit_category_button(Session* d, const std::string& locator,
                                                   const std::string& fallback_locator) {
    if (d == nullptr) return false;
    std::vector<std::string> targets;
    for (const std::string& t : {locator, fallback_locator})
        if (!text::trim(t).empty()) targets.push_back(text::trim(t));
    // The built-in targets are used only when both configured XPaths are blank; one configured
    // XPath replaces the whole built-in list.
    if (targets.empty()) targets = builtin_edit_category_targets();

    for (const auto& target : targets) {
        try {
            auto found = d->find_all(webdriver::By::xpath(target));
            if (!found) continue;
            for (const auto& el : *found) {
                auto shown = el.displayed();
                // Hidden matches are passed over, as are elements whose display state cannot be
                // read.
                if (!shown || !*shown) continue;
                (void)d->execute("arguments[0].scrollIntoView({block:'center', inline:'nearest'});", {el});
                pause_plain(0.05);
                // The ordinary click comes first because it behaves like a user's click, but it
                // fails when something covers the element. The script click that follows is not
                // stopped by an overlay.
                if (el.click()) {
                    log("✅ 已点击「编辑分类」", LogLevel::Success);
                    return true;
                }
                if (d->execute("arguments[0].click(); return true;", {el})) {
                    log("✅ 已点击「编辑分类」（JS）", LogLevel::Success);
                    return true;
                }
                // The element may have gone stale when the page redrew itself, so the same XPath
                // is looked up again and its first match is clicked by script.
                const auto again = find_elements_safe(target, 2);
                if (!again.empty() && d->execute("arguments[0].click(); return true;", {again.front()})) {
                    log("✅ 已点击「编辑分类」（备用 JS）", LogLevel::Success);
                    return true;
                }
            }
        } catch (const AutomationAborted&) {
            throw;
        } catch (const std::exception& e) {
            diag::debug(std::string("点击「编辑分类」目标失败: ") + e.what());
        }
    }
    return false;
}

void AutomationEngine::_mark_category_mapping_ready_from_driver(Session* d) {
    if (d == nullptr) return;
    // A false answer is stored too and replaces an older true. _wait_category_mapping_page takes
    // the flag out and skips its own wait when it is true.
    product_data["_category_mapping_fast_ready"] = attributes()._category_mapping_fast_ready(d);
}

// Returns ok to go on with the mapping steps, skip_remaining when the product edit page is already
// open, and failed when the list click did not succeed, the browser is gone, the run was stopped
// or the control could not be clicked.
StepResult AutomationEngine::_run_self_recognize_edit_navigation(const Json& step_config, const std::string& locator,
                                                                 const std::string& fallback_locator,
                                                                 double wait_time) {
    if (!flag(product_data, "_product_list_edit_ok")) {
        log("❌ 上一步未成功打开编辑页，不能视为跳转成功", LogLevel::Error);
        return StepResult::failed;
    }
    if (!driver()) {
        log("❌ 浏览器未连接", LogLevel::Error);
        return StepResult::failed;
    }
    bool bad = false;
    const double w = navigation_wait(step_config, wait_time, &bad);
    // The polling time is w plus 2.5, held between 2.5 and 5 seconds: a wait of 1 gives 3.5 and
    // the default of 3 gives 5.
    const double cap = std::max(2.5, std::min(w + 2.5, 5.0));

    _ensure_valid_browser_window();
    try {
        auto d0 = driver();
        if (d0 && tab_count(d0.get()) > 1 && switch_to_newest_tab(d0.get())) log("✅ 已切换到新标签页", LogLevel::Success);
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception&) {
    }

    auto zero = _dom_probe_zero_implicit_wait();
    const double deadline = clock_->now() + cap;
    while (clock_->now() < deadline) {
        if (!is_running.load()) return StepResult::failed;
        // Repeated each round because the window in use can close while the ERP is opening pages.
        _ensure_valid_browser_window();
        if (!driver()) return StepResult::failed;
        (void)attributes()._switch_to_tab_with_category_mapping(true);
        auto d = driver();
        if (!d) {
            pause_plain(0.1);
            continue;
        }
        const bool on_url = attributes()._is_modify_category_page_url(d.get());
        // The mapping-page tests come before the search for the 编辑分类 control, so the control is
        // not clicked when the browser is already on that page.
        if (on_url || flag(attributes()._category_mapping_ui_js(d.get()), "saveBtn")) {
            log("✅ 已在分类映射页，继续阶段1", LogLevel::Success);
            _mark_category_mapping_ready_from_driver(d.get());
            return StepResult::ok;
        }
        if (attributes()._category_mapping_fast_ready(d.get())) {
            log("✅ 已在分类映射页（modifyCategory 快速通道），继续阶段1", LogLevel::Success);
            _mark_category_mapping_ready_from_driver(d.get());
            return StepResult::ok;
        }
        if (attributes()._is_modify_category_page_url(d.get()) || attributes()._category_mapping_page_visible(d.get())) {
            log("✅ 已在分类映射页（无需「编辑分类」弹窗），继续阶段1", LogLevel::Success);
            _mark_category_mapping_ready_from_driver(d.get());
            return StepResult::ok;
        }
        if (_edit_category_button_visible(d.get())) {
            log("🔀 检测到「编辑分类」，进入分类映射页…", LogLevel::Info);
            // A failed click ends the step at once; the loop does not come round to try it again.
            if (!_click_edit_category_button(d.get(), locator, fallback_locator)) return StepResult::failed;
            pause_plain(0.12);
            auto d2 = driver();
            if (d2 && tab_count(d2.get()) > 1) (void)_switch_to_new_tab_and_wait_ready(1.2);
            (void)attributes()._switch_to_tab_with_category_mapping(true);
            auto d3 = driver();
            // Looked at once after the click, and ok is returned either way. When the page is not
            // there yet no ready flag is stored, and the waiting is left to a later step.
            if (d3 && (attributes()._is_modify_category_page_url(d3.get()) ||
                       flag(attributes()._category_mapping_ui_js(d3.get()), "saveBtn") ||
                       attributes()._category_mapping_page_min_ready(d3.get()))) {
                log("✅ 分类映射页已打开，继续阶段1", LogLevel::Success);
                _mark_category_mapping_ready_from_driver(d3.get());
            }
            return StepResult::ok;
        }
        // The edit page is probed last, after the category signs have been ruled out.
        // skip_remaining passes over the mapping steps, and the two flags record in product_data
        // that the edit page is open.
        if (_probe_product_edit_page_ready(d.get())) {
            log("✅ 已在产品编辑页，跳过分类映射相关步骤", LogLevel::Success);
            product_data["_edit_page_ready"] = true;
            product_data["title_fetch_fast"] = true;
            return StepResult::skip_remaining;
        }
        pause_plain(0.12);
    }
    // Running out of time is not a failure here, because the following mapping steps can still
    // wait for the page.
    log("✅ 未出现「编辑分类」弹窗，继续等待分类映射页后续步骤", LogLevel::Success);
    return StepResult::ok;
}

// Watches only for the 提示 dialog. When it does not appear, this method returns skip_remaining,
// whereas the self step returns ok after its timeout.
StepResult AutomationEngine::_run_full_haituo_recognize_edit_navigation(const Json& step_config,
                                                                        const std::string& locator,
                                                                        const std::string& fallback_locator,
                                                                        double wait_time) {
    if (!flag(product_data, "_product_list_edit_ok")) {
        log("❌ 上一步未成功点击列表「编辑」", LogLevel::Error);
        return StepResult::failed;
    }
    if (!driver()) {
        log("❌ 浏览器未连接", LogLevel::Error);
        return StepResult::failed;
    }
    bool bad = false;
    const double w = navigation_wait(step_config, wait_time, &bad);
    // An unreadable wait_time stops the step here, before any page is probed or clicked.
    if (bad)
        throw std::invalid_argument("could not convert wait_time to float: '" + field_text(step_config, "wait_time") +
                                    "'");
    // The dialog wait is held between 1.2 and 4 seconds and the mapping wait, w plus 1.5, between
    // 4 and 6. A w of 3 gives 3 and 4.5; a w of 10 gives 4 and 6.
    const double dialog_wait = std::max(1.2, std::min(w, 4.0));
    const double mapping_wait = std::max(4.0, std::min(w + 1.5, 6.0));

    log("🔍 等待「编辑分类」提示弹窗…", LogLevel::Info);
    {
        // The block limits the lifetime of this object to the dialog search, so it is gone before
        // the final tab switch below.
        auto zero = _dom_probe_zero_implicit_wait();
        try {
            const double deadline = clock_->now() + dialog_wait;
            while (clock_->now() < deadline) {
                if (!is_running.load()) return StepResult::failed;
                auto d = driver();
                if (d && _tip_modal_edit_category_visible(d.get())) {
                    log("🔀 检测到「提示」弹窗，点击「编辑分类」…", LogLevel::Info);
                    if (!_click_edit_category_button(d.get(), locator, fallback_locator)) {
                        log("❌ 点击弹窗内「编辑分类」失败", LogLevel::Error);
                        return StepResult::failed;
                    }
                    pause_plain(0.1);
                    auto d2 = driver();
                    if (d2 && tab_count(d2.get()) > 1) (void)_switch_to_new_tab_and_wait_ready(2.5);
                    // If the mapping tab is found at once, its readiness is stored for the next
                    // step. Otherwise the full page wait runs here, and only its failure makes the
                    // step fail.
                    if (attributes()._switch_to_tab_with_category_mapping(true)) {
                        auto d3 = driver();
                        _mark_category_mapping_ready_from_driver(d3.get());
                    } else if (!_wait_category_mapping_page(driver().get(), mapping_wait)) {
                        log("❌ 点击「编辑分类」后未进入分类映射页", LogLevel::Error);
                        return StepResult::failed;
                    }
                    return StepResult::ok;
                }
                pause_plain(0.12);
            }
        } catch (const AutomationAborted&) {
            throw;
        } catch (const std::exception& e) {
            diag::debug(std::string("等待「提示」弹窗异常: ") + e.what());
        }
    }
    log("✅ 未出现「编辑分类」弹窗，跳过阶段1后续，直接进入阶段2", LogLevel::Success);
    // The edit page may have opened in its own tab, so the browser is moved there before stage 2.
    // Apart from a stop, trouble with the switch does not change the result.
    try {
        auto d = driver();
        if (d && tab_count(d.get()) > 1) (void)_switch_to_new_tab_and_wait_ready(2.5);
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception&) {
    }
    return StepResult::skip_remaining;
}

}  // namespace quorrel::engine
