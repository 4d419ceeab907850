// Title bounds, truncation, completeness, the brand prefix and the SKU name/code rules of the
// chat client: pure rules, no service.
#include "foundation/text_util.h"
#include "services/api_helper.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::services;

namespace {

std::string rep(const std::string& unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

DeepSeekAPI offline_client() {
    return DeepSeekAPI(std::string("k"), Json{{"base_url", "https://127.0.0.1:9"}, {"model", "deepseek-v4-flash"}});
}

}  // namespace

TEST(TitleBounds, ParsedFromTheTemplate) {
    struct Case {
        std::optional<std::string> tpl;
        std::optional<int> lo, hi;
    };
    const std::vector<Case> cases = {
        {"请把标题长度控制在60-80个字符之间", 60, 80},
        {"标题80~120个字符之间，禁止超过100字符", 80, 100},
        {"标题不超过 90 字符", std::nullopt, 90},
        {"写一个好的英文标题", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {"字数 120 至 80 个字符", 80, 120},                  // bounds in either order
        {"长度１００—１５０个字符之间", 100, 150},            // full-width digits, em dash
        {"总字数100到150个字符，最多140字符，严禁超出 130字符", 100, 130},  // smallest cap wins
        {"长度60-80个字符；另一段 10-20个字符", 60, 80},     // the first range decides
        {"最多200字符，长度60-80个字符", 60, 80},             // a cap above the range changes nothing
        {"不超过90个字符", std::nullopt, std::nullopt},       // a cap needs 字符 right after the number
    };
    for (const auto& c : cases) {
        auto [lo, hi] = _extract_title_char_bounds_from_prompt(c.tpl);
        EXPECT_EQ(lo, c.lo) << c.tpl.value_or("<null>");
        EXPECT_EQ(hi, c.hi) << c.tpl.value_or("<null>");
    }
}

TEST(TitleTruncation, CutsAtTheLastBlankPastHalfAndCountsCharacters) {
    // 95 characters, the last blank within the first 80 at position 70: cut there, then the
    // trailing trim-set characters go.
    const std::string at70 = rep("中", 68) + ",-" + " " + rep("b", 24);
    ASSERT_EQ(text::char_length(at70), 95u);
    EXPECT_EQ(_truncate_title_to_max_len(at70, 80), rep("中", 68));

    // The blank at position 30 is not past 80 // 2: the cut stays at 80 characters.
    const std::string at30 = rep("é", 30) + " " + rep("b", 64);
    const std::string cut30 = _truncate_title_to_max_len(at30, 80);
    EXPECT_EQ(text::char_length(cut30), 80u);
    EXPECT_EQ(cut30, rep("é", 30) + " " + rep("b", 49));

    // Blank exactly at max_len // 2 does not count as past half.
    EXPECT_EQ(_truncate_title_to_max_len("aaaa bbbbbbbb", 8), "aaaa bbb");
    EXPECT_EQ(_truncate_title_to_max_len("aaaaa bbbbbbbb", 8), "aaaaa");

    // Fitting titles are only trimmed; a non-positive limit or an empty title changes nothing.
    EXPECT_EQ(_truncate_title_to_max_len("  Short title \t", 80), "Short title");
    EXPECT_EQ(_truncate_title_to_max_len("  Short title ", 0), "  Short title ");
    EXPECT_EQ(_truncate_title_to_max_len("  Short title ", -5), "  Short title ");
    EXPECT_EQ(_truncate_title_to_max_len("", 10), "");
    // Trailing separators of a hard cut are dropped.
    EXPECT_EQ(_truncate_title_to_max_len("abcdefgh|'\"-;:,. xyz", 12), "abcdefgh");
}

TEST(TitleCompleteness, DanglingLastWords) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"   ", true},
        {"---,,", true},
        {"Wireless Earbuds with", true},
        {"Phone Case for,", true},
        {"Stand Compatible", true},
        {"Bag Without -", true},
        {"Phone Case", false},
        {"Phone Case for iPhone", false},
        {"Forward", false},
    };
    for (const auto& [title, incomplete] : cases) EXPECT_EQ(_title_looks_incomplete(title), incomplete) << title;
}

TEST(TitleBrands, ForPrefixBeforeWholeWordBrands) {
    DeepSeekAPI api = offline_client();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"apple watch band", "for apple watch band"},
        {"for Apple case", "for Apple case"},
        {"For Apple case", "For Apple case"},
        {"Samsung Galaxy case", "for Samsung for Galaxy case"},
        {"Surface Pro keyboard cover", "for Surface Pro keyboard cover"},
        {"MacBook Air sleeve", "for MacBook Air sleeve"},
        {"Under Armour style shirt", "for Under Armour style shirt"},
        {"Case iPhone 15 and iPhone 14", "Case for iPhone 15 and for iPhone 14"},
        {"Pineapple slicer", "Pineapple slicer"},
        {"HP-compatible toner", "for HP-compatible toner"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(api._add_for_prefix_to_brands(in), out) << in;
}

TEST(TitleFinalize, PrefixCountsAgainstTheTemplateMaximum) {
    DeepSeekAPI api = offline_client();
    // 40 characters + "for " = 44 > 42: cut at the last blank past half.
    const std::string title = "Apple watch band silicone strap set pack";
    ASSERT_EQ(title.size(), 40u);
    const std::string out = api._finalize_optimized_title(title, std::string("长度20-42个字符之间"));
    EXPECT_EQ(out, "for Apple watch band silicone strap set");
    // Below the minimum: left as it is.
    EXPECT_EQ(api._finalize_optimized_title("Tiny", std::string("长度20-42个字符之间")), "Tiny");
    // No template: no cut.
    EXPECT_EQ(api._finalize_optimized_title(rep("x", 300), std::nullopt), rep("x", 300));
}

TEST(SkuNames, ReplyPostProcessing) {
    // Three lines for four inputs: the fourth comes from the source line's allowed characters,
    // or SKU4 when none remain.
    EXPECT_EQ(_sku_names_from_reply("1. Black\n2. White\n3. Red Large", {"黑色", "白色", "红色大号", "Blue蓝色"}, 20),
              (std::vector<std::string>{"Black", "White", "Red Large", "Blue"}));
    EXPECT_EQ(_sku_names_from_reply("Black\nWhite\nRed", {"黑色", "白色", "红色", "蓝色"}, 20),
              (std::vector<std::string>{"Black", "White", "Red", "SKU4"}));
    // Numbering, quotes and disallowed characters go; extra lines are ignored.
    EXPECT_EQ(_sku_names_from_reply("1) \"Black/Grey\"\n2、'White (2 pcs)'\n3. Extra", {"a", "b"}, 20),
              (std::vector<std::string>{"BlackGrey", "White (2 pcs)"}));
    // Duplicates get counters; a full-length duplicate keeps max_len - 1 characters + "1".
    EXPECT_EQ(_sku_names_from_reply("Black\nBlack\nBlack", {"a", "b", "c"}, 20),
              (std::vector<std::string>{"Black", "Black1", "Black2"}));
    EXPECT_EQ(_sku_names_from_reply("ABCDEFGHIJKLMNOPQRSTUV\nABCDEFGHIJKLMNOPQRST", {"a", "b"}, 20),
              (std::vector<std::string>{"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRS1"}));
    // A line with nothing allowed becomes "SKU" (then made unique).
    EXPECT_EQ(_sku_names_from_reply("黑色\n白色", {"a", "b"}, 20), (std::vector<std::string>{"SKU", "SKU1"}));
    // A limit too small for any counter ends rather than searching forever.
    EXPECT_EQ(_sku_names_from_reply("A\nA\nA", {"a", "b", "c"}, 1), (std::vector<std::string>{"A", "A", "A"}));
    EXPECT_EQ(_sku_names_from_reply(rep("B\n", 12), std::vector<std::string>(12, "b"), 2).size(), 12u);
}

TEST(SkuCodes, ReplyPostProcessing) {
    EXPECT_EQ(_sku_codes_from_reply("1. Aa-Red-US-Large\n2. ###\n", {"x", "y", "Aa Blue/XL"}, 8),
              (std::vector<std::string>{"Aa-Red-U", "SKU2", "AaBlueXL"}));
    EXPECT_EQ(_sku_codes_from_reply("Aa-Red-US\nAa-Red-US\nAa-Red-US", {"a", "b", "c"}, 8),
              (std::vector<std::string>{"Aa-Red-U", "Aa-Red-1", "Aa-Red-2"}));
    EXPECT_EQ(_sku_codes_from_reply("'Aa_Org-S'\n\"Aa_Gry-M\"", {"a", "b"}, 45),
              (std::vector<std::string>{"Aa_Org-S", "Aa_Gry-M"}));
}
