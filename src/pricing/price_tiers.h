#pragma once
// Price tiers of the three self-mode price calculators (free-shipping retail price, freight-
// template retail price, semi-hosted price). Each calculator's rates are set once for every
// product or per band of collected price (2 to 20 tiers); the freight-template and semi-hosted
// calculators also adjust the collected price per tier.
//
// Stateless: every call reads the flat settings dictionary it is given (a run configuration or
// the values of a settings page) and never fails on bad setting text; unreadable numbers fall
// back to the defaults, and only validate_tier_bounds reports a broken layout.
#include "foundation/json_util.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorrel::pricing {

// Calculator prefixes.
inline constexpr std::string_view FREE_PREFIX = "free_";
inline constexpr std::string_view TEMPLATE_PREFIX = "template_";
inline constexpr std::string_view CHOICE_TEMPLATE_PREFIX = "choice_template_";

inline constexpr int MAX_PRICE_TIERS = 20;
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> TIER_CALC_DEFAULTS = {{
    {"platform_commission", "8"},
    {"alliance_commission", "8"},
    {"profit_rate", "30"},
    {"discount", "50"},
}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> TIER_ADJUST_DEFAULTS = {{
    {"adjust_type", "fixed"},
    {"adjust_value", "0"},
    {"adjust_direction", "add"},
}};
inline constexpr std::array<std::string_view, 4> DEFAULT_TIER_MAX_PRESETS = {"10", "50", "100", "200"};

// The flat adjustment keys of a calculator (single tier, and tier 1's fallback).
struct LegacyAdjustKeys {
    std::string_view adjust_type;
    std::string_view adjust_value;
    std::string_view adjust_direction;
};
// Calculator prefix -> its flat adjustment keys; the free-shipping calculator has none.
inline constexpr std::array<std::pair<std::string_view, LegacyAdjustKeys>, 2> SMT_ADJUST_LEGACY_BY_CALC_PREFIX = {{
    {"template_", {"template_price_adjust_type", "template_price_adjust_value", "template_price_adjust_direction"}},
    {"choice_template_", {"choice_price_adjust_type", "choice_price_adjust_value", "choice_price_adjust_direction"}},
}};
// The prefix's flat adjustment keys, none for a prefix without them.
std::optional<LegacyAdjustKeys> legacy_adjust_keys(std::string_view prefix);

// One tier of a calculator.
struct PriceCalcTier {
    int index = 1;                            // tier number, from 1
    std::optional<double> max_collected;      // upper bound of collected price; none: no bound
    double platform_commission = 8;           // percent
    double alliance_commission = 8;           // percent
    double profit_rate = 30;                  // percent
    double discount = 50;                     // percent
    std::string adjust_type = "fixed";        // "fixed" or "percent"; any other word acts as fixed
    double adjust_value = 0;
    std::string adjust_direction = "add";     // "add" or "subtract"

    // "第{i}档(其余采集价)" without a bound, else "第{i}档(采集价≤{bound})".
    std::string label() const;
    // d1 = 1 - (platform + alliance + profit) / 100 and d2 = 1 - discount / 100.
    std::pair<double, double> denominators() const;
    // A bound within 1e-9 of a whole number as that number ("10"), else general notation with
    // up to six significant digits ("12.5").
    static std::string _fmt_bound(double bound);

    bool operator==(const PriceCalcTier&) const = default;
};

// Key builders.
std::string _tier_count_key(std::string_view prefix);
std::string _tier_param_key(int i, std::string_view param, std::string_view prefix);
std::string _tier_max_key(int i, std::string_view prefix);
std::string _legacy_param_key(std::string_view param, std::string_view prefix);

// Number of tiers, 1..MAX_PRICE_TIERS; blank, not a whole number, or below 1 gives 1.
int get_price_tier_count(const Json& config, std::string_view mode_key, std::string_view prefix);
bool is_multi_tier_enabled(const Json& config, std::string_view mode_key, std::string_view prefix);
// True for subtract, sub, minus, dec or 减少 (trimmed, any case).
bool is_subtract_direction(std::string_view direction);
// The collected price (a price that is not a number counts as 0) adjusted by a fixed amount or a
// percent, floored at 0 and rounded to 2 decimals.
double apply_collected_price_adjust(const Json& collected_price, std::string_view adjust_type, double adjust_value,
                                    bool subtract);

std::vector<PriceCalcTier> load_price_tiers(const Json& config, std::string_view mode_key, std::string_view prefix);
// 0-based index of the collected price's tier: the first tier includes its bound, a middle
// tier's bound belongs to the next tier; a price that is not a number gives the first tier.
std::size_t resolve_tier_index(const Json& collected_price, const std::vector<PriceCalcTier>& tiers);
// The tier and its 1-based number.
std::pair<PriceCalcTier, int> resolve_tier_for_collected_price(const Json& config, const Json& collected_price,
                                                               std::string_view mode_key, std::string_view prefix);

struct TierAdjust {
    std::string adjust_type;
    double adjust_value = 0;
    bool subtract = false;
    PriceCalcTier tier;  // the tier with these adjustment fields (direction "subtract" or "add")
    int tier_number = 1;
};
// The tier of the collected price (before any adjustment) and that tier's adjustment;
// `legacy_adjust` replaces the prefix's flat adjustment keys when given.
TierAdjust resolve_tier_adjust_for_collected_price(const Json& config, const Json& collected_price,
                                                   std::string_view mode_key, std::string_view prefix,
                                                   const std::optional<LegacyAdjustKeys>& legacy_adjust = std::nullopt);

// The range of the 0-based tier for the run log; empty for an index outside the list.
std::string tier_range_description(const std::vector<PriceCalcTier>& tiers, std::ptrdiff_t tier_index);
// The first broken bound ("第{i}档缺少采集价上限", "第{i}档上限须大于 0", "第{i}档上限须大于第{i-1}档"),
// none when the layout is valid.
std::optional<std::string> validate_tier_bounds(const Json& config, std::string_view mode_key,
                                                std::string_view prefix);

}  // namespace quorrel::pricing
