// The per-product record keys removed when a product starts: exactly the list below, so that no
// collected value of one product (prices, row weights, sizes, titles) reaches the next, while
// the failed-row memory's source link stays.
#include "engine/product_keys.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

using namespace quorrel;
using namespace quorrel::engine;

namespace {

TEST(ProductKeys, ResetListIsExactAndKeepsTheSourceLink) {
    const std::set<std::string> want = {
        "uploaded_image_urls", "collected_main_image_urls", "main_image_used_original_url_fallback",
        "original_images", "main_slide_video_mp4_path", "main_slide_video_cos_url", "_main_slide_video_has_existing",
        "_main_slide_video_skip_existing_flow", "main_image_local_dir", "main_image_local_paths",
        "_product_list_edit_ok", "_category_locked_readonly", "_attr_template_applied", "_product_save_ok",
        "_product_save_click_ok", "_save_preflight_skip_attrs_reverify", "_save_success_reported",
        "_pending_publish_tip_logged", "sku_variant_image_flow_skipped", "sku_variant_collect_done",
        "sku_variant_uploaded_image_urls", "title_fetch_ok", "optimized_title", "获取原标题", "listing_sku_codes",
        "_used_fallback_locator", "_no_sku_empty_price_placeholder", "has_sku_price_table", "_sku_mode_logged",
        "has_sku_variant_table", "_video_modal_dismiss_attempted", "获取价格", "filled_retail_prices",
        "calculated_retail_prices", "calculated_retail_price", "calculated_regional_prices", "excel_copied_data",
        "采集包装重量", "采集包装尺寸_长", "采集包装尺寸_宽", "采集包装尺寸_高",
        "采集SKU重量", "_edit_page_ready", "_category_mapping_fast_ready", "详情页优化-获取源码", "_opened_list_row",
    };
    const auto& list = product_keys::per_product_reset();
    const std::set<std::string> got(list.begin(), list.end());
    EXPECT_EQ(got.size(), list.size()) << "duplicate keys";
    EXPECT_EQ(got, want);
    for (const auto kept : {product_keys::kProductUrl, product_keys::kTitleFetchFast,
                            product_keys::kCategoryAutoDetectLinkClicked, product_keys::kExpectCustomsModal})
        EXPECT_EQ(std::count(list.begin(), list.end(), std::string(kept)), 0) << kept;
}

// A new product starts without its predecessor's row weights and template mark, but with its
// source link and with the keys that live until overwritten.
TEST(ProductKeys, ProductStartRemovesTheListedKeysOnly) {
    quorrel::test::TempDir dir;
    {
        std::ofstream out(dir.path() / std::filesystem::u8path("阶段5.json"), std::ios::binary);
        out << Json{{"阶段5-属性", Json::array({Json{{"name", "看"}, {"action", "记下"}}})}}.dump();
    }
    engine::test::TestEngine t(Json{{"step_wait_time", 0}}, dir.path());
    t->is_running = true;
    Json seen;
    t->action_table().add(
        "记下",
        [&](const StepCall&) {
            seen = t->product_data;
            return StepResult::ok;
        },
        true);
    t->product_data["采集SKU重量"] = Json::array({"0.2", "0.3"});
    t->product_data["_attr_template_applied"] = true;
    // The previous product's detail source: a failing fetch must not leave it for the build step.
    t->product_data["详情页优化-获取源码"] = "<div class=\"detailmodule_text\">前一个商品</div>";
    t->product_data["product_url"] = "https://example.com/item/1";
    t->product_data["title_fetch_fast"] = true;
    (void)t->run_single_product();
    ASSERT_TRUE(seen.is_object());
    EXPECT_FALSE(seen.contains("采集SKU重量"));
    EXPECT_FALSE(seen.contains("_attr_template_applied"));
    EXPECT_FALSE(seen.contains("详情页优化-获取源码"));
    EXPECT_EQ(seen.value("product_url", ""), "https://example.com/item/1");
    EXPECT_TRUE(seen.value("title_fetch_fast", false));
}

}  // namespace
