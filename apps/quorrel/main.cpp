// Quorrel: the start-up hook of the installed build, then the guarded start with the settings pages.
#include "app/startup.h"
#include "platform/platform.h"
#include "settings_pages/settings_pages.h"

int main(int argc, char** argv) {
    quorrel::app::run_startup_hook(!quorrel::platform::is_development_run(), quorrel::app::startup_files_dir());
    quorrel::app::StartupOptions options;
    options.window.install_settings_pages = quorrel::settings_pages::settings_pages_installer();
    return quorrel::app::run_main(argc, argv, std::move(options));
}
