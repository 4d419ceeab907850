#pragma once
// The value lists of the POP SKU variant step, read from the run configuration: indexed values
// (stem_1, stem_2, … ordered by the number), the older single-text lists and the user's further
// SKU attributes.
#include "foundation/json_util.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::sku::pop {

// Values of the bare keys "{stem}_{n}" (n decimal), whitespace-normalised, empty ones dropped,
// ordered by n as a number (2 before 10).
std::vector<std::string> _pop_collect_indexed_config_values(const Json& config, std::string_view stem);
// A single text split at , ， ; ； and line breaks; parts trimmed, empty parts dropped.
std::vector<std::string> _pop_parse_config_tokens(std::string_view text);
// One further SKU attribute: its name and values (logs through `warn` for a named row without
// values, which is skipped).
using XattrRow = std::pair<std::string, std::vector<std::string>>;
std::vector<XattrRow> _pop_collect_xattr_custom_rows(const Json& config,
                                                     const std::function<void(const std::string&)>& warn);

}  // namespace quorrel::sku::pop
