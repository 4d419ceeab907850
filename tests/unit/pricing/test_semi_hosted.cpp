// The semi-hosted price formula and the small rules of the semi-hosted steps.
#include "pricing/semi_hosted.h"
#include "engine/settings_lookup.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::pricing;

namespace {

// The settings page's defaults: platform 15 %, alliance 15 %, profit 25 %, discount 50 %.
Json base_config() {
    // Kept as text, as the settings store them. The three rates leave a divisor of 1 - 0.15 - 0.15
    // - 0.25 = 0.45 and the discount adds a division by 0.5, so in these tests a basis of 1
    // becomes 1 / 0.5 / 0.45 = 4.444 before rounding. Tests lay their own keys over this set with
    // update().
    return {{"choice_template_platform_commission", "15"},
            {"choice_template_alliance_commission", "15"},
            {"choice_template_profit_rate", "25"},
            {"choice_template_discount_rate", "50"}};
}

// Runs the price formula against its own config and keeps the log lines it emits, so a test can
// check both the result and the reason given. The settings hold a pointer to config and the
// callbacks capture this, so the object has to outlive the call. Lines add up over repeated calls;
// a fresh Calc per case keeps them apart.
struct Calc {
    Json config;
    std::vector<std::pair<std::string, engine::LogLevel>> lines;
    std::optional<std::vector<double>> prices(const Json& collected) {
        ChoiceSettings s;
        s.config = &config;
        s.mode_key = "self";
        // Key lookups go through the engine's own resolver under the mode "self", so fallback
        // between keys is tested as the engine does it.
        s.lookup = [this](std::string_view k) { return engine::resolve_config_value_str(config, "self", k); };
        return compute_choice_semi_hosted_prices(
            collected, s, [this](const std::string& l, engine::LogLevel lv) { lines.emplace_back(l, lv); });
    }
    // Substring match, so an expected text may be just the fixed start of a line whose tail
    // varies.
    bool has(const std::string& part) const {
        for (const auto& [l, lv] : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

// With a single tier the adjustment comes first and the two divisions follow: (10 - 4) / 0.5 /
// 0.45 = 26.67, while 3 - 4 is held at 0. Ten percent on 10 gives 11 / 0.5 / 0.45 = 48.89. With
// the discount at 100 only the rates divide: 9 / 0.45 = 20.
TEST(SemiHostedPrices, OneTierWithAdjustments) {
    struct Case {
        const char* name;
        Json extra;
        Json collected;
        std::vector<double> want;
    };
    const std::vector<Case> cases = {
        {"defaults: 10 / 0.5 / 0.45", Json::object(), {10}, {44.44}},
        {"fixed amount subtracted, floored at 0", {{"choice_price_adjust_value", "4"}, {"choice_price_adjust_direction", "减少"}},
         {10, 3}, {26.67, 0}},
        {"percent from the main key when the choice key is blank",
         {{"choice_price_adjust_type", ""}, {"template_price_adjust_type", "percent"}, {"choice_price_adjust_value", "10"}},
         {10}, {48.89}},
        {"a discount of 100 % or more is not applied", {{"choice_template_discount_rate", "100"}}, {9}, {20}},
    };
    for (const auto& c : cases) {
        Calc r{base_config()};
        // A key in extra replaces the default of the same name; the remaining defaults stay in
        // force.
        r.config.update(c.extra);
        EXPECT_EQ(r.prices(c.collected), c.want) << c.name;
    }
}

TEST(SemiHostedPrices, FixedPricesCoverTheirRowsThenTheRemainingPrice) {
    // Rows 1 and 2 have their own price, one from each key family, and SKUs 3 and 4 fall to the
    // remaining price: 10, 4.5, 9 and 9 over 0.5 and 0.45 give 44.44, 20, 40 and 40. The collected
    // 7 and 8 leave no trace in the result.
    Calc r{base_config()};
    r.config.update({{"choice_price_adjust_type", "fixed_price"},
                     {"template_price_adjust_type", "fixed_price"},
                     {"choice_fixed_price_sku_1", "10"},
                     {"template_fixed_price_sku_2", "4.5"},
                     {"choice_fixed_price_remaining", "9"}});
    // A collected 0 is not carried forward in this mode: the configured prices stand.
    EXPECT_EQ(r.prices({0, 0, 7, 8}), (std::vector<double>{44.44, 20, 40, 40}));
    // SKU numbers in the log count from 1, and the basis is logged before the divisions, so these
    // lines show which row was picked.
    EXPECT_TRUE(r.has("   半托管 SKU2 自定义价格基准: 4.5"));
    EXPECT_TRUE(r.has("   半托管 SKU4 自定义价格基准: 9.0"));
}

// A SKU is priced only from a row the user filled in on a row a page shows: the pages draw every
// row at "0" (the freight template's too, hidden unless its own type is 自定义价格), and such a row
// gives way to the remaining price; with no price at all nothing is written.
TEST(SemiHostedPrices, FixedPricesComeOnlyFromFilledRowsThePagesShow) {
    // The pages as first built: the semi-hosted count set to 1, the template's rows at "0".
    Json pages = base_config();
    pages.update({{"choice_price_adjust_type", "fixed_price"},
                  {"choice_fixed_price_sku_count", "1"},
                  {"choice_fixed_price_sku_1", "29.9"},
                  {"choice_fixed_price_sku_2", "0"},
                  {"choice_fixed_price_sku_3", "0"},
                  {"choice_fixed_price_remaining", "39.9"},
                  {"template_price_adjust_type", "fixed"},
                  {"template_fixed_price_sku_count", "3"},
                  {"template_fixed_price_sku_1", "0"},
                  {"template_fixed_price_sku_2", "0"},
                  {"template_fixed_price_sku_3", "0"},
                  {"template_fixed_price_remaining", "0"}});
    // want is empty where the whole product must be refused; line is the log text that tells which
    // price source was used for one SKU.
    struct Case {
        const char* name;
        Json extra;
        std::optional<std::vector<double>> want;
        const char* line;
    };
    // The cases fix the order of sources: the semi-hosted row, the template row, the semi-hosted
    // remaining price, then the template's. Over 0.5 and 0.45, the basis 29.9 gives 132.89, 39.9
    // gives 177.33, 50 gives 222.22 and 20 gives 88.89, so the number alone reveals the source.
    const std::vector<Case> cases = {
        {"past the count: the remaining price, never a template row at 0", Json::object(),
         std::vector<double>{132.89, 177.33, 177.33}, "   半托管 SKU3 自定义价格基准: 39.9"},
        {"a hidden semi-hosted row above the count is not read", {{"choice_fixed_price_sku_2", "50"}},
         std::vector<double>{132.89, 177.33, 177.33}, "   半托管 SKU2 自定义价格基准: 39.9"},
        {"a template row the template's page shows and fills",
         {{"template_price_adjust_type", "fixed_price"}, {"template_fixed_price_sku_2", "50"}},
         std::vector<double>{132.89, 222.22, 177.33}, "   半托管 SKU2 自定义价格基准: 50.0"},
        {"a filled template row its page hides (another type)", {{"template_fixed_price_sku_2", "50"}},
         std::vector<double>{132.89, 177.33, 177.33}, "   半托管 SKU2 自定义价格基准: 39.9"},
        {"a semi-hosted row left at 0 within the count", {{"choice_fixed_price_sku_count", "2"}},
         std::vector<double>{132.89, 177.33, 177.33}, "   半托管 SKU2 自定义价格基准: 39.9"},
        {"no remaining price: the template's, shown and filled",
         {{"choice_fixed_price_remaining", ""}, {"template_price_adjust_type", "fixed_price"},
          {"template_fixed_price_remaining", "20"}},
         std::vector<double>{132.89, 88.89, 88.89}, "   半托管 SKU3 自定义价格基准: 20.0"},
        {"no remaining price and the template's hidden: nothing is written",
         {{"choice_fixed_price_remaining", "0"}, {"template_fixed_price_remaining", "20"}}, std::nullopt,
         "❌ 半托管 SKU2 未填写自定义价格（请填写 SKU 2 价格或剩余SKU价格）"},
    };
    for (const auto& c : cases) {
        Calc r{pages};
        r.config.update(c.extra);
        // A collected 10 would come out as 44.44, a value in none of the expectations, so falling
        // back on collected prices would show.
        EXPECT_EQ(r.prices({10, 10, 10}), c.want) << c.name;
        EXPECT_TRUE(r.has(c.line)) << c.name;
    }
}

TEST(SemiHostedPrices, SeveralTiersUseTheirOwnAdjustment) {
    Calc r{base_config()};
    // Tier 1 reaches up to 20, so 10 lands there and 30 in tier 2. The adjust value of 2 belongs
    // to tier 1 alone; the 30 must stay unadjusted.
    r.config.update({{"choice_template_price_tier_count", "2"},
                     {"choice_template_price_tier_1_max", "20"},
                     {"choice_template_price_tier_1_adjust_value", "2"},
                     {"choice_template_price_tier_2_profit_rate", "5"}});
    const auto got = r.prices({10, 30});
    // Stops here on an empty result, since the next check dereferences it.
    ASSERT_TRUE(got) << r.lines.size();
    // Tier 1 (the flat rates): (10 + 2) / 0.5 / 0.45; tier 2 (default rates, profit 5): 30 / 0.5 / 0.79.
    EXPECT_EQ(*got, (std::vector<double>{53.33, 75.95}));
    EXPECT_TRUE(r.has("   半托管 SKU1 第1档")) << r.lines.front().first;
}

TEST(SemiHostedPrices, BrokenSettingsWriteNothing) {
    Calc zero{base_config()};
    // 70 with the two 15 % commissions takes up the full 100 %, leaving a divisor of 0. One such
    // rate refuses the whole list, not single SKUs.
    zero.config["choice_template_profit_rate"] = "70";
    EXPECT_FALSE(zero.prices({10, 12}));
    EXPECT_TRUE(zero.has("❌ 半托管不包邮公式分母<=0"));

    Calc tiers{base_config()};
    // A negative upper bound makes the tier table invalid; the message names the key prefix so the
    // user can tell which page's tiers are meant.
    tiers.config.update({{"choice_template_price_tier_count", "2"}, {"choice_template_price_tier_1_max", "-5"}});
    EXPECT_FALSE(tiers.prices({10}));
    EXPECT_TRUE(tiers.has("❌ 多档价格配置无效(choice_template_): "));
}

TEST(SemiHostedRules, SmallRules) {
    // Half-width and full-width commas and semicolons, the bar and the line break all separate.
    // Parts are trimmed and empty ones dropped, but order and duplicates stay: 带电 comes out twice.
    EXPECT_EQ(parse_choice_logistics_attrs(" 普货，带电;;液体|带电\n 粉末 ；"),
              (std::vector<std::string>{"普货", "带电", "液体", "带电", "粉末"}));
    EXPECT_TRUE(original_box_selection_matches("是", true));
    EXPECT_TRUE(original_box_selection_matches("否 (No)", false));
    // A placeholder or an empty selection matches neither answer, so it can't pass for a finished
    // choice of "no".
    EXPECT_FALSE(original_box_selection_matches("请选择", true));
    EXPECT_FALSE(original_box_selection_matches("", false));
    EXPECT_FALSE(original_box_selection_matches("是", false));
    // Only "0" among these turns the answer to 否; a blank setting means 是.
    EXPECT_EQ(original_box_target("0"), "否");
    EXPECT_EQ(original_box_target("2"), "是");
    EXPECT_EQ(original_box_target(""), "是");
    // Fractions are cut off, then at least 1 second is kept: 3.9 gives 3, while 0.5 and -4 give 1.
    // Text that is no number, or blank, gives the default of 2.
    const std::vector<std::pair<std::string, int>> waits = {{"0.5", 1}, {"abc", 2}, {"", 2}, {"3.9", 3}, {"-4", 1}};
    for (const auto& [v, want] : waits) EXPECT_EQ(choice_finish_wait_seconds(v), want) << v;
    // A stored code is translated, a text that is already a label passes through, and an unknown
    // value becomes 单品单件.
    EXPECT_EQ(engine::AutomationEngine::_sku_classification_type_label("2"), "同款多件");
    EXPECT_EQ(engine::AutomationEngine::_sku_classification_type_label("混合套装"), "混合套装");
    EXPECT_EQ(engine::AutomationEngine::_sku_classification_type_label("x"), "单品单件");
}

TEST(SemiHostedPanel, AStaleOpenEditorFlagIsClearedAtProductStart) {
    engine::test::TestEngine e(Json{{"choice_semi_hosted_enabled", "1"}});
    e->_choice_semi_hosted_panel_open = true;  // the last product ended with its editor open
    // run_single_product is called directly here, so the test puts the engine in the running state
    // itself. Only the flag is checked afterwards, not how the product ended.
    e->is_running = true;
    e->run_single_product();
    EXPECT_FALSE(e->_choice_semi_hosted_panel_open);
}
