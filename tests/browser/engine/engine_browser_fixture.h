#pragma once
// What every browser test program of the engine shares: one test ERP and one headless Chromium
// per test program; before each test the ERP is reset and the browser is connected, down to one
// tab, with its start-up implicit wait and without a stop check; engines are built on that
// browser with fake neighbours.
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "foundation/browser_automation.h"
#include "support/browser_harness.h"
#include "support/short_pauses.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace quorrel::engine::test {

class EngineBrowserFixture : public ::testing::Test {
protected:
    // The test ERP and the browser start with the program's first suite and serve all its
    // suites; they end when the program ends.
    static void SetUpTestSuite() {
        if (erp_ || !setup_error_.empty()) return;
        // The toolkit's fixed pauses are short for the whole program (see short_pauses.h).
        browser_wait::set_pause_span(quorrel::test::PauseShortening{});
        std::string error;
        erp_ = quorrel::test::ErpServer::start(&error).release();
        if (!erp_) {
            setup_error_ = error;
            return;
        }
        ::testing::UnitTest::GetInstance()->listeners().Append(new ProgramEnd());
        dir_ = new quorrel::test::TempDir();
        Json cfg{{"chrome_profile_dir", (dir_->path() / "chrome_profile").string()},
                 {"_test_browser_headless", true},
                 {"_test_browser_quiet_network", true}};
        browser_ = std::shared_ptr<BrowserAutomation>(BrowserAutomation::from_config(cfg));
        if (!browser_->start_browser()) setup_error_ = quorrel::test::browser_start_failure(browser_->last_startup_hint);
    }
    static void TearDownTestSuite() {}

    void SetUp() override {
        QUORREL_REQUIRE_BROWSER_SETUP(setup_error_);
        ASSERT_TRUE(erp_->reset());
        if (!browser_->is_browser_connected()) {
            ASSERT_TRUE(browser_->start_browser()) << browser_->last_startup_hint;
        }
        auto d = browser_->driver();
        ASSERT_TRUE(d);
        // One tab on a blank page, with the implicit wait the browser started with.
        auto handles = d->window_handles();
        ASSERT_TRUE(handles);
        for (size_t i = 1; i < handles->size(); ++i) {
            (void)d->switch_to_window((*handles)[i]);
            (void)d->close_window();
        }
        ASSERT_TRUE(d->switch_to_window(handles->front()));
        ASSERT_TRUE(d->navigate("about:blank"));
        ASSERT_TRUE(d->set_implicit_wait(
            std::chrono::milliseconds(static_cast<long long>(BrowserAutomation::IMPLICIT_WAIT_SECONDS * 1000))));
        browser_->abort_check = nullptr;
    }
    void TearDown() override {
        if (engine_) engine_->is_running = false;
        engine_.reset();
    }

    // An engine on the suite's browser, running, with fake neighbours (fakes_) and the given
    // stage folders; `scale` real seconds per engine second, fixed pauses short (short_pauses.h).
    // The ERP's address is added to the settings unless they name one.
    std::unique_ptr<AutomationEngine> build_engine(Json cfg, std::vector<std::filesystem::path> stages,
                                                   double scale = 1.0,
                                                   const std::function<void(AutomationEngine&)>& install = {}) {
        return build_engine(std::move(cfg), std::move(stages), std::make_shared<quorrel::test::ShortPauseClock>(scale), install);
    }
    // The same on the given clock (a ManualClock: the engine's waits take no time).
    std::unique_ptr<AutomationEngine> build_engine(Json cfg, std::vector<std::filesystem::path> stages,
                                                   std::shared_ptr<Clock> clock,
                                                   const std::function<void(AutomationEngine&)>& install = {}) {
        if (!cfg.contains("erp_base_url")) cfg["erp_base_url"] = erp_->base_url();
        auto [fake, modules] = FakeNeighbours::make();
        fakes_ = fake;
        clock_ = std::move(clock);
        EngineOptions o;
        o.clock = clock_;
        o.stage_folders = std::move(stages);
        o.neighbours = modules;
        o.browser_factory = [](const std::string&, const std::string&) { return browser_; };
        auto e = std::make_unique<AutomationEngine>(std::move(cfg), logs_.callback(), std::move(o));
        if (install) install(*e);
        e->browser = browser_;
        e->is_running = true;
        return e;
    }

    // The suite's engine (engine_) of the mode with the example stage files and one module,
    // fresh log catcher, the browser's stop check bound.
    AutomationEngine& make_mode_engine(const std::string& mode, Json cfg, double scale,
                                       const std::function<void(AutomationEngine&)>& install) {
        return make_mode_engine(mode, std::move(cfg), std::make_shared<quorrel::test::ShortPauseClock>(scale), install);
    }
    // The same on the given clock.
    AutomationEngine& make_mode_engine(const std::string& mode, Json cfg, std::shared_ptr<Clock> clock,
                                       const std::function<void(AutomationEngine&)>& install) {
        engine_.reset();
        logs_ = LogCatcher();
        cfg["erp_base_url"] = erp_->base_url();
        cfg["selected_mode"] = mode;
        engine_ = build_engine(std::move(cfg), {std::filesystem::path(QUORREL_TEST_ERP_DIR) / "stages" / mode},
                               std::move(clock), install);
        engine_->_bind_browser_abort_check();
        return *engine_;
    }

    // The edit page of the mode's first draft (S1001, F1001, H1001), before its query flags.
    static std::string first_draft_edit_path(const std::string& mode) {
        return mode == "self"   ? "/web/smt/edit?id=S1001"
               : mode == "full" ? "/web/smtChoice/edit?id=F1001"
                                : "/web/smtlocalProduct/edit?id=H1001";
    }

    webdriver::Session& s() { return *browser_->driver(); }
    bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds within = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return cond();
    }

    // Ends the browser and the ERP after the program's last test.
    struct ProgramEnd : ::testing::EmptyTestEventListener {
        void OnTestProgramEnd(const ::testing::UnitTest&) override {
            if (browser_) browser_->close_browser();
            browser_.reset();
            delete erp_;
            erp_ = nullptr;
            delete dir_;
            dir_ = nullptr;
        }
    };

    inline static quorrel::test::ErpServer* erp_ = nullptr;
    inline static quorrel::test::TempDir* dir_ = nullptr;
    inline static std::shared_ptr<BrowserAutomation> browser_;
    inline static std::string setup_error_;
    std::shared_ptr<FakeNeighbours> fakes_;
    std::shared_ptr<Clock> clock_;
    std::unique_ptr<AutomationEngine> engine_;
    LogCatcher logs_;
};

}  // namespace quorrel::engine::test
