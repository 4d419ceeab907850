/*
 * Turns the stored settings of a fixed-price list into optional prices. The count text limits how
 * many rows are read, a caller's price reader converts each value, and the result answers for a
 * SKU row with its own price or the remaining one. Settings are reached through a lookup function,
 * so the code holds no state.
 */
#include "sku/fixed_price_rows.h"

#include "engine/dynamic_value.h"
#include "foundation/text_util.h"

#include <algorithm>

namespace quorrel::sku {

// Examples: " +7 " gives 7, "-5" gives 1, "25" gives 20, and "2.5" gives the default 3.
int fixed_price_row_count(std::string_view count_text) {
    const std::string trimmed = text::trim(count_text);
    std::string_view t = trimmed;
    bool negative = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return DEFAULT_FIXED_PRICE_ROWS;
    // Any count above the limit shows the limit, however many digits it has.
    long long n = 0;
    // Capping at 21 after each digit prevents overflow: "999" runs 9, 21, 21 and ends as 20.
    for (char c : t) n = std::min<long long>(n * 10 + (c - '0'), MAX_FIXED_PRICE_ROWS + 1);
    if (negative || n < 1) return 1;
    return static_cast<int>(std::min<long long>(n, MAX_FIXED_PRICE_ROWS));
}

std::vector<Json> fixed_price_rows(const FindSetting& find, std::string_view prefix) {
    const std::string p(prefix);
    const int count = fixed_price_row_count(engine::value::setting_text(find(p + "fixed_price_sku_count")));
    std::vector<Json> rows;
    for (int k = 1; k <= count; ++k) {
        const Json* v = find(p + "fixed_price_sku_" + std::to_string(k));
        if (!v) break;
        rows.push_back(*v);
    }
    return rows;
}

// With rows {5, none} and remaining 3, row 0 costs 5 and rows 1 and 2 cost 3.
std::optional<double> FilledFixedPrices::for_row(std::size_t i) const {
    if (i < rows.size() && rows[i]) return rows[i];
    return remaining;
}

std::optional<double> filled_fixed_price(const Json& value, const ReadPrice& price) {
    const std::optional<double> v = price(value);
    if (v && *v > 0) return v;
    return std::nullopt;
}

FilledFixedPrices filled_fixed_prices(const FindSetting& find, std::string_view prefix, const ReadPrice& price) {
    FilledFixedPrices out;
    // Unfilled rows are kept as empty entries, so positions still match the SKU rows.
    for (const Json& v : fixed_price_rows(find, prefix)) out.rows.push_back(filled_fixed_price(v, price));
    if (const Json* v = find(std::string(prefix) + "fixed_price_remaining")) out.remaining = filled_fixed_price(*v, price);
    return out;
}

std::string unfilled_fixed_price_line(std::string_view list, std::size_t n) {
    const std::string k = std::to_string(n);
    return "❌ " + std::string(list) + " SKU" + k + " 未填写自定义价格（请填写 SKU " + k + " 价格或剩余SKU价格）";
}

}  // namespace quorrel::sku
