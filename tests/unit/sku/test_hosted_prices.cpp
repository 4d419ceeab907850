// Collected prices without a page: the zero-row treatments and the forward fill, the sea-hosted
// goods values (adjustments, supply formula and its failures), the batch goods value and the
// texts the columns and dialogs receive.
#include "engine/automation_engine.h"
#include "sku/fixed_price_rows.h"
#include "sku/sku_module.h"
#include "sku/sku_price_rows.h"
#include "unit/engine/engine_test_support.h"
#include "unit/sku/sku_test_support.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::engine::test::TestEngine;
using quorrel::sku::test::module;
using quorrel::sku::test::run_log_has;
using quorrel::sku::test::sku_engine;

namespace {

using V = std::vector<double>;

TEST(CollectedPrices, ZeroRowModesAndForwardFill) {
    const Json prices = Json::array({0, "", 12.5, "abc", 8});
    struct Case {
        Json cfg;
        V want;
        std::string line;
    } cases[] = {
        {Json::object(), {0, 0, 12.5, 0, 8}, ""},
        {{{"sku_zero_price_fill_mode", " MAX "}}, {12.5, 12.5, 12.5, 12.5, 8}, "  📌 采集价: 3 行为 0/空，已用本批最高采集价 12.5 回填"},
        {{{"sku_zero_price_fill_mode", "custom"}, {"sku_zero_price_custom", "9.9"}},
         {9.9, 9.9, 12.5, 9.9, 8},
         "  📌 采集价: 3 行为 0/空，已用自定义采集价 9.9 回填"},
        // An unusable custom price falls back to the forward fill.
        {{{"sku_zero_price_fill_mode", "custom"}, {"sku_zero_price_custom", ""}},
         {12.5, 12.5, 12.5, 12.5, 8},
         "  ⚠️ 采集价: 自定义填充价无效或未填，改用「沿用上一行」规则"},
        // Unknown modes are forward; the per-mode form of the setting is read too.
        {{{"self__sku_zero_price_fill_mode", "max"}}, {12.5, 12.5, 12.5, 12.5, 8}, "已用本批最高采集价 12.5"},
        {{{"sku_zero_price_fill_mode", "newest"}}, {0, 0, 12.5, 0, 8}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cfg.dump());
        TestEngine t = sku_engine(c.cfg);
        EXPECT_EQ(module(t)._preprocess_collected_sku_prices_for_zero_rows(prices), c.want);
        if (!c.line.empty()) EXPECT_TRUE(run_log_has(t, c.line)) << t->get_run_log_text();
    }

    TestEngine t = sku_engine();
    EXPECT_EQ(module(t)._normalize_sku_numeric_series_forward_fill(Json::array({0, 0, 12.5, 0, 8}), "零售价"),
              (V{12.5, 12.5, 12.5, 12.5, 8}));
    EXPECT_EQ(module(t)._normalize_sku_numeric_series_forward_fill(Json::array({1.005, "2.675"})), (V{1.0, 2.67}));
    EXPECT_FALSE(run_log_has(t, "行原为 0/空"));
}

TEST(CollectedPrices, AllZeroRowsBecomeACentWithTheWarning) {
    TestEngine t = sku_engine({{"sku_zero_price_fill_mode", "max"}});
    EXPECT_EQ(module(t)._preprocess_collected_sku_prices_for_zero_rows(Json::array({0, "", 0})), (V{0.01, 0.01, 0.01}));
    const std::string log = t->get_run_log_text();
    const auto warn = log.find("  ⚠️ 采集价: 本批无有效采集价，改用语义「沿用上一行」规则回填");
    const auto floor = log.find("  ⚠️ 采集价 共 3 行原为 0/空，已统一改为 0.01（含首行回填）");
    ASSERT_NE(warn, std::string::npos) << log;
    ASSERT_NE(floor, std::string::npos) << log;
    EXPECT_LT(warn, floor);
}

// The count of a fixed-price list as its settings page shows rows for it.
TEST(FixedPriceRows, TheCountGivesTheRowsThePageShows) {
    const std::pair<const char*, int> cases[] = {{"5", 5},   {" 4 ", 4},  {"+2", 2},  {"", 3},
                                                 {"abc", 3}, {"2.5", 3},  {"0", 1},   {"-3", 1},
                                                 {"21", 20}, {"99999999999999999999999", 20}};
    for (const auto& [text, rows] : cases) EXPECT_EQ(sku::fixed_price_row_count(text), rows) << text;
}

TEST(HaituoGoodsValues, AdjustmentsSupplyFormulaAndItsFailures) {
    const Json collected = Json::array({10, 20, 0});
    const Json supply = {{"haituo_supply_formula_enabled", " On "},
                         {"haituo_logistics_extra_cny", "3"},
                         {"haituo_cost_profit_rate_pct", "15"},
                         {"haituo_supply_platform_fee_pct", "8"},
                         {"haituo_supply_loss_rate_pct", ""}};
    auto with = [](Json base, const Json& more) {
        for (auto it = more.begin(); it != more.end(); ++it) base[it.key()] = it.value();
        return base;
    };
    struct Case {
        Json cfg;
        V want;
        std::string line;
    } cases[] = {
        // Fixed: the adjustment applies to the zero row too; results are floored at 0 and the
        // forward fill repairs what stays at 0.
        {{{"price_adjust_type", "fixed"}, {"price_adjust_value", "5"}}, {15, 25, 5}, ""},
        {{{"price_adjust_type", "fixed"}, {"price_adjust_value", "12"}, {"price_adjust_direction", "减少"}}, {8, 8, 8}, ""},
        {{{"price_adjust_type", "fixed"}, {"price_adjust_value", "25"}, {"price_adjust_direction", "minus"}},
         {0.01, 0.01, 0.01},
         "  ⚠️ 货值 共 3 行原为 0/空，已统一改为 0.01（含首行回填）"},
        {{{"price_adjust_type", "percent"}, {"price_adjust_value", "10"}, {"price_adjust_direction", "sub"}}, {9, 18, 18}, ""},
        {{{"price_adjust_type", "percent"}, {"price_adjust_value", "12.5"}}, {11.25, 22.5, 22.5}, ""},
        // Fixed prices: the numbered keys in order, then the remaining price (no zero-row fill);
        // a row left unfilled (0, blank, no number) takes the remaining price too.
        {{{"price_adjust_type", "fixed_price"}, {"fixed_price_sku_1", "30"}, {"fixed_price_sku_2", "x"},
          {"fixed_price_remaining", "18.888"}},
         {30, 18.89, 18.89},
         ""},
        {{{"price_adjust_type", "fixed_price"}, {"fixed_price_sku_1", "0"}, {"fixed_price_sku_2", "31"},
          {"fixed_price_remaining", "5"}},
         {5, 31, 5},
         ""},
        // Without a remaining price a row nobody filled prices nothing: no list at all.
        {{{"price_adjust_type", "fixed_price"}, {"fixed_price_sku_1", "30"}, {"fixed_price_sku_2", "0"},
          {"fixed_price_remaining", "0"}},
         {},
         "❌ 托管 SKU2 未填写自定义价格（请填写 SKU 2 价格或剩余SKU价格）"},
        // Only the rows up to the list's count price SKUs; the rows above it are kept for a
        // later, higher count.
        {{{"price_adjust_type", "fixed_price"}, {"fixed_price_sku_count", "2"}, {"fixed_price_sku_1", "30"},
          {"fixed_price_sku_2", "31"}, {"fixed_price_sku_3", "32"}, {"fixed_price_remaining", "5"}},
         {30, 31, 5},
         ""},
        // Supply formula: (cost + 3) × 1.15 / 0.92 per row.
        {with(supply, {{"price_adjust_value", "0"}}), {16.25, 28.75, 3.75}, "   海托测算 1: 采购 10.00 → 货值 16.25"},
        {with(supply, {{"haituo_supply_platform_fee_pct", "60"}, {"haituo_supply_loss_rate_pct", "40"}}),
         {10, 20, 20},
         "❌ 海托供货价公式分母≤0：请保证 平台费率%+损耗% < 100"},
        {with(supply, {{"haituo_cost_profit_rate_pct", "abc"}}), {10, 20, 20}, "❌ 海托供货价公式参数无效: "},
        // The switch is off for anything but its on-words.
        {with(supply, {{"haituo_supply_formula_enabled", "2"}}), {10, 20, 20}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cfg.dump());
        TestEngine t = sku_engine(c.cfg);
        EXPECT_EQ(module(t)._compute_haituo_listing_prices_from_collected(collected), c.want);
        if (!c.line.empty()) EXPECT_TRUE(run_log_has(t, c.line)) << t->get_run_log_text();
    }
}

TEST(HaituoGoodsValues, BatchValueAndTexts) {
    {
        TestEngine t = sku_engine({{"price_adjust_type", "fixed"}, {"price_adjust_value", "5"}});
        EXPECT_EQ(module(t)._resolve_haituo_batch_goods_value(Json::array({10, 20, 15})), 25);
        EXPECT_EQ(module(t)._haituo_price_fill_mode_normalized(), "sequential");
    }
    {
        // Custom prices with a row nobody filled give no goods value to write.
        TestEngine t = sku_engine({{"price_adjust_type", "fixed_price"}, {"fixed_price_sku_1", "30"}});
        EXPECT_EQ(module(t)._resolve_haituo_batch_goods_value(Json::array({10, 20})), std::nullopt);
        EXPECT_TRUE(run_log_has(t, "❌ 托管 SKU2 未填写自定义价格（请填写 SKU 2 价格或剩余SKU价格）"));
    }
    {
        TestEngine t = sku_engine({{"haituo_batch_goods_source", "custom"}, {"haituo_batch_goods_custom_cny", ""},
                                   {"haituo_price_fill_mode", " Batch "}});
        EXPECT_EQ(module(t)._resolve_haituo_batch_goods_value(Json::array({10, 20})), 0);
        EXPECT_EQ(module(t)._haituo_price_fill_mode_normalized(), "batch");
    }
    {
        TestEngine t = sku_engine({{"haituo_batch_goods_source", "custom"}, {"haituo_batch_goods_custom_cny", "-4"}});
        EXPECT_EQ(module(t)._resolve_haituo_batch_goods_value(Json::array({10})), 0);
    }
    EXPECT_EQ(sku::batch_price_text(25), "25");
    EXPECT_EQ(sku::batch_price_text(12.50), "12.5");
    EXPECT_EQ(sku::batch_price_text(0.1), "0.1");
    EXPECT_EQ(sku::shortest_decimal_text(10), "10.0");
    EXPECT_EQ(sku::shortest_decimal_text(12.5), "12.5");
}

TEST(HaituoGoodsValues, NothingHappensWithoutABrowser) {
    TestEngine t = sku_engine();
    t->mode_key = "haituo";
    EXPECT_FALSE(module(t)._try_fill_haituo_goods_and_logistics_prices({10}, 2, 0));
    EXPECT_FALSE(module(t)._run_haituo_batch_fill_goods_logistics(Json::object(), 0));
    EXPECT_TRUE(run_log_has(t, "❌ 浏览器未就绪"));
    t->mode_key = "self";
    EXPECT_TRUE(module(t)._run_haituo_batch_fill_goods_logistics(Json::object(), 0));
}

}  // namespace
