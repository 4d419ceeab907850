// Weight, stock and package-size rules that need no page: settings readings and their
// fallbacks, stock keep/write rules, size clamping and whole-centimetre coercion, the link cap,
// the free-shipping formula weights and the collection steps on a page without the inputs.
#include "engine/automation_engine.h"
#include "sku/sku_module.h"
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

TEST(PackagingWeight, SettingsReadings) {
    using M = sku::SkuModule;
    for (const char* t : {"0.2", ".2", "200g", "200克", "0.2KG", " 0.2 kg", "0.2千克", "0.2公斤"}) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(M::_parse_price_menu_weight_kg(t));
        EXPECT_NEAR(*M::_parse_price_menu_weight_kg(t), 0.2, 1e-12);
    }
    // The unit branch taken decides alone: 0kg is not read as grams afterwards.
    for (const char* t : {"0kg", "", "abc", "-1", "kg", "0g", "nan", "inf"})
        EXPECT_FALSE(M::_parse_price_menu_weight_kg(t)) << t;
    EXPECT_NEAR(*M::_parse_weight_grams_field_to_kg(" 2 00 "), 0.2, 1e-12);
    for (const char* t : {"200g", "0", "-5", "", "abc"}) EXPECT_FALSE(M::_parse_weight_grams_field_to_kg(t)) << t;

    struct Case {
        Json cfg;
        double kg;
        std::string note;
    };
    const std::vector<Case> cases{
        {{{"weight", "200"}}, 0.2, "weight(g)=200→kg"},
        {{{"weight", "200g"}, {"custom_weight_kg", "0.5"}}, 0.5, "custom_weight_kg='0.5'→0.5kg"},
        {{{"weight", "200g"}, {"custom_weight_kg", "200克"}}, 0.2, "custom_weight_kg='200克'→0.2kg"},
        {{{"weight", ""}, {"custom_weight_kg", "0kg"}}, 0.02, "default=20g→kg"},
        {Json::object(), 0.02, "default=20g→kg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cfg.dump());
        auto t = sku_engine(c.cfg);
        const auto [kg, note] = module(t)._resolved_weight_kg_for_smart_input();
        EXPECT_NEAR(kg, c.kg, 1e-12);
        EXPECT_EQ(note, c.note);
    }
    EXPECT_EQ(M::_weight_kg_to_fill_str(0.02), "0.02");
    EXPECT_EQ(M::_weight_kg_to_fill_str(1), "1");
    EXPECT_EQ(M::_weight_kg_to_fill_str(499.99), "499.99");
}

TEST(PackagingWeight, LinkCapOnlyUnderLinkPriority) {
    auto link = sku_engine();
    EXPECT_EQ(module(link)._clamp_weight_kg_for_link_priority(600.0, "采集包装重量"), 499.99);
    EXPECT_TRUE(link.logs.has("⚠️ 优先原链接：采集包装重量 600.0 kg 超过平台上限 500 kg，已改为 499.99 kg",
                              LogLevel::Warning));
    EXPECT_EQ(module(link)._clamp_weight_kg_for_link_priority(500.0), 500.0);
    EXPECT_EQ(module(link)._clamp_weight_kg_for_link_priority(std::nullopt), std::nullopt);

    auto config = sku_engine({{"weight_package_priority", "Config"}});
    EXPECT_EQ(module(config)._clamp_weight_kg_for_link_priority(600.0), 600.0);

    using M = sku::SkuModule;
    EXPECT_TRUE(M::_link_priority_weight_ok_to_skip("0.35"));
    for (const char* t : {"0", "", "abc", "600"}) EXPECT_FALSE(M::_link_priority_weight_ok_to_skip(t)) << t;
    EXPECT_TRUE(M::_link_priority_numeric_nonzero("600"));
}

TEST(PackagingStock, KeepAndWriteRules) {
    using M = sku::SkuModule;
    struct Case {
        const char* raw;
        bool keep;
        const char* written;
    };
    const std::vector<Case> cases{
        {"0", true, "0"},          {"12", true, "12"},        {"12.0", true, "12"},
        {"999999", true, "999999"}, {"12.5", false, "1"},      {"-3", false, "1"},
        {"1000000", false, "999999"}, {"abc", false, "1"},     {"1,000", true, "1000"},
        {"", false, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(M::_link_priority_stock_ok_to_keep(c.raw), c.keep);
        EXPECT_EQ(M::_platform_stock_str_for_write(c.raw), c.written);
    }
    EXPECT_TRUE(M::_stock_field_has_value("0"));
    EXPECT_FALSE(M::_stock_field_has_value("  "));
}

TEST(PackagingSize, ClampsAndWholeCentimetres) {
    auto t = sku_engine();
    auto& m = module(t);
    EXPECT_EQ(m._normalize_cm_dimension_str_for_fill("0"), std::nullopt);
    EXPECT_EQ(m._normalize_cm_dimension_str_for_fill("-2"), std::nullopt);
    EXPECT_EQ(m._normalize_cm_dimension_str_for_fill("12.0"), "12");
    EXPECT_EQ(m._normalize_cm_dimension_str_for_fill("12.5"), "12.5");
    EXPECT_EQ(m._normalize_cm_dimension_str_for_fill("0.005", "包装长"), "0.01");
    EXPECT_TRUE(t.logs.has("⚠️ 包装长 0.005 cm 低于下限 0.01 cm，已改为 0.01 cm", LogLevel::Warning));
    EXPECT_EQ(m._normalize_cm_dimension_str_for_fill("800"), "700");
    EXPECT_TRUE(t.logs.has("⚠️ 包装尺寸 800.0 cm 超过平台上限 700 cm，已改为 700 cm", LogLevel::Warning));

    // Whole centimetres for the packaging-after-size form: ties go to the even number, and a
    // size that rounds to 0 becomes 1 (the form takes no 0).
    const std::vector<std::pair<std::string, std::string>> coerce{
        {"12.5", "12"}, {"13.5", "14"}, {"10.5", "10"}, {"11.5", "12"}, {"12.0", "12"},
        {"0.3", "1"},   {"0.5", "1"},   {"800", "700"}, {" abc ", "abc"}, {"", ""},
    };
    for (const auto& [raw, want] : coerce) EXPECT_EQ(m._coerce_packaging_after_size_int_cm_str(raw), want) << raw;
}

TEST(PackagingSize, ConfiguredSizesAndFallbacks) {
    auto t = sku_engine({{"package_length", "0.3"},
                         {"package_width", ""},
                         {"custom_package_width_cm", "30"},
                         {"package_height", "800"}});
    EXPECT_EQ(module(t)._package_dimensions_cm_strings(), (SkuServices::CmTriple{"0.3", "30", "700"}));
    auto blank = sku_engine({{"package_length", "abc"}, {"custom_package_length_cm", "5"}});
    // The hosted setting counts only where the self mode's text is blank.
    EXPECT_EQ(module(blank)._package_dimensions_cm_strings(), (SkuServices::CmTriple{"10", "10", "10"}));
    EXPECT_EQ(module(blank)._configured_packaging_dimension_cm_str("高"), "10");
}

TEST(PackagingWeight, FreeShippingFormulaWeights) {
    // Link priority, three rows: collected row weights, the configured weight for the empty row.
    auto t = sku_engine({{"weight", "20"}});
    t->product_data["采集SKU重量"] = Json::array({"0.3", "", "0.5"});
    const auto w = module(t)._resolve_free_shipping_weights_kg_for_formula(3);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_NEAR(w[0], 0.3, 1e-12);
    EXPECT_NEAR(w[1], 0.02, 1e-12);
    EXPECT_NEAR(w[2], 0.5, 1e-12);
    // One row: the single weight, here the collected packaging weight, capped.
    t->product_data["采集包装重量"] = "600";
    const auto one = module(t)._resolve_free_shipping_weights_kg_for_formula(1);
    EXPECT_EQ(one, std::vector<double>{499.99});
    EXPECT_EQ(module(t)._resolve_free_shipping_weight_kg_for_formula().second, "采集包装重量(product_data)");
    // Nothing collected and no page: the bare setting.
    t->product_data.erase("采集包装重量");
    EXPECT_EQ(module(t)._resolve_free_shipping_weight_kg_for_formula(),
              (std::pair<double, std::string>{0.02, "主菜单配置(原链接无有效重量回退)"}));

    // Config priority: the per-row list uses the configured weight (custom_weight_kg too), the
    // single weight the bare grams setting (0 stays 0, blank is 20 g).
    auto cfg = sku_engine({{"weight_package_priority", "config"}, {"weight", ""}, {"custom_weight_kg", "0.5"}});
    EXPECT_EQ(module(cfg)._resolve_free_shipping_weights_kg_for_formula(2), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(module(cfg)._resolve_free_shipping_weight_kg_for_formula(),
              (std::pair<double, std::string>{0.02, "主菜单配置(优先已配置)"}));
    auto zero = sku_engine({{"weight_package_priority", "config"}, {"weight", "0"}});
    EXPECT_EQ(module(zero)._resolve_free_shipping_weight_kg_for_formula().first, 0.0);
}

TEST(PackagingCollection, WithoutPageInputsTheConfiguredValuesAreStored) {
    auto t = sku_engine({{"selected_mode", "full"}, {"custom_weight_kg", "0.3"}, {"package_width", "12"}});
    auto& m = module(t);
    EXPECT_TRUE(m._execute_collect_packaging_attribute_step("采集包装重量", false));
    EXPECT_EQ(t->product_data["采集包装重量"], "0.3");
    EXPECT_TRUE(run_log_has(t, "📦 页面重量为空或0，使用已配置重量: 0.3 kg（来源: custom_weight_kg='0.3'→0.3kg）"));
    EXPECT_TRUE(m._execute_collect_packaging_attribute_step("采集包装尺寸_宽", true));
    EXPECT_EQ(t->product_data["采集包装尺寸_宽"], "12");
    EXPECT_TRUE(run_log_has(t, "📦 页面宽为空或0，使用已配置包装宽: 12 cm"));
    // The row-weight step without rows fails unless told to skip.
    t->product_data["采集SKU重量"] = Json::array({"1"});
    EXPECT_FALSE(m._execute_collect_sku_weights_step("//input[@name='w']", "", 1, "value", false, false));
    EXPECT_FALSE(t->product_data.contains("采集SKU重量"));
    EXPECT_TRUE(t.logs.has("❌ 未采集到 SKU 重量", LogLevel::Error));
    EXPECT_TRUE(m._execute_collect_sku_weights_step("//input[@name='w']", "", 1, "value", true, false));
    // Outside mode self the check before saving passes at once.
    EXPECT_FALSE(m._save_preflight_packaging_after_size_applicable());
    EXPECT_TRUE(m._ensure_packaging_after_size_before_save());
}

}  // namespace
