#pragma once
// The UI font family: the first Chinese-capable family of the preference list that is installed,
// settled once per process. Fonts that windows name directly ("Microsoft YaHei UI" and the other
// candidates) fall back to that family where they are not installed.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::app {

// In order of preference.
inline constexpr std::array<std::string_view, 6> _UI_FONT_CANDIDATES = {
    "Microsoft YaHei UI", "Microsoft YaHei", "SimHei", "PingFang SC", "Noto Sans CJK SC", "Source Han Sans SC"};
// Taken when no candidate is installed or the list of installed families cannot be read.
inline constexpr std::string_view UI_FONT_FALLBACK = "Microsoft YaHei UI";

// The first candidate found in `installed` (exact family names), else UI_FONT_FALLBACK.
std::string pick_ui_font_family(const std::vector<std::string>& installed);

// The cached family; resolved on first use from the installed families (needs the GUI
// application; without one the fallback is taken). The choice is cached in every case.
std::string resolve_ui_font_family();

// Makes every candidate that is not installed fall back to the resolved family, so that fonts
// named by family render with the same face as the UI font.
void install_ui_font_substitutes();

// Forgets the cached family (for a fresh resolution).
void forget_ui_font_family();

}  // namespace quorrel::app
