#pragma once
// The settings lookup of a run: a setting is found by the presence of its name, first bare,
// then in the current mode's form (mode key + "__" + name), then in the self__, full__ and
// haituo__ forms. A bare name that is present with an empty value hides the prefixed forms.
#include "foundation/json_util.h"

#include <string>
#include <string_view>

namespace quorrel::engine {

inline constexpr const char* MODE_KEYS[] = {"self", "full", "haituo"};

// The listing mode of a run: the first truthy of selected_mode, active_mode and mode, as trimmed
// lower-case text; an empty text and any word other than self/full/haituo give "self".
std::string resolve_mode_key(const Json& config);

// The stored value of the setting (not converted), or nullptr when no form of the name is present.
const Json* find_setting(const Json& config, std::string_view mode_key, std::string_view name);

// The setting as trimmed text; "" when not found or null. true becomes "True".
std::string resolve_config_value_str(const Json& config, std::string_view mode_key, std::string_view name);

// A switch setting: enable_sku_gen and detail_optimize_enabled always read as on; otherwise
// off when not found, a boolean as itself, else the trimmed text "1" or true/yes/on in any
// capitalisation.
bool config_flag_enabled(const Json& config, std::string_view mode_key, std::string_view name);

}  // namespace quorrel::engine
