/*
 * Adapts engine::AutomationEngine to the RunEngine interface and supplies the factory that builds
 * one for each run. The object remembers the thread that constructed it, and comparing against
 * that id decides whether a config access goes straight to the engine or through the pending_
 * mailbox. The engine's log callback doubles as the meeting point: pending entries, stop and pause
 * wishes flow in there, and the browser and recorder state flows out. When locks are nested, the
 * order is ops_mu_, then config_mu_, then session_mu_.
 */
#include "app/engine_runner.h"

#include "app/qt_clipboard.h"

#include "attributes/attribute_module.h"
#include "compliance/compliance_module.h"
#include "engine/automation_engine.h"
#include "engine/live_clients.h"
#include "foundation/browser_automation.h"
#include "images/image_module.h"
#include "pricing/pricing_module.h"
#include "sku/sku_module.h"
#include "tools/diagnostics_module.h"

namespace quorrel::app {

namespace {

RunOutcome outcome_of(engine::RunResult result) {
    switch (result) {
        case engine::RunResult::ok: return RunOutcome::ok;
        case engine::RunResult::stopped: return RunOutcome::stopped;
        case engine::RunResult::failed: return RunOutcome::failed;
    }
    // Reached only by a value outside the enumerators, which counts as a failed run.
    return RunOutcome::failed;
}

class AutomationEngineRun : public RunEngine {
public:
    // Must be called on the thread that will later call run(), because run_thread_ is taken from
    // the caller here.
    AutomationEngineRun(const RunConfig& config, RunEngineLog log, engine::EngineOptions options)
        : log_(std::move(log)), run_thread_(std::this_thread::get_id()) {
        // engine_ stays null until make_unique returns, so a line logged while the engine is being
        // constructed is forwarded without a sync.
        engine_ = std::make_unique<engine::AutomationEngine>(
            config, [this](const std::string& message, engine::LogLevel level) { on_engine_line(message, level); },
            std::move(options));
    }

    // reset() nulls engine_ before deleting the engine, so lines logged during its destruction
    // skip the sync while log_ and the mutexes are still alive.
    ~AutomationEngineRun() override { engine_.reset(); }

    RunOutcome run() override {
        {
            std::lock_guard lock(config_mu_);
            // Raised under the same lock as the copy, so a write from another thread lands either
            // in config before the run or in the mailbox during it.
            in_run_ = true;
            apply_pending_locked();
        }
        RunOutcome result = RunOutcome::stopped;
        if (!stop_requested_.load()) {
            try {
                result = outcome_of(engine_->run());
            } catch (...) {
                // Needed on a throw as well: with in_run_ left true, later writes from other
                // threads would stay in the mailbox undelivered.
                finish_run();
                throw;
            }
        }
        finish_run();
        return result;
    }

    void request_stop() override {
        // The latch is set before the flag is cleared; if the engine raises is_running afterwards,
        // the next sync still sees the latch and clears it again.
        stop_requested_ = true;
        engine_->is_running = false;
    }
    bool is_running() const override { return engine_->is_running.load(); }
    void set_paused(bool paused) override {
        desired_paused_ = paused ? 1 : 0;
        engine_->is_paused = paused;
    }
    bool is_paused() const override { return engine_->is_paused.load(); }

    void set_config_value(const std::string& key, const Json& value) override {
        std::lock_guard lock(config_mu_);
        if (in_run_ && std::this_thread::get_id() != run_thread_) {
            // A key written twice before a hand-over keeps only the later value.
            pending_[key] = value;
        } else {
            engine_->config[key] = value;
        }
    }

    std::optional<Json> config_value(const std::string& key) const override {
        std::lock_guard lock(config_mu_);
        if (in_run_ && std::this_thread::get_id() != run_thread_) {
            // The run owns the record now; only what the window handed over is known here.
            if (auto it = pending_.find(key); it != pending_.end()) return *it;
            // A hand-over empties the mailbox, so a key found a moment ago can yield nullopt until
            // the run ends.
            return std::nullopt;
        }
        if (auto it = engine_->config.find(key); it != engine_->config.end()) return *it;
        return std::nullopt;
    }

    std::string startup_failure_hint() const override {
        std::lock_guard lock(config_mu_);
        // Empty during a run whichever thread asks, since the engine may be changing the text.
        if (in_run_) return {};
        return engine_->startup_failure_hint;
    }

    std::vector<std::string> learned_fields() const override {
        std::lock_guard lock(config_mu_);
        if (in_run_) return {};
        return {engine_->_learned_fields.begin(), engine_->_learned_fields.end()};
    }

    void flush_learned_fields_to_disk() override {
        // ops_mu_ is not recursive, so a log sink called from inside this work must not call
        // another method that takes it.
        std::lock_guard ops(ops_mu_);
        engine_->flush_learned_fields_to_disk();
    }

    // Takes no lock, so the request does not wait for a clean-up or a recording stop in progress.
    void request_recording_discard() override { engine_->_request_jilupaicha_discard(); }

    void stop_recording() override {
        std::lock_guard ops(ops_mu_);
        if (!recorder_published()) return;
        engine_->_stop_jilupaicha_recording();
    }

    void cleanup() override {
        std::lock_guard ops(ops_mu_);
        engine_->cleanup();
    }

    bool has_live_browser() const override {
        // The copied shared_ptr keeps the session alive through the call even if the run publishes
        // another one meanwhile.
        auto b = browser();
        return b && b->has_driver();
    }

    void close_browser() override {
        std::lock_guard ops(ops_mu_);
        if (auto b = browser()) b->close_browser();
    }

    bool apply_live_display_mode(const std::string& mode) override {
        auto b = browser();
        return b && b->apply_live_display_mode(mode);
    }

private:
    bool on_run_thread() const { return std::this_thread::get_id() == run_thread_; }

    // Every line the engine logs. On the run's own thread it is also the moment to hand over
    // what the window wrote and to publish the session objects.
    void on_engine_line(const std::string& message, engine::LogLevel level) {
        // Syncing comes before forwarding, so the sink sees up-to-date state. Lines from other
        // threads are only forwarded.
        if (on_run_thread() && engine_) sync_on_run_thread();
        if (log_) log_(message, std::string(engine::log_level_name(level)));
    }

    void sync_on_run_thread() {
        {
            std::lock_guard lock(config_mu_);
            apply_pending_locked();
        }
        if (stop_requested_.load() && engine_->is_running.load()) engine_->is_running = false;
        const int paused = desired_paused_.load();
        // The value -1 means no pause was requested and leaves the engine alone; with 1 wanted and
        // is_paused false, the flag is set.
        if (paused >= 0 && engine_->is_paused.load() != (paused == 1)) engine_->is_paused = paused == 1;
        publish_session();
    }

    void apply_pending_locked() {
        for (auto& [key, value] : pending_.items()) engine_->config[key] = value;
        // Emptied after copying, so an old entry cannot overwrite a later change the engine makes
        // to the same key.
        pending_ = Json::object();
    }

    void publish_session() {
        std::lock_guard lock(session_mu_);
        browser_ = engine_->browser;
        recorder_ = engine_->_screen_recorder != nullptr;
    }

    void finish_run() {
        // Held throughout, so other threads see the last copy, the end of the run and the final
        // session as one step.
        std::lock_guard lock(config_mu_);
        apply_pending_locked();
        in_run_ = false;
        publish_session();
    }

    std::shared_ptr<BrowserAutomation> browser() const {
        std::lock_guard lock(session_mu_);
        return browser_;
    }

    bool recorder_published() const {
        {
            std::lock_guard lock(config_mu_);
            // Outside a run, or on its own thread, the engine can be asked directly, so the
            // published flag is not consulted.
            if (!in_run_ || on_run_thread()) return true;
        }
        std::lock_guard lock(session_mu_);
        return recorder_;
    }

    RunEngineLog log_;
    mutable std::mutex config_mu_;
    Json pending_ = Json::object();
    bool in_run_ = false;
    const std::thread::id run_thread_;  // the worker: it builds the engine and runs it
    std::atomic<bool> stop_requested_{false};
    std::atomic<int> desired_paused_{-1};
    std::mutex ops_mu_;
    mutable std::mutex session_mu_;
    std::shared_ptr<BrowserAutomation> browser_;
    bool recorder_ = false;
    std::unique_ptr<engine::AutomationEngine> engine_;  // last: destroyed first
};

}  // namespace

engine::EngineOptions program_engine_options() {
    engine::EngineOptions options;
    options.neighbours.clients = std::make_shared<engine::LiveServiceClients>();
    // Every neighbour of a shipped run is a domain module.
    options.module_installers.push_back(attributes::plug_in_attribute_module);
    options.module_installers.push_back(sku::plug_in_sku_module);
    options.module_installers.push_back(images::plug_in_image_module);
    options.module_installers.push_back(tools::plug_in_diagnostics_module);
    options.module_installers.push_back(compliance::plug_in_compliance_module);
    // The clipboard is made once, with the options, and the installer keeps it.
    options.module_installers.push_back(
        [clipboard = make_qt_clipboard()](engine::AutomationEngine& e) { pricing::plug_in_pricing_module(e, clipboard); });
    return options;
}

RunEngineFactory make_automation_engine_factory(std::function<void(engine::EngineOptions&)> adjust) {
    return [adjust](const RunConfig& config, RunEngineLog log) -> std::shared_ptr<RunEngine> {
        // Built afresh for each run, so what adjust changes does not carry over to the next one.
        engine::EngineOptions options = program_engine_options();
        if (adjust) adjust(options);
        return std::make_shared<AutomationEngineRun>(config, std::move(log), std::move(options));
    };
}

}  // namespace quorrel::app
