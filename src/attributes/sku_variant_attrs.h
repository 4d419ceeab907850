#pragma once
// Required SKU variant attributes (colour, capacity, size … as required checkbox groups): every
// required group still empty gets one option ticked — the one a mapping rule names, else one
// matching a capacity read from the SKU names or the title, else a generic option (其他, 均码,
// 多色 …), else the first. One page script does the page work.
#include "foundation/json_util.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::attributes::sku_variants {

// {title, option} hints of the rule pairs, both parts non-empty, in rule order.
Json _build_sku_variant_attr_rule_hints(const std::vector<std::pair<std::string, std::string>>& rules);
// The same from stored rule records (title, else label).
Json rule_hints_from_records(const Json& records);
// The capacity keyword of the first text holding a number and ml/毫升/l/升 (spaces removed:
// "600 ML" gives "600ML"); "" when none.
std::string capacity_keyword_from_texts(const std::vector<std::string>& texts);

// The page script: arguments hints, capacity keyword, preflight; answers {found, filled:
// [{label, text, mapped}], stillEmpty: [label]}.
extern const char* const kFillRequiredVariantGroupsJs;

}  // namespace quorrel::attributes::sku_variants
