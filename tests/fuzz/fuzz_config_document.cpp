// Config documents as the program reads them from disk: a settings document (JSON, or archive
// text picked as a document) cleaned for saving, the installation settings, the settings
// manager's file and the account file. Any content gives a value or a clear refusal.
#include "foundation/config.h"
#include "foundation/config_manager.h"
#include "fuzz_support.h"
#include "quiet_diagnostics.h"
#include "tools/config_archive.h"

using namespace quorrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    auto document = json::parse(text);
    if (!document) document = tools::parse_config_archive_text(text);
    if (document && document->is_object()) {
        const Json clean = config::sanitize_config_document(*document);
        FUZZ_CHECK(clean.is_object());
        (void)json::dump(clean);
    }

    const auto& dir = fuzz::scratch();
    const auto file = dir.put("document.json", text);
    const Json install = config::load_install_settings(file);
    FUZZ_CHECK(install.is_object());
    (void)config::build_service_records(install);
    ConfigManager manager(file);
    const Json loaded = manager.load();
    (void)manager.validate();
    (void)loaded;
    (void)config::read_auth_config(file);
    return 0;
}
