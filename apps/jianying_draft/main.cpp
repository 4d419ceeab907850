// The Jianying draft export: writes the stage clips of jilupaicha cut folders as Jianying projects.
#include "tools/jianying_draft.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return quorrel::tools::jianying_draft_main(args, std::cout, std::cerr);
}
