// The engine's only contact with the browser session object: creation, start, close,
// navigation, the stop check, its WebDriver session and its last edit-row record.
#include "engine/automation_engine.h"
#include "foundation/browser_automation.h"
#include "foundation/diag_log.h"

namespace quorrel::engine {

namespace {

std::optional<std::string> optional_path(const std::string& browser_path) {
    if (browser_path.empty()) return std::nullopt;
    return browser_path;
}

}  // namespace

AutomationEngine::~AutomationEngine() {
    // The main window may keep the browser after dropping the engine; its stop check must not
    // call into a destroyed engine.
    if (browser) browser->abort_check = nullptr;
}

std::shared_ptr<BrowserAutomation> AutomationEngine::create_browser(const std::string& profile_dir,
                                                                    const std::string& display_mode) {
    if (browser_factory_) return browser_factory_(profile_dir, display_mode);
    return std::make_shared<BrowserAutomation>(profile_dir, /*headless=*/false, WindowSize{}, display_mode,
                                               BrowserAutomation::launch_options_from_config(config));
}

DomProbes& AutomationEngine::dom_probes() {
    if (!dom_probes_) {
        dom_probes_ = std::make_unique<DomProbes>(
            DomProbes::BrowserProvider([this] { return browser; }),
            [this](const std::string& message, const std::string& level) { log(message, log_level_from_word(level)); });
    }
    return *dom_probes_;
}

std::shared_ptr<Session> AutomationEngine::driver() const {
    auto b = browser;
    return b ? b->driver() : nullptr;
}

bool AutomationEngine::browser_start(const std::string& browser_path) {
    return browser->start_browser(optional_path(browser_path), [this](const std::string& message, const std::string& level) {
        log(message, log_level_from_word(level));
    });
}

void AutomationEngine::browser_close() {
    if (browser) browser->close_browser();
}

std::string AutomationEngine::browser_last_startup_hint() const {
    return browser ? browser->last_startup_hint : std::string();
}

std::string AutomationEngine::browser_build_startup_failure_hint(const std::string& browser_path) const {
    return BrowserAutomation::build_startup_failure_hint(optional_path(browser_path));
}

bool AutomationEngine::browser_navigate(const std::string& url) {
    // The page wait runs on the engine's clock, after a navigation without its own wait.
    const bool ok = browser && browser->navigate_to(url, 0);
    pause_plain(5);
    return ok;
}

void AutomationEngine::_bind_browser_abort_check() {
    if (!browser) return;
    browser->abort_check = [this] { return !is_running.load(); };
}

std::vector<Element> AutomationEngine::find_elements_safe(const std::string& xpath, double timeout) {
    auto b = browser;
    if (!b) return {};
    return b->find_elements_safe(Locator(xpath), timeout);
}

}  // namespace quorrel::engine
