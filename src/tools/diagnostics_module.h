#pragma once
// The run diagnostics module as the engine sees it (DiagnosticsServices). The product's source
// link is real; the recorder and the save-failure report keep the engine's neutral stand-in
// answers until they are built.
#include <memory>

#include "engine/automation_engine.h"
#include "engine/neighbours.h"

namespace quorrel::tools {

using engine::AutomationEngine;

class DiagnosticsModule final : public engine::DiagnosticsServices {
public:
    explicit DiagnosticsModule(AutomationEngine& engine);

    std::shared_ptr<engine::ScreenRecorder> create_recorder(engine::LogCallback log_fn) override;
    std::string collect_product_source_url(webdriver::Session* driver, const Json& product, int max_len = 400) override;
    void capture_and_report_save_failure(const std::string& reason) override;
    void report_save_success() override;

private:
    std::shared_ptr<engine::DiagnosticsServices> rest_;  // stand-in for what is not built yet
};

// Plugs the module into the engine (it lives in the engine's neighbours).
void plug_in_diagnostics_module(AutomationEngine& engine);

}  // namespace quorrel::tools
