#pragma once
// The test ERP server and one headless BrowserAutomation for a whole test suite, for tests that
// drive the program's own browser session (engine steps, domain modules):
//
//   static ErpAutomationSuite suite_;                      // in the fixture
//   static void SetUpTestSuite() { suite_.start(); }
//   static void TearDownTestSuite() { suite_.stop(); }
//   void SetUp() override { QUORREL_REQUIRE_BROWSER_SETUP(suite_.error); ... }
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "foundation/browser_automation.h"
#include "support/browser_harness.h"
#include "support/neighbour_standins.h"
#include "support/short_pauses.h"
#include "support/test_env.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorrel::test {

struct ErpAutomationSuite {
    std::unique_ptr<ErpServer> erp;
    std::unique_ptr<TempDir> dir;
    std::shared_ptr<BrowserAutomation> browser;
    std::string error;  // why the suite could not start; empty when it runs

    void start() {
        // The toolkit's fixed pauses are short for the whole program (see short_pauses.h).
        browser_wait::set_pause_span(PauseShortening{});
        erp = ErpServer::start(&error);
        if (!erp) return;
        dir = std::make_unique<TempDir>();
        const Json cfg{{"chrome_profile_dir", (dir->path() / "chrome_profile").string()},
                       {"_test_browser_headless", true},
                       {"_test_browser_quiet_network", true}};
        browser = std::shared_ptr<BrowserAutomation>(BrowserAutomation::from_config(cfg));
        if (!browser->start_browser()) error = browser_start_failure(browser->last_startup_hint);
    }
    // Opens the ERP path in the suite's browser and waits (about 10 s at most) until the page
    // expression `ready` holds.
    bool open_until(const std::string& path, const std::string& ready) {
        if (!browser->driver()->navigate(erp->url(path))) return false;
        for (int i = 0; i < 200; ++i) {
            auto r = browser->driver()->execute("return !!(" + ready + ");");
            if (r && r->truthy()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // A running engine on the suite's browser with the settings (the ERP's address added), the
    // stage folders and the modules.
    // Its clock keeps real time with short fixed pauses unless `clock` is given.
    std::unique_ptr<engine::AutomationEngine> make_engine(
        Json cfg, std::vector<std::filesystem::path> stages,
        std::vector<std::function<void(engine::AutomationEngine&)>> modules, engine::LogCallback log,
        std::shared_ptr<engine::Clock> clock = nullptr) {
        cfg["erp_base_url"] = erp->base_url();
        engine::EngineOptions o;
        o.clock = clock ? std::move(clock) : std::make_shared<ShortPauseClock>(1.0);
        o.stage_folders = std::move(stages);
        o.browser_factory = [b = browser](const std::string&, const std::string&) { return b; };
        o.module_installers = std::move(modules);
        auto e = std::make_unique<engine::AutomationEngine>(std::move(cfg), std::move(log), with_standins(std::move(o)));
        e->browser = browser;
        e->is_running = true;
        return e;
    }
    void stop() {
        if (browser) browser->close_browser();
        browser.reset();
        erp.reset();
        dir.reset();
    }
};

}  // namespace quorrel::test
