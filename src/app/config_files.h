#pragma once
// The config documents on disk: where they live, how file names map to the names in the
// document list and back, the list itself, first-run seeding of the default document from the
// newcomer preset, and the one way documents are written. Functions taking a folder work on that
// folder; the others on get_configs_dir().
#include "foundation/json_util.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::app {

inline constexpr std::string_view DEFAULT_CONFIG_NAME = "default";
inline constexpr std::string_view DEFAULT_CONFIG_FILE = "user_config.json";
inline constexpr std::string_view NEWCOMER_PRESET_FILE = "config_新手快速存档.json";
// A default document this small or smaller counts as missing when seeding.
inline constexpr std::uintmax_t SEED_MIN_DOCUMENT_BYTES = 20;

// The folder of the installed program; in a development run, the working folder.
std::filesystem::path get_configs_dir();

// "bug_config_<id>" gives "bug_<id>", "config_<name>" gives "<name>", any other stem nothing.
std::optional<std::string> _config_list_name_from_stem(std::string_view stem);

// The file of a document name: nothing or "default" gives user_config.json; "bug_<id>" the first
// existing of bug_config_<id>.json and .txt; then the first existing of config_<name>.json and
// .txt; else config_<name>.json (the path a new document gets).
std::filesystem::path resolve_config_file(const std::optional<std::string>& name, const std::filesystem::path& dir);
std::filesystem::path resolve_config_file(const std::optional<std::string>& name);
// resolve_config_file of a given name, else user_config.json.
std::filesystem::path get_config_path(const std::optional<std::string>& name, const std::filesystem::path& dir);
std::filesystem::path get_config_path(const std::optional<std::string>& name = std::nullopt);

// The list names of the folder's documents, sorted by character code, "default" among them when
// user_config.json exists.
std::vector<std::string> list_all_configs(const std::filesystem::path& dir);
std::vector<std::string> list_all_configs();

// Where the newcomer preset is looked for, in order: the installed resources (installed build
// only), the config folder, the program's own folder.
std::vector<std::filesystem::path> default_preset_dirs(const std::filesystem::path& configs_dir);

// Seeds user_config.json from the first preset that exists and parses, with `_config_name`
// "default", when the default document is missing or at most 20 bytes. Never reports; true
// when a document was written.
bool ensure_default_user_config(const std::filesystem::path& dir,
                                const std::vector<std::filesystem::path>& preset_dirs);
bool ensure_default_user_config();

// Writes a config document: UTF-8, non-ASCII kept, indent 2, through a temporary file and an
// atomic replace, under config_document_mutex(). A document that does not exist yet is created
// readable by the user only. False (reason in *error) when it could not be written; the old
// document is then untouched.
bool write_config_document(const std::filesystem::path& file, const Json& document, std::string* error = nullptr);

// Deletes a document under config_document_mutex(). True when a file was removed.
bool remove_config_document(const std::filesystem::path& file, std::string* error = nullptr);

// The local time in the ISO form with microseconds, YYYY-MM-DDTHH:MM:SS.ffffff (the fraction
// left off when it is zero).
std::string iso_local_timestamp();

}  // namespace quorrel::app
