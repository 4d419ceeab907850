#pragma once
// Regional prices without a page: the per-country percentages of regional_price_adjustments,
// the adjusted price, the splitting of a copied sheet and the rebuilt direct-quote sheet (each
// SKU row's retail price in every country column, raised or lowered where a percentage is set).
#include "pricing/retail_prices.h"

#include <map>
#include <string>
#include <vector>

namespace quorrel::pricing {

struct RegionalPriceAdjustment {
    double pct = 0;         // above 0, 2 decimals
    bool subtract = false;  // lower the price by pct %; else raise it

    bool operator==(const RegionalPriceAdjustment&) const = default;
};
// Country code (trimmed, upper case) -> adjustment, in ascending code order.
using RegionalAdjustments = std::map<std::string, RegionalPriceAdjustment>;

// The JSON object text of the setting; broken text, a non-object, entries without a usable
// positive pct give nothing for those entries.
RegionalAdjustments parse_regional_price_adjustments(const std::string& json_text);
// The number (or number text) rounded to 2 decimals; 0.0 when it is not a number.
double round_regional_adjustment_pct(const Json& pct);
// The base lowered or raised by pct %, floored at 0, 2 decimals.
double apply_regional_price_adj(double base, double pct, bool subtract);
// A percentage for the run log: whole numbers without decimals (10), others as written (12.5).
std::string regional_pct_text(double pct);

// The lines of a copied sheet: CR LF and lone CR as LF; lines with a non-blank character, and
// with keep_blank_rows also those holding a tab (a SKU row whose cells are all empty).
std::vector<std::string> split_excel_clipboard_lines(const std::string& text, bool keep_blank_rows);
// Two sheet texts hold the same rows (line ends and trailing blank lines aside).
bool same_regional_sheet(const std::string& a, const std::string& b);
// Why a copied text cannot be the product's regional sheet, "" when it can: the header needs a
// regional country column, and a product with several SKU prices needs SKU rows.
std::string regional_copy_mismatch(const std::string& copied, std::size_t sku_prices);

// The sheet to paste: the copied header, then each SKU row with its base price (the last base
// for rows past the list) in the Russian, unadjusted and unlisted country columns and the
// adjusted price in the adjusted ones; the SKU columns keep their text. A header-only sheet gets
// one synthesised row. Empty text when there is nothing to build.
std::string build_regional_direct_quote_sheet(const std::string& copied, const std::vector<double>& bases,
                                              const RegionalAdjustments& adjustments, const PriceLog& log);

}  // namespace quorrel::pricing
