#pragma once
// The test ERP server and one headless BrowserAutomation for a whole test suite, for tests that
// drive the program's own browser session (engine steps, domain modules):
//
//   static ErpAutomationSuite suite_;                      // in the fixture
//   static void SetUpTestSuite() { suite_.start(); }
//   static void TearDownTestSuite() { suite_.stop(); }
//   void SetUp() override { if (!suite_.error.empty()) GTEST_SKIP() << suite_.error; ... }
#include "foundation/browser_automation.h"
#include "support/browser_harness.h"
#include "support/test_env.h"

#include <memory>
#include <string>

namespace quorrel::test {

struct ErpAutomationSuite {
    std::unique_ptr<ErpServer> erp;
    std::unique_ptr<TempDir> dir;
    std::shared_ptr<BrowserAutomation> browser;
    std::string error;  // why the suite could not start; empty when it runs

    void start() {
        erp = ErpServer::start(&error);
        if (!erp) return;
        dir = std::make_unique<TempDir>();
        const Json cfg{{"chrome_profile_dir", (dir->path() / "chrome_profile").string()},
                       {"_test_browser_headless", true},
                       {"_test_browser_quiet_network", true}};
        browser = std::shared_ptr<BrowserAutomation>(BrowserAutomation::from_config(cfg));
        if (!browser->start_browser()) error = browser->last_startup_hint;
    }
    void stop() {
        if (browser) browser->close_browser();
        browser.reset();
        erp.reset();
        dir.reset();
    }
};

}  // namespace quorrel::test
