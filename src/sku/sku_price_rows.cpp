/*
 * Turns raw price cells into numeric rows of the same count and order, and fills those at zero or
 * below. The preprocessing applies the "max" or "custom" fill itself and falls back to the forward
 * fill when that fill has no usable price. In "forward" mode it hands the rows back unfilled, so a
 * caller who wants them filled must run the forward fill as well. Logging is optional throughout.
 */
#include "sku/sku_price_rows.h"

#include "engine/dynamic_value.h"
#include "engine/supply_price.h"
#include "foundation/text_util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorrel::sku {

using engine::LogLevel;
using engine::round_money_2;

// Booleans are excluded before conversion, and unreadable or non-finite input becomes 0, so the
// comparisons further down never meet a NaN.
double row_number(const Json& value) {
    if (value.is_boolean()) return 0.0;
    const auto n = engine::value::to_number(value);
    return n && std::isfinite(*n) ? *n : 0.0;
}

// Unknown or empty modes become "forward"; case and surrounding blanks do not matter.
std::string normalize_zero_price_fill_mode(std::string_view raw) {
    const std::string m = text::to_lower(text::trim(raw));
    return m == "max" || m == "custom" ? m : "forward";
}

std::string shortest_decimal_text(double value) { return json::to_text(Json(value)); }

std::string trimmed_fixed_text(double value, int decimals) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string s = buf;
    // Zeros are stripped only after a decimal point, so "100" keeps its digits while "1.50"
    // becomes "1.5" and "2.00" becomes "2". The last line turns a rounded-off negative such as
    // -0.001 at two decimals into "0".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

// Rows 0, 5, 0, 8 become 5, 5, 5, 8: a gap takes the last positive price above it, and leading
// gaps take the first positive one. With no positive price at all, each row becomes 0.01.
std::vector<double> forward_fill_sku_series(const Json& values, std::string_view label, const RowLog& log) {
    std::vector<double> rows;
    if (values.is_array())
        for (const Json& v : values) rows.push_back(row_number(v));
    std::optional<double> last;
    for (double& v : rows) {
        if (v > 0) last = v;
        else if (last) v = *last;
    }
    // After the pass above, rows still at zero can only lie before the first positive price.
    const auto first = std::find_if(rows.begin(), rows.end(), [](double v) { return v > 0; });
    int floored = 0;
    for (double& v : rows) {
        if (v > 0) continue;
        if (first != rows.end()) {
            v = *first;
        } else {
            v = 0.01;
            ++floored;
        }
    }
    if (floored > 0 && log)
        log("  ⚠️ " + std::string(label) + " 共 " + std::to_string(floored) + " 行原为 0/空，已统一改为 0.01（含首行回填）",
            LogLevel::Warning);
    for (double& v : rows) v = round_money_2(v);
    return rows;
}

std::vector<double> preprocess_zero_price_rows(const Json& values, std::string_view label, std::string_view mode,
                                               const Json& custom_price, const RowLog& log) {
    std::vector<double> rows;
    // A blank row is an empty price; any other text that is no number is reported with the
    // value the row ends up with (0 left as it is, or the fill of the rows at 0).
    std::vector<std::pair<std::size_t, std::string>> unreadable;
    if (values.is_array()) {
        for (const Json& v : values) {
            const bool blank = v.is_null() || (v.is_string() && text::trim(v.get_ref<const std::string&>()).empty());
            const auto n = v.is_boolean() ? std::nullopt : engine::value::to_number(v);
            if (!blank && !(n && std::isfinite(*n)))
                unreadable.emplace_back(rows.size(), v.is_string() ? v.get<std::string>() : v.dump());
            rows.push_back(row_number(v));
        }
    }
    // Must receive the finished rows, because the message quotes the value each unreadable cell
    // ended up with.
    const auto reported = [&](std::vector<double> out) {
        if (log)
            for (const auto& [i, raw] : unreadable)
                log("⚠️ 价格解析失败（索引" + std::to_string(i) + "）: " + raw + "，使用" +
                        trimmed_fixed_text(i < out.size() ? out[i] : 0.0, 2),
                    LogLevel::Warning);
        return out;
    };
    const std::string m = normalize_zero_price_fill_mode(mode);
    // Returned without filling or rounding.
    if (m == "forward") return reported(rows);
    const auto zero_before = std::count_if(rows.begin(), rows.end(), [](double v) { return v <= 0; });
    const auto say = [&](const std::string& line, LogLevel level) {
        if (log) log(line, level);
    };
    const std::string l(label);
    std::optional<double> fill;
    if (m == "max") {
        const auto top = std::max_element(rows.begin(), rows.end());
        if (top != rows.end() && *top > 0) {
            fill = round_money_2(*top);
            if (zero_before > 0)
                say("  📌 " + l + ": " + std::to_string(zero_before) + " 行为 0/空，已用本批最高采集价 " +
                        shortest_decimal_text(*fill) + " 回填",
                    LogLevel::Info);
        } else {
            say("  ⚠️ " + l + ": 本批无有效采集价，改用语义「沿用上一行」规则回填", LogLevel::Warning);
            return reported(forward_fill_sku_series(values, label, log));
        }
    } else {
        const double custom = row_number(custom_price);
        if (custom > 0) {
            fill = round_money_2(custom);
            if (zero_before > 0)
                say("  📌 " + l + ": " + std::to_string(zero_before) + " 行为 0/空，已用自定义采集价 " +
                        shortest_decimal_text(*fill) + " 回填",
                    LogLevel::Info);
        } else {
            say("  ⚠️ " + l + ": 自定义填充价无效或未填，改用「沿用上一行」规则", LogLevel::Warning);
            return reported(forward_fill_sku_series(values, label, log));
        }
    }
    // `fill` is set here, since the branches without a usable price have returned. Positive rows
    // keep their unrounded value: in "max" mode 0, 12.5, 30 becomes 30, 12.5, 30.
    for (double& v : rows)
        if (v <= 0) v = *fill;
    return reported(rows);
}

}  // namespace quorrel::sku
