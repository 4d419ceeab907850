#pragma once
// Errors and results of the WebDriver client.
//
// Every command answers with a Result<T>: the value, or an Error whose kind callers branch on
// (an element that is gone, a click that landed on an overlay, a driver that died). Page
// problems are ordinary outcomes of browser automation, so they are results, not exceptions.
// Reading value() of a failed result is a programming error and throws BadResultAccess.
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace quorrel::webdriver {

enum class ErrorKind {
    NoSuchElement,            // "no such element"
    StaleElementReference,    // "stale element reference": the element left the document
    ElementClickIntercepted,  // "element click intercepted": another element would get the click
    ElementNotInteractable,   // "element not interactable"
    InvalidSelector,          // "invalid selector": the locator itself is broken
    NoSuchWindow,             // "no such window": the current window was closed
    NoSuchFrame,              // "no such frame"
    NoSuchAlert,              // "no such alert"
    NoSuchCookie,             // "no such cookie"
    InvalidSessionId,         // "invalid session id": the session ended (browser quit or crashed)
    SessionNotCreated,        // "session not created": Chrome could not be started
    Timeout,                  // "timeout": page load or other driver-side time-out
    ScriptTimeout,            // "script timeout": an asynchronous script did not answer in time
    JavascriptError,          // "javascript error": the page script threw
    UnexpectedAlertOpen,      // "unexpected alert open"
    MoveTargetOutOfBounds,    // "move target out of bounds"
    InvalidArgument,          // "invalid argument"
    InvalidElementState,      // "invalid element state"
    ConnectionLost,           // the driver does not answer: process gone, transport failure,
                              // no answer within the command time-out
    DriverNotStarted,         // the ChromeDriver process could not be started
    Unknown,                  // any other error (the W3C code is kept in Error::code)
};

// The W3C error code of a kind ("no such element"); "connection lost" and "driver not started"
// for the client's own kinds.
const char* error_code_of(ErrorKind kind);
// The kind of a W3C error code; Unknown for codes not listed above.
ErrorKind error_kind_of(std::string_view code);

struct Error {
    ErrorKind kind = ErrorKind::Unknown;
    std::string code;     // the W3C code as the driver sent it (or the client's own word)
    std::string message;  // the driver's message, first line kept whole
    int http_status = 0;  // 0 when no HTTP answer arrived

    // "no such element: Unable to locate element ..." for diagnostics.
    std::string describe() const;
};

class BadResultAccess : public std::logic_error {
public:
    explicit BadResultAccess(const Error& e) : std::logic_error("value of a failed result: " + e.describe()) {}
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::move(value)) {}
    Result(Error error) : data_(std::move(error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // True when the command failed with this kind.
    bool is(ErrorKind kind) const { return !ok() && error().kind == kind; }

    T& value() & { check(); return std::get<0>(data_); }
    const T& value() const& { check(); return std::get<0>(data_); }
    T&& value() && { check(); return std::get<0>(std::move(data_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T value_or(T fallback) const& { return ok() ? std::get<0>(data_) : std::move(fallback); }

    // The error; a default Error (kind Unknown, empty texts) when the result is a value.
    const Error& error() const {
        static const Error none{};
        return ok() ? none : std::get<1>(data_);
    }

private:
    void check() const {
        if (!ok()) throw BadResultAccess(std::get<1>(data_));
    }
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    bool is(ErrorKind kind) const { return failed_ && error_.kind == kind; }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

// A command without a value.
using Status = Result<void>;

}  // namespace quorrel::webdriver
