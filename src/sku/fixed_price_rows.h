#pragma once
// The custom prices of a fixed-price list (price adjustment type fixed_price): the settings
// <prefix>fixed_price_sku_1, _2, … up to the list's count <prefix>fixed_price_sku_count, which is
// the number of rows its settings page shows. Rows above the count stay stored, so that raising
// the count brings them back, but they price no SKU: SKUs past the list take
// <prefix>fixed_price_remaining. The settings pages and every price calculation read the count
// here. A SKU is priced only from a price the user filled in: the pages draw every row and the
// remaining price at "0", so 0, blank and text that is no number stand for a field left unfilled.
#include "foundation/json_util.h"

#include <cstddef>
#include <functional>
#include <optional>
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

// The custom prices filled in on a list: per row from 1, none where the row was left unfilled,
// and the price of the other rows, none when it was left unfilled.
struct FilledFixedPrices {
    std::vector<std::optional<double>> rows;
    std::optional<double> remaining;
    // Row i (from 0): its own price, else the remaining price; none when neither was filled in.
    std::optional<double> for_row(std::size_t i) const;
};

// A stored value read by `price` (2 decimals; none for text that is no number) as a filled-in
// price: above 0.
using ReadPrice = std::function<std::optional<double>(const Json&)>;
std::optional<double> filled_fixed_price(const Json& value, const ReadPrice& price);

// A list's rows (fixed_price_rows) and its remaining price, each kept where it was filled in.
FilledFixedPrices filled_fixed_prices(const FindSetting& find, std::string_view prefix, const ReadPrice& price);

// The error line of SKU row n (from 1) of a list (its name, e.g. 运费模板) that no filled-in
// price covers.
std::string unfilled_fixed_price_line(std::string_view list, std::size_t n);

}  // namespace quorrel::sku
