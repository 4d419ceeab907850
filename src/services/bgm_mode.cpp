/*
 * Maps a settings label or stored value to one of the four music modes by exact comparison with a
 * fixed table, falling back to the first preset.
 */
#include "services/bgm_mode.h"

#include "foundation/text_util.h"

#include <array>
#include <utility>

namespace quorrel::services {

std::string normalize_bgm_mode(std::string_view mode) {
    // The stored values map to themselves, so normalizing twice changes nothing. Both spellings of
    // the MP3 label are listed because the comparison is case-sensitive.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kModes = {{
        {"预设1", BGM_MODE_PRESET_1},
        {"预设2", BGM_MODE_PRESET_2},
        {"预设3", BGM_MODE_PRESET_3},
        {"自选MP3", BGM_MODE_CUSTOM},
        {"自选mp3", BGM_MODE_CUSTOM},
        {BGM_MODE_PRESET_1, BGM_MODE_PRESET_1},
        {BGM_MODE_PRESET_2, BGM_MODE_PRESET_2},
        {BGM_MODE_PRESET_3, BGM_MODE_PRESET_3},
        {BGM_MODE_CUSTOM, BGM_MODE_CUSTOM},
    }};
    const std::string m = text::trim(mode);
    for (const auto& [from, to] : kModes) {
        if (m == from) return std::string(to);
    }
    return std::string(BGM_MODE_PRESET_1);
}

}  // namespace quorrel::services
