// End to end: the main window starts a real run (AutomationEngine with the category module, the
// example stage files of the test ERP) in a Chrome shown on a virtual display (Xvfb; headless
// Chromium where Xvfb is missing), and the run log shows the batch completing. The run is a
// self-mode free-shipping run, so it calibrates the Russian fees against a fake lookup first.
#include "app/engine_runner.h"
#include "app/main_window.h"
#include "app/run_control.h"
#include "app/system_awake.h"
#include "app/wheel_router.h"
#include "engine/automation_engine.h"
#include "fakes/fake_wuyou_lookup.h"
#include "platform/child_process.h"
#include "support/browser_harness.h"
#include "support/neighbour_standins.h"
#include "support/settings_hooks_standins.h"
#include "support/short_pauses.h"
#include "support/test_env.h"
#include "support/virtual_display.h"
#include "unit/app/fake_prompter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace quorrel::app;
using namespace std::chrono_literals;
using quorrel::app::test::FakePrompter;
using quorrel::test::ScopedEnv;
using quorrel::test::TempDir;

namespace {

bool wait_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace

TEST(RunControlErp, TheWindowRunsABatchAgainstTheTestErp) {
    std::string error;
    auto erp = quorrel::test::ErpServer::start(&error);
    QUORREL_REQUIRE_BROWSER_SETUP(error);
    ASSERT_TRUE(erp->reset("", &error)) << error;
    // The run checks what the window does with a whole batch, not how it copes with a slow ERP:
    // the ERP's own delays are off (its re-renders stay on), the engine's waits run at half
    // length and the fixed pauses of the engine and of the toolkit are short.
    ASSERT_TRUE(erp->configure_without_delays());
    const quorrel::test::ShortToolkitPauses short_toolkit_pauses;
    auto display = quorrel::test::VirtualDisplay::start();
    std::optional<ScopedEnv> display_env;
    if (display) display_env.emplace("DISPLAY", display->display());

    TempDir dir;
    FakePrompter prompter;
    WheelRouter router;
    SystemAwake awake([](std::uint32_t) { return true; }, false);
    RunControlOptions ro;
    ro.engine_factory = make_automation_engine_factory([](engine::EngineOptions& o) {
        o.stage_folders = std::vector<fs::path>{fs::path(QUORREL_TEST_ERP_DIR) / "stages" / "self"};
        o.clock = std::make_shared<quorrel::test::ShortPauseClock>(0.5);
        // No chat or image-bed service here: the run keeps the neutral clients.
        o.neighbours.clients = quorrel::test::standin_neighbours().clients;
    });
    ro.awake = &awake;
    quorrel::test::FakeWuyouLookup lookup;
    pricing::WuyouEnv shipping;
    shipping.cache_file = dir / "wuyou_ru_calibration.json";
    shipping.api_url = lookup.api_url();
    shipping.ca_bundle = lookup.ca_file();
    ro.calibration = make_shipping_calibration(shipping);
    ro.browser_data_dir = dir.path();
    ro.close_wait = 30s;
    std::vector<int> exits;
    ro.exit_process = [&](int code) { exits.push_back(code); };

    MainWindowOptions o;
    o.store.configs_dir = dir.path();
    o.store.preset_dirs = std::vector<fs::path>{};
    o.prompter = &prompter;
    o.wheel_router = &router;
    o.parts = make_run_control_parts(std::move(ro));
    o.install_settings_pages = quorrel::test::standin_settings_pages();
    auto window = std::make_unique<AutomationGUI>(1, std::move(o));
    RunControl* rc = RunControl::of(*window);
    ASSERT_NE(rc, nullptr);

    SettingsModel& m = window->model();
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"erp_base_url", erp->base_url()}, {"shop_name", "全部"},         {"product_category", "演示分类"},
        {"template_name", "演示模板"},     {"wholesale_quantity", "2"},    {"wholesale_discount", "5"},
        {"start_position", "1"},           {"product_count", "2"},        {"smart_category_auto", "1"},
        {"step_wait_time", "0"},         {"shipping_mode", "free"},
    };
    for (const auto& [k, v] : settings) m.get_string_var("self__" + k)->set_text(v);
    m.get_bool_var("self___test_browser_quiet_network")->set_flag(true);
    if (!display) m.get_bool_var("self___test_browser_headless")->set_flag(true);
    window->show();

    rc->start_button()->click();
    ASSERT_TRUE(wait_until([&] { return rc->worker_alive(); }, 5000));
    // A hang guard only, inside the program's 40-minute ctest time-out so that the log is shown.
    const bool ended = wait_until([&] { return !rc->worker_alive() && rc->start_button()->isEnabled(); }, 2300000);
    rc->update_log();
    const std::string log = rc->log_box()->toPlainText().toStdString();
    ASSERT_TRUE(ended) << log;
    EXPECT_NE(log.find("🎉 批量处理完成！共处理 2 个产品"), std::string::npos) << log;
    EXPECT_NE(log.find("本次浏览器端口 1，存档目录 " + (dir / "chrome_profile").string()), std::string::npos);
    EXPECT_EQ(log.find("执行异常"), std::string::npos) << log;
    EXPECT_NE(log.find("🎯 开始处理第 1/2 个产品"), std::string::npos);
    EXPECT_NE(log.find("🎯 开始处理第 2/2 个产品"), std::string::npos);
    const auto calibrated = log.find("✅ 校准成功（");
    EXPECT_NE(calibrated, std::string::npos) << log;
    EXPECT_LT(calibrated, log.find("🎯 开始处理第 1/2 个产品"));
    EXPECT_EQ(lookup.requests().size(), 9u);
    EXPECT_TRUE(pricing::wuyou_ru_calibration_is_fresh(std::nullopt, std::nullopt, "", shipping));
    // The whole run log, for a look at what the batch did.
    const fs::path artifacts = fs::path(QUORREL_TEST_ARTIFACTS_DIR) / "app";
    fs::create_directories(artifacts);
    std::ofstream(artifacts / "run_control_erp.log") << log;

    // Closing the window after the run cleans up and exits normally.
    EXPECT_FALSE(window->close()) << "the stops run first";
    EXPECT_TRUE(wait_until([&] { return !window->isVisible(); }, 10000));
    EXPECT_TRUE(exits.empty());
    window.reset();
}
