#pragma once
// The browser session: one Chrome, driven through WebDriver, on the persistent profile folder of
// the chosen browser port, so that the ERP login survives from run to run. It owns its WebDriver
// session, the guard thread that keeps its window from staying minimised (through native window
// functions where they exist, else through DevTools), the session file in its profile folder, and
// it gives every handler the element toolkit: stop-aware lookups and waits that raise
// AutomationAborted.
//
// One session is active per process: constructing a session closes the previous active one if
// its browser still runs; closing a session frees the slot when it holds it.
//
// Threads: the run's worker thread starts, navigates and looks up elements; the guard thread and
// the main thread (live display switch, closing a session left from a stopped run) send window
// commands beside it. The WebDriver session accepts commands from several threads at once.
#include "foundation/automation_aborted.h"
#include "foundation/browser_cleanup.h"
#include "foundation/browser_wait.h"
#include "foundation/json_util.h"
#include "foundation/thread_set.h"
#include "foundation/webdriver/webdriver.h"
#include "platform/platform.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorrel {

struct WindowSize {
    int width = 1920;
    int height = 1080;
};

// How Chrome is launched beyond the program's own switches. The program itself always starts a
// visible Chrome; tests set these (config keys "_test_browser_headless" and
// "_test_browser_quiet_network").
struct BrowserLaunchOptions {
    // Headless Chrome (--headless=new) with the quiet-network switches; the session then counts
    // as headless (no window layout, no guard).
    bool test_headless = false;
    // --disable-quic --no-first-run --disable-background-networking --disable-component-update
    // --disable-sync: a Chrome that makes no connections of its own (a closed network refuses them).
    bool quiet_network = false;
};

// An element locator: an XPath, a CSS selector or an element id. An empty text means unset; a
// lookup given several uses only one: the XPath, else the CSS selector, else the id. A plain
// text converts to an XPath locator.
struct Locator {
    std::string xpath;
    std::string css;
    std::string id;

    Locator() = default;
    Locator(std::string xpath_expression) : xpath(std::move(xpath_expression)) {}
    Locator(const char* xpath_expression) : xpath(xpath_expression ? xpath_expression : "") {}
    static Locator by_xpath(std::string v);
    static Locator by_css(std::string v);
    static Locator by_id(std::string v);
    // The locator of a kind word: "css", "id", anything else an XPath.
    static Locator of_kind(const std::string& kind, std::string value);

    bool any() const { return !xpath.empty() || !css.empty() || !id.empty(); }
    // The one in use as a WebDriver locator; none when unset.
    std::optional<webdriver::By> by() const;
    // The text of the one in use ("" when unset).
    const std::string& in_use() const;
};

class BrowserAutomation {
public:
    // The implicit wait of every started session: an element query waits this long for a first
    // match before it reports that nothing matched.
    static constexpr double IMPLICIT_WAIT_SECONDS = 2.0;
    static constexpr const char* STOP_MESSAGE = AUTOMATION_ABORTED_MESSAGE;

    // Creates the profile folder when it is missing (only the last level; a missing parent
    // throws std::filesystem::filesystem_error) and closes the previous active session when its
    // browser still runs.
    explicit BrowserAutomation(std::filesystem::path chrome_profile_dir = "chrome_profile", bool headless = false,
                               WindowSize window_size = {}, std::string display_mode = "normal",
                               BrowserLaunchOptions launch = {});
    // A session for the run's flat settings: "chrome_profile_dir" (default "chrome_profile"),
    // "browser_display_mode" (default "normal") and the test-only launch keys; never headless
    // otherwise.
    static std::unique_ptr<BrowserAutomation> from_config(const Json& config);
    // The "browser_path" setting, none when it is missing or blank.
    static std::optional<std::string> browser_path_from_config(const Json& config);
    // The test-only launch keys of the settings.
    static BrowserLaunchOptions launch_options_from_config(const Json& config);

    // Stops the guard and ends the WebDriver session if one is still held (the browser closes).
    ~BrowserAutomation();
    BrowserAutomation(const BrowserAutomation&) = delete;
    BrowserAutomation& operator=(const BrowserAutomation&) = delete;

    // ---- fields ----
    const std::filesystem::path chrome_profile_dir;
    const bool headless;
    const WindowSize window_size;
    const BrowserLaunchOptions launch;
    // Polled by every toolkit wait; a true answer means stop. The engine binds it after a start.
    browser_wait::AbortCheck abort_check;
    // The start-failure hint of the last failed start; emptied when a start begins.
    std::string last_startup_hint;
    // The last successful list-row edit click ({"index": n, "key": "..."}), null otherwise.
    Json last_vxe_edit;
    // While set, input_text shows the text it types as "******" in the diagnostic log (the
    // engine sets it around the entry of a credential).
    std::atomic<bool> conceal_typed_text{false};

    // "normal" or "offscreen". Read and changed from several threads.
    std::string display_mode() const;

    // The live WebDriver session; null before a start and after close_browser. Handlers use it
    // directly; the pointer stays valid for as long as they hold it.
    std::shared_ptr<webdriver::Session> driver() const;
    // True when a WebDriver session is held (it may have died since).
    bool has_driver() const { return driver() != nullptr; }

    // ---- start-up and session ----
    // Starts Chrome under WebDriver control; true on success. Never throws: a failure stores
    // the start-failure hint in last_startup_hint.
    bool start_browser(const std::optional<std::string>& browser_path = std::nullopt, const BrowserLogFn& log_fn = {});
    // Stops the guard, quits the WebDriver session, deletes the session file and frees the
    // active slot. Never throws; harmless when nothing runs.
    void close_browser();
    // True when the session answers a request for its current window.
    bool is_browser_connected();
    // Loads the address in the current tab and then sleeps wait_time seconds (not cut short).
    bool navigate_to(const std::string& url, double wait_time = 5);
    int get_tab_count();
    // Switches to the last window handle when there is more than one.
    bool switch_to_new_tab();

    static std::optional<std::filesystem::path> resolve_chrome_binary(const std::optional<std::string>& browser_path);
    static std::optional<std::string> get_installed_chrome_version(const std::optional<std::string>& browser_path);
    static std::optional<std::string> get_chromedriver_version();
    static std::string build_startup_failure_hint(const std::optional<std::string>& browser_path);

    // ---- ports, profiles and stale sessions ----
    // Removes what an earlier session of this program left on the profile: a live session of
    // this process, the recorded ChromeDriver, browser processes naming exactly this profile
    // folder (when aggressive or a lock file is present), and the lock files. Returns the number
    // of sessions and processes ended.
    static int force_close_stale_instances(const std::filesystem::path& chrome_profile_dir,
                                           const BrowserLogFn& log_fn = {}, bool aggressive = false);
    static void save_browser_session(const std::filesystem::path& profile_abs, int chromedriver_pid);
    static void clear_browser_session(const std::filesystem::path& profile_abs);

    // ---- window layout and file dialogs ----
    // Switches between "normal" and "offscreen" while the browser runs (stored for the next
    // start otherwise). True when applied to the running Chrome.
    bool apply_live_display_mode(const std::string& mode);
    // The file-open dialogs (of the automation's own Chrome unless automation_only is false).
    std::vector<platform::WindowHandle> find_file_dialog_hwnds(bool automation_only = true);
    static bool move_hwnd_offscreen(platform::WindowHandle hwnd, int x = -2000, int y = 0);
    // Off-screen mode only: moves the automation's file dialogs off screen; the number moved.
    int relocate_file_dialogs_offscreen();
    // Closes ("esc", "aggressive", "both", ...) or confirms ("enter", "open", ...) one dialog;
    // true when it is no longer visible afterwards.
    static bool dismiss_file_dialog_hwnd(platform::WindowHandle hwnd, const std::string& mode = "esc");
    int dismiss_all_file_dialogs(const std::string& mode = "esc");
    // The WebDriver layout for a mode: window size, then off-screen position or maximised.
    bool _apply_window_layout(const std::string& mode);
    // A visible session's minimised window (as the browser reports it through DevTools) is
    // restored and laid out again for the current mode; true when it was minimised. The guard's
    // pass where native window functions are missing, and the list scan's first step: a hidden
    // page runs no scroll handling, and the driver takes one command at a time, so the guard
    // cannot step in while a page script runs.
    bool restore_minimized_window();

    // ---- stop check and sleep ----
    bool stop_requested() const;
    // Throws AutomationAborted("用户停止自动化") when the abort check answers true.
    void _check_abort() const;
    void _sleep_interruptible(double seconds, double step = browser_wait::DEFAULT_SLEEP_SLICE) const;

    // ---- element lookups (a stop raises AutomationAborted where noted) ----
    // The first match within the timeout (raises on stop).
    std::optional<webdriver::Element> find_element_safe(const Locator& locator, double timeout = 1,
                                                        bool timeout_log_warning = true);
    // All matches in document order (XPath or CSS only; raises on stop).
    std::vector<webdriver::Element> find_elements_safe(const Locator& locator, double timeout = 1);
    // The first match the browser reports displayed (raises on stop).
    std::optional<webdriver::Element> find_first_visible_by_xpath(const std::string& xpath, double max_wait = 8.0);
    std::optional<webdriver::Element> wait_for_element(const Locator& locator, double timeout = 3);
    // Present in the page, displayed or not (raises on stop).
    bool element_exists(const std::string& locator, double wait_time = 3, const std::string& locator_type = "xpath");
    // Present and displayed within the wait; a stop is not asked.
    bool element_is_visible(const std::string& locator, double wait_time = 2,
                            const std::string& locator_type = "xpath");
    // The attribute of the first match; none when absent or on any failure (a stop included).
    std::optional<std::string> get_element_attribute(const Locator& locator, const std::string& attribute = "src",
                                                     double wait_time = 3);
    // One text per element read ("text"/"innerText": visible text, an input's value when that is
    // blank); include_empty keeps an empty text for a missing value. Raises on stop.
    std::vector<std::string> get_elements_attribute(const Locator& locator, const std::string& attribute = "src",
                                                    double wait_time = 3, std::optional<int> max_count = std::nullopt,
                                                    bool include_empty = false);
    // The element's text (an input's or text area's value); none when absent or on any failure.
    std::optional<std::string> get_element_text(const Locator& locator, double wait_time = 3);
    // An element's attribute as the toolkit reads it: the live DOM property when it is a plain
    // value (so an input's "value" is what it holds now), else the markup attribute; boolean
    // attributes as "true" or none; an image's src and a link's href resolved to full addresses.
    // None when the element has neither.
    webdriver::Result<std::optional<std::string>> _element_attribute(const webdriver::Element& element,
                                                                     const std::string& name) const;
    // True when the element needs a displayed re-scan: not displayed, no width or height, or
    // unreadable.
    static bool _is_hidden_or_empty(const webdriver::Element& element);
    // What click_element needs of an element, read by one page script instead of one command per
    // property: displayed (the browser's own test for page elements: not a hidden input, no
    // hidden visibility, no display none or zero opacity on the way up, a box of its own or of a
    // descendant), the size of its box and enabled (not :disabled). Unreadable (stale, no
    // session) counts as hidden and not clickable.
    struct ElementState {
        bool readable = false;
        bool shown = false;
        double width = 0;
        double height = 0;
        bool enabled = false;
        bool hidden_or_empty() const { return !readable || !shown || width <= 0 || height <= 0; }
        bool clickable() const { return readable && shown && enabled; }
    };
    ElementState _element_state(const webdriver::Element& element);
    // The first look of a click by XPath in one page script: the first match, its state and,
    // when it passes the hidden-or-empty test, the smooth scroll into view already started
    // (`scrolled`; a scroll that raised leaves its message in `scroll_error`). None when nothing
    // matches yet or the page could not be asked: the caller then looks it up as usual.
    struct LocatedForClick {
        webdriver::Element element;
        ElementState state;
        bool scrolled = false;
        std::string scroll_error;
    };
    std::optional<LocatedForClick> _locate_for_click(const std::string& xpath);

    // ---- element actions (browser_actions.cpp) ----
    // Every action answers with a truth value and never raises for a page problem; only
    // click_element lets a stop (AutomationAborted) through, up to its last script-click try.

    // Texts longer than this (in characters) go into text fields by one page script, not typed.
    static constexpr size_t BULK_TEXT_INPUT_JS_THRESHOLD = 2048;
    // Longest text sent as the data of the input event of a script write (in characters).
    static constexpr size_t INPUT_EVENT_DATA_MAX_CHARS = 200000;

    // Moves the pointer onto the element (a displayed XPath match first).
    bool hover_element(const Locator& locator, double wait_time = 3);
    // One uninterrupted pointer movement: over the pre-hover element (when given) onto the target
    // and a click; the fallback target (with its pre-hover) is tried when the main pair fails.
    // Empty locators count as absent.
    bool hover_and_click_element(const std::string& xpath, double wait_time = 3, const std::string& pre_hover_xpath = "",
                                 const std::string& fallback_xpath = "",
                                 const std::string& fallback_pre_hover_xpath = "", double hover_pause = 0.05);
    // Tells whether a click already did what it was for (a toggle switched over).
    using ClickEffect = std::function<bool()>;
    // Clicks with the fallback chain of click_found_element (foundation/element_click.h): native
    // click; for a covered element a scroll that clears it and the native click again, a pointer
    // chain only once the element owns the point (or, for an element that takes no pointer
    // events, once the point belongs to the same control), else its script click, which a select
    // must answer; up to `retry` attempts, then a script click unless skip_js_fallback or
    // skip_if_not_found (one that a select must answer when an earlier one went unanswered). With wait_for_new_tab it watches up to 5 s for a new tab (not switching).
    // With `took_effect` (for a toggle, which a second click would switch back): a click that
    // reported an error is not followed by another when the effect is there, and a click that
    // reported success without the effect (it reached another element) is followed by the
    // chain's script click.
    bool click_element(const Locator& locator, double wait_time = 1, bool wait_for_new_tab = false, int retry = 1,
                       bool skip_if_not_found = false, bool skip_js_fallback = false,
                       const ClickEffect& took_effect = {});
    // The element's own click method run by page script.
    // `before_click` sees the element found, right before its script click. With
    // `require_answer` the click counts only when the page answered it (a select that stays as it
    // was has not been clicked; see script_click_watched).
    bool js_click_element(const Locator& locator, double wait_time = 3, bool visible_first = false,
                          const std::function<void(const webdriver::Element&)>& before_click = {},
                          bool require_answer = false);
    // Writes the text into an input or text area by page script through the native value
    // setter, so that the page framework sees input and change events. The script's verdict
    // (false for other elements, no driver or an empty handle); a failing script call is an
    // error result.
    webdriver::Result<bool> _set_input_value_via_js(const webdriver::Element& element, const std::string& text,
                                                     bool clear_first = true);
    // Types the text; long texts into text fields by one script write; a script write as the
    // fallback when typing fails (unless allow_js_fallback is false).
    bool input_text(const Locator& locator, const std::string& text = "", double wait_time = 3, bool clear_first = true,
                    bool allow_js_fallback = true);
    // Native select lists: the option by visible text, else by value, else by position from 0.
    // Another element is clicked once.
    bool select_dropdown(const Locator& locator, const std::string& value = "", double wait_time = 3);
    // Smooth scroll into view (centred), then 0.5 s.
    void scroll_to_element(const webdriver::Element& element);
    void random_delay(double min_seconds = 1.0, double max_seconds = 3.0);
    // Saves a PNG of the page as screenshots/<base name of filename> in the working folder.
    bool take_screenshot(const std::string& filename = "screenshot.png");
    // The file take_screenshot writes for a name: folder parts and ".." are dropped (a name
    // from a stage file must not write outside screenshots/).
    static std::filesystem::path screenshot_path_for(const std::string& filename);

    // ---- draft list (browser_list_row_click.cpp) ----
    // Clicks the 编辑 button of list row row_index (from 1 at the top) of the ERP's virtual
    // draft list, passing over rows from row_index on whose key is in skip_keys; records the
    // clicked row in last_vxe_edit (null unless the click succeeded). Never throws.
    bool click_vxe_product_edit_row(int row_index, double wait_time = 3,
                                    const std::optional<std::vector<std::string>>& skip_keys = std::nullopt);
    // Walks the draft list from the top, as the edit-row click does, without clicking: looks for
    // the row whose key is `key` among the first `limit` rows (at least row_index) and reads the
    // key of row row_index. Answers {"ok": true, "found": bool, "index": n (when found), "seen":
    // rows counted, "end": true (the list ended first), "capped": true (the walk reached one of
    // its bounds first: not among the first `seen` rows), "keyAt": key of row row_index or null};
    // {"ok": false, "reason": ...} when there is no list or the walk failed. Never throws.
    Json look_up_vxe_list_row(int row_index, const std::string& key, int limit);
    // The key of the list row the element stands in (the main row's for a button of the right
    // fixed column); none outside a row or on an error.
    std::optional<std::string> list_row_key_of(const webdriver::Element& element);

    // The guard threads not yet joined (for checks: at most the running guard and one still
    // finishing a browser call).
    std::size_t guard_thread_count();

private:
    struct GuardState;
    void set_driver(std::shared_ptr<webdriver::Session> session);
    std::filesystem::path profile_abs() const;
    void start_guard();
    void stop_guard();
    void guard_loop(const std::shared_ptr<GuardState>& state);
    std::optional<platform::WindowHandle> find_main_window();
    bool apply_native_layout(const std::string& mode);
    std::set<int> automation_process_set();

    mutable std::mutex mu_;  // guards driver_ and display_mode_
    std::shared_ptr<webdriver::Session> driver_;
    std::string display_mode_;
    std::atomic<platform::WindowHandle> main_window_{0};

    std::mutex guard_mu_;  // guards guard_
    std::shared_ptr<GuardState> guard_;  // the running guard, null when none
    // The guard threads not yet joined: each joined once seen finished (when a guard is stopped
    // or started), the rest on destruction.
    ThreadSet guard_threads_;
};

}  // namespace quorrel
