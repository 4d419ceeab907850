#pragma once
// Money rounding shared by the price and fee calculations.
#include <optional>
#include <string>

#include "foundation/json_util.h"

namespace quorrel::pricing {

// The value rounded to `decimals` places: the nearest such value to the exact double, ties to
// even (2.675 is stored as 2.67499… and gives 2.67), by correctly rounded decimal conversion.
double round_decimals(double value, int decimals);
// The value as text with exactly `decimals` places, rounded as round_decimals does.
std::string format_decimals(double value, int decimals);

// A number or a text holding a finite decimal number; none for anything else (blank, words,
// flags, null, containers).
std::optional<double> to_decimal(const Json& value);

}  // namespace quorrel::pricing
