#pragma once
// The custom prices of a fixed-price list (price adjustment type fixed_price): the settings
// <prefix>fixed_price_sku_1, _2, … up to the list's count <prefix>fixed_price_sku_count, which is
// the number of rows its settings page shows. Rows above the count stay stored, so that raising
// the count brings them back, but they price no SKU: SKUs past the list take
// <prefix>fixed_price_remaining. The settings pages and every price calculation read the count
// here.
#include "foundation/json_util.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::sku {

inline constexpr int MAX_FIXED_PRICE_ROWS = 20;
inline constexpr int DEFAULT_FIXED_PRICE_ROWS = 3;

// The number of rows a list shows for the text of its count: a whole number (blanks around it
// and a sign allowed) limited to 1..20; 3 when the text is blank or not a whole number.
int fixed_price_row_count(std::string_view count_text);

// The stored values of a list's rows 1 up to its count, in order, ending early at the first row
// that is not stored. `find` answers the stored value of a setting (nullptr when it has none).
using FindSetting = std::function<const Json*(const std::string&)>;
std::vector<Json> fixed_price_rows(const FindSetting& find, std::string_view prefix);

}  // namespace quorrel::sku
