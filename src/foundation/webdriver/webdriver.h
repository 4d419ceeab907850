#pragma once
// A thin W3C WebDriver client for Chrome/Chromium through ChromeDriver, over HttpClient.
//
//   auto session = Session::start(chrome_options);        // starts ChromeDriver and Chrome
//   if (!session) log(session.error().describe());
//   (*session)->navigate(url);
//   auto button = (*session)->find(By::xpath("//button[.='保存']"));
//   if (button) button->click();
//   else if (button.is(ErrorKind::NoSuchElement)) ...
//
// Failures are results (Result<T>, see result.h), never exceptions: every command answers with
// its value or with an Error whose kind callers branch on. The one throw is BadResultAccess for
// reading the value of a failed result, which is a programming error.
//
// Threads: a Session, its Elements and ScriptValues may be used from several threads at once.
// Each command is one HTTP request on a thread-safe client; the client keeps no state that a
// command changes (the current window, the implicit wait and the like live in the driver).
// ChromeDriver itself runs the commands of one session one after another.
//
// Page scripts take their values as arguments (`arguments[0]` ...), never spliced into the
// script text; Elements passed as arguments arrive in the page as DOM elements, and elements in
// a script's answer (alone, in lists or in records) come back as Elements.
//
// Processes: Session::start starts ChromeDriver on a free local port as a child process, in a
// process group of its own that Chrome joins. quit() and the destructor end the session, stop
// the driver and make sure the browser is gone, so no process outlives the Session. Chrome's
// command line carries `--user-data-dir=` with the absolute profile folder when one is set, so
// that a later clean-up can find a stale browser by its exact profile folder.
#include "foundation/json_util.h"
#include "foundation/webdriver/keys.h"
#include "foundation/webdriver/result.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quorrel::webdriver {

namespace detail {
struct Connection;
}

using Millis = std::chrono::milliseconds;

// ---- locators ----

struct By {
    std::string strategy;  // W3C location strategy ("xpath", "css selector", ...)
    std::string value;

    static By xpath(std::string expression);
    static By css(std::string selector);
    // The element with this id attribute (sent as the CSS selector [id="..."], quotes escaped).
    static By id(std::string_view id);
    static By tag_name(std::string name);
    // The elements with this name attribute, and those whose class list holds this one class
    // (sent as CSS attribute selectors, quotes escaped as by id()).
    static By name(std::string_view name);
    static By class_name(std::string_view class_name);
    static By link_text(std::string text);
    static By partial_link_text(std::string text);

    std::string describe() const;  // "xpath=//div"
};

// Position and size in CSS pixels (element rectangles are relative to the document).
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

// An outer window rectangle in screen pixels.
struct WindowRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// ---- elements ----

class Element {
public:
    Element() = default;  // an empty handle; every command on it fails with NoSuchElement

    const std::string& id() const { return id_; }
    bool empty() const { return id_.empty(); }
    // The W3C element reference ({"element-6066-...": id}) as it travels in JSON.
    Json reference() const;
    // Same element of the same session.
    bool operator==(const Element& other) const;

    // Queries below this element (the session's implicit wait applies).
    Result<Element> find(const By& by) const;
    Result<std::vector<Element>> find_all(const By& by) const;

    Status click() const;
    Status clear() const;
    // Types the text; special keys (keys.h) may be mixed in.
    Status send_keys(std::string_view text) const;

    // The attribute's value; none when the element has no such attribute.
    Result<std::optional<std::string>> attribute(std::string_view name) const;
    Result<Json> property(std::string_view name) const;
    Result<std::string> css_value(std::string_view name) const;
    Result<std::string> text() const;  // rendered text
    Result<std::string> tag_name() const;
    Result<Rect> rect() const;
    Result<bool> displayed() const;
    Result<bool> enabled() const;
    Result<bool> selected() const;
    // PNG bytes of the element's box.
    Result<std::string> screenshot_png() const;

private:
    friend struct detail::Connection;
    friend class ScriptValue;
    Element(std::shared_ptr<detail::Connection> conn, std::string id) : conn_(std::move(conn)), id_(std::move(id)) {}
    std::shared_ptr<detail::Connection> conn_;
    std::string id_;
};

// ---- page scripts ----

class ScriptValue;

// One argument of a page script: any JSON value, an Element, a list of Elements, or a value a
// script returned earlier.
class Arg {
public:
    Arg(const Element& element) : json_(element.reference()) {}
    Arg(const std::vector<Element>& elements);
    Arg(const ScriptValue& value);
    template <class T>
        requires(std::is_constructible_v<Json, T &&> && !std::is_same_v<std::decay_t<T>, Element> &&
                 !std::is_same_v<std::decay_t<T>, ScriptValue>)
    Arg(T&& value) : json_(std::forward<T>(value)) {}

    const Json& json() const { return json_; }

private:
    Json json_;
};

// What a page script returned. Element references inside it (at any depth) can be taken out as
// Elements of the session.
class ScriptValue {
public:
    ScriptValue() = default;

    // The raw value; elements appear as W3C element references.
    const Json& json() const { return json_; }
    bool is_null() const { return json_.is_null(); }
    bool is_element() const;
    bool is_list() const { return json_.is_array(); }
    bool is_record() const { return json_.is_object() && !is_element(); }

    // The element this value is; none when it is not an element reference.
    std::optional<Element> element() const;
    // The entries of a list that are elements, in order (other entries left out).
    std::vector<Element> elements() const;

    // Entries of a record or a list; a null value when absent.
    ScriptValue operator[](std::string_view key) const;
    ScriptValue at(size_t index) const;
    size_t size() const;
    std::vector<ScriptValue> items() const;

    // JSON truthiness (null, false, 0, "", [] and {} are false).
    bool truthy() const;
    // A text as it stands; other values in their JSON text form; "" for null.
    std::string text() const;

private:
    friend struct detail::Connection;
    ScriptValue(std::shared_ptr<detail::Connection> conn, Json json) : conn_(std::move(conn)), json_(std::move(json)) {}
    std::shared_ptr<detail::Connection> conn_;
    Json json_;
};

// ---- input actions ----

enum class MouseButton { Left = 0, Middle = 1, Right = 2 };

// A chain of W3C pointer, key and wheel actions, performed in one command. Each call adds one
// tick (the other input sources pause during it), so the chain runs in the order written.
class Actions {
public:
    Actions() = default;

    // Pointer to the element's centre plus an offset (the element must be in the viewport).
    Actions& move_to(const Element& element, int dx = 0, int dy = 0);
    // Pointer to a point of the viewport.
    Actions& move_to_point(int x, int y);
    // Pointer by an offset from where it is.
    Actions& move_by(int dx, int dy);
    Actions& press(MouseButton button = MouseButton::Left);
    Actions& release(MouseButton button = MouseButton::Left);
    Actions& click(MouseButton button = MouseButton::Left);
    Actions& click(const Element& element);
    // Click at an offset from the element's centre.
    Actions& click_at(const Element& element, int dx, int dy);
    Actions& double_click();
    // Press on one element, move in steps to another, release there.
    Actions& drag(const Element& from, const Element& to);
    Actions& drag_by(const Element& from, int dx, int dy);

    Actions& key_down(std::string_view key);
    Actions& key_up(std::string_view key);
    // Each character pressed and released in turn.
    Actions& type(std::string_view text);

    // Wheel scroll by (dx, dy) with the pointer over the element's centre.
    Actions& scroll(const Element& over, int dx, int dy);
    // Wheel scroll by (dx, dy) at a viewport point.
    Actions& scroll_at(int x, int y, int dx, int dy);

    Actions& pause(Millis duration);
    // Duration of the pointer moves added after this call (default 0: one jump).
    Actions& move_duration(Millis duration);

    bool empty() const { return ticks_.empty(); }
    // The body of the W3C "perform actions" command.
    Json to_json() const;
    // Performs the chain on the session it came from (Session::actions()).
    Status perform() const;

private:
    friend class Session;
    friend class Element;
    struct Tick {
        Json pointer, key, wheel;  // null: a pause of this source
        long long pause_ms = 0;
    };
    Actions& add(Tick t);
    Json pointer_move(Json origin, int x, int y, long long duration) const;
    std::vector<Tick> ticks_;
    long long move_ms_ = 0;
    std::shared_ptr<detail::Connection> conn_;
};

// ---- options ----

// Chromium draws its omnibox popup as web pages of its own, each started in a renderer of its own
// as the browser starts: half the start's processor time. A browser nobody types an address into
// (headless tests and benchmarks) goes without them.
inline constexpr const char* kNoOmniboxPagesSwitch =
    "--disable-features=WebUIOmniboxPopup,WebUIOmniboxFullPopup,WebUIOmniboxAimPopup";

struct ChromeOptions {
    std::vector<std::string> args;             // Chrome switches ("--headless=new", ...)
    std::filesystem::path user_data_dir;       // sent as --user-data-dir=<absolute path>
    std::filesystem::path binary;              // empty: ChromeDriver's own lookup
    std::vector<std::string> exclude_switches; // e.g. {"enable-automation"}
    std::optional<bool> use_automation_extension;
    Json prefs = Json::object();               // profile preferences
    Json extra = Json::object();               // further goog:chromeOptions entries
    std::string page_load_strategy;            // "normal", "eager", "none"; empty: driver default

    // The capabilities sent to create a session ({"browserName": "chrome", ...}).
    Json capabilities() const;
};

struct DriverOptions {
    std::filesystem::path executable = "chromedriver";  // a bare name is looked up on PATH
    std::vector<std::string> extra_args;
    std::filesystem::path log_file;  // ChromeDriver's own log (--log-path); empty: none
    // The driver (and the Chrome it starts) in a process group of its own, ended as a whole.
    bool own_process_group = true;
    // End the driver when the thread that started it ends (see platform::ChildOptions).
    bool end_with_parent_thread = false;
    Millis start_timeout{20000};
    // Receives the driver's console output line by line (default: discarded).
    std::function<void(const std::string&)> on_output;
};

struct SessionOptions {
    Millis command_timeout{120000};  // longest wait for one command's answer
    Millis create_timeout{90000};    // longest wait for Chrome to start
    // Time-outs set when the session is created (none: the driver's defaults).
    std::optional<Millis> page_load_timeout = Millis(60000);
    std::optional<Millis> script_timeout;
    std::optional<Millis> implicit_wait;
    // A command may take as long as the longest of the page-load, script and implicit-wait
    // limits in force; its answer is awaited that long plus this margin (and never less than
    // command_timeout) before the connection counts as lost.
    Millis limit_margin{30000};
    // Every tab the session makes current (at creation and through switch_to_window) has its
    // file choosers intercepted, so that an upload button never opens a native dialog.
    bool intercept_file_choosers = false;
};

// While an AnswerLimit lives, every session command this thread sends awaits its answer at most
// `limit` (less when the command's own wait is shorter): reads that must not hang on a browser
// that no longer answers. Limits nest; the innermost applies.
class AnswerLimit {
public:
    explicit AnswerLimit(Millis limit);
    ~AnswerLimit();
    AnswerLimit(const AnswerLimit&) = delete;
    AnswerLimit& operator=(const AnswerLimit&) = delete;

private:
    std::optional<Millis> outer_;
};

struct Timeouts {
    Millis implicit{0};
    Millis page_load{0};
    Millis script{0};
};

// ---- the driver process ----

// Sees every command sent to a driver once it has been answered: its method, its path within
// the session (the whole address for commands outside one) and the seconds it took. One
// observer per process (a benchmark's or a diagnostic's), called on the command's thread;
// none by default. An empty function removes it.
using CommandObserver = std::function<void(std::string_view method, const std::string& path, double seconds)>;
void set_command_observer(CommandObserver observer);

class ChromeDriver {
public:
    // Starts ChromeDriver on a free local port and waits until it answers.
    static Result<std::unique_ptr<ChromeDriver>> start(const DriverOptions& options = {});
    ~ChromeDriver();
    ChromeDriver(const ChromeDriver&) = delete;
    ChromeDriver& operator=(const ChromeDriver&) = delete;

    int pid() const { return pid_; }
    int port() const { return port_; }
    // The driver's process group when it leads one (then Chrome belongs to it too), else 0.
    int process_group() const { return pgid_; }
    std::string url() const;  // "http://127.0.0.1:<port>"
    bool running() const;
    // Asks the driver to shut down (it closes its browsers), then ends the process and, with
    // its own group, everything left in the group. Idempotent.
    void stop();

private:
    ChromeDriver() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int pid_ = 0;
    int port_ = 0;
    int pgid_ = 0;
};

// ---- the session ----

class Session {
public:
    // Starts a ChromeDriver and a Chrome session on it; the session owns the driver.
    static Result<std::unique_ptr<Session>> start(const ChromeOptions& chrome, const DriverOptions& driver = {},
                                                  const SessionOptions& options = {});
    // A session on a driver that runs elsewhere ("http://127.0.0.1:9515"); quit() ends the
    // session but leaves that driver running.
    static Result<std::unique_ptr<Session>> create(const std::string& driver_url, const ChromeOptions& chrome,
                                                   const SessionOptions& options = {});
    ~Session();  // quit()
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Ends the session (Chrome closes), stops an owned driver and makes sure the browser
    // process is gone. Idempotent; later commands fail with InvalidSessionId.
    Status quit();
    // True until quit(); false as well when an owned driver process has died.
    bool is_open() const;

    const std::string& session_id() const;
    const Json& capabilities() const;       // as the driver answered at creation
    std::string browser_version() const;    // capability browserVersion, "" when absent
    std::string driver_url() const;
    int driver_pid() const;                  // 0 when the driver runs elsewhere
    int driver_process_group() const;        // 0 when none of its own
    // Process id of Chrome's main process (from the goog:processID capability, else found
    // among the driver's child processes); 0 when unknown.
    int browser_pid() const;

    // -- time-outs --
    Result<Timeouts> timeouts() const;
    Result<Millis> implicit_wait() const;
    Status set_implicit_wait(Millis wait) const;
    Status set_script_timeout(Millis timeout) const;
    Status set_page_load_timeout(Millis timeout) const;
    // How long the client awaits one command's answer: the session option, but never less than
    // the page-load, script or implicit-wait limit in force plus a margin, so that a slow
    // navigation ends as the driver's time-out and not as a lost connection.
    Millis command_timeout() const;

    // -- navigation --
    Status navigate(const std::string& url) const;
    Result<std::string> current_url() const;
    Result<std::string> title() const;
    Status back() const;
    Status forward() const;
    Status refresh() const;
    Result<std::string> page_source() const;

    // -- elements (the implicit wait applies) --
    Result<Element> find(const By& by) const;
    Result<std::vector<Element>> find_all(const By& by) const;
    Result<Element> active_element() const;

    // -- page scripts (values only as arguments) --
    Result<ScriptValue> execute(std::string_view script, const std::vector<Arg>& args = {}) const;
    // The script gets a callback as its last argument and answers by calling it; bounded by
    // the script time-out (ScriptTimeout when it never calls back).
    Result<ScriptValue> execute_async(std::string_view script, const std::vector<Arg>& args = {}) const;

    // -- input actions --
    Actions actions() const;  // a chain bound to this session: actions().move_to(e).click().perform()
    Status perform(const Actions& actions) const;
    Status release_actions() const;  // lets go of every pressed key and button

    // -- windows and tabs --
    Result<std::string> window_handle() const;
    Result<std::vector<std::string>> window_handles() const;
    Status switch_to_window(const std::string& handle) const;
    // Opens a tab (or a window) and answers its handle; the current window stays current.
    Result<std::string> new_tab() const;
    Result<std::string> new_window() const;
    // Closes the current window; answers the handles that remain.
    Result<std::vector<std::string>> close_window() const;
    Result<WindowRect> window_rect() const;
    // Sets position and/or size (unset parts stay); answers the rectangle that resulted.
    Result<WindowRect> set_window_rect(std::optional<int> x, std::optional<int> y, std::optional<int> width,
                                       std::optional<int> height) const;
    Result<WindowRect> maximize_window() const;
    Result<WindowRect> minimize_window() const;
    Result<WindowRect> fullscreen_window() const;
    // The window's state through DevTools: "normal", "minimized", "maximized" or "fullscreen".
    Result<std::string> window_state() const;
    // Sets it through DevTools ("normal" brings a minimised window back).
    Status set_window_state(const std::string& state) const;
    // Intercepts the file choosers of the current tab, named by its handle (once per tab).
    Status intercept_file_chooser(const std::string& handle) const;

    // -- frames --
    Status switch_to_frame(const Element& frame) const;
    Status switch_to_frame(int index) const;  // the index-th frame of the current document
    Status switch_to_parent_frame() const;
    Status switch_to_default_content() const;

    // -- dialogs --
    Result<std::string> alert_text() const;
    Status accept_alert() const;
    Status dismiss_alert() const;
    Status send_alert_text(const std::string& text) const;  // types into a prompt() dialog

    // -- cookies --
    Result<Json> cookies() const;
    Status add_cookie(const Json& cookie) const;
    Status delete_cookies() const;
    // One cookie of the current page by name (NoSuchCookie when it has none of that name).
    Result<Json> cookie(const std::string& name) const;
    Status delete_cookie(const std::string& name) const;

    // -- screenshots --
    Result<std::string> screenshot_png() const;            // the viewport, PNG bytes
    Result<std::string> full_page_screenshot_png() const;  // the whole scrollable page

    // -- anything else --
    // One raw command below /session/<id> ("GET", "/url"); answers the reply's "value".
    Result<Json> command(std::string_view method, std::string_view path, const Json& body = nullptr) const;
    // A Chrome DevTools command through the driver.
    Result<Json> devtools(std::string_view command, const Json& params = Json::object()) const;

private:
    Session() = default;
    static Result<std::unique_ptr<Session>> create_impl(const std::string& driver_url, const ChromeOptions& chrome,
                                                        const SessionOptions& options);
    void find_browser_pid();
    Status set_timeouts(const Json& limits) const;
    std::shared_ptr<detail::Connection> conn_;
    std::shared_ptr<ChromeDriver> driver_;  // shared with the connection's liveness check
    Json capabilities_;
    int browser_pid_ = 0;
    std::vector<std::string> browser_cmdline_;
    mutable std::mutex quit_mu_;
    bool quit_done_ = false;
};

}  // namespace quorrel::webdriver
