// The variant theme mapping on the test ERP's category-mapping page, in headless Chromium: a
// wrong theme picked again, the built-in table and a seller's rule, the value select and checkbox
// completed after each pick (the page renders its rows anew after a pick), ships-from options never
// chosen and missed rows named in the failure, a table still loading, a page without a table.
#include "attributes/attribute_module.h"
#include "support/command_counter.h"
#include "browser/engine/engine_browser_fixture.h"
#include "engine/automation_engine.h"
#include "foundation/ant_select.h"
#include "foundation/webdriver/webdriver.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::engine;
using webdriver::By;

namespace {

class VariantThemeTest : public engine::test::EngineBrowserFixture {
protected:
    AutomationEngine& make_engine(Json cfg = Json::object()) {
        return make_mode_engine("self", std::move(cfg), 1.0, attributes::plug_in_attribute_module);
    }
    void open(const std::string& path) {
        ASSERT_TRUE(s().navigate(erp_->url(path)));
        ASSERT_TRUE(wait_for([&] {
            auto r = s().execute("return !!document.querySelector('.variant-theme-table tbody tr .ant-select');");
            return r && r->truthy();
        })) << path;
    }
    // Per row: the left theme, the chosen theme, the chosen value and whether the box is ticked.
    Json rows() {
        auto r = s().execute(R"JS(
return Array.from(document.querySelectorAll('.variant-theme-table tbody tr')).map(function (tr) {
  var t = tr.querySelector('.variant-theme-select .ant-select-selection-item');
  var v = tr.querySelector('.d-selector .ant-select-selection-item');
  var c = tr.querySelector('.variant-theme-values input[type=checkbox]');
  return {theme: tr.querySelector('.source-theme').textContent, chosen: t ? t.textContent : '',
          value: v ? v.textContent : '', ticked: !!(c && c.checked)};
});
)JS");
        return r ? r->json() : Json::array();
    }
    std::string run_log() { return engine_ ? engine_->get_run_log_text() : ""; }
    bool map(AutomationEngine& e) { return e.attributes()._run_smart_variant_theme_mapping(1); }
};

TEST_F(VariantThemeTest, MapsEveryRowRepicksAWrongThemeAndCompletesTheValues) {
    struct Case {
        const char* draft;
        std::vector<std::pair<std::string, std::string>> expected;  // left theme → chosen text part
    };
    const Case cases[] = {
        {"S1003", {{"颜色", "颜色(Color)"}, {"尺码", "尺寸(Size)"}}},
        {"S1006", {{"颜色", "颜色(Color)"}, {"电压", "规格(Specifications)"}}},  // by the seller's rule
        {"S1009", {{"颜色", "颜色(Color)"}, {"规格", "规格(Specifications)"}}},  // by the built-in table
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.draft);
        auto& e = make_engine(Json{{"variant_theme_mapping_rules", R"([{"title":"电压","theme":"Specifications"}])"}});
        open(std::string("/web/smt/modifyCategory?id=") + c.draft);
        {
            // A wrong theme on the first row beforehand.
            auto zero = e._dom_probe_zero_implicit_wait();
            auto sel = s().find(By::css(".variant-theme-table tbody tr .variant-theme-select"));
            ASSERT_TRUE(sel);
            PageWidgets::OpenPickOptions o;
            o.match_terms = std::vector<std::string>{"材质"};
            ASSERT_TRUE(e.page_widgets()._open_ant_select_and_pick_option(*sel, "材质", "颜色", o));
            ASSERT_TRUE(wait_for([&] { return rows()[0]["chosen"] == "材质(Material)"; }));
        }
        EXPECT_TRUE(map(e)) << run_log();
        const Json got = rows();
        ASSERT_EQ(got.size(), c.expected.size()) << got.dump();
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i]["theme"], c.expected[i].first);
            EXPECT_NE(got[i]["chosen"].get<std::string>().find(c.expected[i].second), std::string::npos) << got.dump();
            EXPECT_FALSE(got[i]["value"].get<std::string>().empty()) << got.dump();
            EXPECT_TRUE(got[i]["ticked"].get<bool>()) << got.dump();
        }
        EXPECT_TRUE(logs_.has("✅ 智能映射变种主题完成", LogLevel::Success)) << run_log();
        if (std::string(c.draft) == "S1006")
            EXPECT_NE(run_log().find("  📌 「电压」→ Specifications（自定义映射）"), std::string::npos) << run_log();
    }
}

// A table already mapped is read a command per row (the row's title comes with it), its row count
// once, and nothing is picked again.
TEST_F(VariantThemeTest, AMappedTableIsReadOneCommandARow) {
    auto& e = make_engine();
    open("/web/smt/modifyCategory?id=S1003");
    ASSERT_TRUE(map(e)) << run_log();
    const Json before = rows();
    e._variant_theme_table_warmed = true;
    quorrel::test::CommandCounter sent;
    EXPECT_TRUE(map(e)) << run_log();
    const int commands = sent.count();
    EXPECT_EQ(rows(), before);
    // The zero-wait scope's two, one row count, a read per row and the one past the last.
    EXPECT_LE(commands, 4 + static_cast<int>(before.size())) << run_log();
}

TEST_F(VariantThemeTest, ShipsFromIsNeverChosenAndMissedRowsAreNamed) {
    // Seven themes whose selects offer only ships-from options; the seller maps them to 发货地.
    auto& e = make_engine(Json{{"variant_theme_mapping_rules", "发货地|发货地"}});
    open("/web/smt/modifyCategory?id=S1003&ships_rows=7");
    EXPECT_FALSE(map(e)) << run_log();
    EXPECT_TRUE(logs_.has("❌ 变种主题未选上，不能离开分类映射页：发货地、发货地2、发货地3、发货地4、发货地5、发货地6",
                          LogLevel::Error))
        << run_log();
    const Json got = rows();
    ASSERT_EQ(got.size(), 9u);
    EXPECT_NE(got[0]["chosen"].get<std::string>().find("Color"), std::string::npos) << got.dump();
    EXPECT_NE(got[1]["chosen"].get<std::string>().find("Size"), std::string::npos) << got.dump();
    for (size_t i = 2; i < got.size(); ++i) EXPECT_EQ(got[i]["chosen"], "") << got.dump();
}

TEST_F(VariantThemeTest, ATableStillLoadingIsAwaitedAndNoTableIsNothingToMap) {
    // Without a step wait, and with the stage file's own (10 s).
    for (const double wait : {0.0, 10.0}) {
        SCOPED_TRACE(wait);
        auto& e = make_engine();
        // The table shows 4 s after the draft has loaded; the spinner turns meanwhile. (The load may
        // end well before the navigation returns on a busy machine: the spinner must still be there.)
        ASSERT_TRUE(s().navigate(erp_->url("/web/smt/modifyCategory?id=S1003&variant_delay=4000")));
        ASSERT_TRUE(wait_for([&] {
            auto r = s().execute("return !!document.querySelector('.variant-loading .ant-spin-spinning');");
            return r && r->truthy();
        }));
        EXPECT_TRUE(e.attributes()._run_smart_variant_theme_mapping(wait)) << run_log();
        EXPECT_TRUE(logs_.has("✅ 智能映射变种主题完成", LogLevel::Success)) << run_log();
        EXPECT_FALSE(logs_.contains("未找到变种主题映射表")) << run_log();
        EXPECT_NE(rows()[1]["chosen"].get<std::string>().find("Size"), std::string::npos) << rows().dump();
    }
    auto& e = *engine_;

    ASSERT_TRUE(s().navigate(erp_->url("/web/smt/modifyCategory?id=S1003&no_variant=1")));
    ASSERT_TRUE(wait_for([&] {
        auto r = s().execute("return !!document.querySelector('.mapping-footer button');");
        return r && r->truthy();
    }));
    EXPECT_TRUE(map(e)) << run_log();
    EXPECT_NE(run_log().find("⏭️ 本商品无变种主题映射表，跳过智能映射（可直接保存下一步）"), std::string::npos) << run_log();
}

TEST_F(VariantThemeTest, ATableLoadingWithoutASpinnerBesideTheSaveButtonIsAwaited) {
    auto& e = make_engine();
    // No spinner, 保存，下一步 already there, the table's header without rows, and the rows 3 s
    // after the category.
    ASSERT_TRUE(s().navigate(erp_->url("/web/smt/modifyCategory?id=S1003&variant_delay=3000&variant_pending=header")));
    ASSERT_TRUE(wait_for([&] {
        auto r = s().execute("return !!document.querySelector('.mapping-footer button');");
        return r && r->truthy();
    }));
    EXPECT_TRUE(e.attributes()._run_smart_variant_theme_mapping(10)) << run_log();
    EXPECT_FALSE(logs_.contains("本商品无变种主题映射表")) << run_log();
    EXPECT_TRUE(logs_.has("✅ 智能映射变种主题完成", LogLevel::Success)) << run_log();
    const Json got = rows();
    ASSERT_GT(got.size(), 1u) << got.dump();
    EXPECT_NE(got[1].value("chosen", "").find("Size"), std::string::npos) << got.dump();
}

}  // namespace
