// The update package: any bytes as the downloaded zip are unpacked or refused with a message, and
// nothing lands outside the install folder.
#include "fuzz_support.h"
#include "update_worker/update_worker.h"

#include <set>
#include <sstream>

using namespace quorrel;
namespace uw = quorrel::update_worker;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = fuzz::scratch();
    dir.clear();
    const fs::path zip = dir.put("package.zip", fuzz::as_text(data, size));
    const fs::path install = dir.path() / "install";
    fs::create_directories(install);

    std::ostringstream out;
    uw::RunEnv env;
    env.out = &out;
    env.err = &out;
    uw::UpdateWorker worker(env);
    const auto failure = worker._extract_zip(zip, install, "Quorrel", [](const std::string&) {});
    if (failure) FUZZ_CHECK(!failure->empty());

    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(dir.path())) top.insert(e.path().filename().string());
    FUZZ_CHECK((top == std::set<std::string>{"install", "package.zip"}));
    for (const auto& e : fs::recursive_directory_iterator(install)) FUZZ_CHECK(!e.is_symlink());
    return 0;
}
