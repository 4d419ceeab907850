// The batch run: start-up, one product after another from the configured list row, the
// reaction to each product's result word (row moves, browser restart, list recovery, the
// edit-failure cap), learned fields and clean-up.
#include "engine/automation_engine.h"
#include "engine/dynamic_value.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "services/coze_workflow.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <malloc.h>
#include <system_error>

namespace quorrel::engine {

namespace fs = std::filesystem;

namespace {

std::string rule_line() { return std::string(60, '='); }

constexpr int kEditFailureCap = 8;

// A whole number from a setting (`fallback` when absent), or nothing when it is not one.
std::optional<long long> whole_setting(const Json& config, const char* key, long long fallback) {
    auto it = config.find(key);
    if (it == config.end()) return fallback;
    // A key that is present but null counts as invalid, not as absent: the caller gets nothing and
    // logs its warning, while a missing key takes the fallback without a word.
    if (it->is_null()) return std::nullopt;
    if (it->is_string()) return value::parse_whole_number(text::trim(it->get<std::string>()));
    return value::to_whole_number(*it);
}

// Pads with a leading zero so that joined date and time parts keep a fixed width: 7 gives "07", 12
// gives "12".
std::string two_digits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

}  // namespace

// Returns ok once the batch loop has returned, even if single products failed in it; failed stands
// for a start-up that did not succeed, an empty step list or an exception, and stopped for an
// AutomationAborted that reached this level. Whatever the ending, control falls through to the
// learned-field save, the clean-up and the reset of is_running.
RunResult AutomationEngine::run() {
    // Must be true before any work begins: the workflow scope below, the product loop and the
    // browser's abort check all read false as a request to stop.
    is_running = true;
    // The shared workflow client's calls end on this run's stop; the check goes with the run.
    const services::CozeStopScope workflow_stop(services::coze_workflow_client(), [this] { return !is_running.load(); });
    _jilupaicha_discard_current = false;
    log_buffers_.clear_run();
    log_buffers_.clear_product();

    RunResult result = RunResult::ok;
    try {
        log(rule_line(), LogLevel::Info);
        log("🚀 开始自动化任务", LogLevel::Success);
        log(rule_line(), LogLevel::Info);

        if (!initialize_components()) {
            result = RunResult::failed;
        } else {
            _setup_jilupaicha_recorder();
            neighbours_.on_run_start();

            // Run date and time parts; the per-product main-image root.
            const std::time_t now = clock_->wall_time();
            std::tm tm{};
            localtime_r(&now, &tm);
            // tm_mon counts from 0, hence the + 1. A run started on 5 March at 09:07 gets "0305"
            // here and "0907" in the next line.
            _session_main_date_part = two_digits(tm.tm_mon + 1) + two_digits(tm.tm_mday);
            _session_main_hhmm = two_digits(tm.tm_hour) + two_digits(tm.tm_min);
            try {
                fs::path root = _resolve_main_images_local_root();
                // A directory that already exists is no error; one that cannot be created throws
                // and leads to the fallback below.
                fs::create_directories(root);
                _main_images_local_root = fs::absolute(root);
                log("📁 主图本地根目录: " + _main_images_local_root.string() + " （子目录 " + _session_main_date_part +
                        "/HHMM序号/1～6.jpg，最后再上传图床）",
                    LogLevel::Success);
            } catch (const std::exception& e) {
                log(std::string("⚠️ 主图本地根目录不可用，改用程序目录下 product_main_images: ") + e.what(),
                    LogLevel::Warning);
                // The error_code overloads keep a file system failure in the fallback from
                // throwing, which would otherwise end the run through the outer handler.
                std::error_code ec;
                _main_images_local_root = fs::current_path(ec) / "product_main_images";
                fs::create_directories(_main_images_local_root, ec);
            }

            if (steps.empty()) {
                log("❌ 未找到步骤配置文件！", LogLevel::Error);
                log("请确认程序目录下有当前模式的阶段步骤文件（如 阶段1.json、全托管阶段1.json、海托阶段1.json）",
                    LogLevel::Info);
                result = RunResult::failed;
            } else {
                _run_product_batch();
                result = RunResult::ok;
            }
        }
    } catch (const AutomationAborted&) {
        // Caught ahead of the general handler so that a stop is not logged and returned as a
        // failure.
        result = RunResult::stopped;
    } catch (const std::exception& e) {
        log(std::string("❌ 自动化任务异常: ") + e.what(), LogLevel::Error);
        diag::error(std::string("自动化任务异常: ") + e.what());
        result = RunResult::failed;
    }

    // Runs after a stop or a failure too, so fields learned before it are still written. It has
    // its own try because an exception here would skip cleanup() and leave is_running true.
    try {
        attributes()._flush_learned_fields_to_disk();
    } catch (const std::exception& e) {
        diag::warning(std::string("学习映射保存失败: ") + e.what());
    }
    cleanup();
    is_running = false;
    return result;
}

// Makes product_count attempts, not product_count successes. start_position is the list row to
// open: a success leaves it alone, because the saved draft leaves the list and the next one moves
// up, while a failure replaces it with the row returned by the bump. Starting at row 3, a success
// keeps row 3 for the second product; if that one fails and the bump returns 4, the third opens
// row 4.
void AutomationEngine::_run_product_batch() {
    long long product_count = 1;
    if (auto n = whole_setting(config, "product_count", 1)) {
        product_count = *n;
    } else {
        log("⚠️ 产品编辑数量配置无效，默认处理1个产品", LogLevel::Warning);
    }
    long long start_position = 1;
    if (auto n = whole_setting(config, "start_position", 1)) {
        start_position = *n;
    } else {
        log("⚠️ 起始位置配置无效，默认从第1个开始", LogLevel::Warning);
    }
    log("📦 批量处理配置: 共 " + std::to_string(product_count) + " 个产品", LogLevel::Success);
    log("📍 从列表第 " + std::to_string(start_position) +
            " 行开始；保存成功的草稿会离开列表，下一个草稿顶到同一行，失败时行号加一",
        LogLevel::Info);

    _browser_recovery_count = 0;
    _consecutive_edit_failures = 0;
    _list_row_cursor = static_cast<int>(start_position);

    // A browser that went away during a product (crashed or killed) cannot reload the list: it is
    // restarted first (the restart opens the list itself), so the rest of the batch goes on.
    const auto browser_lost = [this] { return browser && !browser->is_browser_connected(); };
    const auto recover_list = [&](const std::string& reason, double wait) {
        if (!browser_lost()) {
            _recover_product_list_page(reason, wait);
            return;
        }
        log("⚠️ 浏览器已断开（" + reason + "），重启浏览器后继续", LogLevel::Warning);
        _restart_browser_session("浏览器连接已断开");
    };

    for (long long i = 1; i <= product_count; ++i) {
        const std::string idx = std::to_string(i);
        const std::string count = std::to_string(product_count);
        if (!is_running.load()) {
            log("⚠️ 用户主动停止，退出批量处理", LogLevel::Warning);
            break;
        }
        // The cursor can only push the start row forward. With start row 3, a cursor of 5 moves
        // the start to 5, while a cursor of 2 or 3 changes nothing.
        if (_list_row_cursor > start_position) {
            _log_start_position_trace(start_position, _list_row_cursor, "沿用已跳过的列表行",
                                      static_cast<int>(i));
            start_position = _list_row_cursor;
        }
        // run_single_product() takes no row argument, so the current row is published in config,
        // as text, before each call. From here on the setting holds the row in work, not the one
        // the batch began with.
        config["start_position"] = std::to_string(start_position);
        log("🎯 开始处理第 " + idx + "/" + count + " 个产品", LogLevel::Success);
        log("📍 当前起始位置: 第 " + std::to_string(start_position) + " 个", LogLevel::Info);

        log_buffers_.clear_product();
        _session_product_seq = static_cast<int>(i);

        _start_jilupaicha_recording();
        ProductResult pr;
        try {
            pr = run_single_product();
        } catch (...) {
            // The recording has to end on this path as well, whatever the exception type, before
            // the rethrow carries a stop or an error up to run().
            _stop_jilupaicha_recording();
            throw;
        }
        _stop_jilupaicha_recording();
        // The product's pictures, pages and texts are freed: the allocator hands the free pages
        // of its heaps back to the system, so a long batch does not keep each product's peak.
        ::malloc_trim(0);

        // A product cut short by a stop ends the batch where it stands: no failure handling (row,
        // failed link, tab clean-up, list reload) for what the user stopped.
        if (pr == ProductResult::stopped || (pr != ProductResult::ok && !is_running.load())) {
            log("⏹️ 用户停止，批量任务已结束", LogLevel::Warning);
            break;
        }
        // A break inside the switch leaves only the switch, so this flag carries the wish to end
        // the whole batch out to the loop.
        bool leave = false;
        switch (pr) {
            case ProductResult::ok:
                log("✅ 第 " + idx + "/" + count + " 个产品处理完成", LogLevel::Success);
                // Only a success resets the count here. Four edit failures, one save failure and
                // four more edit failures therefore reach the cap of 8.
                _consecutive_edit_failures = 0;
                break;
            case ProductResult::save_failed:
                log("❌ 第 " + idx + " 个产品发布/保存失败，跳过当前链接并重启浏览器", LogLevel::Error);
                start_position = _bump_start_position_after_failed_product("保存失败", static_cast<int>(i));
                // Restarts even a browser that is still connected, unlike the other failures,
                // which restart only a lost one. The list recovery that follows runs whether or
                // not the restart succeeded, for example when its limit is used up.
                _restart_browser_session("发布/保存失败");
                _recover_product_list_page("保存失败后", 14.0);
                break;
            case ProductResult::prerequisite_failed:
                log("❌ 第 " + idx + " 个产品前置条件未满足（店铺/属性模板/海关等），已跳过", LogLevel::Error);
                start_position = _bump_start_position_after_failed_product("前置条件失败", static_cast<int>(i));
                recover_list("前置失败后", 14.0);
                break;
            case ProductResult::edit_failed:
                log("❌ 第 " + idx + " 个产品未打开编辑页，已跳过", LogLevel::Error);
                ++_consecutive_edit_failures;
                // The eighth failure leaves before the row is moved and the list reloaded, since
                // no further product will use either.
                if (_consecutive_edit_failures >= kEditFailureCap) {
                    log("⚠️ 连续 8 次打不开编辑页，停止批量。不再回到第 1 行，避免把已失败的链接再跑一遍",
                        LogLevel::Error);
                    leave = true;
                    break;
                }
                start_position = _bump_start_position_after_failed_product("编辑页未打开", static_cast<int>(i));
                recover_list("编辑页未打开后", 12.0);
                break;
            default:
                log("❌ 第 " + idx + " 个产品处理失败", LogLevel::Error);
                start_position = _bump_start_position_after_failed_product("流程未完成", static_cast<int>(i));
                // With the connection gone there are no tabs to tidy, so this path goes straight
                // to the restart.
                if (browser_lost()) {
                    recover_list("流程未完成", 12.0);
                    break;
                }
                try {
                    _prune_browser_tabs_keep_list_root();
                } catch (const AutomationAborted&) {
                    // A stop must still reach run(). Other errors from the tab clean-up are
                    // dropped, because the list reload below is attempted anyway.
                    throw;
                } catch (const std::exception&) {
                }
                _recover_product_list_page("流程未完成", 12.0);
                break;
        }
        if (leave) break;
        if (pr != ProductResult::ok) {
            log("⚠️ 本商品未成功保存，批量仍继续（下一任务: 第 " + std::to_string(i + 1) + "/" + count +
                    " 个，列表起始行: 第 " + std::to_string(start_position) + " 个）",
                LogLevel::Warning);
        }
        if (i < product_count) {
            log("⏳ " + std::to_string(step_wait_time) + " 秒后处理第 " + std::to_string(i + 1) +
                    " 个产品（列表第 " + std::to_string(start_position) + " 行）",
                LogLevel::Info);
            // The wait returns false when it was cut short by a stop; the last product has no wait
            // after it.
            if (!_sleep_interruptible(step_wait_time)) {
                log("⏹️ 用户停止，批量任务已结束", LogLevel::Warning);
                break;
            }
        }
    }

    log("", LogLevel::Info);
    log(rule_line(), LogLevel::Info);
    log("🎉 批量处理完成！共处理 " + std::to_string(product_count) + " 个产品", LogLevel::Success);
    log(rule_line(), LogLevel::Info);
}

// Returns true only when the browser has started and reached the product list again. A used-up
// limit, a failed start or navigation and ordinary exceptions give false, while a stop passes
// through as AutomationAborted.
bool AutomationEngine::_restart_browser_session(const std::string& reason) {
    int max_recoveries = 10;
    {
        auto it = config.find("browser_recovery_max");
        if (it != config.end() && !it->is_null()) {
            if (it->is_string()) {
                const std::string t = text::trim(it->get<std::string>());
                // Text "0" is tested by itself because the branch after it accepts only positive
                // numbers: "0" refuses every restart, "3" allows three, and "-2" or text that is
                // no number keeps the default of 10.
                if (t == "0") {
                    max_recoveries = 0;
                } else if (auto n = value::parse_whole_number(t); n && *n > 0) {
                    max_recoveries = static_cast<int>(*n);
                }
            } else if (auto n = value::to_whole_number(*it); n && *n > 0) {
                max_recoveries = static_cast<int>(*n);
            }
        }
    }
    // With a limit of 10, the tenth restart still passes at a count of 9 and the eleventh is
    // refused.
    if (_browser_recovery_count >= max_recoveries) {
        log("⚠️ 已达浏览器自动重启上限（" + std::to_string(max_recoveries) + " 次），请手动重启任务或检查 Chrome",
            LogLevel::Warning);
        return false;
    }
    try {
        // Counted before the work starts, so failed attempts use up the limit too and a browser
        // that will not start cannot be retried without end.
        ++_browser_recovery_count;
        const std::string why = reason.empty() ? std::string("发布/保存失败") : reason;
        log("🔄 " + why + "，强制重启浏览器（第 " + std::to_string(_browser_recovery_count) + "/" +
                std::to_string(max_recoveries) + " 次）…",
            LogLevel::Warning);

        std::string profile = _resolve_config_value_str("chrome_profile_dir");
        if (profile.empty()) profile = "chrome_profile";
        std::string display = _resolve_config_value_str("browser_display_mode");
        if (display.empty()) display = "normal";
        const std::string browser_path = _resolve_config_value_str("browser_path");

        // Closing may throw when the browser is already dead; that must not prevent the forced
        // close and the new start below.
        try {
            browser_close();
        } catch (const std::exception& e) {
            diag::debug(std::string("关闭浏览器失败: ") + e.what());
        }
        // The existing object's own directory comes first, so that the forced close looks for the
        // profile really in use; the configured one serves only when there is no object.
        const fs::path profile_dir = browser ? browser->chrome_profile_dir : fs::u8path(profile);
        BrowserAutomation::force_close_stale_instances(
            profile_dir, [this](const std::string& m, const std::string&) { diag::info(m); }, true);
        if (!browser) browser = create_browser(profile, display);
        // browser_start() uses the pointer without checking it, so the null test has to stand
        // first.
        if (!browser || !browser_start(browser_path)) {
            log("❌ 浏览器重启失败", LogLevel::Error);
            return false;
        }
        if (!_navigate_to_product_list_page(true)) {
            log("❌ 重启后未能回到产品列表页", LogLevel::Error);
            return false;
        }
        _recover_product_list_page("浏览器重启后", 16.0);
        // An object made by create_browser() above does not yet carry this engine's stop check, so
        // it is bound here before the next product.
        _bind_browser_abort_check();
        log("✅ 浏览器已重启并回到产品列表，继续下一个商品", LogLevel::Success);
        return true;
    } catch (const AutomationAborted&) {
        throw;
    } catch (const std::exception& e) {
        log(std::string("❌ 浏览器重启异常: ") + e.what(), LogLevel::Error);
        return false;
    }
}

}  // namespace quorrel::engine
