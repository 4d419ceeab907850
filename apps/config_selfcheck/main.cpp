// quorrel-config-check: console self-checks of the settings foundation.
//   --config   (default) summary of the built-in settings and the required-field check
//   --manager  save/load/validate/summary round trip of the settings manager, on a file of its
//              own in a temporary folder (never the user's settings file)
#include "foundation/config.h"
#include "foundation/config_manager.h"

#include <filesystem>
#include <iostream>
#include <random>
#include <string>

namespace fs = std::filesystem;

static int usage() {
    std::cerr << "usage: quorrel-config-check [--config | --manager]\n";
    return 2;
}

static int run_manager_self_test() {
    std::error_code ec;
    fs::path dir;
    std::random_device rd;
    for (int i = 0; i < 100 && dir.empty(); ++i) {
        fs::path candidate = fs::temp_directory_path(ec) / ("quorrel-config-check-" + std::to_string(rd()));
        if (!ec && fs::create_directory(candidate, ec)) dir = candidate;
    }
    if (dir.empty()) {
        std::cerr << "❌ 无法创建临时文件夹\n";
        return 1;
    }
    bool ok = quorrel::run_config_manager_self_test(std::cout, dir);
    fs::remove_all(dir, ec);
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "--config";
    if (argc > 2) return usage();
    if (mode == "--config") {
        quorrel::config::run_config_self_check(std::cout);
        return 0;  // the built-in sections leave the required fields empty; the report says so
    }
    if (mode == "--manager") return run_manager_self_test();
    return usage();
}
