// The smart weight, stock and package-size steps and the sea-hosted price columns on the test
// ERP's edit page in headless Chromium: gap fills under the link priority, overwrites under the
// config priority, the single form, the goods-value and logistics columns and the header's
// batch-edit dialogs.
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "foundation/browser_automation.h"
#include "foundation/json_util.h"
#include "foundation/text_util.h"
#include "sku/sku_module.h"
#include "browser/engine/engine_browser_fixture.h"
#include "browser/sku/sku_edit_page_fixture.h"
#include "support/browser_harness.h"
#include "unit/engine/engine_test_support.h"
#include "support/short_pauses.h"

#include <gtest/gtest.h>

#include <optional>

using namespace quorrel;
using namespace quorrel::engine;
namespace fs = std::filesystem;

namespace {

class SmartInputTest : public sku::test::SkuEditPageFixture {
protected:
    Json single(const std::string& placeholder) {
        return script("var el = document.querySelector('.sku-single-form input[placeholder=\"' + arguments[0] + '\"]');"
                      " return el ? el.value : null;",
                      {placeholder});
    }
    Json header_stock() { return script("return document.querySelector('th input.sku-batch-stock').value;"); }
    static Json step(const std::string& action, double wait = 1) {
        return {{"name", action}, {"action", action}, {"locator", ""}, {"fallback_locator", ""}, {"wait_time", wait}};
    }
};

TEST_F(SmartInputTest, WeightsFillGapsUnderTheLinkPriorityAndOverwriteUnderTheConfigPriority) {
    open_edit("self", "sku_rows=4&sku_weights=0.5,,0,600");
    {
        auto e = make_engine("self", {{"weight", "150"}});
        ASSERT_TRUE(sku_of(*e).smart_input_weight(step("智能输入重量")));
        // Rows 2 and 3 get the configured weight; 600 stays through the fill and is corrected.
        EXPECT_EQ(column("重量"), Json::array({"0.5", "0.15", "0.15", "499.99"}));
        EXPECT_TRUE(logs_.has("⚠️ JS 批量填入重量部分成功：写入 2，跳过 2，共 4 行", LogLevel::Warning));
        EXPECT_TRUE(logs_.has("✅ SKU 表重量超限修正：1 行已改为 499.99 kg", LogLevel::Success));
    }
    open_edit("full", "sku_rows=3&sku_weights=0.5,,7");
    auto e = make_engine("full", {{"weight_package_priority", "Config"}, {"custom_weight_kg", "0.4"}});
    ASSERT_TRUE(sku_of(*e).smart_input_weight(step("智能输入重量")));
    EXPECT_EQ(column("重量"), Json::array({"0.4", "0.4", "0.4"}));
    EXPECT_TRUE(in_log(*e, "📦 SKU 表重量：3 行，本步写入 3 行（优先已配置·覆盖）"));
}

// Tables of 24 rows that show about ten (render-container rows, in a body of their own or scrolled
// by the window under the size custom-name table, a windowed list with spacer rows, antd's virtual
// table): the rows below the first screen are filled too, under the same keep rules as the rows on
// screen, and the formula weights read every row.
TEST_F(SmartInputTest, WeightsAndSizesReachEveryRowOfEveryListShape) {
  // Render rows without keys are addressed by their place in the table.
  for (const std::string table :
       {"render", "render&sku_row_keys=none", "render&sku_render_scroll=window", "virtual", "antd_virtual"}) {
    SCOPED_TRACE(table);
    std::string weights, dims;
    Json want_w = Json::array(), want_l = Json::array(), want_w2 = Json::array();
    for (int i = 0; i < 24; ++i) {
        const bool keep = i % 3 == 0;
        const std::string w = i == 20 ? "600" : keep ? "0.5" : (i % 3 == 1 ? "0" : "");
        weights += (i ? "," : "") + w;
        want_w.push_back(i == 20 ? "499.99" : keep ? "0.5" : "0.15");
        const std::string d = keep ? "5/6/7" : i == 22 ? "900/0/3" : "";
        dims += (i ? "," : "") + d;
        want_l.push_back(keep ? "5" : i == 22 ? "700" : "20");
        want_w2.push_back(keep ? "6" : "21");
    }
    open_edit("self", "sku_table=" + table + "&sku_rows=24&sku_weights=" + weights + "&sku_dims=" + dims);
    {
        // The per-row weights the formula prices use: every row's, as the page holds them.
        auto e = make_engine("self");
        const auto kg = sku_of(*e)._collect_sku_weights_kg_from_dom();
        ASSERT_EQ(kg.size(), 24u);
        EXPECT_TRUE(kg[3] && *kg[3] == 0.5);
        EXPECT_TRUE(kg[21] && *kg[21] == 0.5);
        EXPECT_FALSE(kg[22]);
    }
    {
        auto e = make_engine("self", {{"weight", "150"}});
        ASSERT_TRUE(sku_of(*e).smart_input_weight(step("智能输入重量")));
        EXPECT_EQ(state_column("weight"), want_w);
        EXPECT_TRUE(in_log(*e, "📦 SKU 表重量：24 行，本步写入 16 行（空/0 补全（有采集重量则优先））"));
    }
    {
        auto e = make_engine("self", {{"package_length", "20"}, {"package_width", "21"}, {"package_height", "22"}});
        ASSERT_TRUE(sku_of(*e).smart_input_package_size(step("智能输入包装尺寸")));
        EXPECT_EQ(state_column("length"), want_l);
        EXPECT_EQ(state_column("width"), want_w2);
    }
    // Config priority: every row overwritten.
    auto e = make_engine("self", {{"weight_package_priority", "config"}, {"custom_weight_kg", "0.4"}});
    ASSERT_TRUE(sku_of(*e).smart_input_weight(step("智能输入重量")));
    EXPECT_EQ(state_column("weight"), Json(std::vector<std::string>(24, "0.4")));
  }
}

// Stock, the configured names and whole-column prices on the same list shapes, and on render rows
// that an outer pane scrolls: every row's value in the page's state, read back whole.
TEST_F(SmartInputTest, StockNamesAndPricesReachEveryRowOfEveryListShape) {
    std::string stocks;
    Json want_stock = Json::array(), want_names = Json::array();
    std::vector<std::string> prices;
    for (int i = 0; i < 24; ++i) {
        stocks += (i ? "," : "") + std::string(i % 4 == 0 ? "7" : "");
        want_stock.push_back(i % 4 == 0 ? "7" : "300");
        want_names.push_back(i == 0 ? "Alpha" : i == 1 ? "Beta" : "Rest");
        prices.push_back(std::to_string(i + 10) + ".5");
    }
    for (const std::string table : {"render", "render&sku_row_keys=none", "render&sku_render_scroll=window",
                                    "render&sku_render_scroll=pane", "virtual", "antd_virtual"}) {
        SCOPED_TRACE(table);
        // A render-container table's prices are written and read by scrolling a step and pausing
        // 0.16 s for the page to draw the rows, the pause being the wait: real pauses there.
        std::optional<quorrel::test::RealToolkitPauses> real_pauses;
        if (table.starts_with("render")) {
            real_pauses.emplace();
            next_clock_ = std::make_shared<ScaledClock>(1.0);
        }
        open_edit("self", "sku_table=" + table + "&sku_rows=24&sku_stocks=" + stocks);
        auto e = make_engine("self", {{"stock_priority", "link"}, {"unified_stock", "300"},
                                      {"sku_custom_name_1", "Alpha"}, {"sku_custom_name_2", "Beta"},
                                      {"sku_custom_name_remaining", "Rest"}});
        ASSERT_TRUE(sku_of(*e).smart_input_stock(step("智能输入库存")));
        EXPECT_EQ(state_column("stock"), want_stock);

        const Json names{{"name", "批量填入SKU自定义名称"}, {"locator", "//input[@name='customName']"}, {"wait_time", 2}};
        ASSERT_TRUE(e->sku().fill_sku_custom_names(names));
        EXPECT_EQ(state_column("custom_name"), want_names);

        EXPECT_EQ(e->sku()._fill_virtual_render_column("零售价", prices), 24);
        EXPECT_EQ(state_column("price"), Json(prices));
        EXPECT_EQ(e->sku()._read_virtual_render_column("零售价"), prices);
        EXPECT_FALSE(in_log(*e, "❌")) << e->get_run_log_text();
    }
}

// A column the page does not take in every row fails the step; the single-form boxes are no
// substitute for it. One row below the first screen refuses the writes: each refused write is
// read back until its deadline, so one such row shows the fault at the least cost.
TEST_F(SmartInputTest, AColumnNotWrittenInEveryRowFailsTheStep) {
    for (const std::string table : {"render", "antd_virtual"}) {
        SCOPED_TRACE(table);
        open_edit("self", "sku_table=" + table + "&sku_rows=24&sku_locked_from=23&sku_stocks=&sku_weights=");
        auto e = make_engine("self", {{"weight", "150"}, {"package_length", "20"}, {"package_width", "21"},
                                      {"package_height", "22"}, {"unified_stock", "300"}});
        EXPECT_FALSE(sku_of(*e).smart_input_weight(step("智能输入重量")));
        EXPECT_FALSE(sku_of(*e).smart_input_package_size(step("智能输入包装尺寸")));
        EXPECT_FALSE(sku_of(*e).smart_input_stock(step("智能输入库存")));
        EXPECT_TRUE(in_log(*e, "❌ 「重量」未写完：共 24 行，应写 24 行，写入 23 行"));
        EXPECT_TRUE(in_log(*e, "❌ 「包装尺寸·长」未写完"));
        EXPECT_TRUE(in_log(*e, "❌ 「库存」未写完"));
        EXPECT_TRUE(logs_.has("❌ 虚拟列表库存未写入", LogLevel::Error));
        EXPECT_FALSE(in_log(*e, "✅ 重量输入成功"));
        EXPECT_FALSE(in_log(*e, "回退为整页单次填写"));
        // The rows that took the value hold it; the refusing row keeps its own.
        const Json w = state_column("weight");
        ASSERT_EQ(w.size(), 24u);
        EXPECT_EQ(w[22], "0.15");
        EXPECT_NE(w[23], "0.15");
    }
}

// A windowed list whose inputs show what they took formatted (a currency sign, thousands
// separators and padded decimals, units, a custom name cut to the input's maxlength): each
// column's read-back takes the value by what it means, and every row of the page's state holds
// it. A row that refuses the value still fails its step.
TEST_F(SmartInputTest, ValuesAWindowedListShowsFormattedCountAsWritten) {
    open_edit("self", "sku_table=virtual&sku_rows=16&sku_cell_format=1");
    auto e = make_engine("self", {{"weight_package_priority", "config"}, {"custom_weight_kg", "0.4"},
                                  {"stock_priority", "config"}, {"unified_stock", "1200"},
                                  {"sku_custom_name_remaining", "A very long custom name for every row"}});
    auto& sku = sku_of(*e);
    ASSERT_TRUE(sku.smart_input_weight(step("智能输入重量")));
    ASSERT_TRUE(sku.smart_input_stock(step("智能输入库存")));
    ASSERT_TRUE(sku.fill_sku_custom_names({{"name", "批量填入SKU自定义名称"}, {"locator", "//input[@name='customName']"}, {"wait_time", 2}}));
    std::vector<std::string> prices, goods;
    for (int i = 0; i < 16; ++i) {
        prices.push_back(std::to_string(1200 + i) + ".5");
        goods.push_back(std::to_string(1000 + i) + ".5");
    }
    EXPECT_EQ(sku._fill_virtual_render_column("零售价", prices), 16);
    EXPECT_EQ(sku._fill_virtual_render_column("货值", goods), 16);
    // The page shows them formatted (every mounted row), and keeps each row's plain value.
    const auto shown_as = [&](const std::string& placeholder, const std::string& pattern) {
        const Json shown = column(placeholder);
        EXPECT_FALSE(shown.empty()) << placeholder;
        for (const auto& v : shown) EXPECT_TRUE(text::regex_full_match(v.get<std::string>(), pattern)) << v;
    };
    shown_as("重量", "0\\.4kg");
    shown_as("库存", "1,200");
    shown_as("货值", "1,0[01][0-9]\\.50");
    shown_as("零售价", "¥12[01][0-9]\\.5");
    EXPECT_EQ(state_column("weight"), Json(std::vector<std::string>(16, "0.4")));
    EXPECT_EQ(state_column("stock"), Json(std::vector<std::string>(16, "1200")));
    EXPECT_EQ(state_column("custom_name"), Json(std::vector<std::string>(16, "A very long custom n")));
    EXPECT_EQ(state_column("price"), Json(prices));
    EXPECT_EQ(state_column("cargo_value"), Json(goods));
    EXPECT_FALSE(in_log(*e, "❌")) << e->get_run_log_text();

    // The last row keeps its price and name whatever is written: those columns are not written.
    open_edit("self", "sku_table=virtual&sku_rows=16&sku_cell_format=1&sku_locked_from=15&sku_locked_fields=price,custom_name");
    auto refused = make_engine("self", {{"sku_custom_name_remaining", "A very long custom name for every row"}});
    EXPECT_EQ(refused->sku()._fill_virtual_render_column("零售价", prices), 0);
    EXPECT_FALSE(refused->sku().fill_sku_custom_names(
        {{"name", "批量填入SKU自定义名称"}, {"locator", "//input[@name='customName']"}, {"wait_time", 2}}));
    EXPECT_TRUE(in_log(*refused, "❌ 「零售价」未写完：共 16 行，应写 16 行，写入 15 行")) << refused->get_run_log_text();
    EXPECT_TRUE(in_log(*refused, "❌ 「SKU自定义名称」未写完"));
    const Json p = state_column("price"), n = state_column("custom_name");
    ASSERT_EQ(p.size(), 16u);
    EXPECT_EQ(p[14], prices[14]);
    EXPECT_NE(p[15], prices[15]);
    EXPECT_NE(n[15], "A very long custom n");
}

// Rows a windowed list draws without the input (read-only rows, a 物流费 column shorter than the
// list) have no cell to write: the steps write every other row and succeed, as on a table that
// draws every row, the price column with a warning naming them; the sea-hosted columns align on
// the shorter one with the count warning.
TEST_F(SmartInputTest, RowsAWindowedListDrawsWithoutTheInputAreNoCells) {
    open_edit("self", "sku_table=virtual&sku_rows=16&sku_readonly_rows=2,13");
    const Json weights = state_column("weight"), stocks = state_column("stock"), old_prices = state_column("price");
    auto e = make_engine("self", {{"weight_package_priority", "config"}, {"custom_weight_kg", "0.4"},
                                  {"stock_priority", "config"}, {"unified_stock", "300"}});
    ASSERT_TRUE(sku_of(*e).smart_input_weight(step("智能输入重量"))) << e->get_run_log_text();
    ASSERT_TRUE(sku_of(*e).smart_input_stock(step("智能输入库存"))) << e->get_run_log_text();
    std::vector<std::string> prices;
    for (int i = 0; i < 16; ++i) prices.push_back(std::to_string(30 + i) + ".5");
    EXPECT_EQ(e->sku()._fill_virtual_render_column("零售价", prices), 14);
    EXPECT_TRUE(logs_.has("⚠️ 「零售价」有 2 行没有输入框（只读行或该列较短），已写入其余 14 行", LogLevel::Warning));
    const Json w = state_column("weight"), st = state_column("stock"), p = state_column("price");
    ASSERT_EQ(w.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const bool read_only = i == 2 || i == 13;
        EXPECT_EQ(w[i], read_only ? weights[i] : Json("0.4"));
        EXPECT_EQ(st[i], read_only ? stocks[i] : Json("300"));
        EXPECT_EQ(p[i], read_only ? old_prices[i] : Json(prices[i]));
    }
    EXPECT_FALSE(in_log(*e, "❌")) << e->get_run_log_text();

    open_edit("haituo", "sku_table=virtual&sku_rows=16&glo_logistics_rows=13");
    auto h = make_engine("haituo");
    std::vector<double> values;
    Json want_goods = Json::array(), want_fees = Json::array();
    for (int i = 0; i < 16; ++i) {
        values.push_back(10 + i);
        want_goods.push_back(i < 13 ? std::to_string(10 + i) + ".0" : "");
        want_fees.push_back(i < 13 ? "2.0" : "");
    }
    ASSERT_TRUE(sku_of(*h)._try_fill_haituo_goods_and_logistics_prices(values, 2, 1)) << h->get_run_log_text();
    EXPECT_TRUE(logs_.has("⚠️ 货值输入 16 个、物流费输入 13 个，按较少者对齐", LogLevel::Warning)) << h->get_run_log_text();
    EXPECT_EQ(state_column("cargo_value"), want_goods);
    EXPECT_EQ(state_column("logistics"), want_fees);
}

// A table that draws part of its rows but has no weight, size or stock column: each step takes
// its own path for a missing column (the whole-page weight and size boxes, the stock skip), the
// reads find nothing, and no row is counted unwritten.
TEST_F(SmartInputTest, AListWithoutTheColumnTakesEachStepsOwnPathForAMissingColumn) {
    for (const std::string table : {"virtual", "render"}) {
        SCOPED_TRACE(table);
        open_edit("self", "sku_table=" + table + "&sku_rows=24&sku_hide_cols=weight,dims,stock");
        const Json weights = state_column("weight"), stocks = state_column("stock");
        auto e = make_engine("self", {{"weight_package_priority", "config"}, {"weight", "150"},
                                      {"package_length", "20"}, {"package_width", "21"}, {"package_height", "22"},
                                      {"stock_priority", "link"}, {"unified_stock", "300"}});
        auto& sku = sku_of(*e);
        EXPECT_EQ(sku._read_virtual_render_column("重量"), std::nullopt);
        EXPECT_EQ(sku._fill_virtual_render_column("重量", {"1"}), std::nullopt);
        EXPECT_TRUE(sku._collect_sku_weights_kg_from_dom().empty());
        ASSERT_TRUE(sku._execute_collect_sku_weights_step("//input[@placeholder='重量']", "", 1, "value", true, false));
        EXPECT_FALSE(e->product_data.contains("采集SKU重量"));
        EXPECT_TRUE(in_log(*e, "⏭️ 未找到 SKU 重量列（可能无多 SKU），跳过采集"));

        Json w = step("智能输入重量");
        w["locator"] = "//input[@id='form_item_grossWeight']";
        EXPECT_TRUE(sku.smart_input_weight(w)) << e->get_run_log_text();
        EXPECT_TRUE(in_log(*e, "📦 未找到 SKU 重量列，回退为整页单次填写…"));
        EXPECT_EQ(script("return document.getElementById('form_item_grossWeight').value;"), "0.15");

        // No size rows: the size step takes its whole-page path as for any table without them.
        EXPECT_EQ(sku._fill_sku_package_dims_per_row_link_priority(1, true), std::nullopt);

        EXPECT_TRUE(sku.smart_input_stock(step("智能输入库存")));
        EXPECT_TRUE(in_log(*e, "📦 优先原链接，库存无需改写或已补全，跳过回退重试"));
        EXPECT_FALSE(in_log(*e, "未写完"));
        EXPECT_FALSE(in_log(*e, "❌ 虚拟列表库存未写入"));
        EXPECT_EQ(state_column("weight"), weights);
        EXPECT_EQ(state_column("stock"), stocks);
    }
}

// Whether a table draws only part of its rows is read from the rows it draws against the room
// its body or spacer keeps: a fully drawn table with one taller row (a wrapped variant name) is
// no windowed list, so its key-less rows are written on the page as they stand.
TEST_F(SmartInputTest, OnlyAListThatDrawsPartOfItsRowsIsWalked) {
    struct Shape {
        std::string flags;
        bool partial;
        int rows;  // 0: not checked
    };
    const std::vector<Shape> shapes{
        {"sku_rows=14&sku_wrap_row=1", false, 14},
        {"sku_rows=14&sku_wrap_row=0&sku_row_keys=none", false, 14},
        {"sku_table=antd&sku_rows=24", false, 24},
        {"sku_table=virtual&sku_rows=24", true, 24},
        {"sku_table=virtual&sku_rows=24&sku_wrap_row=3", true, 0},
        {"sku_table=antd_virtual&sku_rows=24", true, 0},
        {"sku_table=render&sku_rows=30", true, 0},
    };
    for (const auto& c : shapes) {
        SCOPED_TRACE(c.flags);
        open_edit("self", c.flags);
        auto e = make_engine("self");
        EXPECT_EQ(sku_of(*e).list_shows_part(), c.partial);
        if (c.rows > 0) EXPECT_EQ(sku_of(*e).sku_list_count().rows, c.rows);
    }
    // The tall row's table takes every value of every step.
    open_edit("self", "sku_rows=14&sku_wrap_row=1&sku_row_keys=none");
    // The tall row stands more than half a row above the others: the body's height over the first
    // row's would count a row too many.
    ASSERT_GT(script("var r = document.querySelectorAll('#skuEditTable tbody tr');"
                     " return r[1].getBoundingClientRect().height - 1.5 * r[0].getBoundingClientRect().height;")
                  .get<double>(),
              0);
    auto e = make_engine("self", {{"weight_package_priority", "config"}, {"custom_weight_kg", "0.4"},
                                  {"stock_priority", "config"}, {"unified_stock", "300"},
                                  {"sku_custom_name_remaining", "Rest"}});
    EXPECT_TRUE(e->sku().smart_input_weight(step("智能输入重量")));
    EXPECT_TRUE(e->sku().smart_input_stock(step("智能输入库存")));
    EXPECT_TRUE(e->sku().fill_sku_custom_names(
        {{"name", "n"}, {"locator", "//div[@id='skuEditTable']//tbody//input[@maxlength='20']"}, {"wait_time", 2}}));
    EXPECT_EQ(state_column("weight"), Json(std::vector<std::string>(14, "0.4")));
    EXPECT_EQ(state_column("stock"), Json(std::vector<std::string>(14, "300")));
    EXPECT_EQ(state_column("custom_name"), Json(std::vector<std::string>(14, "Rest")));
    EXPECT_FALSE(in_log(*e, "❌")) << e->get_run_log_text();
}

TEST_F(SmartInputTest, StockKeepsValidRowsUnderTheLinkPriorityAndConfigWritesTheHeaderToo) {
    open_edit("self", "sku_rows=3&sku_stocks=0,1000000,");
    {
        auto e = make_engine("self", {{"stock_priority", "link"}, {"unified_stock", "300"}});
        ASSERT_TRUE(sku_of(*e).smart_input_stock(step("智能输入库存")));
        EXPECT_EQ(column("库存"), Json::array({"0", "300", "300"}));
        EXPECT_EQ(header_stock(), "");
    }
    open_edit("self", "sku_rows=3&sku_stocks=0,1000000,");
    {
        auto e = make_engine("self", {{"unified_stock", "1200000"}});
        ASSERT_TRUE(sku_of(*e).smart_input_stock(step("智能输入库存")));
        EXPECT_TRUE(logs_.has("⚠️ 统一库存 1200000 超出平台范围，写入时改为 999999", LogLevel::Warning));
        EXPECT_EQ(column("库存"), Json::array({"999999", "999999", "999999"}));
        EXPECT_EQ(header_stock(), "999999");
    }
    // Unified stock blank: a table cannot be completed.
    auto e = make_engine("self", {{"stock_priority", "link"}});
    EXPECT_FALSE(sku_of(*e).smart_input_stock(step("智能输入库存")));
    EXPECT_TRUE(logs_.has("⚠️ 统一库存未配置，无法填写（库存优先=原链接时，页面库存为空仍须在主菜单填「统一库存」作补全值）",
                          LogLevel::Warning));
}

TEST_F(SmartInputTest, SingleFormStockWeightAndSizes) {
    open_edit("self", "sku_form=single&pkg_weight=0&single_stock=0&single_weight=0&single_dims=10/12/8");
    {
        // A valid stock 0 may stay even without a unified stock.
        auto e = make_engine("self", {{"stock_priority", "link"}});
        ASSERT_TRUE(sku_of(*e).smart_input_stock(step("智能输入库存")));
        EXPECT_TRUE(in_log(*e, "📦 优先原链接：页面库存已有效，未配置统一库存亦可跳过"));
        EXPECT_EQ(single("请输入库存数量"), "0");
    }
    {
        // Page weight 0: the bare weight setting in grams.
        auto e = make_engine("self", {{"weight", "150"}});
        ASSERT_TRUE(sku_of(*e).smart_input_weight(step("智能输入重量")));
        EXPECT_TRUE(in_log(*e, "📦 页面为空，使用配置的重量: 150.0g = 0.15 KG"));
        EXPECT_EQ(single("请输入重量"), "0.15");
        EXPECT_TRUE(e->_is_no_sku_product());
    }
    {
        // Usable sizes on the page are kept.
        auto e = make_engine("self", {{"package_length", "30"}});
        ASSERT_TRUE(sku_of(*e).smart_input_package_size(step("智能输入包装尺寸")));
        EXPECT_TRUE(in_log(*e, "📦 优先原链接：价格区包装尺寸已有有效值 10×12×8 cm，跳过覆盖"));
        EXPECT_EQ(single("长"), "10");
    }
    {
        // Config priority overwrites the single form's boxes with the configured sizes.
        auto e = make_engine("self", {{"weight_package_priority", "config"}, {"package_length", "30"}});
        ASSERT_TRUE(sku_of(*e).smart_input_package_size(step("智能输入包装尺寸")));
        EXPECT_TRUE(logs_.has("✅ 包装尺寸输入完成（成功 3/3）", LogLevel::Success));
        EXPECT_EQ(single("长"), "30");
        EXPECT_EQ(single("宽"), "10");
    }
}

// 输入统一库存 through the dispatcher on a single-form product: the step's table locator finds
// nothing, its fallback locators are tried first and the single form's stock box takes the value.
TEST_F(SmartInputTest, StockTextInputUsesTheFallbackOnASingleForm) {
    open_edit("self", "sku_form=single&single_stock=5");
    auto e = make_engine("self");
    Json st{{"name", "输入统一库存"},
            {"action", "输入文本"},
            {"locator", "//div[@id='skuEditTable']//input[@placeholder='库存']"},
            {"fallback_locator", "//input[@name='noSuchStock']|//input[@placeholder='请输入库存数量']"},
            {"action_value", "321"},
            {"wait_time", 1}};
    EXPECT_EQ(e->_execute_step_impl(st, "阶段4"), StepResult::ok) << e->get_run_log_text();
    EXPECT_EQ(single("请输入库存数量"), "321");
    EXPECT_TRUE(in_log(*e, "📦 检测到无SKU模式，库存输入将使用备用定位器"));
    EXPECT_TRUE(in_log(*e, "✅ 无SKU备用定位器 2 成功"));
}

TEST_F(SmartInputTest, TableSizesFillEmptyCellsAndClampOutOfRangeOnes) {
    open_edit("self", "sku_rows=3&sku_dims=5/6/7,/0/,900/0.5/3");
    auto e = make_engine("self", {{"package_length", "20"}, {"package_width", "21"}, {"package_height", "22"}});
    ASSERT_TRUE(sku_of(*e).smart_input_package_size(step("智能输入包装尺寸")));
    EXPECT_EQ(column("长"), Json::array({"5", "20", "700"}));
    EXPECT_EQ(column("宽"), Json::array({"6", "21", "0.5"}));
    EXPECT_EQ(column("高"), Json::array({"7", "22", "3"}));
}

TEST_F(SmartInputTest, HaituoGoodsAndLogisticsColumnsAlignOnTheShorterColumn) {
    open_edit("haituo", "sku_rows=5&glo_logistics_rows=4");
    auto e = make_engine("haituo");
    ASSERT_TRUE(sku_of(*e)._try_fill_haituo_goods_and_logistics_prices({10, 11.5, 12, 13, 14, 15}, 2, 1));
    EXPECT_TRUE(logs_.has("⚠️ 货值输入 5 个、物流费输入 4 个，按较少者对齐", LogLevel::Warning));
    EXPECT_TRUE(logs_.has("✅ 已 JS 批量填入 4 行货值与物流费（物流费统一 2.0）", LogLevel::Success));
    EXPECT_EQ(column("货值"), Json::array({"10.0", "11.5", "12.0", "13.0", ""}));
    EXPECT_EQ(column("物流费"), Json::array({"2.0", "2.0", "2.0", "2.0"}));

    open_edit("haituo", "glo_logistics=none");
    EXPECT_FALSE(sku_of(*e)._try_fill_haituo_goods_and_logistics_prices({10}, 2, 1));
    EXPECT_TRUE(logs_.has("❌ 新版海托表需「物流费」列 gloLogisticValue，未找到输入框", LogLevel::Error));
}

// The goods values and logistics fees of every row of the three list shapes.
TEST_F(SmartInputTest, HaituoGoodsAndLogisticsReachEveryRowOfEveryListShape) {
    std::vector<double> goods;
    Json want = Json::array();
    for (int i = 0; i < 24; ++i) {
        goods.push_back(10 + i);
        want.push_back(std::to_string(10 + i) + ".0");
    }
    for (const std::string table : {"render", "virtual", "antd_virtual"}) {
        SCOPED_TRACE(table);
        open_edit("haituo", "sku_table=" + table + "&sku_rows=24");
        auto e = make_engine("haituo");
        ASSERT_TRUE(sku_of(*e)._try_fill_haituo_goods_and_logistics_prices(goods, 2, 1)) << e->get_run_log_text();
        EXPECT_EQ(state_column("cargo_value"), want);
        EXPECT_EQ(state_column("logistics"), Json(std::vector<std::string>(24, "2.0")));
    }
}

TEST_F(SmartInputTest, HaituoBatchDialogsWriteEveryRow) {
    for (const std::string head : {"", "glo_head=required"}) {
        SCOPED_TRACE(head);
        open_edit("haituo", "sku_rows=3&" + head);
        auto e = make_engine("haituo", {{"price_adjust_type", "fixed"}, {"price_adjust_value", "5"},
                                        {"haituo_sku_logistics_fee_cny", "2.50"}});
        e->product_data["获取价格"] = Json::array({10, 20, 15});
        ASSERT_TRUE(sku_of(*e)._run_haituo_batch_fill_goods_logistics(Json::object(), 1));
        EXPECT_TRUE(in_log(*e, "📦 海托批量填价：货值=25.00（采集最高价测算） | 物流费=2.50"));
        EXPECT_TRUE(logs_.has("  ✅ 「批量改货值」已填 25 并确定", LogLevel::Success));
        EXPECT_EQ(column("货值"), Json::array({"25", "25", "25"}));
        EXPECT_EQ(column("物流费"), Json::array({"2.5", "2.5", "2.5"}));
        // The dialogs closed.
        EXPECT_TRUE(wait_for([&] { return script("return document.querySelectorAll('.ant-modal-wrap:not([style*=\"none\"]) "
                                                 ".ant-modal-content').length;") == 0; }));
    }
    {
        // A hosted table named only by its wrapper: the dialogs' read-back looks where the fills do.
        open_edit("haituo", "sku_rows=3&hosted_sku_root=smt");
        auto e = make_engine("haituo", {{"haituo_sku_logistics_fee_cny", "4"}});
        e->product_data["获取价格"] = Json::array({10, 20, 15});
        ASSERT_TRUE(sku_of(*e)._run_haituo_batch_fill_goods_logistics(Json::object(), 1)) << e->get_run_log_text();
        EXPECT_EQ(state_column("cargo_value"), Json(std::vector<std::string>(3, "20")));
        EXPECT_EQ(state_column("logistics"), Json(std::vector<std::string>(3, "4")));
    }
    {
        // antd's virtual table carries the same header links.
        open_edit("haituo", "sku_table=antd_virtual&sku_rows=24");
        auto e = make_engine("haituo", {{"haituo_batch_goods_source", "custom"}, {"haituo_batch_goods_custom_cny", "31"},
                                        {"haituo_sku_logistics_fee_cny", "3"}});
        e->product_data["获取价格"] = Json::array({10});
        ASSERT_TRUE(sku_of(*e)._run_haituo_batch_fill_goods_logistics(Json::object(), 1)) << e->get_run_log_text();
        EXPECT_EQ(state_column("cargo_value"), Json(std::vector<std::string>(24, "31")));
        EXPECT_EQ(state_column("logistics"), Json(std::vector<std::string>(24, "3")));
    }
    // A dialog that closes without taking the value, or stays open: the step fails.
    const std::pair<std::string, std::string> faults[] = {{"drop", "  ❌ 「批量改货值」确定后表格未取到 25"},
                                                          {"stay", "  ❌ 「批量改货值」点确定后弹窗未关闭"}};
    for (const auto& [how, line] : faults) {
        SCOPED_TRACE(how);
        open_edit("haituo", "sku_rows=3&glo_batch=" + how);
        auto e = make_engine("haituo", {{"price_adjust_type", "fixed"}, {"price_adjust_value", "5"}});
        e->product_data["获取价格"] = Json::array({10, 20, 15});
        EXPECT_FALSE(sku_of(*e)._run_haituo_batch_fill_goods_logistics(Json::object(), 1));
        EXPECT_TRUE(in_log(*e, line)) << e->get_run_log_text();
        EXPECT_FALSE(in_log(*e, "✅ 海托批量货值与物流费已写入"));
    }
    open_edit("haituo", "glo_logistics=none");
    auto e = make_engine("haituo");
    e->product_data["获取价格"] = Json::array({10});
    EXPECT_FALSE(sku_of(*e)._run_haituo_batch_fill_goods_logistics(Json::object(), 1));
    EXPECT_TRUE(logs_.has("  ❌ 未找到「物流费（CNY）-批量」入口", LogLevel::Error));
}

TEST_F(SmartInputTest, PriceStepsSettleTheSkuModeInEveryMode) {
    struct Case {
        std::string mode, flags;
        bool table;
    } cases[] = {{"self", "", true}, {"self", "sku_form=single", false}, {"full", "", true}, {"haituo", "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.flags);
        open_edit(c.mode, c.flags);
        auto e = make_engine(c.mode);
        // A hosted page's probe replaces a stale single-form answer.
        if (c.mode != "self") e->product_data["has_sku_price_table"] = false;
        sku_of(*e)._ensure_sku_mode_for_price_steps("");
        EXPECT_EQ(e->product_data["has_sku_price_table"], c.table);
        EXPECT_EQ(e->_is_no_sku_product(), !c.table);
        if (!c.table) EXPECT_EQ(e->product_data["_sku_mode_logged"], false);
        if (c.mode == "self") continue;
        // The hosted price stage announces the ready table once per product.
        sku_of(*e)._prepare_hosted_price_stage_fast();
        sku_of(*e)._prepare_hosted_price_stage_fast();
        const std::string log = e->get_run_log_text();
        const std::string line = "📦 全托管/海托：SKU 价格区已就绪（input[name=price]）";
        ASSERT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    }
}

}  // namespace
