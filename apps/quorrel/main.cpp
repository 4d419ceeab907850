// Quorrel: the start-up hook of the installed build, then the guarded start.
#include "app/startup.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    quorrel::app::run_startup_hook(!quorrel::platform::is_development_run(), quorrel::app::startup_files_dir());
    return quorrel::app::run_main(argc, argv);
}
