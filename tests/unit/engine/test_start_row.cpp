// The batch's start row, the failed-row memory and the shop words (without a browser).
#include "foundation/text_util.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::engine::test::TestEngine;

namespace {

TEST(RowKeys, Normalisation) {
    struct Case {
        const char* raw;
        const char* key;
    };
    // For links, query names are lowercased, tracking parameters and blank ids are dropped and the
    // ids get a fixed order, so the first two rows share one key. With no id left, the bare path
    // remains. Other text is lowercased and its runs of white space become one space.
    const Case cases[] = {
        {"https://detail.1688.com/offer.html?spm=a1.b2&id=123&utm_source=x",
         "https://detail.1688.com/offer.html?id=123"},
        {"https://detail.1688.com/offer.html?utm_source=y&ID=123&spm=zz", "https://detail.1688.com/offer.html?id=123"},
        {"https://item.example.com/x?offer_id=9&item_id=7&num_iid=", "https://item.example.com/x?item_id=7&offer_id=9"},
        {"https://shop.example.com/p?spm=1&utm=2", "https://shop.example.com/p"},
        {"https://shop.example.com/p? id = 5 &x", "https://shop.example.com/p?id=5"},
        {"  Some   Product\tTitle  ", "some product title"},
        {"HTTP://A.COM/Path", "http://a.com/path"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(AutomationEngine::_normalize_list_row_key(c.raw), c.key) << c.raw;

    const std::string long_text(300, 'a');
    EXPECT_EQ(AutomationEngine::_normalize_list_row_key(long_text).size(), 180u);
    const std::string long_cn = std::string("商品") + std::string(200, 'x');
    // The limit counts characters, not bytes: the two Chinese characters take three bytes each in
    // UTF-8, so counting bytes would cut this key shorter.
    EXPECT_EQ(text::char_length(AutomationEngine::_normalize_list_row_key(long_cn)), 180u);
}

TEST(StartRow, BumpMovesOnAndTraces) {
    TestEngine t(Json{{"start_position", "3"}});
    // The fake service supplies the source link, which feeds the failed-row key, the product_url
    // field and the trace line.
    t.fakes->calls->set_result("collect_product_source_url", "https://detail.1688.com/offer.html?spm=9&id=42");
    t->product_data["产品标题"] = "  蓝色马克杯  ";
    t->_session_product_seq = 2;
    t.logs.clear();

    // The text 3 is read as a number, raised and written back as text, and the list cursor
    // follows. The remembered key is the normalised link, while product_url keeps the link as
    // received.
    EXPECT_EQ(t->_bump_start_position_after_failed_product("保存失败"), 4);
    EXPECT_EQ(t->config["start_position"], "4");
    EXPECT_EQ(t->_list_row_cursor, 4);
    EXPECT_TRUE(t->_failed_list_row_keys().count("https://detail.1688.com/offer.html?id=42"));
    EXPECT_EQ(t->product_data["product_url"], "https://detail.1688.com/offer.html?spm=9&id=42");

    const std::string run = t->get_run_log_text();
    // The remembered source link (stored before the trace) is the product hint.
    EXPECT_NE(run.find("[起始行追踪] +1 (保存失败): 列表第 3 行 → 第 4 行 | 批量第 2 件 | "
                       "商品 https://detail.1688.com/offer.html?spm=9&id=42 | "
                       "config 起始行=4 | 仅本任务内存不写回界面"),
              std::string::npos)
        << run;
    EXPECT_NE(run.find("🔄 起始位置已更新为: 第 4 个（跳过失败链接: 保存失败）"), std::string::npos);
    EXPECT_TRUE(t.logs.has("⏭️ 已标记失败链接，本轮不再重跑（https://detail.1688.com/offer.html?id=42）",
                           LogLevel::Warning));

    // The same link again: nothing new is marked.
    t.logs.clear();
    // The row moves on even though the link is already marked. The second argument replaces the
    // stored batch number 2 in the trace, and a blank reason becomes 失败跳过 there and disappears
    // from the update line.
    EXPECT_EQ(t->_bump_start_position_after_failed_product("", 7), 5);
    EXPECT_FALSE(t.logs.contains("已标记失败链接"));
    EXPECT_NE(t->get_run_log_text().find("+1 (失败跳过): 列表第 4 行 → 第 5 行 | 批量第 7 件"), std::string::npos);
    EXPECT_NE(t->get_run_log_text().find("🔄 起始位置已更新为: 第 5 个（跳过失败链接）"), std::string::npos);
}

TEST(StartRow, InvalidStartRowCountsAsOne) {
    // Text that is not a whole number counts as row 1, so the result is 2. 2.5 is refused rather
    // than cut to 2, which would have given 3.
    for (const Json& v : {Json("abc"), Json(""), Json(nullptr), Json("2.5")}) {
        TestEngine t(Json{{"start_position", v}});
        EXPECT_EQ(t->_bump_start_position_after_failed_product("x"), 2) << v.dump();
    }
    TestEngine missing;
    EXPECT_EQ(missing->_bump_start_position_after_failed_product(), 2);
}

TEST(StartRow, TraceLevelAndClampedRows) {
    TestEngine t(Json{{"start_position", "5"}});
    t.logs.clear();
    // A move back from row 5 to 3 is logged as a warning. With no batch number and no product
    // known, those two parts are left out of the line.
    t->_log_start_position_trace(5, 3, "沿用已跳过的列表行");
    ASSERT_EQ(t.logs.snapshot().size(), 1u);
    EXPECT_EQ(t.logs.snapshot()[0].level, LogLevel::Warning);
    EXPECT_EQ(t.logs.snapshot()[0].message,
              "[起始行追踪] 沿用已跳过的列表行: 列表第 5 行 → 第 3 行 | config 起始行=5 | 仅本任务内存不写回界面");
    // Rows below 1 are shown as 1 on both sides.
    t->_log_start_position_trace(0, -2, "x");
    EXPECT_NE(t->get_run_log_text().find("x: 列表第 1 行 → 第 1 行"), std::string::npos);
}

TEST(StartRow, ProductHintAndSaveFailMarker) {
    TestEngine t(Json{{"start_position", "0"}});
    EXPECT_EQ(t->_start_position_product_hint(), "");
    t->product_data["采集链接"] = "  ";
    // The blank 采集链接 is passed over, and the other link wins over the title. Once that link is
    // erased, the title is used, cut from 150 characters to 100.
    t->product_data["产品标题"] = std::string(150, 'T');
    t->product_data["采集商品链接"] = "https://a.example/x";
    EXPECT_EQ(t->_start_position_product_hint(), "https://a.example/x");
    t->product_data.erase("采集商品链接");
    EXPECT_EQ(t->_start_position_product_hint(), std::string(100, 'T'));

    t.logs.clear();
    // The stored 0 is reported as row 1. The number 6 set below works as well as text does.
    t->_log_save_fail_start_marker();
    EXPECT_TRUE(t.logs.has("[起始行追踪] 本条保存失败：当前列表第 1 行，结束后改为第 2 行（失败商品留在列表，下一条不再点同一行）",
                           LogLevel::Warning));
    t->config["start_position"] = 6;
    t->_log_save_fail_start_marker();
    EXPECT_TRUE(t.logs.contains("当前列表第 6 行，结束后改为第 7 行"));
}

TEST(StartRow, ClampWithoutBrowserOnlyRaisesToOne) {
    TestEngine t;
    EXPECT_EQ(t->_clamp_start_position_to_visible_rows(Json(0)), 1);
    EXPECT_EQ(t->_clamp_start_position_to_visible_rows(Json("")), 1);
    // With no browser the visible row count is 0, which must not act as an upper limit: 12 stays
    // 12.
    EXPECT_EQ(t->_clamp_start_position_to_visible_rows(Json("12")), 12);
    EXPECT_EQ(t->_count_vxe_visible_edit_rows(), 0);
}

TEST(FailedRows, SourceUrlAlreadyFailed) {
    TestEngine t;
    auto& calls = *t.fakes->calls;
    calls.set_result("collect_product_source_url", "https://x.example/item?id=1&spm=a");
    EXPECT_EQ(t->_source_url_already_failed(), "");
    t->_remember_failed_list_row();
    // Another tracking parameter, same product: recognised.
    calls.set_result("collect_product_source_url", "https://x.example/item?spm=b&id=1&utm=c");
    // The comparison uses the normalised key, id=1 in both links, but the caller gets back the
    // current link with its tracking parameters.
    EXPECT_EQ(t->_source_url_already_failed(), "https://x.example/item?spm=b&id=1&utm=c");
    calls.set_result("collect_product_source_url", "https://x.example/item?id=2");
    EXPECT_EQ(t->_source_url_already_failed(), "");
    calls.set_result("collect_product_source_url", "");
    EXPECT_EQ(t->_source_url_already_failed(), "");
    // Without a browser the service is asked with no driver and the product record.
    const auto c = calls.calls("collect_product_source_url").back();
    EXPECT_EQ(c.args[0], false);
    EXPECT_EQ(c.args[2], 400);
}

TEST(FailedRows, NothingKnownAddsNothing) {
    TestEngine t;
    t.logs.clear();
    t->_remember_failed_list_row();
    // With neither link nor title there is no key, and an empty one is not stored.
    EXPECT_TRUE(t->_failed_list_row_keys().empty());
    EXPECT_FALSE(t.logs.contains("已标记失败链接"));
    EXPECT_FALSE(t->product_data.contains("product_url"));
}

TEST(ShopTag, AllShopWordsAndNoBrowser) {
    // Spaces are trimmed, but case is not ignored in general: all, All and ALL count, aLL does
    // not. 全部店铺 fails because the whole name has to match.
    for (const char* w : {"", "  ", "全部", "所有", "all", "All", "ALL", " 全部 "})
        EXPECT_TRUE(AutomationEngine::_shop_name_means_all_shops(w)) << w;
    for (const char* w : {"aLL", "ShopA", "全部店铺"}) EXPECT_FALSE(AutomationEngine::_shop_name_means_all_shops(w)) << w;

    TestEngine all(Json{{"shop_name", "all"}});
    // With no particular shop to select, the three calls succeed without touching a page.
    EXPECT_TRUE(all->_is_configured_shop_selected_on_list_page());
    EXPECT_TRUE(all->_click_configured_shop_tag_on_list_page());
    EXPECT_TRUE(all->_ensure_configured_shop_on_list_page());

    TestEngine shop(Json{{"self__shop_name", " ShopA "}});
    // The self__ form is read and trimmed. Without a browser the selection cannot be confirmed, so
    // the checks fail instead of assuming the right shop.
    EXPECT_EQ(shop->_configured_shop_name_for_list(), "ShopA");
    EXPECT_FALSE(shop->_is_configured_shop_selected_on_list_page());
    shop.logs.clear();
    // The argument becomes the prefix of both lines, the warning before the attempt and the error
    // after it.
    EXPECT_FALSE(shop->_ensure_configured_shop_on_list_page("点击编辑前"));
    EXPECT_TRUE(shop.logs.has("🔄 点击编辑前：目标店铺「ShopA」未选中，尝试点击店铺标签…", LogLevel::Warning));
    EXPECT_TRUE(shop.logs.has("❌ 点击编辑前：未能选中配置店铺「ShopA」（继续编辑可能点到其它店商品，属性模板会失效）",
                              LogLevel::Error));
}

}  // namespace
