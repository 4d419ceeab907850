// Stage files as the engine loads them: the input is the first stage file of a mode and, for the
// self mode, the base steps document; a second part after a "\n====\n" line becomes the third
// stage file (whose detail steps merge with the earlier ones). Loading never throws, every stage
// kept is a non-empty array of records, and the stages come out in order.
#include "engine/stage_files.h"
#include "fuzz_support.h"
#include "quiet_diagnostics.h"

using namespace quorrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [first, third] = fuzz::split_at(fuzz::as_text(data, size), "\n====\n");
    const auto& dir = fuzz::scratch();
    dir.clear();
    for (const char* mode : {"self", "full"}) {
        dir.put(engine::stage_file_name(mode, 1), first);
        if (!third.empty()) dir.put(engine::stage_file_name(mode, 3), third);
    }
    dir.put(engine::AUTOMATION_STEPS_FILE, third.empty() ? first : third);
    for (const char* mode : {"self", "full"}) {
        const engine::LoadedStages loaded = engine::load_stage_files(mode, {dir.path()});
        FUZZ_CHECK(loaded.steps.is_object());
        for (const auto& [key, stage] : loaded.steps.items()) {
            FUZZ_CHECK(stage.is_array() && !stage.empty());
            (void)engine::extract_stage_number(key);
        }
        const auto ordered = engine::stages_in_order(loaded.steps, loaded.stage_order_map);
        FUZZ_CHECK(ordered.size() == loaded.steps.size());
    }
    return 0;
}
