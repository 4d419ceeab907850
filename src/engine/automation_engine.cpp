// The engine object: construction, settings lookup, the run log and the stop-aware sleep.
#include "engine/automation_engine.h"
#include "engine/generic_actions.h"

#include "engine/dynamic_value.h"
#include "engine/settings_lookup.h"
#include "engine/stage_files.h"
#include "foundation/automation_aborted.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace quorrel::engine {

namespace {

// Gives local time as HH:MM:SS. localtime_r fills the tm passed in, so callers on different
// threads do not share a static result.
std::string time_stamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

using text::starts_with;

// Serves both as the text that is prepended and as the prefix that is tested for, so a message
// that already carries the mark does not get a second one.
const std::string kSuccessMark = "✅";

}  // namespace

// The order of the steps matters: log() needs clock_, the flag lookup and load_steps() read
// mode_key, and load_steps() also reads stage_folders_. The installers run last but one, so they
// receive an engine with its settings, stages and generic actions in place.
AutomationEngine::AutomationEngine(RunConfig cfg, LogCallback cb, EngineOptions options)
    : config(std::move(cfg)), log_callback(std::move(cb)) {
    // 1. Settings (an empty mapping when none is given), the chat switch, hint and buffers.
    if (!config.is_object()) config = Json::object();
    // Must be set before the first log() call below, because log() dereferences clock_ for its
    // time stamp.
    clock_ = options.clock ? options.clock : real_clock();
    stage_folders_ = options.stage_folders ? *options.stage_folders : default_stage_folders();
    neighbours_ = std::move(options.neighbours);
    browser_factory_ = std::move(options.browser_factory);
    erp_base_url_override_ = std::move(options.erp_base_url);
    // Written only when the key is absent, so an explicit false from the caller survives.
    if (!config.contains("deepseek_enabled")) config["deepseek_enabled"] = true;
    startup_failure_hint.clear();

    // 2. Start-up summary.
    log_startup_summary();

    // 3. Mode.
    mode_key = resolve_mode_key(config);

    // 4. Settings document of learned fields.
    if (auto it = config.find("_config_persist_path"); it != config.end())
        _config_persist_path = value::setting_text(*it);

    // 5. Head and tail images of the detail page.
    if (_config_flag_enabled("detail_insert_head_tail_enabled"))
        log("   detail_insert_head_tail_enabled: 已开启（可与详情优化、象寄同用；仅首尾图时保留当前源码）", LogLevel::Success);

    // 7. The ordinary gap between steps and products.
    read_step_wait_time();

    // 8. Stage files.
    steps = load_steps();

    // 9. The engine's own page actions (handler modules add theirs when the engine is assembled).
    register_generic_actions(*this);
    register_searchable_select_action(*this);

    // 10. Domain modules that need the engine.
    for (const auto& install : options.module_installers)
        if (install) install(*this);

    // 11. Every neighbour is supplied, by the options or by an installer.
    if (const std::vector<std::string> missing = neighbours_.missing(); !missing.empty())
        throw std::invalid_argument(text::replace_all(NEIGHBOURS_MISSING_TEXT, "{names}", text::join(missing, ", ")));
}

// Runs before the constructor assigns mode_key, so the mode for the summary is resolved from
// config here instead of being read from the member.
void AutomationEngine::log_startup_summary() {
    bool detail_on = false;
    if (auto it = config.find("detail_optimize_enabled"); it != config.end()) {
        // Only a boolean true or the words true, 1 and yes in any letter case count as on; any
        // other type, a numeric 1 included, leaves the flag off.
        if (it->is_boolean()) {
            detail_on = it->get<bool>();
        } else if (it->is_string()) {
            const std::string t = text::to_lower(it->get<std::string>());
            detail_on = t == "true" || t == "1" || t == "yes";
        }
    }
    if (detail_on) {
        log("   detail_optimize_enabled: 已开启 (阶段3将执行详情页优化步骤)", LogLevel::Success);
        const std::string mode = _get_detail_optimize_mode();
        std::string label;
        if (mode == "xiangji")
            label = "xiangji（象寄翻译详情页）";
        else if (mode == "custom")
            label = "custom（自定义文字+图片→HTML）";
        else if (mode == "original")
            label = "original（保持原详情页，清理违规词/限40图）";
        else
            label = "main（使用主图6张）";
        log("   detail_optimize_mode: " + label, LogLevel::Success);
    }

    const std::string run_mode = resolve_mode_key(config);
    log("📋 运行配置摘要：", LogLevel::Info);
    log("   运费模式: " + resolve_config_value_str(config, run_mode, "shipping_mode"), LogLevel::Info);
    log("   上架模式: " + run_mode, LogLevel::Info);

    std::vector<std::string> stock_keys;
    std::vector<std::string> names;
    for (auto it = config.begin(); it != config.end(); ++it) {
        const std::string lower = text::to_lower(it.key());
        // Keys are compared in lower case, so Stock_Num matches as well. Keys with a leading
        // underscore are included here, although the name list below leaves them out.
        if (lower.find("stock") != std::string::npos || lower.find("inventory") != std::string::npos)
            stock_keys.push_back(it.key() + "=" + value::text(*it));
        // The size test counts accepted names, so keys with a leading underscore do not use up any
        // of the 50 places.
        if (!starts_with(it.key(), "_") && names.size() < 50) names.push_back(it.key());
    }
    if (stock_keys.empty())
        log("   ⚠️ 未找到包含 'stock' 或 'inventory' 的配置键", LogLevel::Warning);
    else
        log("   库存相关配置: " + text::join(stock_keys, ", "), LogLevel::Info);
    log("   配置键（前50个）: " + text::join(names, ", "), LogLevel::Info);
}

// A missing key or blank text is replaced by "3" before the conversion; a value that cannot be
// converted falls back to 3 afterwards, with a warning.
void AutomationEngine::read_step_wait_time() {
    Json raw = "3";
    if (auto it = config.find("step_wait_time"); it != config.end()) raw = *it;
    if (raw.is_string()) {
        const std::string t = text::trim(raw.get<std::string>());
        raw = t.empty() ? Json("3") : Json(t);
    }
    std::string error;
    const auto n = value::to_whole_number(raw, &error);
    // The bounds guard the narrowing to int: 2147483648 is refused rather than wrapped. They are
    // not a plausibility check, so zero or a negative number that converts is stored as it is.
    if (n && *n >= INT32_MIN && *n <= INT32_MAX) {
        step_wait_time = static_cast<int>(*n);
        log("✅ 步骤等待时间配置: " + std::to_string(step_wait_time) + "秒", LogLevel::Success);
    } else {
        // Here the conversion succeeded and only the range test failed, so the reason for the
        // warning has to be composed on the spot.
        if (n) error = "整数超出范围: " + value::text(raw);
        step_wait_time = 3;
        log("⚠️ 步骤等待时间配置无效（" + error + "），使用默认值3秒", LogLevel::Warning);
    }
}

// ------------------------------------------------------------------------------------ logging

void AutomationEngine::log(const std::string& message, LogLevel level, bool always_show) {
    std::string stored = "[" + time_stamp(clock_->wall_time()) + "] ";
    // A Success message "保存" logged at 10:02:03 is stored as "[10:02:03] ✅ 保存".
    if (level == LogLevel::Success && !starts_with(message, kSuccessMark))
        stored += kSuccessMark + " " + message;
    else
        stored += message;
    // Appended before the visibility test, so the buffers also keep the Info lines that are shown
    // nowhere else.
    log_buffers_.append(stored);

    if (level == LogLevel::Info && !always_show) return;
    switch (level) {
        case LogLevel::Info: diag::info(message); break;
        case LogLevel::Success:
            diag::info(starts_with(message, kSuccessMark) ? message : kSuccessMark + " " + message);
            break;
        case LogLevel::Warning: diag::warning(message); break;
        case LogLevel::Error: diag::error(message); break;
        case LogLevel::Debug: diag::debug(message); break;
    }
    // Gets the caller's message without time stamp or added mark. The line is already in the
    // buffers at this point, so it stays there even if the callback throws.
    if (log_callback) log_callback(message, level);
}

// The line begins with its own mark, so log() adds none. An elapsed time of 1.23 is printed as
// 1.2s.
void AutomationEngine::log_simple(const std::string& step_name, double elapsed_seconds, bool success) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f", elapsed_seconds);
    const std::string line = std::string(success ? "✅" : "❌") + " [" + secs + "s] " + step_name + " - " +
                             (success ? "成功" : "失败");
    log(line, success ? LogLevel::Success : LogLevel::Error);
}

void AutomationEngine::_log_bg_replace_fail(const std::string& detail, std::optional<int> img_index,
                                            const std::string& suffix) {
    const std::string msg = "改图失败，请稍候重试";
    // Index 3 gives "⚠️ 图片3 改图失败，请稍候重试". Only an absent index drops the picture number; index 0 is
    // still printed.
    std::string line = img_index ? "⚠️ 图片" + std::to_string(*img_index) + " " + msg : "⚠️ " + msg;
    line += suffix;
    // Goes straight to the diagnostic log, cut to 800 characters, and bypasses log(), so the
    // detail appears neither in the run buffers nor in the callback.
    if (!detail.empty()) diag::warning("AI bg replace internal: " + text::char_prefix(detail, 800));
    log(line, LogLevel::Warning);
}

std::string AutomationEngine::get_run_log_text() const { return log_buffers_.run_text(); }

std::string AutomationEngine::get_failure_log_text() const { return log_buffers_.failure_text(); }

// ------------------------------------------------------------------------------------ settings

std::string AutomationEngine::_resolve_config_value_str(std::string_view name) const {
    return resolve_config_value_str(config, mode_key, name);
}

// The answer depends on mode_key, which holds its default until the constructor has resolved it.
bool AutomationEngine::_config_flag_enabled(std::string_view name) const {
    return config_flag_enabled(config, mode_key, name);
}

bool AutomationEngine::_config_bool_on(const Json& v) { return value::config_bool_on(v); }

// ------------------------------------------------------------------------------------ flags and waits

bool AutomationEngine::_sleep_interruptible(double seconds, double slice) {
    // Returns before the run flag is looked at, so an empty wait reports true even when the run is
    // stopped.
    if (seconds <= 0) return true;
    // A slice of zero or less would make the loops spin without really sleeping.
    if (slice <= 0) slice = 0.1;
    const double deadline = clock_->now() + clock_->pause_span(seconds);
    while (clock_->now() < deadline) {
        // Checked once per slice, so the slice bounds how long a stop can go unnoticed during an
        // unpaused wait.
        if (!is_running.load()) return false;
        // The deadline keeps its place during a pause. With a deadline 2 seconds away and a pause
        // of 10, the loop sleeps whole slices once the 2 seconds are used up, and no waiting is
        // left after the resume.
        while (is_paused.load() && is_running.load()) {
            const double left = deadline - clock_->now();
            clock_->sleep(left > 0 ? std::min(slice, left) : slice);
        }
        // Measured again because the pause loop may have consumed the rest. With 0.25 seconds left
        // and a slice of 0.1, the sleeps are about 0.1, 0.1 and 0.05.
        const double left = deadline - clock_->now();
        if (left > 0) clock_->sleep(std::min(slice, left));
    }
    return true;
}

void AutomationEngine::_abort_if_stopped() const {
    // is_running starts as false, so a call made before the run is marked as running throws too.
    if (!is_running.load()) throw AutomationAborted(AUTOMATION_ABORTED_MESSAGE);
}

// ------------------------------------------------------------------------------------ stages

Json AutomationEngine::load_steps() {
    // The order map is stored here, but the steps are only returned. The caller has to assign them
    // to steps, or the two members will describe different loads.
    LoadedStages loaded = load_stage_files(mode_key, stage_folders_);
    stage_order_map = std::move(loaded.stage_order_map);
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return; without it the whole step document would be copied.
    return std::move(loaded.steps);
}

std::vector<std::pair<std::string, Json>> AutomationEngine::_iter_stages_in_order() const {
    return stages_in_order(steps, stage_order_map);
}

int AutomationEngine::_get_stage_sort_key(const std::string& stage_key) const {
    // An order recorded at loading wins; the number taken from the key itself is used only for a
    // stage that the map does not contain.
    auto it = stage_order_map.find(stage_key);
    return it != stage_order_map.end() ? it->second : extract_stage_number(stage_key);
}

int AutomationEngine::_extract_stage_number(std::string_view stage_key) { return extract_stage_number(stage_key); }

// ------------------------------------------------------------------------------------ neighbours

namespace {

// Visits the modules in a fixed order and skips empty ones. The interfaces are separate types, so
// f must accept each of them, as the generic lambdas below do.
template <class F>
void each_neighbour(const Neighbours& n, F&& f) {
    if (n.attributes) f(*n.attributes);
    if (n.sku) f(*n.sku);
    if (n.clients) f(*n.clients);
    if (n.images) f(*n.images);
    if (n.pricing) f(*n.pricing);
    if (n.compliance) f(*n.compliance);
    if (n.diagnostics) f(*n.diagnostics);
}

}  // namespace

// An exception from one module ends the round, and the modules after it are not notified.
void Neighbours::on_run_start() const {
    each_neighbour(*this, [](auto& m) { m.on_run_start(); });
}

void Neighbours::on_product_start() const {
    each_neighbour(*this, [](auto& m) { m.on_product_start(); });
}

// A neighbour added to the struct needs a line here, in each_neighbour and in plug_in; without
// this one, construction would succeed with an empty member that its accessor then dereferences.
std::vector<std::string> Neighbours::missing() const {
    std::vector<std::string> names;
    if (!attributes) names.emplace_back("attributes");
    if (!sku) names.emplace_back("sku");
    if (!clients) names.emplace_back("clients");
    if (!images) names.emplace_back("images");
    if (!pricing) names.emplace_back("pricing");
    if (!compliance) names.emplace_back("compliance");
    if (!diagnostics) names.emplace_back("diagnostics");
    return names;
}

// An installer can supply a single module without disturbing the rest. A module can be replaced
// this way but not removed.
void AutomationEngine::plug_in(const Neighbours& modules) {
    if (modules.attributes) neighbours_.attributes = modules.attributes;
    if (modules.sku) neighbours_.sku = modules.sku;
    if (modules.clients) neighbours_.clients = modules.clients;
    if (modules.images) neighbours_.images = modules.images;
    if (modules.pricing) neighbours_.pricing = modules.pricing;
    if (modules.compliance) neighbours_.compliance = modules.compliance;
    if (modules.diagnostics) neighbours_.diagnostics = modules.diagnostics;
}

// attributes() dereferences its pointer without a test and relies on the constructor having
// refused an empty neighbour.
void AutomationEngine::flush_learned_fields_to_disk() { attributes()._flush_learned_fields_to_disk(); }

}  // namespace quorrel::engine
