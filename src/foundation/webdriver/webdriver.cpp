/*
 * Speaks the WebDriver protocol to a ChromeDriver process over HTTP and turns its JSON replies
 * into typed results or errors. A session is created against a given driver address, or together
 * with a driver process started for it, and shares one connection object with its elements, script
 * values and action chains. Session commands pass through the connection's call, which refuses an
 * ended session and picks the wait, and then through raw, which sends the request, informs the
 * observer and sorts the reply. Creating and deleting a session go to raw directly, since the
 * session address is not known yet in the first case and the session is already marked as ended in
 * the second. Quitting runs in a fixed order: the session, then the owned driver, then a browser
 * process that is still there.
 */
#include "foundation/webdriver/webdriver.h"
#include "foundation/browser_wait.h"

#include "foundation/diag_log.h"
#include "foundation/http_client.h"
#include "platform/child_process.h"
#include "platform/platform.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace quorrel::webdriver {

namespace {

// The WebDriver standard fixes this key: an object holding it stands for a DOM element, both in
// replies and in script arguments.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// One row serves both directions, kind to code and code to kind, so the two lookups cannot drift
// apart.
struct CodeName {
    ErrorKind kind;
    const char* code;
};

// The first matching row wins in both lookups. The last two rows name failures raised on this
// side, when the driver cannot be reached or does not start.
constexpr CodeName kCodes[] = {
    {ErrorKind::NoSuchElement, "no such element"},
    {ErrorKind::StaleElementReference, "stale element reference"},
    {ErrorKind::ElementClickIntercepted, "element click intercepted"},
    {ErrorKind::ElementNotInteractable, "element not interactable"},
    {ErrorKind::InvalidSelector, "invalid selector"},
    {ErrorKind::NoSuchWindow, "no such window"},
    {ErrorKind::NoSuchFrame, "no such frame"},
    {ErrorKind::NoSuchAlert, "no such alert"},
    {ErrorKind::NoSuchCookie, "no such cookie"},
    {ErrorKind::InvalidSessionId, "invalid session id"},
    {ErrorKind::SessionNotCreated, "session not created"},
    {ErrorKind::Timeout, "timeout"},
    {ErrorKind::ScriptTimeout, "script timeout"},
    {ErrorKind::JavascriptError, "javascript error"},
    {ErrorKind::UnexpectedAlertOpen, "unexpected alert open"},
    {ErrorKind::MoveTargetOutOfBounds, "move target out of bounds"},
    {ErrorKind::InvalidArgument, "invalid argument"},
    {ErrorKind::InvalidElementState, "invalid element state"},
    {ErrorKind::ConnectionLost, "connection lost"},
    {ErrorKind::DriverNotStarted, "driver not started"},
};

// Takes the code text from the kind, so both agree. The status stays 0 unless the caller passes
// the HTTP status of a reply.
Error make_error(ErrorKind kind, std::string message, int status = 0) {
    return Error{kind, error_code_of(kind), std::move(message), status};
}

// The object must hold nothing but the key: one that carries it among other members is treated as
// plain data.
bool is_element_reference(const Json& j) {
    return j.is_object() && j.size() == 1 && j.contains(kElementKey) && j[kElementKey].is_string();
}

// Strict decoding: a value that is not a string, or a character outside the base64 alphabet, gives
// nullopt instead of a damaged image. The result is raw bytes and may contain zeros.
std::optional<std::string> base64_decode(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded.toStdString();
}

// Fails only when the reply is not an object. A side that is missing or not a number reads as 0,
// and fractions go to the nearest integer, halves away from zero: 10.5 becomes 11.
Result<WindowRect> to_window_rect(const Json& v) {
    if (!v.is_object()) return make_error(ErrorKind::Unknown, "window rectangle missing from the reply");
    auto num = [&](const char* k) { return v.contains(k) && v[k].is_number() ? static_cast<int>(std::lround(v[k].get<double>())) : 0; };
    return WindowRect{num("x"), num("y"), num("width"), num("height")};
}

// Makes text fit between double quotes in a CSS selector. A quote or backslash gets a backslash,
// so a"b becomes a\"b; a control character becomes a hex escape.
std::string css_string_escape(std::string_view text) {
    std::string out;
    // The unsigned type matters: as signed chars, the bytes of UTF-8 sequences would be negative,
    // count as below 0x20 and be escaped one by one.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            static const char* hex = "0123456789abcdef";
            out += '\\';
            // The leading zero is dropped: a newline (0x0a) gives \a, while 0x1f gives \1f.
            if (c >= 16) out += hex[c >> 4];
            out += hex[c & 15];
            // The space ends the escape and is not part of the value. Without it, a newline
            // followed by "b" would read as the single escape \ab.
            out += ' ';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Guards the handle only. The observer itself runs outside this lock, so a slow one does not block
// threads that fetch or replace it.
std::mutex g_observer_mu;
// Null means no observer. A command that has already fetched the handle keeps the old function
// alive while another thread sets a new one.
std::shared_ptr<const CommandObserver> g_observer;

// The observer as set now (a shared handle: no copy of the function per command).
std::shared_ptr<const CommandObserver> command_observer() {
    std::lock_guard lock(g_observer_mu);
    return g_observer;
}

}  // namespace

// ---- errors ----

const char* error_code_of(ErrorKind kind) {
    for (const auto& c : kCodes)
        if (c.kind == kind) return c.code;
    // Reached by kinds without a row in the table, ErrorKind::Unknown among them.
    return "unknown error";
}

// An exact, case-sensitive comparison with the driver's words.
ErrorKind error_kind_of(std::string_view code) {
    for (const auto& c : kCodes)
        if (code == c.code) return c.kind;
    // raw() still stores the driver's own text in the error, so a code without a row loses its
    // kind but not its wording.
    return ErrorKind::Unknown;
}

// The stored code comes before the one derived from the kind, so a code the table does not list
// still shows. Typical output is "no such element: empty element handle".
std::string Error::describe() const {
    std::string out = code.empty() ? error_code_of(kind) : code;
    if (!message.empty()) out += ": " + message;
    return out;
}

// ---- the connection shared by a session and its elements ----

void set_command_observer(CommandObserver observer) {
    std::lock_guard lock(g_observer_mu);
    // An empty function is stored as null; otherwise raw() would find an observer and calling it
    // would throw std::bad_function_call.
    g_observer = observer ? std::make_shared<const CommandObserver>(std::move(observer)) : nullptr;
}

namespace {
// The answer limit of this thread (AnswerLimit), none outside one.
thread_local std::optional<Millis> t_answer_limit;
}  // namespace

// The new limit replaces the outer one instead of being combined with it: inside 1000 ms, a nested
// 5000 ms counts as 5000 until it ends. The saved value belongs to this thread, so an AnswerLimit
// has to be destroyed on the thread that made it, innermost first.
AnswerLimit::AnswerLimit(Millis limit) : outer_(t_answer_limit) { t_answer_limit = limit; }
AnswerLimit::~AnswerLimit() { t_answer_limit = outer_; }

namespace detail {

// Must live in a shared_ptr, because element() and value() hand out owning handles to it through
// shared_from_this. Those handles keep it alive after the session object is gone; the ended flag
// is what then stops their commands.
struct Connection : std::enable_shared_from_this<Connection> {
    // Kept-alive handles set up once: a command costs the driver's answer, not a transfer's set-up.
    http::KeepAliveChannel channel{{{"Accept", "application/json"}, {"Content-Type", "application/json"}}};
    // Kept without a trailing slash, since the paths appended to it begin with one.
    std::string base;    // driver address
    // Empty until the driver has answered with a session id; raw() tests for that when it shortens
    // the address for the observer.
    std::string prefix;  // base + "/session/<id>"
    std::string session_id;
    SessionOptions options;
    // Set once, by quit(), before the session is deleted. From then on call() answers
    // InvalidSessionId without sending anything.
    std::atomic<bool> ended{false};
    // When it is empty, an unreachable driver is reported as such, with no statement about its
    // process.
    std::function<bool()> driver_alive;  // set when the session owns its driver
    // The session's page-load, script and implicit-wait limits as last set (the driver's
    // defaults until then): a command may legitimately take that long, so its answer is awaited
    // at least that long plus a margin before the connection counts as lost.
    std::atomic<long long> page_load_ms{300000}, script_ms{30000}, implicit_ms{0};
    // Tabs whose file choosers are intercepted (SessionOptions::intercept_file_choosers).
    std::mutex chooser_mu;
    // Holds window handles. One is added only after the driver accepted the command, so a failed
    // attempt is made again at the next switch to that tab.
    std::set<std::string> chooser_tabs;

    // The wait is the larger of the configured one and the longest limit plus the margin. With a
    // page-load limit of 300000 ms, a margin of 5000 ms and a configured 60000 ms, it is 305000
    // ms.
    Millis command_timeout() const {
        const long long longest = std::max({page_load_ms.load(), script_ms.load(), implicit_ms.load()});
        return std::max(options.command_timeout, Millis(longest) + options.limit_margin);
    }
    // Takes the JSON object in the form the driver gets it. A key that is absent or not a number
    // leaves the stored limit unchanged, so an update may name a single limit.
    void note_timeouts(const Json& t) {
        auto take = [&](const char* key, std::atomic<long long>& into) {
            const Json& v = json::get_or_null(t, key);
            if (v.is_number()) into = static_cast<long long>(v.get<double>());
        };
        take("pageLoad", page_load_ms);
        take("script", script_ms);
        take("implicit", implicit_ms);
    }

    // Sends one request to a full address and looks neither at the ended flag nor at the thread's
    // answer limit; call() does both. No transport means ConnectionLost, a 2xx status gives the
    // reply's value, and other statuses give the driver's error.
    Result<Json> raw(std::string_view method, const std::string& url, const Json& body, Millis timeout) const {
        std::string payload;
        // Only a POST carries a body, and the protocol wants a JSON object there even for commands
        // without parameters, hence "{}" for null. Invalid UTF-8 is replaced in the output, where
        // the default handler of dump() would throw.
        if (method == "POST") payload = body.is_null() ? "{}" : body.dump(-1, ' ', false, Json::error_handler_t::replace);
        const auto started = std::chrono::steady_clock::now();
        http::Response resp = channel.send(method, url, method == "POST" ? &payload : nullptr, timeout, std::chrono::seconds(5));
        // The observer runs on the calling thread, for failed requests too, before the reply is
        // judged. It gets the path after the session prefix, such as "/url", or the full address
        // while no prefix exists, and the seconds the request took.
        if (auto observer = command_observer())
            (*observer)(method, !prefix.empty() && url.rfind(prefix, 0) == 0 ? url.substr(prefix.size()) : url,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (!resp.transport_ok()) {
            std::string why = resp.error_kind == http::ErrorKind::Timeout
                                  ? "the driver did not answer within " + std::to_string(timeout.count()) + " ms"
                                  : "the driver cannot be reached: " + resp.error;
            // A dead process explains both a time-out and a refused connection better, so it
            // replaces either wording.
            if (driver_alive && !driver_alive()) why = "the driver process has ended";
            return make_error(ErrorKind::ConnectionLost, why);
        }
        auto parsed = resp.json();
        if (resp.status >= 200 && resp.status < 300) {
            if (!parsed) return make_error(ErrorKind::Unknown, "the driver's reply is not JSON", resp.status);
            // WebDriver wraps results in "value". A success reply without it counts as null, which
            // the string and status helpers accept.
            if (parsed->is_object() && parsed->contains("value")) return (*parsed)["value"];
            return Json(nullptr);
        }
        // An error reply holds an object with "error" and "message" under "value". Indexing a
        // reply that lacks "value" yields null, which fails the object test and leads to the plain
        // HTTP message below.
        if (parsed && parsed->is_object() && (*parsed)["value"].is_object()) {
            const Json& v = (*parsed)["value"];
            std::string code = json::get_string(v, "error", "unknown error");
            std::string message = json::get_string(v, "message");
            return Error{error_kind_of(code), code, message, resp.status};
        }
        // The first 300 bytes are enough to recognise a foreign answer, such as an HTML page,
        // without filling the message with it.
        std::string body_text = resp.body.substr(0, 300);
        return make_error(ErrorKind::Unknown, "HTTP " + std::to_string(resp.status) + " " + body_text, resp.status);
    }

    // The path is relative to the session and starts with a slash, or is empty. A timeout given
    // here replaces the computed one.
    Result<Json> call(std::string_view method, std::string_view path, const Json& body = nullptr,
                      std::optional<Millis> timeout = std::nullopt) const {
        if (ended.load()) return make_error(ErrorKind::InvalidSessionId, "the session has been quit");
        Millis wait = timeout.value_or(command_timeout());
        // The thread's limit can only shorten the wait: 2000 ms turns 305000 into 2000, while a
        // limit above the computed wait changes nothing.
        if (t_answer_limit) wait = std::min(wait, *t_answer_limit);
        return raw(method, prefix + std::string(path), body, wait);
    }

    // For commands whose value carries no information; it is dropped and only success or the error
    // remains.
    Status call_status(std::string_view method, std::string_view path, const Json& body = nullptr) const {
        auto r = call(method, path, body);
        if (!r) return r.error();
        return {};
    }

    // A null value becomes an empty string, and other types that are not strings become their
    // text, so a success always yields a string.
    Result<std::string> call_string(std::string_view method, std::string_view path) const {
        auto r = call(method, path);
        if (!r) return r.error();
        if (r->is_string()) return r->get<std::string>();
        if (r->is_null()) return std::string();
        return json::to_text(*r);
    }

    Result<bool> call_bool(std::string_view path) const {
        auto r = call("GET", path);
        if (!r) return r.error();
        return json::truthy(*r);
    }

    // Success means the value was valid base64. Whether the bytes form a PNG image is not checked.
    Result<std::string> call_png(std::string_view path) const {
        auto r = call("GET", path);
        if (!r) return r.error();
        auto bytes = base64_decode(*r);
        if (!bytes) return make_error(ErrorKind::Unknown, "the screenshot is not base64");
        return std::move(*bytes);
    }

    // The handle shares ownership of this connection, so an element can be used without keeping
    // the Session object at hand.
    Element element(const std::string& id) { return Element(shared_from_this(), id); }
    ScriptValue value(Json j) { return ScriptValue(shared_from_this(), std::move(j)); }

    Result<Element> to_element(const Json& v) {
        if (is_element_reference(v)) return element(v[kElementKey].get<std::string>());
        return make_error(ErrorKind::Unknown, "the reply holds no element reference");
    }
    // Entries that are not element references are skipped, so the result can be shorter than the
    // list in the reply. A value that is not a list is an error, unlike an empty list.
    Result<std::vector<Element>> to_elements(const Json& v) {
        std::vector<Element> out;
        if (!v.is_array()) return make_error(ErrorKind::Unknown, "the reply holds no element list");
        for (const auto& e : v)
            if (is_element_reference(e)) out.push_back(element(e[kElementKey].get<std::string>()));
        return out;
    }

    // A query that finds nothing has waited the implicit wait in force for a first match: that
    // time goes to the pause tally, as the waits the steps ask for do.
    void tally_fruitless_query() const {
        // The tally counts in seconds: an implicit wait of 2500 ms adds 2.5, and one of 0 adds
        // nothing.
        if (const long long ms = implicit_ms.load(); ms > 0) browser_wait::add_paused_seconds(static_cast<double>(ms) / 1000.0);
    }
    // The path decides the scope: "/element" searches the document, "/element/<id>/element"
    // searches from that element.
    Result<Element> find(std::string_view path, const By& by) {
        auto r = call("POST", path, Json{{"using", by.strategy}, {"value", by.value}});
        if (!r) {
            // Other errors, such as an invalid selector, do not show that the wait ran its full
            // length, so they are not tallied.
            if (r.error().kind == ErrorKind::NoSuchElement) tally_fruitless_query();
            return r.error();
        }
        return to_element(*r);
    }
    // Finding nothing is a success with an empty vector here, whereas find() reports
    // NoSuchElement. The tally therefore looks at the size and not at an error.
    Result<std::vector<Element>> find_all(std::string_view path, const By& by) {
        auto r = call("POST", path, Json{{"using", by.strategy}, {"value", by.value}});
        if (!r) return r.error();
        auto found = to_elements(*r);
        if (found && found->empty()) tally_fruitless_query();
        return found;
    }

    // The path chooses between the synchronous and the asynchronous form. The result keeps the
    // connection with it, so that references inside it can be turned back into elements.
    Result<ScriptValue> script(std::string_view path, std::string_view source, const std::vector<Arg>& args) {
        Json list = Json::array();
        for (const auto& a : args) list.push_back(a.json());
        auto r = call("POST", path, Json{{"script", std::string(source)}, {"args", std::move(list)}});
        if (!r) return r.error();
        return value(std::move(*r));
    }
};

}  // namespace detail

namespace {

// The answer of an element that has no connection or no id; no request is sent for it.
Error no_element() { return make_error(ErrorKind::NoSuchElement, "empty element handle"); }

}  // namespace

// ---- By ----

By By::xpath(std::string expression) { return By{"xpath", std::move(expression)}; }
By By::css(std::string selector) { return By{"css selector", std::move(selector)}; }
// An attribute selector with a quoted value takes ids that "#" would need identifier escapes for,
// such as 1a or a.b. The text a"b gives [id="a\"b"].
By By::id(std::string_view id) { return By{"css selector", "[id=\"" + css_string_escape(id) + "\"]"}; }
By By::name(std::string_view name) { return By{"css selector", "[name=\"" + css_string_escape(name) + "\"]"}; }
// The ~= operator compares whole words of the class list: btn matches class="btn primary" but not
// class="btn-lg". A name that itself contains a space matches nothing.
By By::class_name(std::string_view class_name) {
    return By{"css selector", "[class~=\"" + css_string_escape(class_name) + "\"]"};
}
By By::tag_name(std::string name) { return By{"tag name", std::move(name)}; }
By By::link_text(std::string text) { return By{"link text", std::move(text)}; }
By By::partial_link_text(std::string text) { return By{"partial link text", std::move(text)}; }
std::string By::describe() const { return strategy + "=" + value; }

// ---- Element ----

Json Element::reference() const { return Json{{kElementKey, id_}}; }

// An id has meaning only within its session, so equal ids on two different connections are
// different elements.
bool Element::operator==(const Element& other) const { return id_ == other.id_ && conn_ == other.conn_; }

// Returns from the enclosing method before an address with an empty id is built. It relies on the
// error converting to whichever result type that method returns.
#define QW_ELEMENT_GUARD \
    if (!conn_ || id_.empty()) return no_element()

// The context element does not confine every XPath: one that starts with // searches the whole
// document, while .// stays below this element.
Result<Element> Element::find(const By& by) const {
    QW_ELEMENT_GUARD;
    return conn_->find("/element/" + id_ + "/element", by);
}

Result<std::vector<Element>> Element::find_all(const By& by) const {
    QW_ELEMENT_GUARD;
    return conn_->find_all("/element/" + id_ + "/elements", by);
}

namespace {

// The checks of a WebDriver element click, done in the page in one go. The element must be shown
// (opacity does not count), have a size and not be cut off by a box that does not scroll. A page
// still moving it (a smooth scroll under way, an opening animation) is let finish first, judged
// frame to frame; after motion it must also hold still a moment longer, for the hover effects
// the browser fires under a resting pointer once a scroll ends. Then it is scrolled into view, in
// every scrolling box, by the least distance (one in view stays), and the centre of its visible
// part must hit the element itself.
//
// The answer is that point, an error as the driver words it, or "native" where the driver's own
// click does more than pointer events (options of a list box, image map areas, file inputs, and
// elements in frames, whose points the driver maps itself). With a point, a guard stays in the
// page for the press that follows: a press that lands on another element after all (the page
// moved in between) is kept from that element; a press on the element whose release lands on
// something else, because the page moved the element away or laid something over it (a hover
// menu the resting pointer opened) in between, makes no click (the browser would give it to an
// element both have in common); and the answer to kClickLanded says so.
constexpr const char* kClickCheck = R"JS(
const e = arguments[0], done = arguments[arguments.length - 1];
const doc = e.ownerDocument, win = doc.defaultView, tag = e.localName;
if (!win || win !== win.top || tag === 'option' || tag === 'optgroup' || tag === 'area' ||
    (tag === 'input' && String(e.type).toLowerCase() === 'file')) return done('native');
const markup = (n) => {
  if (!n || n.nodeType !== 1) return String(n);
  let t = n.cloneNode(false).outerHTML;
  const close = '</' + n.localName + '>';
  if (n.childNodes.length && t.endsWith(close)) t = t.slice(0, -close.length) + '...' + close;
  return t;
};
const within = (n) => { for (; n; n = n.parentNode || n.host) if (n === e) return true; return false; };
const refuse = (why) => done({error: 'element not interactable', message: why});
const boxOf = (n) => n.getClientRects()[0] || n.getBoundingClientRect();
const where = () => { const r = boxOf(e); return r.left + ',' + r.top + ',' + r.width + ',' + r.height; };
const sized = (n) => { const r = n.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
const guard = () => {
  const events = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click'];
  const g = {state: 'armed', other: '', when: ''};
  const stray = (ev, when) => { g.state = 'stray'; g.other = markup(ev.target); g.when = when; };
  // The element is still laid out on the page. One its own press hid or removed takes the
  // release elsewhere by its own doing; one still there that lost the release to another element
  // (it moved away, or something now lies over it) gets no click.
  const present = () => e.isConnected && e.getClientRects().length > 0;
  const on = (ev) => {
    if (!ev.isTrusted) return;
    const down = ev.type === 'pointerdown' || ev.type === 'mousedown';
    if (g.state === 'armed') {
      if (!down) return;
      if (within(ev.target)) { g.state = 'pressed'; return; }
      stray(ev, 'press');
    } else if (g.state === 'pressed') {
      if (down) return;
      if (within(ev.target) || !present()) {
        if (ev.type === 'click' || ev.type === 'mouseup') g.off('hit');
        return;
      }
      // Pressed on the element, released on another: the release is the page's, but the click
      // the browser makes of the two goes to neither.
      stray(ev, 'release');
    }
    // A stray press is kept from the page whole; a stray release reaches it (the page's own press
    // ends), and only the click the browser makes of it is kept.
    if (ev.type === 'mouseup') win.setTimeout(() => g.off(), 0);
    if (g.when === 'release' && ev.type !== 'click') return;
    ev.preventDefault();
    ev.stopImmediatePropagation();
    if (ev.type === 'click') g.off();
  };
  g.off = (state) => {
    if (state) g.state = state;
    for (const t of events) win.removeEventListener(t, on, true);
  };
  for (const t of events) win.addEventListener(t, on, true);
  win.setTimeout(() => g.off(), 3000);
  if (win.__quorrelClick) win.__quorrelClick.off();
  win.__quorrelClick = g;
};
const check = () => {
  if (!e.isConnected) return done({error: 'stale element reference', message: 'the element left the document'});
  if (e.checkVisibility && !e.checkVisibility({visibilityProperty: true})) return refuse('element is not shown');
  if (!sized(e) && !Array.prototype.some.call(e.querySelectorAll('*'), sized)) return refuse('element has zero size');
  let r = boxOf(e);
  for (let n = e.parentElement; n && n !== doc.body && n !== doc.documentElement; n = n.parentElement) {
    const st = win.getComputedStyle(n);
    const clipX = st.overflowX === 'hidden' || st.overflowX === 'clip';
    const clipY = st.overflowY === 'hidden' || st.overflowY === 'clip';
    if (!clipX && !clipY) continue;
    const c = n.getBoundingClientRect();
    if ((clipX && (r.right <= c.left || r.left >= c.right)) || (clipY && (r.bottom <= c.top || r.top >= c.bottom)))
      return refuse('element is hidden by the overflow of ' + markup(n));
  }
  e.scrollIntoView({block: 'nearest', inline: 'nearest', behavior: 'instant'});
  r = boxOf(e);
  const vw = win.innerWidth, vh = win.innerHeight;
  const left = Math.max(0, r.left), right = Math.min(vw, r.right);
  const top = Math.max(0, r.top), bottom = Math.min(vh, r.bottom);
  if (right <= left || bottom <= top) return refuse('element is not in view');
  const x = Math.floor((left + right) / 2), y = Math.floor((top + bottom) / 2);
  let hit = doc.elementFromPoint(x, y);
  while (hit && hit.shadowRoot) {
    const inner = hit.shadowRoot.elementFromPoint(x, y);
    if (!inner || inner === hit) break;
    hit = inner;
  }
  if (within(hit)) {
    guard();
    return done([x, y]);
  }
  done({error: 'element click intercepted', message: 'Element ' + markup(e) + ' is not clickable at point (' + x +
        ', ' + y + '). Other element would receive the click: ' + markup(hit)});
};
// Up to two seconds for the element to hold still; one that never does is checked where it is.
// A page that draws no frames (a minimised window) is looked at on a timer instead.
const until = performance.now() + 2000;
const frame = (next) => {
  let ran = false;
  const once = () => { if (!ran) { ran = true; next(); } };
  win.requestAnimationFrame(once);
  win.setTimeout(once, 100);
};
let last = where(), moved = false;
const settle = () => frame(() => {
  const now = e.isConnected ? where() : last;
  if (now !== last && performance.now() < until) {
    last = now;
    moved = true;
    return settle();
  }
  if (!moved) return check();
  moved = false;
  win.setTimeout(settle, 150);
});
settle();
)JS";

// Where the press of the pointer chain landed: "hit", "stray" with the element that got it
// instead and whether the page moved before the press or before the release, or "armed" when no
// press came by (a page that stops the events itself). The guard is gone afterwards either way.
constexpr const char* kClickLanded = R"JS(
const g = window.__quorrelClick;
if (!g) return null;
delete window.__quorrelClick;
g.off();
return [g.state, g.other, g.when];
)JS";

}  // namespace

// The driver's own element click runs a dozen page scripts of its own before the mouse events,
// each several round trips to the page. The same checks as one script, the click as one pointer
// chain and a look at where its press landed make fewer round trips, with the same events,
// scrolling and errors; and a press the page moved away from the element reaches nothing else.
Status Element::click() const {
    QW_ELEMENT_GUARD;
    // The asynchronous form is needed because the script waits for animation frames. It answers
    // through the callback that the driver appends as the last argument, and the session's script
    // limit applies to it.
    auto checked = conn_->call("POST", "/execute/async",
                               Json{{"script", kClickCheck}, {"args", Json::array({reference()})}});
    if (!checked) return checked.error();
    const Json& answer = *checked;
    // An object is a refusal. Its "error" field uses the driver's own words, so the common table
    // maps it, and callers see the same kinds as from the driver's click.
    if (answer.is_object()) {
        const std::string code = json::get_string(answer, "error", "unknown error");
        // The status is 0 because the HTTP request itself succeeded; the refusal is the script's
        // result.
        return Error{error_kind_of(code), code, json::get_string(answer, "message"), 0};
    }
    // The string "native" ends up here, as would an answer of another shape: only a pair of
    // numbers is taken as a point.
    if (!answer.is_array() || answer.size() != 2 || !answer[0].is_number() || !answer[1].is_number())
        return conn_->call_status("POST", "/element/" + id_ + "/click");
    // The script floors the centre of the visible part, so these are whole numbers: a part from
    // 100 to 181 gives 140. They count from the viewport's corner, which is the origin that
    // move_to_point uses.
    const int x = answer[0].get<int>(), y = answer[1].get<int>();
    Actions press;
    // The chain is built without a Session, so it has to be given the connection by hand;
    // perform() refuses a chain without one.
    press.conn_ = conn_;
    if (Status pressed = press.move_to_point(x, y).click().perform(); !pressed) return pressed;
    // A click that navigated, or opened an alert, leaves no guard to read: it reached its page.
    auto landed = conn_->call("POST", "/execute/sync", Json{{"script", kClickLanded}, {"args", Json::array()}});
    // Only "stray" makes the click fail. The states "hit" and "armed", a null answer and a failed
    // read count as success, because the pointer chain has been carried out by then.
    if (landed && landed->is_array() && landed->size() == 3 && (*landed)[0] == "stray") {
        const std::string other = (*landed)[1].is_string() ? (*landed)[1].get<std::string>() : std::string();
        const std::string at = "Element is not clickable at point (" + std::to_string(x) + ", " + std::to_string(y) + "): ";
        // The third entry tells the two cases apart: with "release" the element did get the press
        // but no click followed, otherwise not even the press reached it.
        if ((*landed)[2] == "release")
            return make_error(ErrorKind::ElementClickIntercepted,
                              at + "the page moved or covered it while it was pressed. Other element would receive the release: " +
                                  other + " (the click kept from everything)");
        return make_error(ErrorKind::ElementClickIntercepted,
                          at + "the page moved. Other element would receive the click: " + other + " (kept from it)");
    }
    return {};
}

Status Element::clear() const {
    QW_ELEMENT_GUARD;
    return conn_->call_status("POST", "/element/" + id_ + "/clear");
}

// The text goes as one string. Special keys are sent in the same string as the private-use
// characters WebDriver assigns to them, such as U+E007 for Enter.
Status Element::send_keys(std::string_view text) const {
    QW_ELEMENT_GUARD;
    return conn_->call_status("POST", "/element/" + id_ + "/value", Json{{"text", std::string(text)}});
}

// Separates a missing attribute (nullopt) from one that is present but empty (an empty string).
Result<std::optional<std::string>> Element::attribute(std::string_view name) const {
    QW_ELEMENT_GUARD;
    // Encoding keeps a slash or question mark in the name from changing the path of the request.
    auto r = conn_->call("GET", "/element/" + id_ + "/attribute/" + http::url_encode(name));
    if (!r) return r.error();
    if (r->is_null()) return std::optional<std::string>();
    if (r->is_string()) return std::optional<std::string>(r->get<std::string>());
    return std::optional<std::string>(json::to_text(*r));
}

// Gives the JSON value unconverted, so numbers, booleans, null and element references keep their
// type.
Result<Json> Element::property(std::string_view name) const {
    QW_ELEMENT_GUARD;
    return conn_->call("GET", "/element/" + id_ + "/property/" + http::url_encode(name));
}

Result<std::string> Element::css_value(std::string_view name) const {
    QW_ELEMENT_GUARD;
    return conn_->call_string("GET", "/element/" + id_ + "/css/" + http::url_encode(name));
}

Result<std::string> Element::text() const {
    QW_ELEMENT_GUARD;
    return conn_->call_string("GET", "/element/" + id_ + "/text");
}

Result<std::string> Element::tag_name() const {
    QW_ELEMENT_GUARD;
    return conn_->call_string("GET", "/element/" + id_ + "/name");
}

// Keeps fractions, unlike the window rectangle. A member that is missing or not a number reads as
// 0, and so does the whole rectangle when the reply is not an object.
Result<Rect> Element::rect() const {
    QW_ELEMENT_GUARD;
    auto r = conn_->call("GET", "/element/" + id_ + "/rect");
    if (!r) return r.error();
    auto num = [&](const char* k) { return r->contains(k) && (*r)[k].is_number() ? (*r)[k].get<double>() : 0.0; };
    return Rect{num("x"), num("y"), num("width"), num("height")};
}

Result<bool> Element::displayed() const {
    QW_ELEMENT_GUARD;
    return conn_->call_bool("/element/" + id_ + "/displayed");
}

Result<bool> Element::enabled() const {
    QW_ELEMENT_GUARD;
    return conn_->call_bool("/element/" + id_ + "/enabled");
}

Result<bool> Element::selected() const {
    QW_ELEMENT_GUARD;
    return conn_->call_bool("/element/" + id_ + "/selected");
}

Result<std::string> Element::screenshot_png() const {
    QW_ELEMENT_GUARD;
    return conn_->call_png("/element/" + id_ + "/screenshot");
}

#undef QW_ELEMENT_GUARD

// ---- script values ----

Arg::Arg(const std::vector<Element>& elements) : json_(Json::array()) {
    // The driver turns each reference back into its DOM node before the script runs. An empty
    // vector stays an empty array and does not become null.
    for (const auto& e : elements) json_.push_back(e.reference());
}

// Lets the result of one script be an argument of the next; element references nested in it stay
// valid as JSON.
Arg::Arg(const ScriptValue& value) : json_(value.json()) {}

bool ScriptValue::is_element() const { return is_element_reference(json_); }

// Without a connection the reference could not be used for commands, so it counts as no element.
std::optional<Element> ScriptValue::element() const {
    if (!conn_ || !is_element_reference(json_)) return std::nullopt;
    return Element(conn_, json_[kElementKey].get<std::string>());
}

// Skips entries that are not elements, so a position here may differ from the position in the
// script's array. Use items() or at() where positions matter.
std::vector<Element> ScriptValue::elements() const {
    std::vector<Element> out;
    if (!conn_ || !json_.is_array()) return out;
    for (const auto& e : json_)
        if (is_element_reference(e)) out.push_back(Element(conn_, e[kElementKey].get<std::string>()));
    return out;
}

// A missing key, or a value that is not an object, gives a null value and not an error. Lookups
// can therefore be chained, as in value["a"]["b"], and tested once at the end.
ScriptValue ScriptValue::operator[](std::string_view key) const {
    if (json_.is_object()) {
        auto it = json_.find(std::string(key));
        if (it != json_.end()) return ScriptValue(conn_, *it);
    }
    return ScriptValue(conn_, nullptr);
}

// An index past the end gives a null value, in the same way as a missing key.
ScriptValue ScriptValue::at(size_t index) const {
    if (json_.is_array() && index < json_.size()) return ScriptValue(conn_, json_[index]);
    return ScriptValue(conn_, nullptr);
}

// Counts array entries or object members. A string, a number or null has size 0.
size_t ScriptValue::size() const { return (json_.is_array() || json_.is_object()) ? json_.size() : 0; }

// For an object, the values come without their keys.
std::vector<ScriptValue> ScriptValue::items() const {
    std::vector<ScriptValue> out;
    if (json_.is_array() || json_.is_object())
        for (const auto& v : json_) out.push_back(ScriptValue(conn_, v));
    return out;
}

bool ScriptValue::truthy() const { return json::truthy(json_); }

// Strings come without quotes and null as empty text. Other values become compact JSON, so the
// array [1,2] gives "[1,2]".
std::string ScriptValue::text() const {
    if (json_.is_null()) return "";
    if (json_.is_string()) return json_.get<std::string>();
    return json_.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- actions ----

Actions& Actions::add(Tick t) {
    // A tick holds the action of at most one device. That keeps the order of the calls across
    // mouse, keyboard and wheel, since to_json() lets the other devices pause meanwhile.
    ticks_.push_back(std::move(t));
    return *this;
}

// The origin is "viewport", "pointer" for the current position, or an element reference; with an
// element, x and y count from its centre. The duration is fixed when the move is added.
Json Actions::pointer_move(Json origin, int x, int y, long long duration) const {
    Json move{{"type", "pointerMove"}, {"duration", duration}, {"x", x}, {"y", y}};
    move["origin"] = std::move(origin);
    return move;
}

// Offsets of 0 aim at the middle of the element, not at its top left corner.
Actions& Actions::move_to(const Element& element, int dx, int dy) {
    return add({pointer_move(element.reference(), dx, dy, move_ms_), nullptr, nullptr, 0});
}

Actions& Actions::move_to_point(int x, int y) { return add({pointer_move("viewport", x, y, move_ms_), nullptr, nullptr, 0}); }

Actions& Actions::move_by(int dx, int dy) { return add({pointer_move("pointer", dx, dy, move_ms_), nullptr, nullptr, 0}); }

// The enumerator's number is sent as it stands, so the enum has to follow WebDriver's numbering: 0
// left, 1 middle, 2 right.
Actions& Actions::press(MouseButton button) {
    return add({Json{{"type", "pointerDown"}, {"button", static_cast<int>(button)}}, nullptr, nullptr, 0});
}

Actions& Actions::release(MouseButton button) {
    return add({Json{{"type", "pointerUp"}, {"button", static_cast<int>(button)}}, nullptr, nullptr, 0});
}

// Two ticks at the pointer's current place; a preceding move decides where that is.
Actions& Actions::click(MouseButton button) { return press(button).release(button); }

Actions& Actions::click(const Element& element) { return move_to(element).click(); }

Actions& Actions::click_at(const Element& element, int dx, int dy) { return move_to(element, dx, dy).click(); }

// Two clicks follow without a pause or a move between them, which is what lets the browser join
// them into a double click.
Actions& Actions::double_click() { return click().click(); }

// Adds five ticks: move to the source, press, a small move, the move to the target, release.
// Nothing happens in the browser until the chain is performed.
Actions& Actions::drag(const Element& from, const Element& to) {
    move_to(from).press();
    // A few intermediate moves, so that drag libraries see a real movement.
    const long long saved = move_ms_;
    // The two moves made while the button is down take 50 ms each, whatever duration the caller
    // chose for other moves.
    move_ms_ = 50;
    // Leaves the press point by a few pixels first, since drag code commonly waits for a small
    // movement before it starts a drag.
    move_by(3, 3);
    move_to(to, 0, 0);
    // Puts the caller's duration back, so moves added after the drag are not affected.
    move_ms_ = saved;
    return release();
}

Actions& Actions::drag_by(const Element& from, int dx, int dy) {
    move_to(from).press();
    const long long saved = move_ms_;
    move_ms_ = 50;
    // The second move takes the remainder, so an odd distance is not cut short: 7 splits into 3
    // and 4, and -7 into -3 and -4.
    move_by(dx / 2, dy / 2);
    move_by(dx - dx / 2, dy - dy / 2);
    move_ms_ = saved;
    return release();
}

// The key stays down until a matching key_up, also across later ticks, so a modifier can be held
// while other actions follow.
Actions& Actions::key_down(std::string_view key) {
    return add({nullptr, Json{{"type", "keyDown"}, {"value", std::string(key)}}, nullptr, 0});
}

Actions& Actions::key_up(std::string_view key) {
    return add({nullptr, Json{{"type", "keyUp"}, {"value", std::string(key)}}, nullptr, 0});
}

Actions& Actions::type(std::string_view text) {
    // One key per Unicode character (UTF-8 sequences kept whole).
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length: 0xC3 starts two bytes, 0xE2 three and 0xF0 four. A stray
        // continuation byte counts as one, so the loop always advances.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // substr stops at the end of the text. A sequence cut off there gives a shorter piece, and
        // the step below then passes the end and stops the loop.
        std::string_view ch = text.substr(i, len);
        // Two ticks per character, so "ab" adds four. Modifiers pressed earlier in the chain stay
        // held meanwhile.
        key_down(ch).key_up(ch);
        i += len;
    }
    return *this;
}

// The wheel turns over the middle of the element, since x and y are offsets of 0 from there. A
// positive dy scrolls down.
Actions& Actions::scroll(const Element& over, int dx, int dy) {
    Json s{{"type", "scroll"}, {"x", 0}, {"y", 0}, {"deltaX", dx}, {"deltaY", dy}, {"duration", 0}};
    s["origin"] = over.reference();
    return add({nullptr, nullptr, std::move(s), 0});
}

// The same wheel action at a viewport position, where x and y count from the top left corner.
Actions& Actions::scroll_at(int x, int y, int dx, int dy) {
    Json s{{"type", "scroll"}, {"x", x}, {"y", y}, {"deltaX", dx}, {"deltaY", dy}, {"duration", 0}, {"origin", "viewport"}};
    return add({nullptr, nullptr, std::move(s), 0});
}

// A tick in which no device acts. Its duration is the one that to_json() writes for each source
// and perform() adds to the pause tally.
Actions& Actions::pause(Millis duration) { return add({nullptr, nullptr, nullptr, duration.count()}); }

// Affects moves added afterwards; ticks already in the chain keep the duration they were built
// with.
Actions& Actions::move_duration(Millis duration) {
    move_ms_ = duration.count();
    return *this;
}

// Turns the ticks into one action list per device in use. A mouse press followed by a key press
// becomes pointer [down, pause] and key [pause, keyDown]; a device that does nothing is left out.
Json Actions::to_json() const {
    bool use_pointer = false, use_key = false, use_wheel = false;
    for (const auto& t : ticks_) {
        use_pointer |= !t.pointer.is_null();
        use_key |= !t.key.is_null();
        use_wheel |= !t.wheel.is_null();
    }
    // A chain of pauses alone still needs one source to carry them.
    if (!use_pointer && !use_key && !use_wheel && !ticks_.empty()) use_pointer = true;
    // A tick lasts as long as its longest action, so the pause of 0 ms given to idle devices does
    // not cut a slower move short.
    auto pause = [](long long ms) { return Json{{"type", "pause"}, {"duration", ms}}; };
    Json sources = Json::array();
    // The member pointer selects which device's column of the ticks is written. The lists all come
    // out as long as the chain, because the driver pairs entries by index: entry i of each list
    // runs in tick i.
    auto build = [&](const char* type, const char* id, Json Tick::*member) {
        // The ids are the same in each chain. WebDriver keeps input state per id, so a button or
        // key held at the end of one chain can be released by the next.
        Json source{{"type", type}, {"id", id}};
        if (std::string_view(type) == "pointer") source["parameters"] = Json{{"pointerType", "mouse"}};
        Json list = Json::array();
        for (const auto& t : ticks_) list.push_back((t.*member).is_null() ? pause(t.pause_ms) : t.*member);
        source["actions"] = std::move(list);
        sources.push_back(std::move(source));
    };
    if (use_pointer) build("pointer", "mouse", &Tick::pointer);
    if (use_key) build("key", "keyboard", &Tick::key);
    if (use_wheel) build("wheel", "wheel", &Tick::wheel);
    return Json{{"actions", std::move(sources)}};
}

// Leaves the ticks in place, so the same chain can be performed again.
Status Actions::perform() const {
    if (!conn_) return make_error(ErrorKind::InvalidSessionId, "the action chain belongs to no session");
    // Nothing to do counts as success and costs no request.
    if (ticks_.empty()) return {};
    Status done = conn_->call_status("POST", "/actions", to_json());
    // Only pauses that were asked for are tallied, and only once the chain has run: pauses of 200
    // and 300 ms add 0.5 s, while move durations add nothing.
    if (done) {
        long long paused_ms = 0;
        for (const auto& t : ticks_) paused_ms += t.pause_ms;
        browser_wait::add_paused_seconds(static_cast<double>(paused_ms) / 1000.0);
    }
    return done;
}

// ---- options ----

Json ChromeOptions::capabilities() const {
    Json chrome = Json::object();
    Json arg_list = Json::array();
    if (!user_data_dir.empty()) {
        // A relative directory is resolved here, against this process's working directory and not
        // the one the browser runs in. If that fails, the path goes out as given; the error code
        // variant does not throw.
        std::error_code ec;
        fs::path abs = fs::absolute(user_data_dir, ec);
        arg_list.push_back("--user-data-dir=" + (ec ? user_data_dir : abs.lexically_normal()).string());
    }
    for (const auto& a : args) arg_list.push_back(a);
    chrome["args"] = std::move(arg_list);
    if (!binary.empty()) chrome["binary"] = binary.string();
    if (!exclude_switches.empty()) chrome["excludeSwitches"] = exclude_switches;
    // An optional with three states: unset sends nothing, while an explicit false does reach the
    // driver.
    if (use_automation_extension) chrome["useAutomationExtension"] = *use_automation_extension;
    if (prefs.is_object() && !prefs.empty()) chrome["prefs"] = prefs;
    // Applied last, so a key here replaces what was set above. An "args" entry, for example,
    // replaces the whole list, including the profile directory.
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) chrome[it.key()] = it.value();
    Json caps{{"browserName", "chrome"}};
    if (!page_load_strategy.empty()) caps["pageLoadStrategy"] = page_load_strategy;
    // ChromeDriver reads browser settings from this vendor-prefixed key; WebDriver demands a
    // prefix with a colon for capabilities outside the standard.
    caps["goog:chromeOptions"] = std::move(chrome);
    return caps;
}

// ---- ChromeDriver ----

struct ChromeDriver::Impl {
    std::unique_ptr<platform::ChildProcess> child;
    // Guards the child handle and the stopped flag.
    std::mutex mu;
    // Set at the beginning of a stop and not taken back, so the shutdown sequence runs at most
    // once.
    bool stopped = false;
};

namespace {

// ChromeDriver asked for port 0 takes a free IPv6 port and then binds the same number on IPv4,
// which another program may hold at that moment: the driver then exits with "bind() failed" and
// a fresh start picks another port.
bool lost_port_race(const std::string& output) {
    return output.find("Address already in use") != std::string::npos ||
           output.find("port not available") != std::string::npos;
}

// Counts all starts, the first included. They share one deadline, so retries do not lengthen the
// start time-out.
constexpr int kDriverStartAttempts = 3;

}  // namespace

// Works in two phases under one deadline: start the process and read its port from the output,
// then ask /status until the driver is ready. On failure no process is left running.
Result<std::unique_ptr<ChromeDriver>> ChromeDriver::start(const DriverOptions& options) {
    std::vector<std::string> args{"--port=0"};
    if (!options.log_file.empty()) args.push_back("--log-path=" + fs::absolute(options.log_file).string());
    // The caller's arguments come after the ones set here.
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

    platform::ChildOptions co;
    co.pipe_stdout = true;
    // Error output joins the same stream, so the lines that lost_port_race() looks for are seen
    // whichever stream the driver uses.
    co.merge_stderr = true;
    co.new_process_group = options.own_process_group;
    co.end_with_parent_thread = options.end_with_parent_thread;

    // The driver tells the port it picked: "ChromeDriver was started successfully on port N."
    const auto deadline = std::chrono::steady_clock::now() + options.start_timeout;
    std::unique_ptr<platform::ChildProcess> child;
    int port = 0;
    std::string seen;
    for (int attempt = 1; port == 0 && attempt <= kDriverStartAttempts; ++attempt) {
        std::string why;
        // A program that cannot be launched at all is not tried again; the retries are for a lost
        // port.
        child = platform::ChildProcess::start(options.executable, args, co, &why);
        if (!child) return make_error(ErrorKind::DriverNotStarted, why);
        // Holds the output of the current attempt only. Text from an earlier one would make
        // another failure look like a lost port again.
        seen.clear();
        while (port == 0) {
            // Computed anew for each line, so a driver that keeps writing cannot stretch the wait.
            auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            bool eof = false;
            auto line = child->read_line(left, &eof);
            // No line without end of output means the wait ran out; the loop goes back to the
            // deadline test. End of output means the driver has nothing more to say, so this
            // attempt is over.
            if (!line) {
                if (eof) break;
                continue;
            }
            if (options.on_output) options.on_output(*line);
            // Bounds the text kept for the error message. The size is tested before adding, so the
            // last line may take it past 2000.
            if (seen.size() < 2000) seen += *line + "\n";
            auto at = line->find("on port ");
            if (line->find("started successfully") != std::string::npos && at != std::string::npos) {
                try {
                    // "on port " has 8 characters, so the number starts at at + 8. stoi stops at
                    // the first non-digit: "on port 9515." gives 9515.
                    port = std::stoi(line->substr(at + 8));
                } catch (...) {
                    // stoi throws when there are no digits or the number is too large; the line is
                    // then ignored and reading goes on.
                    port = 0;
                }
            }
        }
        if (port > 0) break;
        // The failed process is stopped before the next attempt replaces the handle to it.
        child->stop(Millis(0), Millis(2000));
        // Only a lost port is worth another start, because other failures would most likely
        // repeat, and only while time is left.
        if (!lost_port_race(seen) || std::chrono::steady_clock::now() >= deadline) break;
        diag::debug("ChromeDriver lost its port to another program, starting it again (attempt " +
                    std::to_string(attempt + 1) + ")");
    }
    if (port <= 0) {
        return make_error(ErrorKind::DriverNotStarted, "ChromeDriver did not report its port. Output: " + seen);
    }
    // The pipe has to be read for as long as the driver lives: once its buffer is full, the driver
    // would block on its next line of output.
    child->drain_output(options.on_output);

    // From here the object takes over the process, and its destructor stops it should a later step
    // leave early.
    std::unique_ptr<ChromeDriver> driver(new ChromeDriver());
    // These are read before the child is moved into impl_ below, after which the local handle is
    // empty.
    driver->pid_ = child->pid();
    driver->pgid_ = child->process_group();
    driver->port_ = port;
    driver->impl_ = std::make_unique<Impl>();
    driver->impl_->child = std::move(child);

    // Ready once /status says so.
    http::HttpClient probe;
    while (true) {
        auto r = probe.get(driver->url() + "/status", Millis(2000));
        if (r.ok()) {
            auto j = r.json();
            // Missing members read as null and so as not ready. An answer that is not JSON also
            // leads to another try.
            if (j && json::truthy(json::get_or_null(json::get_or_null(*j, "value"), "ready"))) break;
        }
        // Tested after a probe, so the driver is asked at least once even if finding the port used
        // up the time. A driver that has died ends the wait at once.
        if (std::chrono::steady_clock::now() >= deadline || !driver->running()) {
            driver->stop();
            return make_error(ErrorKind::DriverNotStarted, "ChromeDriver did not become ready");
        }
        std::this_thread::sleep_for(Millis(50));
    }
    diag::debug("ChromeDriver started, pid " + std::to_string(driver->pid_) + ", port " + std::to_string(port));
    return driver;
}

// Does nothing more when stop() was already called.
ChromeDriver::~ChromeDriver() { stop(); }

std::string ChromeDriver::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool ChromeDriver::running() const {
    if (!impl_) return false;
    std::lock_guard<std::mutex> lock(impl_->mu);
    return !impl_->stopped && impl_->child && impl_->child->running();
}

// Goes from gentle to forced: a shutdown request, up to 3000 ms for the process to leave, then a
// stop of whatever remains. Further calls return without effect.
void ChromeDriver::stop() {
    if (!impl_) return;
    // Held for the whole shutdown, so a second stop() or a running() on another thread waits until
    // it is over and then finds the driver stopped.
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    // A process that has already ended cannot answer, so the request and the wait are skipped.
    if (impl_->child && impl_->child->running()) {
        // The driver's own shutdown closes the browsers it started.
        http::HttpClient client;
        (void)client.get(url() + "/shutdown", Millis(5000));
        impl_->child->wait(Millis(3000));
    }
    if (impl_->child) impl_->child->stop(Millis(0), Millis(2000));
    impl_->child.reset();
}

// ---- Session ----

Result<std::unique_ptr<Session>> Session::create_impl(const std::string& driver_url, const ChromeOptions& chrome,
                                                      const SessionOptions& options) {
    // A shared_ptr is required: shared_from_this in the connection throws when no shared_ptr owns
    // it.
    auto conn = std::make_shared<detail::Connection>();
    conn->base = driver_url;
    while (!conn->base.empty() && conn->base.back() == '/') conn->base.pop_back();
    conn->options = options;

    Json caps = chrome.capabilities();
    Json timeouts = Json::object();
    // Only limits the caller gave are sent. For the others the driver's defaults hold, which the
    // connection's starting values mirror.
    if (options.page_load_timeout) timeouts["pageLoad"] = options.page_load_timeout->count();
    if (options.script_timeout) timeouts["script"] = options.script_timeout->count();
    if (options.implicit_wait) timeouts["implicit"] = options.implicit_wait->count();
    if (!timeouts.empty()) caps["timeouts"] = timeouts;
    // Lets command_timeout() reflect the limits from the first command on. If the creation fails,
    // the connection is dropped and the values with it.
    conn->note_timeouts(timeouts);

    // "alwaysMatch" makes the capabilities a demand: a driver that cannot meet them refuses the
    // session. The request has its own wait, as starting a browser takes longer than a usual
    // command.
    auto r = conn->raw("POST", conn->base + "/session", Json{{"capabilities", Json{{"alwaysMatch", caps}}}},
                       options.create_timeout);
    if (!r) return r.error();
    std::string id = json::get_string(*r, "sessionId");
    // A 2xx reply without an id is treated as a failure, since no later command could be
    // addressed.
    if (id.empty()) return make_error(ErrorKind::SessionNotCreated, "the driver answered without a session id");
    conn->session_id = id;
    // From this point call() can build valid addresses; the commands below depend on it.
    conn->prefix = conn->base + "/session/" + id;

    // Once the Session exists, its destructor deletes the session on the driver, also when the
    // caller drops it at once.
    std::unique_ptr<Session> s(new Session());
    s->conn_ = std::move(conn);
    s->capabilities_ = json::get_or_null(*r, "capabilities");
    // Covers the first tab; further ones follow when switched to. A failure does not spoil the
    // session, and intercept_file_chooser() logs it when its command fails.
    if (options.intercept_file_choosers) {
        if (auto handle = s->window_handle()) (void)s->intercept_file_chooser(*handle);
    }
    return s;
}

// For a driver run by someone else: driver_ stays empty, so quitting ends the session but leaves
// the driver process alone.
Result<std::unique_ptr<Session>> Session::create(const std::string& driver_url, const ChromeOptions& chrome,
                                                 const SessionOptions& options) {
    auto s = create_impl(driver_url, chrome, options);
    if (s) (*s)->find_browser_pid();
    return s;
}

Result<std::unique_ptr<Session>> Session::start(const ChromeOptions& chrome, const DriverOptions& driver,
                                                const SessionOptions& options) {
    auto d = ChromeDriver::start(driver);
    if (!d) return d.error();
    // Uses create_impl and not create, because the search for the browser process can use the
    // driver's pid only after driver_ has been set.
    auto s = create_impl((*d)->url(), chrome, options);
    if (!s) {
        (*d)->stop();
        return s.error();
    }
    (*s)->driver_ = std::shared_ptr<ChromeDriver>(std::move(*d));
    // Elements may outlive their session; the check must not outlive the driver object.
    std::weak_ptr<ChromeDriver> weak = (*s)->driver_;
    (*s)->conn_->driver_alive = [weak] {
        // A handle that can no longer be locked means the driver object is gone, and counts as a
        // driver that has ended.
        auto driver = weak.lock();
        return driver && driver->running();
    };
    (*s)->find_browser_pid();
    return s;
}

// Takes the pid from the capability "goog:processID" if the driver reports it, otherwise from the
// list of processes. The latter works only for an owned driver, whose pid is known.
void Session::find_browser_pid() {
    int pid = 0;
    const Json& p = json::get_or_null(capabilities_, "goog:processID");
    if (p.is_number_integer()) pid = p.get<int>();
    if (pid <= 0 && driver_) {
        // The driver's child that is not one of Chrome's helper processes.
        for (const auto& proc : platform::list_processes()) {
            // Direct children only; processes started by the browser itself have another parent.
            if (proc.ppid != driver_->pid()) continue;
            // Chrome starts its helper processes with a switch such as --type=renderer, while the
            // main browser process has none.
            bool helper = false;
            for (const auto& a : proc.cmdline)
                if (a.rfind("--type=", 0) == 0) helper = true;
            if (!helper) {
                pid = proc.pid;
                break;
            }
        }
    }
    if (pid > 0) {
        if (auto info = platform::process_info(pid)) {
            // The pid and the command line are stored together, because quit() needs both to
            // recognise the process later. If the process cannot be looked up, neither is set.
            browser_pid_ = pid;
            browser_cmdline_ = info->cmdline;
        }
    }
}

// A destructor cannot report failure; call quit() beforehand where the result matters.
Session::~Session() { (void)quit(); }

// The first call does the work and returns the outcome of deleting the session. Later calls return
// success, even if that first one failed.
Status Session::quit() {
    // Held to the end, so a second thread returns only after the shutdown is complete.
    std::lock_guard<std::mutex> lock(quit_mu_);
    if (quit_done_) return {};
    quit_done_ = true;
    Status result;
    // The flag is raised before the request, so elements used on other threads are refused while
    // the session is being deleted. exchange() lets a single caller through.
    if (conn_ && !conn_->ended.exchange(true)) {
        // Goes to raw() because call() would refuse an ended session.
        auto r = conn_->raw("DELETE", conn_->prefix, nullptr, Millis(30000));
        if (!r) result = r.error();
    }
    if (driver_) {
        // Runs even when deleting the session failed, since the driver's shutdown is the second
        // chance for the browser to close.
        driver_->stop();
        // Chrome normally left with the session or with the driver; make sure of it.
        if (browser_pid_ > 0) {
            // Pids are reused. The command line must still match the one stored at the start, or a
            // foreign process that got the number would be ended.
            auto same = [&] {
                auto info = platform::process_info(browser_pid_);
                return info && info->cmdline == browser_cmdline_ && platform::process_alive(browser_pid_);
            };
            if (same()) {
                platform::terminate_process(browser_pid_, false);
                // The identity is checked again after the wait, since the pid may have changed
                // hands in those 3000 ms. Only then is the process ended with the second flag set
                // to true.
                if (!platform::wait_process_exit(browser_pid_, Millis(3000)) && same())
                    platform::terminate_process(browser_pid_, true);
            }
        }
    }
    return result;
}

// Answers from local knowledge without a request. For a driver that is not owned, it stays true
// until quit(), even if that driver is gone.
bool Session::is_open() const {
    if (!conn_ || conn_->ended.load()) return false;
    return !driver_ || driver_->running();
}

const std::string& Session::session_id() const { return conn_->session_id; }
const Json& Session::capabilities() const { return capabilities_; }
std::string Session::browser_version() const { return json::get_string(capabilities_, "browserVersion"); }
std::string Session::driver_url() const { return conn_->base; }
// 0 means the session does not own its driver.
int Session::driver_pid() const { return driver_ ? driver_->pid() : 0; }
int Session::driver_process_group() const { return driver_ ? driver_->process_group() : 0; }
int Session::browser_pid() const { return browser_pid_; }

// -- time-outs --

Result<Timeouts> Session::timeouts() const {
    auto r = conn_->call("GET", "/timeouts");
    if (!r) return r.error();
    auto ms = [&](const char* k) {
        const Json& v = json::get_or_null(*r, k);
        // A limit that is missing or not a number reads as 0 ms.
        return Millis(v.is_number() ? static_cast<long long>(v.get<double>()) : 0);
    };
    return Timeouts{ms("implicit"), ms("pageLoad"), ms("script")};
}

// Asks the driver and not the stored copy, so it costs one round trip.
Result<Millis> Session::implicit_wait() const {
    auto t = timeouts();
    if (!t) return t.error();
    return t->implicit;
}

// The connection's copy changes only after the driver has accepted the limits. Raising the script
// limit to 600000 ms thus lifts the wait for later commands to at least that plus the margin.
Status Session::set_timeouts(const Json& limits) const {
    auto st = conn_->call_status("POST", "/timeouts", limits);
    if (st) conn_->note_timeouts(limits);
    return st;
}

Status Session::set_implicit_wait(Millis wait) const { return set_timeouts(Json{{"implicit", wait.count()}}); }

Status Session::set_script_timeout(Millis timeout) const { return set_timeouts(Json{{"script", timeout.count()}}); }

Status Session::set_page_load_timeout(Millis timeout) const {
    return set_timeouts(Json{{"pageLoad", timeout.count()}});
}

// The computed wait, without regard to an AnswerLimit in force on the calling thread.
Millis Session::command_timeout() const { return conn_->command_timeout(); }

// -- navigation --

Status Session::navigate(const std::string& url) const { return conn_->call_status("POST", "/url", Json{{"url", url}}); }
Result<std::string> Session::current_url() const { return conn_->call_string("GET", "/url"); }
Result<std::string> Session::title() const { return conn_->call_string("GET", "/title"); }
Status Session::back() const { return conn_->call_status("POST", "/back"); }
Status Session::forward() const { return conn_->call_status("POST", "/forward"); }
Status Session::refresh() const { return conn_->call_status("POST", "/refresh"); }
Result<std::string> Session::page_source() const { return conn_->call_string("GET", "/source"); }

// -- elements --

Result<Element> Session::find(const By& by) const { return conn_->find("/element", by); }
Result<std::vector<Element>> Session::find_all(const By& by) const { return conn_->find_all("/elements", by); }

// An error arises when the reply holds no element reference, as well as when the command fails.
Result<Element> Session::active_element() const {
    auto r = conn_->call("GET", "/element/active");
    if (!r) return r.error();
    return conn_->to_element(*r);
}

// -- scripts --

Result<ScriptValue> Session::execute(std::string_view script, const std::vector<Arg>& args) const {
    // The source is the body of a function: it reads its inputs from "arguments" and has to use
    // "return" to give a result.
    return conn_->script("/execute/sync", script, args);
}

// The result is what the script passes to the callback found as its last argument. A script that
// does not call it ends with a script time-out.
Result<ScriptValue> Session::execute_async(std::string_view script, const std::vector<Arg>& args) const {
    return conn_->script("/execute/async", script, args);
}

// -- actions --

Actions Session::actions() const {
    Actions a;
    // Gives the chain the session's connection, so that it can call perform() by itself.
    a.conn_ = conn_;
    return a;
}

// Uses the ticks only and ignores the chain's own connection, so a chain made without a session
// can run here.
Status Session::perform(const Actions& actions) const {
    if (actions.empty()) return {};
    return conn_->call_status("POST", "/actions", actions.to_json());
}

// Releases the keys and buttons still held and forgets the input state, so the next chain starts
// afresh.
Status Session::release_actions() const { return conn_->call_status("DELETE", "/actions"); }

// -- windows --

Result<std::string> Session::window_handle() const { return conn_->call_string("GET", "/window"); }

Result<std::vector<std::string>> Session::window_handles() const {
    auto r = conn_->call("GET", "/window/handles");
    if (!r) return r.error();
    std::vector<std::string> out;
    // A value that is not a list gives an empty result, not an error. WebDriver promises no order
    // of the handles, so a new tab is best found by comparing two lists.
    if (r->is_array())
        for (const auto& h : *r)
            if (h.is_string()) out.push_back(h.get<std::string>());
    return out;
}

Status Session::switch_to_window(const std::string& handle) const {
    auto st = conn_->call_status("POST", "/window", Json{{"handle", handle}});
    // Done after the switch, because a DevTools command goes to the tab that is current. A failure
    // here does not make the switch fail.
    if (st && conn_->options.intercept_file_choosers) (void)intercept_file_chooser(handle);
    return st;
}

// The tab named by the handle has to be the current one: the handle serves as the key for
// remembering, while the command goes to whichever tab is selected.
Status Session::intercept_file_chooser(const std::string& handle) const {
    {
        // The lock is not held during the request. Two threads may then both send it, which only
        // switches the same setting on twice and leaves one entry in the set.
        std::lock_guard lock(conn_->chooser_mu);
        if (conn_->chooser_tabs.contains(handle)) return {};
    }
    // The page then reports a chooser as a DevTools event that nobody shows: no native dialog
    // opens, and files reach the page through its file input.
    auto r = devtools("Page.setInterceptFileChooserDialog", Json{{"enabled", true}});
    if (!r) {
        diag::debug("拦截文件选择框失败: " + r.error().describe());
        return r.error();
    }
    std::lock_guard lock(conn_->chooser_mu);
    conn_->chooser_tabs.insert(handle);
    return {};
}

// Looks up the browser window of the current tab first, since the bounds command needs its id. The
// states are DevTools words: "normal", "minimized", "maximized" or "fullscreen".
Status Session::set_window_state(const std::string& state) const {
    auto w = devtools("Browser.getWindowForTarget");
    if (!w) return w.error();
    auto r = devtools("Browser.setWindowBounds",
                      Json{{"windowId", json::get_or_null(*w, "windowId")}, {"bounds", Json{{"windowState", state}}}});
    if (!r) return r.error();
    return {};
}

// An empty string means the reply had no bounds.
Result<std::string> Session::window_state() const {
    auto w = devtools("Browser.getWindowForTarget");
    if (!w) return w.error();
    const Json& bounds = json::get_or_null(*w, "bounds");
    return bounds.is_object() ? json::get_string(bounds, "windowState") : std::string();
}

// Opening a tab does not select it; commands go to the old one until switch_to_window() is called
// with the returned handle.
Result<std::string> Session::new_tab() const {
    auto r = conn_->call("POST", "/window/new", Json{{"type", "tab"}});
    if (!r) return r.error();
    return json::get_string(*r, "handle");
}

Result<std::string> Session::new_window() const {
    auto r = conn_->call("POST", "/window/new", Json{{"type", "window"}});
    if (!r) return r.error();
    return json::get_string(*r, "handle");
}

// Returns the handles that are left. The closed window stays selected, so switch to one of these
// before the next window command.
Result<std::vector<std::string>> Session::close_window() const {
    auto r = conn_->call("DELETE", "/window");
    if (!r) return r.error();
    std::vector<std::string> out;
    if (r->is_array())
        for (const auto& h : *r)
            if (h.is_string()) out.push_back(h.get<std::string>());
    return out;
}

Result<WindowRect> Session::window_rect() const {
    auto r = conn_->call("GET", "/window/rect");
    if (!r) return r.error();
    return to_window_rect(*r);
}

// Sides not given are left out of the request. The result is the rectangle the window really got,
// which the window system may have limited.
Result<WindowRect> Session::set_window_rect(std::optional<int> x, std::optional<int> y, std::optional<int> width,
                                            std::optional<int> height) const {
    Json body = Json::object();
    if (x) body["x"] = *x;
    if (y) body["y"] = *y;
    if (width) body["width"] = *width;
    if (height) body["height"] = *height;
    auto r = conn_->call("POST", "/window/rect", body);
    if (!r) return r.error();
    return to_window_rect(*r);
}

Result<WindowRect> Session::maximize_window() const {
    auto r = conn_->call("POST", "/window/maximize");
    if (!r) return r.error();
    return to_window_rect(*r);
}

Result<WindowRect> Session::minimize_window() const {
    auto r = conn_->call("POST", "/window/minimize");
    if (!r) return r.error();
    return to_window_rect(*r);
}

Result<WindowRect> Session::fullscreen_window() const {
    auto r = conn_->call("POST", "/window/fullscreen");
    if (!r) return r.error();
    return to_window_rect(*r);
}

// -- frames --

Status Session::switch_to_frame(const Element& frame) const {
    return conn_->call_status("POST", "/frame", Json{{"id", frame.reference()}});
}
// The index counts from 0 among the frames of the current document.
Status Session::switch_to_frame(int index) const {
    return conn_->call_status("POST", "/frame", Json{{"id", index}});
}
Status Session::switch_to_parent_frame() const { return conn_->call_status("POST", "/frame/parent"); }
// A null id selects the top-level document from any depth, whereas the parent command goes up one
// level.
Status Session::switch_to_default_content() const { return conn_->call_status("POST", "/frame", Json{{"id", nullptr}}); }

// -- dialogs --

Result<std::string> Session::alert_text() const { return conn_->call_string("GET", "/alert/text"); }
Status Session::accept_alert() const { return conn_->call_status("POST", "/alert/accept"); }
Status Session::dismiss_alert() const { return conn_->call_status("POST", "/alert/dismiss"); }
// Only fills in the prompt; accept_alert() is still needed to close it with that text.
Status Session::send_alert_text(const std::string& text) const {
    return conn_->call_status("POST", "/alert/text", Json{{"text", text}});
}

// -- cookies --

Result<Json> Session::cookies() const { return conn_->call("GET", "/cookie"); }
// The browser must already show a page of the cookie's domain, or the driver refuses the cookie.
Status Session::add_cookie(const Json& cookie) const { return conn_->call_status("POST", "/cookie", Json{{"cookie", cookie}}); }
Status Session::delete_cookies() const { return conn_->call_status("DELETE", "/cookie"); }
Result<Json> Session::cookie(const std::string& name) const {
    // Encoded because a cookie name may contain characters that have a meaning in an address.
    return conn_->call("GET", "/cookie/" + http::url_encode(name));
}
Status Session::delete_cookie(const std::string& name) const {
    return conn_->call_status("DELETE", "/cookie/" + http::url_encode(name));
}

// -- screenshots --

Result<std::string> Session::screenshot_png() const { return conn_->call_png("/screenshot"); }

// Asks for the size of the whole document and captures that area in one image, without scrolling
// or resizing the window.
Result<std::string> Session::full_page_screenshot_png() const {
    auto metrics = devtools("Page.getLayoutMetrics");
    if (!metrics) return metrics.error();
    // Prefers the size in CSS pixels, the unit of the clip below; "contentSize" is used when a
    // browser does not report it.
    const Json& size = json::get_or_null(*metrics, "cssContentSize").is_object()
                           ? (*metrics)["cssContentSize"]
                           : json::get_or_null(*metrics, "contentSize");
    double w = size.is_object() && size.contains("width") ? size["width"].get<double>() : 0;
    double h = size.is_object() && size.contains("height") ? size["height"].get<double>() : 0;
    Json params{{"format", "png"}, {"captureBeyondViewport", true}};
    // A document of 1280 by 5400 gives a clip of exactly that at scale 1. With no usable size the
    // clip is left out, and the browser chooses the area itself.
    if (w > 0 && h > 0) params["clip"] = Json{{"x", 0}, {"y", 0}, {"width", w}, {"height", h}, {"scale", 1}};
    auto shot = devtools("Page.captureScreenshot", params);
    if (!shot) return shot.error();
    // DevTools puts the image in a "data" member, unlike the WebDriver screenshot, whose value is
    // the base64 text itself; hence no call_png() here.
    auto bytes = base64_decode(json::get_or_null(*shot, "data"));
    if (!bytes) return make_error(ErrorKind::Unknown, "the screenshot is not base64");
    return std::move(*bytes);
}

// -- raw --

Result<Json> Session::command(std::string_view method, std::string_view path, const Json& body) const {
    // The path is relative to the session, such as "/url". A body takes effect with POST only.
    return conn_->call(method, path, body);
}

// Uses ChromeDriver's own extension of the protocol. The command runs against the current tab, and
// its result object is returned as it comes.
Result<Json> Session::devtools(std::string_view command, const Json& params) const {
    return conn_->call("POST", "/goog/cdp/execute", Json{{"cmd", std::string(command)}, {"params", params}});
}

}  // namespace quorrel::webdriver
