// The SKU module's rules that need no page: the hard title cut, the placeholder price and the
// mode answers of an engine without a browser.
#include "engine/automation_engine.h"
#include "foundation/text_util.h"
#include "sku/sku_module.h"
#include "unit/engine/engine_test_support.h"
#include "unit/sku/sku_test_support.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::engine::test::TestEngine;
using quorrel::sku::test::sku_engine;

namespace {

// Drives the SKU module on engines without a browser and reads the outcome from return values, the
// product record and the run log. The cases build fresh engines because the steps leave markers in
// the record and lines in the log that would change later answers. Log lines are counted, not just
// searched for, to show that a step reports once and stays silent when it changes nothing. The
// last test turns to the column results of a row walk, where zero rows must not pass as success.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Occurrences of the text in the run log (Info lines reach only the run log).
int in_run_log(TestEngine& t, const std::string& part) {
    const std::string log = t->get_run_log_text();
    int n = 0;
    // The search resumes behind the whole match, so matches do not overlap. The text must not be
    // empty, because the position would then never advance.
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + part.size())) ++n;
    return n;
}

// Only the fixed start of the line; the lengths before and after the cut follow it.
const char* const kCutLog = "✂️ 标题已按 125 字符截断：";

TEST(SkuTitleCut, LimitAppliesToTheStoredTitle) {
    // A title of 117 letters, a blank at 118 (1-based), then words up to 200 characters.
    const std::string head = repeat("a", 117);
    // One stored title and what must remain of it. Length is judged without the surrounding
    // blanks: the first case stores 127 characters, counts as 124 and so keeps even its blanks.
    struct Case {
        std::string name;
        std::string stored;
        std::string expected;  // empty: left exactly as stored
        bool logged;
    };
    const std::string cjk = repeat("中", 200);
    // A cut that lands inside a word goes back to the last blank: 200 characters with a blank at
    // 118 leave 117. In the comma case the blank is at 114, and dropping the comma and hyphen
    // leaves 111. Chinese text without blanks is cut at exactly 125. In the last case the cut
    // falls after the hyphen, which is dropped, while the full stop 。 stays, giving 124.
    const std::vector<Case> cases{
        {"124 characters with surrounding blanks stay as stored", "  " + repeat("x", 124) + " ", "", false},
        {"exactly 125 stays", repeat("y", 125), "", false},
        {"blank at 118 cuts there", head + " " + repeat("d", 82), head, true},
        {"trailing comma and hyphen dropped", repeat("w", 70) + " " + repeat("v", 40) + ",- " + repeat("u", 100),
         repeat("w", 70) + " " + repeat("v", 40), true},
        {"200 CJK characters give 125", cjk, repeat("中", 125), true},
        {"CJK with trailing punctuation", repeat("中", 123) + "。-," + repeat("中", 50), repeat("中", 123) + "。", true},
    };
    for (const auto& c : cases) {
        auto t = sku_engine();
        t->product_data["optimized_title"] = c.stored;
        t->sku()._apply_ai_title_truncate_if_enabled();
        const std::string now = t->product_data["optimized_title"].get<std::string>();
        if (c.expected.empty()) {
            EXPECT_EQ(now, c.stored) << c.name;
        } else {
            EXPECT_EQ(now, c.expected) << c.name;
            // The limit counts characters, not bytes; 125 Chinese characters take 375 bytes in
            // UTF-8.
            EXPECT_LE(text::char_length(now), 125u) << c.name;
        }
        EXPECT_EQ(in_run_log(t, kCutLog) == 1, c.logged) << c.name;
        if (c.logged) {
            // The first figure is the trimmed length and the second the length after the cut, for
            // example 200 → 117.
            EXPECT_EQ(in_run_log(t, kCutLog + std::to_string(text::char_length(text::trim(c.stored))) + " → " +
                                        std::to_string(text::char_length(now))),
                      1)
                << c.name;
        }
    }
}

TEST(SkuTitleCut, BlankOrMissingTitlesAreLeftAlone) {
    // Null and a number stand for values that are not text. They must come back with their type
    // unchanged, not converted or cleared.
    for (const Json& v : {Json("   "), Json(nullptr), Json(42)}) {
        auto t = sku_engine();
        t->product_data["optimized_title"] = v;
        t->sku()._apply_ai_title_truncate_if_enabled();
        EXPECT_EQ(t->product_data["optimized_title"], v);
    }
    auto t = sku_engine();
    t->sku()._apply_ai_title_truncate_if_enabled();
    // Looking for the title must not create the key in the record.
    EXPECT_FALSE(t->product_data.contains("optimized_title"));
}

TEST(SkuPlaceholder, StoresOneTenthAndMarksTheSingleForm) {
    auto t = sku_engine();
    // A blank field name falls back to the usual price field; the second call below shows that a
    // given name is used as it is.
    EXPECT_TRUE(t->sku()._apply_no_sku_empty_price_placeholder("  "));
    // The price is stored as a list with one entry, the same shape as collected prices.
    EXPECT_EQ(t->product_data["获取价格"], Json::array({0.1}));
    // Both markers matter later: the first says that the product is single-form, the second that
    // its price is only a placeholder. The next test asks its question from them.
    EXPECT_EQ(t->product_data["_used_fallback_locator"], true);
    EXPECT_EQ(t->product_data["_no_sku_empty_price_placeholder"], true);
    EXPECT_TRUE(t.logs.has("⚠️ 无SKU且价格为空/采集失败，使用占位价 0.1 元填入（请后续手工修改；不走包邮运费公式）",
                           LogLevel::Warning));
    EXPECT_TRUE(t->sku()._apply_no_sku_empty_price_placeholder("获取价格-单框"));
    EXPECT_EQ(t->product_data["获取价格-单框"], Json::array({0.1}));
}

TEST(SkuPlaceholder, QuestionFollowsTheMarkerAndThePrices) {
    struct Case {
        Json record;
        Json prices;
        bool expected;
    };
    // Only a positive number counts as a price. Zero, -1 and the text "x" together still ask for
    // the placeholder, while a single 12.5 among them refuses it. An empty list passed in counts
    // as no price.
    const std::vector<Case> cases{
        {Json::object(), nullptr, false},                                     // not single-form
        {Json{{"_no_sku_empty_price_placeholder", true}}, nullptr, true},     // already placed
        {Json{{"_used_fallback_locator", true}}, nullptr, true},              // nothing collected
        {Json{{"_used_fallback_locator", true}, {"获取价格", Json::array({0, -1, "x"})}}, nullptr, true},
        {Json{{"_used_fallback_locator", true}, {"获取价格", Json::array({0, 12.5})}}, nullptr, false},
        {Json{{"_used_fallback_locator", true}}, Json::array({3}), false},    // given prices win
        {Json{{"_used_fallback_locator", true}}, Json::array(), true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto t = sku_engine();
        for (auto& [k, v] : cases[i].record.items()) t->product_data[k] = v;
        EXPECT_EQ(t->sku()._should_fill_no_sku_price_placeholder(cases[i].prices), cases[i].expected) << "case " << i;
    }
}

TEST(SkuMode, WithoutABrowserTheTableIsAssumedAndCached) {
    auto t = sku_engine();
    // With no page to look at, the answer is the multi-SKU form, and it is stored so that later
    // steps agree with it.
    EXPECT_TRUE(t->sku()._ensure_product_sku_mode_detected(false));
    EXPECT_EQ(t->product_data["has_sku_price_table"], true);
    EXPECT_EQ(t->product_data["_sku_mode_logged"], true);
    EXPECT_EQ(in_run_log(t, "📦 检测到 SKU 价格/库存表，走多 SKU 流程"), 1);

    // A single-form marker without a cache: the light check answers without the page.
    auto s = sku_engine();
    s->product_data["_used_fallback_locator"] = true;
    EXPECT_FALSE(s->sku()._ensure_product_sku_mode_light(false));
    // The light check leaves no cached answer behind, so the full detection below still has to
    // decide for itself.
    EXPECT_FALSE(s->product_data.contains("has_sku_price_table"));
    // The detection itself caches the single form when no table input shows.
    EXPECT_FALSE(s->sku()._detect_product_sku_price_table(false));
    EXPECT_EQ(s->product_data["has_sku_price_table"], false);
    // The single form is logged once, then the table (forced) once.
    EXPECT_FALSE(s->sku()._ensure_product_sku_mode_detected(false));
    // The repeated call gives the same answer but must not log again, which the count below
    // confirms.
    EXPECT_FALSE(s->sku()._ensure_product_sku_mode_detected(false));
    EXPECT_EQ(in_run_log(s, "📦 检测到无 SKU（单框零售价/库存），跳过 SKU 专属步骤并直用无 SKU 定位"), 1);
}

TEST(SkuCells, WithoutABrowserNothingIsWritten) {
    auto t = sku_engine();
    auto& sku = t->sku();
    // The result types differ: the virtual column calls answer with no value, the batch fill with
    // a count of 0 and the single input with false.
    EXPECT_EQ(sku._read_virtual_render_column("零售价"), std::nullopt);
    EXPECT_EQ(sku._fill_virtual_render_column("零售价", {"1"}), std::nullopt);
    EXPECT_EQ(sku._fill_sku_table_column_batch_js("//input", {"1", "2"}), 0);
    EXPECT_FALSE(sku._fill_no_sku_visible_input("5", sku._no_sku_retail_price_input_xpaths(), "零售价"));
    // A blank value is refused in the same way as a failed write.
    EXPECT_FALSE(sku._fill_no_sku_visible_input("   ", sku._no_sku_retail_price_input_xpaths(), "零售价"));
    EXPECT_TRUE(sku._sku_table_weight_inputs_for_per_row_fill().empty());
}

TEST(SkuCells, WeightLocatorsPutTheNameFirstInHostedModes) {
    auto self = sku_engine(Json{{"selected_mode", "self"}});
    auto full = sku_engine(Json{{"selected_mode", "full"}});
    const auto a = self->sku()._sku_table_weight_xpaths_ordered();
    const auto b = full->sku()._sku_table_weight_xpaths_ordered();
    // Stops the test here if a list is shorter, since the checks below index into both.
    ASSERT_EQ(a.size(), 5u);
    ASSERT_EQ(b.size(), 5u);
    EXPECT_NE(a[0].find("@placeholder='重量'"), std::string::npos);
    EXPECT_NE(b[0].find("@name='variationWeight'"), std::string::npos);
    // The hosted mode moves two locators in front, so the one that leads in self mode comes third.
    EXPECT_EQ(b[2], a[0]);
}

}  // namespace

// A row walk that learnt no row wrote and read nothing: neither counts as a complete column, and
// the fill's gap line says that no row was found.
TEST(SkuListWalk, AWalkWithoutRowsIsNoCompleteColumn) {
    const sku::SkuModule::ListColumnFill none;
    // Comparing filled with total alone would call this complete, because both are 0; a column
    // needs at least one row.
    EXPECT_FALSE(none.complete());
    EXPECT_EQ(none.outcome(), sku::SkuModule::ColumnOutcome::not_written);
    EXPECT_FALSE(sku::SkuModule::ListColumnRead{}.complete());
    sku::SkuModule::ListColumnFill one;
    // One row found, filled and written is the smallest complete column.
    one.total = one.filled = one.written = 1;
    EXPECT_TRUE(one.complete());

    auto t = sku_engine();
    // The gap line has to name the column and say that no row was read, so that the user does not
    // look for single missing cells.
    sku::test::module(t).log_list_column_gap("重量", none);
    EXPECT_TRUE(sku::test::run_log_has(t, "❌ SKU 表未读到任何行：「重量」未写入"));
}
