#pragma once
// The program's start: the start-up hook of the installed build (certificate-bundle variables
// and the last-resort error report), the guarded start with its trace file and failure box, and
// the order in which the application, the scaling, the widget style, the port choice and the
// main window come up.
#include "app/main_window.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorrel::app {

inline constexpr std::string_view STARTUP_TRACE_FILE = "startup_trace.log";
inline constexpr std::string_view STARTUP_ERROR_FILE = "startup_error.log";
// The certificate bundle installed with the program, below the resource folder.
inline constexpr std::string_view INSTALLED_CA_BUNDLE = "assets/certs/cacert.pem";
// The CA-bundle variables pointed at the bundle: OpenSSL's and libcurl's.
inline constexpr std::array<std::string_view, 2> CA_BUNDLE_VARIABLES = {"SSL_CERT_FILE", "CURL_CA_BUNDLE"};

// The folder of the start-up files: the program's folder when installed, else the working
// folder.
std::filesystem::path startup_files_dir();

// The system's own certificate bundle files, in order of preference.
std::vector<std::filesystem::path> runtime_ca_bundle_candidates();
// Points every variable of CA_BUNDLE_VARIABLES that is not set at the installed bundle (the
// resource folder's INSTALLED_CA_BUNDLE) or, when that is missing, at the first existing
// candidate. Failures are ignored. Returns the bundle used (empty when none).
std::filesystem::path point_ca_bundle_variables(const std::filesystem::path& resource_dir,
                                                const std::vector<std::filesystem::path>& runtime_candidates);

// Per-monitor DPI awareness for the start-up (see enable_windows_dpi_awareness).
void _enable_windows_dpi_awareness();

// The start-up hook: in the installed build only, the CA-bundle variables and the last-resort
// handler writing `startup_error.log` in `files_dir`. A development run skips both.
void run_startup_hook(bool installed_build, const std::filesystem::path& files_dir);

// Appends the text and a line break to startup_trace.log in the folder; never fails.
void _startup_trace(const std::filesystem::path& files_dir, const std::string& text);

struct StartupOptions {
    // startup_trace.log and startup_error.log; empty: startup_files_dir().
    std::filesystem::path files_dir;
    // browser_port.json and the profile folders; empty: app_data_dir().
    std::filesystem::path browser_data_dir;
    // Development run (waits for Enter after a failure); default: the platform's answer.
    std::optional<bool> development_run;
    // The port dialog; default: _ask_browser_port.
    std::function<int(const std::filesystem::path& browser_data_dir)> ask_port;
    // Runs the UI loop with the window shown; default: QApplication::exec().
    std::function<int(AutomationGUI& window)> run_loop;
    // The failure box "启动失败"; default: a Qt message box (none when no display can be opened).
    std::function<void(const std::string& title, const std::string& text)> show_error_box;
    // Waits for the Enter key; default: a line from standard input.
    std::function<void()> wait_for_enter;
    // What the window gets.
    MainWindowOptions window;
};

// The start-up sequence: DPI awareness, the application, the scaling, the widget style, the
// port dialog, the main window and the UI loop. Returns when the loop ends or the start is
// abandoned; failures throw.
void _main_impl(int& argc, char** argv, StartupOptions& options);

// The guarded start: empties startup_trace.log, traces, runs _main_impl and traces the end.
// Returns 0, or 1 after a failure (trace, startup_error.log, error output, the "启动失败" box,
// and in a development run the wait for Enter).
int run_main(int argc, char** argv, StartupOptions options = {});

// Fixes the C allocator's thresholds for a long run (run_main does it first): blocks of 512 KiB
// or more (decoded pictures, the PDF writer's 16 MiB page buffer) are mapped on their own and go
// back to the system when freed, and a heap gives back free memory at its top beyond 1 MiB.
// Left alone, glibc raises both thresholds to the size of each large block it frees (up to
// 32 MiB) and from then on keeps that much memory for good.
void tune_allocator();

// The text of the failure box: "程序启动异常，详情已写入 startup_error.log", an empty line and
// the error text.
std::string startup_failure_text(const std::string& error_text);

}  // namespace quorrel::app
