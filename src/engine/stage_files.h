#pragma once
// Stage files: the JSON documents of steps installed with the program, one set per listing
// mode. Every array member of a file is a stage (key -> ordered step records).
#include "foundation/json_util.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::engine {

// Self mode's optional base document, read before the numbered files.
inline constexpr const char* AUTOMATION_STEPS_FILE = "automation_steps.json";

// The numbered stage file i (1..9) of a mode: 阶段i.json, 全托管阶段i.json or 海托阶段i.json.
std::string stage_file_name(std::string_view mode_key, int i);

// Folders searched for stage files, in order: an installed program looks in its own folder and
// then in the folder of its shipped data (when that differs); a run from the source tree looks
// in the working folder only.
std::vector<std::filesystem::path> default_stage_folders();

// The first folder that holds the file; empty when none does.
std::filesystem::path find_stage_file(const std::vector<std::filesystem::path>& folders, std::string_view name);

struct LoadedStages {
    Json steps = Json::object();                  // stage key -> non-empty array of step records
    std::map<std::string, int> stage_order_map;   // stage key -> number of the file that supplied it
};

// Loads a mode's stages from the folders. Never throws: problems go to the diagnostic log and
// leave stages out.
LoadedStages load_stage_files(std::string_view mode_key, const std::vector<std::filesystem::path>& folders);

// The decimal number right after the first "阶段" of the key; 999 when there is none.
int extract_stage_number(std::string_view stage_key);

// The stages in execution order: by (file number, else the key's own number, else 999), then by
// key text.
std::vector<std::pair<std::string, Json>> stages_in_order(const Json& steps,
                                                          const std::map<std::string, int>& stage_order_map);

}  // namespace quorrel::engine
