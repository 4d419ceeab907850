// Run control and the run log (offscreen, with a scripted engine): required settings, the
// button states of start, pause, continue and stop, an early stop or pause carried over to the
// engine, the shipping calibration decision, the learned-value copy-back into the run's own
// mode, the close handling, the live log in both boxes and the floating window's operations.
#include "app/engine_runner.h"
#include "app/main_window.h"
#include "app/run_control.h"
#include "app/run_log_window.h"
#include "app/system_awake.h"
#include "app/wheel_router.h"
#include "engine/automation_engine.h"
#include "foundation/browser_automation.h"
#include "support/settings_hooks_standins.h"
#include "support/test_env.h"
#include "tools/screen_recorder.h"
#include "unit/app/fake_prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextBlock>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <sys/stat.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace quorrel::app;
using namespace std::chrono_literals;
using quorrel::app::test::FakePrompter;
using quorrel::test::TempDir;

namespace {

// Polls a condition while pumping the caller's event loop, so timers, queued signals and the
// window's own updates go on during the wait. The condition is checked before the time, so one
// that already holds returns true without any event being processed. After more than ms
// milliseconds the answer is false, which a test turns into a failure instead of a hang.
bool wait_until(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        // Without this pump the window's log drain and the button updates posted to its thread
        // would not run, and a wait for idle buttons could not succeed. The 5 ms bound keeps a
        // busy queue from holding up the next check of the condition.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// A scripted engine: run() logs what the script says, then waits until released or stopped.
class FakeEngine : public RunEngine {
public:
    // Filled in by the fixture's factory before the engine is handed over, so a script may log
    // through it from inside run().
    RunEngineLog log;
    // Holds only what a test or set_config_value() put there; the fixture keeps the run's built
    // configuration elsewhere. A value found here during a run was therefore written to the engine
    // explicitly. Accessors take m_, while tests fill it directly before the run starts.
    Json config = Json::object();
    std::function<void(FakeEngine&)> script;
    RunOutcome outcome = RunOutcome::ok;
    std::vector<std::string> learned;
    std::string hint;
    std::atomic<bool> live_browser{false};
    std::atomic<bool> live_switch_ok{true};
    // Runs inside a display switch before it is recorded (a switch that takes its time).
    std::function<void()> on_display_switch;

    // Follows what the window is told: request_stop() clears it at once, even though run() may
    // still be inside its script. Use in_run to learn whether run() is really still busy, since
    // only run() itself clears that one.
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> in_run{false};
    std::atomic<int> run_calls{0}, cleanup_calls{0}, stop_recording_calls{0}, discard_calls{0}, flush_calls{0},
        close_browser_calls{0};
    std::vector<std::string> switches() const {
        std::lock_guard lock(m_);
        return display_switches_;
    }

    // Ends the wait in run(). The flag is set under m_, so the waiting thread cannot check it and
    // then miss the notification. It is not reset, so a second run() of the same object passes
    // straight through; a test that runs twice needs a new engine.
    void release() {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }

    RunOutcome run() override {
        // Counted before the stop check, so a run() that gives up at once still shows as a call.
        // That lets a test tell "run() refused to start" from "run() was not called at all".
        ++run_calls;
        if (stop_requested) return RunOutcome::stopped;
        running = true;
        in_run = true;
        // Called without m_ held, because the script may use methods that lock it and the mutex is
        // not recursive. A stop that arrives during the script is noticed only once the script
        // returns, which tests use to imitate a slow batch.
        if (script) script(*this);
        std::unique_lock lock(m_);
        // The 8 s limit lets a test that forgot to release the engine still come to an end.
        // Running into it counts as a normal end, so the scripted outcome is returned.
        cv_.wait_for(lock, 8s, [this] { return released_ || stop_requested.load(); });
        in_run = false;
        running = false;
        // A stop wins over the scripted outcome: with outcome set to failed and a stop requested,
        // the caller still gets stopped.
        return stop_requested ? RunOutcome::stopped : outcome;
    }
    void request_stop() override {
        // The flag goes up before the lock is taken. A thread in run() then either sees it in its
        // predicate or is already waiting when the notification comes, so the stop is not lost.
        stop_requested = true;
        running = false;
        std::lock_guard lock(m_);
        cv_.notify_all();
    }
    bool is_running() const override { return running; }
    void set_paused(bool p) override { paused = p; }
    bool is_paused() const override { return paused; }
    void set_config_value(const std::string& key, const Json& value) override {
        std::lock_guard lock(m_);
        config[key] = value;
    }
    // Hands out a copy made under the lock, so the caller may keep it while another thread writes.
    // A key nobody wrote gives nullopt, which differs from a stored null.
    std::optional<Json> config_value(const std::string& key) const override {
        std::lock_guard lock(m_);
        if (auto it = config.find(key); it != config.end()) return *it;
        return std::nullopt;
    }
    std::string startup_failure_hint() const override { return hint; }
    std::vector<std::string> learned_fields() const override { return learned; }
    void flush_learned_fields_to_disk() override { ++flush_calls; }
    void request_recording_discard() override { ++discard_calls; }
    std::function<void()> on_stop_recording;  // e.g. a recorder that takes its time
    void stop_recording() override {
        // The hook runs before the counter goes up, so a count of n means that n recording stops
        // have finished, not merely begun. A hook that blocks keeps the count where it was.
        if (on_stop_recording) on_stop_recording();
        ++stop_recording_calls;
    }
    std::function<void()> on_cleanup;
    void cleanup() override {
        if (on_cleanup) on_cleanup();
        ++cleanup_calls;
    }
    bool has_live_browser() const override { return live_browser; }
    void close_browser() override { ++close_browser_calls; }
    bool apply_live_display_mode(const std::string& mode) override {
        // The hook runs before m_ is taken, so a test can hold a switch open and meanwhile read
        // switches() from the window thread. The mode is recorded only afterwards, and also when
        // live_switch_ok makes the switch report failure.
        if (on_display_switch) on_display_switch();
        std::lock_guard lock(m_);
        display_switches_.push_back(mode);
        return live_switch_ok;
    }

private:
    std::vector<std::string> display_switches_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool released_ = false;
};

// One visible line of a log box, split up for comparison. The time stamp is kept apart because its
// value changes from run to run.
struct Line {
    std::string text;   // without the time stamp
    std::string stamp;  // "[HH:MM:SS] "
    std::string level;
    std::string colour;
};

// Reads a box block by block, so a message with a line break gives two entries. Empty blocks, such
// as the one after a final newline, are dropped. A block that does not begin with a time stamp
// keeps its whole text and gets an empty stamp.
std::vector<Line> box_lines(const QPlainTextEdit* box) {
    std::vector<Line> out;
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    for (QTextBlock b = box->document()->begin(); b.isValid(); b = b.next()) {
        const QString t = b.text();
        if (t.isEmpty()) continue;
        Line l;
        const auto m = stamp.match(t);
        l.stamp = m.hasMatch() ? m.captured(0).toStdString() : "";
        l.text = (m.hasMatch() ? t.mid(m.capturedLength()) : t).toStdString();
        l.level = log_block_level(*box, b.blockNumber());
        QTextCursor c(b);
        // charFormat() describes the character before the cursor, so the cursor steps over the
        // first character to read the colour the line starts with. The name is upper-cased, and
        // expected colours must be in upper case too.
        c.movePosition(QTextCursor::NextCharacter);
        l.colour = c.charFormat().foreground().color().name(QColor::HexRgb).toUpper().toStdString();
        out.push_back(l);
    }
    return out;
}

// Returns the first line whose text matches exactly, without its stamp, or null. The pointer leads
// into the given vector, so it is valid only as long as that vector lives; with a temporary vector
// it may be used only inside the same full expression.
const Line* find_line(const std::vector<Line>& lines, const std::string& text) {
    for (const auto& l : lines) {
        if (l.text == text) return &l;
    }
    return nullptr;
}

// Builds a main window with its run control around one FakeEngine and a temporary directory. Set
// the variables that steer the worker, such as gate_closed or the engine's script, before
// start_automation(), because the worker reads them on its own thread. The window comes into being
// only in make(), so set() and the other helpers that use it have to follow that call.
struct Fixture {
    TempDir dir;
    FakePrompter prompter;
    WheelRouter router;
    SystemAwake awake{[](std::uint32_t) { return true; }, false};
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::atomic<int> factory_calls{0};
    // The worker writes built_config inside the factory while the test thread reads it, so both
    // sides take this lock.
    std::mutex config_mu;
    RunConfig built_config;
    // Blocks the factory until released (a stop or pause before the engine exists).
    std::mutex gate_mu;
    std::condition_variable gate_cv;
    bool gate_closed = false;
    // True from the moment the worker enters the factory until just before the engine is returned.
    // With the gate closed, seeing it true means the run has begun but the run control has no
    // engine of this run yet.
    std::atomic<bool> in_factory{false};
    std::vector<bool> recorder_stops;
    std::vector<int> exits;
    std::unique_ptr<AutomationGUI> window;
    RunControl* rc = nullptr;

    // Clears the flag under gate_mu, so a factory about to wait cannot miss it. Opening a gate
    // that is already open changes nothing, which lets the destructor call it in every case.
    void open_gate() {
        std::lock_guard lock(gate_mu);
        gate_closed = false;
        gate_cv.notify_all();
    }

    RunControlOptions options() {
        RunControlOptions o;
        o.engine_factory = [this](const RunConfig& config, RunEngineLog log) -> std::shared_ptr<RunEngine> {
            in_factory = true;
            {
                std::unique_lock lock(gate_mu);
                // After 8 s the factory goes on even with the gate closed, so a failed test does
                // not leave the worker stuck here.
                gate_cv.wait_for(lock, 8s, [this] { return !gate_closed; });
            }
            ++factory_calls;
            {
                std::lock_guard lock(config_mu);
                built_config = config;
            }
            // The log callback has to be in place before the engine is returned, since run() may
            // call a script that logs straight away.
            engine->log = std::move(log);
            in_factory = false;
            // Hands out whatever the fixture's engine member points to at that moment. A test that
            // wants a fresh engine for its next start replaces the member first.
            return engine;
        };
        o.awake = &awake;
        o.browser_data_dir = dir.path();
        o.stop_all_active_recorders = [this](bool save) { recorder_stops.push_back(save); };
        // Records the exit code instead of ending the process, so the forced end on close can be
        // checked without taking the test program down.
        o.exit_process = [this](int code) { exits.push_back(code); };
        o.close_wait = 2000ms;
        return o;
    }

    // Creates the window with files kept in the temporary directory and no preset directories. The
    // adjust callback gets the fixture's finished options, so it can change a single one, such as
    // close_wait, or replace the whole engine factory. The run control is looked up afterwards,
    // because it is made as a part of the window.
    AutomationGUI& make(std::function<void(RunControlOptions&)> adjust = {}) {
        MainWindowOptions o;
        o.store.configs_dir = dir.path();
        o.store.preset_dirs = std::vector<fs::path>{};
        o.prompter = &prompter;
        o.wheel_router = &router;
        RunControlOptions ro = options();
        if (adjust) adjust(ro);
        o.parts = make_run_control_parts(std::move(ro));
        o.install_settings_pages = quorrel::test::standin_settings_pages();
        window = std::make_unique<AutomationGUI>(1, std::move(o));
        rc = RunControl::of(*window);
        return *window;
    }

    void set(const std::string& name, const std::string& value) {
        window->model().get_string_var(name)->set_text(value);
    }
    void fill_required(const std::string& mode) {
        // Takes the list from the same required_settings() the program exports, so a newly
        // required setting is filled without a change here. Asking for "search" brings in the
        // product category where that pick mode needs it. The mode prefixes the name: "self" and
        // "shop_name" fill "self__shop_name".
        for (const auto& r : required_settings(mode, "search")) set(mode + "__" + r.setting, "值");
    }
    void select_mode(const std::string& mode) { window->model().select_mode_tab(mode); }

    std::vector<Line> lines() {
        // Drains first, because lines logged by the worker wait in a queue until the window thread
        // moves them into the box.
        rc->update_log();
        return box_lines(rc->log_box());
    }
    // Looks at the first line with this text only. If the same text appears twice with different
    // levels, the later level is not considered.
    bool logged(const std::string& text, const std::string& level) {
        const auto ls = lines();
        const Line* l = find_line(ls, text);
        return l && l->level == level;
    }
    // The state before a run and after its full end: only start can be pressed, and pause and stop
    // show their resting texts again. Checking the texts as well catches a button left at "继续" or
    // "停止中…".
    bool idle() const {
        return rc->start_button()->isEnabled() && !rc->pause_button()->isEnabled() &&
               rc->pause_button()->text() == "⏸️ 暂停" && !rc->stop_button()->isEnabled() &&
               rc->stop_button()->text() == "⏹️ 停止";
    }
    void finish_run() {
        engine->release();
        // The end of the worker and the reset of the buttons are two separate events, so both are
        // waited for. A failed ASSERT here leaves only this helper, and the calling test goes on
        // with its next line.
        ASSERT_TRUE(wait_until([this] { return !rc->worker_alive() && idle(); }));
    }

    // The worker uses this fixture's members, so it has to end before they go. Opening the gate
    // and releasing the engine free it from both waits, then it gets up to 10 s, more than either
    // 8 s limit, before the window is destroyed. Without make() there is no run control to wait
    // for.
    ~Fixture() {
        open_gate();
        engine->release();
        if (rc) rc->wait_for_worker(10s);
        window.reset();
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Required settings

TEST(RunControl, RequiredSettingsPerModeShowTheBoxAndOneErrorLinePerLabel) {
    struct Case {
        std::string mode;
        std::string pick;  // the mode's category_pick_mode
        std::vector<std::string> filled;
        std::vector<std::string> blank;  // present but blank after trimming
        std::vector<std::string> missing;
    };
    // Each row fills some settings and lists the labels that must still be reported, in order. In
    // the second row "self" needs five, shop and template names are filled, and product_category
    // holds only " \t ", so three labels remain. The row with " Search " shows that the pick mode
    // is compared without regard to case and outer spaces; with "manual" the same mode asks for no
    // third setting.
    const std::vector<Case> cases = {
        {"self", "", {}, {}, {"店铺名称", "产品分类", "属性信息模板", "批发件数", "批发减免数"}},
        {"self", "", {"shop_name", "template_name"}, {"product_category"}, {"产品分类", "批发件数", "批发减免数"}},
        {"full", "", {}, {}, {"店铺名称", "品牌(Brand Name)"}},
        {"full", "smart", {"shop_name"}, {"brand_name"}, {"品牌(Brand Name)"}},
        {"full", " Search ", {"shop_name", "brand_name"}, {}, {"产品分类（变种页搜索）"}},
        {"full", "manual", {"shop_name", "brand_name", "product_category"}, {}, {}},
        {"haituo", "", {"brand_name"}, {"shop_name"}, {"店铺名称", "产品分类（变种页搜索）"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + " / " + c.pick);
        Fixture f;
        f.make();
        f.select_mode(c.mode);
        f.set(c.mode + "__category_pick_mode", c.pick);
        for (const auto& s : c.filled) f.set(c.mode + "__" + s, "x");
        for (const auto& s : c.blank) f.set(c.mode + "__" + s, " \t ");
        // Boxes shown while the window was being set up must not count towards the single box
        // expected below.
        f.prompter.boxes.clear();
        f.rc->start_automation();
        f.rc->update_log();
        // A row with nothing left to report really starts a run, so it has to be finished before
        // the next row builds its own window.
        if (c.missing.empty()) {
            EXPECT_TRUE(f.logged("✅ 配置验证通过", "SUCCESS"));
            EXPECT_EQ(f.prompter.count("warning"), 0u);
            f.finish_run();
            continue;
        }
        ASSERT_EQ(f.prompter.boxes.size(), 1u);
        std::string text = "以下必填项未配置:\n\n";
        for (const auto& label : c.missing) text += "• " + label + "\n";
        text += "\n请完成配置后再启动自动化";
        EXPECT_EQ(f.prompter.boxes[0].title, "⚠️ 配置不完整");
        EXPECT_EQ(f.prompter.boxes[0].text, text);
        const auto lines = f.lines();
        std::vector<std::string> errors;
        for (const auto& l : lines)
            if (l.level == "ERROR") errors.push_back(l.text);
        std::vector<std::string> expected = {"❌ 配置验证失败：缺少必填项"};
        for (const auto& label : c.missing) expected.push_back("   • " + label);
        // Comparing the complete list checks the heading, the order and the number of lines at
        // once; an extra or repeated error line fails too.
        EXPECT_EQ(errors, expected);
        EXPECT_FALSE(f.rc->worker_alive());
        EXPECT_FALSE(f.rc->is_running());
        EXPECT_TRUE(f.idle());
        // The check must come before anything is built: with a required setting blank, the factory
        // is not even asked for an engine.
        EXPECT_EQ(f.factory_calls.load(), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Start, pause, continue, stop

TEST(RunControl, SharedSettingsWithoutAPageReachTheHeaderAndTheRunWithTheirDefaults) {
    // Neither the step wait time nor the display mode is set here, so the values seen in the log
    // header and in the run's configuration have to come from the defaults of the shared settings.
    Fixture f;
    f.make();
    f.fill_required("self");
    f.rc->start_automation();
    ASSERT_TRUE(wait_until([&] { return f.engine->running.load(); }));
    EXPECT_TRUE(f.logged("📋 当前配置 - 步骤等待时间: 1秒", "INFO"));
    EXPECT_TRUE(f.logged("📋 浏览器显示 - 正常模式（可见）", "INFO"));
    {
        std::lock_guard lock(f.config_mu);
        // The default arrives as the text "1", not as a number, so code that reads the run's
        // configuration has to expect a string. Waiting for the engine to run ensures the factory
        // has already stored the configuration.
        EXPECT_EQ(f.built_config.value("step_wait_time", Json()), Json("1"));
        EXPECT_EQ(f.built_config.value("browser_display_mode", Json()), Json("normal"));
    }
    f.finish_run();
}

TEST(RunControl, StartPauseContinueStopEndsIdleWithTheButtonTexts) {
    Fixture f;
    f.make();
    f.fill_required("self");
    // These values return in the header lines checked at the end: 3 becomes "第3个" and the wait of
    // 2 becomes "2秒". The edit count is not set here and appears as 10.
    f.set("self__start_position", "3");
    f.set("step_wait_time", "2");
    f.set("self__shipping_mode", "free");
    f.window->model().current_config_name->set_text("default");
    EXPECT_TRUE(f.idle());
    EXPECT_EQ(f.rc->start_button()->text(), "▶️ 开始自动化");
    EXPECT_EQ(f.rc->start_button()->property("ttkStyle").toString(), "Success.TButton");

    f.rc->start_automation();
    // Checked without pumping events in between, so start_automation() itself has to switch the
    // buttons before it returns. Otherwise a quick second press could still hit an enabled start
    // button.
    EXPECT_FALSE(f.rc->start_button()->isEnabled());
    EXPECT_TRUE(f.rc->pause_button()->isEnabled());
    EXPECT_TRUE(f.rc->stop_button()->isEnabled());
    ASSERT_TRUE(wait_until([&] { return f.engine->running.load(); }));
    EXPECT_TRUE(f.awake.is_preventing_sleep()) << "keep-awake during the run";

    // The run's configuration: run keys and the calibration of a self-mode free-shipping run.
    {
        std::lock_guard lock(f.config_mu);
        EXPECT_EQ(f.built_config.value("selected_mode", ""), "self");
        EXPECT_EQ(f.built_config.value("_config_name", ""), "default");
        // The configuration name "default" leads to user_config.json in the configuration
        // directory; the file is not called after the name.
        EXPECT_EQ(f.built_config.value("_config_persist_path", ""), (f.dir / "user_config.json").string());
        EXPECT_EQ(f.built_config.value("browser_port", 0), 1);
        EXPECT_EQ(f.built_config.value("chrome_profile_dir", ""), (f.dir / "chrome_profile").string());
        EXPECT_TRUE(f.built_config.contains("_wuyou_ru_params"));
    }
    ASSERT_NE(f.rc->floating_log_window(), nullptr) << "the worker opens the floating log";

    // A second start while running is refused.
    f.rc->start_automation();
    EXPECT_TRUE(f.logged("⚠️ 自动化仍在运行中，请先停止再重新开始", "WARNING"));
    // The count stays at one, so the second start was turned away before a configuration or an
    // engine was built for it.
    EXPECT_EQ(f.factory_calls.load(), 1);

    f.rc->pause_automation();
    EXPECT_EQ(f.rc->pause_button()->text(), "▶️ 继续");
    EXPECT_TRUE(f.rc->is_paused());
    EXPECT_TRUE(f.engine->paused.load());
    EXPECT_TRUE(f.logged("已暂停", "WARNING"));
    f.rc->pause_automation();
    EXPECT_EQ(f.rc->pause_button()->text(), "⏸️ 暂停");
    EXPECT_FALSE(f.engine->paused.load());
    EXPECT_TRUE(f.logged("恢复执行", "INFO"));
    // Stopping out of a pause is the harder case: the stop must also lift the engine's pause and
    // put the pause button's text back, or the next run would begin with a wrong "继续".
    f.rc->pause_automation();  // paused again, then stopped

    f.rc->stop_automation();
    // A stop is not yet the end. Start stays disabled until the worker has left, so two runs
    // cannot overlap, while the stop button stays enabled and can be pressed again.
    EXPECT_FALSE(f.rc->start_button()->isEnabled());
    EXPECT_FALSE(f.rc->pause_button()->isEnabled());
    EXPECT_EQ(f.rc->pause_button()->text(), "⏸️ 暂停");
    EXPECT_TRUE(f.rc->stop_button()->isEnabled());
    EXPECT_EQ(f.rc->stop_button()->text(), "⏹️ 停止中…");
    EXPECT_TRUE(f.engine->stop_requested.load());
    EXPECT_FALSE(f.engine->paused.load());
    EXPECT_GE(f.engine->discard_calls.load(), 1) << "a stop discards the current recording";
    // The discard request above is visible as soon as stop_automation() returns, whereas stopping
    // the recording runs on a helper thread and has to be waited for.
    EXPECT_TRUE(wait_until([&] { return f.engine->stop_recording_calls.load() >= 1; }));
    EXPECT_TRUE(f.logged("⏹️ 已发送立即停止信号", "WARNING"));
    EXPECT_TRUE(f.logged("已发送停止信号（任务线程退出后将恢复按钮）", "WARNING"));

    ASSERT_TRUE(wait_until([&] { return !f.rc->worker_alive() && f.idle(); }));
    EXPECT_FALSE(f.rc->is_running());
    EXPECT_FALSE(f.awake.is_preventing_sleep());
    EXPECT_TRUE(wait_until([&] { return f.rc->floating_log_window() == nullptr; })) << "closed with the buttons";

    const auto lines = f.lines();
    for (const char* text : {"开始自动化任务", "📋 当前运行模式 - 自营模式", "📋 当前配置 - 步骤等待时间: 2秒",
                             "📋 浏览器显示 - 正常模式（可见）", "📋 产品编辑配置 - 起始位置: 第3个 | 编辑数量: 10个",
                             "📋 详情页优化: 未开启", "准备启动浏览器..."}) {
        EXPECT_NE(find_line(lines, text), nullptr) << text;
    }
    EXPECT_EQ(find_line(lines, "开始自动化任务")->level, "SUCCESS");
    EXPECT_NE(find_line(lines, "本次浏览器端口 1，存档目录 " + (f.dir / "chrome_profile").string()), nullptr);
    EXPECT_EQ(find_line(lines, "✅ 运行中自动学习的映射已同步到界面（可在模板信息中修改）"), nullptr)
        << "nothing learned, no copy-back line";

    // The next start closes the browser the previous run left open.
    f.engine = std::make_shared<FakeEngine>();
    // The run control still holds the engine of the finished run, while the fixture's member
    // already points to the new one. The order matters: had the member been replaced after the
    // start, the factory could have handed out the old engine again.
    auto previous = f.rc->engine();
    std::static_pointer_cast<FakeEngine>(previous)->live_browser = true;
    f.rc->start_automation();
    // Read right after the call returns, so the old browser is closed within start_automation(),
    // on the calling thread, and not at some later point of the new run.
    EXPECT_EQ(std::static_pointer_cast<FakeEngine>(previous)->close_browser_calls.load(), 1);
    EXPECT_TRUE(f.logged("关闭上次遗留的浏览器窗口…", "INFO"));
    f.finish_run();
}

TEST(RunControl, RepeatedStopPressesLeaveNoPileOfThreads) {
    Fixture f;
    f.make();
    f.fill_required("self");
    // A batch that takes its time to notice the stop: every press hands a recording stop off
    // the window thread.
    std::atomic<bool> let_go{false};
    // The script does not look at the stop flag, so the run goes on through all presses and the
    // stop button stays usable; click() on a disabled button would do nothing.
    f.engine->script = [&](FakeEngine&) {
        while (!let_go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    f.rc->start_automation();
    ASSERT_TRUE(wait_until([&] { return f.engine->in_run.load(); }));
    constexpr int kPresses = 12;
    for (int i = 1; i <= kPresses; ++i) {
        f.rc->stop_button()->click();
        // Waiting for exactly i stops shows that each press starts one recording stop and that
        // this one is through before the next press. Twelve presses thus leave twelve finished
        // helper threads to collect.
        ASSERT_TRUE(wait_until([&] { return f.engine->stop_recording_calls.load() == i; }));
    }
    // The finished stops are joined by the window's log drain, not kept until the window closes.
    EXPECT_TRUE(wait_until([&] {
        // The drain is called by hand as part of the condition. The count has to reach zero while
        // the worker is still held in its script, so the helpers are not merely cleaned up by the
        // end of the run.
        f.rc->update_log();
        return f.rc->helper_threads() == 0;
    }));
    let_go = true;
    f.finish_run();
}

TEST(RunControl, FailedStartShowsTheBrowserHintAndAThrowIsAnExecutionError) {
    Fixture f;
    f.make();
    f.fill_required("self");
    f.engine->outcome = RunOutcome::failed;
    // The hint is set before the start because the worker's side asks for it after a failed run.
    // Its line break must reach the message box unchanged.
    f.engine->hint = "Chrome 版本与驱动不匹配\n请更新";
    f.rc->start_automation();
    ASSERT_TRUE(wait_until([&] { return f.engine->running.load(); }));
    f.finish_run();
    // The box is a separate step after the buttons have come back, hence a second wait after
    // finish_run().
    ASSERT_TRUE(wait_until([&] { return f.prompter.count("warning") == 1; }));
    EXPECT_EQ(f.prompter.boxes.back().title, "浏览器启动失败");
    EXPECT_EQ(f.prompter.boxes.back().text, "Chrome 版本与驱动不匹配\n请更新");

    Fixture g;
    g.make([](RunControlOptions& o) {
        // The exception leaves the factory on the worker thread. The run control has to catch it
        // there and turn it into a log line, as an exception escaping a std::thread function ends
        // the process.
        o.engine_factory = [](const RunConfig&, RunEngineLog) -> std::shared_ptr<RunEngine> {
            throw std::runtime_error("引擎构造失败");
        };
    });
    g.fill_required("self");
    g.rc->start_automation();
    ASSERT_TRUE(wait_until([&] { return !g.rc->worker_alive() && g.idle(); }));
    EXPECT_TRUE(g.logged("执行异常: 引擎构造失败", "ERROR"));
    EXPECT_FALSE(g.awake.is_preventing_sleep()) << "keep-awake released after a failure";
    // No engine came into being, so there is none to ask for a browser hint and no box appears;
    // the log line is the only report.
    EXPECT_EQ(g.prompter.count("warning"), 0u);
}

// ---------------------------------------------------------------------------------------------
// Early stop and pause

TEST(RunControl, StopBeforeTheEngineExistsIsCarriedOverAndTheBatchNeverStarts) {
    Fixture f;
    f.make();
    f.fill_required("self");
    // Closed before the start, so the worker is certain to wait in the factory. No lock is needed
    // here because the worker does not exist yet.
    f.gate_closed = true;
    f.rc->start_automation();
    ASSERT_TRUE(wait_until([&] { return f.in_factory.load(); }));
    f.rc->stop_automation();
    EXPECT_EQ(f.rc->stop_button()->text(), "⏹️ 停止中…");
    f.open_gate();
    ASSERT_TRUE(wait_until([&] { return !f.rc->worker_alive() && f.idle(); }));
    EXPECT_EQ(f.factory_calls.load(), 1);
    // The fake engine would refuse a stopped run by itself, but it would count the call. Zero
    // calls shows that the run control skips run() altogether once a stop has been carried over.
    EXPECT_EQ(f.engine->run_calls.load(), 0) << "a stopped run does not start its batch";
    EXPECT_TRUE(f.engine->stop_requested.load());
    EXPECT_EQ(f.rc->engine(), f.engine) << "the engine is still kept as the latest";
    EXPECT_TRUE(f.logged("⏹️ 任务在启动前已停止，未开始批量处理", "WARNING"));

    // A pause before the engine exists reaches the new engine before its run.
    Fixture g;
    g.make();
    g.fill_required("self");
    g.gate_closed = true;
    g.rc->start_automation();
    ASSERT_TRUE(wait_until([&] { return g.in_factory.load(); }));
    g.rc->pause_automation();
    EXPECT_EQ(g.rc->pause_button()->text(), "▶️ 继续");
    g.open_gate();
    ASSERT_TRUE(wait_until([&] { return g.engine->running.load(); }));
    // The flag is already set when the engine first reports that it runs, so the pause was handed
    // over between the factory and run(). A batch cannot process a first product before it learns
    // of the pause.
    EXPECT_TRUE(g.engine->paused.load());
    g.finish_run();
}

// ---------------------------------------------------------------------------------------------
// Learned values

TEST(RunControl, LearnedValuesGoIntoTheRunsModeEvenAfterATabSwitch) {
    Fixture f;
    f.make();
    f.fill_required("self");
    std::vector<std::string> refreshed;
    f.window->model().hooks.refresh_empty_attr_mappings = [&](const std::string& m) { refreshed.push_back("attr:" + m); };
    f.window->model().hooks.refresh_customs_supervision_mappings = [&](const std::string& m) {
        refreshed.push_back("customs:" + m);
    };
    // The variables of both modes start with the same text. A copy-back that followed the tab now
    // shown, instead of the run's mode, would show up as a change in the "full" variable.
    f.set("self__empty_attr_select_rules", "[]");
    f.set("self__customs_supervision_rules", "[]");
    f.set("full__empty_attr_select_rules", "[]");
    const Json rules = Json::array({{{"title", "材质"}, {"option", "棉"}}});
    // Three cases in one list: a field stored under its plain name, one stored under its
    // mode-prefixed name, and one the engine's configuration does not hold. The first two must be
    // copied and the third skipped.
    f.engine->learned = {"customs_supervision_rules", "empty_attr_select_rules", "never_in_config"};
    f.engine->config["empty_attr_select_rules"] = rules.dump();
    f.engine->config["self__customs_supervision_rules"] = "[{\"title\":\"电池\"}]";

    f.rc->start_automation();
    ASSERT_TRUE(wait_until([&] { return f.engine->running.load(); }));
    f.select_mode("full");  // the user looks at another mode meanwhile
    f.finish_run();
    ASSERT_TRUE(wait_until([&] { return f.logged("✅ 运行中自动学习的映射已同步到界面（可在模板信息中修改）", "SUCCESS"); }));
    EXPECT_EQ(f.engine->flush_calls.load(), 1);
    EXPECT_EQ(f.window->model().vars.find("self__empty_attr_select_rules")->text(), rules.dump());
    EXPECT_EQ(f.window->model().vars.find("self__customs_supervision_rules")->text(), "[{\"title\":\"电池\"}]");
    EXPECT_EQ(f.window->model().vars.find("full__empty_attr_select_rules")->text(), "[]");
    // A learned field without a value must not create an empty setting as a side effect.
    EXPECT_FALSE(f.window->model().vars.find("self__never_in_config"));
    // The engine lists the customs field first, yet the attribute mappings are refreshed first.
    // The order is fixed by the run control and does not follow the engine's list; both calls name
    // the run's mode, not the tab shown.
    EXPECT_EQ(refreshed, (std::vector<std::string>{"attr:self", "customs:self"}));
}

// ---------------------------------------------------------------------------------------------
// Close

TEST(RunControl, ClosingDuringARunAnswersAtOnceAndClosesOnceTheWorkerEnds) {
    Fixture f;
    f.make();
    f.fill_required("self");
    // The recorder takes until the test lets it finish.
    std::mutex gate_mu;
    std::condition_variable gate_cv;
    bool gate_open = false;
    std::atomic<bool> recorder_busy{false};
    // Holds the recording stop open for up to 8 s, so the test can look at the window in the
    // middle of a close. The busy flag goes up before the wait and tells that the stop has begun.
    f.engine->on_stop_recording = [&] {
        recorder_busy = true;
        std::unique_lock lock(gate_mu);
        gate_cv.wait_for(lock, 8s, [&] { return gate_open; });
    };
    f.window->show();
    f.rc->start_automation();
    ASSERT_TRUE(wait_until([&] { return f.engine->running.load() && f.rc->floating_log_window(); }));
    EXPECT_FALSE(f.window->close()) << "the close answers at once; the window closes itself later";
    // The window thread goes on while the recording is being stopped.
    ASSERT_TRUE(wait_until([&] { return recorder_busy.load(); }));
    EXPECT_FALSE(f.rc->is_running());
    EXPECT_TRUE(f.engine->stop_requested.load());
    // Clean-up while the recorder is still writing would pull things away from under it. The zero
    // count proves that the close waits for the stop to finish first.
    EXPECT_EQ(f.engine->cleanup_calls.load(), 0) << "clean-up follows the engine's stop";
    EXPECT_TRUE(f.recorder_stops.empty()) << "every recorder stops last";
    EXPECT_FALSE(f.window->close()) << "a second close request changes nothing";
    {
        std::lock_guard lock(gate_mu);
        gate_open = true;
        gate_cv.notify_all();
    }
    ASSERT_TRUE(wait_until([&] { return !f.window->isVisible(); })) << "the window closes itself";
    EXPECT_EQ(f.engine->cleanup_calls.load(), 1);
    EXPECT_FALSE(f.rc->worker_alive());
    EXPECT_EQ(f.engine->discard_calls.load(), 0) << "the recording is kept on close";
    EXPECT_GE(f.engine->stop_recording_calls.load(), 1);
    // Exactly one class-wide stop, with save set to true. The repeated close request above must
    // not have queued another one.
    EXPECT_EQ(f.recorder_stops, std::vector<bool>{true});
    EXPECT_TRUE(f.exits.empty());
    EXPECT_EQ(f.rc->floating_log_window(), nullptr);
    EXPECT_TRUE(f.window->close()) << "closed for good";

    // A worker that does not end in time: the process ends, without clean-up.
    Fixture g;
    // The script below keeps the worker busy for about 100 times 10 ms, roughly a second, which is
    // well beyond this 200 ms limit. The close therefore has to give up waiting and take the
    // forced way out.
    g.make([](RunControlOptions& o) { o.close_wait = 200ms; });
    g.fill_required("self");
    // The loop runs its full length even after the stop, because in_run is cleared by run() only
    // after the script has returned.
    g.engine->script = [](FakeEngine& e) {
        // Ignores the stop for a while (a slow WebDriver call).
        for (int i = 0; i < 100 && e.in_run; ++i) std::this_thread::sleep_for(10ms);
    };
    g.rc->start_automation();
    ASSERT_TRUE(wait_until([&] { return g.engine->in_run.load(); }));
    EXPECT_FALSE(g.window->close());
    ASSERT_TRUE(wait_until([&] { return !g.exits.empty(); }));
    EXPECT_EQ(g.exits, std::vector<int>{0});
    EXPECT_EQ(g.recorder_stops, std::vector<bool>{true}) << "the recorders stop before the process ends";
    // The worker is still inside the engine at this point, so cleaning up would run beside it. The
    // process end takes the place of the clean-up.
    EXPECT_EQ(g.engine->cleanup_calls.load(), 0);
}

// A desktop recorder whose ffmpeg ignores "q": each stop takes the whole stop wait and a forced
// end. The window keeps answering meanwhile, and the close stops in order.
struct SlowRecorders {
    TempDir dir;
    // Guards both lists below: the notes and the recorder's log lines can come from helper threads
    // while the test thread reads them.
    std::mutex mu;
    std::vector<std::string> order;
    std::vector<std::string> lines;

    std::shared_ptr<tools::JiluPaiChaRecorder> make(const std::string& name) {
        const fs::path script = dir / "ffmpeg";
        if (!fs::exists(script)) {
            // The script fails for any call without x11grab in its arguments. Otherwise it takes
            // its last argument as the output file and writes 8000 bytes there, so a recording
            // exists to be kept or thrown away. With exec the shell turns into the sleep, so a
            // forced end hits the very process that is running; sleep reads no input and so
            // ignores a "q".
            std::ofstream(script) << "#!/bin/sh\ncase \"$*\" in *x11grab*) ;; *) exit 1;; esac\n"
                                  << "for a in \"$@\"; do last=\"$a\"; done\n"
                                  << "head -c 8000 /dev/zero > \"$last\"\nexec sleep 600\n";
            ::chmod(script.c_str(), 0755);
        }
        tools::RecorderOptions o;
        o.output_dir = dir / name;
        o.find_ffmpeg = [script] { return std::optional<fs::path>(script); };
        // Short, so the recorder soon loses patience and turns to the forced end, yet long enough
        // for a window timer of 10 ms to tick many times.
        o.stop_wait = 400ms;
        // The script does not open a display, so the number only has to be passed along and no
        // such screen needs to exist.
        o.display = ":9876";
        o.log = [this](const std::string& m, engine::LogLevel, bool) {
            std::lock_guard lock(mu);
            lines.push_back(m);
        };
        return tools::JiluPaiChaRecorder::create(o);
    }
    void note(const std::string& what) {
        std::lock_guard lock(mu);
        order.push_back(what);
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mu);
        return order;
    }
    bool logged(const std::string& text) {
        std::lock_guard lock(mu);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
};

// The window's timer, and how far it ran while a slow stop was under way (the stop takes the whole
// stop wait): a window that kept answering ticked meanwhile.
struct TicksDuringStop {
    std::atomic<int> ticks{0};
    // Stays at -1 until a stop has been measured, so a test cannot mistake "no stop ran" for "no
    // ticks were seen".
    std::atomic<int> during{-1};
    QTimer timer;
    TicksDuringStop() {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
    }
    void start() { timer.start(10); }
    // The stop runs off the window's thread, so the window's timer goes on ticking however busy
    // the machine is: wait for two ticks (a window blocked by the stop would never give them)
    // instead of counting what a loaded machine let it do within the stop's own wait.
    template <typename Stop>
    void around(Stop&& stop) {
        // Only ticks from here on count. With 5 ticks before the stop and 45 after it, the result
        // is 40.
        const int before = ticks.load();
        stop();
        for (int i = 0; i < 6000 && ticks.load() - before < 2; ++i) std::this_thread::sleep_for(10ms);
        // The engine's recording stop can be called more than once, so the highest value is kept
        // and a later, quick stop cannot lower an earlier result.
        during = std::max(during.load(), ticks.load() - before);
    }
};

TEST(RunControl, RecorderStopsRunOffTheWindowThreadInOrder) {
    // ⏹️: the discard is asked at once, the slow stop runs while the window's timer goes on.
    {
        SlowRecorders rec;
        TicksDuringStop ui_ticks;  // before the fixture: its stops may still run at its end
        Fixture f;
        f.make();
        f.fill_required("self");
        auto recorder = rec.make("stop");
        std::atomic<bool> stopped{false};
        f.engine->on_stop_recording = [&] {
            rec.note("engine_stop");
            // The second argument says whether to keep the file. It is worked out when the helper
            // gets here, so the discard must have been requested before the helper started;
            // otherwise the recording of a stopped run would be kept.
            ui_ticks.around([&] { recorder->stop(true, f.engine->discard_calls.load() == 0); });
            stopped = true;
        };
        f.rc->start_automation();
        ASSERT_TRUE(wait_until([&] { return f.engine->running.load(); }));
        ASSERT_TRUE(recorder->start("self"));
        // Read while the recording is under way, because the path is needed afterwards to see
        // whether the file is gone.
        const fs::path file = *recorder->current_path();
        ui_ticks.start();
        f.rc->stop_button()->click();
        EXPECT_EQ(f.engine->discard_calls.load(), 1) << "asked before the click returns";
        ASSERT_TRUE(wait_until([&] { return stopped.load(); }, 15000));
        EXPECT_GE(ui_ticks.during.load(), 2) << "the window kept running through the forced stop";
        EXPECT_TRUE(rec.logged("⚠️ jilupaicha ffmpeg 未在时限内正常退出，尝试强制结束（文件可能不完整）"));
        EXPECT_TRUE(rec.logged("🎬 手动停止，已丢弃当前录屏（未保存）"));
        EXPECT_FALSE(fs::exists(file));
        ASSERT_TRUE(wait_until([&] { return !f.rc->worker_alive() && f.rc->start_button()->isEnabled(); }));
    }
    // The close: the engine's stop, its clean-up, then every recorder, each kept; the window
    // closes itself afterwards.
    SlowRecorders rec;
    TicksDuringStop ui_ticks;
    Fixture f;
    f.make([&](RunControlOptions& o) {
        // The worker ends once the slow stops are through; on a loaded machine that can take
        // seconds, and the clean-up waits for it.
        o.close_wait = 15000ms;
        // Replaces the fixture's recording callback with the real class-wide stop and notes the
        // call first, so its place in the order is known before the slow stop begins.
        o.stop_all_active_recorders = [&](bool save) {
            rec.note(std::string("stop_all:") + (save ? "save" : "discard"));
            tools::JiluPaiChaRecorder::stop_all_active(save);
        };
    });
    f.fill_required("self");
    auto mine = rec.make("engine");
    auto other = rec.make("other");  // a recorder only the class-wide stop reaches
    f.engine->on_stop_recording = [&] {
        rec.note("engine_stop");
        ui_ticks.around([&] { mine->stop(true, true); });
    };
    f.engine->on_cleanup = [&] { rec.note("cleanup"); };
    f.window->show();
    f.rc->start_automation();
    ASSERT_TRUE(wait_until([&] { return f.engine->running.load(); }));
    ASSERT_TRUE(mine->start("self"));
    ASSERT_TRUE(other->start("full"));
    const fs::path mine_file = *mine->current_path();
    const fs::path other_file = *other->current_path();
    ui_ticks.start();
    EXPECT_FALSE(f.window->close());
    // Longer than the 15 s the close may wait for the worker, so a slow machine runs into that
    // limit first and the test still sees how the close ended.
    ASSERT_TRUE(wait_until([&] { return !f.window->isVisible(); }, 20000));
    EXPECT_GE(ui_ticks.during.load(), 2) << "the window kept running through the forced stop";
    const auto order = rec.taken();
    // Gives the position of the first such note, or the size of the list when there is none.
    const auto first = [&](const std::string& what) {
        return std::find(order.begin(), order.end(), what) - order.begin();
    };
    // Has to come first: an absent note would get the largest position. Once "stop_all:save" is
    // known to be present, the two comparisons below also prove that the other notes exist, since
    // each must lie before one that does.
    ASSERT_LT(first("stop_all:save"), static_cast<std::ptrdiff_t>(order.size())) << ::testing::PrintToString(order);
    EXPECT_LT(first("engine_stop"), first("cleanup")) << ::testing::PrintToString(order);
    EXPECT_LT(first("cleanup"), first("stop_all:save")) << ::testing::PrintToString(order);
    EXPECT_FALSE(mine->is_active());
    EXPECT_FALSE(other->is_active());
    // Both files survive: the engine's own recorder was told to keep its file, and the other one
    // was stopped by the class-wide call with save set.
    EXPECT_TRUE(fs::exists(mine_file));
    EXPECT_TRUE(fs::exists(other_file));
    EXPECT_TRUE(f.exits.empty());
}

TEST(RunLog, OffscreenChoiceMadeBeforeTheEngineExistsReachesIt) {
    Fixture f;
    f.make();
    f.fill_required("self");
    f.set("browser_display_mode", "normal");
    {
        std::lock_guard lock(f.gate_mu);
        f.gate_closed = true;
    }
    f.rc->start_automation();
    // The config is built; the engine is not stored yet.
    ASSERT_TRUE(wait_until([&] { return f.in_factory.load(); }));
    // The run's configuration already says "normal" here and no engine is there to be told. The
    // choice has to be remembered and handed over once the factory returns.
    f.rc->toggle_offscreen_display_mode(true);
    f.open_gate();
    ASSERT_TRUE(wait_until([&] { return f.engine->running.load(); }));
    // The fake engine does not copy the run's configuration, so the value can only be here because
    // the run control wrote it after the engine was made.
    EXPECT_EQ(f.engine->config_value("browser_display_mode"), Json("offscreen"));
    EXPECT_EQ(f.window->model().vars.find("browser_display_mode")->text(), "offscreen");
    f.finish_run();
}

// ---------------------------------------------------------------------------------------------
// Shipping calibration

namespace {

// Answers every calibration question from its fields, without a network. By default the cache is
// not fresh and the call fails, which is the path that falls back to the cached parameters.
struct FakeCalibration : ShippingCalibration {
    Json cached = Json{{"segments", Json::array({1})}, {"source", "api"}, {"calibrated_at", "2026-12-13 10:00:00"}};
    bool fresh = false;
    ShippingCalibrationReply reply{false, "校准失败: 超时", Json()};
    bool throw_on_calibrate = false;
    int calibrations = 0;
    std::string channel_seen;
    std::string resolve_wuyou_tier_channel(const Json& s) override {
        return s.value("free_wuyou_tier_channel", std::string("_普货-售价2美元以下"));
    }
    Json load_wuyou_ru_calibration(const std::string& channel) override {
        channel_seen = channel;
        return cached;
    }
    bool wuyou_ru_calibration_is_fresh(const Json&, const std::string&) override { return fresh; }
    ShippingCalibrationReply calibrate_wuyou_ru_shipping_from_api(const std::string&,
                                                                  const std::function<bool()>&) override {
        // Counted before the throw, so a call that ends in an exception is seen as an attempt as
        // well.
        ++calibrations;
        if (throw_on_calibrate) throw std::runtime_error("网络错误");
        return reply;
    }
};

struct Logged {
    std::vector<std::pair<std::string, LogLevel>> lines;
    LogSink sink() {
        // The sink keeps a pointer to this object, so the object must outlive every use of it.
        // There is no lock, because the tests call the calibration step directly on their own
        // thread.
        return [this](const std::string& m, LogLevel l) { lines.emplace_back(m, l); };
    }
};

}  // namespace

TEST(ShippingCalibrationStep, DecisionTable) {
    struct Case {
        std::string mode, shipping, fee;
        bool calibrates;
    };
    // Only the self mode with free shipping and a fee mode other than linear calibrates. Case and
    // outer spaces do not matter: " FREE " with an empty fee mode calibrates, while " Linear "
    // rules it out.
    const std::vector<Case> cases = {
        {"self", "free", "tiered", true},   {"self", " FREE ", "", true},      {"self", "free", "linear", false},
        {"self", "free", " Linear ", false}, {"self", "template", "", false}, {"full", "free", "tiered", false},
        {"haituo", "free", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + "/" + c.shipping + "/" + c.fee);
        RunConfig config{{"selected_mode", c.mode}, {"shipping_mode", c.shipping}, {"free_wuyou_fee_mode", c.fee}};
        EXPECT_EQ(shipping_calibration_needed(config), c.calibrates);
        FakeCalibration cal;
        Logged log;
        attach_shipping_calibration(config, cal, log.sink());
        EXPECT_EQ(cal.calibrations, c.calibrates ? 1 : 0);
        // The fake calibration fails here, and still the parameters must be attached, taken from
        // the cache. Their presence therefore depends on the decision alone and not on the success
        // of the call.
        EXPECT_EQ(config.contains("_wuyou_ru_params"), c.calibrates);
        if (!c.calibrates) {
            EXPECT_TRUE(log.lines.empty());
        }
    }
    // A fee mode that is absent altogether counts like an empty one, so an older configuration
    // without the key is calibrated as well.
    RunConfig missing_fee{{"selected_mode", "self"}, {"shipping_mode", "free"}};
    EXPECT_TRUE(shipping_calibration_needed(missing_fee));
}

TEST(ShippingCalibrationStep, FreshCacheNewParametersFailureAndError) {
    const RunConfig base{{"selected_mode", "self"}, {"shipping_mode", "free"}, {"free_wuyou_tier_channel", "_带电"}};
    {
        FakeCalibration cal;
        cal.fresh = true;
        RunConfig config = base;
        Logged log;
        attach_shipping_calibration(config, cal, log.sink());
        // A fresh cache saves the call completely, and the single log line names the time and the
        // channel the cached values belong to.
        EXPECT_EQ(cal.calibrations, 0);
        EXPECT_EQ(config["_wuyou_ru_params"], cal.cached);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].first, "🚚 包邮运费：3天内已校准（2026-12-13 10:00:00，渠道=_带电），跳过接口，使用缓存");
        EXPECT_EQ(log.lines[0].second, LogLevel::Info);
    }
    {
        FakeCalibration cal;
        cal.reply = {true, "校准成功：9个重量点", Json{{"segments", Json::array({2})}, {"source", "api"}}};
        RunConfig config = base;
        Logged log;
        attach_shipping_calibration(config, cal, log.sink());
        // After a success the run takes the parameters from the reply; the older cached ones must
        // not win.
        EXPECT_EQ(config["_wuyou_ru_params"], cal.reply.params);
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[0].first, "🚚 包邮模式：正在校准无忧标准运费（接口·_带电）…");
        EXPECT_EQ(log.lines[1], std::make_pair(std::string("✅ 校准成功：9个重量点"), LogLevel::Success));
    }
    {
        FakeCalibration cal;
        cal.cached = Json{{"segments", Json::array({1})}};  // built-in: no source, no time
        RunConfig config = base;
        Logged log;
        attach_shipping_calibration(config, cal, log.sink());
        EXPECT_EQ(config["_wuyou_ru_params"], cal.cached);
        // Three lines: the announcement, the failure as a warning, and the fallback. As the cached
        // data carry neither a source nor a time, the last line shows "cache" and "内置默认" in their
        // place.
        ASSERT_EQ(log.lines.size(), 3u);
        EXPECT_EQ(log.lines[1], std::make_pair(std::string("⚠️ 校准失败: 超时"), LogLevel::Warning));
        EXPECT_EQ(log.lines[2].first, "⚠️ 将使用校准前运费（来源=cache，时间=内置默认，渠道=_带电）");
    }
    {
        FakeCalibration cal;
        cal.throw_on_calibrate = true;
        RunConfig config = base;
        Logged log;
        attach_shipping_calibration(config, cal, log.sink());
        // An exception from the calibration must not stop the run; it ends in the same cached
        // parameters as an ordinary failure.
        EXPECT_EQ(config["_wuyou_ru_params"], cal.cached);
        EXPECT_EQ(log.lines.back(), std::make_pair(std::string("⚠️ 运费校准异常: 网络错误，使用校准前运费"), LogLevel::Warning));
    }
}

// ---------------------------------------------------------------------------------------------
// The live log and the floating window

TEST(RunLog, AWorkerLineReachesBothBoxesWithinATickPrefixedAndColoured) {
    Fixture f;
    f.make();
    f.fill_required("self");
    std::atomic<bool> go{false};
    std::atomic<qint64> sent_at{0};
    QElapsedTimer clock;
    clock.start();
    // The drain ticks, counted after each drain has run.
    auto* drain = f.rc->findChild<QTimer*>(QStringLiteral("runLogDrain"));
    ASSERT_NE(drain, nullptr);
    std::atomic<int> ticks{0}, ticks_at_send{-1};
    int shown_at_tick = -1;
    auto shows = [&](QPlainTextEdit* box) { return box->toPlainText().contains(QStringLiteral("引擎的错误")); };
    // Qt calls slots in the order of their connection, and the run control connected its own drain
    // first. This lambda therefore sees the boxes as that tick's drain left them, and keeps the
    // number of the first tick that shows the line in both.
    QObject::connect(drain, &QTimer::timeout, [&] {
        ++ticks;
        if (shown_at_tick < 0 && f.rc->floating_log_window() && shows(f.rc->log_box()) &&
            shows(f.rc->floating_log_window()->log_box()))
            shown_at_tick = ticks;
    });
    f.engine->script = [&](FakeEngine& e) {
        while (!go) std::this_thread::sleep_for(2ms);
        sent_at = clock.elapsed();
        ticks_at_send = ticks.load();
        e.log("⚠️ 引擎的一行", "WARNING");
        e.log("❌ 引擎的错误", "ERROR");
        e.log("调试细节", "DEBUG");
    };
    f.rc->start_automation();
    ASSERT_TRUE(wait_until([&] { return f.engine->running.load() && f.rc->floating_log_window(); }));
    // Empties the queue of the start-up lines, so the next automatic drain deals with the engine's
    // lines only.
    f.rc->update_log();
    go = true;
    ASSERT_TRUE(wait_until([&] { return sent_at.load() > 0; }));
    // The drain of the UI loop (no manual drain from here on) shows it at the next tick (or the
    // one after, when the line came while a drain was under way).
    ASSERT_TRUE(wait_until([&] { return shown_at_tick >= 0; }));
    // With the line sent at tick 40, showing up at tick 41 or 42 passes and 43 fails.
    EXPECT_LE(shown_at_tick - ticks_at_send.load(), 2);

    const auto main_lines = box_lines(f.rc->log_box());
    const Line* w = find_line(main_lines, "⚠️ 引擎的一行");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->stamp.size(), std::string("[00:00:00] ").size());
    EXPECT_EQ(w->level, "WARNING");
    const LogBoxColours main = main_log_colours(f.window->applied_theme());
    // Theme colours may be written in lower case, whereas box_lines() gives upper case, so the
    // expected value is brought into the same form.
    auto upper = [](const std::string& c) { return QString::fromStdString(c).toUpper().toStdString(); };
    EXPECT_EQ(w->colour, upper(main.warning));
    EXPECT_EQ(find_line(main_lines, "❌ 引擎的错误")->colour, upper(main.error));
    EXPECT_EQ(find_line(main_lines, "调试细节")->colour, upper(main.plain)) << "an unknown level takes the plain colour";
    EXPECT_EQ(find_line(main_lines, "开始自动化任务")->colour, upper(main.success));

    const auto float_lines = box_lines(f.rc->floating_log_window()->log_box());
    const Line* fw = find_line(float_lines, "⚠️ 引擎的一行");
    ASSERT_NE(fw, nullptr);
    EXPECT_EQ(fw->stamp, w->stamp) << "the same entry in both boxes";
    const Json colours = floating_log_colours(get_theme_colors(DEFAULT_THEME_ID));
    EXPECT_EQ(fw->colour, QString::fromStdString(colours["log_warning"].get<std::string>()).toUpper().toStdString());
    // The floating window has its own colour table: an error line uses the entry of its close
    // button, so a change to that entry recolours the errors too.
    EXPECT_EQ(find_line(float_lines, "❌ 引擎的错误")->colour,
              QString::fromStdString(colours["float_close_fg"].get<std::string>()).toUpper().toStdString());

    // "清空" clears the floating box only; "🗑️ 清空日志" clears both.
    f.rc->floating_log_window()->clear_button()->click();
    EXPECT_TRUE(f.rc->floating_log_window()->log_box()->toPlainText().isEmpty());
    EXPECT_FALSE(f.rc->log_box()->toPlainText().isEmpty());
    // Puts a fresh line into both boxes after the first clearing; without it the floating box
    // would be empty anyway and the second button would prove nothing there.
    f.window->log("再来一行");
    f.rc->update_log();
    f.rc->clear_log_button()->click();
    EXPECT_TRUE(f.rc->log_box()->toPlainText().isEmpty());
    EXPECT_TRUE(f.rc->floating_log_window()->log_box()->toPlainText().isEmpty());

    // Closing the floating window leaves the run and the main log going.
    f.rc->floating_log_window()->close_button()->click();
    EXPECT_EQ(f.rc->floating_log_window(), nullptr);
    EXPECT_TRUE(f.engine->running.load());
    f.window->log("主日志继续");
    f.rc->update_log();
    EXPECT_TRUE(f.rc->log_box()->toPlainText().contains(QStringLiteral("主日志继续")));

    // A long run keeps every line in both boxes until they are cleared, each in its level's
    // colour (the floating window is opened again for the next run's lines).
    f.rc->create_floating_log_window();
    ASSERT_NE(f.rc->floating_log_window(), nullptr);
    constexpr int kLong = 12000;
    // All lines are queued without letting the event loop run, then moved by the one drain below.
    // This covers a large batch in a single drain as well as the absence of a line limit.
    for (int i = 0; i < kLong; ++i)
        f.window->log("⚠️ 长批量第 " + std::to_string(i) + " 行", LogLevel::Warning);
    f.window->log("多行消息第一行\n多行消息第二行", LogLevel::Error);
    f.window->log("长批量最后一行", LogLevel::Success);
    f.rc->update_log();
    for (QPlainTextEdit* box : {f.rc->log_box(), f.rc->floating_log_window()->log_box()}) {
        const QString kept = box->toPlainText();
        EXPECT_TRUE(kept.contains(QStringLiteral("⚠️ 长批量第 0 行"))) << "the first line of the batch is kept";
        // 12000 numbered lines, two from the message with a line break and one last line make at
        // least 12003 blocks. A box that dropped old lines would fall short.
        EXPECT_GE(box->document()->blockCount(), kLong + 3);
        EXPECT_FALSE(box->document()->isUndoAvailable()) << "a log box keeps no undo history";
        const auto long_lines = box_lines(box);
        ASSERT_FALSE(long_lines.empty());
        const auto first = find_line(long_lines, "⚠️ 长批量第 0 行");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->level, "WARNING");
        // The second half of a message with a line break must carry the level of the whole
        // message, or it would lose its colour when the box is repainted.
        EXPECT_EQ(find_line(long_lines, "多行消息第二行")->level, "ERROR");
        EXPECT_EQ(find_line(long_lines, "长批量最后一行")->level, "SUCCESS");
    }
    EXPECT_EQ(find_line(box_lines(f.rc->log_box()), "⚠️ 长批量第 0 行")->colour, upper(main.warning));
    EXPECT_TRUE(f.rc->log_box()->toPlainText().contains(QStringLiteral("主日志继续")));
    f.finish_run();
}

TEST(RunLog, OffscreenSwitchUpdatesTheSettingTheEngineAndTheLiveBrowser) {
    Fixture f;
    f.make();
    f.fill_required("self");
    f.set("browser_display_mode", "offscreen");
    f.rc->start_automation();
    ASSERT_TRUE(wait_until([&] { return f.engine->running.load() && f.rc->floating_log_window(); }));
    FloatingLogWindow* fl = f.rc->floating_log_window();
    EXPECT_TRUE(fl->offscreen_box()->isChecked()) << "ticked from the shared setting";
    EXPECT_TRUE(fl->topmost_box()->isChecked());

    // No browser yet: saved for later.
    fl->offscreen_box()->setChecked(false);
    EXPECT_EQ(f.window->model().vars.find("browser_display_mode")->text(), "normal");
    // Without a live browser the choice still goes into the engine's configuration, so a browser
    // started later in the same run can use it.
    EXPECT_EQ(f.engine->config_value("browser_display_mode"), Json("normal"));
    EXPECT_TRUE(f.logged("🖥️ 显示选项已保存；浏览器就绪后将自动应用", "INFO"));

    // A live browser: switched off the UI thread, or the failure warning with the setting
    // changed anyway. The switch holds until the test lets it go: the box's handler has returned
    // by then, so the UI thread never waited for the browser.
    f.engine->live_browser = true;
    std::mutex gate_mu;
    std::condition_variable gate_cv;
    bool switching = false, let_go = false;
    f.engine->on_display_switch = [&] {
        std::unique_lock lock(gate_mu);
        switching = true;
        gate_cv.notify_all();
        // Waits without a time limit, so each switch held here needs let_go from the test. Once it
        // is set it stays set, and later switches pass through until the test resets it.
        gate_cv.wait(lock, [&] { return let_go; });
    };
    fl->offscreen_box()->setChecked(true);
    {
        std::unique_lock lock(gate_mu);
        // This wait does not pump events, so the switch has to start on its own thread without any
        // help from the window's event loop.
        ASSERT_TRUE(gate_cv.wait_for(lock, 10s, [&] { return switching; }));
        EXPECT_TRUE(f.engine->switches().empty()) << "the handler returned while the switch was under way";
        let_go = true;
        gate_cv.notify_all();
    }
    EXPECT_EQ(f.window->model().vars.find("browser_display_mode")->text(), "offscreen");
    EXPECT_TRUE(wait_until([&] { return f.logged("🖥️ 浏览器显示已切换：屏幕外（左侧隐藏）；最小化将自动还原", "SUCCESS"); }));
    EXPECT_EQ(f.engine->switches(), std::vector<std::string>{"offscreen"});
    // A refused switch is still recorded by the fake, which is why "normal" shows up as the second
    // entry in the final list. The setting keeps the user's choice although the browser did not
    // follow.
    f.engine->live_switch_ok = false;
    fl->offscreen_box()->setChecked(false);
    EXPECT_TRUE(wait_until([&] { return f.logged("🖥️ 切换浏览器显示失败，请稍后重试", "WARNING"); }));
    EXPECT_EQ(f.window->model().vars.find("browser_display_mode")->text(), "normal");
    EXPECT_EQ(f.engine->config_value("browser_display_mode"), Json("normal"));

    // Three choices while the first switch is still under way: the one begun finishes, the one
    // the last choice overtook never starts, and the window ends in the last choice.
    {
        std::lock_guard lock(gate_mu);
        // Reset under the lock before the next choice, so the new switch is held again and its
        // start can be told from the earlier ones.
        switching = false;
        let_go = false;
    }
    f.engine->live_switch_ok = true;
    fl->offscreen_box()->setChecked(true);
    {
        std::unique_lock lock(gate_mu);
        ASSERT_TRUE(gate_cv.wait_for(lock, 10s, [&] { return switching; }));
    }
    // Both choices arrive while the switch to "offscreen" is held. The "normal" in between is out
    // of date before its turn comes, so only the last choice may still be carried out.
    fl->offscreen_box()->setChecked(false);
    fl->offscreen_box()->setChecked(true);
    {
        std::lock_guard lock(gate_mu);
        let_go = true;
        gate_cv.notify_all();
    }
    EXPECT_TRUE(wait_until([&] { return f.engine->switches().size() == 4; }));
    // No helper thread is left, so no further switch can be on its way and the list checked next
    // is final.
    EXPECT_TRUE(wait_until([&] { return f.rc->helper_threads() == 0; }));
    // In turn: the first successful switch, the refused "normal", the one held open, and the last
    // choice. The overtaken "normal" has left no entry.
    EXPECT_EQ(f.engine->switches(), (std::vector<std::string>{"offscreen", "normal", "offscreen", "offscreen"}));
    f.finish_run();
}

TEST(RunLog, FloatingWindowCollapseDragTopmostAndTheme) {
    FloatingLogWindow w(floating_log_colours(Json::object()), false, {});
    w.show();
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w.topmost());
    // The opacity can come back slightly off the value that was set, so it is rounded to two
    // places before the comparison.
    EXPECT_DOUBLE_EQ(std::round(w.windowOpacity() * 100) / 100, 0.95);
    EXPECT_EQ(w.title_label()->text(), "⚡ 运行日志");
    EXPECT_EQ(w.collapse_button()->text(), "─");
    const QRect start = w.geometry();

    w.toggle_minimize();
    EXPECT_TRUE(w.collapsed());
    EXPECT_EQ(w.collapse_button()->text(), "□");
    EXPECT_FALSE(w.log_area()->isVisible());
    EXPECT_EQ(w.geometry().width(), start.width());
    EXPECT_EQ(w.geometry().topLeft(), start.topLeft());
    // Dragged while collapsed: expands at the new place with the remembered size.
    w.start_drag(QPoint(10, 10));
    w.on_drag(QPoint(40, 30));
    // The window moves by the way of the pointer since the start of the drag: from (10, 10) to
    // (40, 30) is 30 to the right and 20 down.
    const QPoint moved = start.topLeft() + QPoint(30, 20);
    EXPECT_EQ(w.pos(), moved);
    w.toggle_minimize();
    EXPECT_FALSE(w.collapsed());
    EXPECT_EQ(w.collapse_button()->text(), "─");
    // The size from before the collapse is restored, but not the old place: expanding must leave
    // the window where it was dragged to.
    EXPECT_EQ(w.geometry().size(), start.size());
    EXPECT_EQ(w.pos(), moved);

    w.topmost_box()->setChecked(false);
    EXPECT_FALSE(w.topmost());
    w.topmost_box()->setChecked(true);
    EXPECT_TRUE(w.topmost());

    // Recolouring repaints the lines; ERROR falls back to #FF4757 when the theme has none.
    w.append({LogEntry{"[10:00:00] 出错\n", "ERROR"}, LogEntry{"[10:00:01] 成功\n", "SUCCESS"}});
    // With an empty colour table the floating window brings its own error colour. It differs from
    // the fallback used by apply_theme() below, so both values are pinned.
    EXPECT_EQ(box_lines(w.log_box())[0].colour, "#FF6B6B");
    w.apply_theme(Json{{"float_log_fg", "#123456"}});
    const auto lines = box_lines(w.log_box());
    EXPECT_EQ(lines[0].colour, "#FF4757");
    // The new table has no colour for success, so the line takes the general text colour of the
    // log.
    EXPECT_EQ(lines[1].colour, "#123456");
}

// ---------------------------------------------------------------------------------------------
// The real engine behind the seam

TEST(EngineRunner, ConfigWritesStopLatchAndIdleOperations) {
    TempDir stages;
    std::vector<std::pair<std::string, std::string>> lines;
    std::mutex mu;
    // The callback adjusts the options of the real engine before it is built; pointing its stage
    // folders to an empty temporary directory keeps the test away from the user's own folders.
    auto factory = make_automation_engine_factory(
        [&](engine::EngineOptions& o) { o.stage_folders = std::vector<fs::path>{stages.path()}; });
    std::shared_ptr<RunEngine> e = factory(RunConfig{{"selected_mode", "full"}, {"browser_display_mode", "normal"}},
                                           [&](const std::string& m, const std::string& l) {
                                               std::lock_guard lock(mu);
                                               lines.emplace_back(m, l);
                                           });
    ASSERT_TRUE(e);
    e->set_config_value("browser_display_mode", "offscreen");
    EXPECT_EQ(e->config_value("browser_display_mode"), Json("offscreen"));
    EXPECT_FALSE(e->config_value("no_such_key"));
    EXPECT_FALSE(e->has_live_browser());
    EXPECT_TRUE(e->learned_fields().empty());
    e->set_paused(true);
    EXPECT_TRUE(e->is_paused());
    e->set_paused(false);
    // Stopping with no recording under way has to return normally, because the window asks for it
    // on every stop and close.
    e->stop_recording();
    e->request_stop();
    EXPECT_FALSE(e->is_running());
    // The request made before run() is remembered and not cleared by starting. Otherwise a stop
    // pressed while the engine was being built would be lost.
    EXPECT_EQ(e->run(), RunOutcome::stopped) << "a stop before the run keeps the batch from starting";
    EXPECT_FALSE(e->is_running());
    e->cleanup();
    e->close_browser();
}

TEST(EngineRunner, AnEngineMissingANeighbourIsNotBuilt) {
    TempDir stages;
    // The program's options supply every neighbour; without the domain modules' installers the
    // build fails and names what is missing (a failed run, never a run on neutral answers).
    auto factory = make_automation_engine_factory([&](engine::EngineOptions& o) {
        o.stage_folders = std::vector<fs::path>{stages.path()};
        o.module_installers.clear();
    });
    try {
        (void)factory(RunConfig{{"selected_mode", "self"}}, {});
        ADD_FAILURE() << "built without its modules";
    } catch (const std::invalid_argument& e) {
        // The message lists each module that is not connected, in a fixed order, so the log line
        // of a failed start tells what to add.
        EXPECT_EQ(std::string(e.what()), "引擎模块未接入: attributes, sku, images, pricing, compliance, diagnostics");
    }
}

TEST(EngineRunner, WindowWritesDuringTheRunReachTheEngineOnItsOwnThread) {
    TempDir stages;
    std::mutex mu;
    std::condition_variable cv;
    bool in_factory = false;
    bool go_on = false;
    std::string display_seen;
    auto factory = make_automation_engine_factory([&](engine::EngineOptions& o) {
        o.stage_folders = std::vector<fs::path>{stages.path()};
        // The browser factory runs on the run's thread inside run(): it waits there while the
        // window writes, then fails the start.
        o.browser_factory = [&](const std::string&, const std::string& display) -> std::shared_ptr<BrowserAutomation> {
            // The wait gives the mutex back while it sleeps, so the test thread can take it, see
            // in_factory and write to the engine while run() is held at this point.
            std::unique_lock lock(mu);
            display_seen = display;
            in_factory = true;
            cv.notify_all();
            cv.wait_for(lock, 10s, [&] { return go_on; });
            // No browser means the start has failed, which decides the outcome of run() further
            // down.
            return nullptr;
        };
    });
    std::shared_ptr<RunEngine> e;
    RunOutcome outcome = RunOutcome::ok;
    std::thread worker([&] {
        e = factory(RunConfig{{"selected_mode", "self"}, {"browser_display_mode", "normal"}}, {});
        {
            std::lock_guard lock(mu);
            cv.notify_all();
        }
        // Written on the worker thread without a lock, so it may be read only after the join.
        outcome = e->run();
    });
    {
        std::unique_lock lock(mu);
        // Seeing in_factory under the mutex also makes the engine pointer usable here: the worker
        // stored it before it took the same mutex in the browser factory.
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return in_factory; }));
        EXPECT_EQ(display_seen, "normal");
    }
    // The run owns the record now: the write waits in the mailbox.
    e->set_config_value("browser_display_mode", "offscreen");
    // A reader gets the waiting write at once, although the run's thread is blocked and cannot
    // have applied it yet. The window therefore sees its own choice without delay.
    EXPECT_EQ(e->config_value("browser_display_mode"), Json("offscreen"));
    EXPECT_TRUE(e->is_running());
    e->request_stop();
    // The stop shows immediately, while run() is still held in the browser factory. Not running
    // therefore does not mean that the thread has ended.
    EXPECT_FALSE(e->is_running());
    {
        std::lock_guard lock(mu);
        go_on = true;
        cv.notify_all();
    }
    worker.join();
    // Although a stop was requested as well, the browser that could not be started decides the
    // result, so the caller is told failed and not stopped.
    EXPECT_EQ(outcome, RunOutcome::failed);
    EXPECT_FALSE(e->is_running());
    EXPECT_EQ(e->config_value("browser_display_mode"), Json("offscreen")) << "applied on the run's thread";
}
