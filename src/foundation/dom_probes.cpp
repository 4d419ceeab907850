/*
 * Finds input fields on a page, writes values into them and trusts only what the field shows
 * afterwards. The locator-based fill methods narrow down to one element and hand it to the
 * element-based one, which mixes script writes with real key strokes and reads the value back
 * after each. The browser is asked for anew through the provider, so a restarted one is picked up
 * by the next call. Lookups can run inside a `ZeroWaitScope`, whose nesting depth is kept on the
 * `DomProbes` object and shared by all its scopes.
 */
#include "foundation/dom_probes.h"
#include "foundation/browser_wait.h"

#include "foundation/diag_log.h"
#include "foundation/shown_value.h"
#include "foundation/text_util.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace quorrel {

namespace {

// Negative, infinite and NaN inputs become 0 before the conversion to a whole number, which would
// be undefined for them; 0.25 gives 250 ms.
std::chrono::milliseconds to_millis(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

}  // namespace

// ---- the zero-wait scope ----

ZeroWaitScope::ZeroWaitScope(DomProbes& probes, double restore_sec) : probes_(probes), restore_sec_(restore_sec) {
    auto session = probes_.driver();
    // Without a session nothing is counted, and the destructor then leaves the depth alone.
    if (!session) return;
    active_ = true;
    const bool nested = probes_._implicit_wait_zero_depth > 0;
    probes_._implicit_wait_zero_depth = std::max(0, probes_._implicit_wait_zero_depth) + 1;
    // A nested scope costs nothing when an outer one already holds this session's wait at 0
    // (a restarted browser's new session still gets its 0).
    if (nested && probes_._zero_wait_session.lock() == session) return;
    try {
        (void)session->set_implicit_wait(std::chrono::milliseconds(0));
        // Held weakly, so remembering the session does not keep a closed browser's session alive.
        // If the call above throws, nothing is recorded and a nested scope tries again.
        probes_._zero_wait_session = session;
    } catch (...) {
    }
}

// Only the scope that brings the depth back to 0 restores the wait: with two nested scopes the
// inner one goes from 2 to 1 and returns, the outer one from 1 to 0 and restores its own
// `restore_sec_`. The session is fetched again, so a browser restarted in between gets the value.
// Exceptions are swallowed because one leaving a destructor would end the program.
ZeroWaitScope::~ZeroWaitScope() {
    if (!active_) return;
    int depth = probes_._implicit_wait_zero_depth;
    // A depth already at 0 is treated as 1, so the wait is still restored and the count does not
    // go negative.
    if (depth <= 0) depth = 1;
    depth = std::max(0, depth - 1);
    probes_._implicit_wait_zero_depth = depth;
    if (depth != 0) return;
    probes_._zero_wait_session.reset();
    try {
        if (auto session = probes_.driver()) (void)session->set_implicit_wait(to_millis(restore_sec_));
    } catch (...) {
    }
}

// ---- DomProbes ----

DomProbes::DomProbes(BrowserProvider browser_provider, BrowserLogFn log_fn)
    : provider_(std::move(browser_provider)), log_fn_(std::move(log_fn)) {}

DomProbes::DomProbes(std::shared_ptr<BrowserAutomation> browser, BrowserLogFn log_fn)
    : provider_([browser] { return browser; }), log_fn_(std::move(log_fn)) {}

// An unset provider and a throwing one both give null, so callers need only one test.
std::shared_ptr<BrowserAutomation> DomProbes::browser() const {
    try {
        return provider_ ? provider_() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<webdriver::Session> DomProbes::driver() const {
    auto b = browser();
    return b ? b->driver() : nullptr;
}

void DomProbes::log(const std::string& message, const std::string& level) const {
    route_browser_log(log_fn_, message, level);
}

std::vector<webdriver::Element> DomProbes::_find_visible_elements_by_xpath(const std::string& xpath, int limit,
                                                                           bool require_visible) {
    auto session = driver();
    if (!session || xpath.empty()) return {};
    std::vector<webdriver::Element> found;
    {
        // The inner block ends this scope right after the lookup, before the visibility queries.
        auto zero = _dom_probe_zero_implicit_wait();
        auto r = session->find_all(webdriver::By::xpath(xpath));
        if (!r) return {};
        found = std::move(*r);
    }
    std::vector<webdriver::Element> shown;
    for (const auto& el : found) {
        auto d = el.displayed();
        // An element whose visibility cannot be read counts as hidden.
        if (d && *d) shown.push_back(el);
    }
    // Hidden matches are returned only when no match is visible and the caller allows it; the two
    // kinds are never mixed.
    if (shown.empty() && !require_visible) shown = std::move(found);
    // A limit of 0 or less means no limit; 5 matches with a limit of 3 keep the first three.
    if (limit > 0 && shown.size() > static_cast<size_t>(limit)) shown.resize(static_cast<size_t>(limit));
    return shown;
}

namespace {

using browser_wait::pause_seconds;

// The instant behaviour overrides smooth scrolling set by the page's styles, so the element is in
// place before the write.
constexpr const char* kScrollCentreInstant =
    "arguments[0].scrollIntoView({block: 'center', inline: 'nearest', behavior: 'instant'});";
constexpr const char* kScrollCentre = "arguments[0].scrollIntoView({block: 'center', inline: 'nearest'});";
constexpr const char* kBlur = "try { arguments[0].blur(); } catch (e) {}";

}  // namespace

bool DomProbes::_input_value_matches_expected(const std::string& actual, const std::string& expected) {
    return shown_value::same_value(actual, expected);
}

bool DomProbes::verify_value(const webdriver::Element& element, const std::string& expected) const {
    try {
        auto b = browser();
        if (!b) return false;
        auto v = b->_element_attribute(element, "value");
        if (!v) return false;
        // An input without a value attribute is compared as an empty text.
        return _input_value_matches_expected(v->value_or(""), expected);
    } catch (...) {
        return false;
    }
}

// Writes the value by script and then blurs the field. True means only that the script accepted
// the element; the page may still reject or reset the value, so the callers here follow up with
// `verify_value`. Script errors are thrown locally to reach the one handler that logs them.
bool DomProbes::_input_gform_value(const webdriver::Element& element, const std::string& value, double wait_after) {
    auto b = browser();
    auto session = b ? b->driver() : nullptr;
    if (!session) return false;
    try {
        auto scrolled = session->execute(kScrollCentreInstant, {element});
        if (!scrolled) throw std::runtime_error(scrolled.error().describe());
        pause_seconds(wait_after);
        auto written = b->_set_input_value_via_js(element, value, true);
        if (!written) throw std::runtime_error(written.error().describe());
        (void)session->execute(kBlur, {element});
        // The script refuses elements that are neither inputs nor text areas.
        return *written;
    } catch (const std::exception& e) {
        log(std::string("  ⚠️ 写入输入框失败: ") + e.what(), "WARNING");
        return false;
    }
}

bool DomProbes::_fill_ant_controlled_input_element(const webdriver::Element& element, const std::string& value,
                                                   bool fast) {
    const std::string v = text::trim(value);
    auto session = driver();
    // An empty value is refused, so this method cannot be used to clear a field.
    if (element.empty() || v.empty() || !session) return false;

    (void)session->execute(kScrollCentre, {element});
    pause_seconds(fast ? 0.04 : 0.1);

    // The fast way makes a single script write and sends Tab to leave the field, but never types
    // the value.
    if (fast) {
        if (_input_gform_value(element, v, 0.06)) {
            pause_seconds(0.06);
            if (verify_value(element, v)) return true;
        }
        (void)element.send_keys(webdriver::keys::Tab);
        pause_seconds(0.05);
        if (verify_value(element, v)) return true;
        return verify_value(element, v);
    }

    // Up to three rounds, each ending as soon as the field shows the value. The first round tries
    // a script write before typing; later rounds go straight to the keyboard. Every round that
    // fails at typing makes one more script write.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Click into the input: pointer, then native click, then script click.
        bool clicked = session->actions().move_to(element).pause(std::chrono::milliseconds(50)).click().perform().ok();
        // Each way of clicking is tried only when the one before it failed. The script click
        // addresses the element directly, so it works even where something covers it.
        if (!clicked) clicked = element.click().ok();
        if (!clicked) {
            auto scripted = session->execute("arguments[0].click();", {element});
            if (!scripted) {
                diag::warning("受控输入框无法点击: " + scripted.error().describe());
                return false;
            }
        }
        pause_seconds(0.06);

        if (attempt == 0 && _input_gform_value(element, v, 0.12)) {
            pause_seconds(0.15);
            if (verify_value(element, v)) return true;
        }

        // Keyboard: select all, delete, type, Tab. A failing key stroke ends the typing.
        do {
            // Typing without a selection could add to the old text, turning 12 and 35 into 1235,
            // so a failure here skips the typing.
            if (!element.send_keys(webdriver::keys::select_all())) break;
            pause_seconds(0.04);
            if (!element.send_keys(webdriver::keys::Backspace)) break;
            pause_seconds(0.04);
            if (!element.send_keys(v)) break;
            pause_seconds(0.08);
            // Tab moves the focus away, which lets the page handle the finished input before it is
            // read back.
            if (!element.send_keys(webdriver::keys::Tab)) break;
            pause_seconds(0.15);
        } while (false);
        if (verify_value(element, v)) return true;

        if (_input_gform_value(element, v)) {
            pause_seconds(0.15);
            if (verify_value(element, v)) return true;
        }
    }
    // One last read catches a value that the page shows only late.
    return verify_value(element, v);
}

bool DomProbes::_fill_ant_controlled_input_element(const webdriver::Element& element, const Json& value, bool fast) {
    return _fill_ant_controlled_input_element(element, json::to_text(value), fast);
}

bool DomProbes::_fill_ant_controlled_input_by_xpath(const std::string& xpath, const std::string& value, double wait) {
    const std::string x = text::trim(xpath);
    const std::string v = text::trim(value);
    if (x.empty() || v.empty()) return false;
    auto b = browser();
    if (!b || !b->driver()) return false;
    // Every match that does not take the value goes through all the rounds, so a broad XPath can
    // take long.
    for (const auto& el : _find_visible_elements_by_xpath(x)) {
        if (_fill_ant_controlled_input_element(el, v)) return true;
    }
    // Gives an input that was not there at the first look a chance to appear, with `wait` passed
    // to the search.
    auto found = b->find_element_safe(Locator::by_xpath(x), wait, false);
    return found && _fill_ant_controlled_input_element(*found, v);
}

bool DomProbes::_fill_ant_controlled_input_try_locators(const std::string& locator, const std::string& fallback,
                                                        const std::string& value, double wait) {
    // Refused here so that a blank value does not log and try every alternative in vain.
    if (text::is_blank(value)) return false;
    if (_fill_ant_controlled_input_by_xpath(locator, value, wait)) return true;
    std::vector<std::string> alternatives;
    // Each "|" separates alternatives, so an XPath union such as "//a | //b" is tried as two
    // locators, one after the other, and empty parts are dropped. A locator with "|" inside a
    // quoted text would be cut apart.
    for (const auto& part : text::split(fallback, "|")) {
        std::string t = text::trim(part);
        if (!t.empty()) alternatives.push_back(std::move(t));
    }
    for (size_t i = 0; i < alternatives.size(); ++i) {
        log("   尝试备用定位器 " + std::to_string(i + 1) + ": " + text::char_prefix(alternatives[i], 80) + "...", "INFO");
        // Alternatives get a fixed wait of 2, whatever `wait` the caller passed for the main
        // locator.
        if (_fill_ant_controlled_input_by_xpath(alternatives[i], value, 2)) return true;
    }
    return false;
}

}  // namespace quorrel
