#pragma once
// Zero-wait DOM probes and controlled inputs: a widget driver over the browser session.
//
// The session runs with an implicit wait of 2 s, so that an ordinary lookup tolerates a page
// that is still rendering. Handlers that probe for elements which are often legitimately absent
// open a zero-wait scope around the probing section: inside it the implicit wait is 0, so an
// absent element costs one request instead of 2 s. Scopes nest; a nested one sends nothing, and
// only the outermost one puts the wait back.
//
//   DomProbes probes(engine_browser_provider, log_fn);
//   {
//       auto zero = probes._dom_probe_zero_implicit_wait();
//       auto rows = probes._find_visible_elements_by_xpath("//tr[@data-row-key]");
//       ...
//   }   // implicit wait back to 2 s here, also when the section throws
//
// Besides the scope it writes values into the inputs that the ERP renders as controlled
// components (the page keeps the value in its own state and ignores writes that bypass its
// events), and verifies them by reading them back.
//
// One DomProbes object per run (the engine owns it); all of it runs on the run's worker thread.
// The browser is asked for through a provider on every use, because the run may replace its
// browser session (a restart after a failed save).
#include "foundation/browser_automation.h"
#include "foundation/browser_cleanup.h"
#include "foundation/json_util.h"
#include "foundation/webdriver/webdriver.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorrel {

class DomProbes;

// The zero-wait context: implicit wait 0 from construction to destruction, restored by the
// outermost scope. Neither copied nor moved; obtain it from DomProbes::_dom_probe_zero_implicit_wait
// (or construct it directly) and keep it in a local variable for the probing section.
class ZeroWaitScope {
public:
    // The wait the outermost scope restores unless told otherwise (the session's own).
    static constexpr double DEFAULT_RESTORE_SECONDS = 2.0;

    explicit ZeroWaitScope(DomProbes& probes, double restore_sec = DEFAULT_RESTORE_SECONDS);
    ~ZeroWaitScope();
    ZeroWaitScope(const ZeroWaitScope&) = delete;
    ZeroWaitScope& operator=(const ZeroWaitScope&) = delete;
    ZeroWaitScope(ZeroWaitScope&&) = delete;
    ZeroWaitScope& operator=(ZeroWaitScope&&) = delete;

    // False when there was no browser session with a driver on entry (then the scope did
    // nothing and does nothing on exit).
    bool active() const { return active_; }

private:
    DomProbes& probes_;
    double restore_sec_;
    bool active_ = false;
};

class DomProbes {
public:
    // Answers the run's current browser session (null when there is none).
    using BrowserProvider = std::function<std::shared_ptr<BrowserAutomation>()>;

    // Log lines of these operations ("INFO", "SUCCESS", "WARNING", "ERROR") go to log_fn; without
    // one, warnings and errors go to the diagnostic log.
    explicit DomProbes(BrowserProvider browser_provider, BrowserLogFn log_fn = {});
    // Over one fixed session (tests, tools).
    explicit DomProbes(std::shared_ptr<BrowserAutomation> browser, BrowserLogFn log_fn = {});

    // The current session, null when none.
    std::shared_ptr<BrowserAutomation> browser() const;
    // The current session's WebDriver session, null when there is no session or no driver.
    std::shared_ptr<webdriver::Session> driver() const;
    // Sends a line to the log callback.
    void log(const std::string& message, const std::string& level = "INFO") const;

    // How many zero-wait scopes are open (0 when none). Touched by the worker thread only.
    int _implicit_wait_zero_depth = 0;
    // The session an open scope set to 0 (nested scopes over it send nothing).
    std::weak_ptr<webdriver::Session> _zero_wait_session;

    // ---- zero-wait probes ----

    // The zero-wait context as a scope: `auto zero = probes._dom_probe_zero_implicit_wait();`.
    [[nodiscard]] ZeroWaitScope _dom_probe_zero_implicit_wait(double restore_sec = ZeroWaitScope::DEFAULT_RESTORE_SECONDS) {
        return ZeroWaitScope(*this, restore_sec);
    }

    // The elements of the XPath in document order, looked up with the implicit wait at 0: those
    // the browser reports displayed; when none is displayed and require_visible is false, all of
    // them. A positive limit keeps the first `limit`. Never throws; empty without a browser or
    // on a lookup error.
    std::vector<webdriver::Element> _find_visible_elements_by_xpath(const std::string& xpath, int limit = 0,
                                                                    bool require_visible = false);

    // ---- controlled inputs ----

    // Writes the value (trimmed) into a controlled input and verifies it by reading the input's
    // value back (numeric-tolerant). True when the input verifiably holds the value. False for
    // an empty element, an empty value, no driver, or when no attempt verifies (also when the
    // input cannot be clicked at all: pointer, native and script clicks all failed). Normal mode
    // clicks the input and tries script write, keyboard and script write again, up to three
    // times; fast mode tries one script write and a Tab.
    bool _fill_ant_controlled_input_element(const webdriver::Element& element, const std::string& value,
                                            bool fast = false);
    // The same for any value, taken in its text form.
    bool _fill_ant_controlled_input_element(const webdriver::Element& element, const Json& value, bool fast = false);
    bool _fill_ant_controlled_input_element(const webdriver::Element& element, const char* value, bool fast = false) {
        return _fill_ant_controlled_input_element(element, std::string(value ? value : ""), fast);
    }

    // The script write of one input: scrolls it to the centre at once, pauses wait_after
    // seconds, writes the value through the session's native-setter write (input and change
    // events), blurs. False without a driver or when the write fails (logged as a warning).
    bool _input_gform_value(const webdriver::Element& element, const std::string& value, double wait_after = 0.12);

    // Whether the value an input shows is the expected one by what it means: equal texts,
    // another letter case, or the same number (within 0.000001) as the page formats it, with
    // separators, padded decimals, a currency sign or a unit (`shown_value::same_value`, where
    // the rules are). An empty expectation matches only an empty value.
    static bool _input_value_matches_expected(const std::string& actual, const std::string& expected);

    // The verified write into each visible match of the XPath (all matches when none is
    // visible), then into the element a lookup finds within `wait`. False for an empty XPath or
    // a blank value. A stop seen by that lookup raises AutomationAborted.
    bool _fill_ant_controlled_input_by_xpath(const std::string& xpath, const std::string& value, double wait = 3);

    // The locator with the step's wait, then each "|" part of the fallback text with 2 s each.
    // True on the first verified write; false for a blank value or when all failed.
    bool _fill_ant_controlled_input_try_locators(const std::string& locator, const std::string& fallback,
                                                 const std::string& value, double wait);

private:
    friend class ZeroWaitScope;
    // Reads the element's value and compares it with the expectation; a failed read is false.
    bool verify_value(const webdriver::Element& element, const std::string& expected) const;

    BrowserProvider provider_;
    BrowserLogFn log_fn_;
};

}  // namespace quorrel
