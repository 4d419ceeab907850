/*
 * Turns an uncaught exception or a fatal signal into a text report at a stored path, then lets the
 * process die as usual. Installation copies the path into a static buffer and, once per process,
 * hooks the signals and std::terminate. The terminate route builds its report with strings and
 * streams, while the signal route writes straight to a file descriptor. Both share the path buffer
 * and a flag that keeps the abort after an uncaught exception from overwriting the report already
 * written.
 */
#include "platform/fatal_report.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <typeinfo>

namespace quorrel::platform {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The report path as a C string, readable from a signal handler.
char g_report_path[4096] = {0};
std::atomic<bool> g_terminate_reported{false};
// The handler in force before installation; on_terminate hands over to it after reporting.
std::terminate_handler g_previous_terminate = nullptr;
std::once_flag g_install_once;

// __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. A name it cannot
// decode comes back unchanged.
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return (status == 0 && out) ? std::string(out.get()) : std::string(name);
}

// "module(function+offset) [address]" -> "function+offset [address] (module)", demangled.
std::string tidy_frame(const char* raw) {
    std::string line(raw);
    const auto open = line.find('(');
    // Searching from the parenthesis on keeps a '+' in the module's path from being taken for the
    // offset.
    const auto plus = line.find('+', open == std::string::npos ? 0 : open);
    const auto close = line.find(')', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos || plus == std::string::npos || plus > close) {
        return line;
    }
    // For "./app(_Z3foov+0x1a) [0x4011]" the parts are "./app", "_Z3foov", "+0x1a" and "
    // [0x4011]", which join to "foo()+0x1a [0x4011] (./app)".
    std::string module = line.substr(0, open);
    std::string symbol = line.substr(open + 1, plus - open - 1);
    std::string offset = line.substr(plus, close - plus);
    std::string rest = line.substr(close + 1);
    std::string name = symbol.empty() ? std::string("??") : demangle(symbol.c_str());
    return name + offset + rest + " (" + module + ")";
}

// write() may accept only part of the data, so the loop goes on from where it stopped; an error or
// a zero result drops the rest.
void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV (segmentation fault)";
        case SIGBUS: return "SIGBUS (bus error)";
        case SIGFPE: return "SIGFPE (arithmetic error)";
        case SIGILL: return "SIGILL (illegal instruction)";
        case SIGABRT: return "SIGABRT (abort)";
        default: return "fatal signal";
    }
}

void on_fatal_signal(int sig) {
    // An uncaught exception has already been reported before the runtime aborts.
    if (!(sig == SIGABRT && g_terminate_reported.load()) && g_report_path[0] != '\0') {
        int fd = ::open(g_report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            write_text(fd, "Fatal signal: ");
            write_text(fd, signal_name(sig));
            write_text(fd, "\nStack (innermost first):\n");
            void* frames[128];
            int n = ::backtrace(frames, 128);
            ::backtrace_symbols_fd(frames, n, fd);
            ::close(fd);
        }
    }
    // Default handling: the handler was installed with SA_RESETHAND, so the signal now ends the
    // process as it would have without us.
    ::raise(sig);
}

// Must end the process, since a terminate handler may not return; std::abort() covers a previous
// handler that is absent or comes back.
void on_terminate() {
    std::string report = "Uncaught error: ";
    std::exception_ptr error = std::current_exception();
    report += error ? describe_exception(error) : std::string("std::terminate called without an active exception");
    report += "\nStack (innermost first):\n";
    report += current_stack_trace(1);
    // The stream lives in this block so that it is flushed and closed before the abort, which
    // would not flush it.
    if (g_report_path[0] != '\0') {
        std::ofstream out(g_report_path, std::ios::binary | std::ios::trunc);
        out << report;
    }
    // Has to be set before the previous handler runs: its abort raises SIGABRT, and
    // on_fatal_signal would otherwise truncate the file and lose the exception's text.
    g_terminate_reported = true;
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

}  // namespace

std::string current_stack_trace(int skip) {
    void* frames[128];
    int n = ::backtrace(frames, 128);
    char** symbols = ::backtrace_symbols(frames, n);
    std::ostringstream out;
    int index = 0;
    // Frame 0 is this function itself, hence the 1; on_terminate passes skip = 1 to drop its own
    // frame too. Printed numbers still start at #0.
    for (int i = 1 + skip; i < n; ++i) {
        out << '#' << index++ << ' ' << (symbols ? tidy_frame(symbols[i]) : std::string("??")) << '\n';
    }
    std::free(symbols);
    return out.str();
}

// Rethrowing is the way to get at the object behind an exception_ptr; the catch clauses then sort
// it by type.
std::string describe_exception(const std::exception_ptr& error) {
    if (!error) return "no exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return demangle(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        // Even a thrown int has a type to report here: its line reads "int: unknown exception".
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type ? demangle(type->name()) + ": unknown exception" : std::string("unknown exception");
    }
}

void install_last_resort_handler(const std::filesystem::path& report_file) {
    const std::string path = report_file.string();
    // Runs on every call, unlike the block below, so a later call only changes the path. An empty
    // path turns the reports off, as both handlers test the first byte.
    std::strncpy(g_report_path, path.c_str(), sizeof(g_report_path) - 1);
    g_report_path[sizeof(g_report_path) - 1] = '\0';
    std::call_once(g_install_once, [] {
        // backtrace() loads its unwinder on first use; do that now, not inside a signal handler.
        void* warm[2];
        ::backtrace(warm, 2);
        // A small stack of its own lets the handler run after a stack overflow.
        static char alt_stack[64 * 1024];
        stack_t ss{};
        ss.ss_sp = alt_stack;
        ss.ss_size = sizeof(alt_stack);
        ::sigaltstack(&ss, nullptr);
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        // SA_RESETHAND restores the default action on entry, and SA_NODEFER leaves the signal
        // unblocked, so the raise() at the handler's end takes effect at once. SA_ONSTACK selects
        // the alternate stack.
        sa.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
        for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
        g_previous_terminate = std::set_terminate(on_terminate);
    });
}

}  // namespace quorrel::platform
