// The page-free rules of the required SKU variant attributes: rule hints and the capacity
// keyword.
#include "attributes/sku_variant_attrs.h"

#include <gtest/gtest.h>

using namespace quorrel;
namespace sv = quorrel::attributes::sku_variants;

namespace {

// Both halves are trimmed before the test for empty, so the blank title and the empty option of 容量
// drop their pairs.
TEST(SkuVariantRules, RuleHintsKeepCompletePairsInOrder) {
    const Json hints = sv::_build_sku_variant_attr_rule_hints({{"颜色", "黑色"}, {" ", "x"}, {"容量", ""}, {"尺码", " M "}});
    EXPECT_EQ(hints, (Json::array({{{"title", "颜色"}, {"option", "黑色"}}, {{"title", "尺码"}, {"option", "M"}}})));
    // In stored records label stands in for a missing title, but title wins when both are there. A
    // record without an option and an entry that is no object are skipped.
    const Json records = Json::array({{{"label", "材质"}, {"option", "棉"}}, {{"title", "颜色"}, {"label", "x"}, {"option", "红"}},
                                      {{"title", "空"}}, "not a record"});
    EXPECT_EQ(sv::rule_hints_from_records(records),
              (Json::array({{{"title", "材质"}, {"option", "棉"}}, {{"title", "颜色"}, {"option", "红"}}})));
}

// The first matching text wins, so 600 ML beats the later 1L. The space inside is removed and the
// unit stays as written.
TEST(SkuVariantRules, CapacityKeywordFromTheFirstTextWithAVolume) {
    EXPECT_EQ(sv::capacity_keyword_from_texts({"红色", "保温杯 600 ML 大容量", "1L"}), "600ML");
    EXPECT_EQ(sv::capacity_keyword_from_texts({"1.5升水壶"}), "1.5升");
    EXPECT_EQ(sv::capacity_keyword_from_texts({"500毫升"}), "500毫升");
    EXPECT_EQ(sv::capacity_keyword_from_texts({"蓝色", "XL"}), "");
    EXPECT_EQ(sv::capacity_keyword_from_texts({}), "");
}

}  // namespace
