#pragma once
// Carrying older config documents forward: the profile migrations that every load runs on each
// mode's profile, and the conversion of the legacy line form of the attribute rule list. Each
// profile migration reads the profile before changing it, changes it in place, and leaves
// anything but an object alone.
#include "foundation/json_util.h"

#include <array>
#include <string>
#include <string_view>

namespace quorrel::app {

// Older documents kept the per-product SKU image cap under these names (checked in this order).
inline constexpr std::array<std::string_view, 2> LEGACY_SKU_IMAGE_CAP_KEYS = {"sku_variant_image_count",
                                                                              "sku_image_max_count"};

// detail_optimize_mode "ai" becomes "main"; the old Xiangji switch with an empty or "main" mode
// turns the mode to "xiangji" (and the detail switch on); the Xiangji switch then follows the mode.
void _migrate_detail_optimize_xiangji_from_legacy(Json& profile);
// The detail switch is always on; a mode kept only when the switch was on and the mode is
// original, main, xiangji or custom; otherwise "original".
void _migrate_detail_optimize_always_on(Json& profile);
// enable_sku_gen is always "1"; the code mode becomes random or original by the old switch.
void _migrate_sku_gen_always_on(Json& profile);
// One SKU image mode ("translate", "whitebg" or empty) from the mode text or the two old flags;
// a blank per-product cap from the legacy keys, else "6".
void _migrate_sku_variant_image_mode(Json& profile);
// A blank fill mode becomes "template"; a smart fill mode without smart category does too.
void _migrate_product_attr_fill_mode(Json& profile);

// The stored attribute rule list as JSON text: empty gives "[]"; text beginning with "[" stays;
// otherwise each line "title|option" (split at the first bar, both parts trimmed and non-empty)
// becomes a rule with empty value and unit, other lines are dropped. A list or object stored as
// such is taken as its JSON text.
std::string _migrate_empty_attr_rules_value(const Json& stored);

}  // namespace quorrel::app
