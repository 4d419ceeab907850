// The JSON reader every document and reply goes through: it accepts or refuses any text without
// a crash, refuses deep nesting, and what it accepts survives a write and a second read.
#include "foundation/json_util.h"
#include "fuzz_support.h"
#include "update_worker/update_worker.h"

using namespace quorrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    std::string error;
    const auto doc = json::parse(text, &error);
    if (!doc) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    const auto again = json::parse(json::dump(*doc, -1));
    FUZZ_CHECK(again && *again == *doc);
    (void)json::to_text(*doc);
    (void)json::truthy(*doc);
    // The update worker's reader (unordered keys) takes the same texts.
    try {
        (void)platform::parse_json<update_worker::Manifest>(text);
    } catch (const std::exception&) {
        std::abort();
    }
    return 0;
}
