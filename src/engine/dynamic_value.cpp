/*
 * Turns loosely typed JSON settings into text, whole numbers, floating-point numbers and switches.
 * The two number conversions answer an unusable value with an empty optional, so the caller
 * chooses between a default and an error; to_whole_number hands text on to parse_whole_number,
 * which accepts digits only. The two switch readers differ in strictness: config_bool_on compares
 * text exactly, while switch_text_on trims and lowercases it first.
 */
#include "engine/dynamic_value.h"

#include "foundation/text_util.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quorrel::engine::value {

std::string setting_text(const Json* v) {
    if (v == nullptr || v->is_null()) return "";
    return text::trim(json::to_text(*v));
}

std::string setting_text(const Json& v) { return setting_text(&v); }

std::optional<long long> parse_whole_number(std::string_view s, std::string* error) {
    const std::string t = text::trim(s);
    auto fail = [&]() -> std::optional<long long> {
        if (error) *error = "不是整数: '" + std::string(s) + "'";
        return std::nullopt;
    };
    if (t.empty()) return fail();
    size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    // A sign needs at least one digit after it. The loop below then accepts digits only, so " -12
    // " gives -12, while "12.0" and "1e3" are refused.
    if (i >= t.size()) return fail();
    unsigned long long acc = 0;
    const unsigned long long limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c < '0' || c > '9') return fail();
        acc = acc * 10 + static_cast<unsigned>(c - '0');
        if (acc > limit + (negative ? 1 : 0)) {
            if (error) *error = "整数超出范围: '" + std::string(s) + "'";
            return std::nullopt;
        }
    }
    // The smallest long long has a magnitude one above the largest, so it is returned by name;
    // negating it as a long long would overflow.
    if (negative) return acc == limit + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(acc);
    return static_cast<long long>(acc);
}

std::optional<long long> to_whole_number(const Json& v, std::string* error) {
    switch (v.type()) {
        case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer: return v.get<long long>();
        case Json::value_t::number_unsigned: {
            const auto u = v.get<unsigned long long>();
            if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) break;
            return static_cast<long long>(u);
        }
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            // The bound lies just below the largest long long, about 9.223e18, so the cast is
            // defined for what passes. The fraction is cut toward zero: -2.9 gives -2, although
            // the text "-2.9" is refused.
            if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) break;
            return static_cast<long long>(std::trunc(d));
        }
        case Json::value_t::string: return parse_whole_number(v.get_ref<const std::string&>(), error);
        default: break;
    }
    if (error) *error = "不是整数: " + json::to_text(v);
    return std::nullopt;
}

std::optional<double> to_number(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean: return v.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return v.get<double>();
        case Json::value_t::string: {
            const std::string t = text::trim(v.get_ref<const std::string&>());
            if (t.empty()) return std::nullopt;
            char* end = nullptr;
            errno = 0;
            const double d = std::strtod(t.c_str(), &end);
            // The number must fill the whole trimmed text, so "12px" is refused, and ERANGE
            // refuses a value such as "1e999".
            if (end != t.c_str() + t.size() || errno == ERANGE) return std::nullopt;
            // strtod also reads hexadecimal numbers; a setting never means those.
            if (t.find_first_of("xX") != std::string::npos) return std::nullopt;
            return d;
        }
        default: return std::nullopt;
    }
}

bool config_bool_on(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        // Only exactly 1 counts as on; 2 and 0.5 are off.
        case Json::value_t::number_float: return v.get<double>() == 1.0;
        case Json::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            // The text is neither trimmed nor lowercased, so "TRUE" and " on" are off here but on
            // for switch_text_on.
            return s == "1" || s == "true" || s == "True" || s == "yes" || s == "on" || s == "Yes" || s == "On";
        }
        default: return false;
    }
}

bool switch_text_on(std::string_view s) {
    const std::string t = text::to_lower(text::trim(s));
    return t == "1" || t == "true" || t == "yes" || t == "on";
}

}  // namespace quorrel::engine::value
