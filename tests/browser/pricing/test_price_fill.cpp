// The price and cargo-value fills through the dispatcher on the test ERP's price area, with the
// SKU and pricing modules plugged in: more inputs than prices, and the single form of a product
// without a usable price, which gets the 0.1 placeholder.
#include "engine/automation_engine.h"
#include "foundation/browser_automation.h"
#include "pricing/pricing_module.h"
#include "sku/sku_module.h"
#include "support/erp_automation_suite.h"
#include "support/short_pauses.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

using namespace quorrel;
using namespace quorrel::engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char* kRetail = "//div[@id='skuEditTable']//input[@placeholder='零售价']";
const char* kCargo = "//div[@id='skuEditTable']//input[@placeholder='货值']";

class PriceFillTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { suite_.start(); }
    static void TearDownTestSuite() { suite_.stop(); }
    void SetUp() override {
        QUORREL_REQUIRE_BROWSER_SETUP(suite_.error);
    }
    void make_engine(Json cfg, std::shared_ptr<engine::Clock> clock = nullptr) {
        cfg["selected_mode"] = "self";
        engine_ = suite_.make_engine(std::move(cfg), {stage_dir_.path()},
                                     {sku::plug_in_sku_module,
                                      [](AutomationEngine& e) { pricing::plug_in_pricing_module(e); }},
                                     logs_.callback(), std::move(clock));
    }
    void TearDown() override {
        if (engine_) engine_->is_running = false;
        engine_.reset();
    }
    void open(const std::string& flags) {
        ASSERT_TRUE(suite_.open_until("/widgets/price-form?" + flags,
                                      "document.querySelectorAll('#price-area input').length > 0"))
            << "the price area did not render";
    }
    // What the page's own state holds (retail and cargo lists).
    Json page_values() {
        auto r = suite_.browser->driver()->execute("return window.__priceForm;");
        return r ? r->json() : Json();
    }
    // The sea-hosted edit page of a draft with the SKU table's flags, once the table shows.
    void open_haituo_edit(const std::string& flags) {
        ASSERT_TRUE(suite_.open_until("/web/smtlocalProduct/edit?id=H1007&flow=direct&" + flags,
                                      "document.querySelector('.smtSkuEditTable')"))
            << "the SKU table did not render";
    }
    // The self-operated edit page of a draft with the SKU table's flags, once the table shows.
    void open_self_edit(const std::string& flags) {
        ASSERT_TRUE(suite_.open_until("/web/smt/edit?id=S1007&flow=direct&" + flags,
                                      "document.querySelector('#skuEditTable')"))
            << "the SKU table did not render";
    }
    // One field of every SKU row as the edit page's state holds it (rows out of view too).
    Json sku_rows(const std::string& field) {
        auto r = suite_.browser->driver()->execute(
            "var f = arguments[0]; return (window.__skuRows || []).map(function (r) { return r[f]; });", {field});
        return r ? r->json() : Json();
    }
    StepResult run(const std::string& action, const std::string& locator, const std::string& fallback) {
        Json step{{"name", action}, {"action", action}, {"locator", locator}, {"fallback_locator", fallback},
                  {"wait_time", 1}};
        return engine_->_execute_step_impl(step, "阶段4");
    }

    static quorrel::test::ErpAutomationSuite suite_;
    quorrel::test::TempDir stage_dir_;
    engine::test::LogCatcher logs_;
    std::unique_ptr<AutomationEngine> engine_;
};

quorrel::test::ErpAutomationSuite PriceFillTest::suite_;

}  // namespace

TEST_F(PriceFillTest, FiveInputsForThreePricesWriteTheFirstThree) {
    make_engine({{"shipping_mode", "template"}, {"template_platform_commission", "15"},
                 {"template_alliance_commission", "15"}, {"template_profit_rate", "25"},
                 {"template_discount_rate", "50"}, {"template_value_percentage", "80"},
                 {"template_value_percentage_base", "retail"}});
    open("form=table&prices=1,1,1,1,1");
    engine_->product_data["获取价格"] = Json::array({15, 30, 45});
    ASSERT_EQ(run("批量计算并填入价格", kRetail, "//input[@placeholder='请输入零售价格']"), StepResult::ok)
        << engine_->get_run_log_text();
    EXPECT_TRUE(logs_.contains("⚠️ 价格元素数量 (5) 与价格数量 (3) 不匹配"));
    EXPECT_EQ(engine_->product_data["filled_retail_prices"], Json::array({66.67, 133.33, 200.0}));
    EXPECT_EQ(page_values()["retail"], Json::array({"66.67", "133.33", "200.0", "1", "1"}));

    ASSERT_EQ(run("批量计算并填入货值", kCargo, "//input[@placeholder='请输入货值']"), StepResult::ok)
        << engine_->get_run_log_text();
    EXPECT_EQ(page_values()["cargo"], Json::array({"53.34", "106.66", "160.0", "", ""}));
}

// Custom prices cover every input: a row left at its drawn 0 takes the remaining price; with no
// remaining price the step refuses and the page keeps what it had.
TEST_F(PriceFillTest, CustomPricesWriteOnlyPricesTheUserFilledIn) {
    make_engine({{"shipping_mode", "template"}, {"template_platform_commission", "15"},
                 {"template_alliance_commission", "15"}, {"template_profit_rate", "25"},
                 {"template_discount_rate", "50"}, {"template_price_adjust_type", "fixed_price"},
                 {"template_fixed_price_sku_1", "12"}, {"template_fixed_price_sku_2", "0"},
                 {"template_fixed_price_sku_3", "0"}, {"template_fixed_price_remaining", "0"}});
    open("form=table&prices=1,1,1");
    engine_->product_data["获取价格"] = Json::array({15, 30, 45});
    EXPECT_EQ(run("批量计算并填入价格", kRetail, "//input[@placeholder='请输入零售价格']"), StepResult::failed);
    EXPECT_TRUE(logs_.contains("❌ 运费模板 SKU2 未填写自定义价格（请填写 SKU 2 价格或剩余SKU价格）"))
        << engine_->get_run_log_text();
    EXPECT_EQ(page_values()["retail"], Json::array({"1", "1", "1"}));
    EXPECT_FALSE(engine_->product_data.contains("filled_retail_prices"));

    engine_->config["template_fixed_price_remaining"] = "9";
    ASSERT_EQ(run("批量计算并填入价格", kRetail, "//input[@placeholder='请输入零售价格']"), StepResult::ok)
        << engine_->get_run_log_text();
    EXPECT_EQ(page_values()["retail"], Json::array({"53.33", "40.0", "40.0"}));
}

TEST_F(PriceFillTest, SingleFormWithoutAPriceGetsThePlaceholder) {
    make_engine({{"shipping_mode", "free"}});
    open("form=single");
    engine_->product_data["has_sku_price_table"] = false;
    engine_->product_data["_used_fallback_locator"] = true;
    engine_->product_data["_no_sku_empty_price_placeholder"] = true;
    engine_->product_data["获取价格"] = Json::array({0.1});
    ASSERT_EQ(run("批量计算并填入价格", kRetail, "//input[@placeholder='请输入零售价格']"), StepResult::ok)
        << engine_->get_run_log_text();
    ASSERT_EQ(run("批量计算并填入货值", kCargo, "//input[@placeholder='请输入货值']"), StepResult::ok)
        << engine_->get_run_log_text();
    const Json page = page_values();
    EXPECT_EQ(page["retail"], Json::array({"0.1"}));
    EXPECT_EQ(page["cargo"], Json::array({"0.1"}));
    EXPECT_EQ(engine_->product_data["filled_retail_prices"], Json::array({0.1}));
    EXPECT_FALSE(logs_.contains("包邮公式"));
}

TEST_F(PriceFillTest, SeaHostedTableTakesGoodsValuesAndTheLogisticsFee) {
    make_engine({{"haituo_supply_formula_enabled", "1"}, {"haituo_logistics_extra_cny", "10"},
                 {"haituo_cost_profit_rate_pct", "20"}, {"haituo_supply_platform_fee_pct", "10"},
                 {"haituo_supply_loss_rate_pct", "5"}, {"haituo_sku_logistics_fee_cny", "6.5"}});
    engine_->mode_key = "haituo";
    open("form=table&glo=1&prices=1,1");
    engine_->product_data["获取价格"] = Json::array({50, 50});
    ASSERT_EQ(run("批量计算并填入价格", kRetail, "//input[@placeholder='请输入零售价格']"), StepResult::ok)
        << engine_->get_run_log_text();
    const Json page = page_values();
    EXPECT_EQ(page["cargo"], Json::array({"84.71", "84.71"}));
    EXPECT_EQ(page["fees"], Json::array({"6.5", "6.5"}));
    EXPECT_EQ(page["retail"], Json::array({"1", "1"}));
}

// The sea-hosted price step on every shape of a 24-row SKU list: a windowed list (only the rows
// near the view mounted; also under a hosted table named only by its .smtSkuEditTable wrapper),
// antd's virtual table, render-container rows (in a body of their own, or scrolled by the window
// under the size custom-name table), and the table that draws every row. One result on each: the
// page's own rows hold every row's goods value and the logistics fee, and 零售价 keeps its prices.
TEST_F(PriceFillTest, SeaHostedStepFillsGoodsValuesAndLogisticsOnEveryListShape) {
    const char* kPrice = "//div[contains(@class,'smtSkuEditTable')]//input[@name='price']";
    // Without adjustments the prices are the collected ones, and the goods values too.
    Json collected = Json::array(), prices = Json::array();
    for (int i = 0; i < 24; ++i) {
        collected.push_back(10 + i);
        prices.push_back(std::to_string(10 + i) + ".0");
    }
    const Json fees(std::vector<std::string>(24, "6.5"));
    for (const std::string flags : {"hosted_sku_list=windowed", "hosted_sku_list=windowed&hosted_sku_root=smt",
                                    "hosted_sku_list=windowed&sku_price_ph=none",
                                    "sku_table=antd_virtual", "sku_table=render",
                                    "sku_table=render&sku_render_scroll=window", "sku_table="}) {
        SCOPED_TRACE(flags);
        // A render-container table is walked by scrolling a step and pausing 0.16 s for the page
        // to draw the rows, the pause being the wait: that shape keeps its fixed pauses.
        const bool render = flags.starts_with("sku_table=render");
        std::optional<quorrel::test::RealToolkitPauses> real_pauses;
        if (render) real_pauses.emplace();
        make_engine({{"haituo_sku_logistics_fee_cny", "6.5"}},
                    render ? std::make_shared<engine::ScaledClock>(1.0) : nullptr);
        engine_->mode_key = "haituo";
        open_haituo_edit("sku_rows=24&" + flags);
        const Json retail = sku_rows("price");
        engine_->product_data["获取价格"] = collected;
        ASSERT_EQ(run("批量计算并填入价格", kPrice, ""), StepResult::ok) << engine_->get_run_log_text();
        EXPECT_EQ(sku_rows("cargo_value"), prices);
        EXPECT_EQ(sku_rows("logistics"), fees);
        EXPECT_EQ(sku_rows("price"), retail);
    }

    // Fixed prices on a windowed list: a goods value for every row, not only for the rows the
    // locator finds mounted.
    make_engine({{"haituo_sku_logistics_fee_cny", "6.5"}, {"price_adjust_type", "fixed_price"},
                 {"fixed_price_sku_1", "41"}, {"fixed_price_sku_2", "42"}, {"fixed_price_remaining", "40"}});
    engine_->mode_key = "haituo";
    open_haituo_edit("sku_rows=24&hosted_sku_list=windowed");
    engine_->product_data["获取价格"] = collected;
    ASSERT_EQ(run("批量计算并填入价格", kPrice, ""), StepResult::ok) << engine_->get_run_log_text();
    Json fixed(std::vector<std::string>(24, "40.0"));
    fixed[0] = "41.0";
    fixed[1] = "42.0";
    EXPECT_EQ(sku_rows("cargo_value"), fixed);
    EXPECT_EQ(sku_rows("logistics"), fees);

    // A windowed list with goods values but no logistics column: the step fails, the goods
    // values it could write notwithstanding.
    make_engine({{"haituo_sku_logistics_fee_cny", "6.5"}});
    engine_->mode_key = "haituo";
    open_haituo_edit("sku_rows=24&hosted_sku_list=windowed&glo_logistics=none");
    engine_->product_data["获取价格"] = collected;
    EXPECT_EQ(run("批量计算并填入价格", kPrice, ""), StepResult::failed);
    EXPECT_TRUE(logs_.contains("❌ 海托填价失败")) << engine_->get_run_log_text();
}

// A windowed list whose 零售价 and 货值 inputs carry only their names: the price step writes every
// row's price, and the goods-value step every row's goods value, through the steps' own locators.
TEST_F(PriceFillTest, NamedPriceInputsOfAWindowedListTakeEveryRow) {
    make_engine({{"shipping_mode", "template"}, {"template_platform_commission", "15"},
                 {"template_alliance_commission", "15"}, {"template_profit_rate", "25"},
                 {"template_discount_rate", "50"}, {"template_value_percentage", "80"},
                 {"template_value_percentage_base", "retail"}});
    open_self_edit("sku_table=virtual&sku_rows=24&sku_price_ph=none");
    Json collected = Json::array();
    for (int i = 0; i < 24; ++i) collected.push_back(10 + i);
    engine_->product_data["获取价格"] = collected;
    ASSERT_EQ(run("批量计算并填入价格", "//input[@name='retailPrice']", ""), StepResult::ok) << engine_->get_run_log_text();
    ASSERT_EQ(run("批量计算并填入货值", "//input[@name='goodsValue']", ""), StepResult::ok) << engine_->get_run_log_text();
    const Json filled = engine_->product_data["filled_retail_prices"];
    const Json prices = sku_rows("price"), goods = sku_rows("cargo_value");
    ASSERT_EQ(filled.size(), 24u);
    ASSERT_EQ(prices.size(), 24u);
    ASSERT_EQ(goods.size(), 24u);
    for (size_t i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(std::stod(prices[i].get<std::string>()), filled[i].get<double>());
        EXPECT_NEAR(std::stod(goods[i].get<std::string>()), filled[i].get<double>() * 0.8, 0.006);
    }
    EXPECT_TRUE(logs_.contains("✅ 成功填入 24 个货值（虚拟列表）")) << engine_->get_run_log_text();
}
