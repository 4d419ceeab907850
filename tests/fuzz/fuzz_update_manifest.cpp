// The update manifest (update_job.json) as the update worker reads it: any text is refused with a
// message or gives fields whose texts are trimmed and whose folders are absolute.
#include "fuzz_support.h"
#include "platform/json_reader.h"
#include "update_worker/update_worker.h"

#include <sstream>

using namespace quorrel;
namespace uw = quorrel::update_worker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    uw::Manifest manifest;
    try {
        manifest = platform::parse_json<uw::Manifest>(text);
    } catch (const std::exception& e) {
        FUZZ_CHECK(e.what()[0] != '\0');
        return 0;
    }
    std::string error;
    const auto fields = uw::read_manifest_fields(manifest, &error);
    if (!fields) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(fields->install_dir.is_absolute() && fields->zip_path.is_absolute());
    FUZZ_CHECK(fields->main_exe.empty() || (!std::isspace(static_cast<unsigned char>(fields->main_exe.front())) &&
                                           !std::isspace(static_cast<unsigned char>(fields->main_exe.back()))));
    // The worker itself, aimed at an empty folder and a package that is not there: it must stop
    // with a result, whatever the manifest's other fields hold.
    const auto& dir = fuzz::scratch();
    uw::Manifest aimed = manifest;
    aimed["install_dir"] = dir.path().string();
    aimed["zip_path"] = (dir.path() / "missing.zip").string();
    std::ostringstream out;
    uw::RunEnv env;
    env.out = &out;
    env.err = &out;
    env.clock.now = [] { return std::chrono::steady_clock::time_point{}; };
    env.clock.sleep = [](std::chrono::milliseconds) {};
    FUZZ_CHECK(uw::UpdateWorker(env).run_update(aimed, false) == uw::EXIT_NO_PACKAGE);
    return 0;
}
