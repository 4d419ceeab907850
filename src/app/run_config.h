#pragma once
// Converters of the settings table and the run configuration: the category index bound, the
// image-translation language tables (labels in the table and the documents, codes in the run),
// the slide-video music label, and the run entries a run adds. The collectors themselves are
// members of SettingsModel (settings_model.h).
#include "app/settings_model.h"
#include "foundation/json_util.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace quorrel::app {

// Upper bound of the category index (the bound of its spin box on the basic page).
inline constexpr int CATEGORY_SELECTION_INDEX_MAX = 99;
// Width in characters of path entries.
inline constexpr int UI_PATH_ENTRY_WIDTH = 20;

// True for the setting names that are never written and are skipped on load.
bool is_obsolete_config_key(std::string_view key);

// Empty or blank gives "1"; otherwise the trimmed value read as an integer, clamped to 1..99,
// as text ("007" gives "7"); a value that is not an integer ("3.0") gives "1".
std::string _validate_category_selection_index(const Json& value);

// Image-translation languages: (code, display label), in the order of the image page's combos.
using LanguageRow = std::pair<std::string_view, std::string_view>;
extern const std::array<LanguageRow, 11> XIANGJI_SOURCE_LANGUAGES;  // default CHS
extern const std::array<LanguageRow, 54> XIANGJI_TARGET_LANGUAGES;  // default ENG

// Null or blank gives the default code; a display label gives its code; a code in any letter
// case gives the code; anything else the default code.
std::string _xiangji_src_to_api_code(const Json& value);
std::string _xiangji_tgt_to_api_code(const Json& value);
// The label of that code.
std::string _xiangji_src_to_ui_label(const Json& value);
std::string _xiangji_tgt_to_ui_label(const Json& value);

// The music combo's label of a saved slide-video music mode: "预设1", "预设2", "预设3" or
// "自选MP3" (the mode normalised first; anything unknown shows as "预设1").
std::string _bgm_combo_label_from_saved(std::string_view saved);

// Adds the run entries of a run's configuration: the document's path and name, the browser
// port and the port's profile folder.
void add_run_entries(RunConfig& config, const std::filesystem::path& persist_path, const std::string& config_name,
                     int browser_port, const std::filesystem::path& chrome_profile_dir);

}  // namespace quorrel::app
