#pragma once
// Run control of the main window: the control panel (document management, the start, pause and
// stop buttons, the update button) with the run log under it, one worker thread per run that
// keeps the computer awake, builds the run configuration, calibrates the Russian shipping fees
// when the pricing needs them, builds the run's engine and runs it, then copies learned values
// back into the settings table; pause and stop as flags on the window and the engine; and the
// window's close handling.
//
// The engine is reached through RunEngine, so that the window can be exercised with a scripted
// engine; engine_runner.h adapts the real AutomationEngine. What other subsystems provide (the
// shipping calibration, the recorders, the manual update check) comes in through
// RunControlOptions (an entry left unset has the default it names there).
//
// Threads: the UI thread runs the buttons, the close handling and every widget access; the
// worker only logs (the log queue), and hands work to the UI thread (waiting for the floating
// window and the run configuration, not waiting for the rest).
#include "app/app_log.h"
#include "app/main_window.h"
#include "app/run_log_window.h"
#include "app/settings_model.h"
#include "foundation/json_util.h"
#include "pricing/wuyou_shipping.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class QPushButton;
class QComboBox;

namespace quorrel::app {

class SystemAwake;

// ---------------------------------------------------------------------------------------------
// The engine seam

enum class RunOutcome { ok, failed, stopped };

// One run's engine as the window sees it. run() is called once, on the worker thread; the
// flag, discard and recording operations may come from the UI thread while it runs; the rest
// is called once the run is over (or before it began).
class RunEngine {
public:
    virtual ~RunEngine() = default;

    // The batch. The engine logs through the callback it was built with.
    virtual RunOutcome run() = 0;

    // Clears the engine's run flag for good: a run that has not begun does not begin, a run
    // under way ends at its next poll.
    virtual void request_stop() = 0;
    virtual bool is_running() const = 0;
    virtual void set_paused(bool paused) = 0;
    virtual bool is_paused() const = 0;

    // Writes one entry of the engine's run configuration. Safe while the run is under way: the
    // engine sees it before its next read.
    virtual void set_config_value(const std::string& key, const Json& value) = 0;
    // One entry of the engine's run configuration; none when it has no entry of that name.
    virtual std::optional<Json> config_value(const std::string& key) const = 0;

    virtual std::string startup_failure_hint() const = 0;
    // The names of every setting learned during the run.
    virtual std::vector<std::string> learned_fields() const = 0;
    virtual void flush_learned_fields_to_disk() = 0;

    // Marks the current desktop recording to be deleted when it stops.
    virtual void request_recording_discard() = 0;
    // Stops the desktop recording and waits (the file is kept unless a discard was marked).
    virtual void stop_recording() = 0;
    // The engine's clean-up (with the run flag cleared it leaves the browser open).
    virtual void cleanup() = 0;

    // True when the engine holds a browser with a WebDriver session.
    virtual bool has_live_browser() const = 0;
    virtual void close_browser() = 0;
    // Moves the live browser window to "normal" or "offscreen"; true when applied.
    virtual bool apply_live_display_mode(const std::string& mode) = 0;
};

// Receives the engine's user-visible lines: the message and its level's name.
using RunEngineLog = std::function<void(const std::string& message, const std::string& level)>;
// Builds the run's engine (on the worker thread). A throw counts as a failure of the run.
using RunEngineFactory = std::function<std::shared_ptr<RunEngine>(const RunConfig& config, RunEngineLog log)>;

// ---------------------------------------------------------------------------------------------
// Russian shipping calibration (pricing)

using pricing::FREE_WUYOU_FEE_MODE_LINEAR;
using pricing::WUYOU_CALIBRATE_INTERVAL_DAYS;
inline constexpr std::string_view DEFAULT_WUYOU_TIER_CHANNEL = pricing::WUYOU_CALIBRATE_DEFAULT_CHANNEL;

struct ShippingCalibrationReply {
    bool success = false;
    std::string message;   // "校准成功…" or "校准失败: <reason>"
    Json params;           // the new record on success
};

// What run control uses of the pricing subsystem's calibration services.
class ShippingCalibration {
public:
    virtual ~ShippingCalibration() = default;
    virtual std::string resolve_wuyou_tier_channel(const Json& settings) = 0;
    virtual Json load_wuyou_ru_calibration(const std::string& channel) = 0;
    virtual bool wuyou_ru_calibration_is_fresh(const Json& record, const std::string& channel) = 0;
    // `stopped` is the run's stop test, asked between the lookups; a stopped calibration fails
    // and leaves the cache as it was.
    virtual ShippingCalibrationReply calibrate_wuyou_ru_shipping_from_api(const std::string& channel,
                                                                          const std::function<bool()>& stopped) = 0;
};

// The pricing subsystem's calibration over the cache file and the lookup service that `env`
// names (default: the data folder, the system clock and the installation's endpoint).
std::shared_ptr<ShippingCalibration> make_shipping_calibration(pricing::WuyouEnv env = {});

// True for mode "self" with shipping_mode "free" and a free_wuyou_fee_mode other than "linear"
// (both trimmed and lower-cased; an empty fee mode counts as tiered).
bool shipping_calibration_needed(const RunConfig& config);
// The calibration step of a run: when needed, sets config["_wuyou_ru_params"] (fresh cache,
// new calibration or the cached record) and logs the lines of the outcome. Never throws.
// `stopped` is the run's stop test, handed to the calibration.
void attach_shipping_calibration(RunConfig& config, ShippingCalibration& services, const LogSink& log,
                                 const std::function<bool()>& stopped = {});

// ---------------------------------------------------------------------------------------------
// Required settings

struct RequiredSetting {
    std::string label;
    std::string setting;
};
// The required settings of a mode in table order; `category_pick_mode` is the mode's pick mode
// as stored (trimmed and lower-cased here; empty counts as "smart").
std::vector<RequiredSetting> required_settings(std::string_view mode, std::string_view category_pick_mode);
// The labels of the mode's required settings that are missing from the table or blank.
std::vector<std::string> missing_required_labels(const SettingsModel& model, const std::string& mode);

// ---------------------------------------------------------------------------------------------
// Run control

struct RunControlOptions {
    // Builds the run's engine; default: the real engine (engine_runner.h).
    RunEngineFactory engine_factory;
    // The pricing subsystem's calibration; default: make_shipping_calibration().
    std::shared_ptr<ShippingCalibration> calibration;
    // Stops every active desktop recorder, keeping (true) or deleting their files; the program
    // sets the recorder's stop_all_active; default: nothing.
    std::function<void(bool save)> stop_all_active_recorders;
    // The manual update check of the "🔄 检查更新" button (the program's update client); none: the
    // button does nothing.
    std::function<void(AutomationGUI& window)> check_updates_manual;
    // The keep-awake state; default: the process-wide one.
    SystemAwake* awake = nullptr;
    // The folder of the browser profiles; empty: the app data folder.
    std::filesystem::path browser_data_dir;
    // How long closing the window waits for a running worker to end (the engine's clean-up is
    // skipped past it).
    std::chrono::milliseconds close_wait{10000};
    // Ends the process at once (no static destruction) when the worker outlives close_wait;
    // default: flush the output streams, then std::_Exit.
    std::function<void(int exit_code)> exit_process;
    // The drain period of the log queue.
    int log_poll_ms = 100;
};

// The state shared between the UI thread and the run's worker.
struct RunShared;

class RunControl : public QObject {
    Q_OBJECT
public:
    RunControl(AutomationGUI& window, std::shared_ptr<RunShared> shared, RunControlOptions options);
    ~RunControl() override;

    // Builds the control panel and the run log into the column.
    void create_control_panel(QWidget& column);

    // ---- Buttons (UI thread) ----
    void start_automation();
    void pause_automation();
    void stop_automation();
    bool validate_config();
    void reset_buttons();
    // The window frame's close button; true lets the window close. The first request stops the
    // run at once and answers false; the recordings stop off the UI thread (the engine's, its
    // clean-up, every recorder) and the window closes itself once they and the worker are done
    // (or the process ends when the worker outlives close_wait).
    bool _on_main_window_close();

    // ---- Log (UI thread) ----
    void start_log_poll();
    void update_log();
    void clear_log();
    void create_floating_log_window();
    void toggle_offscreen_display_mode(bool offscreen);
    void apply_log_theme(const Theme& theme);

    // ---- State ----
    bool is_running() const;
    bool is_paused() const;
    bool worker_alive() const;
    // The stop helpers not yet joined (for checks: finished ones are joined at each log drain).
    std::size_t helper_threads() const;
    // Waits up to `timeout` for the worker to end; true when none is alive.
    bool wait_for_worker(std::chrono::milliseconds timeout) const;
    std::shared_ptr<RunEngine> engine() const;

    // ---- Widgets ----
    QPushButton* start_button() const { return start_button_; }
    QPushButton* pause_button() const { return pause_button_; }
    QPushButton* stop_button() const { return stop_button_; }
    QPushButton* update_button() const { return update_button_; }
    QPushButton* clear_log_button() const { return clear_log_button_; }
    QComboBox* config_combo() const { return config_combo_; }
    QPlainTextEdit* log_box() const { return log_box_; }
    FloatingLogWindow* floating_log_window() const { return floating_.data(); }

    // The run control of a window built with make_run_control_parts (null otherwise).
    static RunControl* of(AutomationGUI& window);

private:
    friend struct RunWorker;
    void log(const std::string& message, LogLevel level = LogLevel::Info);
    void log_run_header(const std::string& mode);
    RunConfig build_run_config();
    void copy_back_learned(const std::shared_ptr<RunEngine>& engine, const std::vector<std::string>& names,
                           const std::string& mode);
    void close_floating_log_window();
    bool close_finished() const;
    // The worker still runs while every stop handed off the UI thread is done.
    bool worker_outlived_stops() const;
    void finish_close();

    enum class CloseState { open, waiting, done };
    CloseState close_state_ = CloseState::open;
    QTimer close_timer_;
    std::chrono::steady_clock::time_point close_deadline_;

    AutomationGUI& window_;
    std::shared_ptr<RunShared> shared_;
    RunControlOptions options_;
    QTimer log_timer_{this};  // "runLogDrain"
    LogBoxColours log_colours_;

    QComboBox* config_combo_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* pause_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* update_button_ = nullptr;
    QPushButton* clear_log_button_ = nullptr;
    QPlainTextEdit* log_box_ = nullptr;
    QPointer<FloatingLogWindow> floating_;
};

// The main window's parts of run control and the run log: create_control_panel, start_log_poll,
// log, on_close and apply_log_theme. The run control object is created with the control panel
// and owned by the window.
MainWindowParts make_run_control_parts(RunControlOptions options = {});
// Fills the parts given by make_run_control_parts into `parts` where they are unset.
void install_run_control_parts(MainWindowParts& parts, RunControlOptions options = {});

}  // namespace quorrel::app
