#include "sku/fixed_price_rows.h"

#include "engine/dynamic_value.h"
#include "foundation/text_util.h"

#include <algorithm>

namespace quorrel::sku {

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

}  // namespace quorrel::sku
