#pragma once
// The fixed keys of the engine's per-product record (`product_data`) that more than one module
// writes or reads, and the list of keys the product loop removes when a product starts.
//
// Step-named keys (a step's `name` under which 获取文本 / 获取属性 store what they read) are not
// listed here except where a reader looks for a fixed step name. Keys missing from the reset
// list keep their last value into the next product until written again.
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::engine::product_keys {

// ---- navigation, title and save
inline constexpr std::string_view kProductListEditOk = "_product_list_edit_ok";
// The list row the 编辑 click opened: {"index": row from 1, "key": the row's key, "" when unread}.
inline constexpr std::string_view kOpenedListRow = "_opened_list_row";
inline constexpr std::string_view kEditPageReady = "_edit_page_ready";
inline constexpr std::string_view kTitleFetchFast = "title_fetch_fast";
inline constexpr std::string_view kCategoryMappingFastReady = "_category_mapping_fast_ready";
inline constexpr std::string_view kFullHaituoViaCategoryModal = "_full_haituo_via_category_modal";
inline constexpr std::string_view kOptimizedTitle = "optimized_title";
inline constexpr std::string_view kTitleFetchOk = "title_fetch_ok";
inline constexpr std::string_view kExpectCustomsModal = "_expect_customs_modal";
inline constexpr std::string_view kProductSaveClickOk = "_product_save_click_ok";
inline constexpr std::string_view kProductSaveOk = "_product_save_ok";
inline constexpr std::string_view kSaveSuccessReported = "_save_success_reported";
inline constexpr std::string_view kPendingPublishTipLogged = "_pending_publish_tip_logged";
inline constexpr std::string_view kProductUrl = "product_url";  // kept across products

// ---- category and attributes
inline constexpr std::string_view kCategoryLockedReadonly = "_category_locked_readonly";
inline constexpr std::string_view kCategoryAutoDetectLinkClicked = "_category_auto_detect_link_clicked";
inline constexpr std::string_view kAttrTemplateApplied = "_attr_template_applied";
inline constexpr std::string_view kSavePreflightSkipAttrsReverify = "_save_preflight_skip_attrs_reverify";
inline constexpr std::string_view kProductTitle = "product_title";  // written only by a step of that name
inline constexpr std::string_view kTitle = "title";                 // written only by a step of that name

// ---- SKU table
inline constexpr std::string_view kHasSkuPriceTable = "has_sku_price_table";
inline constexpr std::string_view kUsedFallbackLocator = "_used_fallback_locator";
inline constexpr std::string_view kHasSkuVariantTable = "has_sku_variant_table";
inline constexpr std::string_view kSkuModeLogged = "_sku_mode_logged";
inline constexpr std::string_view kNoSkuEmptyPricePlaceholder = "_no_sku_empty_price_placeholder";
inline constexpr std::string_view kCollectedPrices = "获取价格";
inline constexpr std::string_view kListingSkuCodes = "listing_sku_codes";
inline constexpr std::string_view kSkuCodeVirtualPh = "_sku_code_virtual_ph";
inline constexpr std::string_view kHasSkuClassification = "has_sku_classification";
inline constexpr std::string_view kCollectedPackageWeight = "采集包装重量";
inline constexpr std::string_view kCollectedPackageLength = "采集包装尺寸_长";
inline constexpr std::string_view kCollectedPackageWidth = "采集包装尺寸_宽";
inline constexpr std::string_view kCollectedPackageHeight = "采集包装尺寸_高";
inline constexpr std::string_view kCollectedSkuWeights = "采集SKU重量";

// ---- prices
inline constexpr std::string_view kCalculatedRetailPrices = "calculated_retail_prices";
inline constexpr std::string_view kFilledRetailPrices = "filled_retail_prices";
inline constexpr std::string_view kCalculatedRetailPrice = "calculated_retail_price";
inline constexpr std::string_view kCalculatedRegionalPrices = "calculated_regional_prices";
inline constexpr std::string_view kExcelCopiedData = "excel_copied_data";

// ---- step names that readers look for
inline constexpr std::string_view kSourceTitle = "获取原标题";
inline constexpr std::string_view kDetailSource = "详情页优化-获取源码";  // the detail editor's source

// The keys removed at the start of every product. One product's collected values (prices, row
// weights, sizes, titles, image lists, SKU mode) must never reach the next product's steps.
inline const std::vector<std::string>& per_product_reset() {
    static const std::vector<std::string> keys = {
        "uploaded_image_urls",
        "collected_main_image_urls",
        "main_image_used_original_url_fallback",
        "original_images",
        "main_slide_video_mp4_path",
        "main_slide_video_cos_url",
        "_main_slide_video_has_existing",
        "_main_slide_video_skip_existing_flow",
        "main_image_local_dir",
        "main_image_local_paths",
        std::string(kProductListEditOk),
        std::string(kOpenedListRow),
        std::string(kCategoryLockedReadonly),
        std::string(kAttrTemplateApplied),
        std::string(kProductSaveOk),
        std::string(kProductSaveClickOk),
        std::string(kSavePreflightSkipAttrsReverify),
        std::string(kSaveSuccessReported),
        std::string(kPendingPublishTipLogged),
        "sku_variant_image_flow_skipped",
        "sku_variant_collect_done",
        "sku_variant_uploaded_image_urls",
        std::string(kTitleFetchOk),
        std::string(kOptimizedTitle),
        std::string(kSourceTitle),
        // A product whose source fetch fails must not have the previous product's page rebuilt.
        std::string(kDetailSource),
        std::string(kListingSkuCodes),
        std::string(kUsedFallbackLocator),
        std::string(kNoSkuEmptyPricePlaceholder),
        std::string(kHasSkuPriceTable),
        std::string(kSkuModeLogged),
        std::string(kHasSkuVariantTable),
        "_video_modal_dismiss_attempted",
        std::string(kCollectedPrices),
        std::string(kFilledRetailPrices),
        std::string(kCalculatedRetailPrices),
        // The calculator's answer and the copied sheet: a failed calculation must not paste the
        // previous product's regional prices.
        std::string(kCalculatedRetailPrice),
        std::string(kCalculatedRegionalPrices),
        std::string(kExcelCopiedData),
        std::string(kCollectedPackageWeight),
        std::string(kCollectedPackageLength),
        std::string(kCollectedPackageWidth),
        std::string(kCollectedPackageHeight),
        std::string(kCollectedSkuWeights),
        std::string(kEditPageReady),
        std::string(kCategoryMappingFastReady),
    };
    return keys;
}

}  // namespace quorrel::engine::product_keys
