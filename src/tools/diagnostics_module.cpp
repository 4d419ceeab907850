#include "tools/diagnostics_module.h"

#include "engine/neighbour_standins.h"
#include "tools/source_link.h"

namespace quorrel::tools {

DiagnosticsModule::DiagnosticsModule(AutomationEngine&) : rest_(engine::standin_neighbours().diagnostics) {}

std::shared_ptr<engine::ScreenRecorder> DiagnosticsModule::create_recorder(engine::LogCallback log_fn) {
    return rest_->create_recorder(std::move(log_fn));
}

std::string DiagnosticsModule::collect_product_source_url(webdriver::Session* driver, const Json& product,
                                                          int max_len) {
    return tools::collect_product_source_url(driver, product, max_len);
}

void DiagnosticsModule::capture_and_report_save_failure(const std::string& reason) {
    rest_->capture_and_report_save_failure(reason);
}

void DiagnosticsModule::report_save_success() { rest_->report_save_success(); }

void plug_in_diagnostics_module(AutomationEngine& engine) {
    engine::Neighbours modules;
    modules.diagnostics = std::make_shared<DiagnosticsModule>(engine);
    engine.plug_in(modules);
}

}  // namespace quorrel::tools
