// The product stage loop: one product through every stage of the stage map, each step through
// execute_step (notice dismissal, the dispatcher, the outcome line), with the gaps between
// steps, pause and stop, the stage preparations and the abort rules of the key steps. Also the
// merged step (action 合并执行步骤).
#include "engine/automation_engine.h"
#include "engine/step_fields.h"
#include "engine/dynamic_value.h"
#include "engine/product_keys.h"
#include "foundation/automation_aborted.h"
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <cstdio>

namespace quorrel::engine {

namespace {

std::string rule_line() { return std::string(60, '='); }

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

bool in_list(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string one_decimal(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", s);
    return buf;
}

// A wait of a merged sub-step or its parent: a whole number limited to 1..3; `fallback` when
// absent, not a whole number, or 0 (a wait of 0 means "not given").
int clamp_merged_wait(const Json* raw, int fallback) {
    if (raw == nullptr || raw->is_null()) return fallback;
    const auto n = value::to_whole_number(*raw);
    if (!n || *n == 0) return fallback;
    // A wait of 7 becomes 3 and a wait of -2 becomes 1; only 0 was turned into the fallback above.
    return static_cast<int>(std::clamp<long long>(*n, 1, 3));
}

// The number of open tabs; 0 without a driver or when the browser cannot say.
size_t open_tab_count(Session* d) {
    if (d == nullptr) return 0;
    auto handles = d->window_handles();
    return handles ? handles->size() : 0;
}

// Closes the current tab and makes the first remaining one current; throws when the browser
// refuses either.
void close_current_tab_to_first(Session& d) {
    if (auto st = d.close_window(); !st) throw std::runtime_error(st.error().describe());
    // Closing a tab does not select another one, so the handles are read again and a switch must
    // follow before the session is used further.
    auto rest = d.window_handles();
    if (!rest || rest->empty()) throw std::runtime_error("没有剩余标签页");
    if (auto st = d.switch_to_window(rest->front()); !st) throw std::runtime_error(st.error().describe());
}

// A stop raised inside the loop: the product ends as stopped.
struct StopProduct {};

}  // namespace

// Compared whole with a step's action. A match gives the step a short gap in run_single_product in
// place of step_wait_time, so an action spelled differently in a stage file drops back to the long
// wait.
const std::vector<std::string>& AutomationEngine::FAST_STEP_GAP_ACTIONS() {
    static const std::vector<std::string> v = {
        "获取属性",         "AI编辑SKU名称",  "智能输入库存",       "智能输入重量",       "SKU尺寸旧版映射",
        "SKU材质默认首项",  "SKU编码一键生成", "分类选择若未选",     "必填变种参数补填",   "智能映射变种主题",
        "智能输入包装尺寸", "填写包装重量和尺寸", "快速选择可搜索下拉", "手动选择分类若未选", "自动识别分类若未选",
    };
    return v;
}

// The same short gap, chosen by the step's name instead of its action; a match in either list is
// enough.
const std::vector<std::string>& AutomationEngine::FAST_STEP_GAP_STEP_NAMES() {
    static const std::vector<std::string> v = {
        "点击保存",         "分类选择若未选",   "智能映射变种主题",   "点击产品编辑按钮",      "识别是否成功跳转",
        "手动选择分类若未选", "点击使用新版编辑器", "自动识别分类若未选", "点击根据PC端描述一键生成",
    };
    return v;
}

// Names are compared whole, punctuation included, so renaming one of these steps in a stage file
// takes it out of the abort rule and its failure no longer ends the product.
const std::vector<std::string>& AutomationEngine::STAGE1_ABORT_ON_FAIL_STEP_NAMES() {
    static const std::vector<std::string> v = {
        "选择店铺", "分类选择若未选", "点击产品编辑按钮", "点击保存，下一步", "识别是否成功跳转", "等待编辑分类页加载",
    };
    return v;
}

// The first part is looked for inside the stage key, so 全托管阶段1 falls under 阶段1 too; the step names
// beside it must match exactly.
const std::vector<std::pair<std::string, std::vector<std::string>>>& AutomationEngine::STAGE_ABORT_ON_FAIL_STEP_NAMES() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> v = {
        {"阶段1", STAGE1_ABORT_ON_FAIL_STEP_NAMES()},
        {"阶段2", {"引用属性信息模板"}},
    };
    return v;
}

// ------------------------------------------------------------------------------------ abort rules

std::string AutomationEngine::_stage_step_fail_should_abort(const std::string& stage_key, const std::string& step_name,
                                                            StepResult result) {
    // An empty answer means "carry on". Only a plain failure is judged here; run_single_product
    // deals with a stop or a failed save before it asks.
    if (result != StepResult::failed) return "";
    for (const auto& [part, names] : STAGE_ABORT_ON_FAIL_STEP_NAMES()) {
        if (!contains(stage_key, part) || !in_list(names, step_name)) continue;
        // A failed template step ends the product only when the template is wanted for it;
        // otherwise the failure is passed over and the later stages still run.
        if (step_name == "引用属性信息模板" && !_should_run_product_attr_template()) continue;
        return "prerequisite_failed";
    }
    return "";
}

std::string AutomationEngine::_abort_single_product_after_prerequisite(const std::string& stage_name,
                                                                       const std::string& step_name,
                                                                       const std::string& reason) {
    std::string line = "❌ 【" + step_name + "】前置失败，终止本商品后续阶段（" + stage_name +
                       "；避免错店/空属性级联到海关与保存）";
    if (!reason.empty()) line += "：" + reason;
    log(line, LogLevel::Error);
    // The product ends whether or not the tabs can be closed, so an ordinary error here is just
    // noted in the diagnostic log.
    try {
        _prune_browser_tabs_keep_list_root();
    } catch (const AutomationAborted&) {
        // A stop must still reach run_single_product, which then reports the product as stopped
        // and not as a failed prerequisite.
        throw;
    } catch (const std::exception& e) {
        diag::debug(std::string("关闭遗留标签失败: ") + e.what());
    }
    return "prerequisite_failed";
}

// ------------------------------------------------------------------------------------ stage-1 check

bool AutomationEngine::_ensure_stage1_really_on_edit_flow(double max_wait_sec) {
    // False means that the edit flow was not confirmed, which covers a missing driver, a timeout
    // and a stop alike. The caller therefore looks at is_running before it calls the result a
    // failure.
    auto d = driver();
    if (d == nullptr) return false;
    double limit;
    const bool fast_ready = value::truthy(product_data.value("_category_mapping_fast_ready", Json(false)));
    if (fast_ready) {
        if (attributes()._category_mapping_fast_ready(d.get()) || attributes()._category_mapping_page_visible(d.get()))
            return true;
        // The marker caps the wait at 4 seconds, while the other branch sets a floor of 3: a
        // request for 14 gives 4 here and 14 there, a request for 1 gives 1 here and 3 there.
        limit = std::min(4.0, max_wait_sec);
    } else {
        limit = std::max(3.0, max_wait_sec);
    }
    // Bound to a name so that it lives until the method returns; an unnamed result would be
    // destroyed at the end of this line, before the probes run.
    auto scope = _dom_probe_zero_implicit_wait();
    const double deadline = clock_->now() + limit;
    // The deadline is tested between rounds only, so a slow probe can carry the method past it.
    // Any one of the probes below is enough to confirm the page.
    while (clock_->now() < deadline) {
        if (!is_running.load()) return false;
        if (_is_product_edit_page_ready_quick()) return true;
        if (attributes()._category_mapping_page_visible(d.get()) || attributes()._category_mapping_fast_ready(d.get()))
            return true;
        if (_ensure_edit_category_page_ready(0.35, false)) return true;
        pause_plain(0.12);
    }
    return false;
}

// ------------------------------------------------------------------------------------ step wrapper

StepResult AutomationEngine::execute_step(Json& step_config, const std::string& stage_name) {
    std::string step_name = step_text(step_config, "name");
    if (step_name.empty()) step_name = "未命名步骤";
    // A stop raised while the notices are closed ends the step like one raised by the handler.
    bool stopped_before_step = false;
    // Steps whose name speaks of the save result run with the notices left in place, since closing
    // them first could remove the message that the step has to read.
    if (!contains(step_name, "检测保存") && !contains(step_name, "保存结果") && !contains(step_name, "保存成功")) {
        try {
            _dismiss_blocking_notice_modals();
        } catch (const AutomationAborted&) {
            stopped_before_step = true;
        } catch (const std::exception& e) {
            // A notice that cannot be closed does not fail the step; the handler is still tried.
            diag::debug(std::string("关闭提示弹窗失败: ") + e.what());
        }
    }
    if (contains(step_name, "输入统一重量") || contains(step_name, "输入统一包装尺寸") ||
        contains(step_name, "输入统一库存") || contains(step_name, "点击选择原箱")) {
        log("🔍 [EXECUTE] 准备执行步骤: " + step_name + " (阶段: " + stage_name + ")", LogLevel::Info);
        log("🔍 [EXECUTE] Action类型: '" + step_text(step_config, "action") + "'", LogLevel::Info);
    }

    // The clock starts after the notices are handled, so the logged seconds cover the handler
    // alone.
    const double start = clock_->now();
    // Starting from stopped lets a stop during the notice handling skip the handler and still take
    // the common path below, with its log line.
    StepResult result = StepResult::stopped;
    try {
        if (!stopped_before_step) result = _execute_step_impl(step_config, stage_name);
    } catch (const AutomationAborted&) {
        result = StepResult::stopped;
    } catch (const std::exception& e) {
        // An ordinary exception becomes a failed result, so the loop's abort rules decide whether
        // the product goes on.
        diag::error("步骤执行异常 [" + step_name + "]: " + e.what());
        result = StepResult::failed;
    }
    // A step that failed because the run was stopped under it (its handler saw the stop and
    // gave up) was stopped, not failed.
    if ((result == StepResult::failed || result == StepResult::save_failed) && !is_running.load())
        result = StepResult::stopped;
    const double elapsed = clock_->now() - start;
    const std::string secs = one_decimal(elapsed);

    // No outcome line here: run_single_product logs the jump to the next stage itself.
    if (result == StepResult::skip_remaining) return result;
    if (result == StepResult::stopped) {
        log("⏹️ [" + secs + "s] " + step_name + " - 已停止", LogLevel::Warning);
        return result;
    }
    // skip_next and step_skipped count as success here, because only the two failure results are
    // excluded.
    const bool succeeded = result != StepResult::failed && result != StepResult::save_failed;
    bool skipped = result == StepResult::step_skipped;
    // This test changes the log line and not the result: a step that reported ok is shown as
    // skipped, yet the caller still receives ok and waits the step's normal gap.
    if (!skipped && succeeded && step_config.contains("skip_if_config_empty")) {
        try {
            skipped = _should_skip_for_empty_config(step_config);
        } catch (const std::exception&) {
            skipped = false;
        }
    }
    if (skipped) {
        std::string line = "⏭️ [" + secs + "s] " + step_name + " - 跳过";
        // The first key present supplies the reason, even an empty one, and ends the search. It is
        // erased from the step once read so that a later run of the same record does not show an
        // old reason.
        for (const char* key : {"__step_skip_reason", "__ai_skip_reason"}) {
            auto it = step_config.find(key);
            if (it == step_config.end()) continue;
            // The text is copied before the erase, which makes the iterator invalid.
            const std::string reason = it->is_null() ? "" : value::text(*it);
            step_config.erase(key);
            if (!reason.empty()) line += " — " + reason;
            break;
        }
        log(line, LogLevel::Info);
        return result;
    }
    // Logged as a skip but returned as failed on purpose: run_single_product tests for exactly
    // this name and result to leave out the step that follows.
    if (step_name == "点击高关注化学品输入框" && result == StepResult::failed) {
        log("⏭️ [" + secs + "s] " + step_name + " - 跳过（已有值）", LogLevel::Info);
        return result;
    }
    log_simple(step_name, elapsed, succeeded);
    return result;
}

// ------------------------------------------------------------------------------------ merged step

bool AutomationEngine::_run_merged_sub_steps(const Json& step_config, const std::string& stage_name, double wait_time) {
    // Sub-steps go straight to _execute_step_impl, so they get no notice handling and no outcome
    // line of their own, and their exceptions pass through to the caller. Sub-steps that ran
    // before a failure are not undone.
    auto subs = step_config.find("sub_steps");
    if (subs == step_config.end() || !subs->is_array() || subs->empty()) {
        log("❌ 合并执行步骤：sub_steps 为空", LogLevel::Error);
        return false;
    }
    // The parent's own wait, else the dispatcher's, else 1.
    const Json dispatcher_wait(wait_time);
    const auto own = step_config.find("wait_time");
    // The inner call has already brought the dispatcher's wait into 1..3, so it can serve as the
    // fallback. A parent wait of 7 gives 3, and a sub-step whose own wait is 0 or absent then
    // takes that 3.
    const int parent_wait =
        clamp_merged_wait(own == step_config.end() ? nullptr : &*own, clamp_merged_wait(&dispatcher_wait, 1));
    for (size_t i = 0; i < subs->size(); ++i) {
        const Json& sub = (*subs)[i];
        if (!sub.is_object()) continue;
        // The wait and the two flags are written to a copy, since the same step record may be run
        // again for the next product.
        Json copy = sub;
        const auto w = copy.find("wait_time");
        const int wait = clamp_merged_wait(w == copy.end() ? nullptr : &*w, parent_wait);
        copy["wait_time"] = wait;
        copy["exact_wait_time"] = true;
        copy["merged_sub_step"] = true;
        const StepResult r = _execute_step_impl(copy, stage_name);
        if (r == StepResult::failed || r == StepResult::stopped) return false;
        // Leaves out the remaining sub-steps and counts as success.
        if (r == StepResult::skip_remaining) return true;
        // The size is tested before the next entry is touched. The short pause applies only when
        // the two named steps stand directly next to each other.
        if (step_text(sub, "name") == "点击SKU分类发送" && i + 1 < subs->size() && (*subs)[i + 1].is_object() &&
            step_text((*subs)[i + 1], "name") == "点击SKU分类应用到全部")
            pause_plain(0.08);
    }
    return true;
}

// ------------------------------------------------------------------------------------ the product

ProductResult AutomationEngine::run_single_product() {
    // Waits `seconds` stop-aware; a stop ends the product.
    auto gap = [this](double seconds) {
        // Throwing ends the product from any depth of the loops below; the handler at the end of
        // the method turns it into stopped.
        if (!_sleep_interruptible(seconds)) throw StopProduct{};
    };
    auto hold_while_paused = [this]() {
        // The loop also ends when the run is stopped during a pause, so callers test is_running
        // again right after it.
        while (is_paused.load() && is_running.load()) {
            if (!_sleep_interruptible(0.5)) throw StopProduct{};
        }
    };

    try {
        // Start of a product: the modules reset their own state, then the engine's.
        neighbours_.on_product_start();
        // These fields belong to the engine and outlive a product. Without the reset, a flag such
        // as _sku_code_gen_completed would carry the last product's state into this one.
        _mobile_desc_wireless_skip_rest = false;
        _mobile_desc_wireless_flow_started = false;
        _packaging_dom_cm_cache = nullptr;
        _current_product_image_dir.reset();
        _variant_theme_table_warmed = false;
        _sku_code_gen_completed = false;
        _sku_code_gen_attempted = false;
        _choice_semi_hosted_panel_open = false;  // an editor left open by the last product
        try {
            // Leftover tabs have to go before the first step: the new-tab shortcut below counts
            // open tabs, and an old one would look like a page just opened for this product.
            _prune_browser_tabs_keep_list_root();
        } catch (const AutomationAborted&) {
            throw;
        } catch (const std::exception& e) {
            diag::debug(std::string("关闭遗留标签失败: ") + e.what());
        }
        // The later reads of product_data markers give a default of false, so an erased key reads
        // as "not done yet".
        for (const std::string& key : product_keys::per_product_reset()) product_data.erase(key);

        for (auto& [stage_key, stage_steps] : _iter_stages_in_order()) {
            const std::string& stage_name = stage_key;
            // Tested on both sides of the pause, because a stop can come before it or while it
            // lasts.
            if (!is_running.load()) return ProductResult::stopped;
            hold_while_paused();
            if (!is_running.load()) return ProductResult::stopped;

            log(rule_line(), LogLevel::Info);
            log("📋 开始执行: " + stage_name, LogLevel::Info);
            log(rule_line(), LogLevel::Info);
            _jilupaicha_mark(stage_key);

            // Window check.
            if (auto d = driver()) {
                try {
                    // Two outcomes end the product here: a browser that is no longer connected,
                    // and a handle list that is empty. Other errors of this check are logged as a
                    // warning and the stage is tried anyway.
                    auto handles = d->window_handles();
                    // A session that no longer answers at all (the browser crashed or was
                    // killed) has no window left either.
                    if (!handles && browser && !browser->is_browser_connected()) {
                        log("❌ 没有可用的窗口句柄，浏览器可能已关闭", LogLevel::Error);
                        return ProductResult::failed;
                    }
                    // The browser is still connected but did not give its handles; the throw leads
                    // to the warning below and not to a failed product.
                    if (!handles) throw std::runtime_error(handles.error().describe());
                    if (handles->empty()) {
                        log("❌ 没有可用的窗口句柄，浏览器可能已关闭", LogLevel::Error);
                        return ProductResult::failed;
                    }
                    auto current = d->window_handle();
                    // The current tab counts as lost when it cannot be read or is not among the
                    // open handles, for example after a step closed it. The last handle in the
                    // list then becomes the current one.
                    if (!current || std::find(handles->begin(), handles->end(), *current) == handles->end()) {
                        if (auto st = d->switch_to_window(handles->back()); !st)
                            throw std::runtime_error(st.error().describe());
                        log("✅ 已切换到有效窗口（共" + std::to_string(handles->size()) + "个窗口，使用最新窗口）",
                            LogLevel::Success);
                        gap(0.35);
                    }
                } catch (const StopProduct&) {
                    throw;
                } catch (const AutomationAborted&) {
                    throw;
                } catch (const std::exception& e) {
                    log(std::string("⚠️ 检查窗口句柄时出错: ") + e.what() + "，继续执行", LogLevel::Warning);
                }
            } else {
                log("⚠️ 检查窗口句柄时出错: 浏览器未连接，继续执行", LogLevel::Warning);
            }

            // Stage preparation.
            Json stage_list = stage_steps.is_array() ? stage_steps : Json::array();
            // The branches look for a part of the key and the first match wins, so 全托管阶段1 is
            // prepared like 阶段1. A stage 2 outside self mode gets no preparation from the 阶段2
            // branch.
            if (contains(stage_key, "阶段1")) {
                log("📍 本商品将点击列表第 " + _resolve_config_value_str("start_position") + " 行的「编辑」",
                    LogLevel::Info);
            } else if (contains(stage_key, "阶段2") && mode_key == "self") {
                // The first 获取原标题 step may set the longest page wait through a positive
                // title_wait_seconds; a missing, zero or unusable value keeps 30. The search ends
                // at that step, so later ones of the same name have no say.
                double longest = 30;
                for (const Json& s : stage_list) {
                    if (!s.is_object() || step_text(s, "name") != "获取原标题") continue;
                    if (auto it = s.find("title_wait_seconds"); it != s.end() && !it->is_null()) {
                        const auto n = value::to_number(*it);
                        if (n && *n > 0) longest = *n;
                    }
                    break;
                }
                // While the category mapping is still active, a ready marker left by stage 1 does
                // not hold for the edit page, so it is dropped before it is read.
                if (_is_category_mapping_flow_active(driver().get())) product_data.erase("_edit_page_ready");
                const bool was_ready = value::truthy(product_data.value("_edit_page_ready", Json(false)));
                // The marker is used once: its value is kept in was_ready and the key erased, so
                // later code cannot take it for a fresh confirmation.
                product_data.erase("_edit_page_ready");
                if (was_ready) product_data["title_fetch_fast"] = true;
                if (was_ready && _is_product_edit_page_ready_quick()) {
                    log("✅ 产品编辑页已在阶段1就绪，跳过重复等待", LogLevel::Success);
                } else {
                    if (was_ready)
                        log("⚠️ 阶段1曾标记编辑页就绪，但当前仍在分类映射页，重新等待…", LogLevel::Warning);
                    // A page that was marked ready but fails the quick test gets at most 2 seconds
                    // more: with longest at 12 the wait is 2, and without the marker it is 12.
                    if (!_is_product_edit_page_ready_quick())
                        _ensure_self_product_edit_page_ready(was_ready ? std::min(2.0, longest) : longest);
                }
            } else if (contains(stage_key, "阶段3") && !contains(stage_key, "阶段4")) {
                log("⏳ 等待3秒（产品属性元素加载）...", LogLevel::Info);
                gap(3);
                log(std::string("📋 阶段3 详情页优化: ") +
                        (_config_flag_enabled("detail_optimize_enabled") ? "已开启" : "未开启") +
                        " | 首尾图插入: " + (_config_flag_enabled("detail_insert_head_tail_enabled") ? "已开启" : "未开启"),
                    LogLevel::Success);
                std::string names;
                const size_t n = stage_list.size();
                // Shows the last five steps: with 12 steps the loop starts at index 7, with 3 at
                // index 0. The comparison is needed because n is unsigned and n - 5 would wrap
                // around for a short stage.
                for (size_t i = n > 5 ? n - 5 : 0; i < n; ++i) {
                    if (!names.empty()) names += "、";
                    names += step_text(stage_list[i], "name");
                }
                log("📋 阶段3 共 " + std::to_string(n) + " 个步骤，最后几步: " + names, LogLevel::Info);
            } else if (contains(stage_key, "阶段4")) {
                log("📋 进入阶段4（价格与库存）", LogLevel::Info);
                // The order matters: the cached SKU mode is dropped first, then the page is
                // prepared if variant images were handled, and the mode is detected last, on the
                // page as the steps will find it.
                _invalidate_product_sku_mode_cache();
                // Reads a marker set by an earlier stage, which is why the cleanup after these
                // branches spares it when the key holds 阶段4.
                if (value::truthy(product_data.value("sku_variant_collect_done", Json(false))) ||
                    images()._sku_variant_image_flow_active())
                    images()._prepare_price_stage_after_sku_variant_images();
                sku()._ensure_product_sku_mode_detected(true);
            } else if (contains(stage_key, "价格") && (mode_key == "full" || mode_key == "haituo")) {
                // Reached only by price stages whose key holds none of 阶段1, 阶段3 and 阶段4, since
                // those branches are tested earlier.
                log("📋 进入全托管/海托价格阶段（快检 SKU 价区）", LogLevel::Info);
                sku()._prepare_hosted_price_stage_fast();
                std::string names;
                for (size_t i = 0; i < stage_list.size() && i < 3; ++i) {
                    if (!names.empty()) names += "、";
                    names += step_text(stage_list[i], "name");
                }
                log("📋 价格阶段共 " + std::to_string(stage_list.size()) + " 个步骤，前几步: " + names, LogLevel::Info);
            }

            product_data.erase("has_sku_classification");
            // These three markers may be handed on to stage 4, so entering that stage keeps them;
            // entering another stage clears them so that it starts without old values.
            if (!contains(stage_key, "阶段4")) {
                product_data.erase("has_sku_variant_table");
                product_data.erase("sku_variant_image_flow_skipped");
                product_data.erase("sku_variant_collect_done");
            }
            // Declared per stage, so a skip requested by the last step of a stage does not fall on
            // the first step of the next one.
            bool skip_next_pending = false;

            const size_t m = stage_list.size();
            for (size_t i = 0; i < m; ++i) {
                // A reference into this stage's own copy: execute_step may erase reason keys from
                // the step, and the record in stage_steps stays as it was.
                Json& step = stage_list[i];
                // Such an entry is passed over without a log line but still counts in the "i/m"
                // numbers.
                if (!step.is_object()) continue;
                const bool last = i + 1 == m;
                if (!is_running.load()) return ProductResult::stopped;
                const std::string step_name = step_text(step, "name");
                const std::string action = step_text(step, "action");

                // The request is used up by one step: if step 4 returns skip_next, step 5 is only
                // logged and step 6 runs again as normal.
                if (skip_next_pending) {
                    log("⏭️ 跳过步骤【" + step_name + "】（前一步未找到元素，已有值）", LogLevel::Info);
                    skip_next_pending = false;
                    if (!last) gap(SKIPPED_STEP_GAP);
                    continue;
                }
                if (step_name.rfind("详情页优化", 0) == 0)
                    log("✅ 执行详情页相关步骤: " + step_name, LogLevel::Success);

                // New-tab shortcut.
                if (step_flag(step, "skip_remaining_on_failure") && step_text(step, "element_type") == "新窗口元素" &&
                    step_name != "识别是否成功跳转") {
                    // More than one open tab suggests that an earlier click already opened the
                    // product. In self mode the edit page must also be ready before the rest of
                    // the stage is dropped; in full and haituo modes the tab alone is enough.
                    bool end_stage = false;
                    try {
                        auto d = driver();
                        if (open_tab_count(d.get()) > 1) {
                            if (mode_key == "self") {
                                if (_is_product_edit_page_ready_quick()) {
                                    log("✅ 已在产品编辑页，跳过阶段1后续步骤", LogLevel::Success);
                                    end_stage = true;
                                }
                            } else if (mode_key == "full" || mode_key == "haituo") {
                                log("✅ 已检测到新标签页，跳过当前阶段后续步骤，直接进入下一阶段", LogLevel::Success);
                                end_stage = true;
                            }
                        }
                    } catch (const AutomationAborted&) {
                        throw;
                    } catch (const std::exception& e) {
                        // When the check itself fails, end_stage stays false and the step runs in
                        // the usual way.
                        diag::debug(std::string("新标签页检查失败: ") + e.what());
                    }
                    // Leaves only the step loop. The checks after it still run, so a stage 1 cut
                    // short here must still show that the edit page was reached.
                    if (end_stage) break;
                }

                // Placed right before the step, so a pause asked for during the previous step or
                // its gap takes effect before anything else is clicked.
                hold_while_paused();
                if (!is_running.load()) return ProductResult::stopped;

                log("[" + std::to_string(i + 1) + "/" + std::to_string(m) + "] 步骤: " +
                        (step_name.empty() ? std::string("未命名") : step_name),
                    LogLevel::Info);
                StepResult result = execute_step(step, stage_key);

                if (result == StepResult::stopped) return ProductResult::stopped;
                if (result == StepResult::skip_remaining) {
                    log("✅ 跳过当前阶段后续步骤，直接进入下一阶段", LogLevel::Success);
                    break;
                }
                if (result == StepResult::skip_next) {
                    // The request is noted for the next turn of the loop, and continue passes over
                    // the failure rules and the normal gap.
                    skip_next_pending = true;
                    log("ℹ️ 未找到元素（可能不存在），将跳过下一步", LogLevel::Info);
                    if (!last) gap(SKIPPED_STEP_GAP);
                    continue;
                }
                if (result == StepResult::save_failed) {
                    log("❌ 检测到保存/发布失败", LogLevel::Error);
                    // Done before the tabs are touched, so an error or a stop while closing them
                    // cannot lose the record of the failed row.
                    _remember_failed_list_row();
                    try {
                        auto d = driver();
                        // A null driver gives a count of 0, so the driver is dereferenced only
                        // when it exists.
                        if (open_tab_count(d.get()) > 1) {
                            close_current_tab_to_first(*d);
                            log("✅ 已关闭当前标签页", LogLevel::Success);
                            log("✅ 已切换回采集箱页面", LogLevel::Success);
                            gap(1);
                        } else {
                            log("⚠️ 只有一个标签页，无需关闭", LogLevel::Warning);
                        }
                    } catch (const StopProduct&) {
                        throw;
                    } catch (const AutomationAborted&) {
                        throw;
                    } catch (const std::exception& e) {
                        log(std::string("⚠️ 关闭标签页时出错: ") + e.what() + "，继续处理", LogLevel::Warning);
                    }
                    // The product counts as a failed save even when the tab could not be closed;
                    // only a stop during the cleanup changes that.
                    return ProductResult::save_failed;
                }

                if (step_name == "点击高关注化学品输入框" && result == StepResult::failed) {
                    // The result stays failed, so this step also takes the failure path below; its
                    // name is in no abort list, and the product therefore goes on after the
                    // warning.
                    skip_next_pending = true;
                    log("ℹ️ 高关注化学品已有值，将跳过下一步", LogLevel::Info);
                }
                // A step that did not fail is not proof of the right shop, so the list page is
                // checked too. Setting the result to failed sends a wrong shop through the same
                // abort rule as a failed click.
                if (step_name == "选择店铺" && result != StepResult::failed &&
                    !_ensure_configured_shop_on_list_page("选择店铺后校验"))
                    result = StepResult::failed;
                // A check cut short by a stop: the product ends as stopped, where the user left it.
                if (!is_running.load()) return ProductResult::stopped;

                if (result == StepResult::failed) {
                    if (_stage_step_fail_should_abort(stage_key, step_name, result) == "prerequisite_failed") {
                        // For these two steps the product never got as far as an edit page, so it
                        // ends as edit_failed without the tab cleanup and log line that other
                        // prerequisites get.
                        if (contains(stage_key, "阶段1") && (step_name == "选择店铺" || step_name == "点击产品编辑按钮"))
                            return ProductResult::edit_failed;
                        _abort_single_product_after_prerequisite(stage_name, step_name);
                        return ProductResult::prerequisite_failed;
                    }
                    log("⚠️ 步骤执行失败，但继续后续步骤", LogLevel::Warning);
                }

                if (!last) {
                    double wait;
                    // Tested first, so a skipped step gets the skip gap even when its action or
                    // name is in a fast list. No gap follows the last step of a stage.
                    if (result == StepResult::step_skipped) {
                        wait = SKIPPED_STEP_GAP;
                    } else if (step_flag(step, "short_step_gap") || in_list(FAST_STEP_GAP_ACTIONS(), action) ||
                               in_list(FAST_STEP_GAP_STEP_NAMES(), step_name)) {
                        // The searchable dropdown has a gap of its own among the fast steps;
                        // short_step_gap gives a step the fast gap without an entry in either
                        // list.
                        wait = action == "快速选择可搜索下拉" ? FAST_DROPDOWN_STEP_GAP : FAST_STEP_GAP;
                    } else {
                        wait = step_wait_time;
                        log("⏳ 步骤间延迟 " + std::to_string(step_wait_time) + "秒...", LogLevel::Info);
                    }
                    gap(wait);
                }
            }

            log("✅ " + stage_name + " 完成", LogLevel::Success);

            // Tests the marker and not a step result, so it also catches a template step that is
            // missing from the stage or was skipped, which the failure rule above does not see.
            if (contains(stage_key, "阶段2") && _should_run_product_attr_template() &&
                !value::truthy(product_data.value("_attr_template_applied", Json(false)))) {
                _abort_single_product_after_prerequisite(stage_name, "引用属性信息模板", "模板模式但未成功引用属性信息模板");
                return ProductResult::prerequisite_failed;
            }
            if (contains(stage_key, "阶段1")) {
                // The two stage 1 checks build on each other: first the marker that the edit click
                // worked, then proof that the browser is really in the category or edit page.
                if (!value::truthy(product_data.value("_product_list_edit_ok", Json(false)))) {
                    log("❌ 未进入产品编辑页，终止本商品后续阶段（避免在列表页空跑）", LogLevel::Error);
                    return ProductResult::edit_failed;
                }
                if (value::truthy(product_data.value("_edit_page_ready", Json(false)))) {
                    log("✅ 阶段1 已确认在产品编辑页，跳过结束校验", LogLevel::Success);
                } else {
                    const bool fast = value::truthy(product_data.value("_category_mapping_fast_ready", Json(false)));
                    // A fast-ready mapping page gets 4 seconds to be confirmed, any other case 14.
                    if (!_ensure_stage1_really_on_edit_flow(fast ? 4.0 : 14.0)) {
                        // A stop also makes the check return false, so it is ruled out before the
                        // product is reported as edit_failed.
                        if (!is_running.load()) return ProductResult::stopped;
                        product_data.erase("_product_list_edit_ok");
                        log("❌ 阶段1 虽点了编辑，但未进入分类/编辑页，终止后续阶段", LogLevel::Error);
                        return ProductResult::edit_failed;
                    }
                }
                // Asked only once the edit flow is confirmed. A link whose save already failed in
                // this run ends the product here, before the later stages repeat the work for
                // nothing.
                const std::string failed_link = _source_url_already_failed();
                if (!failed_link.empty()) {
                    log("⏭️ 该链接本轮已保存失败，不再重跑: " + text::char_prefix(failed_link, 90), LogLevel::Warning);
                    _remember_failed_list_row();
                    try {
                        auto d = driver();
                        // Errors in this cleanup are ignored, as the result is already settled as
                        // save_failed.
                        if (open_tab_count(d.get()) > 1) close_current_tab_to_first(*d);
                    } catch (const AutomationAborted&) {
                        throw;
                    } catch (const std::exception&) {
                    }
                    return ProductResult::save_failed;
                }
            }
        }

        // Tested before the stop flag, so a product whose save was confirmed counts as ok even if
        // the user stopped the run just afterwards.
        if (value::truthy(product_data.value("_product_save_ok", Json(false)))) return ProductResult::ok;
        if (!is_running.load()) return ProductResult::stopped;
        // All stages ran but none set the save marker, so the product counts as failed and its row
        // is remembered.
        _remember_failed_list_row();
        return ProductResult::failed;
    } catch (const StopProduct&) {
        return ProductResult::stopped;
    } catch (const AutomationAborted&) {
        return ProductResult::stopped;
    } catch (const std::exception& e) {
        // An error that arises while the run is being stopped is taken as part of the stop and not
        // logged as a product failure.
        if (!is_running.load()) return ProductResult::stopped;
        log(std::string("❌ 单个产品处理异常: ") + e.what(), LogLevel::Error);
        diag::error(std::string("单个产品处理异常: ") + e.what());
        // Guarded separately, because an exception thrown inside this handler would leave the
        // method instead of giving the failed result.
        try {
            _remember_failed_list_row();
        } catch (const std::exception&) {
        }
        return ProductResult::failed;
    }
}

}  // namespace quorrel::engine
