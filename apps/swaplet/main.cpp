// Swaplet: installs a downloaded update of Quorrel and starts the new version.
#include "update_worker/update_worker.h"

#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "Swaplet";
    return quorrel::update_worker::swaplet_main(args, {}, program);
}
