// The port dialog and the guarded start (offscreen): preselection, entering and leaving, the
// trace file, and the failure path.
#include "app/port_dialog.h"
#include "app/startup.h"
#include "app/ui_scale.h"
#include "foundation/browser_ports.h"
#include "support/settings_hooks_standins.h"
#include "support/test_env.h"
#include "unit/app/fake_prompter.h"

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace quorrel::app;
using quorrel::app::test::FakePrompter;
using quorrel::test::TempDir;

namespace {

// A file that is missing or cannot be opened reads as an empty string, so a check on its text
// fails instead of throwing. Binary mode keeps line ends as stored, which the exact comparisons
// below rely on.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces whatever the file held. The temporary stream is closed at the end of the statement, so
// the text is on disk before the caller's next line.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Acts on the port dialog once it runs modally.
void when_dialog_shows(std::function<void(BrowserPortDialog&)> act) {
    // The zero timer fires only once an event loop runs, here the dialog's own modal loop. It must
    // therefore be set before the blocking call that opens the dialog. The lambda holds its own
    // copy of act because this function has returned by then.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<BrowserPortDialog*>(QApplication::activeModalWidget());
        // A failed ASSERT leaves only this lambda: act is skipped, and the test body carries on.
        ASSERT_NE(dialog, nullptr);
        act(*dialog);
    });
}

fs::path artifacts_dir() {
    fs::path dir = fs::path(QUORREL_TEST_ARTIFACTS_DIR) / "app";
    fs::create_directories(dir);
    return dir;
}

}  // namespace

// Each case pairs the file's content with the expected port. 1 to 3 are accepted, also as a
// numeric string such as "2"; 0, 4, words, broken JSON and a non-object all fall back to 1.
TEST(PortDialog, PreselectsTheSavedPortElsePortOne) {
    const std::vector<std::pair<std::string, int>> cases = {
        {R"({"port": 2})", 2}, {R"({"port": 3})", 3}, {R"({"port": "2"})", 2}, {R"({"port": 0})", 1},
        {R"({"port": 4})", 1}, {R"({"port": "abc"})", 1}, {"not json", 1},        {R"([2])", 1},
        {"", 1},
    };
    for (const auto& [content, port] : cases) {
        TempDir dir;
        // The empty case writes no file at all, so it covers a first start without a saved choice.
        if (!content.empty()) write(dir / "browser_port.json", content);
        BrowserPortDialog dialog(dir.path());
        EXPECT_EQ(dialog.selected_port(), port) << content;
        EXPECT_TRUE(dialog.port_button(port)->isChecked()) << content;
    }
}

TEST(PortDialog, LooksAsDescribed) {
    TempDir dir;
    BrowserPortDialog dialog(dir.path());
    EXPECT_EQ(dialog.windowTitle(), "选择浏览器端口");
    EXPECT_EQ(dialog.port_button(1)->text(), "端口 1    现有存档    chrome_profile");
    EXPECT_EQ(dialog.port_button(2)->text(), "端口 2    新浏览器    chrome_profile_p2");
    EXPECT_EQ(dialog.port_button(3)->text(), "端口 3    新浏览器    chrome_profile_p3");
    EXPECT_EQ(dialog.enter_button()->text(), "进入");
    EXPECT_EQ(dialog.quit_button()->text(), "退出");
    dialog.place_on_screen();
    EXPECT_EQ(dialog.width(), scale_px(560));
    EXPECT_GE(dialog.height(), scale_px(280));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "not resizable";
    // The buttons' positions are read only after showing the dialog and handling its events,
    // because the layout has placed them by then.
    dialog.show();
    QApplication::processEvents();
    // "进入" at the right edge, "退出" to its left.
    EXPECT_LT(dialog.quit_button()->geometry().right(), dialog.enter_button()->geometry().left());
    // Allows an 18-unit scaled margin plus 3 pixels of slack. If scaling left sizes unchanged, the
    // right edge would have to lie beyond 560 - 18 - 3 = 539.
    EXPECT_GT(dialog.enter_button()->geometry().right(), dialog.width() - scale_px(18) - 3);
    dialog.grab().save(QString::fromStdString((artifacts_dir() / "port_dialog_offscreen.png").string()));
}

TEST(PortDialog, EnteringPortThreeSavesIt) {
    TempDir dir;
    // The saved port differs from the one clicked, so a result of 3 must come from the click and
    // not from the preselection.
    write(dir / "browser_port.json", R"({"port": 2})");
    when_dialog_shows([](BrowserPortDialog& d) {
        d.port_button(3)->click();
        d.enter_button()->click();
    });
    EXPECT_EQ(_ask_browser_port(nullptr, dir.path()), 3);
    // Compared as parsed JSON: formatting may vary, but an extra or missing key fails.
    EXPECT_EQ(Json::parse(read(dir / "browser_port.json")), Json({{"port", 3}}));
    EXPECT_EQ(load_saved_browser_port(dir.path()), 3);
    EXPECT_EQ(profile_dir_for_browser_port(Json(3), dir.path()).filename(), "chrome_profile_p3");
}

TEST(PortDialog, LeavingByButtonOrCloseBoxReturnsZeroAndKeepsTheFile) {
    for (const bool close_box : {false, true}) {
        TempDir dir;
        const std::string saved = "{\n  \"port\": 2\n}";
        write(dir / "browser_port.json", saved);
        when_dialog_shows([close_box](BrowserPortDialog& d) {
            // Selecting another port first matters: if leaving saved the selection, the file would
            // change from 2 to 3.
            d.port_button(3)->click();
            if (close_box) d.close();
            else d.quit_button()->click();
        });
        EXPECT_EQ(_ask_browser_port(nullptr, dir.path()), 0) << close_box;
        EXPECT_EQ(read(dir / "browser_port.json"), saved) << close_box;
    }
}

namespace {

// What the hooks of options_for observed during one start.
struct StartRecord {
    int ask_calls = 0;
    std::string title;
    bool window_built = false;
    std::vector<std::pair<std::string, std::string>> boxes;
    int enter_waits = 0;
};

// Builds options whose hooks stand in for the port dialog, event loop, error box and Enter prompt,
// so run_main finishes without a user. The given port is the dialog's answer, 0 meaning cancelled.
// The hooks keep references to record and a pointer to prompter, so both must outlive the run.
StartupOptions options_for(const TempDir& dir, StartRecord& record, int port, FakePrompter& prompter) {
    StartupOptions o;
    o.files_dir = dir.path();
    o.browser_data_dir = dir.path();
    o.development_run = true;
    o.ask_port = [&record, port](const fs::path&) {
        ++record.ask_calls;
        return port;
    };
    o.run_loop = [&record](AutomationGUI& window) {
        record.window_built = true;
        // The title is copied here because the window is only lent to the hook for this call.
        record.title = window.windowTitle().toStdString();
        return 0;
    };
    o.show_error_box = [&record](const std::string& title, const std::string& text) {
        record.boxes.emplace_back(title, text);
    };
    o.wait_for_enter = [&record] { ++record.enter_waits; };
    o.window.store.configs_dir = dir.path();
    o.window.store.preset_dirs = std::vector<fs::path>{};
    o.window.prompter = &prompter;
    o.window.install_settings_pages = quorrel::test::standin_settings_pages();
    return o;
}

}  // namespace

TEST(Startup, CancelledPortChoiceEndsNormallyWithoutAWindow) {
    TempDir dir;
    StartRecord record;
    FakePrompter prompter;
    // The old line must be gone in the exact comparison below, which shows that each start begins
    // a new trace instead of appending.
    write(dir / "startup_trace.log", "an older start\n");
    char arg0[] = "quorrel";
    // argc is 1 and does not count the closing null; the name is a writable array because argv
    // takes non-const char pointers.
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(run_main(1, argv, options_for(dir, record, 0, prompter)), 0);
    EXPECT_EQ(record.ask_calls, 1);
    EXPECT_FALSE(record.window_built);
    EXPECT_EQ(read(dir / "startup_trace.log"), "main: start\n_main_impl: QApplication\nmain: exit normally\n");
    EXPECT_FALSE(fs::exists(dir / "startup_error.log"));
}

TEST(Startup, ChosenPortBuildsTheWindowAndTracesEveryStage) {
    TempDir dir;
    StartRecord record;
    FakePrompter prompter;
    char arg0[] = "quorrel";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(run_main(1, argv, options_for(dir, record, 3, prompter)), 0);
    EXPECT_TRUE(record.window_built);
    EXPECT_EQ(record.title, "Corvella-Quorrel-2.1.5 - 端口3");
    EXPECT_EQ(read(dir / "startup_trace.log"),
              "main: start\n_main_impl: QApplication\n_main_impl: AutomationGUI\n_main_impl: mainloop\n"
              "main: exit normally\n");
}

TEST(Startup, UnwritableTraceFileFailsTheStartWithExitCodeOne) {
    TempDir dir;
    StartRecord record;
    FakePrompter prompter;
    fs::create_directory(dir / "startup_trace.log");  // a folder cannot be written as a file
    char arg0[] = "quorrel";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(run_main(1, argv, options_for(dir, record, 1, prompter)), 1);
    // No port was asked for, so the trace failure ends the start before the dialog stage.
    EXPECT_EQ(record.ask_calls, 0);
    ASSERT_EQ(record.boxes.size(), 1u);
    EXPECT_EQ(record.boxes[0].first, "启动失败");
    const std::string prefix = "程序启动异常，详情已写入 startup_error.log\n\n";
    // Only the fixed opening is compared exactly; the error details after it need only name the
    // trace file.
    EXPECT_EQ(record.boxes[0].second.compare(0, prefix.size(), prefix), 0) << record.boxes[0].second;
    EXPECT_NE(record.boxes[0].second.find("startup_trace.log"), std::string::npos);
    EXPECT_EQ(record.enter_waits, 1) << "a development run waits for Enter";
    const std::string report = read(dir / "startup_error.log");
    EXPECT_NE(report.find("std::runtime_error"), std::string::npos) << report;
    EXPECT_NE(report.find("Stack"), std::string::npos) << report;
}

TEST(Startup, AFailureWhileBuildingIsReportedAndTraced) {
    TempDir dir;
    StartRecord record;
    FakePrompter prompter;
    StartupOptions o = options_for(dir, record, 2, prompter);
    o.development_run = false;
    // Throws from inside the window's construction, after the port was chosen and the
    // AutomationGUI stage was traced.
    o.window.parts.create_control_panel = [](AutomationGUI&, QWidget&) { throw std::runtime_error("panel exploded"); };
    char arg0[] = "quorrel";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(run_main(1, argv, std::move(o)), 1);
    EXPECT_EQ(record.enter_waits, 0) << "an installed build does not wait";
    const std::string trace = read(dir / "startup_trace.log");
    // The stage, the exception marker and the error text must follow one another directly. A
    // search is used because the trace also has earlier lines and may go on after the message.
    EXPECT_NE(trace.find("_main_impl: AutomationGUI\nmain: exception\nstd::runtime_error: panel exploded"),
              std::string::npos)
        << trace;
    ASSERT_EQ(record.boxes.size(), 1u);
    EXPECT_NE(record.boxes[0].second.find("panel exploded"), std::string::npos);
    EXPECT_NE(read(dir / "startup_error.log").find("panel exploded"), std::string::npos);
}
