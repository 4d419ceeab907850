#pragma once
// The config archive text format: a run's settings written as text for people and tools outside
// the program (failure bundles, bug reports), and read back as a config document. This header
// holds the tolerant reader; it accepts the text form with its header, the plain JSON form, and
// any text that holds one whole JSON object.
#include "foundation/json_util.h"

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace quorrel::tools
