// Weights, stock and package sizes on the test ERP's edit page in headless Chromium: the
// collection steps, the out-of-range corrections, the per-product snapshots and the
// packaging-after-size form (targets by priority, verification, the check before saving).
#include "engine/automation_engine.h"
#include "engine/clock.h"
#include "foundation/browser_automation.h"
#include "foundation/json_util.h"
#include "sku/sku_module.h"
#include "browser/engine/engine_browser_fixture.h"
#include "browser/sku/sku_edit_page_fixture.h"
#include "support/browser_harness.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace quorrel;
using namespace quorrel::engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Adds readers for the after-packaging form. They ask the live page through script(), so an
// assertion on them checks what the form shows, while the assertions on product_data check what
// the engine stored.
class PackagingPageTest : public sku::test::SkuEditPageFixture {
protected:
    Json sizes() {
        // querySelectorAll returns a NodeList, which has no map of its own, so the array method is
        // borrowed. Values come in document order, which the tests read as length, width, height.
        return script("return Array.prototype.map.call(document.querySelectorAll('input.package-size-input'),"
                      " function (el) { return el.value; });");
    }
    // Null means the input is absent, whereas an empty box gives "". The hosted-mode test depends
    // on that difference.
    Json gross_weight() { return script("var el = document.getElementById('form_item_grossWeight'); return el ? el.value : null;"); }
    Json size_errors() {
        return script("return Array.prototype.map.call(document.querySelectorAll('.package-size-form-item "
                      ".ant-form-item-explain-error'), function (el) { return el.textContent; });");
    }
    // Runs one collection step through the dispatcher. The locator is the gross weight input
    // whatever the name, so the size steps get their values by step name and not by this locator.
    StepResult collect(AutomationEngine& e, const std::string& name) {
        Json step{{"name", name}, {"action", "获取属性"}, {"locator", "//input[@id='form_item_grossWeight']"},
                  {"action_value", "value"}, {"wait_time", 1}};
        return e._execute_step_impl(step, "阶段4");
    }
};

TEST_F(PackagingPageTest, CollectionStepsStorePageValuesOrTheConfiguredOnes) {
    // The sizes cover three cases: 0.5 is under 1 cm, 1 sits exactly on the limit, and the blank
    // after the last comma is the height. Only the 1 is stored as read; the other two give way to
    // the configured 14 and 9.
    open_edit("self", "pkg_weight=600&pkg_size=0.5,1,&sku_weights=0.3,,0.5&sku_rows=3");
    {
        auto e = make_engine("self", {{"package_length", "14"}, {"package_height", "9"}});
        ASSERT_EQ(collect(*e, "采集包装重量"), StepResult::ok);
        EXPECT_EQ(e->product_data["采集包装重量"], "499.99");
        EXPECT_TRUE(logs_.has("⚠️ 优先原链接：包装后重量 600.0 kg 超过平台上限 500 kg，已改为 499.99 kg",
                              LogLevel::Warning));
        for (const char* axis : {"长", "宽", "高"}) ASSERT_EQ(collect(*e, std::string("采集包装尺寸_") + axis), StepResult::ok);
        EXPECT_EQ(e->product_data["采集包装尺寸_长"], "14");
        EXPECT_TRUE(in_log(*e, "📦 页面包装长=0.5 cm 为 0.xx（<1cm），改用已配置尺寸"));
        EXPECT_TRUE(in_log(*e, "📦 使用已配置包装长: 14 cm"));
        EXPECT_EQ(e->product_data["采集包装尺寸_宽"], "1");
        EXPECT_EQ(e->product_data["采集包装尺寸_高"], "9");
        EXPECT_TRUE(in_log(*e, "📦 页面高为空或0，使用已配置包装高: 9 cm"));
        // The three axes share one page read.
        EXPECT_EQ(e->_packaging_dom_cm_cache, Json::array({"0.5", "1", nullptr}));

        Json rows{{"name", "采集SKU重量"}, {"action", "获取属性"},
                  {"locator", "//div[@id='skuEditTable']//tbody//input[@placeholder='重量']"},
                  {"action_value", "value"}, {"wait_time", 1}};
        ASSERT_EQ(e->_execute_step_impl(rows, "阶段4"), StepResult::ok);
        // The blank middle row keeps its place as "", so an index in the list still matches the
        // table row. The log counts it among the 3 rows but not among the 2 valid ones.
        EXPECT_EQ(e->product_data["采集SKU重量"], Json::array({"0.3", "", "0.5"}));
        EXPECT_TRUE(logs_.has("✅ 采集 SKU 重量 3 行（有效 2 行，单位 kg；空/0 行算价时用已配置重量）", LogLevel::Success));
    }
    // The same 600 kg is stored uncapped under config priority, so the cut to 499.99 belongs to
    // link priority alone.
    auto cfg = make_engine("self", {{"weight_package_priority", "config"}});
    ASSERT_EQ(collect(*cfg, "采集包装重量"), StepResult::ok);
    EXPECT_EQ(cfg->product_data["采集包装重量"], "600");

    // The hosted modes have no gross weight on the page.
    open_edit("full", "");
    EXPECT_EQ(gross_weight(), nullptr);
    // With no input to read, the step still succeeds and stores the configured weight.
    auto full = make_engine("full", {{"custom_weight_kg", "0.4"}});
    ASSERT_EQ(collect(*full, "采集包装重量"), StepResult::ok);
    EXPECT_EQ(full->product_data["采集包装重量"], "0.4");
}

TEST_F(PackagingPageTest, OutOfRangeValuesAreCorrectedInPlace) {
    // Commas separate rows and slashes separate length, width and height: row 1 is 0/800/0.004,
    // row 2 has only the width 9, row 3 is blank.
    open_edit("self", "pkg_weight=600&sku_rows=3&sku_weights=600,0.3,700&sku_dims=0/800/0.004,/9/,"
                      "&sku_stocks=0,1000000,12.5");
    {
        // Config priority has to run first: it must leave the page alone, and the link-priority
        // half below needs the bad values still in place.
        auto config = make_engine("self", {{"weight_package_priority", "config"}, {"unified_stock", "100"}});
        EXPECT_FALSE(sku_of(*config)._fix_page_weight_over_link_limit_on_page(1));
        EXPECT_FALSE(sku_of(*config)._fix_page_stock_out_of_platform_range_for_link_priority("100"));
        EXPECT_EQ(gross_weight(), "600.00");  // the number input shows two decimals
    }
    auto e = make_engine("self", {{"stock_priority", "link"}});
    // One call corrects both the form's gross weight and the SKU weight column. Rows 1 and 3 (600
    // and 700) are cut, while 0.3 is in range and stays.
    EXPECT_TRUE(sku_of(*e)._fix_page_weight_over_link_limit_on_page(1));
    EXPECT_TRUE(logs_.has("⚠️ 优先原链接：修正包装后重量 600.00 kg → 499.99 kg", LogLevel::Warning));
    EXPECT_TRUE(logs_.has("✅ SKU 表重量超限修正：2 行已改为 499.99 kg", LogLevel::Success));
    EXPECT_EQ(column("重量"), Json::array({"499.99", "0.3", "499.99"}));

    // The result counts cells, not rows: both corrections are in row 1, where 800 becomes 700 and
    // 0.004 becomes 0.01. A 0 or a blank is not treated as out of range.
    EXPECT_EQ(sku_of(*e)._fix_sku_table_package_dims_out_of_range_on_page(), 2);
    EXPECT_EQ(column("长"), Json::array({"0", "", ""}));
    EXPECT_EQ(column("宽"), Json::array({"700", "9", ""}));
    EXPECT_EQ(column("高"), Json::array({"0.01", "", ""}));

    // A unified stock of 0 is no usable replacement, so the call reports no change and the next
    // one still finds both bad values.
    EXPECT_FALSE(sku_of(*e)._fix_page_stock_out_of_platform_range_for_link_priority("0"));
    EXPECT_TRUE(sku_of(*e)._fix_page_stock_out_of_platform_range_for_link_priority("100"));
    EXPECT_TRUE(logs_.has("⚠️ 优先原链接：库存 1000000 超过平台上限（1~999999），改用统一库存 100", LogLevel::Warning));
    EXPECT_TRUE(logs_.has("⚠️ 优先原链接：库存 12.5 无效（1~999999），改用统一库存 100", LogLevel::Warning));
    // Row 1's stock of 0 stays, although the logged range starts at 1; only 1000000 and 12.5 are
    // replaced.
    EXPECT_EQ(column("库存"), Json::array({"0", "100", "100"}));
    // The page's own state took the writes: they survive its re-renders.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(gross_weight(), "499.99");
    EXPECT_EQ(column("宽"), Json::array({"700", "9", ""}));
}

TEST_F(PackagingPageTest, SnapshotsAreTakenOncePerProduct) {
    struct Case {
        std::string mode;
        std::string flags;
        bool weight;
        bool dims;
    };
    // A weight counts only if it is a number above 0 and within the cap, so 600, 0 and abc all
    // give false. Sizes count only as a full set in range: a blank width or an 800 spoils the set.
    const std::vector<Case> cases{
        // The packaging-after-size form holds complete sizes.
        {"self", "sku_weights=0.35&pkg_size=17,15,3", true, true},
        {"self", "sku_weights=600&pkg_size=10,,5", false, false},
        // A partial set of package inputs decides, even with complete SKU-row sizes.
        {"full", "sku_weights=0&package_inputs=10,20,30&package_inputs_missing=height&sku_dims=5/5/5", false, false},
        {"full", "sku_weights=abc&package_inputs=10,20,30&sku_dims=5/5/", false, true},
        // No package inputs: the first SKU row's sizes.
        {"haituo", "sku_dims=5/5/5", true, true},
        {"haituo", "sku_dims=5/800/5", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.flags);
        open_edit(c.mode, c.flags);
        auto e = make_engine(c.mode);
        auto& m = sku_of(*e);
        EXPECT_EQ(m._link_priority_snapshot_has_weight(), c.weight);
        EXPECT_EQ(m._link_priority_snapshot_has_dimensions(), c.dims);
        // Fixed for the product once taken, whatever the page shows later.
        script("document.querySelectorAll('input').forEach(function (el) { el.remove(); });");
        // The inputs are gone by now, so a fresh read could not find the values again; a true here
        // can only come from the stored snapshot.
        EXPECT_EQ(m._link_priority_snapshot_has_weight(), c.weight);
        EXPECT_EQ(m._link_priority_snapshot_has_dimensions(), c.dims);
        // Without this reset the next product would inherit the old answers. Null marks a snapshot
        // not yet taken.
        m._reset_link_priority_page_prefill_snapshots();
        EXPECT_TRUE(e->_link_priority_page_weight_prefill.is_null());
    }
}

TEST_F(PackagingPageTest, FormTargetsFollowThePriority) {
    struct Case {
        std::string name;
        std::string flags;
        Json cfg;
        Json collected;  // 采集包装尺寸_长 or null
        Json want;
    };
    // In the first case 15 gives way to the collected 12, 20 stays and 0.5 becomes 10, a default
    // since cfg is empty. In the last case 10.5 goes to 10 and 11.5 to 12; rounding halves up
    // would give 11 and 12.
    const std::vector<Case> cases{
        {"link: the collected length replaces the page's, a size under 1 cm gets the configured one",
         "pkg_size=15,20,0.5", Json::object(), "12", Json::array({"12", "20", "10"})},
        {"link: 800 is clamped first, 12.5 is kept in whole centimetres, a blank gets the configured one",
         "pkg_size=800,12.5,", Json::object(), nullptr, Json::array({"700", "12", "10"})},
        {"config: configured sizes in whole centimetres, ties to even", "",
         {{"weight_package_priority", "config"}, {"package_length", "10.5"}, {"package_width", "11.5"},
          {"package_height", "30"}},
         nullptr, Json::array({"10", "12", "30"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_edit("self", c.flags);
        auto e = make_engine("self", c.cfg);
        // The key is set only when the case has a value, so null tests a product whose length was
        // never collected.
        if (!c.collected.is_null()) e->product_data["采集包装尺寸_长"] = c.collected;
        Json step{{"name", "填写包装后尺寸"}, {"action", "填写包装后尺寸"}, {"wait_time", 8}};
        ASSERT_EQ(e->_execute_step_impl(step, "阶段6"), StepResult::ok) << e->get_run_log_text();
        EXPECT_EQ(sizes(), c.want);
        EXPECT_EQ(size_errors(), Json::array());
        // Gives the page time to re-render, which would bring back the old values if only the DOM
        // had been changed.
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(sizes(), c.want) << "the page's state did not take the values";
    }
}

TEST_F(PackagingPageTest, VolumeStuckAtZeroFailsAfterThePerAxisWrite) {
    // The volume stays at 0 even with all three boxes filled, so visible values alone must not
    // pass as success.
    open_edit("self", "pkg_volume=stuck");
    auto e = make_engine("self");
    EXPECT_FALSE(sku_of(*e)._run_fill_packaging_after_size_cm(8, false));
    EXPECT_TRUE(logs_.has("  ❌ 包装后尺寸三框有值但体积仍为 0 cm³（仅改了 DOM，表单未生效）", LogLevel::Error));
    // The first failed check leads to a second write, axis by axis. That one meets the same stuck
    // volume, so the method returns false.
    EXPECT_TRUE(logs_.has("  ⚠️ gform 写入后仍未通过校验，改逐轴填写…", LogLevel::Warning));
    // Matched as a fragment, because the values written follow it in the message.
    EXPECT_TRUE(logs_.contains("❌ 包装后尺寸未通过校验（写入 "));
}

TEST_F(PackagingPageTest, HostedPageHasNoFormAndTheSkuSizesStayUntouched) {
    open_edit("full", "sku_dims=5/6/7");
    auto e = make_engine("full", Json::object(), 0.25);
    Json step{{"name", "填写包装后尺寸"}, {"action", "填写包装后尺寸"}, {"wait_time", 1}};
    EXPECT_EQ(e->_execute_step_impl(step, "阶段6"), StepResult::failed);
    EXPECT_TRUE(logs_.has("❌ 未找到「包装后尺寸」三个可见输入框", LogLevel::Error));
    // The SKU table has size inputs of its own, and a failed search for the form must not fall
    // back to writing there. The second row is blank from the start.
    EXPECT_EQ(column("长"), Json::array({"5", ""}));
    EXPECT_EQ(column("宽"), Json::array({"6", ""}));
    EXPECT_EQ(column("高"), Json::array({"7", ""}));
    // The check before saving does not look for the form outside mode self.
    EXPECT_TRUE(sku_of(*e)._ensure_packaging_after_size_before_save());
}

TEST_F(PackagingPageTest, CheckBeforeSavingFillsMissingSizes) {
    open_edit("self", "pkg_size=,,&pkg_weight=0.3");
    auto e = make_engine("self", {{"package_length", "20"}});
    auto& m = sku_of(*e);
    // The check alone only reports the blanks; the call after it fills them, with the configured
    // length of 20 and 10 for the other two axes.
    EXPECT_FALSE(m._verify_packaging_after_size_filled());
    EXPECT_TRUE(m._ensure_packaging_after_size_before_save()) << e->get_run_log_text();
    EXPECT_TRUE(in_log(*e, "📦 保存前补填包装后尺寸 → 20×10×10 cm"));
    EXPECT_EQ(sizes(), Json::array({"20", "10", "10"}));

    // The combined action under link priority: a page weight of 0.3 stays, the sizes are filled.
    open_edit("self", "pkg_size=12.5,3,&pkg_weight=0.3");
    // The form refuses a size that is not a whole number at once.
    EXPECT_TRUE(wait_for([&] { return size_errors() == Json::array({"请填写整数"}); }));
    // A new engine, so nothing collected or remembered for the first page carries over to this
    // one.
    auto fast = make_engine("self");
    Json step{{"name", "填写包装重量和尺寸"}, {"action", "填写包装重量和尺寸"}, {"wait_time", 1}};
    ASSERT_EQ(fast->_execute_step_impl(step, "阶段6"), StepResult::ok) << fast->get_run_log_text();
    EXPECT_TRUE(in_log(*fast, "  ⏭️ 优先原链接且页面已有重量，跳过写入"));
    EXPECT_EQ(gross_weight(), "0.30");
    // 12.5 becomes the whole number 12 that the form accepts, 3 is kept, and the blank height gets
    // 10. Skipping the weight does not skip the sizes.
    EXPECT_EQ(sizes(), Json::array({"12", "3", "10"}));
}

}  // namespace
