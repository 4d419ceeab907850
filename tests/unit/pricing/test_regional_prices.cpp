// Regional prices without a page: the country table, the adjustments setting, the adjusted
// price and the rebuilt direct-quote sheet.
#include "pricing/regional_price_countries.h"
#include "pricing/regional_prices.h"

#include <gtest/gtest.h>

#include <set>

using namespace quorrel;
using namespace quorrel::pricing;

namespace {

// Collects what the code under test logs. The sink holds a pointer to this object, so the object
// must stay in place and outlive every use of the sink.
struct Lines {
    std::vector<std::pair<std::string, engine::LogLevel>> lines;
    PriceLog sink() {
        return [this](const std::string& l, engine::LogLevel level) { lines.emplace_back(l, level); };
    }
    // Matches any part of a line and ignores the level, so a test can name just the fragment it
    // cares about.
    bool has(const std::string& part) const {
        for (const auto& [l, lv] : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST(RegionalCountries, TableAndColumnPlan) {
    const auto& table = REGIONAL_PRICE_COUNTRIES();
    // The order of the table is part of what is checked: Russia, whose price is the base, comes
    // first.
    EXPECT_EQ(table.front().code, "RU");
    EXPECT_EQ(table.back().code, "HK");
    std::set<std::string_view> codes, names;
    for (const auto& c : table) {
        codes.insert(c.code);
        names.insert(c.name);
    }
    // The sets drop repeats, so a code or name entered twice in place of another would show up as
    // a count below 115.
    EXPECT_EQ(codes.size(), 115u);
    EXPECT_EQ(names.size(), 115u);
    EXPECT_EQ(regional_price_code_for_name("马提尼克岛（法属）"), "MQ");
    // Codes are the table's own and need not be two-letter ISO codes: Serbia is SRB and the United
    // Kingdom is UK.
    EXPECT_EQ(regional_price_code_for_name("塞尔维亚"), "SRB");
    EXPECT_EQ(regional_price_name_for_code("UK"), "英国");

    // The SKU columns before the first country are neither known nor unlisted; empty cells
    // after it belong to neither list.
    const RegionalColumnPlan plan = regional_price_sheet_column_plan({"SKU", "颜色", " 俄罗斯 ", "火星", "", "美国"});
    EXPECT_EQ(regional_price_country_start_index({"SKU", "颜色", " 俄罗斯 "}), 2u);
    // Each pair keeps the column's position in the full header, SKU columns included, so a price
    // can be written straight to cell 2 or 5. The header name is trimmed before the lookup.
    EXPECT_EQ(plan.known, (std::vector<std::pair<std::size_t, std::string>>{{2, "RU"}, {5, "US"}}));
    EXPECT_EQ(plan.unlisted, std::vector<std::size_t>{3});
    // Without any country the start index equals the header's length, so a loop from there to the
    // end does nothing.
    EXPECT_EQ(regional_price_country_start_index({"A", "B"}), 2u);
}

TEST(RegionalAdjustmentsSetting, ParsesOnlyUsablePositivePercentages) {
    // Codes are trimmed and put in upper case. An entry survives only as an object with a readable
    // percentage above zero, so 0, -3, "abc", null, a missing pct and the bare 7 are all dropped.
    const RegionalAdjustments got = parse_regional_price_adjustments(R"({
        " es ": {"pct": 5, "subtract": true},
        "US": {"pct": "10.004", "subtract": "yes"},
        "FR": {"pct": 0}, "DE": {"pct": -3}, "IT": {"pct": "abc"}, "JP": {"pct": null},
        "KR": 7, "BR": {"subtract": true}, "PL": {"pct": 1, "subtract": 1}, "UK": {"pct": 2, "subtract": "True"}})");
    // The percentage is rounded, so "10.004" becomes 10. For subtract, true, 1 and "True" count as
    // set, while "yes" does not and leaves an increase.
    const RegionalAdjustments want = {
        {"ES", {5, true}}, {"US", {10.0, false}}, {"PL", {1, true}}, {"UK", {2, true}}};
    EXPECT_EQ(got, want);
    // Malformed text and valid JSON that is not an object both give an empty map, which means no
    // adjustments.
    for (const char* broken : {"", "{", "[1,2]", "\"text\"", "null"})
        EXPECT_TRUE(parse_regional_price_adjustments(broken).empty()) << broken;
}

TEST(RegionalAdjustmentsSetting, AdjustedPricesAndLogPercent) {
    EXPECT_DOUBLE_EQ(apply_regional_price_adj(10.0, 5, true), 9.5);
    // 12.5 × 0.95 = 11.875, rounded to 11.88.
    EXPECT_DOUBLE_EQ(apply_regional_price_adj(12.5, 5, true), 11.88);
    EXPECT_DOUBLE_EQ(apply_regional_price_adj(19.99, 15, false), 22.99);
    // Taking off more than 100 % stops at 0 instead of going negative.
    EXPECT_DOUBLE_EQ(apply_regional_price_adj(10.0, 150, true), 0.0);
    EXPECT_EQ(regional_pct_text(10), "10");
    EXPECT_EQ(regional_pct_text(12.5), "12.5");
}

TEST(RegionalSheet, SplitsLinesKeepingEmptySkuRowsOnRequest) {
    // "\r\n", "\n" and a lone "\r" all end a line. The line holding only a tab is a row of empty
    // cells and is kept on request; the line holding only a space has no cells and is dropped
    // either way.
    EXPECT_EQ(split_excel_clipboard_lines("a\tb\r\n\t\r \rc", true), (std::vector<std::string>{"a\tb", "\t", "c"}));
    EXPECT_EQ(split_excel_clipboard_lines("a\tb\r\n\t\r \rc", false), (std::vector<std::string>{"a\tb", "c"}));
    EXPECT_TRUE(split_excel_clipboard_lines("", true).empty());
}

// A copied text passes as the product's regional sheet only with country columns, and with SKU
// rows when the product has several SKU prices; a sheet read back matches whatever its line ends.
TEST(RegionalSheet, CopiedSheetChecks) {
    // An empty reason means the copy is accepted. A header without rows passes for one price but
    // not for two, because several prices need rows to go to.
    const struct {
        const char* copied;
        std::size_t prices;
        const char* why;
    } cases[] = {
        {"颜色\t尺码\t俄罗斯\n红\tM\t", 2, ""},
        {"颜色\t尺码\t俄罗斯", 1, ""},
        {"颜色\t尺码\t俄罗斯", 2, "无 SKU 数据行（本商品 2 个 SKU 价格）"},
        {"not a sheet", 1, "表头无调价国家列"},
        {"  \n", 1, "无表头"},
    };
    for (const auto& c : cases) EXPECT_EQ(regional_copy_mismatch(c.copied, c.prices), c.why) << c.copied;
    // The read-back text differs only in its line ends and the final line break, neither of which
    // is content.
    EXPECT_TRUE(same_regional_sheet("a\tb\n1\t2", "a\tb\r\n1\t2\r\n"));
    EXPECT_FALSE(same_regional_sheet("a\tb\n1\t2", "a\tb\n1\t3"));
    // An empty read-back must not pass as a match, or a failed paste would look like success.
    EXPECT_FALSE(same_regional_sheet("a\tb\n1\t2", ""));
}

TEST(RegionalSheet, RebuildCases) {
    // RU carries a 50 % cut only to prove that the base column ignores it, and FR has no column in
    // the sheets below, so it must not add one.
    const RegionalAdjustments adj = {{"ES", {5, true}}, {"US", {10, false}}, {"RU", {50, true}}, {"FR", {20, false}}};
    struct Case {
        const char* name;
        std::string copied;
        // Base prices go to the rows in order. For the second row of the first case, 12.5 gives
        // 11.88 for ES (-5 %) and 13.75 for US (+10 %), and the copied 1 to 4 are overwritten.
        std::vector<double> bases;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"the worked example: RU never adjusted, unlisted country at the base, FR column absent",
         "SKU\t俄罗斯\t西班牙\t美国\t火星\nA-1\t\t\t\t\nA-2\t1\t2\t3\t4",
         {10, 12.5},
         "SKU\t俄罗斯\t西班牙\t美国\t火星\nA-1\t10.00\t9.50\t11.00\t10.00\nA-2\t12.50\t11.88\t13.75\t12.50"},
        {"no known country: cells kept, rows padded or cut to the header",
         "A\tB\tC\nx\ty\nq\tw\te\tr",
         {10},
         "A\tB\tC\nx\ty\t\nq\tw\te"},
        {"more rows than prices: the last price repeats",
         "SKU\t俄罗斯\nr1\t\nr2\t\nr3\t",
         {1.5, 2},
         "SKU\t俄罗斯\nr1\t1.50\nr2\t2.00\nr3\t2.00"},
        {"header only with prices: one synthesised row", "SKU\t俄罗斯\t西班牙", {8}, "SKU\t俄罗斯\t西班牙\n\t8.00\t7.60"},
        {"header only without prices: nothing", "SKU\t俄罗斯", {}, ""},
        {"empty copy", "", {3}, ""},
    };
    for (const auto& c : cases) {
        Lines log;
        EXPECT_EQ(build_regional_direct_quote_sheet(c.copied, c.bases, adj, log.sink()), c.want) << c.name;
    }
    Lines log;
    // Only the log matters here: the unlisted names are trimmed and joined in column order.
    build_regional_direct_quote_sheet("SKU\t俄罗斯\t火星\t 月球 ", {1}, adj, log.sink());
    EXPECT_TRUE(log.has("  ℹ️ 模板含未收录国家列，将按俄罗斯基准价填充: 火星, 月球"));
    Lines header_only;
    // With neither rows nor prices there is nothing to build a row from, so the reason must be
    // logged beside the empty result.
    build_regional_direct_quote_sheet("SKU\t俄罗斯", {}, adj, header_only.sink());
    EXPECT_TRUE(header_only.has("  ⚠️ 复制模板无 SKU 数据行且无基准价"));
}
