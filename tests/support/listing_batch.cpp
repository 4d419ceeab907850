/*
 * Turns a mode's example settings into a runnable batch, then drives one engine through it and
 * gathers what it logged and left behind into a ListingBatch. Lines arrive through the log
 * callback during the run, while the run log and final settings are read from the engine
 * afterwards. That second step needs a pointer to the engine itself, which a module installer
 * captures while the factory builds it.
 */
#include "support/listing_batch.h"

#include "engine/automation_engine.h"
#include "pricing/pricing_module.h"
#include "support/page_clipboard.h"

#include <fstream>

namespace fs = std::filesystem;

namespace quorrel::test {

namespace {
const fs::path& stages_dir() {
    static const fs::path dir = fs::path(QUORREL_TEST_ERP_DIR) / "stages";
    return dir;
}
}  // namespace

Json listing_batch_config(const std::string& mode, const std::string& erp_url, const fs::path& profile,
                          const fs::path& config_doc, int count, int start) {
    std::ifstream in(stages_dir() / "example_config.json");
    Json cfg = Json::parse(in).at(mode);
    cfg["erp_base_url"] = erp_url;
    cfg["selected_mode"] = mode;
    // Row and count are stored as text, so a count of 3 goes in as "3".
    cfg["start_position"] = std::to_string(start);
    cfg["product_count"] = std::to_string(count);
    cfg["chrome_profile_dir"] = profile.string();
    // The temporary stream closes at the end of this statement, so the "{}" is written out before
    // the path goes into the settings.
    std::ofstream(config_doc) << "{}";
    cfg["_config_persist_path"] = config_doc.string();
    cfg["_test_browser_headless"] = true;
    cfg["_test_browser_quiet_network"] = true;
    return cfg;
}

bool ListingBatch::has_line(const std::string& message, const std::string& level) const {
    for (const auto& [m, l] : lines)
        if (m == message && l == level) return true;
    return false;
}

std::vector<std::string> ListingBatch::at_level(const std::string& level) const {
    std::vector<std::string> out;
    for (const auto& [m, l] : lines)
        if (l == level) out.push_back(m);
    return out;
}

ListingBatch run_listing_batch(const std::string& mode, const Json& config, std::shared_ptr<engine::Clock> clock,
                               const std::function<void(const std::string&)>& on_line,
                               const std::function<void(const std::string&, const std::string&)>& on_entry) {
    // The engine the factory builds, for its settings after the run.
    engine::AutomationEngine* built = nullptr;
    auto factory = app::make_automation_engine_factory([mode, clock, &built](engine::EngineOptions& o) {
        o.clock = clock;
        o.stage_folders = std::vector<fs::path>{stages_dir() / mode};
        // `built` is captured by reference and stays null unless this installer runs, hence the
        // check after the run.
        o.module_installers.push_back([&built](engine::AutomationEngine& e) {
            built = &e;
            pricing::plug_in_pricing_module(e, std::make_shared<EnginePageClipboard>(e));
        });
    });
    // Declared before the engine, so it outlives the engine whose log callback writes into it.
    ListingBatch b;
    auto engine = factory(config, [&](const std::string& message, const std::string& level) {
        b.lines.emplace_back(message, level);
        b.log += "[" + level + "] " + message + "\n";
        if (on_line) on_line(message);
        if (on_entry) on_entry(message, level);
    });
    b.outcome = engine->run();
    b.still_running = engine->is_running();
    if (built) {
        b.run_log = built->get_run_log_text();
        b.config = built->config;
    }
    return b;
}

}  // namespace quorrel::test
