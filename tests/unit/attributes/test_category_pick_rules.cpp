// The category pick's pure rules: pick mode by listing mode and setting, the search result
// index, the waits derived from the step wait, and the prediction failure text.
#include "attributes/category_pick.h"

#include <gtest/gtest.h>

using namespace quorrel::attributes;

namespace {

// The mode is decided first: haituo gives search whatever the setting says. For self and full the
// setting is compared without outer spaces or case, so "  Auto " and "SKIP" are recognised. An
// empty or unknown setting gives smart, so a typing error in the configuration never fails the
// pick.
TEST(CategoryPickMode, ByListingModeAndSetting) {
    struct Case {
        const char* mode_key;
        const char* setting;
        CategoryPickMode want;
    };
    const Case cases[] = {
        {"haituo", "fixed", CategoryPickMode::search},  // haituo always searches
        {"haituo", "smart", CategoryPickMode::search},
        {"haituo", "", CategoryPickMode::search},
        {"self", "", CategoryPickMode::smart},
        {"self", "  Auto ", CategoryPickMode::smart},
        {"full", "SKIP", CategoryPickMode::smart},
        {"self", "none", CategoryPickMode::smart},
        {"self", "auto_detect", CategoryPickMode::smart},
        {"self", "Manual", CategoryPickMode::search},
        {"full", "search_if_empty", CategoryPickMode::search},
        {"self", "fixed_search", CategoryPickMode::fixed},
        {"full", "FIXED", CategoryPickMode::fixed},
        {"self", "something else", CategoryPickMode::smart},
    };
    for (const auto& c : cases)
        EXPECT_EQ(category_pick_mode_for(c.mode_key, c.setting), c.want) << c.mode_key << " / " << c.setting;
    EXPECT_EQ(category_pick_mode_label(CategoryPickMode::fixed), "固定搜索（始终按 product_category 搜索选类）");
}

// The text is trimmed and must be a whole number, so " 7 " gives 7 but "2.5" gives 1 and not 2. A
// number too long for an int is capped at 1000000 and does not overflow.
TEST(CategoryPickIndex, BelowOneAndNonNumbersGiveOne) {
    const std::pair<const char*, int> cases[] = {
        {"1", 1}, {"0", 1}, {"-3", 1}, {"abc", 1}, {"", 1}, {" 7 ", 7}, {"2.5", 1}, {"99", 99},
        {"99999999999999999999", 1000000},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(category_selection_index(text), want) << text;
}

TEST(CategoryPickWaits, ClampedFromTheStepWait) {
    // A step wait of 0 counts as not set and gives w = 5, which is longer than the 3 that a wait
    // of 1 is raised to. At the other end 30 is cut to 10.
    const auto zero = CategoryPickWaits::from_step_wait(0);
    EXPECT_DOUBLE_EQ(zero.w, 5);
    EXPECT_DOUBLE_EQ(zero.fast_budget_sec, 6);
    EXPECT_DOUBLE_EQ(zero.search_input_sec, 1.5);
    EXPECT_DOUBLE_EQ(zero.search_results_sec, 6);
    EXPECT_DOUBLE_EQ(zero.variant_table_sec, 10);
    const auto small = CategoryPickWaits::from_step_wait(1);
    EXPECT_DOUBLE_EQ(small.w, 3);
    EXPECT_DOUBLE_EQ(small.search_results_sec, 4.5);
    const auto big = CategoryPickWaits::from_step_wait(30);
    EXPECT_DOUBLE_EQ(big.w, 10);
    EXPECT_DOUBLE_EQ(big.fast_budget_sec, 8);
    EXPECT_DOUBLE_EQ(big.variant_table_sec, 12);
    // These take the seconds directly, without a waits object. Zero again stands for not set: it
    // gives 8, while 0.5 gives 4.
    EXPECT_DOUBLE_EQ(CategoryPickWaits::dialog_deadline_sec(0), 8);
    EXPECT_DOUBLE_EQ(CategoryPickWaits::dialog_deadline_sec(0.5), 4);
    EXPECT_DOUBLE_EQ(CategoryPickWaits::dialog_deadline_sec(12), 14);
    EXPECT_DOUBLE_EQ(CategoryPickWaits::after_confirm_sec(1), 6);
    EXPECT_DOUBLE_EQ(CategoryPickWaits::after_confirm_sec(10), 12);
}

// The result begins at the failure wording, so 操作成功 and 请求 ahead of it are dropped, and a line
// break becomes a space. Text that reports no failure, such as 分类预测完成, gives an empty string.
TEST(CategoryPredictionFailure, TextRules) {
    EXPECT_EQ(category_prediction_failure_text("操作成功\n分类预测上传图片失败"), "分类预测上传图片失败");
    EXPECT_EQ(category_prediction_failure_text("请求错误：分类服务失败\nTrace id abc"), "错误：分类服务失败 Trace id abc");
    EXPECT_EQ(category_prediction_failure_text("提示 分类预测超时 trace_id=9"), "分类预测超时 trace_id=9");
    EXPECT_EQ(category_prediction_failure_text("分类预测完成"), "");
    EXPECT_EQ(category_prediction_failure_text(""), "");
    // Cut to 160 characters from 分类预测.
    const std::string long_text = "分类预测失败" + std::string(300, 'x');
    // The phrase takes 6 of the 160 characters and leaves 154 for the x's. size() counts bytes,
    // hence the phrase's own byte size plus 154.
    EXPECT_EQ(category_prediction_failure_text(long_text).size(), std::string("分类预测失败").size() + 154);
}

}  // namespace
