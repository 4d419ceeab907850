/*
 * Rounds by printing the exact double in decimal and reading it back, and turns JSON values into
 * numbers.
 */
#include "pricing/money.h"

#include "foundation/config.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace quorrel::pricing {

std::string format_decimals(double value, int decimals) {
    if (!std::isfinite(value)) return std::to_string(value);
    // The largest double has 309 digits before the point; with sign and point that leaves room for
    // 89 places.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string out(buf, res.ptr);
    // Drops the sign of a rounded zero: -0.004 at two places gives "-0.00", returned as "0.00".
    if (out.find_first_not_of("-0.") == std::string::npos && !out.empty() && out[0] == '-') out.erase(0, 1);
    return out;
}

double round_decimals(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    const std::string text = format_decimals(value, decimals);
    double out = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

std::optional<double> to_decimal(const Json& value) {
    if (value.is_boolean() || value.is_null()) return std::nullopt;
    if (!value.is_number() && !value.is_string()) return std::nullopt;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN as the fallback separates unreadable text from a real 0.
    const double v = config::parse_config_float(value, nan);
    if (std::isnan(v)) return std::nullopt;
    return v;
}

}  // namespace quorrel::pricing
