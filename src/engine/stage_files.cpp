/*
 * Turns the JSON stage files of one mode into a single map of stages and puts that map in
 * execution order. load_stage_files seeds the map from the self mode's base document, then lays
 * files 1 to 9 over it, so a later file replaces a stage of the same key. It also notes which file
 * gave each key, and stages_in_order needs that second map to sort by file number before it falls
 * back to the number in the key. Bad input costs a stage or the rest of a file and is logged.
 */
#include "engine/stage_files.h"

#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "platform/platform.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace quorrel::engine {

namespace {

const std::string kStageWord = "阶段";
const std::string kDetailOptimizePrefix = "详情页优化";

std::string path_text(const fs::path& p) { return p.string(); }

using text::starts_with;

// Name of a step for the merge test; a step that is not a record cannot be tested.
std::string step_name_for_merge(const Json& step) {
    if (!step.is_object()) throw std::runtime_error("阶段中的步骤不是对象");
    auto it = step.find("name");
    if (it == step.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

bool has_detail_optimize_step(const Json& arr) {
    for (const auto& step : arr)
        if (starts_with(step_name_for_merge(step), kDetailOptimizePrefix)) return true;
    return false;
}

}  // namespace

std::string stage_file_name(std::string_view mode_key, int i) {
    const std::string n = std::to_string(i);
    if (mode_key == "full") return "全托管阶段" + n + ".json";
    if (mode_key == "haituo") return "海托阶段" + n + ".json";
    return kStageWord + n + ".json";
}

std::vector<fs::path> default_stage_folders() {
    std::error_code ec;
    if (platform::is_development_run()) return {fs::current_path(ec)};
    std::vector<fs::path> folders{platform::executable_dir()};
    const fs::path data = platform::resource_dir();
    // equivalent compares the folders on disk and gives false on an error, such as a folder that
    // does not exist; the plain path comparison then still keeps an identical path from being
    // searched twice.
    if (!data.empty() && !fs::equivalent(data, folders.front(), ec) && data != folders.front())
        folders.push_back(data);
    return folders;
}

fs::path find_stage_file(const std::vector<fs::path>& folders, std::string_view name) {
    std::error_code ec;
    for (const auto& folder : folders) {
        // The name holds UTF-8 bytes; u8path says so, where a plain narrow string would be read in
        // the system code page on Windows.
        const fs::path p = folder / fs::u8path(name);
        if (fs::is_regular_file(p, ec)) return p;
    }
    return {};
}

namespace {

// The first step entry of a stage that is not an object, as a diagnostic naming the stage, its
// position and the entry; "" when every entry is an object.
std::string non_object_step_problem(const Json& stage, const std::string& stage_key) {
    size_t index = 0;
    for (const auto& entry : stage) {
        ++index;
        if (!entry.is_object())
            return "阶段 " + stage_key + " 第 " + std::to_string(index) + " 个步骤不是对象: " +
                   text::char_prefix(entry.dump(), 80);
    }
    return "";
}

}  // namespace

LoadedStages load_stage_files(std::string_view mode_key, const std::vector<fs::path>& folders) {
    LoadedStages out;
    // Built through an index, so that files with many stages load in linear time.
    json::ObjectBuilder map;

    if (mode_key == "self") {
        const fs::path base = find_stage_file(folders, AUTOMATION_STEPS_FILE);
        if (!base.empty()) {
            std::string err;
            auto doc = json::read_file(base, &err);
            if (!doc) {
                diag::warning("读取 " + path_text(base) + " 失败: " + err);
            } else if (!doc->is_object()) {
                diag::warning(path_text(base) + " 的顶层不是对象，已忽略");
            } else {
                Json stages = std::move(*doc);
                // In the base document a bad entry costs just its own stage; the other stages
                // stay. Members that are not arrays pass here and are dropped by the last filter.
                json::erase_members_if(stages, [&](const std::string& key, const Json& stage) {
                    const std::string problem = stage.is_array() ? non_object_step_problem(stage, key) : "";
                    if (problem.empty()) return false;
                    diag::error(path_text(base) + " 的" + problem + "，该阶段已拒绝");
                    return true;
                });
                map = json::ObjectBuilder(std::move(stages));
            }
        }
    }

    for (int i = 1; i <= 9; ++i) {
        const std::string name = stage_file_name(mode_key, i);
        const fs::path file = find_stage_file(folders, name);
        if (file.empty()) {
            diag::info("未找到阶段文件: " + name);
            continue;
        }
        std::string err;
        auto doc = json::read_file(file, &err);
        if (!doc) {
            diag::warning("阶段文件无法读取或解析 " + path_text(file) + ": " + err);
            continue;
        }
        if (!doc->is_object()) {
            diag::warning("阶段文件顶层不是对象，已忽略: " + path_text(file));
            continue;
        }
        bool any_stage = false;
        try {
            for (auto it = doc->begin(); it != doc->end(); ++it) {
                if (!it->is_array()) continue;
                any_stage = true;
                const std::string& key = it.key();
                // With the same key in files 2 and 5, number 5 and the steps of file 5 win,
                // because i rises.
                out.stage_order_map[key] = i;
                // The throw leaves this file at once: stages already moved into the map stay,
                // those after the bad one are not read.
                if (const std::string problem = non_object_step_problem(*it, key); !problem.empty())
                    throw std::runtime_error(problem);
                Json stage = std::move(*it);
                // A stage 3 that lacks 详情页优化 steps takes them over from the stage it replaces,
                // appended after its own steps in their old order. One such step of its own is
                // enough to block this, so the two sets are not mixed.
                if (key.find(kStageWord + "3") != std::string::npos) {
                    const Json* prev = map.find(key);
                    if (prev && prev->is_array() && !has_detail_optimize_step(stage) &&
                        has_detail_optimize_step(*prev)) {
                        for (const auto& step : *prev)
                            if (starts_with(step_name_for_merge(step), kDetailOptimizePrefix)) stage.push_back(step);
                    }
                }
                map[key] = std::move(stage);
            }
        } catch (const std::exception& e) {
            diag::error("阶段文件加载失败 " + path_text(file) + ": " + e.what());
            continue;
        }
        if (any_stage)
            diag::info("已加载阶段文件: " + path_text(file));
        else
            diag::warning("阶段文件不含任何阶段: " + path_text(file));
    }

    out.steps = map.take();
    // An empty array thus removes a stage: a base 阶段2 with four steps, replaced by [] from file 2,
    // is gone here.
    json::erase_members_if(out.steps, [](const std::string&, const Json& v) { return !v.is_array() || v.empty(); });

    if (out.steps.empty()) {
        std::error_code ec;
        diag::error("未加载到任何阶段步骤（模式 " + std::string(mode_key) + "）。工作目录: " +
                    path_text(fs::current_path(ec)) + "，程序目录: " + path_text(platform::executable_dir()) +
                    "。阶段1.json 至 阶段9.json 应放在程序旁边。");
    }
    return out;
}

int extract_stage_number(std::string_view key) {
    const size_t pos = key.find(kStageWord);
    if (pos == std::string_view::npos) return 999;
    // Sizes and positions count bytes, so the digits start right after the last byte of the word:
    // 阶段12价格 gives 12.
    size_t i = pos + kStageWord.size();
    const size_t start = i;
    while (i < key.size() && key[i] >= '0' && key[i] <= '9' && i - start < 9) ++i;
    if (i == start) return 999;
    // At most nine digits were taken, so the largest value, 999999999, fits a 32-bit int and stoi
    // cannot overflow.
    return std::stoi(std::string(key.substr(start, i - start)));
}

std::vector<std::pair<std::string, Json>> stages_in_order(const Json& steps,
                                                          const std::map<std::string, int>& stage_order_map) {
    // Sorting moves these small records; the keys and steps stay in the caller's object until the
    // final loop copies them out.
    struct Stage {
        int number;
        const std::string* key;
        const Json* steps;
    };
    std::vector<Stage> stages;
    if (steps.is_object()) {
        for (auto it = steps.begin(); it != steps.end(); ++it) {
            auto o = stage_order_map.find(it.key());
            stages.push_back({o != stage_order_map.end() ? o->second : extract_stage_number(it.key()), &it.key(),
                              &it.value()});
        }
    }
    std::sort(stages.begin(), stages.end(), [](const Stage& a, const Stage& b) {
        // Keys of one object are unique, so no two records compare equal and the unstable sort
        // still gives one fixed order.
        return a.number != b.number ? a.number < b.number : *a.key < *b.key;
    });
    std::vector<std::pair<std::string, Json>> out;
    out.reserve(stages.size());
    for (const auto& stage : stages) out.emplace_back(*stage.key, *stage.steps);
    return out;
}

}  // namespace quorrel::engine
