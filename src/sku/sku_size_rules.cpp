/*
 * Pure text rules for sizes: they reduce labels and custom names to comparable tokens such as 2XL,
 * and decide from those which mapping or size type fits. Nothing here touches the page or keeps
 * state, so the functions can be called in any order. Most start by removing whitespace and
 * unifying the letter case. The legacy rules build on _expected_new_size_label_for_legacy_old: its
 * label also decides whether a size can be mapped and is what a dialog choice is compared with.
 */
#include "sku/sku_size_rules.h"

#include "foundation/text_util.h"

#include <algorithm>
#include <tuple>

namespace quorrel::sku::size_rules {

namespace {

constexpr const char* kSizeAlternatives = R"(\d+XL|XXXS|XXS|XS|S|M|L)";

std::string no_space(std::string_view s) { return text::regex_replace(s, R"(\s+)", ""); }

std::string compact_lower(std::string_view s) { return text::to_lower(no_space(s)); }


// The leftmost size of the upper-cased text ("" when none).
std::string leftmost_size(std::string_view upper) {
    auto m = text::regex_captures(upper, std::string("(") + kSizeAlternatives + ")");
    return m ? (*m)[1] : "";
}

// A digit run as a number for ordering: leading zeros dropped, then shorter is smaller.
std::string strip_zeros(const std::string& digits) {
    // "0080" becomes "80"; a run of zeros alone becomes "0", so the result is never empty.
    const auto p = digits.find_first_not_of('0');
    return p == std::string::npos ? "0" : digits.substr(p);
}

// Comparing digit strings avoids overflow on long runs. Once leading zeros are gone, a longer
// string is the larger number (90 before 120), and equal lengths compare digit by digit.
bool number_less(const std::string& a, const std::string& b) {
    const std::string x = strip_zeros(a), y = strip_zeros(b);
    return x.size() != y.size() ? x.size() < y.size() : x < y;
}

}  // namespace

std::string compact_upper(std::string_view text) { return text::to_upper(no_space(text)); }

std::string _expected_new_size_label_for_legacy_old(std::string_view legacy) {
    const std::string t = compact_upper(legacy);
    // The number of X becomes the new label: XXXL gives 常规-3XL and XL gives 常规-1XL. S, M or 2XL do
    // not match and give "".
    auto m = text::regex_captures(t, "^(X+)L$");
    if (!m) return "";
    return "常规-" + std::to_string((*m)[1].size()) + "XL";
}

bool _legacy_size_auto_mappable(std::string_view legacy) { return !_expected_new_size_label_for_legacy_old(legacy).empty(); }

// Expects upper case without whitespace, as the custom name parser passes it. XXL becomes 2XL,
// while 2XL and M stay as they are.
std::string _normalize_parsed_size_head(std::string_view head) {
    const std::string h(head);
    if (h.empty()) return "";
    if (text::regex_full_match(h, R"(\d+XL)")) return h;
    if (auto m = text::regex_captures(h, "^(X+)L$")) return std::to_string((*m)[1].size()) + "XL";
    for (const char* exact : {"XXXS", "XXS", "XS", "S", "M", "L"})
        if (h == exact) return h;
    const std::string found = leftmost_size(h);
    // leftmost_size returns only forms that the checks above accept, so this call goes one level
    // deep at most.
    return found.empty() ? "" : _normalize_parsed_size_head(found);
}

std::string _parse_new_size_token_from_custom_name(std::string_view name) {
    if (text::is_blank(name)) return "";
    if (text::contains(name, "单一码") || text::contains(name, "均码") ||
        text::regex_search(name, R"(free\s*size|one\s*size)", {.case_insensitive = true}))
        return kOneSizeToken;
    std::string head(name);
    // Cutting at each kind of bracket in turn leaves the text before the earliest one.
    // "XXL码【80*90】" becomes "XXL码", loses 码 below and ends as 2XL.
    for (const char* open : {"【", "[", "(", "（"}) {
        const auto p = head.find(open);
        if (p != std::string::npos) head = head.substr(0, p);
    }
    head = compact_upper(head);
    if (head.empty()) return "";
    for (const std::string tail : {"码", "号"}) {
        if (head.size() >= tail.size() && head.compare(head.size() - tail.size(), tail.size(), tail) == 0) {
            head.resize(head.size() - tail.size());
            break;
        }
    }
    return _normalize_parsed_size_head(head);
}

std::string _normalize_new_size_checkbox_token(std::string_view label) {
    if (text::is_blank(label)) return "";
    if (text::contains(label, "单一码") || text::contains(label, "均码") || text::regex_search(label, R"(one\s*size)", {.case_insensitive = true}))
        return kOneSizeToken;
    const std::string upper = text::to_upper(label);
    // Catches spellings joined by hyphens or underscores, such as ONE-SIZE, which the pattern
    // above misses.
    if (text::contains(text::regex_replace(upper, R"([\s\-_]+)", ""), "ONESIZE")) return kOneSizeToken;
    const std::string compact = no_space(upper);
    if (text::contains(compact, "OLD") || text::contains(upper, "（OLD")) return "";
    return leftmost_size(compact);
}

bool _is_onesize_category_label(std::string_view label) {
    const std::string t = compact_lower(label);
    return text::contains(t, "均码") || text::contains(t, "onesize") || text::contains(t, "asianonesize");
}

// A lower number wins when two size types have equally many ticks. Rows marked 旧版 come last, even
// behind labels that no rule knows.
int _size_category_tie_priority(std::string_view label) {
    const std::string t = compact_lower(label);
    if (_is_onesize_category_label(t)) return 0;
    if (t.rfind("常规", 0) == 0) return 2;
    if (text::contains(t, "asiannormal")) return 3;
    if (text::contains(t, "digitalsize") || text::contains(t, "digital")) return 4;
    if (text::contains(t, "旧版")) return 8;
    return 5;
}

SizeRowKind size_row_kind(std::string_view label) {
    const std::string t = no_space(label);
    if (t.rfind("常规", 0) == 0) return SizeRowKind::regular;
    if (text::contains(t, "均码")) return SizeRowKind::onesize;
    if (text::contains(t, "旧版")) return SizeRowKind::old;
    return SizeRowKind::other;
}

// Returns a position in rows, or -1 for none. The negated count puts the row with most ticks
// first; ties go by priority, then label, then page order. With 3 ticks each, 均码 (0) beats 常规 (2).
int single_size_type_winner(const std::vector<SizeRowTally>& rows) {
    if (rows.empty()) return -1;
    auto key = [](const SizeRowTally& r) {
        return std::make_tuple(-r.checked, _size_category_tie_priority(r.label), compact_lower(r.label), r.page_index);
    };
    int best = 0;
    for (int i = 1; i < static_cast<int>(rows.size()); ++i)
        if (key(rows[i]) < key(rows[best])) best = i;
    return best;
}

std::string _dimension_spec_key(std::string_view text) {
    auto m = text::regex_captures(no_space(text), R"((\d+)[*×xX](\d+))");
    if (!m) return "";
    std::string a = strip_zeros((*m)[1]), b = strip_zeros((*m)[2]);
    // The smaller side goes first, so 90*80 and 080*90 share the key 80*90.
    if (number_less(b, a)) std::swap(a, b);
    return a + "*" + b;
}

bool _text_is_dimension_spec(std::string_view text) {
    if (!_dimension_spec_key(text).empty()) return true;
    for (const char* unit : {"厘米", "公分", "毫米", "英寸"})
        if (text::contains(text, unit)) return true;
    return text::regex_search(text, R"(\b(?:cm|mm)\b)", {.case_insensitive = true});
}

bool samples_look_like_dimension_specs(const std::vector<std::string>& samples) {
    int dims = 0, sizes = 0;
    for (const auto& s : samples) {
        if (text::is_blank(s)) continue;
        if (_text_is_dimension_spec(s))
            ++dims;
        else if (!_normalize_new_size_checkbox_token(s).empty())
            ++sizes;
    }
    // Needs two dimension texts and more of them than size texts: 3 against 2 passes, 2 against 2
    // does not. A sample that fits both counts as a dimension.
    return dims >= 2 && dims > sizes;
}

std::string legacy_map_core(std::string_view expected) {
    auto m = text::regex_captures(compact_upper(expected), R"(-(\d+XL)$)");
    return m ? (*m)[1] : "";
}

// Accepts the expected label or its core in another wrapping. For 常规-2XL, both "2XL" and "常规2XL"
// pass. An empty expectation passes, an empty choice does not.
bool _legacy_size_map_selection_ok(std::string_view expected, std::string_view current) {
    const std::string exp = compact_upper(expected);
    const std::string cur = compact_upper(current);
    if (exp.empty()) return true;
    if (cur.empty()) return false;
    if (cur == exp) return true;
    const std::string core = legacy_map_core(exp);
    if (core.empty()) return text::contains(cur, exp);
    if (cur.size() >= core.size() && cur.compare(cur.size() - core.size(), core.size(), core) == 0) {
        // The core must not continue a longer number (常规-12XL is not 2XL).
        const size_t before = cur.size() - core.size();
        if (before == 0 || !(cur[before - 1] >= '0' && cur[before - 1] <= '9')) return true;
    }
    // Accepts a core followed by more text, such as 常规-2XL(80); the hyphen in front still keeps
    // 常规-12XL out.
    return text::contains(cur, "-" + core);
}

}  // namespace quorrel::sku::size_rules
