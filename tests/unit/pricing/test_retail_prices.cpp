// Retail prices, supply prices and cargo values, and the price and cargo fills over a recording
// SKU table.
#include "pricing/money.h"
#include "pricing/pricing_module.h"
#include "pricing/retail_prices.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace quorrel;
using namespace quorrel::pricing;
using engine::LogLevel;
using engine::test::TestEngine;

namespace {

// Records log lines for comparison. The sink points back at this object, so it must outlive the
// calculator that logs to it.
struct Lines {
    std::vector<std::pair<std::string, LogLevel>> lines;
    PriceLog sink() {
        return [this](const std::string& l, LogLevel lv) { lines.push_back({l, lv}); };
    }
    // Compares whole lines, so a change of wording, spacing or number format in a message fails
    // the test.
    bool has(const std::string& l) const {
        for (const auto& [m, lv] : lines)
            if (m == l) return true;
        return false;
    }
};

// asked, when given, counts the setting lookups by key.
RetailPriceCalculator calc(const Json& config, Lines& lines, std::string mode = "self",
                           std::vector<double> weights = {0.1}, std::map<std::string, int>* asked = nullptr) {
    RetailPriceCalculator::Inputs in;
    // Only the address is kept, and the lookup below refers to the same object. The config must
    // therefore outlive the calculator; a temporary is usable only within the statement that
    // creates it.
    in.config = &config;
    in.mode_key = std::move(mode);
    in.log = lines.sink();
    // A plain lookup by the exact key, with an empty text for a missing one. Missing keys are
    // counted in asked too, because the count is taken before the search.
    in.lookup = [&config, asked](std::string_view k) {
        if (asked) ++(*asked)[std::string(k)];
        auto it = config.find(std::string(k));
        return it == config.end() ? std::string() : json::to_text(*it);
    };
    // Gives one weight per row and at least one in all. A short list is extended with its last
    // weight, so {0.1} serves three rows as 0.1 each; a longer list is cut. The list must not be
    // empty, since its last element is read.
    in.row_weights_kg = [weights](int rows) {
        std::vector<double> w = weights;
        w.resize(std::max<std::size_t>(1, rows), weights.back());
        return w;
    };
    return RetailPriceCalculator(std::move(in));
}

// Base figures for the free-shipping tests: at 0.1 kg the fee is 16.8 + 83 × 0.1 = 25.1, the rates
// leave 1 - 0.46 = 0.54, and the discount divides by 0.5.
Json free_config() {
    return {{"shipping_mode", "free"},          {"free_wuyou_fee_mode", "linear"},
            {"free_wuyou_registration_fee", "16.8"}, {"free_wuyou_rate_per_kg", "83"},
            {"free_platform_commission", "8"},  {"free_alliance_commission", "8"},
            {"free_profit_rate", "30"},         {"free_discount_rate", "50"}};
}

// Base figures for the template tests: the rates leave 1 - 0.55 = 0.45, the discount divides by
// 0.5, and 5 is subtracted from the collected price first.
Json template_config(const char* discount = "50") {
    return {{"shipping_mode", "template"},         {"template_platform_commission", "15"},
            {"template_alliance_commission", "15"}, {"template_profit_rate", "25"},
            {"template_discount_rate", discount},   {"template_price_adjust_type", "fixed"},
            {"template_price_adjust_value", "5"},   {"template_price_adjust_direction", "subtract"}};
}

// Tier 2 covers prices above 10 and below 50 and differs from the flat settings in everything: it
// adds 10 %, its rates leave 0.5, and it has no discount. Tier 1 has only a bound, so it uses the
// flat settings.
Json three_template_tiers() {
    Json c = template_config();
    c["template_price_tier_count"] = "3";
    c["template_price_tier_1_max"] = "10";
    c["template_price_tier_2_max"] = "50";
    c["template_price_tier_2_adjust_type"] = "percent";
    c["template_price_tier_2_adjust_value"] = "10";
    c["template_price_tier_2_adjust_direction"] = "add";
    c["template_price_tier_2_platform_commission"] = "10";
    c["template_price_tier_2_alliance_commission"] = "10";
    c["template_price_tier_2_profit_rate"] = "30";
    c["template_price_tier_2_discount"] = "0";
    return c;
}

// Returns a lone -1 when the calculator gives no result, so that an unexpected refusal shows up as
// a failed comparison instead of an access to an empty optional.
std::vector<double> retail(const Json& config, const Json& collected, Lines& lines,
                           std::vector<double> weights = {0.1}) {
    auto out = calc(config, lines, "self", weights).compute_retail_prices_from_collected(collected);
    return out.value_or(std::vector<double>{-1});
}

}  // namespace

TEST(SupplyPrice, FormulaDisabledAndDenominator) {
    // Cost 50 + 10 = 60, plus 20 % profit = 72, divided by 1 - (10 + 5) / 100 = 0.85, gives 84.71.
    EXPECT_EQ(compute_haituo_listing_supply_price(50, 10, 20, 10, 5), 84.71);
    // With the formula switched off the rates are ignored, and the price is only floored at 0 and
    // rounded to cents.
    EXPECT_EQ(compute_haituo_listing_supply_price(-3, 10, 20, 10, 5, false), 0.0);
    EXPECT_EQ(compute_haituo_listing_supply_price(12.345, 0, 0, 0, 0, false), 12.35);
    EXPECT_EQ(compute_haituo_listing_supply_price(-20, 10, 20, 10, 5), 0.0);  // total cost floored
    // 60 + 40 leaves a denominator of 0. The result is then empty rather than 0, so a caller can
    // tell a refusal from a price.
    EXPECT_FALSE(compute_haituo_listing_supply_price(50, 10, 20, 60, 40).has_value());
}

TEST(RetailPrices, FreeShippingAddsTheFeeInYuanOrDollars) {
    Lines lines;
    // (10 + 25.1) / 0.54 / 0.5 = 130.
    EXPECT_EQ(retail(free_config(), Json::array({10}), lines), std::vector<double>{130.0});
    EXPECT_TRUE(lines.has("📦 包邮公式重量: 0.1 kg（1 行·按SKU/配置）"));

    Json usd = free_config();
    // The fee is configured in yuan, while the collected 10 is already in dollars. Only the fee is
    // divided by the rate: 10 + 25.1 / 7.1 ≈ 13.54, which gives about 50.13.
    usd["free_currency"] = "USD";
    usd["free_exchange_rate"] = "7.1";
    EXPECT_EQ(retail(usd, Json::array({10}), lines),
              std::vector<double>{round_decimals((10 + 25.1 / 7.1) / 0.54 / 0.5, 2)});
}

TEST(RetailPrices, FreeShippingPricesZeroRowsFromTheFeeAlone) {
    Lines lines;
    const auto out = retail(free_config(), Json::array({0, 0, 25}), lines, {0.1, 0.1, 0.1});
    ASSERT_EQ(out.size(), 3u);
    // A zero row still has a shipping fee, so it is priced at 25.1 / 0.27 ≈ 92.96 and does not
    // borrow the 25 of the third row.
    EXPECT_EQ(out[0], round_decimals(25.1 / 0.54 / 0.5, 2));
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[2], round_decimals(50.1 / 0.54 / 0.5, 2));
}

TEST(RetailPrices, RowWeightsThatDifferAreLoggedPerRow) {
    Lines lines;
    const auto out = retail(free_config(), Json::array({10, 10}), lines, {0.1, 0.2});
    ASSERT_EQ(out.size(), 2u);
    // The first row keeps its own weight of 0.1 kg and so its price of 130, whatever the second
    // row weighs.
    EXPECT_EQ(out[0], 130.0);
    EXPECT_TRUE(lines.has("📦 包邮公式按行重量(kg): [0.1, 0.2]"));
    // The second row's fee is 16.8 + 83 × 0.2 = 33.4, and (10 + 33.4) / 0.54 / 0.5 = 160.74.
    EXPECT_TRUE(lines.has("   SKU2: 重0.2kg 运费33.40 采集10.0→零售160.74"));
}

TEST(RetailPrices, FreightTemplateDiscountCases) {
    // Only a discount strictly between 0 and 100 is applied. At 100 the divisor would be 0, so
    // that value and everything outside the range leave the price at 15 / 0.45 = 33.33.
    const std::vector<std::pair<const char*, double>> cases = {
        {"50", 66.67}, {"100", 33.33}, {"150", 33.33}, {"0", 33.33}, {"-10", 33.33}};
    for (const auto& [discount, want] : cases) {
        Lines lines;
        EXPECT_EQ(retail(template_config(discount), Json::array({20}), lines), std::vector<double>{want}) << discount;
    }
    Lines lines;
    retail(template_config(), Json::array({20}), lines);
    // The price before discount comes from the unrounded quotient: 33.333… / 0.5 gives 66.67,
    // while the shown 33.33 / 0.5 would give 66.66.
    EXPECT_TRUE(lines.has("   模板公式价格 1: 调整后 15.0 → 实际价 33.33 → 折扣前价 66.67"));
}

TEST(RetailPrices, ZeroDenominatorGivesNothing) {
    Json c = template_config();
    // 40 + 30 + 30 uses up the whole 100 %, so the denominator is 0 and the calculation must stop
    // before dividing.
    c["template_platform_commission"] = "40";
    c["template_alliance_commission"] = "30";
    c["template_profit_rate"] = "30";
    Lines lines;
    EXPECT_FALSE(calc(c, lines).compute_retail_prices_from_collected(Json::array({20})).has_value());
    EXPECT_TRUE(lines.has("❌ 公式分母<=0，请检查平台佣金/联盟佣金/利润率配置"));
}

TEST(RetailPrices, ThreeTiersAdjustAndPriceByTheTierOfTheCollectedPrice) {
    Lines lines;
    // 30 is in tier 2: +10 % gives 33.0, priced with tier 2's 10/10/30 and no discount.
    EXPECT_EQ(retail(three_template_tiers(), Json::array({30}), lines), std::vector<double>{round_decimals(33.0 / 0.5, 2)});
    EXPECT_TRUE(lines.has("   模板公式价格 1: 调整后 33.0 → 实际价 66.00 → 折扣前价 66.0"));
    Json c = three_template_tiers();
    Lines cargo_lines;
    // This base is the collected price after its tier's adjustment but before commissions, profit
    // and discount: 30 + 10 % = 33.
    EXPECT_EQ(calc(c, cargo_lines).effective_purchase_bases(Json::array({30})), std::vector<double>{33.0});
}

TEST(RetailPrices, CustomFixedPricesCoverEveryInputUnadjusted) {
    Json c = three_template_tiers();
    c["template_price_adjust_type"] = "fixed_price";
    c["template_fixed_price_sku_1"] = "12";
    c["template_fixed_price_sku_2"] = "15";
    c["template_fixed_price_remaining"] = "9";
    Lines lines;
    auto k = calc(c, lines);
    bool fixed = false;
    // The list is sized by the four price inputs, not by the two collected prices: rows 1 and 2
    // have their own price and the other two take the remaining price 9.
    const auto bases = k.adjusted_bases(Json::array({1, 2}), true, 4, &fixed);
    EXPECT_TRUE(fixed);
    // The optional must hold a list before it is dereferenced below, hence ASSERT and not EXPECT.
    ASSERT_EQ(bases, (std::vector<double>{12, 15, 9, 9}));
    const auto prices = k.apply_retail_price_formulas(*bases, true, false, true);
    ASSERT_TRUE(prices);
    // 12 and 15 are in tier 2 (10/10/30, no discount, no adjustment); 9 in tier 1 (15/15/25, 50 %).
    EXPECT_EQ(*prices, (std::vector<double>{24.0, 30.0, 40.0, 40.0}));

    // Rows above the list's count (hidden on the page) price nothing until the count is raised.
    c["template_fixed_price_sku_3"] = "20";
    c["template_fixed_price_sku_4"] = "21";
    // Prices 20 and 21 stay stored in rows 3 and 4, yet with a count of 2 those rows take the
    // remaining price 9.
    c["template_fixed_price_sku_count"] = "2";
    EXPECT_EQ(calc(c, lines).adjusted_bases(Json::array({1}), false, 4, &fixed), (std::vector<double>{12, 15, 9, 9}));
    c["template_fixed_price_sku_count"] = "4";
    EXPECT_EQ(calc(c, lines).adjusted_bases(Json::array({1}), false, 4, &fixed), (std::vector<double>{12, 15, 20, 21}));
}

TEST(RetailPrices, ZeroRowsTakeTheNextPriceAndAllZerosBecomeACent) {
    Json c = template_config();
    // With the adjustment at 0, the base of the filled rows is exactly the borrowed 25.
    c["template_price_adjust_value"] = "0";
    c["sku_zero_price_fill_mode"] = "forward";
    Lines lines;
    const double p = round_decimals(25 / 0.45 / 0.5, 2);
    // Both leading zeros take the next price above zero, 25, so all three rows end at 25 / 0.45 /
    // 0.5.
    EXPECT_EQ(retail(c, Json::array({0, 0, 25}), lines), (std::vector<double>{p, p, p}));
    // With no price to borrow, the retail price itself becomes 0.01. The cent is not run through
    // the formula, which would raise it to 0.04.
    EXPECT_EQ(retail(c, Json::array({0, 0}), lines), (std::vector<double>{0.01, 0.01}));
}

// Computed without the page, the prices treat zero rows once (the treatment reads its mode once
// per run), and a collected price that is no number is reported with the value its row gets.
TEST(RetailPrices, ZeroRowFillRunsOnceAndUnreadablePricesAreReported) {
    Json c = template_config();
    // In this mode a zero or unreadable row takes the highest collected price of the batch, here
    // 25.
    c["sku_zero_price_fill_mode"] = "max";
    Lines lines;
    std::map<std::string, int> asked;
    const auto prices = calc(c, lines, "self", {0.1}, &asked).compute_retail_prices_from_collected(Json::array({0, 25, "abc"}));
    ASSERT_TRUE(prices);
    EXPECT_EQ(prices->size(), 3u);
    EXPECT_EQ((*prices)[0], (*prices)[1]);
    // A second pass over the rows would read the mode again, so the lookup count exposes it even
    // where the prices come out the same.
    EXPECT_EQ(asked["sku_zero_price_fill_mode"], 1);
    // Counts the lines that contain the part, since a message logged twice matters here as much as
    // a missing one.
    const auto count = [](const Lines& in, const std::string& part) {
        return std::count_if(in.lines.begin(), in.lines.end(),
                             [&](const auto& l) { return l.first.find(part) != std::string::npos; });
    };
    EXPECT_EQ(count(lines, "已用本批最高采集价"), 1);
    EXPECT_EQ(count(lines, "价格解析失败"), 1) << "a blank or numeric row is no parse failure";
    Lines blank;
    (void)retail(c, Json::array({"", " 12.5 ", nullptr}), blank);
    // Blank and null rows are ordinary missing prices and " 12.5 " is readable once trimmed, so
    // none of them is reported.
    EXPECT_EQ(count(blank, "价格解析失败"), 0);

    // The line names what the unreadable row was given.
    const struct {
        const char* mode;
        const char* line;
    } modes[] = {
        {"max", "⚠️ 价格解析失败（索引2）: abc，使用25"},
        {"custom", "⚠️ 价格解析失败（索引2）: abc，使用7.5"},
        {"forward", "⚠️ 价格解析失败（索引2）: abc，使用0"},
    };
    for (const auto& m : modes) {
        c["sku_zero_price_fill_mode"] = m.mode;
        // The custom price is set for every mode, which also shows that only the custom mode uses
        // it.
        c["sku_zero_price_custom"] = "7.5";
        Lines out;
        (void)retail(c, Json::array({0, 25, "abc"}), out);
        EXPECT_EQ(count(out, m.line), 1) << m.mode;
    }
}

TEST(RetailPrices, InvalidTierBoundsGiveNothing) {
    Json c = three_template_tiers();
    // Tier 2 would now end at 5, below the 10 where tier 1 ends, so the bounds no longer rise.
    c["template_price_tier_2_max"] = "5";
    Lines lines;
    EXPECT_FALSE(calc(c, lines).compute_retail_prices_from_collected(Json::array({20})).has_value());
    // rfind with position 0 tests the start of the line only, leaving the reason after it open.
    // The refusal must be the first line logged, before any price is worked out.
    EXPECT_TRUE(lines.lines.front().first.rfind("❌ 多档价格配置无效(template_): ", 0) == 0);
}

TEST(SupplyFormula, HostedModesApplyTheirOwnKeysAndFailOnBadParameters) {
    Lines lines;
    Json h = {{"haituo_supply_formula_enabled", "Yes"}, {"haituo_logistics_extra_cny", "10"},
              {"haituo_cost_profit_rate_pct", "20"}, {"haituo_supply_platform_fee_pct", "10"},
              {"haituo_supply_loss_rate_pct", "5"}};
    // The same figures as in the direct formula test, now read from the haituo keys; "Yes"
    // switches the formula on.
    EXPECT_EQ(*calc(h, lines, "haituo").apply_hosted_supply_formula({50}), std::vector<double>{84.71});
    EXPECT_TRUE(lines.has("   海托供货价 1: 采购成本 50.00 + 物流附加 10.00 = 总成本 60.00 → 填价 84.71 "
                          "（利润率20.0% 平台10.0% 损耗5.0% 分母=0.8500）"));

    // The full mode reads its own set of keys, and its switch may be a JSON boolean as well as a
    // word.
    Json f = {{"full_supply_formula_enabled", true}, {"full_supply_platform_fee_pct", "60"},
              {"full_supply_loss_rate_pct", "40"}};
    EXPECT_FALSE(calc(f, lines, "full").apply_hosted_supply_formula({50}).has_value());
    EXPECT_TRUE(lines.has("❌ 全托管供货价公式分母≤0：请保证 平台费率%+损耗% < 100"));

    // An unreadable rate refuses the whole calculation. It does not fall back to a default as the
    // tier rates do, so no price is filled from a guessed profit.
    h["haituo_cost_profit_rate_pct"] = "abc";
    EXPECT_FALSE(calc(h, lines, "haituo").apply_hosted_supply_formula({50}).has_value());
    // Without the switch the formula is off and the prices come back unchanged, which is a success
    // and not a refusal.
    EXPECT_EQ(*calc(Json::object(), lines, "haituo").apply_hosted_supply_formula({50}), std::vector<double>{50});
}

// ---- the fills over the recording SKU table

namespace {

// A test engine with the pricing module plugged in. Page access goes through recorded fake calls,
// whose results a test sets before it starts a fill.
struct PricingEngine : TestEngine {
    explicit PricingEngine(Json config, std::string mode = "self")
        : TestEngine(std::move(config), std::nullopt, [](engine::EngineOptions& o) {
              o.module_installers.push_back([](engine::AutomationEngine& e) { plug_in_pricing_module(e); });
          }) {
        // The mode is assigned once the base class has built the engine, so it is in place before
        // a test starts a fill.
        engine->mode_key = std::move(mode);
    }
    engine::PricingServices& pricing() { return engine->pricing(); }
    // Info lines stay in the run log; other levels reach the window too.
    bool logged(const std::string& line) const { return engine->get_run_log_text().find(line) != std::string::npos; }
    // Gathers the calls to the three writers a fill can end in, grouped by writer and not by time.
    // An empty result is how the tests prove that nothing was written.
    std::vector<engine::test::CallLog::Call> writes() const {
        auto out = fakes->calls->calls("_fill_virtual_render_column");
        for (auto& c : fakes->calls->calls("_fill_sku_table_column_batch_js")) out.push_back(c);
        for (auto& c : fakes->calls->calls("_fill_no_sku_visible_input")) out.push_back(c);
        return out;
    }
};

}  // namespace

// The run's tier of a collected price, and the price its tier adjusts (several tiers) or
// leaves as it is (one tier).
TEST(PriceTierLookup, TierAndAdjustedPriceUnderTheRunsSettings) {
    PricingEngine e(three_template_tiers());
    // The tier lookups are called on the concrete module. A cast to a reference throws on a
    // mismatch, so a wrong module fails the test at once.
    auto& pricing = dynamic_cast<PricingModule&>(e.pricing());
    const auto [tier, number] = pricing._resolve_smt_price_tier(Json(30), TEMPLATE_PREFIX);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(tier.max_collected, 50.0);
    const auto multi = pricing._resolve_smt_tier_with_adjust(Json("30"), TEMPLATE_PREFIX);
    EXPECT_EQ(multi.tier_number, 2);
    // 30 lies in tier 2, which adds 10 %: 33.
    EXPECT_DOUBLE_EQ(multi.price, 33.0);
    EXPECT_EQ(multi.adjust_type, "percent");
    EXPECT_DOUBLE_EQ(multi.adjust_value, 10);
    EXPECT_FALSE(multi.subtract);

    // One tier: the flat subtract-5 adjustment is not applied here.
    PricingEngine one(template_config());
    const auto single = dynamic_cast<PricingModule&>(one.pricing())._resolve_smt_tier_with_adjust(Json(30), TEMPLATE_PREFIX);
    // The price stays 30, not 25, and the returned adjustment is a neutral fixed 0, so a caller
    // that shows it does not announce a change that was not made.
    EXPECT_DOUBLE_EQ(single.price, 30.0);
    EXPECT_EQ(single.tier_number, 1);
    EXPECT_EQ(single.adjust_type, "fixed");
    EXPECT_DOUBLE_EQ(single.adjust_value, 0);
    EXPECT_FALSE(single.subtract);
}

TEST(PriceFill, WritesAndCachesThePricesOfAVirtualTable) {
    PricingEngine e(template_config());
    e->product_data["获取价格"] = Json::array({20, 20});
    // The fake writer reports 2, the same as the number of prices handed to it.
    e.fakes->calls->set_result("_fill_virtual_render_column", 2);
    EXPECT_TRUE(e.pricing().batch_compute_and_fill_prices({{"locator", "//input"}}, 3));
    const auto w = e.fakes->calls->calls("_fill_virtual_render_column");
    ASSERT_EQ(w.size(), 1u);
    // The page receives texts, while the caches below keep numbers: (20 - 5) / 0.45 / 0.5 = 66.67
    // for both rows.
    EXPECT_EQ(w[0].args[1], Json::array({"66.67", "66.67"}));
    // The cargo fill later reads this list as its retail base, so it has to be stored together
    // with a successful price fill.
    EXPECT_EQ(e->product_data["calculated_retail_prices"], Json::array({66.67, 66.67}));
    EXPECT_EQ(e->product_data["filled_retail_prices"], Json::array({66.67, 66.67}));
    EXPECT_TRUE(e.logged("💾 已缓存算出的零售价 2 个: [66.67, 66.67]"));
}

TEST(PriceFill, FormulaFailuresWriteNothing) {
    Json zero = template_config();
    zero["template_platform_commission"] = "40";
    zero["template_alliance_commission"] = "30";
    zero["template_profit_rate"] = "30";
    PricingEngine a(zero);
    a->product_data["获取价格"] = Json::array({20});
    EXPECT_FALSE(a.pricing().batch_compute_and_fill_prices({{"locator", "//input"}}, 3));
    EXPECT_TRUE(a.writes().empty());
    // A refused calculation leaves no cached prices behind, so the cargo fill cannot build on
    // them.
    EXPECT_FALSE(a->product_data.contains("calculated_retail_prices"));

    // The hosted modes refuse in the same way: 60 + 40 leaves no denominator, and the error line
    // is the supply formula's own.
    PricingEngine b({{"haituo_supply_formula_enabled", "on"}, {"haituo_supply_platform_fee_pct", "60"},
                     {"haituo_supply_loss_rate_pct", "40"}},
                    "haituo");
    b->product_data["获取价格"] = Json::array({20});
    EXPECT_FALSE(b.pricing().batch_compute_and_fill_prices({{"locator", "//input"}}, 3));
    EXPECT_TRUE(b.writes().empty());
    EXPECT_TRUE(b.logged("❌ 海托供货价公式分母≤0：请保证 平台费率%+损耗% < 100"));

    PricingEngine c(template_config());
    // Prices that were never collected and an empty list both refuse the fill, each with its own
    // message, so the log tells which of the two happened.
    EXPECT_FALSE(c.pricing().batch_compute_and_fill_prices({{"locator", "//input"}}, 3));
    EXPECT_TRUE(c.logged("❌ 未找到之前采集的价格数据（键: 获取价格）"));
    c->product_data["获取价格"] = Json::array();
    EXPECT_FALSE(c.pricing().batch_compute_and_fill_prices({{"locator", "//input"}}, 3));
    EXPECT_TRUE(c.logged("❌ 价格数据无效或为空: []"));
}

TEST(PriceFill, NoSkuPlaceholderSkipsTheFormula) {
    PricingEngine e(template_config());
    e->product_data["获取价格"] = Json::array({0});
    // The fake check answers that this product needs the placeholder; the fill then goes to the
    // single visible input instead of a table column.
    e.fakes->calls->set_result("_should_fill_no_sku_price_placeholder", true);
    e.fakes->calls->set_result("_fill_no_sku_visible_input", true);
    EXPECT_TRUE(e.pricing().batch_compute_and_fill_prices({{"locator", "//input"}}, 3));
    const auto w = e.fakes->calls->calls("_fill_no_sku_visible_input");
    ASSERT_EQ(w.size(), 1u);
    // The fixed text "0.1" is written although the template settings are complete, which shows
    // that the formula was not used.
    EXPECT_EQ(w[0].args[0], "0.1");
    EXPECT_EQ(w[0].args[2], "零售价(无SKU占位)");
    // The placeholder is recorded as the filled price, as a number, just like a calculated one.
    EXPECT_EQ(e->product_data["filled_retail_prices"], Json::array({0.1}));

    // The cargo fill writes the same placeholder, in every mode.
    PricingEngine f(Json::object(), "full");
    // Outside self mode the cargo fill is otherwise skipped, so the placeholder has to be decided
    // before the mode is checked.
    f->product_data["获取价格"] = Json::array({0});
    f.fakes->calls->set_result("_should_fill_no_sku_price_placeholder", true);
    f.fakes->calls->set_result("_fill_no_sku_visible_input", true);
    EXPECT_TRUE(f.pricing().batch_compute_and_fill_cargo_values({{"locator", "//input"}}, 3));
    EXPECT_EQ(f.fakes->calls->calls("_fill_no_sku_visible_input").at(0).args[2], "货值(无SKU占位)");
}

// A SKU is priced only from a custom price the user filled in: the pages draw every row and the
// remaining price at "0", and such a row gives way to the remaining price; with neither, the
// price fill and the cargo values refuse the product (nothing written). Both lists alike: the
// freight template's (self mode) and the hosted one.
TEST(RetailPrices, CustomFixedPricesComeOnlyFromFilledRows) {
    struct Case {
        const char* name;
        Json rows;  // the list's keys without their prefix
        // No value means that the product must be refused.
        std::optional<std::vector<double>> want;
        const char* unfilled_row;  // the row the error line names
    };
    // Each case is checked for three SKUs. The error names the first row left without a price:
    // with row 1 filled and row 2 at -3, that is SKU 2, because a negative price counts as not
    // filled in.
    const std::vector<Case> cases = {
        {"filled rows, then the remaining price",
         {{"fixed_price_sku_1", "12.345"}, {"fixed_price_sku_2", "15"}, {"fixed_price_remaining", "9"}},
         std::vector<double>{12.35, 15, 9}, nullptr},
        {"rows left at 0, blank or no number take the remaining price",
         {{"fixed_price_sku_1", "0"}, {"fixed_price_sku_2", " "}, {"fixed_price_sku_3", "x"}, {"fixed_price_remaining", "9"}},
         std::vector<double>{9, 9, 9}, nullptr},
        {"a row past the count takes the remaining price",
         {{"fixed_price_sku_count", "1"}, {"fixed_price_sku_1", "12"}, {"fixed_price_sku_2", "15"}, {"fixed_price_remaining", "9"}},
         std::vector<double>{12, 9, 9}, nullptr},
        {"the pages as first built: nothing filled",
         {{"fixed_price_sku_1", "0"}, {"fixed_price_sku_2", "0"}, {"fixed_price_sku_3", "0"}, {"fixed_price_remaining", "0"}},
         std::nullopt, "1"},
        {"no remaining price for the row past the filled ones",
         {{"fixed_price_sku_1", "12"}, {"fixed_price_sku_2", "15"}, {"fixed_price_remaining", "0"}}, std::nullopt, "3"},
        {"no remaining price stored at all", {{"fixed_price_sku_1", "12"}, {"fixed_price_sku_2", "-3"}}, std::nullopt, "2"},
    };
    // Both lists use the same key names. The template's carry a prefix and the hosted ones none,
    // so one set of cases serves both.
    const struct {
        const char* prefix;
        const char* list;
        const char* mode;
    } lists[] = {{"template_", "运费模板", "self"}, {"", "托管", "full"}};
    for (const auto& l : lists) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(l.list) + ": " + c.name);
            Json config = l.mode == std::string("self") ? template_config() : Json::object();
            config[std::string(l.prefix) + "price_adjust_type"] = "fixed_price";
            for (const auto& [k, v] : c.rows.items()) config[l.prefix + k] = v;
            // The row number appears twice in the line: once for the SKU that has no price and
            // once in the advice on what to fill in.
            const std::string line = c.unfilled_row ? "❌ " + std::string(l.list) + " SKU" + c.unfilled_row +
                                                          " 未填写自定义价格（请填写 SKU " + c.unfilled_row +
                                                          " 价格或剩余SKU价格）"
                                                    : "";
            // The price fill's bases, over three price inputs.
            Lines lines;
            bool fixed = false;
            // One collected price against three inputs: the inputs decide how many custom prices
            // are needed.
            EXPECT_EQ(calc(config, lines, l.mode).adjusted_bases(Json::array({50}), true, 3, &fixed), c.want);
            // Reads as "if a row is named, its line must be logged"; cases with a result pass
            // without a check.
            EXPECT_TRUE(!c.unfilled_row || lines.has(line));
            // The cargo values' base over three collected prices (self mode): refused alike,
            // nothing written.
            if (l.mode != std::string("self")) continue;
            // Other modes skip the cargo fill and report success, so a refusal can only be seen in
            // self mode. Three collected prices give the cargo values the same three rows.
            PricingEngine e(config);
            e->product_data["获取价格"] = Json::array({50, 50, 50});
            e.fakes->calls->set_result("_fill_virtual_render_column", 3);
            EXPECT_EQ(e.pricing().batch_compute_and_fill_cargo_values({{"locator", "//input"}}, 3), c.want.has_value());
            // Something is written exactly when the case has a result; a product with one unpriced
            // SKU must not be filled in part.
            EXPECT_EQ(e.writes().empty(), !c.want.has_value());
            EXPECT_TRUE(!c.unfilled_row || e.logged(line));
        }
    }
}

TEST(CargoFill, SkippedOutsideSelfPricing) {
    PricingEngine e(Json::object(), "full");
    e->product_data["获取价格"] = Json::array({20, 30});
    // Skipping counts as success, so a hosted run goes on although no cargo value was written.
    EXPECT_TRUE(e.pricing().batch_compute_and_fill_cargo_values({{"locator", "//input"}}, 3));
    EXPECT_TRUE(e.logged("⏭️ 非自营模式，跳过货值填写"));
    EXPECT_TRUE(e.writes().empty());
}

TEST(CargoFill, PercentOfCachedRetailPrices) {
    Json c = template_config();
    c["template_value_percentage"] = "80";
    c["template_value_percentage_base"] = "retail";
    PricingEngine e(c);
    // The collected prices differ clearly from the cached ones, so a value built on the wrong base
    // would be noticed.
    e->product_data["获取价格"] = Json::array({1, 1});
    // Retail prices already cached are used as they stand and not calculated again.
    e->product_data["calculated_retail_prices"] = Json::array({99.99, 50});
    e.fakes->calls->set_result("_fill_virtual_render_column", 2);
    EXPECT_TRUE(e.pricing().batch_compute_and_fill_cargo_values({{"locator", "//input"}}, 3));
    // 99.99 × 80 % = 79.992 is written as 79.99, and the whole number 40 is written with one
    // decimal, as "40.0".
    EXPECT_EQ(e.fakes->calls->calls("_fill_virtual_render_column").at(0).args[1], Json::array({"79.99", "40.0"}));
    EXPECT_TRUE(e.logged("💰 货值基准: 算出的售价 × 百分比 (2 个 SKU)"));
}

TEST(CargoFill, RetailBaseIsComputedAndCachedOrFallsBackToCollected) {
    Json c = template_config();
    // The base may be named in Chinese or as "retail"; both select the retail price.
    c["template_value_percentage_base"] = "零售价";
    PricingEngine e(c);
    e->product_data["获取价格"] = Json::array({20});
    e.fakes->calls->set_result("_fill_virtual_render_column", 1);
    EXPECT_TRUE(e.pricing().batch_compute_and_fill_cargo_values({{"locator", "//input"}}, 3));
    // Nothing was cached, so the cargo fill works out the retail price itself and stores it as the
    // price fill would.
    EXPECT_EQ(e->product_data["calculated_retail_prices"], Json::array({66.67}));
    EXPECT_TRUE(e.logged("💾 补算并缓存零售价 1 个: [66.67]"));
    EXPECT_TRUE(e.logged("⚠️ 未找到货值百分比配置（template_value_percentage），使用默认值 100%"));
    // Without a configured percentage the full retail price is the cargo value.
    EXPECT_EQ(e.fakes->calls->calls("_fill_virtual_render_column").at(0).args[1], Json::array({"66.67"}));

    Json bad = three_template_tiers();
    // The falling bound makes the retail calculation refuse, which is the one way left to reach
    // the fallback.
    bad["template_price_tier_2_max"] = "5";
    bad["template_value_percentage_base"] = "retail";
    PricingEngine f(bad);
    f->product_data["获取价格"] = Json::array({20});
    f.fakes->calls->set_result("_fill_virtual_render_column", 1);
    // The fill still succeeds, using the collected price as its base; the warning is the sign that
    // the chosen base was not used.
    EXPECT_TRUE(f.pricing().batch_compute_and_fill_cargo_values({{"locator", "//input"}}, 3));
    EXPECT_TRUE(f.logged("⚠️ 货值基准选「算出的售价」但未找到零售价缓存，回退采集价基准"));
    // The failed calculation stores nothing, so the collected price used instead is not mistaken
    // for a retail price later.
    EXPECT_FALSE(f->product_data.contains("calculated_retail_prices"));
}
