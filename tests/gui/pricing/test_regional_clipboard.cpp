// The clipboard route of the regional prices in a headed Chrome on a virtual display, with the
// program's clipboard on a QGuiApplication of the same X display (offscreen Qt and headless
// Chromium share no clipboard). The test program runs itself again on that display: the sheet
// the ERP copies is read with its preview, other text without, and the merged sheet is pasted
// into the ERP's paste box and imported.
#include "app/qt_clipboard.h"
#include "engine/automation_engine.h"
#include "foundation/browser_automation.h"
#include "foundation/text_util.h"
#include "platform/child_process.h"
#include "pricing/pricing_module.h"
#include "sku/sku_module.h"
#include "support/browser_harness.h"
#include "support/neighbour_standins.h"
#include "support/short_pauses.h"
#include "support/test_env.h"
#include "support/virtual_display.h"
#include "unit/engine/engine_test_support.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

using namespace quorrel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildFlag = "QUORREL_REGIONAL_CLIPBOARD_CHILD";

// Runs fn on a worker thread while this (GUI) thread serves the clipboard.
template <class F>
void on_worker(F&& fn) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        fn();
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    t.join();
}

bool click(BrowserAutomation& b, const std::string& xpath) {
    auto el = b.find_element_safe(xpath, 5);
    return el && el->click();
}

Json page(BrowserAutomation& b, const std::string& script) {
    auto r = b.driver()->execute(script);
    return r ? r->json() : Json();
}

// The child's bench on the virtual display: the test ERP and one browser for its cases, and per
// case an engine with the SKU and pricing modules over the desktop clipboard.
class RegionalClipboardChild : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv(kChildFlag)) return;
        browser_wait::set_pause_span(quorrel::test::PauseShortening{});
        erp_ = quorrel::test::ErpServer::start(&setup_error_).release();
        if (!erp_) return;
        dir_ = new quorrel::test::TempDir();
        browser_ = std::shared_ptr<BrowserAutomation>(BrowserAutomation::from_config(
            Json{{"chrome_profile_dir", (dir_->path() / "chrome_profile").string()}, {"_test_browser_quiet_network", true}}));
        if (!browser_->start_browser()) setup_error_ = quorrel::test::browser_start_failure(browser_->last_startup_hint);
    }
    static void TearDownTestSuite() {
        if (browser_) browser_->close_browser();
        browser_.reset();
        delete erp_;
        erp_ = nullptr;
        delete dir_;
        dir_ = nullptr;
        browser_wait::set_pause_span({});
    }
    void SetUp() override {
        if (!std::getenv(kChildFlag)) GTEST_SKIP() << "runs in the child on the virtual display";
        QUORREL_REQUIRE_BROWSER_SETUP(setup_error_);
        ASSERT_TRUE(erp_->reset());
        if (!browser_->is_browser_connected()) ASSERT_TRUE(browser_->start_browser()) << browser_->last_startup_hint;
    }
    void TearDown() override {
        if (engine_) engine_->is_running = false;
        engine_.reset();
    }

    engine::AutomationEngine& make_engine(Json config) {
        engine::EngineOptions eo;
        eo.clock = std::make_shared<quorrel::test::ShortPauseClock>();
        eo.stage_folders = std::vector<fs::path>{dir_->path()};
        eo.browser_factory = [b = browser_](const std::string&, const std::string&) { return b; };
        auto clipboard = app::make_qt_clipboard();
        // The SKU module reads the page's displayed elements for the pricing module's menu clicks.
        eo.module_installers.push_back(sku::plug_in_sku_module);
        eo.module_installers.push_back(
            [clipboard](engine::AutomationEngine& e) { pricing::plug_in_pricing_module(e, clipboard); });
        engine_ = std::make_unique<engine::AutomationEngine>(std::move(config), logs_.callback(),
                                                             quorrel::test::with_standins(std::move(eo)));
        engine_->browser = browser_;
        engine_->is_running = true;
        return *engine_;
    }
    // The direct quote's engine: one self-mode product priced 12 and 13.5 with France 20 % lower.
    engine::AutomationEngine& make_direct_quote_engine() {
        auto& e = make_engine(
            Json{{"selected_mode", "self"}, {"regional_price_adjustments", R"({"FR": {"pct": 20, "subtract": true}})"}});
        e.product_data["filled_retail_prices"] = Json::array({12, 13.5});
        return e;
    }

    static inline quorrel::test::ErpServer* erp_ = nullptr;
    static inline quorrel::test::TempDir* dir_ = nullptr;
    static inline std::shared_ptr<BrowserAutomation> browser_;
    static inline std::string setup_error_;
    engine::test::LogCatcher logs_;
    std::unique_ptr<engine::AutomationEngine> engine_;
};

}  // namespace

TEST(RegionalClipboard, OnAVirtualDisplay) {
    if (std::getenv(kChildFlag)) GTEST_SKIP() << "the child runs the inner test";
    auto display = quorrel::test::VirtualDisplay::start();
    ASSERT_TRUE(display) << "no virtual display: Xvfb is missing or did not start";
    platform::ChildOptions o;
    o.env = {{kChildFlag, "1"}, {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display->display()}};
    o.pipe_stdout = true;
    std::string error;
    auto child = platform::ChildProcess::start(fs::read_symlink("/proc/self/exe"),
                                               {"--gtest_filter=RegionalClipboardChild.*"}, o, &error);
    ASSERT_TRUE(child) << error;
    std::string out;
    bool eof = false;
    while (!eof) {
        auto line = child->read_line(240s, &eof);
        if (line) out += *line + "\n";
        else if (!eof) break;
    }
    ASSERT_TRUE(child->wait(30s));
    EXPECT_EQ(child->exit_code(), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 3 tests"), std::string::npos) << out;
    EXPECT_EQ(out.find("[  SKIPPED ]"), std::string::npos) << out;
    if (std::getenv("QUORREL_SHOW_CHILD")) std::cout << out;
}

TEST_F(RegionalClipboardChild, CopyReadAndPasteImport) {
    auto& e = make_engine(Json{{"selected_mode", "self"}});
    auto& browser = browser_;
    auto& erp = erp_;

    ASSERT_TRUE(browser->driver()->navigate(erp->url("/widgets/price-form?form=table&prices=12,13&regional=1")));
    // The page's Excel快速编辑 menu (an Ant Design dropdown) opened and its item picked as the
    // direct quote does it.
    auto& pricing = dynamic_cast<pricing::PricingModule&>(e.pricing());
    auto menu = [&](const std::string& id) {
        bool ok = false;
        on_worker([&] { ok = pricing._click_excel_quick_edit_menu(id, 5); });
        return ok;
    };
    ASSERT_TRUE(menu("copy")) << e.get_run_log_text();
    bool copied = false;
    on_worker([&] { copied = e.pricing().copy_to_clipboard(); });
    ASSERT_TRUE(copied) << e.get_run_log_text();
    const std::string sheet = e.product_data["excel_copied_data"].get<std::string>();
    EXPECT_EQ(sheet, "颜色\t尺码\t俄罗斯\t西班牙\t法国\t巴西\t美国\t韩国\n颜色1\tM\t\t\t\t\t\t\n颜色2\tM\t\t\t\t\t\t");
    EXPECT_NE(e.get_run_log_text().find("   预览: 颜色 | 尺码 | 俄罗斯"), std::string::npos) << e.get_run_log_text();

    // The taken sheet is cleared off the desktop clipboard; other text there is refused unshown.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    QGuiApplication::clipboard()->setText("not a sheet");
    on_worker([&] { copied = e.pricing().copy_to_clipboard(); });
    EXPECT_FALSE(copied);
    EXPECT_EQ(e.get_run_log_text().find("not a sheet"), std::string::npos);

    e.product_data["excel_copied_data"] = sheet;
    e.product_data["calculated_regional_prices"] = "101\t102\t103\t104\t105\t106";
    ASSERT_TRUE(menu("paste")) << e.get_run_log_text();
    bool pasted = false;
    on_worker([&] { pasted = e.pricing().paste_regional_prices("//textarea[contains(@placeholder,'请将Excel内容粘贴到此处')]", 5); });
    ASSERT_TRUE(pasted) << e.get_run_log_text();
    ASSERT_TRUE(click(*browser, "//div[contains(@class,'ant-modal')]//button[contains(@class,'ant-btn-primary')]"));
    for (int i = 0; i < 50 && page(*browser, "return window.__regionalImport || null;").is_null(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(page(*browser, "return window.__regionalImport || null;"),
              "颜色\t尺码\t俄罗斯\t西班牙\t法国\t巴西\t美国\t韩国\n颜色1\tM\t101\t102\t103\t104\t105\t106\n"
              "颜色2\tM\t101\t102\t103\t104\t105\t106");
}

// The direct-quote step on the same display: the ERP's copy read from the desktop clipboard, the
// rebuilt sheet put back there and pasted by the browser, then imported.
TEST_F(RegionalClipboardChild, DirectQuoteFromCopyToImport) {
    auto& e = make_direct_quote_engine();
    auto& browser = browser_;
    auto& erp = erp_;

    ASSERT_TRUE(browser->driver()->navigate(erp->url("/widgets/price-form?form=table&prices=12,13&regional=1")));
    ASSERT_TRUE(browser->find_element_safe("//button[.//span[text()='Excel快速编辑']]", 10));
    engine::StepResult result = engine::StepResult::failed;
    on_worker([&] { result = e.pricing()._run_regional_direct_quote_step(Json::object(), "区域调价直接报价", 3); });
    ASSERT_EQ(result, engine::StepResult::ok) << e.get_run_log_text();
    const std::string imported = page(*browser, "return window.__regionalImport || '';").get<std::string>();
    const auto lines = text::split(imported, "\n");
    ASSERT_EQ(lines.size(), 3u) << imported;
    const auto header = text::split(lines[0], "\t");
    EXPECT_EQ(header.size(), 2u + 115u);
    EXPECT_EQ(text::split(lines[1], "\t")[2], "12.00");    // 俄罗斯
    EXPECT_EQ(text::split(lines[1], "\t")[4], "9.60");     // 法国, 20 % lower
    EXPECT_EQ(text::split(lines[2], "\t")[4], "10.80");
    EXPECT_EQ(text::split(lines[2], "\t").back(), "13.50");  // 香港
}

// The desktop clipboard still holds the sheet built for the previous product when this page's
// copy puts nothing there: the step fails and nothing is imported.
TEST_F(RegionalClipboardChild, ACopyThatDidNotTakeImportsNothing) {
    auto& e = make_direct_quote_engine();
    auto& browser = browser_;
    auto& erp = erp_;

    QGuiApplication::clipboard()->setText("颜色\t尺码\t俄罗斯\t法国\n旧色\tL\t99.00\t79.20\n旧色\tXL\t99.00\t79.20");
    ASSERT_TRUE(browser->driver()->navigate(
        erp->url("/widgets/price-form?form=table&prices=12,13&regional=1&regional_copy_dead=1")));
    ASSERT_TRUE(browser->find_element_safe("//button[.//span[text()='Excel快速编辑']]", 10));
    engine::StepResult result = engine::StepResult::ok;
    on_worker([&] { result = e.pricing()._run_regional_direct_quote_step(Json::object(), "区域调价直接报价", 3); });
    EXPECT_EQ(result, engine::StepResult::failed) << e.get_run_log_text();
    EXPECT_TRUE(page(*browser, "return window.__regionalImport === undefined;") == Json(true));
    EXPECT_EQ(e.get_run_log_text().find("区域调价导入完成"), std::string::npos) << e.get_run_log_text();
}
