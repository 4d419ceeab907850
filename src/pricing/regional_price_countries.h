#pragma once
// The destination countries of the ERP's regional price sheet: code and the sheet's Chinese
// column name, in the order of the ERP's country checklist (Russia first, Hong Kong last). The
// regional price step and the regional price settings page share this table.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::pricing {

struct RegionalPriceCountry {
    std::string_view code;  // upper-case ISO 3166 code; UK, SRB and MNE as the ERP spells them
    std::string_view name;  // the sheet's column header
};

inline constexpr std::size_t REGIONAL_PRICE_COUNTRY_COUNT = 115;
const std::array<RegionalPriceCountry, REGIONAL_PRICE_COUNTRY_COUNT>& REGIONAL_PRICE_COUNTRIES();

// Column name -> code, and code -> column name; none for a name or code outside the table.
std::optional<std::string> regional_price_code_for_name(std::string_view name);
std::optional<std::string> regional_price_name_for_code(std::string_view code);

// Index of the first header cell whose trimmed text is a country name; the cell count when none.
std::size_t regional_price_country_start_index(const std::vector<std::string>& header);

// From the start index on: (index, code) of every country column, and the indices of the
// non-empty cells that name no known country. Empty cells belong to neither list.
struct RegionalColumnPlan {
    std::vector<std::pair<std::size_t, std::string>> known;
    std::vector<std::size_t> unlisted;
};
RegionalColumnPlan regional_price_sheet_column_plan(const std::vector<std::string>& header);

}  // namespace quorrel::pricing
