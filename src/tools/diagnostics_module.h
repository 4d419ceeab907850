#pragma once
// The run diagnostics module as the engine sees it (DiagnosticsServices): the product's source
// link, the save-failure bundle with its bug report, the success count of each saved product,
// and the run's desktop recorder.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/automation_engine.h"
#include "engine/neighbours.h"
#include "services/service_http.h"
#include "tools/screen_recorder.h"

namespace quorrel::tools {

using engine::AutomationEngine;

// Where the module takes its settings from; every member is read per call, and an empty one
// means the program's own source.
struct DiagnosticsOptions {
    std::function<Json()> report_settings;  // the bug-report record (config::BUG_REPORT_CONFIG())
    std::function<std::string()> token;     // the account token (auth_config.json)
    services::ClientDeps deps;              // HTTP to the gateway
    std::filesystem::path data_dir;         // holds failure_reports (platform::program_data_dir())
    std::filesystem::path config_dir;       // holds user_config.json when the run has no settings
    std::function<void(double)> sleep;      // the wait before reading the page (the engine's clock)
    RecorderOptions recorder;               // the desktop recorder's (its log is the engine's)
    // The browser session the failure capture reads (the engine's).
    std::function<std::shared_ptr<webdriver::Session>()> driver;
    // The longest wait for each answer of the capture's page reads, so that a browser that no
    // longer answers delays the bundle by seconds, not by the session's command time-out.
    std::chrono::milliseconds browser_read_limit{10000};
};

class DiagnosticsModule final : public engine::DiagnosticsServices {
public:
    explicit DiagnosticsModule(AutomationEngine& engine, DiagnosticsOptions options = {});

    std::shared_ptr<engine::ScreenRecorder> create_recorder(engine::RecorderLog log_fn) override;
    std::string collect_product_source_url(webdriver::Session* driver, const Json& product, int max_len = 400) override;
    void capture_and_report_save_failure(const std::string& reason) override;
    void report_save_success() override;

private:
    AutomationEngine& engine_;
    DiagnosticsOptions options_;
};

// Plugs the module into the engine (it lives in the engine's neighbours).
void plug_in_diagnostics_module(AutomationEngine& engine);
// An installer plugging the module in with these options.
std::function<void(AutomationEngine&)> diagnostics_module_installer(DiagnosticsOptions options);

}  // namespace quorrel::tools
