/*
 * Runs one automation job at a time on a worker thread and steers it from the control panel, the
 * floating log window and the window's close. Both sides meet in RunShared: atomic flags, a log
 * queue, and a mutex over the worker and its engine. The worker reaches widgets and settings only
 * by posting jobs to the UI thread, and log lines wait in the queue until a timer drains them.
 * Slow stops and display switches go to helper threads. Closing waits for the helpers and the
 * worker before the window may go.
 */
#include "app/run_control.h"

#include "app/qt_text.h"

#include "app/config_store.h"
#include "app/engine_runner.h"
#include "app/run_config.h"
#include "app/system_awake.h"
#include "app/ui_scale.h"
#include "foundation/browser_ports.h"
#include "foundation/config.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "foundation/thread_set.h"
#include "platform/fatal_report.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quorrel::app {

// ---------------------------------------------------------------------------------------------
// Shared state

struct RunShared {
    // The window's run flags: written by the UI thread, read by the worker without a lock.
    std::atomic<bool> is_running{false};
    std::atomic<bool> is_paused{false};
    // Set by the close handling: the worker stops waiting for the UI thread.
    std::atomic<bool> closing{false};

    // Guards the start decision, the preconditions of pause and stop, the worker and `engine`.
    mutable std::mutex control_lock;
    // Notified when the worker ends and also when a helper ends, so a wait on it needs its own
    // predicate.
    mutable std::condition_variable worker_done;
    // True from just before the thread starts until the worker's last locked step. A finished
    // std::thread stays joinable, so `worker` alone cannot tell whether a run is still going.
    bool worker_alive = false;
    std::thread worker;
    // Kept after the run ends: the next start uses it to close a browser left open, and the close
    // uses it for the clean-up. The next run replaces it when it stores its own engine.
    std::shared_ptr<RunEngine> engine;
    // A display mode chosen while a run is starting: applied to the run's engine once it is
    // stored (the previous run's engine may be the current one until then).
    std::optional<std::string> wanted_display_mode;
    // Recording stops handed off the UI thread, so that a stop or close never waits for a
    // recorder or for the engine's serialised operations. Each helper is joined once it has
    // finished (when the next one starts and at every log drain); the close joins the rest.
    ThreadSet helpers;
    int helpers_busy = 0;  // under control_lock

    void spawn_helper(std::function<void()> work) {
        {
            std::lock_guard lock(control_lock);
            // Counted before the thread exists, so close_finished() cannot see zero between the
            // request and the helper's first step.
            ++helpers_busy;
        }
        // The helper holds a bare `this`, so RunShared has to outlive it. Both finish_close() and
        // the destructor of RunControl join the helpers before they let go of the shared state.
        helpers.run([this, work = std::move(work)] {
            // An exception leaving a thread function would end the process, and the count below
            // has to drop whatever the work did.
            try {
                work();
            } catch (...) {
            }
            std::lock_guard finished(control_lock);
            --helpers_busy;
            worker_done.notify_all();
        });
    }
    void stop_recording_off_ui(const std::shared_ptr<RunEngine>& e) {
        // The captured shared_ptr keeps this engine alive even if a new run replaces the current
        // one meanwhile.
        spawn_helper([e] { e->stop_recording(); });
    }
    // The close's stops, in this order and off the UI thread: the engine's recording (kept),
    // the engine's clean-up once the worker has ended (skipped when it outlives `wait`), then
    // every recorder with its file kept.
    void close_off_ui(const std::shared_ptr<RunEngine>& e, std::function<void(bool)> stop_all,
                      std::chrono::milliseconds wait) {
        spawn_helper([this, e, stop_all = std::move(stop_all), wait] {
            if (e) {
                try {
                    e->stop_recording();
                } catch (...) {
                }
            }
            // Read again from the shared state, because the worker may have stored its engine
            // after `e` was taken. It stays null when the wait times out, so clean-up does not run
            // beside a worker that is still using the engine.
            std::shared_ptr<RunEngine> last;
            {
                std::unique_lock l(control_lock);
                // Waiting releases the lock, which the worker needs to clear worker_alive. The
                // lock is also gone before cleanup() starts, so the UI thread is not held up by
                // it.
                if (worker_done.wait_for(l, wait, [this] { return !worker_alive; })) last = engine;
            }
            if (last) {
                try {
                    last->cleanup();
                } catch (...) {
                }
            }
            if (stop_all) {
                try {
                    stop_all(true);
                } catch (...) {
                }
            }
        });
    }
    // The live display switch runs off the UI thread (a switch stops the session's window guard,
    // which may take seconds, and sends window commands to the browser): one switch at a time,
    // and a switch that a later choice has overtaken before it began leaves the window to that
    // one.
    std::mutex display_switch_mu;
    unsigned display_switch_serial = 0;  // under control_lock
    void switch_display_off_ui(const std::shared_ptr<RunEngine>& e, const std::string& mode, const std::string& tip) {
        unsigned serial = 0;
        {
            std::lock_guard lock(control_lock);
            serial = ++display_switch_serial;
        }
        spawn_helper([this, e, mode, tip, serial] {
            // Taken before control_lock, and control_lock is released again before the switch
            // itself. Holding it through the switch would block the buttons for as long as the
            // browser takes.
            std::lock_guard one(display_switch_mu);
            {
                std::lock_guard lock(control_lock);
                // While switch 1 is running, choices 2 and 3 may queue up behind it. Helper 2 then
                // finds the serial at 3 and leaves, and only helper 3 touches the window.
                if (display_switch_serial != serial) return;
            }
            bool ok = false;
            try {
                ok = e->apply_live_display_mode(mode);
            } catch (...) {
                ok = false;
            }
            const std::string line = ok ? "🖥️ 浏览器显示已切换：" + tip : std::string("🖥️ 切换浏览器显示失败，请稍后重试");
            // Written to the diagnostic log here, since log() below only feeds the queue for the
            // log boxes.
            diag::info("[window] " + line);
            log(line, ok ? LogLevel::Success : LogLevel::Warning);
        });
    }
    void join_finished_helpers() { helpers.join_finished(); }
    void join_helpers() { helpers.join_all(); }
    std::size_t helper_count() const { return helpers.size(); }

    LogQueue log_queue;

    // The UI-thread object that posted work runs on; null once the run control is gone.
    std::mutex ui_mutex;
    QObject* ui_target = nullptr;

    void log(const std::string& message, const std::string& level) {
        // Formatted on the calling thread and only queued. The log boxes are widgets, so they are
        // filled by update_log() on the UI thread.
        log_queue.put(LogEntry{format_log_entry(message), level});
    }
    void log(const std::string& message, LogLevel level) { log(message, std::string(log_level_name(level))); }

    // Hands the job to the UI thread without waiting; false when the window is gone.
    bool post(std::function<void()> job) {
        // Held across the posting, so the target cannot be destroyed between the test and the
        // call; the destructor of RunControl clears the pointer under the same mutex.
        std::lock_guard lock(ui_mutex);
        if (!ui_target) return false;
        // Queued even when called from the UI thread, so the job runs from the event loop and not
        // inside this call. Qt drops jobs still queued when the target is destroyed.
        return QMetaObject::invokeMethod(ui_target, std::move(job), Qt::QueuedConnection);
    }
};

namespace {

using qt_text::q;

// A setting value as plain text: null gives "", a text itself, anything else its text form.
std::string plain_text(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    return json::to_text(v);
}

std::string lower_trim(const Json& v) { return text::to_lower(text::trim(plain_text(v))); }

// Runs the job on the UI thread and waits for its answer; gives up when the window closes.
template <class T>
T call_on_ui(RunShared& shared, std::function<T()> job) {
    // Shared, because the worker may give up while the job is still queued, and the job then still
    // needs a promise to write to. A std::function also needs a copyable capture, which a bare
    // promise is not. Calling this from the UI thread would block the very loop that has to run
    // the job.
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> answer = promise->get_future();
    const bool posted = shared.post([promise, job = std::move(job)] {
        try {
            promise->set_value(job());
        } catch (...) {
            // An exception in the job is carried over and thrown on the worker by get().
            promise->set_exception(std::current_exception());
        }
    });
    if (!posted) throw std::runtime_error("主窗口已关闭");
    // A job that Qt drops with the closing window leaves the promise unset for good. The poll ends
    // such a wait within about 20 ms of `closing` being set.
    while (answer.wait_for(20ms) != std::future_status::ready) {
        if (shared.closing.load()) throw std::runtime_error("主窗口正在关闭");
    }
    return answer.get();
}

class PricingShippingCalibration : public ShippingCalibration {
public:
    explicit PricingShippingCalibration(pricing::WuyouEnv env) : env_(std::move(env)) {}
    std::string resolve_wuyou_tier_channel(const Json& settings) override {
        return pricing::resolve_wuyou_tier_channel(settings);
    }
    Json load_wuyou_ru_calibration(const std::string& channel) override {
        return pricing::load_wuyou_ru_calibration(channel, env_).to_json();
    }
    bool wuyou_ru_calibration_is_fresh(const Json& record, const std::string& channel) override {
        return pricing::wuyou_ru_calibration_is_fresh(pricing::WuyouRuCalibration::from_json(record), std::nullopt,
                                                      channel, env_);
    }
    ShippingCalibrationReply calibrate_wuyou_ru_shipping_from_api(const std::string& channel,
                                                                  const std::function<bool()>& stopped) override {
        // A copy, so this run's stop test does not stay behind in env_ for later runs. The test
        // already in the environment keeps its say: either one stops the calibration.
        pricing::WuyouEnv env = env_;
        if (stopped) {
            env.stopped = [outer = env_.stopped, stopped] { return stopped() || (outer && outer()); };
        }
        pricing::CalibrationResult r = pricing::calibrate_wuyou_ru_shipping_from_api(channel, env);
        // Missing parameters become null, which attach_shipping_calibration() treats as no result
        // even when the reply says success.
        return {r.ok, r.message, r.params ? r.params->to_json() : Json()};
    }

private:
    pricing::WuyouEnv env_;
};

const char* display_mode_tip(const std::string& mode) {
    return mode == "offscreen" ? "屏幕外（左侧隐藏）；最小化将自动还原" : "正常最大化；最小化将自动还原";
}

}  // namespace

std::shared_ptr<ShippingCalibration> make_shipping_calibration(pricing::WuyouEnv env) {
    return std::make_shared<PricingShippingCalibration>(std::move(env));
}

// ---------------------------------------------------------------------------------------------
// Shipping calibration

bool shipping_calibration_needed(const RunConfig& config) {
    // The mode is compared exactly, the two other values without regard to case or outer blanks. A
    // missing fee mode is not linear, so it still asks for a calibration.
    if (plain_text(json::get_or_null(config, "selected_mode")) != "self") return false;
    if (lower_trim(json::get_or_null(config, "shipping_mode")) != "free") return false;
    return lower_trim(json::get_or_null(config, "free_wuyou_fee_mode")) != FREE_WUYOU_FEE_MODE_LINEAR;
}

void attach_shipping_calibration(RunConfig& config, ShippingCalibration& services, const LogSink& log,
                                 const std::function<bool()>& stopped) {
    // The sink may be empty; calling an empty std::function would throw.
    auto say = [&log](const std::string& message, LogLevel level) {
        if (log) log(message, level);
    };
    // Nothing thrown in here reaches the caller: a failed calibration must not keep the run from
    // starting. The parameters come from a fresh cache, else from a usable reply, else from the
    // cache as it was.
    try {
        if (!shipping_calibration_needed(config)) return;
        try {
            const std::string channel = services.resolve_wuyou_tier_channel(config);
            const Json cached = services.load_wuyou_ru_calibration(channel);
            const std::string cached_at = plain_text(json::get_or_null(cached, "calibrated_at"));
            // A fresh record is used without contacting the service at all.
            if (services.wuyou_ru_calibration_is_fresh(cached, channel)) {
                config["_wuyou_ru_params"] = cached;
                say("🚚 包邮运费：" + std::to_string(WUYOU_CALIBRATE_INTERVAL_DAYS) + "天内已校准（" + cached_at +
                        "，渠道=" + channel + "），跳过接口，使用缓存",
                    LogLevel::Info);
                return;
            }
            say("🚚 包邮模式：正在校准无忧标准运费（接口·" + channel + "）…", LogLevel::Info);
            ShippingCalibrationReply reply = services.calibrate_wuyou_ru_shipping_from_api(channel, stopped);
            // Success alone is not enough. A null or empty set of parameters would replace usable
            // cached ones, so it is handled like a failure.
            if (reply.success && !reply.params.is_null() && !(reply.params.is_object() && reply.params.empty())) {
                config["_wuyou_ru_params"] = reply.params;
                say("✅ " + reply.message, LogLevel::Success);
                return;
            }
            // The old record is used despite its age, and the two warnings tell the user where it
            // came from.
            config["_wuyou_ru_params"] = cached;
            std::string src = plain_text(json::get_or_null(cached, "source"));
            if (src.empty()) src = "cache";
            const std::string at = cached_at.empty() ? "内置默认" : cached_at;
            say("⚠️ " + reply.message, LogLevel::Warning);
            say("⚠️ 将使用校准前运费（来源=" + src + "，时间=" + at + "，渠道=" + channel + "）", LogLevel::Warning);
        } catch (const std::exception& e) {
            const std::string reason = e.what();
            // The failure may have come before the cache was read, so the record is loaded once
            // more. If that fails too, the run goes on without this entry.
            try {
                const std::string channel = services.resolve_wuyou_tier_channel(config);
                config["_wuyou_ru_params"] = services.load_wuyou_ru_calibration(channel);
            } catch (...) {
            }
            say("⚠️ 运费校准异常: " + reason + "，使用校准前运费", LogLevel::Warning);
        }
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Required settings

std::vector<RequiredSetting> required_settings(std::string_view mode, std::string_view category_pick_mode) {
    // A blank pick counts as "smart". Only the "full" mode looks at it.
    std::string pick = text::to_lower(text::trim(category_pick_mode));
    if (pick.empty()) pick = "smart";
    if (mode == "self") {
        return {{"店铺名称", "shop_name"},
                {"产品分类", "product_category"},
                {"属性信息模板", "template_name"},
                {"批发件数", "wholesale_quantity"},
                {"批发减免数", "wholesale_discount"}};
    }
    if (mode == "full") {
        std::vector<RequiredSetting> out = {{"店铺名称", "shop_name"}, {"品牌(Brand Name)", "brand_name"}};
        // In these picks the category is searched by its text, so the text has to be there; with
        // "smart" the field may stay empty.
        if (pick == "search" || pick == "fixed" || pick == "manual")
            out.push_back({"产品分类（变种页搜索）", "product_category"});
        return out;
    }
    if (mode == "haituo") {
        return {{"店铺名称", "shop_name"}, {"品牌(Brand Name)", "brand_name"}, {"产品分类（变种页搜索）", "product_category"}};
    }
    // A mode not named above has no required settings, so validation passes for it.
    return {};
}

std::vector<std::string> missing_required_labels(const SettingsModel& model, const std::string& mode) {
    std::string pick;
    if (auto v = model.vars.find(SettingsModel::get_mode_var_key("category_pick_mode", mode))) pick = v->text();
    std::vector<std::string> missing;
    for (const RequiredSetting& r : required_settings(mode, pick)) {
        auto var = model.vars.find(SettingsModel::get_mode_var_key(r.setting, mode));
        // A setting that does not exist counts as missing, just like a blank one. The labels keep
        // the order of required_settings(), which is the order the user sees.
        if (!var || text::is_blank(var->text())) missing.push_back(r.label);
    }
    return missing;
}

// ---------------------------------------------------------------------------------------------
// The worker

struct RunWorker {
    // Owned jointly, so a worker that was detached at close still has valid flags, queue and
    // mutex.
    std::shared_ptr<RunShared> shared;
    QPointer<RunControl> control;  // touched on the UI thread only
    RunEngineFactory factory;
    std::shared_ptr<ShippingCalibration> calibration;
    // Not owned: it must stay valid until the worker has ended.
    SystemAwake* awake = nullptr;

    void operator()() {
        // An exception escaping the thread function would end the process, and worker_alive would
        // not be cleared.
        try {
            run_automation();
        } catch (...) {
        }
        {
            // Changed under the lock, so a waiter cannot test the old value and then miss the
            // notification. This is the last shared step: whoever sees false may join without a
            // long wait.
            std::lock_guard lock(shared->control_lock);
            shared->worker_alive = false;
        }
        shared->worker_done.notify_all();
    }

    void log(const std::string& message, LogLevel level = LogLevel::Info) const { shared->log(message, level); }

    void run_automation() {
        RunShared& s = *shared;
        const LogSink sink = [this](const std::string& m, LogLevel l) { log(m, l); };
        // Keeping the system awake is a convenience; if it fails, the run still goes ahead.
        try {
            awake->prevent_system_sleep(sink);
        } catch (...) {
        }

        std::shared_ptr<RunEngine> engine;
        std::string run_mode;
        try {
            QPointer<RunControl> rc = control;
            // Created on the UI thread, and waited for, so the log window is there before the
            // first lines of the run.
            call_on_ui<bool>(s, [rc] {
                if (rc && !rc->floating_log_window()) rc->create_floating_log_window();
                return true;
            });
            log("准备启动浏览器...");
            // Collecting reads widgets and writes settings, so it happens on the UI thread while
            // the worker waits. The result is the worker's own copy, and later edits in the window
            // do not reach it.
            RunConfig config = call_on_ui<RunConfig>(s, [rc] {
                if (!rc) throw std::runtime_error("主窗口已关闭");
                return rc->build_run_config();
            });
            log("本次浏览器端口 " + plain_text(json::get_or_null(config, "browser_port")) + "，存档目录 " +
                plain_text(json::get_or_null(config, "chrome_profile_dir")));
            run_mode = plain_text(json::get_or_null(config, "selected_mode"));

            // Lets a stop or close interrupt the calibration, which takes place before there is an
            // engine to stop.
            attach_shipping_calibration(config, *calibration, sink,
                                        [&s] { return !s.is_running.load() || s.closing.load(); });

            // RunShared owns the engine and the engine owns this sink. A strong pointer here would
            // close the circle, and neither would be freed.
            std::weak_ptr<RunShared> weak = shared;
            engine = factory(config, [weak](const std::string& message, const std::string& level) {
                if (auto sp = weak.lock()) sp->log(message, level);
            });
            if (!engine) throw std::runtime_error("无法创建自动化引擎");

            // A pause or stop pressed before the engine existed reached no engine of this run:
            // carry it over now, under the lock the buttons decide under.
            bool go = false;
            {
                std::lock_guard lock(s.control_lock);
                s.engine = engine;
                go = s.is_running.load();
                if (go && s.is_paused.load()) engine->set_paused(true);
                // Taken out while it is applied, so the choice is used once and does not leak into
                // a later run.
                if (s.wanted_display_mode)
                    engine->set_config_value("browser_display_mode", *std::exchange(s.wanted_display_mode, std::nullopt));
            }
            RunOutcome result = RunOutcome::stopped;
            if (!go) {
                // The engine was built but is not run. It still gets the stop request, because it
                // stays stored as the current engine.
                engine->request_stop();
                log("⏹️ 任务在启动前已停止，未开始批量处理", LogLevel::Warning);
            } else {
                result = engine->run();
            }
            if (result == RunOutcome::failed) {
                const std::string hint = engine->startup_failure_hint();
                // Not every failure has a hint; a blank one would only show an empty warning box.
                if (!text::is_blank(hint)) {
                    // Posted without waiting, so an open message box does not hold up the closing
                    // steps below.
                    s.post([rc, hint] {
                        if (rc) rc->window_.prompter().show_warning("浏览器启动失败", hint);
                    });
                }
            }
        } catch (...) {
            std::string what;
            try {
                // Rethrown to sort it by type: standard exceptions give their own text, anything
                // else is described by the platform helper.
                throw;
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
                what = platform::describe_exception(std::current_exception());
            }
            log("执行异常: " + what, LogLevel::Error);
            std::cerr << "执行异常: " << what << "\n" << platform::current_stack_trace() << std::flush;
        }

        // Closing steps, always.
        try {
            awake->allow_system_sleep(sink);
        } catch (...) {
        }
        // Cleared while worker_alive is still true. From here the pause button has no effect, and
        // a new start is still refused until the thread has finished.
        s.is_running = false;
        if (engine) {
            // Each closing step has its own guard, so one that fails does not cost the later ones.
            try {
                engine->stop_recording();
            } catch (...) {
            }
            // Stays empty when reading the names fails, which skips both the write to disk and the
            // copy back.
            std::vector<std::string> names;
            try {
                names = engine->learned_fields();
            } catch (...) {
            }
            if (!names.empty()) {
                try {
                    engine->flush_learned_fields_to_disk();
                } catch (...) {
                }
                QPointer<RunControl> rc = control;
                // The job holds the engine itself, so its values can still be read if another
                // engine has become the current one by then.
                s.post([rc, engine, names, run_mode] {
                    if (rc) rc->copy_back_learned(engine, names, run_mode);
                });
            }
        }
        QPointer<RunControl> rc = control;
        // Posted after the copy back. Jobs for the same object run in posting order, so the
        // learned values are in the window before the start button is enabled again.
        s.post([rc] {
            if (rc) rc->reset_buttons();
        });
    }
};

// ---------------------------------------------------------------------------------------------
// Run control

RunControl::RunControl(AutomationGUI& window, std::shared_ptr<RunShared> shared, RunControlOptions options)
    : QObject(&window), window_(window), shared_(std::move(shared)), options_(std::move(options)) {
    // The name and the window as parent are what of() searches by; changing either breaks the
    // lookup.
    setObjectName(QStringLiteral("run_control"));
    // Options left empty get the real services. Values that are given are kept, which lets a
    // caller replace the engine, the calibration, the sleep control or the process exit.
    if (!options_.engine_factory) options_.engine_factory = make_automation_engine_factory();
    if (!options_.calibration) options_.calibration = make_shipping_calibration();
    if (!options_.awake) options_.awake = &system_awake();
    if (options_.browser_data_dir.empty()) options_.browser_data_dir = config::get_app_data_dir();
    if (!options_.exit_process) {
        options_.exit_process = [](int code) {
            // _Exit() runs no destructors and no exit handlers and need not flush the C streams,
            // so they are flushed first.
            std::fflush(nullptr);
            std::_Exit(code);
        };
    }
    log_colours_ = main_log_colours(Json::object());
    {
        std::lock_guard lock(shared_->ui_mutex);
        // From here on the worker's post() finds a thread to run on. Before this it returns false
        // and the job is discarded.
        shared_->ui_target = this;
    }
    log_timer_.setObjectName(QStringLiteral("runLogDrain"));
    // At least 1 ms: an interval of 0 would fire on every pass of the event loop and keep the UI
    // thread busy.
    log_timer_.setInterval(std::max(1, options_.log_poll_ms));
    connect(&log_timer_, &QTimer::timeout, this, [this] { update_log(); });
}

RunControl::~RunControl() {
    {
        std::lock_guard lock(shared_->ui_mutex);
        // Once this is null, no new job can be queued for an object that is being destroyed.
        shared_->ui_target = nullptr;
    }
    log_timer_.stop();
    // A window torn down without its close handling (tests, failed start): end the run the same
    // way, then let a worker that does not finish in time go on without this object.
    shared_->closing = true;
    // The flags are cleared before the engine is looked up. A worker that has not stored its
    // engine yet then sees is_running false and does not start the batch.
    shared_->is_running = false;
    shared_->is_paused = false;
    std::thread worker;
    std::shared_ptr<RunEngine> engine;
    {
        std::lock_guard lock(shared_->control_lock);
        engine = shared_->engine;
        // Moved out under the lock and joined outside it, since the worker needs the lock to
        // finish.
        worker = std::move(shared_->worker);
    }
    if (engine) {
        try {
            // The stop comes before the pause is lifted, so a paused engine already has the
            // request when it goes on.
            engine->request_stop();
            engine->set_paused(false);
        } catch (...) {
        }
    }
    if (worker.joinable()) {
        // Joined only when it has reported its end; a plain join could block the UI thread without
        // limit. A detached worker lives on with its own share of RunShared.
        if (wait_for_worker(options_.close_wait)) worker.join();
        else worker.detach();
    }
    // Helpers hold a bare pointer to the shared state, so they are joined and not detached.
    shared_->join_helpers();
    // The log window is created without a parent, so Qt does not delete it together with the main
    // window.
    if (floating_) delete floating_.data();
}

RunControl* RunControl::of(AutomationGUI& window) {
    // Direct children only, so an object of the same name deeper in the window is not picked up.
    // Null when the control panel was not created.
    return window.findChild<RunControl*>(QStringLiteral("run_control"), Qt::FindDirectChildrenOnly);
}

void RunControl::log(const std::string& message, LogLevel level) { window_.log(message, level); }

bool RunControl::is_running() const { return shared_->is_running.load(); }
bool RunControl::is_paused() const { return shared_->is_paused.load(); }

bool RunControl::worker_alive() const {
    std::lock_guard lock(shared_->control_lock);
    return shared_->worker_alive;
}

bool RunControl::wait_for_worker(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(shared_->control_lock);
    // Returns at once when no worker is alive, including when none was ever started. False means
    // the time ran out.
    return shared_->worker_done.wait_for(lock, timeout, [this] { return !shared_->worker_alive; });
}

std::shared_ptr<RunEngine> RunControl::engine() const {
    std::lock_guard lock(shared_->control_lock);
    return shared_->engine;
}

// ---- Control panel ----

void RunControl::create_control_panel(QWidget& column) {
    // Widgets and layouts are handed to a parent as they are made, so the pointers kept in members
    // are not owning.
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(scale_px(5), scale_px(5), scale_px(5), scale_px(5));

    auto* panel = new QGroupBox(QStringLiteral("控制面板"), &column);
    panel->setObjectName(QStringLiteral("control_panel"));
    auto* panel_layout = new QVBoxLayout(panel);
    const int m10 = scale_px(10);
    panel_layout->setContentsMargins(m10, m10, m10, m10);

    // Document management.
    auto* docs = new QGroupBox(QStringLiteral("配置管理"), panel);
    docs->setObjectName(QStringLiteral("config_management"));
    auto* grid = new QGridLayout(docs);
    const int m5 = scale_px(5);
    grid->setContentsMargins(m5, m5, m5, m5);
    grid->addWidget(new QLabel(QStringLiteral("当前配置:"), docs), 0, 0);
    config_combo_ = new QComboBox(docs);
    config_combo_->setObjectName(QStringLiteral("config_combo"));
    config_combo_->setEditable(false);
    config_combo_->setMinimumContentsLength(20);
    config_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    grid->addWidget(config_combo_, 0, 1);
    grid->setColumnStretch(1, 1);
    auto* row = new QWidget(docs);
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    auto* save_as = new QPushButton(QStringLiteral("💾 保存为..."), row);
    save_as->setObjectName(QStringLiteral("save_config_as_button"));
    auto* remove = new QPushButton(QStringLiteral("🗑️ 删除"), row);
    remove->setObjectName(QStringLiteral("delete_config_button"));
    for (QPushButton* b : {save_as, remove}) {
        // Room for twelve digits in the button's own font, so the width follows the font and its
        // scaling.
        b->setMinimumWidth(QFontMetrics(b->font()).horizontalAdvance(QLatin1Char('0')) * 12);
        row_layout->addWidget(b, 1);
    }
    // Second row, spanning both the label and the combo column.
    grid->addWidget(row, 1, 0, 1, 2);
    panel_layout->addWidget(docs);
    // The store gets the combo here, and the buttons below only call the store; this class does
    // not handle the documents itself.
    window_.store().attach_config_combo(config_combo_);
    connect(save_as, &QPushButton::clicked, this, [this] { window_.store().save_config_as(); });
    connect(remove, &QPushButton::clicked, this, [this] { window_.store().delete_config(); });

    auto* save = new QPushButton(QStringLiteral("💾 保存当前配置"), panel);
    save->setObjectName(QStringLiteral("save_config_button"));
    panel_layout->addWidget(save);
    connect(save, &QPushButton::clicked, this, [this] { window_.store().save_config(); });

    auto separator = [panel]() {
        auto* line = new QFrame(panel);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    };
    panel_layout->addWidget(separator());

    start_button_ = new QPushButton(QStringLiteral("▶️ 开始自动化"), panel);
    start_button_->setObjectName(QStringLiteral("start_button"));
    start_button_->setProperty("ttkStyle", QStringLiteral("Success.TButton"));
    pause_button_ = new QPushButton(QStringLiteral("⏸️ 暂停"), panel);
    pause_button_->setObjectName(QStringLiteral("pause_button"));
    // Pause and stop start disabled: start_automation() enables them and reset_buttons() disables
    // them again.
    pause_button_->setEnabled(false);
    stop_button_ = new QPushButton(QStringLiteral("⏹️ 停止"), panel);
    stop_button_->setObjectName(QStringLiteral("stop_button"));
    stop_button_->setEnabled(false);
    for (QPushButton* b : {start_button_, pause_button_, stop_button_}) panel_layout->addWidget(b);
    connect(start_button_, &QPushButton::clicked, this, [this] { start_automation(); });
    connect(pause_button_, &QPushButton::clicked, this, [this] { pause_automation(); });
    connect(stop_button_, &QPushButton::clicked, this, [this] { stop_automation(); });

    panel_layout->addWidget(separator());
    update_button_ = new QPushButton(QStringLiteral("🔄 检查更新"), panel);
    update_button_->setObjectName(QStringLiteral("update_button"));
    panel_layout->addWidget(update_button_);
    connect(update_button_, &QPushButton::clicked, this, [this] {
        // An exception must not pass through Qt's event loop, so a failed check ends as a warning
        // line.
        try {
            if (options_.check_updates_manual) options_.check_updates_manual(window_);
        } catch (const std::exception& e) {
            log(std::string("检查更新失败: ") + e.what(), LogLevel::Warning);
        }
    });
    layout->addWidget(panel);

    // The run log.
    auto* log_frame = new QGroupBox(QStringLiteral("运行日志"), &column);
    log_frame->setObjectName(QStringLiteral("run_log_frame"));
    auto* log_layout = new QVBoxLayout(log_frame);
    log_layout->setContentsMargins(m10, m10, m10, m10);
    log_layout->setSpacing(scale_px(5));
    log_box_ = new QPlainTextEdit(log_frame);
    log_box_->setObjectName(QStringLiteral("run_log_box"));
    make_log_box(*log_box_);
    QFont mono(QStringLiteral("Consolas"));
    mono.setStyleHint(QFont::Monospace);
    // Set in pixels from the scaled point size, so the text follows the program's own scaling.
    mono.setPixelSize(font_pixels_for_points(ui_font_points(9)));
    log_box_->setFont(mono);
    // Start colours only; apply_log_theme() replaces the whole style sheet once a theme is
    // applied.
    log_box_->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: #1E1E1E; color: #D4D4D4; }"));
    log_layout->addWidget(log_box_, 1);
    clear_log_button_ = new QPushButton(QStringLiteral("🗑️ 清空日志"), log_frame);
    clear_log_button_->setObjectName(QStringLiteral("clear_log_button"));
    log_layout->addWidget(clear_log_button_);
    connect(clear_log_button_, &QPushButton::clicked, this, [this] { clear_log(); });
    layout->addWidget(log_frame, 1);
}

// ---- Start ----

void RunControl::log_run_header(const std::string& mode) {
    // Only reports the settings; nothing here changes what the run does. It reads the table
    // directly, because the run's configuration is built later, on the worker's request.
    const SettingsModel& model = window_.model();
    log("📋 当前运行模式 - " + get_mode_label(mode));
    std::string wait;
    if (auto v = model.vars.find("step_wait_time")) wait = v->text();
    log("📋 当前配置 - 步骤等待时间: " + wait + "秒");
    std::string display;
    if (auto v = model.vars.find("browser_display_mode")) display = v->text();
    log(std::string("📋 浏览器显示 - ") + (display == "offscreen" ? "屏幕外模式（不可见）" : "正常模式（可见）"));
    log("📋 产品编辑配置 - 起始位置: 第" + plain_text(model.get_mode_value("start_position", mode, "1")) +
        "个 | 编辑数量: " + plain_text(model.get_mode_value("product_count", mode, "10")) + "个");
    // The lines on the detail page are printed for these two modes only.
    if (mode != "self" && mode != "haituo") return;
    const bool detail_on = coerce_config_bool(model.get_mode_value("detail_optimize_enabled", mode, false));
    log(std::string("📋 详情页优化: ") + (detail_on ? "已开启" : "未开启"));
    if (!detail_on) return;
    std::string way = text::to_lower(text::trim(plain_text(model.get_mode_value("detail_optimize_mode", mode, "main"))));
    if (way.empty() || way == "ai") way = "main";
    std::string label = "使用主图（6张）";
    if (way == "xiangji") label = "象寄翻译详情页（沿用上方象寄语言等配置）";
    else if (way == "custom") label = "自定义详情页（文字+图片→HTML）";
    else if (way == "original") label = "保持原详情页（清理违规词，图片≤40张）";
    log("📋 详情页方式: " + label);
    if (coerce_config_bool(model.get_mode_value("detail_insert_head_tail_enabled", mode, false))) {
        log("📋 详情页首尾图: 已开启（可单独使用或叠加；仅首尾图时保留编辑器内当前源码）");
    }
}

void RunControl::start_automation() {
    RunShared& s = *shared_;
    {
        std::lock_guard lock(s.control_lock);
        // After a stop, is_running is already false while the worker is still winding down.
        // Testing the flag alone would let a second run start beside the first.
        if (s.worker_alive) {
            log("⚠️ 自动化仍在运行中，请先停止再重新开始", LogLevel::Warning);
            return;
        }
        if (s.is_running.load()) {
            log("⚠️ 请勿重复点击开始", LogLevel::Warning);
            return;
        }
    }
    // Outside the lock, because validation may open a modal box and the worker side must not be
    // blocked meanwhile.
    if (!validate_config()) return;

    // Set before the thread exists: the worker reads is_running when its engine is ready and would
    // otherwise take this run for one already stopped.
    s.is_running = true;
    s.is_paused = false;
    {
        std::lock_guard lock(s.control_lock);
        // A display choice left from an earlier run must not be applied to this one.
        s.wanted_display_mode.reset();
    }
    start_button_->setEnabled(false);
    pause_button_->setEnabled(true);
    pause_button_->setText(QStringLiteral("⏸️ 暂停"));
    stop_button_->setEnabled(true);
    stop_button_->setText(QStringLiteral("⏹️ 停止"));

    const std::string rule(50, '=');
    log(rule);
    log("开始自动化任务", LogLevel::Success);
    log(rule);

    // The engine of the earlier run may still have its browser open. It is closed before the new
    // worker is launched; a failure is only logged and the start goes on.
    if (auto previous = engine()) {
        try {
            if (previous->has_live_browser()) {
                log("关闭上次遗留的浏览器窗口…");
                previous->close_browser();
            }
        } catch (const std::exception& e) {
            log(std::string("关闭遗留浏览器失败: ") + e.what(), LogLevel::Warning);
        } catch (...) {
            log("关闭遗留浏览器失败: unknown error", LogLevel::Warning);
        }
    }

    log_run_header(window_.model().get_active_mode_key());

    // The factory, the calibration and the sleep control are copied into the job, so the worker
    // does not read options_ from another thread.
    RunWorker job{shared_, QPointer<RunControl>(this), options_.engine_factory, options_.calibration, options_.awake};
    std::thread finished;
    {
        std::lock_guard lock(s.control_lock);
        finished = std::move(s.worker);
    }
    // A std::thread that is still joinable must not be assigned to; that would end the process.
    // The join is outside the lock and short, since worker_alive was found false above.
    if (finished.joinable()) finished.join();  // the previous worker has already ended
    // Held until the thread is stored, so a very short run cannot report its end before `worker`
    // and worker_alive are both set.
    std::lock_guard lock(s.control_lock);
    s.worker_alive = true;
    try {
        s.worker = std::thread(std::move(job));
    } catch (const std::exception& e) {
        s.worker_alive = false;
        s.is_running = false;
        log(std::string("执行异常: ") + e.what(), LogLevel::Error);
        // Runs from the event loop, after this call has returned and released control_lock.
        QTimer::singleShot(0, this, [this] { reset_buttons(); });
    }
}

RunConfig RunControl::build_run_config() {
    SettingsModel& model = window_.model();
    // On the UI thread only, because it reads text boxes and writes settings. The worker gets here
    // through call_on_ui().
    RunConfig config = model.collect_active_config();
    const int port = window_.browser_port();
    // Added after the collection, so the document, port and profile folder of this run win over
    // settings of the same name.
    add_run_entries(config, window_.store().current_document_path(), model.current_config_name->text(), port,
                    profile_dir_for_browser_port(Json(port), options_.browser_data_dir));
    return config;
}

bool RunControl::validate_config() {
    // Checks the active mode only; gaps in the other modes do not block a start.
    const std::vector<std::string> missing = missing_required_labels(window_.model(), window_.model().get_active_mode_key());
    if (missing.empty()) {
        log("✅ 配置验证通过", LogLevel::Success);
        return true;
    }
    std::string text = "以下必填项未配置:\n\n";
    for (const auto& label : missing) text += "• " + label + "\n";
    text += "\n请完成配置后再启动自动化";
    // The box is only one way of telling the user. If it fails, the reasons still go to the log
    // and the start is refused all the same.
    try {
        window_.prompter().show_warning("⚠️ 配置不完整", text);
    } catch (...) {
    }
    log("❌ 配置验证失败：缺少必填项", LogLevel::Error);
    for (const auto& label : missing) log("   • " + label, LogLevel::Error);
    return false;
}

// ---- Pause and stop ----

void RunControl::pause_automation() {
    RunShared& s = *shared_;
    std::shared_ptr<RunEngine> engine;
    {
        std::lock_guard lock(s.control_lock);
        // Both must hold: during the closing steps of a run the thread is alive, but there is
        // nothing left to pause.
        if (!s.is_running.load() || !s.worker_alive) return;
        engine = s.engine;
    }
    if (s.is_paused.load()) {
        s.is_paused = false;
        pause_button_->setText(QStringLiteral("⏸️ 暂停"));
        log("恢复执行");
        // Null until an engine has been stored; the flag alone then carries the wish.
        if (engine) engine->set_paused(false);
    } else {
        s.is_paused = true;
        pause_button_->setText(QStringLiteral("▶️ 继续"));
        log("已暂停", LogLevel::Warning);
        if (engine) engine->set_paused(true);
    }
}

void RunControl::stop_automation() {
    RunShared& s = *shared_;
    std::shared_ptr<RunEngine> engine;
    {
        std::lock_guard lock(s.control_lock);
        // Also allowed when is_running is already false but the thread is alive, so a stop can be
        // sent again to a worker that is slow to end.
        if (!s.is_running.load() && !s.worker_alive) return;
        s.is_running = false;
        s.is_paused = false;
        engine = s.engine;
    }
    if (engine) {
        try {
            // The discard first: the worker's own stop after the product may come at once.
            engine->request_recording_discard();
            // The stop is requested before the pause is lifted. The other way round, a paused
            // engine could carry on for a moment before it saw the request.
            engine->request_stop();
            engine->set_paused(false);
        } catch (...) {
        }
        // The same shared engine goes to a helper, because waiting for the recorder here would
        // freeze the window.
        s.stop_recording_off_ui(engine);
        log("⏹️ 已发送立即停止信号", LogLevel::Warning);
    }
    stop_button_->setEnabled(true);
    // The start button stays disabled until the worker has posted reset_buttons(); the stop button
    // stays usable, so the request can be repeated.
    stop_button_->setText(QStringLiteral("⏹️ 停止中…"));
    start_button_->setEnabled(false);
    pause_button_->setEnabled(false);
    pause_button_->setText(QStringLiteral("⏸️ 暂停"));
    log("已发送停止信号（任务线程退出后将恢复按钮）", LogLevel::Warning);
}

void RunControl::reset_buttons() {
    // The panel may not have been built. Its buttons are created together, so testing one is
    // enough.
    if (start_button_) {
        start_button_->setEnabled(true);
        pause_button_->setEnabled(false);
        pause_button_->setText(QStringLiteral("⏸️ 暂停"));
        stop_button_->setEnabled(false);
        stop_button_->setText(QStringLiteral("⏹️ 停止"));
    }
    // The floating log belongs to one run and goes away with it; the next worker creates a new
    // one.
    close_floating_log_window();
}

void RunControl::copy_back_learned(const std::shared_ptr<RunEngine>& engine, const std::vector<std::string>& names,
                                   const std::string& mode) {
    SettingsModel& model = window_.model();
    bool rules = false;
    bool customs = false;
    for (const std::string& name : names) {
        std::optional<Json> value;
        try {
            // Looked up by the plain name first, then by the mode's key. A value that is absent or
            // cannot be read is skipped and leaves the setting alone.
            value = engine->config_value(name);
            if (!value) value = engine->config_value(SettingsModel::get_mode_var_key(name, mode));
        } catch (...) {
        }
        if (!value) continue;
        // Goes to the mode the run was started in, which may no longer be the one shown in the
        // window.
        if (auto var = model.vars.find(SettingsModel::get_mode_var_key(name, mode))) {
            SettingsModel::_set_config_var(*var, *value);
        }
        if (name == "empty_attr_select_rules") rules = true;
        if (name == "customs_supervision_rules") customs = true;
    }
    // The mapping lists are views of these settings, so they are refreshed once after all values
    // are in, and only when their own rules changed.
    try {
        if (rules && model.hooks.refresh_empty_attr_mappings) model.hooks.refresh_empty_attr_mappings(mode);
    } catch (...) {
    }
    try {
        if (customs && model.hooks.refresh_customs_supervision_mappings)
            model.hooks.refresh_customs_supervision_mappings(mode);
    } catch (...) {
    }
    log("✅ 运行中自动学习的映射已同步到界面（可在模板信息中修改）", LogLevel::Success);
}

// ---- Close ----

bool RunControl::_on_main_window_close() {
    // The first close request starts the stops and is refused, further ones are refused while that
    // goes on, and the request made after it is accepted.
    if (close_state_ == CloseState::done) return true;
    if (close_state_ == CloseState::waiting) return false;  // already on its way out
    RunShared& s = *shared_;
    std::shared_ptr<RunEngine> engine_now = engine();
    // After a stop the flag is already false and the engine has had its request, so it is not sent
    // again.
    if (s.is_running.load()) {
        s.is_running = false;
        s.is_paused = false;
        if (engine_now) {
            try {
                engine_now->request_stop();
                engine_now->set_paused(false);
            } catch (...) {
            }
        }
    }
    // A worker waiting in call_on_ui() now gives up at its next poll instead of preparing a run
    // for a window that is closing.
    s.closing = true;

    // Recordings are kept. The stops may take a recorder's whole stop wait and a stage cut, so
    // they run off this thread and the window keeps answering; it closes itself once they and
    // the worker are done.
    const auto started = std::chrono::steady_clock::now();
    s.close_off_ui(engine_now, options_.stop_all_active_recorders, options_.close_wait);
    close_state_ = CloseState::waiting;
    // Counted from before the helper was started. The deadline does not end the wait by itself:
    // the helpers must be done as well.
    close_deadline_ = started + options_.close_wait;
    close_timer_.setInterval(20);
    // Reached once at most, since the state test at the top turns later calls away; the handler is
    // therefore not connected twice.
    connect(&close_timer_, &QTimer::timeout, this, [this] {
        if (close_finished()) {
            close_timer_.stop();
            finish_close();
            // Set before window_.close(), so the close request that comes back here is accepted
            // and does not start a second round.
            close_state_ = CloseState::done;
            window_.close();
            return;
        }
        // Goes on waiting before the deadline, and after it for as long as a helper is busy. With
        // the deadline over, the worker alive and the helpers done, the recordings have been dealt
        // with and only the stuck worker is left.
        if (std::chrono::steady_clock::now() < close_deadline_ || !worker_outlived_stops()) return;
        close_timer_.stop();
        diag::warning("run worker still busy " + std::to_string(options_.close_wait.count()) +
                      " ms after the close request; exiting without clean-up");
        close_floating_log_window();
        // Static destruction under a live thread is undefined: end the process here.
        close_state_ = CloseState::done;
        options_.exit_process(0);
    });
    close_timer_.start();
    return false;
}

std::size_t RunControl::helper_threads() const { return shared_->helper_count(); }

bool RunControl::close_finished() const {
    std::lock_guard lock(shared_->control_lock);
    // Both are read under one lock, so the answer describes a single moment.
    return !shared_->worker_alive && shared_->helpers_busy == 0;
}

bool RunControl::worker_outlived_stops() const {
    std::lock_guard lock(shared_->control_lock);
    return shared_->worker_alive && shared_->helpers_busy == 0;
}

void RunControl::finish_close() {
    RunShared& s = *shared_;
    std::thread finished;
    {
        std::lock_guard lock(s.control_lock);
        // Called once the worker has reported its end, so the join outside the lock only waits for
        // the thread to leave its function.
        finished = std::move(s.worker);
    }
    if (finished.joinable()) finished.join();
    s.join_helpers();
    close_floating_log_window();
    close_state_ = CloseState::done;
}

// ---- Log ----

void RunControl::start_log_poll() {
    // Drains at once, so lines queued before the timer started are shown without waiting for the
    // first tick.
    update_log();
    log_timer_.start();
}

void RunControl::update_log() {
    // Finished helper threads are collected here too, so they do not pile up during a long run.
    // This comes before the early return and thus happens without any log lines.
    shared_->join_finished_helpers();
    // Takes the whole batch in one go, so both boxes get the same entries in the same order.
    const std::vector<LogEntry> entries = shared_->log_queue.take_all();
    if (entries.empty()) return;
    if (log_box_) append_log_entries(*log_box_, entries, log_colours_);
    if (floating_) {
        // The main box already has the entries; trouble in the floating window must not stop the
        // polling.
        try {
            floating_->append(entries);
        } catch (...) {
        }
    }
}

void RunControl::clear_log() {
    if (log_box_) log_box_->clear();
    // Clears what is shown. Entries still in the queue appear at the next drain.
    if (floating_) {
        try {
            floating_->clear_log();
        } catch (...) {
        }
    }
}

void RunControl::create_floating_log_window() {
    // An open window is kept, together with the lines it already shows.
    if (floating_) return;
    std::string theme_name = std::string(DEFAULT_THEME_ID);
    if (auto v = window_.model().vars.find("theme_name")) {
        if (!text::is_blank(v->text())) theme_name = v->text();
    }
    Theme theme = get_theme_colors(theme_name);
    // A theme that is not an object is replaced by an empty one, so the colour lookup has
    // something to work on.
    if (!theme.is_object()) theme = Json::object();
    bool offscreen = false;
    if (auto v = window_.model().vars.find("browser_display_mode")) offscreen = v->text() == "offscreen";
    QPointer<RunControl> self(this);
    FloatingLogWindow::Callbacks callbacks;
    // The callbacks hold a guarded pointer, because the log window has no parent and its lifetime
    // is not tied to this object by Qt.
    callbacks.offscreen_toggled = [self](bool on) {
        if (self) self->toggle_offscreen_display_mode(on);
    };
    // Forgets the window when the user closes it, so later drains skip it and a new run can create
    // another.
    callbacks.closed = [self] {
        if (self) self->floating_ = nullptr;
    };
    floating_ = new FloatingLogWindow(floating_log_colours(theme), offscreen, std::move(callbacks));
    floating_->show();
}

void RunControl::close_floating_log_window() {
    if (!floating_) return;
    // The member is cleared before the window closes, so nothing called during the closing reaches
    // it through floating_ or closes it a second time.
    QPointer<FloatingLogWindow> w = floating_;
    floating_ = nullptr;
    try {
        w->on_close();
    } catch (...) {
    }
}

void RunControl::toggle_offscreen_display_mode(bool offscreen) {
    const std::string mode = offscreen ? "offscreen" : "normal";
    // Saved in the settings first, so the choice holds for the next run even when there is no
    // browser now.
    if (auto v = window_.model().vars.find("browser_display_mode")) v->set_text(mode);
    {
        // A run whose engine is not built yet gets the choice when its engine is stored.
        std::lock_guard lock(shared_->control_lock);
        // Without a worker nothing is noted, since the next run reads the choice from the settings
        // anyway.
        if (shared_->worker_alive) shared_->wanted_display_mode = mode;
    }
    std::shared_ptr<RunEngine> engine_now = engine();
    bool live = false;
    if (engine_now) {
        try {
            // The engine is told even without a live browser, so a browser it opens later can use
            // the new value.
            engine_now->set_config_value("browser_display_mode", mode);
            live = engine_now->has_live_browser();
        } catch (...) {
        }
    }
    // Also taken when asking the engine failed: `live` is still false then, and the choice remains
    // saved.
    if (!live) {
        log("🖥️ 显示选项已保存；浏览器就绪后将自动应用");
        return;
    }
    shared_->switch_display_off_ui(engine_now, mode, display_mode_tip(mode));
}

void RunControl::apply_log_theme(const Theme& theme) {
    log_colours_ = main_log_colours(theme);
    // A theme may arrive before the panel exists; the colours are then kept for the lines that
    // come later.
    if (log_box_) {
        log_box_->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; }")
                                    .arg(q(theme_color(theme, "log_bg", "#1E1E1E")), q(theme_color(theme, "log_fg", "#D4D4D4"))));
        // The style sheet changes only the defaults. Lines already in the box carry their own
        // colours and are coloured again.
        recolour_log_box(*log_box_, log_colours_);
    }
    if (floating_) {
        try {
            floating_->apply_theme(theme);
        } catch (...) {
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Parts

MainWindowParts make_run_control_parts(RunControlOptions options) {
    // Made before the window, so lines logged while the window is being built are queued and shown
    // once polling starts. All the parts use this one object, so a second window built from the
    // same parts would share its run state.
    auto shared = std::make_shared<RunShared>();
    auto opts = std::make_shared<RunControlOptions>(std::move(options));
    MainWindowParts p;
    p.create_control_panel = [shared, opts](AutomationGUI& window, QWidget& column) {
        // Owned by the window as its QObject child. The other parts find it again through of() and
        // keep no pointer to it.
        auto* control = new RunControl(window, shared, *opts);
        control->create_control_panel(column);
    };
    p.start_log_poll = [](AutomationGUI& window) {
        if (RunControl* control = RunControl::of(window)) control->start_log_poll();
    };
    p.log = [shared](AutomationGUI&, const std::string& message, LogLevel level) {
        diag::info("[window] " + message);
        shared->log(message, level);
    };
    p.on_close = [](AutomationGUI& window) {
        RunControl* control = RunControl::of(window);
        // Without a run control there is nothing to wind down, so the window may close at once.
        return control ? control->_on_main_window_close() : true;
    };
    p.apply_log_theme = [](AutomationGUI& window, const Theme& theme) {
        if (RunControl* control = RunControl::of(window)) control->apply_log_theme(theme);
    };
    return p;
}

void install_run_control_parts(MainWindowParts& parts, RunControlOptions options) {
    MainWindowParts mine = make_run_control_parts(std::move(options));
    // Only empty slots are filled, so parts set by the caller beforehand keep their place.
    if (!parts.create_control_panel) parts.create_control_panel = std::move(mine.create_control_panel);
    if (!parts.start_log_poll) parts.start_log_poll = std::move(mine.start_log_poll);
    if (!parts.log) parts.log = std::move(mine.log);
    if (!parts.on_close) parts.on_close = std::move(mine.on_close);
    if (!parts.apply_log_theme) parts.apply_log_theme = std::move(mine.apply_log_theme);
}

}  // namespace quorrel::app
