// The settings side of the tariff option, the sea-hosted ship-from and the SKU logistics steps
// without a browser: which switch forms turn include_tax on (radio value, label and
// {tariff_option} agree), the keyword and label lists, and the answers that need no page.
#include "compliance/compliance_module.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::compliance;
using quorrel::engine::test::TestEngine;

namespace {

TEST(TariffSetting, SwitchFormsGiveOneAnswerForRadioLabelAndPlaceholder) {
    struct Case {
        Json config;
        std::string mode;
        bool on;
        bool defaulted;  // "(默认值)" in the placeholder's log line
    };
    // An empty config expects the same answer as an explicit "0", but only the empty one counts as
    // defaulted. The last two rows put the mode key and two underscores before the setting name:
    // with mode "self", self__include_tax = "on" must switch the option on.
    const std::vector<Case> cases{
        {Json::object(), "self", false, true},
        {Json{{"include_tax", "0"}}, "self", false, false},
        {Json{{"include_tax", "1"}}, "self", true, false},
        {Json{{"include_tax", "yes"}}, "self", true, false},
        {Json{{"include_tax", true}}, "self", true, false},
        {Json{{"include_tax", "否"}}, "self", false, false},
        {Json{{"self__include_tax", "on"}}, "self", true, false},
        {Json{{"full__include_tax", true}}, "full", true, false},
    };
    for (const Case& c : cases) {
        TestEngine t(c.config);
        t->mode_key = c.mode;
        TariffOption tariff(*t);
        const std::string label = c.on ? "含关税报价" : "不含关税报价";
        EXPECT_EQ(tariff._resolve_tariff_quote_label(), label) << c.config.dump();
        // The radio values under test are "2" for a quote with tariff and "1" for one without.
        EXPECT_EQ(TariffOption::_tariff_radio_value_for_include_tax(t->_config_flag_enabled("include_tax")),
                  c.on ? "2" : "1")
            << c.config.dump();
        EXPECT_EQ(t->replace_config_variables("{tariff_option}"), label) << c.config.dump();
        // The run log is read after replace_config_variables because the default marker comes from
        // resolving the placeholder. An explicit "0" must give the same label without that marker.
        EXPECT_EQ(t->get_run_log_text().find("(默认值)") != std::string::npos, c.defaulted) << c.config.dump();
    }
}

TEST(TariffSetting, HostedModesNeedNoGroupAndNoBrowserIsAnError) {
    for (const char* mode : {"full", "haituo"}) {
        TestEngine t;
        t->mode_key = mode;
        // Clearing the catcher and copying the run log first keeps lines written during
        // construction out of the comparison. The step must then add nothing to either log.
        t.logs.clear();
        const std::string run_log = t->get_run_log_text();
        EXPECT_TRUE(TariffOption(*t)._select_tariff_quote_option()) << mode;
        EXPECT_TRUE(t.logs.snapshot().empty()) << mode;
        EXPECT_EQ(t->get_run_log_text(), run_log) << mode;
    }
    TestEngine t;
    t->mode_key = "self";
    EXPECT_FALSE(TariffOption(*t)._select_tariff_quote_option());
    EXPECT_TRUE(t.logs.has("❌ 选择关税报价：浏览器未连接", engine::LogLevel::Error));
    EXPECT_FALSE(TariffOption(*t)._scroll_compliance_section_into_view());
}

TEST(LogisticsSettings, KeywordAndLabelLists) {
    // Full-width and ASCII commas and the line break all separate keywords, and empty pieces
    // vanish, but the space inside "法国 西部" must survive.
    EXPECT_EQ(HaituoLogistics::split_ship_from_keywords(" 英国，德国,\r\n法国 西部,,， "),
              (std::vector<std::string>{"英国", "德国", "法国 西部"}));
    // Here whitespace separates as well, so "普货  带磁" gives two labels. The repeated 带电 is dropped
    // and first-seen order is kept.
    EXPECT_EQ(SkuLogisticsAttrs::parse_logistics_attr_labels("普货，带电;液体；普货  带磁\n带电"),
              (std::vector<std::string>{"普货", "带电", "液体", "带磁"}));
    EXPECT_TRUE(SkuLogisticsAttrs::parse_logistics_attr_labels(" ,； ").empty());
}

TEST(LogisticsSettings, StepsThatNeedNoPage) {
    struct Case {
        std::string mode;
        Json config;
        bool ok;
        std::string line;
    };
    // The "full" row leaves its line empty, which turns off the log check below, so only the false
    // answer is tested there.
    for (const Case& c : std::vector<Case>{
             {"haituo", Json{{"sku_logistics_attrs", "普货"}}, true, "⏭️ 跳过【批量填写物流属性】（仅自营/全托管模式）"},
             {"self", Json{{"sku_logistics_attrs", " ， "}}, true, "⏭️ 跳过【批量填写物流属性】（价格信息未勾选物流属性）"},
             {"full", Json{{"sku_logistics_attrs", "普货"}}, false, ""}}) {
        TestEngine t(c.config);
        t->mode_key = c.mode;
        // Before this call the engine holds the recording fake, which would answer false and log
        // nothing, so the two skip cases could not pass.
        plug_in_compliance_module(*t);
        EXPECT_EQ(t->compliance()._run_batch_sku_logistics_attrs(Json::object(), 5), c.ok) << c.mode;
        if (!c.line.empty()) EXPECT_NE(t->get_run_log_text().find(c.line), std::string::npos) << c.mode;
    }
    // Without a browser the sea-hosted steps answer false before reading any setting.
    TestEngine t(Json{{"ship_from_keywords", ""}});
    plug_in_compliance_module(*t);
    EXPECT_FALSE(t->compliance()._run_haituo_ship_from_checkboxes(Json::object(), 3));
    EXPECT_FALSE(t->compliance()._run_haituo_logistics_settings(3));
}

}  // namespace
