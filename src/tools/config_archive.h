#pragma once
// The config archive text format: a run's settings written as text for people and tools outside
// the program (failure bundles, bug reports), and read back as a config document. This header
// holds the tolerant reader; it accepts the text form with its header, the plain JSON form, and
// any text that holds one whole JSON object.
#include "foundation/json_util.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorrel::engine {
class AutomationEngine;
}

namespace quorrel::tools {

// The line after which the text form carries its JSON block.
inline constexpr std::string_view CONFIG_ARCHIVE_JSON_MARKER = "--- 配置内容 (JSON) ---";
// The reader's only failure text.
inline constexpr std::string_view CONFIG_ARCHIVE_PARSE_ERROR =
    "无法从配置存档中解析 JSON（请确认含完整 { ... } 配置块）";

// The configuration record an archive text holds, first success wins: the whole text as a JSON
// object; the text after the marker line as a JSON object; the stretch from the first "{" to the
// last "}" as a JSON object. Surrounding white space and leading byte-order marks are dropped;
// an empty text gives an empty object. A JSON value that is not an object does not count.
// None, with CONFIG_ARCHIVE_PARSE_ERROR in *error, when no object can be read.
std::optional<Json> parse_config_archive_text(std::string_view text, std::string* error = nullptr);

// The text form's first line.
inline constexpr std::string_view CONFIG_ARCHIVE_TITLE = "=== SMT 配置存档 (TXT) ===";
// What follows a text form cut at its cap.
inline constexpr std::string_view CONFIG_ARCHIVE_CUT_MARKER = "\n\n...(配置过长已截断)...";
inline constexpr int CONFIG_ARCHIVE_MAX_CHARS = 500000;
// Caps below this count as this, so a cut never keeps a negative length.
inline constexpr int MIN_TEXT_CAP = 1000;
inline int effective_cap(int cap) { return cap < MIN_TEXT_CAP ? MIN_TEXT_CAP : cap; }

// The settings record an archive holds: the engine's run settings when an engine with a
// non-empty object is given; else the object in user_config.json of config_dir (the program's
// data folder when empty); else an empty object. Settings whose name may carry a secret
// (is_secret_setting_name) are left out, at any depth. Never throws.
Json extract_engine_config_dict(const engine::AutomationEngine* engine, const std::filesystem::path& config_dir = {});

// Text form of a record: the title, the export time, the version, "店铺: " + shop_name when not
// blank, an empty line, the marker line, then the record as JSON (indent 2). Longer than cap
// characters: its first cap - 80 characters and CONFIG_ARCHIVE_CUT_MARKER.
std::string config_archive_text_of(const Json& record, const std::string& shop_name,
                                   int cap = CONFIG_ARCHIVE_MAX_CHARS);
// JSON form of a record; longer than cap characters: its first cap - 80 characters and "\n".
std::string config_archive_json_text_of(const Json& record, int cap = CONFIG_ARCHIVE_MAX_CHARS, int indent = 2);

// The two forms of extract_engine_config_dict(engine, config_dir); the shop line only with an
// engine whose shop_name is not blank.
std::string build_config_archive_text(const engine::AutomationEngine* engine, int cap = CONFIG_ARCHIVE_MAX_CHARS,
                                      const std::filesystem::path& config_dir = {});
std::string build_config_archive_json_text(const engine::AutomationEngine* engine,
                                           int cap = CONFIG_ARCHIVE_MAX_CHARS, int indent = 2,
                                           const std::filesystem::path& config_dir = {});

// Local time now as strftime formats it.
std::string local_time_text(const char* format);

}  // namespace quorrel::tools
