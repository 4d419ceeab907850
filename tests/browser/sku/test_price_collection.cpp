// The price collection step 获取价格 through the dispatcher, with the SKU module plugged in, on
// the test ERP's price area in both shapes: the SKU edit table's retail-price inputs, and the
// single retail-price box of a product without SKUs, whose empty price becomes the placeholder.
#include "engine/automation_engine.h"
#include "foundation/browser_automation.h"
#include "sku/sku_module.h"
#include "support/erp_automation_suite.h"
#include "support/neighbour_standins.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace quorrel;
using namespace quorrel::engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class PriceCollectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { suite_.start(); }
    static void TearDownTestSuite() { suite_.stop(); }
    void SetUp() override {
        QUORREL_REQUIRE_BROWSER_SETUP(suite_.error);
        engine_ = suite_.make_engine(Json{{"selected_mode", "self"}}, {stage_dir_.path()}, {sku::plug_in_sku_module},
                                     logs_.callback());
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
    // The hosted mode's edit page of a draft with the SKU table's flags, once the table shows.
    void open_hosted_edit(const std::string& mode, const std::string& flags) {
        const std::string page = mode == "full" ? "/web/smtChoice/edit?id=F1007" : "/web/smtlocalProduct/edit?id=H1007";
        ASSERT_TRUE(suite_.open_until(page + "&flow=direct&" + flags, "document.querySelector('.smtSkuEditTable')"))
            << "the SKU table did not render";
    }
    // Every SKU row's price as the edit page's state holds it (rows out of view too), as numbers.
    Json page_prices() {
        auto r = suite_.browser->driver()->execute("return (window.__skuRows || []).map(function (r) { return Number(r.price); });");
        return r ? r->json() : Json();
    }
    // The stage files' 获取价格 step: the SKU table's price inputs as its locator.
    StepResult collect(const std::string& name = "获取价格") {
        Json step{{"name", name},
                  {"action", "获取属性"},
                  {"locator", "//div[@id='skuEditTable']//input[@name='price']"},
                  {"action_value", "value"},
                  {"wait_time", 1}};
        return engine_->_execute_step_impl(step, "阶段4");
    }

    static quorrel::test::ErpAutomationSuite suite_;
    quorrel::test::TempDir stage_dir_;
    engine::test::LogCatcher logs_;
    std::unique_ptr<AutomationEngine> engine_;
};

quorrel::test::ErpAutomationSuite PriceCollectionTest::suite_;

}  // namespace

TEST_F(PriceCollectionTest, TableLocatorsFindThePricesWhereTheStepLocatorDoesNot) {
    open("form=table&prices=21,22");
    Json step{{"name", "获取价格"},
              {"action", "获取属性"},
              {"locator", "//div[@id='noSuchTable']//input"},
              {"action_value", "value"},
              {"wait_time", 1}};
    ASSERT_EQ(engine_->_execute_step_impl(step, "阶段4"), StepResult::ok) << engine_->get_run_log_text();
    EXPECT_EQ(engine_->product_data["获取价格"], Json::array({21.0, 22.0}));
    EXPECT_EQ(engine_->product_data["has_sku_price_table"], true);
}

TEST_F(PriceCollectionTest, EmptySingleFormGetsThePlaceholderPrice) {
    // A product known to have no SKU table, whose one retail-price box is still empty.
    open("form=single");
    engine_->product_data["has_sku_price_table"] = false;
    ASSERT_EQ(collect(), StepResult::ok) << engine_->get_run_log_text();
    EXPECT_EQ(engine_->product_data["获取价格"], Json::array({0.1}));
    EXPECT_EQ(engine_->product_data["_no_sku_empty_price_placeholder"], true);
    EXPECT_EQ(engine_->product_data["_used_fallback_locator"], true);
    EXPECT_TRUE(logs_.contains("⚠️ 无SKU且价格为空/采集失败，使用占位价 0.1 元填入（请后续手工修改；不走包邮运费公式）"));

    // A price in the box is collected as it stands.
    engine_->product_data = Json::object();
    engine_->product_data["has_sku_price_table"] = false;
    open("form=single&price=39.9");
    ASSERT_EQ(collect(), StepResult::ok);
    EXPECT_EQ(engine_->product_data["获取价格"], Json::array({39.9}));
    EXPECT_FALSE(engine_->product_data.contains("_no_sku_empty_price_placeholder"));
}

// The placeholder price goes under the step's own key; a blank key means 获取价格.
TEST(PriceCollectionRules, PlaceholderGoesUnderTheStepsKey) {
    AutomationEngine e(Json::object(), {}, quorrel::test::with_standins());
    sku::SkuModule m(e);
    EXPECT_TRUE(m._apply_no_sku_empty_price_placeholder("  "));
    EXPECT_EQ(e.product_data["获取价格"], Json::array({0.1}));
    EXPECT_TRUE(m._apply_no_sku_empty_price_placeholder(" 采集价格 "));
    EXPECT_EQ(e.product_data["采集价格"], Json::array({0.1}));
}

// Hosted pages: the price inputs the page holds replace the column read only when they cover as
// many rows. On a windowed list they are the mounted rows (overscan included), fewer than the
// list's; on a table that draws every row they are every row.
TEST_F(PriceCollectionTest, HostedProbeTakesOverOnlyWhenItHoldsEveryRow) {
    const auto engine_of = [&](const std::string& mode) {
        engine_ = suite_.make_engine(Json{{"selected_mode", mode}}, {stage_dir_.path()}, {sku::plug_in_sku_module},
                                     logs_.callback());
    };
    const auto probe_taken = [&] {
        return engine_->get_run_log_text().find("⚡ 全托管/海托：JS 直读 name=price") != std::string::npos;
    };
    for (const std::string mode : {"full", "haituo"}) {
        SCOPED_TRACE(mode);
        engine_of(mode);
        open_hosted_edit(mode, "sku_rows=24&hosted_sku_list=windowed");
        ASSERT_EQ(collect(), StepResult::ok) << engine_->get_run_log_text();
        ASSERT_EQ(page_prices().size(), 24u);
        EXPECT_EQ(engine_->product_data["获取价格"], page_prices());
        EXPECT_FALSE(probe_taken());
    }
    engine_of("full");
    open_hosted_edit("full", "sku_rows=3");
    ASSERT_EQ(collect(), StepResult::ok) << engine_->get_run_log_text();
    EXPECT_EQ(engine_->product_data["获取价格"], page_prices());
    EXPECT_TRUE(probe_taken());
}

// A windowed hosted list whose price inputs carry only their name (no 零售价 placeholder): every
// row is read, by the step's own locator, or, where that finds nothing in the rows, by the name
// `price`.
TEST_F(PriceCollectionTest, NamedPriceInputsOfAWindowedListAreReadInEveryRow) {
    for (const std::string locator : {"//div[@id='skuEditTable']//input[@name='price']", "//div[@id='noSuchTable']//input"}) {
        SCOPED_TRACE(locator);
        engine_ = suite_.make_engine(Json{{"selected_mode", "full"}}, {stage_dir_.path()}, {sku::plug_in_sku_module},
                                     logs_.callback());
        open_hosted_edit("full", "sku_rows=24&hosted_sku_list=windowed&sku_price_ph=none");
        Json step{{"name", "获取价格"}, {"action", "获取属性"}, {"locator", locator}, {"action_value", "value"}, {"wait_time", 1}};
        ASSERT_EQ(engine_->_execute_step_impl(step, "阶段4"), StepResult::ok) << engine_->get_run_log_text();
        ASSERT_EQ(page_prices().size(), 24u);
        EXPECT_EQ(engine_->product_data["获取价格"], page_prices());
    }
}
