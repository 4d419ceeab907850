#include "app/startup.h"

#include "app/port_dialog.h"
#include "app/run_control.h"
#include "app/theme_manager.h"
#include "app/ui_scale.h"
#include "app/update_ui.h"
#include "foundation/browser_ports.h"
#include "foundation/diag_log.h"
#include "platform/fatal_report.h"
#include "platform/platform.h"
#include "services/image_io.h"
#include "tools/screen_recorder.h"

#include <QApplication>
#include <QMessageBox>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quorrel::app {

namespace {

bool env_set(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v && *v;
}

bool display_available() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (env_set(name)) return true;
    }
    return false;
}

void write_error_file(const fs::path& dir, const std::string& text) {
    try {
        std::ofstream out(dir / std::string(STARTUP_ERROR_FILE), std::ios::binary | std::ios::trunc);
        out << text;
    } catch (...) {
    }
}

// Application arguments must outlive the application object.
struct AppArgs {
    int argc = 1;
    char* argv[2] = {nullptr, nullptr};
    std::string name = "quorrel";
};

void default_error_box(const std::string& title, const std::string& text) {
    std::unique_ptr<QApplication> own_app;
    static AppArgs args;
    if (!QApplication::instance()) {
        if (!display_available()) return;
        args.argv[0] = args.name.data();
        own_app = std::make_unique<QApplication>(args.argc, args.argv);
    }
    QMessageBox::critical(nullptr, QString::fromStdString(title), QString::fromStdString(text));
}

void default_wait_for_enter() {
    std::string line;
    std::getline(std::cin, line);
}

}  // namespace

fs::path startup_files_dir() { return app_data_dir(); }

void _enable_windows_dpi_awareness() { enable_windows_dpi_awareness(); }

std::vector<fs::path> runtime_ca_bundle_candidates() {
    return {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/cert.pem"};
}

fs::path point_ca_bundle_variables(const fs::path& resource_dir, const std::vector<fs::path>& runtime_candidates) {
    try {
        std::error_code ec;
        fs::path bundle;
        const fs::path installed = resource_dir / std::string(INSTALLED_CA_BUNDLE);
        if (!resource_dir.empty() && fs::is_regular_file(installed, ec)) {
            bundle = installed;
        } else {
            for (const auto& candidate : runtime_candidates) {
                if (fs::is_regular_file(candidate, ec)) {
                    bundle = candidate;
                    break;
                }
            }
        }
        if (bundle.empty()) return {};
        for (std::string_view name : CA_BUNDLE_VARIABLES) {
            if (!env_set(name)) ::setenv(std::string(name).c_str(), bundle.c_str(), 1);
        }
        return bundle;
    } catch (...) {
        return {};
    }
}

void run_startup_hook(bool installed_build, const fs::path& files_dir) {
    if (!installed_build) return;
    point_ca_bundle_variables(platform::resource_dir(), runtime_ca_bundle_candidates());
    try {
        platform::install_last_resort_handler(files_dir / std::string(STARTUP_ERROR_FILE));
    } catch (...) {
    }
}

void _startup_trace(const fs::path& files_dir, const std::string& text) {
    try {
        std::ofstream out(files_dir / std::string(STARTUP_TRACE_FILE), std::ios::binary | std::ios::app);
        out << text << '\n';
    } catch (...) {
    }
}

std::string startup_failure_text(const std::string& error_text) {
    return "程序启动异常，详情已写入 startup_error.log\n\n" + error_text;
}

void _main_impl(int& argc, char** argv, StartupOptions& options) {
    const fs::path& files = options.files_dir;

    // 1. High-DPI awareness before any window exists.
    _enable_windows_dpi_awareness();

    // libvips starts while the program still has one thread: its start sets and clears an
    // environment variable, which other threads must never see changing. A failure here is
    // reported by the first picture step that needs it.
    try {
        services::ensure_vips();
    } catch (const std::exception&) {
    }

    // 2. The application ("root window").
    _startup_trace(files, "_main_impl: QApplication");
    std::unique_ptr<QApplication> own_app;
    auto* app = qobject_cast<QApplication*>(QApplication::instance());
    if (!app) {
        if (!display_available()) throw std::runtime_error("没有可用的显示器（DISPLAY 未设置）");
        own_app = std::make_unique<QApplication>(argc, argv);
        app = own_app.get();
        QApplication::setApplicationName(QStringLiteral("quorrel"));
        QApplication::setApplicationDisplayName(QString::fromStdString(config::APP_DISPLAY_NAME()));
    }

    // 3. UI scaling.
    init_ui_scaling(app);

    // 4. Widget style and the start button's style (a failure is ignored).
    try {
        pick_ttk_theme();
        app->setStyleSheet(app->styleSheet() + startup_style_sheet());
    } catch (...) {
    }

    // 5. The port.
    const int port = options.ask_port(options.browser_data_dir);
    if (port == 0) return;

    // 6. The main window.
    _startup_trace(files, "_main_impl: AutomationGUI");
    AutomationGUI window(Json(port), std::move(options.window));
    window.setWindowTitle(QString::fromStdString(format_main_window_title(window.browser_port())));

    // 7. The UI loop.
    _startup_trace(files, "_main_impl: mainloop");
    options.run_loop(window);
}

void tune_allocator() {
    ::mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    // Every thread that allocates would otherwise get an arena of its own (up to eight per core),
    // and an arena keeps what its thread freed: the picture workers of one product left a few MB
    // each behind. The program's threads mostly wait on the browser, so two arenas are enough.
    ::mallopt(M_ARENA_MAX, 2);
}

int run_main(int argc, char** argv, StartupOptions options) {
    tune_allocator();
    if (options.files_dir.empty()) options.files_dir = startup_files_dir();
    if (options.browser_data_dir.empty()) options.browser_data_dir = app_data_dir();
    const bool development = options.development_run.value_or(platform::is_development_run());
    if (!options.ask_port) options.ask_port = [](const fs::path& dir) { return _ask_browser_port(nullptr, dir); };
    if (!options.run_loop) {
        options.run_loop = [](AutomationGUI& window) {
            window.show();
            return QApplication::exec();
        };
    }
    if (!options.show_error_box) options.show_error_box = default_error_box;
    if (!options.wait_for_enter) options.wait_for_enter = default_wait_for_enter;
    install_update_parts(options.window.parts);  // the online update client
    // Run control, the run log and the close handling; the "🔄 检查更新" button runs the manual check.
    install_run_control_parts(options.window.parts,
                              RunControlOptions{.stop_all_active_recorders = tools::JiluPaiChaRecorder::stop_all_active,
                                                .check_updates_manual = manual_check_update,
                                                .browser_data_dir = options.browser_data_dir});
    const fs::path files = options.files_dir;

    std::string error_text;
    std::string stack;
    try {
        {
            std::ofstream trace(files / std::string(STARTUP_TRACE_FILE), std::ios::binary | std::ios::trunc);
            if (!trace) {
                throw std::runtime_error("无法写入 " + (files / std::string(STARTUP_TRACE_FILE)).string() + ": " +
                                         std::strerror(errno));
            }
        }
        _startup_trace(files, "main: start");
        _main_impl(argc, argv, options);
        // The recorders' exit hook, run here while every static object still stands.
        tools::JiluPaiChaRecorder::stop_all_active(true);
        _startup_trace(files, "main: exit normally");
        return 0;
    } catch (...) {
        error_text = platform::describe_exception(std::current_exception());
        stack = platform::current_stack_trace();
    }

    const std::string report = error_text + "\nStack (innermost first):\n" + stack;
    _startup_trace(files, "main: exception\n" + report);
    write_error_file(files, report);
    std::cerr << report << std::flush;
    diag::error("start-up failed: " + error_text);
    try {
        options.show_error_box("启动失败", startup_failure_text(error_text));
    } catch (...) {
    }
    if (development) {
        try {
            std::cout << "\n按 Enter 键退出..." << std::flush;
            options.wait_for_enter();
        } catch (...) {
        }
    }
    return 1;
}

}  // namespace quorrel::app
