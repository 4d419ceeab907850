#pragma once
// The slide video's background-music mode as it is saved in the settings.
#include <string>
#include <string_view>

namespace quorrel::services {

// The four saved music modes.
inline constexpr std::string_view BGM_MODE_PRESET_1 = "preset_1";
inline constexpr std::string_view BGM_MODE_PRESET_2 = "preset_2";
inline constexpr std::string_view BGM_MODE_PRESET_3 = "preset_3";
inline constexpr std::string_view BGM_MODE_CUSTOM = "custom";

// The saved mode, trimmed: the settings page's labels "预设1", "预设2", "预设3", "自选MP3" and
// "自选mp3" give preset_1, preset_2, preset_3 and custom; those four values stay; anything else
// (empty included) gives preset_1.
std::string normalize_bgm_mode(std::string_view mode);

}  // namespace quorrel::services
