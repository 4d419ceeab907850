// The config archive text (failure bundles, bug reports, a document picked by the user): any
// text gives an object or the one clear error, and a record written as archive text reads back
// as the same record.
#include "fuzz_support.h"
#include "tools/config_archive.h"

using namespace quorrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    std::string error;
    const auto record = tools::parse_config_archive_text(text, &error);
    if (!record) {
        FUZZ_CHECK(error == tools::CONFIG_ARCHIVE_PARSE_ERROR);
        return 0;
    }
    FUZZ_CHECK(record->is_object());
    const std::string archive = tools::config_archive_text_of(*record, "shop");
    if (archive.size() < static_cast<std::size_t>(tools::CONFIG_ARCHIVE_MAX_CHARS) / 4) {
        const auto back = tools::parse_config_archive_text(archive);
        FUZZ_CHECK(back && *back == *record);
        const auto plain = tools::parse_config_archive_text(tools::config_archive_json_text_of(*record));
        FUZZ_CHECK(plain && *plain == *record);
    }
    return 0;
}
