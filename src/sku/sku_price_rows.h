#pragma once
// Collected SKU prices and other per-row number series without a page: the repair of rows that
// are 0 or empty (the zero-row fill mode, then the forward fill that no multi-SKU column may
// skip). The SKU module's operations and the price fills both use these.
#include "engine/engine_types.h"
#include "foundation/json_util.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::sku {

// The sea-hosted table's goods-value inputs (货值).
inline constexpr const char* kHaituoGoodsInputsXpath =
    "//input[@name='gloGoodsValue' and contains(@class,'g-form-component')]";


using RowLog = std::function<void(const std::string&, engine::LogLevel)>;

// The value as a number: a number, or a text holding one (blanks around it allowed); anything
// else is 0.
double row_number(const Json& value);

// forward, max or custom (trimmed, lower case; anything else is forward).
std::string normalize_zero_price_fill_mode(std::string_view raw);

// Rows <= 0 take the previous positive value, rows before the first positive one take that
// first value; without any positive row every row becomes 0.01 with a warning. Every value is
// rounded to 2 decimals.
std::vector<double> forward_fill_sku_series(const Json& values, std::string_view label, const RowLog& log);

// The zero-row treatment before any price adjustment: mode forward answers the parsed rows
// unchanged (the final forward fill repairs them); max puts the batch's highest price into the
// rows <= 0, custom the custom price; either without a usable value falls back to the forward
// fill. Positive rows are never changed.
std::vector<double> preprocess_zero_price_rows(const Json& values, std::string_view label, std::string_view mode,
                                               const Json& custom_price, const RowLog& log);

// Shortest decimal form that reads back to the value, with at least one digit after the point
// (10.0, 12.5).
std::string shortest_decimal_text(double value);

// The value with `decimals` places, trailing zeros and then a trailing point removed ("-0" is
// "0").
std::string trimmed_fixed_text(double value, int decimals);

// A batch-dialog price: 2 decimals, trailing zeros and then a trailing point removed (12.5, 10).
inline std::string batch_price_text(double value) { return trimmed_fixed_text(value, 2); }

}  // namespace quorrel::sku
