#pragma once
// The size vocabulary of the SKU attribute area, as pure functions of texts: size tokens (the
// comparison keys of sizes), the legacy-size to new-size rule, size type labels and their tie
// priority, dimension specifications (20*30厘米) and the check of a row of the 尺寸对应 dialog.
//
// A size token is "S", "M", "L", "XS", "XXS", "XXXS", a number followed by "XL" ("1XL", "2XL",
// …), the one-size token (kOneSizeToken, standing for the page's One Size / 均码 / 单一码 item) or
// empty for "no size".
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::sku::size_rules {

inline constexpr const char* kOneSizeToken = "__ONE_SIZE__";

// Legacy size (XL, XXL, XXXL …) to its new regular label "常规-{n}XL"; "" when there is no rule
// (S, M, L, 2XL, numbers …).
std::string _expected_new_size_label_for_legacy_old(std::string_view legacy);
bool _legacy_size_auto_mappable(std::string_view legacy);

// The wanted size of a custom SKU name (L码（适合60kg） → L, XXL【大码】 → 2XL, 均码 → one size).
std::string _parse_new_size_token_from_custom_name(std::string_view name);
// A whitespace-free upper-cased head: 2XL stays, XXL → 2XL, S/M/L/XS/XXS/XXXS stay, else the
// leftmost size inside it; "" when none.
std::string _normalize_parsed_size_head(std::string_view head);
// The token of a new-size checkbox label; legacy (OLD) labels give "". X…L forms are not
// converted: "XL" gives "L".
std::string _normalize_new_size_checkbox_token(std::string_view label);

// Size type rows.
bool _is_onesize_category_label(std::string_view label);
// Lower wins: one size 0, 常规 2, Asian normal 3, digital 4, 旧版 8, others 5.
int _size_category_tie_priority(std::string_view label);
enum class SizeRowKind { regular, onesize, old, other };
SizeRowKind size_row_kind(std::string_view label);

// One active size type row (at least one tick) as the single-type rule weighs it.
struct SizeRowTally {
    std::string label;
    int checked = 0;
    int page_index = 0;
};
// The index (into rows) of the row that keeps its ticks: most ticks, then tie priority, then
// label (whitespace removed, lower case), then page order. -1 for an empty list.
int single_size_type_winner(const std::vector<SizeRowTally>& rows);

// Dimension specifications: "25*40" for 40×25 cm or 25*40厘米 (smaller * larger), "" without a
// pair of numbers.
std::string _dimension_spec_key(std::string_view text);
bool _text_is_dimension_spec(std::string_view text);
// The area test over samples: dimension count ≥ 2 and above the size count.
bool samples_look_like_dimension_specs(const std::vector<std::string>& samples);

// Whether the new size chosen in a row of the 尺寸对应 dialog fits the expected label. A core
// such as 2XL must stand after "-" or a non-digit, so 常规-12XL never passes for 常规-2XL.
bool _legacy_size_map_selection_ok(std::string_view expected, std::string_view current);
// "2XL" of "常规-2XL" (upper case, no whitespace); "" when the label has no such ending.
std::string legacy_map_core(std::string_view expected);

// Whitespace removed, upper case.
std::string compact_upper(std::string_view text);

}  // namespace quorrel::sku::size_rules
