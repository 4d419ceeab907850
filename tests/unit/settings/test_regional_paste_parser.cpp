// The paste parser of the regional price page and the list splitting of the POP variant page.
#include "pricing/regional_price_countries.h"
#include "settings_pages/pop_sku_variants_page.h"
#include "settings_pages/regional_price_page.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::settings_pages;

namespace {

// Returns the adjustment map and, through the optional pointer, the parser's message. EXPECT does
// not stop the test, so a refused paste comes back as a null Json and the caller's own checks run
// on that.
Json parsed(const std::string& text, std::string* summary = nullptr) {
    auto r = _parse_regional_price_table_to_adjustments(text);
    EXPECT_TRUE(r.adjustments.has_value()) << r.message;
    if (summary) *summary = r.message;
    return r.adjustments.value_or(Json());
}

}  // namespace

TEST(RegionalPasteParser, DerivesPercentagesAgainstTheRussianColumn) {
    std::string summary;
    // The first data row alone counts: base 100, so 110 gives 10 % up and 95 gives 5 % with
    // subtract set. The sign lives in subtract, and pct stays positive.
    Json map = parsed("\t俄罗斯\t美国\t英国\r\n\t100\t110\t95\r\n\tignored\t1\t1\n", &summary);
    EXPECT_EQ(map.dump(), R"({"US":{"pct":10.0,"subtract":false},"UK":{"pct":5.0,"subtract":true}})");
    EXPECT_EQ(summary, "基准价 100.00（俄罗斯列），填入 2 国比例（俄罗斯留空）");

    // The first cell names the SKU (trimmed, cut to 40 characters); lone CRs split lines too.
    map = parsed("SKU\t俄罗斯\t法国\r SKU-ABC \t1,000\t1,100", &summary);
    EXPECT_EQ(summary, "基准价 1000.00（俄罗斯列） · SKU-ABC，填入 1 国比例（俄罗斯留空）");
    EXPECT_EQ(map["FR"]["pct"], 10.0);
    // With no country besides 俄罗斯 the parse still succeeds, with an empty map and a count of 0.
    parsed("SKU\t俄罗斯\n" + std::string(50, 'x') + "\t5", &summary);
    EXPECT_EQ(summary, "基准价 5.00（俄罗斯列） · " + std::string(40, 'x') + "，填入 0 国比例（俄罗斯留空）");
}

TEST(RegionalPasteParser, SkipsCellsThatGiveNoAdjustment) {
    // Every comma is dropped: 1,10 is 110. A difference under 0.005, blanks, text, zero and
    // missing cells are skipped; a country heading two columns keeps its rightmost kept value.
    Json map = parsed("俄罗斯\t美国\t英国\t德国\t法国\t日本\t美国\t美国\t巴西\n"
                      "100\t1,10\t100.004\t\tabc\t0\t120\tx");
    // 美国 heads three columns: 1,10 gives 10 %, 120 gives 20 % and replaces it, and the x after it
    // leaves the 20 in place.
    EXPECT_EQ(map.dump(), R"({"US":{"pct":20.0,"subtract":false}})");
    map = parsed("俄罗斯\t西班牙\n200\t150.5");
    // 150.5 is 49.5 below the base of 200, and 49.5 / 200 is 24.75 %.
    EXPECT_EQ(map["ES"]["pct"], 24.75);
    EXPECT_EQ(map["ES"]["subtract"], true);
    // Headers are matched exactly after trimming; the leftmost 俄罗斯 is the base.
    map = parsed(" 俄罗斯 \t美国x\t韩国\n50\t60\t55");
    EXPECT_EQ(map.dump(), R"({"KR":{"pct":10.0,"subtract":false}})");
}

TEST(RegionalPasteParser, FailuresNameTheirReason) {
    // Each text fails for one reason, and the order of the checks shows in them: SKU with 价格 lacks
    // 俄罗斯 as well, yet the missing country columns are what gets reported. inf counts as an
    // invalid price, while 0 and -5 are read as numbers and refused for their range.
    const std::pair<const char*, const char*> cases[] = {
        {"俄罗斯\t美国\n   \n", "需要至少包含表头行和一行 SKU 数据"},
        {"", "需要至少包含表头行和一行 SKU 数据"},
        {"SKU\t价格\nA\t1", "未识别到国家列，请确认表头与国家名称一致"},
        {"美国\t英国\n1\t2", "未找到「俄罗斯」列，无法确定基准价"},
        {"SKU\t美国\t俄罗斯\nA\t1", "第一行缺少俄罗斯价格"},
        {"俄罗斯\t美国\nabc\t1", "第一行「俄罗斯」价格无效"},
        {"俄罗斯\t美国\ninf\t1", "第一行「俄罗斯」价格无效"},
        {"俄罗斯\t美国\n0\t1", "第一行「俄罗斯」价格须大于 0"},
        {"俄罗斯\t美国\n-5\t1", "第一行「俄罗斯」价格须大于 0"},
    };
    for (const auto& [text, message] : cases) {
        auto r = _parse_regional_price_table_to_adjustments(text);
        EXPECT_FALSE(r.adjustments.has_value()) << text;
        EXPECT_EQ(r.message, message) << text;
    }
}

TEST(RegionalPasteParser, DecimalTextAndSubtractForms) {
    EXPECT_EQ(parse_decimal_text(" 7.1 "), 7.1);
    EXPECT_EQ(parse_decimal_text("-3"), -3.0);
    // The whole trimmed text must be one finite number: a trailing x, nan, inf and the overflowing
    // 1e999 give no value.
    for (const char* bad : {"", "  ", "abc", "7.1x", "nan", "inf", "1e999"}) EXPECT_FALSE(parse_decimal_text(bad)) << bad;
    // Only these spellings switch it on. Case matters beyond true and True, and the number 2 is
    // not on.
    for (const Json& on : {Json(true), Json(1), Json("true"), Json("True"), Json("1")}) EXPECT_TRUE(is_subtract_value(on)) << on;
    for (const Json& off : {Json(false), Json(0), Json(2), Json("TRUE"), Json("yes"), Json(nullptr)}) {
        EXPECT_FALSE(is_subtract_value(off)) << off;
    }
}

TEST(RegionalPriceCountries, TableAndNameMap) {
    // ASSERT, because front() and back() below need a table that is not empty.
    ASSERT_EQ(pricing::REGIONAL_PRICE_COUNTRIES().size(), 115u);
    EXPECT_EQ(pricing::REGIONAL_PRICE_COUNTRIES().front().code, "RU");
    EXPECT_EQ(pricing::REGIONAL_PRICE_COUNTRIES().back().name, "香港");
    // The codes are the table's own and not always ISO alpha-2: UK where ISO has GB, SRB where it
    // has RS.
    EXPECT_EQ(pricing::regional_price_code_for_name("英国"), "UK");
    EXPECT_EQ(pricing::regional_price_code_for_name("塞尔维亚"), "SRB");
    EXPECT_EQ(pricing::regional_price_code_for_name("马提尼克岛（法属）"), "MQ");
}

TEST(PopSkuList, SplitsAtEverySeparatorRun) {
    EXPECT_EQ(split_pop_sku_list("红色，蓝色;绿色"), (std::vector<std::string>{"红色", "蓝色", "绿色"}));
    // Half-width and full-width commas and semicolons and line breaks all separate. Blanks around
    // an entry are trimmed, and a run of separators adds no empty entry.
    EXPECT_EQ(split_pop_sku_list(" a ,,；\r\n b；c ; "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(split_pop_sku_list(" , ; ").empty());
}
