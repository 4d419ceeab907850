#pragma once
// A batch of drafts of one mode on the test ERP, built as the program builds it: the mode's
// example settings (tests/erp/stages/example_config.json) and the program's own engine factory,
// whose only swap is the clipboard (headless Chromium shares none with the desktop, so the
// pricing module pastes through the page's own clipboard). The services come from the
// installation settings the process was started with (see fakes/demo_services.h).
#include "app/engine_runner.h"
#include "app/run_control.h"
#include "engine/clock.h"
#include "foundation/json_util.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::test {

// The mode's example settings for `count` drafts from row `start` of the ERP at erp_url, in
// headless Chromium on the profile folder; learned settings land in config_doc (written as "{}").
Json listing_batch_config(const std::string& mode, const std::string& erp_url, const std::filesystem::path& profile,
                          const std::filesystem::path& config_doc, int count = 3, int start = 1);

struct ListingBatch {
    app::RunOutcome outcome = app::RunOutcome::failed;
    std::vector<std::pair<std::string, std::string>> lines;  // message, level name
    std::string log;                                         // "[LEVEL] message" lines
    std::string run_log;         // the engine's run log, detail lines included
    Json config;                 // the engine's settings when the run ended (learned values included)
    bool still_running = false;  // the engine's run flag after run() returned

    bool has(const std::string& text) const { return log.find(text) != std::string::npos; }
    bool in_run_log(const std::string& text) const { return run_log.find(text) != std::string::npos; }
    // A line that is exactly this message, logged at this level.
    bool has_line(const std::string& message, const std::string& level) const;
    std::vector<std::string> at_level(const std::string& level) const;
};

// Runs the batch through the program's engine factory on the engine clock given, with the
// mode's example stage files; on_line sees every line as it is logged, on_entry every line with
// its level name.
ListingBatch run_listing_batch(const std::string& mode, const Json& config, std::shared_ptr<engine::Clock> clock,
                               const std::function<void(const std::string&)>& on_line = {},
                               const std::function<void(const std::string&, const std::string&)>& on_entry = {});

}  // namespace quorrel::test
