#pragma once
// A small store for one flat settings file: a JSON object of setting name to value, held in
// memory and saved with a time stamp (`_saved_at`). The running program keeps its settings in
// config documents of its own and does not use this class; it stands by itself with a console
// self-test. Not shared between threads.
#include "foundation/json_util.h"

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel {

class ConfigManager {
public:
    explicit ConfigManager(std::filesystem::path config_file = "user_config.json");

    // Sets `_saved_at` (local time, ISO 8601) in `config` itself, writes it to the file and
    // makes it the in-memory settings. False (with a diagnostic error) when anything fails.
    bool save(Json& config);
    // The file's content, which also becomes the in-memory settings; an empty object when the
    // file is missing or cannot be read.
    Json load();

    Json get(std::string_view key, const Json& default_value = nullptr) const;
    void set(const std::string& key, Json value);

    // (all present, labels of the missing required settings).
    std::pair<bool, std::vector<std::string>> validate() const;

    Json export_to_dict() const;
    void import_from_dict(const Json& config);
    void clear();
    void print_summary(std::ostream& out) const;

    const std::filesystem::path& config_file() const { return config_file_; }
    const Json& config() const { return config_; }

private:
    std::filesystem::path config_file_;
    Json config_ = Json::object();
};

// The console self-test: saves a sample settings set to its own file in `work_dir`, loads it
// back, validates it and prints the summary, reporting each step with ✅ or ❌.
bool run_config_manager_self_test(std::ostream& out, const std::filesystem::path& work_dir);

}  // namespace quorrel
