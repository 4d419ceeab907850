// Price tiers of the self-mode calculators read from flat settings dictionaries.
#include "pricing/money.h"
#include "pricing/price_tiers.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::pricing;

// The expected values follow the binary double actually stored, not the decimal written in the
// source, so a rounding helper that first scales by 100 could break these cases.
TEST(Money, RoundsTheExactDoubleTiesToEven) {
    EXPECT_EQ(format_decimals(2.675, 2), "2.67");  // stored as 2.67499…
    EXPECT_EQ(format_decimals(0.125, 2), "0.12");  // an exact tie goes to even
    EXPECT_EQ(format_decimals(0.375, 2), "0.38");
    // 1.005 is stored slightly below its written value, so two decimals give 1.0 and not 1.01.
    EXPECT_DOUBLE_EQ(round_decimals(1.005, 2), 1.0);
    EXPECT_DOUBLE_EQ(round_decimals(17.00000001, 4), 17.0);
    // A small negative that rounds to zero must print without its minus sign.
    EXPECT_EQ(format_decimals(-0.001, 2), "0.00");
}

TEST(PriceTiers, TierCountIsAWholeNumberClampedToOneToTwenty) {
    // Text must read as a whole number after trimming: " 3 " and "+4" pass, while "2.0" and "abc"
    // fall back to 1. A JSON number 2 is accepted as it is. Readable values outside the range are
    // clamped, so "-3" gives 1 and "25" gives 20.
    const std::vector<std::pair<Json, int>> cases = {
        {"0", 1}, {"-3", 1}, {"", 1}, {"  ", 1}, {"2.0", 1}, {"abc", 1}, {"25", 20}, {" 3 ", 3}, {"+4", 4},
        {2, 2},   {nullptr, 1},
    };
    for (const auto& [value, want] : cases) {
        const Json config = {{"free_price_tier_count", value}};
        EXPECT_EQ(get_price_tier_count(config, "", FREE_PREFIX), want) << value.dump();
        // The loaded list has exactly as many tiers as the count reports, so even an unusable
        // count leaves one tier to price with.
        EXPECT_EQ(load_price_tiers(config, "", FREE_PREFIX).size(), static_cast<std::size_t>(want));
    }
    EXPECT_FALSE(is_multi_tier_enabled(Json::object(), "", FREE_PREFIX));
}

TEST(PriceTiers, SettingLookupOrder) {
    // Bare prefixed key, then the run mode's form, then self, full, haituo.
    EXPECT_EQ(get_price_tier_count({{"full__free_price_tier_count", "3"}}, "", FREE_PREFIX), 3);
    // The run mode "self" has no key of its own here, so the search moves on and reaches the full
    // form before the haituo one: 3, not 4.
    EXPECT_EQ(get_price_tier_count({{"full__free_price_tier_count", "3"}, {"haituo__free_price_tier_count", "4"}},
                                   "self", FREE_PREFIX),
              3);
    // Without a run mode the self form is tried before the full form, whatever their order in the
    // dictionary.
    EXPECT_EQ(get_price_tier_count({{"full__free_price_tier_count", "3"}, {"self__free_price_tier_count", "5"}},
                                   "", FREE_PREFIX),
              5);
    // The run mode's own form comes first, so "full" finds 5 although self leads the general
    // order.
    EXPECT_EQ(get_price_tier_count({{"self__free_price_tier_count", "3"}, {"full__free_price_tier_count", "5"}},
                                   "full", FREE_PREFIX),
              5);
    // A blank key found first ends the search.
    EXPECT_EQ(get_price_tier_count({{"free_price_tier_count", ""}, {"self__free_price_tier_count", "5"}}, "self",
                                   FREE_PREFIX),
              1);
}

TEST(PriceTiers, TwoBlankTiersTakeFlatRatesThenDefaults) {
    // Tier 1 has a blank profit rate and tier 2 an unreadable discount, to show where each falls
    // back. The flat discount key ends in discount_rate, while the key of a tier ends in discount.
    const Json config = {{"free_price_tier_count", "2"},     {"free_platform_commission", "5"},
                         {"free_alliance_commission", "3"},  {"free_profit_rate", "20"},
                         {"free_discount_rate", "40"},       {"free_price_tier_1_profit_rate", ""},
                         {"free_price_tier_2_discount", "x"}};
    const auto tiers = load_price_tiers(config, "", FREE_PREFIX);
    ASSERT_EQ(tiers.size(), 2u);
    // No upper bound is configured, so tier 1 takes the preset 10.
    EXPECT_EQ(tiers[0].max_collected, 10.0);
    // Tier 1 takes all four rates from the flat keys; its blank profit rate counts as unset and
    // becomes 20.
    EXPECT_EQ((std::array{tiers[0].platform_commission, tiers[0].alliance_commission, tiers[0].profit_rate,
                          tiers[0].discount}),
              (std::array{5.0, 3.0, 20.0, 40.0}));
    // Tier 2 ignores the flat 5/3/20/40 and takes the built-in defaults, also for the unreadable
    // "x".
    EXPECT_EQ((std::array{tiers[1].platform_commission, tiers[1].alliance_commission, tiers[1].profit_rate,
                          tiers[1].discount}),
              (std::array{8.0, 8.0, 30.0, 50.0}));
    // The last tier is open-ended, so it carries no bound and its label speaks of the remaining
    // prices.
    EXPECT_FALSE(tiers[1].max_collected);
    EXPECT_EQ(tiers[0].label(), "第1档(采集价≤10)");
    EXPECT_EQ(tiers[1].label(), "第2档(其余采集价)");
    const auto [d1, d2] = tiers[0].denominators();
    // The first divisor is 1 - (5 + 3 + 20) / 100 = 0.72, and the second is 1 - 40 / 100 = 0.6 for
    // the discount.
    EXPECT_NEAR(d1, 0.72, 1e-12);
    EXPECT_NEAR(d2, 0.6, 1e-12);

    // A single tier reads the flat keys with their defaults.
    const auto single = load_price_tiers({{"free_profit_rate", "bad"}}, "", FREE_PREFIX);
    // An unreadable flat rate counts as unset and gives the default 30; it is neither an error nor
    // a zero.
    EXPECT_EQ(single[0].profit_rate, 30.0);
    EXPECT_EQ(single[0].platform_commission, 8.0);
}

TEST(PriceTiers, BoundValidation) {
    // The result is the message for the user, or nullopt when the bounds are usable. Taking the
    // Json by value lets the cases pass brace lists directly.
    auto check = [](Json config) { return validate_tier_bounds(config, "", TEMPLATE_PREFIX); };
    Json six = {{"template_price_tier_count", "6"}};
    // Of six tiers the sixth is open-ended, so the fifth is the only one left without a bound.
    EXPECT_EQ(check(six), "第5档缺少采集价上限");  // tiers 1 to 4 take the presets
    six["template_price_tier_5_max"] = "500";
    EXPECT_EQ(check(six), std::nullopt);
    // Bounds must rise strictly: with 10 and 10 no price could fall into tier 2.
    EXPECT_EQ(check({{"template_price_tier_count", "3"}, {"template_price_tier_1_max", "10"},
                     {"template_price_tier_2_max", "10"}}),
              "第2档上限须大于第1档");
    // A readable bound of 0 is reported as not positive, whereas unreadable text is reported as
    // missing. A key that is present but unreadable does not get the preset, unlike an absent one.
    EXPECT_EQ(check({{"template_price_tier_count", "2"}, {"template_price_tier_1_max", "0"}}), "第1档上限须大于 0");
    EXPECT_EQ(check({{"template_price_tier_count", "2"}, {"template_price_tier_1_max", "abc"}}),
              "第1档缺少采集价上限");
    EXPECT_EQ(check({{"template_price_tier_1_max", "-5"}}), std::nullopt);  // a single tier is always valid
}

TEST(PriceTiers, TierSelectionAndRanges) {
    // Only the first bound belongs to the tier below it: 10 is tier 1, but 50 is already tier 3
    // and 100 is tier 4. Prices that cannot be read go to tier 1.
    const Json config = {{"free_price_tier_count", "4"}};  // bounds 10, 50, 100
    const auto tiers = load_price_tiers(config, "", FREE_PREFIX);
    const std::vector<std::pair<Json, int>> cases = {
        {10, 1}, {"10.01", 2}, {50, 3}, {99.99, 3}, {100, 4}, {1e9, 4}, {"abc", 1}, {nullptr, 1}, {0, 1},
    };
    for (const auto& [price, tier] : cases) {
        // The index counts from 0, while the number returned with the tier counts from 1; both
        // lookups must agree.
        EXPECT_EQ(resolve_tier_index(price, tiers) + 1, static_cast<std::size_t>(tier)) << price.dump();
        EXPECT_EQ(resolve_tier_for_collected_price(config, price, "", FREE_PREFIX).second, tier);
    }
    EXPECT_EQ(tier_range_description(tiers, 0), "采集价 ≤ 10");
    // The wording mirrors the selection rule: strictly above tier 1's bound, strictly below tier
    // 2's own.
    EXPECT_EQ(tier_range_description(tiers, 1), "采集价 > 10 且 < 50");
    // The last tier starts at the previous bound inclusively, since 100 itself is resolved to it.
    EXPECT_EQ(tier_range_description(tiers, 3), "采集价 ≥ 100");
    // An index past the end or below zero gives an empty text instead of reading outside the list.
    EXPECT_EQ(tier_range_description(tiers, 4), "");
    EXPECT_EQ(tier_range_description(tiers, -1), "");
    EXPECT_EQ(tier_range_description(load_price_tiers(Json::object(), "", FREE_PREFIX), 0), "单档（全部采集价）");

    // Loading does not insist on complete bounds. Tier 2 takes its configured 12.5, the other
    // early tiers take presets, and tier 5 stays without a bound, which validate_tier_bounds would
    // report.
    auto six = load_price_tiers({{"free_price_tier_count", "6"}, {"free_price_tier_2_max", "12.5"}}, "", FREE_PREFIX);
    EXPECT_EQ(tier_range_description(six, 1), "采集价 > 10 且 < 12.5");
    EXPECT_EQ(tier_range_description(six, 4), "采集价 > 200");  // tier 5 has no bound
    // With no bound on the tier before it, the last tier has no lower limit to name and gets the
    // general wording.
    EXPECT_EQ(tier_range_description(six, 5), "其余采集价");
    // Bounds are shown with six significant digits: tiny floating-point residue disappears, and
    // large values switch to exponent form.
    EXPECT_EQ(PriceCalcTier::_fmt_bound(10.0000000001), "10");
    EXPECT_EQ(PriceCalcTier::_fmt_bound(1234567.5), "1.23457e+06");
}

TEST(PriceTiers, CollectedPriceAdjustment) {
    // 10 - 15 would be negative, so the result stops at 0.
    EXPECT_DOUBLE_EQ(apply_collected_price_adjust(10, "fixed", 15, true), 0.0);
    // 19.99 less 10 % is 17.991, rounded to cents.
    EXPECT_DOUBLE_EQ(apply_collected_price_adjust("19.99", "percent", 10, true), 17.99);
    // The type is matched after trimming and without regard to case.
    EXPECT_DOUBLE_EQ(apply_collected_price_adjust(10, " PERCENT ", 10, false), 11.0);
    // A blank type works as a fixed amount, and so does "fixed_price" in the next case: this
    // function only adds or subtracts, it does not replace the price.
    EXPECT_DOUBLE_EQ(apply_collected_price_adjust(10, "", 2.5, false), 12.5);
    EXPECT_DOUBLE_EQ(apply_collected_price_adjust(10, "fixed_price", 3, false), 13.0);
    // A price that cannot be read counts as 0, so only the amount 3 remains.
    EXPECT_DOUBLE_EQ(apply_collected_price_adjust("n/a", "fixed", 3, false), 3.0);
    // The whole trimmed word must match, in any case. Every other word here, even "subtracted",
    // means adding.
    for (const char* word : {"减少", " Subtract ", "SUB", "minus", "dec"}) EXPECT_TRUE(is_subtract_direction(word)) << word;
    for (const char* word : {"plus", "add", "", "subtracted"}) EXPECT_FALSE(is_subtract_direction(word)) << word;
}

TEST(PriceTiers, TierAdjustmentWithFlatFallbacks) {
    // Flat keys and tier keys are mixed on purpose: tier 1 has none of its own, tier 2 has only a
    // value, and tier 3 has an unreadable value.
    const Json config = {{"template_price_tier_count", "3"},
                         {"template_price_adjust_type", "percent"},
                         {"template_price_adjust_value", "5"},
                         {"template_price_adjust_direction", "减少"},
                         {"template_price_tier_2_adjust_value", "2"},
                         {"template_price_tier_3_adjust_type", "percent"},
                         {"template_price_tier_3_adjust_value", "oops"},
                         {"template_price_tier_3_adjust_direction", "subtract"}};
    // 10 lies on tier 1's inclusive bound, so the flat percent, 5 and subtract settings apply.
    const TierAdjust t1 = resolve_tier_adjust_for_collected_price(config, 10, "", TEMPLATE_PREFIX);
    EXPECT_EQ(t1.tier_number, 1);
    EXPECT_EQ(t1.adjust_type, "percent");
    EXPECT_EQ(t1.adjust_value, 5.0);
    EXPECT_TRUE(t1.subtract);
    // The tier stores the direction in normal form: the configured "减少" comes back as "subtract".
    EXPECT_EQ(t1.tier.adjust_direction, "subtract");
    const TierAdjust t2 = resolve_tier_adjust_for_collected_price(config, 20, "", TEMPLATE_PREFIX);
    EXPECT_EQ(t2.tier_number, 2);
    EXPECT_EQ(t2.adjust_type, "fixed");  // only tier 1 falls back on the flat keys
    EXPECT_EQ(t2.adjust_value, 2.0);
    // Tier 2 has no direction of its own and does not inherit the flat one, so it adds.
    EXPECT_FALSE(t2.subtract);
    // The unreadable "oops" becomes 0 while the tier's own direction is still read, which leaves
    // the price unchanged.
    const TierAdjust t3 = resolve_tier_adjust_for_collected_price(config, 60, "", TEMPLATE_PREFIX);
    EXPECT_EQ(t3.adjust_value, 0.0);
    EXPECT_TRUE(t3.subtract);

    // The tier is chosen by the price before adjustment; legacy keys replace the flat ones.
    const Json single = {{"choice_price_adjust_value", "3"}, {"other_value", "7"}, {"other_dir", "minus"}};
    EXPECT_EQ(resolve_tier_adjust_for_collected_price(single, 1, "", CHOICE_TEMPLATE_PREFIX).adjust_value, 3.0);
    // Once legacy keys are given, the choice_ value 3 is no longer consulted: the value is 7 and
    // "minus" counts as subtracting.
    const TierAdjust legacy = resolve_tier_adjust_for_collected_price(
        single, 1, "", CHOICE_TEMPLATE_PREFIX, LegacyAdjustKeys{"other_type", "other_value", "other_dir"});
    EXPECT_EQ(legacy.adjust_value, 7.0);
    EXPECT_TRUE(legacy.subtract);
    // The free-shipping calculator has no flat adjustment keys.
    EXPECT_EQ(resolve_tier_adjust_for_collected_price({{"template_price_adjust_value", "3"}}, 1, "", FREE_PREFIX)
                  .adjust_value,
              0.0);
}
