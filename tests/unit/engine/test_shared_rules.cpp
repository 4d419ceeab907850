// Rules the handler modules share through the engine: vocabularies, SKU flags, priorities,
// waits, locator lists and image/video switches.
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::engine::test::TestEngine;

namespace {

TEST(SharedRules, OptionVocabularies) {
    // Case and outer spaces are ignored, and the English name may stand in brackets after the
    // Chinese one. 发货期 starts with 发货 yet must fail, so a plain search for 发货 would break the
    // second list.
    for (const char* t : {"Ships From", " ship from ", "发货地(Ships From)", "发货", "中国 发货地"})
        EXPECT_TRUE(AutomationEngine::_variant_theme_option_is_ships_from(t)) << t;
    for (const char* t : {"", "颜色(Color)", "发货期", "shipping"})
        EXPECT_FALSE(AutomationEngine::_variant_theme_option_is_ships_from(t)) << t;

    // A hyphen or a space, capitals, the plural and even the last word may vary. Half a label is
    // not enough: 化学品 or concerned alone is refused.
    for (const char* t : {"高关注化学品", " High-Concerned Chemicals", "high concerned chemical", "HighConcerned"})
        EXPECT_TRUE(AutomationEngine::_is_high_concern_chemical_label(t)) << t;
    for (const char* t : {"", "  ", "化学品", "concerned"})
        EXPECT_FALSE(AutomationEngine::_is_high_concern_chemical_label(t)) << t;

    EXPECT_EQ(AutomationEngine::_high_concern_option_keywords(),
              (std::vector<std::string>{"无(None)", "无(none)", "NONE(NONE)", "无", "None", "none"}));
    // A preferred word is trimmed and put first, and its later copy is dropped: 无 moves from
    // fourth place to first while the other five keep their order.
    EXPECT_EQ(AutomationEngine::_high_concern_option_keywords(std::string(" 无 ")),
              (std::vector<std::string>{"无", "无(None)", "无(none)", "NONE(NONE)", "None", "none"}));
}

TEST(SharedRules, SkuModeFlags) {
    TestEngine t;
    EXPECT_FALSE(t->_is_no_sku_product());
    t->product_data["_used_fallback_locator"] = true;
    EXPECT_TRUE(t->_is_no_sku_product());
    t->product_data["has_sku_price_table"] = true;
    EXPECT_FALSE(t->_is_no_sku_product());  // the table flag decides when present
    t->product_data["has_sku_price_table"] = false;
    EXPECT_TRUE(t->_is_no_sku_product());

    // The table flag is false at this point. Either argument can mark the step, the name first or
    // the action second: 随便 is skipped purely for its action.
    EXPECT_TRUE(t->_should_skip_sku_only_step("批量填充库存", "点击"));
    EXPECT_TRUE(t->_should_skip_sku_only_step("随便", "SKU材质默认首项"));
    EXPECT_TRUE(t->_should_skip_sku_only_step("SKU材质未选时默认首项", "点击"));
    EXPECT_FALSE(t->_should_skip_sku_only_step("输入标题", "输入文本"));

    t->product_data["_sku_mode_logged"] = "multi";
    t->_invalidate_product_sku_mode_cache();
    EXPECT_FALSE(t->product_data.contains("has_sku_price_table"));
    EXPECT_FALSE(t->product_data.contains("_sku_mode_logged"));
    // Recording that the product has SKUs also removes the fallback mark set near the top, so the
    // 批量填充库存 step that was skipped above now runs.
    t->_apply_has_sku_mode_flags();
    EXPECT_EQ(t->product_data["has_sku_price_table"], true);
    EXPECT_FALSE(t->product_data.contains("_used_fallback_locator"));
    EXPECT_FALSE(t->_should_skip_sku_only_step("批量填充库存", "点击"));
}

TEST(SharedRules, Waits) {
    struct Case {
        Json wait;
        int no_sku;
        int self_wait;
        int hosted;
    };
    // Zero, null and unreadable text fall back to 2, 3 and 3, and fractions are cut. The first
    // helper stays within 1 to 2 and mode full within 2 to 3, while the engine with no mode set
    // applies no limits: 5 becomes 2, 5 and 3, and -4 becomes 1, -4 and 2.
    const Case cases[] = {
        {0, 2, 3, 3},    {1, 1, 1, 2},     {5, 2, 5, 3},      {"x", 2, 3, 3},
        {2.9, 2, 2, 2},  {"7", 2, 7, 3},   {-4, 1, -4, 2},    {Json(), 2, 3, 3},
    };
    TestEngine self;
    TestEngine full(Json{{"selected_mode", "full"}});
    for (const auto& c : cases) {
        EXPECT_EQ(AutomationEngine::_no_sku_fast_wait(c.wait), c.no_sku) << c.wait.dump();
        EXPECT_EQ(self->_hosted_mode_price_collect_wait(c.wait), c.self_wait) << c.wait.dump();
        EXPECT_EQ(full->_hosted_mode_price_collect_wait(c.wait), c.hosted) << c.wait.dump();
    }
}

TEST(SharedRules, InputValueMatches) {
    struct Case {
        const char* actual;
        const char* expected;
        bool match;
    };
    // Numbers match by value with a small tolerance, and a comma may be the decimal point: a
    // difference of 0.0000001 passes, 0.01 does not. A blank is not zero. The nan row depends on
    // comparing text, since NaN is unequal to itself as a number.
    const Case cases[] = {
        {"", "", true},        {" ", "", true},        {"0", "", false},       {"12", " 12 ", true},
        {"12.0", "12", true},  {"1,5", "1.5", true},   {"1.5000001", "1.5", true}, {"1.51", "1.5", false},
        {"abc", "abd", false}, {"abc", " abc", true},  {"", "3", false},       {"nan", "nan", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutomationEngine::_input_value_matches_expected(c.actual, c.expected), c.match)
            << c.actual << " / " << c.expected;
}

TEST(SharedRules, Priorities) {
    struct Case {
        Json weight;
        Json stock;
        const char* weight_priority;
        const char* stock_priority;
    };
    // Missing and blank settings give link for weight but config for stock, while an unknown word
    // gives link for both.
    const Case cases[] = {
        {Json(), Json(), "link", "config"},
        {"CONFIG", "Config", "config", "config"},
        {"", "", "link", "config"},
        {"link", "link", "link", "link"},
        {"other", "other", "link", "link"},
    };
    for (const auto& c : cases) {
        Json cfg = Json::object();
        // A null in the table leaves the key out altogether. The stock setting is written in its
        // full__ form although no mode is selected, so the reader must look beyond the plain name.
        if (!c.weight.is_null()) cfg["weight_package_priority"] = c.weight;
        if (!c.stock.is_null()) cfg["full__stock_priority"] = c.stock;
        TestEngine t(cfg);
        EXPECT_EQ(t->_weight_package_priority_normalized(), c.weight_priority) << cfg.dump();
        EXPECT_EQ(t->_stock_priority_normalized(), c.stock_priority) << cfg.dump();
    }

    // The lower bound of 1 is included, so 1 passes and 0.9 does not. Text is trimmed first, and
    // blank, null or unreadable values are refused without an error.
    for (const Json& v : {Json(1), Json("1.0"), Json(" 12.5 "), Json(30)})
        EXPECT_TRUE(AutomationEngine::_link_priority_trust_collected_package_cm(v)) << v.dump();
    for (const Json& v : {Json(0.9), Json("0"), Json(-3), Json("abc"), Json(), Json("")})
        EXPECT_FALSE(AutomationEngine::_link_priority_trust_collected_package_cm(v)) << v.dump();
}

TEST(SharedRules, SkuClassificationSettingAndControlledInputs) {
    TestEngine t(Json{{"sku_classification_type", "2"}, {"choice_sku_classification_unit", " 件 "}});
    // Shows three sources: the plain setting, the choice_ form with its spaces trimmed, and the
    // passed default when neither exists.
    EXPECT_EQ(t->_resolve_sku_classification_config("sku_classification_type", "1"), "2");
    EXPECT_EQ(t->_resolve_sku_classification_config("sku_classification_unit", "个"), "件");
    EXPECT_EQ(t->_resolve_sku_classification_config("sku_classification_count", "1"), "1");

    // An explicit field is judged by truthiness: the text false is on because it is not empty, the
    // number 0 is off. Without the field the step name decides.
    EXPECT_TRUE(AutomationEngine::_step_uses_ant_controlled_input(Json{{"ant_controlled_input", "false"}}, "x"));
    EXPECT_FALSE(AutomationEngine::_step_uses_ant_controlled_input(Json{{"ant_controlled_input", 0}}, "x"));
    EXPECT_TRUE(AutomationEngine::_step_uses_ant_controlled_input(Json::object(), "输入包装后尺寸-长"));
    EXPECT_FALSE(AutomationEngine::_step_uses_ant_controlled_input(Json::object(), "输入重量"));
}

TEST(SharedRules, LocatorsAndImageSwitches) {
    // Both lists are cut at |, trimmed and joined, with empty pieces and later repeats dropped. A
    // locator therefore cannot use | as an XPath union here.
    EXPECT_EQ(AutomationEngine::_expand_step_locators(" //a | //b|| //a ", "//c|//b"),
              (std::vector<std::string>{"//a", "//b", "//c"}));
    EXPECT_TRUE(AutomationEngine::_expand_step_locators("", " | ").empty());

    struct GridCase {
        Json config;
        bool on;
    };
    // Missing, blank and null leave the grid on, but an unrecognised word such as maybe turns it
    // off.
    const GridCase grid[] = {
        {Json::object(), true},
        {{{"grid_processing_enabled", ""}}, true},
        {{{"grid_processing_enabled", nullptr}}, true},
        {{{"grid_processing_enabled", "OFF"}}, false},
        {{{"grid_processing_enabled", "1"}}, true},
        {{{"grid_processing_enabled", "maybe"}}, false},
        {{{"self__grid_processing_enabled", false}}, false},
    };
    for (const auto& c : grid) EXPECT_EQ(TestEngine(c.config)->_is_four_grid_enabled(), c.on) << c.config.dump();

    struct VideoCase {
        Json config;
        bool on;
    };
    // Off by default, unlike the grid. An unrecognised plain value does not block another form:
    // maybe beside a full__ value of 1 is on, maybe alone is off.
    const VideoCase video[] = {
        {Json::object(), false},
        {{{"generate_image_video_enabled", "yes"}}, true},
        {{{"generate_image_video_enabled", "0"}}, false},
        {{{"generate_image_video_enabled", "maybe"}, {"full__generate_image_video_enabled", "1"}}, true},
        {{{"generate_image_video_enabled", "maybe"}}, false},
        {{{"self__generate_image_video_enabled", true}}, true},
    };
    for (const auto& c : video)
        EXPECT_EQ(TestEngine(c.config)->_generate_image_video_config_enabled(), c.on) << c.config.dump();

    TestEngine t;
    EXPECT_FALSE(t->_main_slide_video_cos_url_ready());
    // Leading spaces and a capitalised scheme are accepted, while the ftp address below and a
    // missing key are not.
    t->product_data["main_slide_video_cos_url"] = "  HTTPS://cos.example/v.mp4";
    EXPECT_TRUE(t->_main_slide_video_cos_url_ready());
    t->product_data["main_slide_video_cos_url"] = "ftp://x";
    EXPECT_FALSE(t->_main_slide_video_cos_url_ready());
}

TEST(SharedRules, ModesAndFolders) {
    EXPECT_TRUE(TestEngine(Json{{"selected_mode", "self"}})->_category_mapping_uses_self_flow());
    EXPECT_TRUE(TestEngine(Json{{"selected_mode", "full"}})->_category_mapping_uses_self_flow());
    EXPECT_FALSE(TestEngine(Json{{"selected_mode", "haituo"}})->_category_mapping_uses_self_flow());
    EXPECT_TRUE(TestEngine(Json{{"choice_semi_hosted_enabled", "True"}})->_choice_semi_hosted_enabled());
    EXPECT_FALSE(TestEngine()->_choice_semi_hosted_enabled());

    // The folders above the last one depend on the machine, so just the absolute form and the
    // final name are pinned.
    const auto root = TestEngine()->_resolve_main_images_local_root();
    EXPECT_TRUE(root.is_absolute());
    EXPECT_EQ(root.filename(), "product_main_images");
}

}  // namespace
