// Text rules of the variant theme mapping (rule parser, target resolution, match terms, semantic
// scores and fallback) and of material composition (setting keyword, match terms, choice match).
#include "attributes/material_rows.h"
#include "attributes/variant_theme.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quorrel::attributes;

namespace {

using VT = VariantThemeMapper;

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

TEST(VariantThemeRules, ParsesJsonAliasesAndLines) {
    struct Case {
        const char* text;
        std::vector<VariantThemeRule> rules;
    };
    const Case cases[] = {
        {R"([{"title":" 规格 ","theme":"Specifications"},{"label":"电压","option":"Specifications"},)"
         R"({"关键词":"花型","变种主题":"Style"},{"title":"缺主题"},{"target":"Color"}])",
         {{"规格", "Specifications"}, {"电压", "Specifications"}, {"花型", "Style"}}},
        {R"([{"title":"x","target":"Size"},{"title":"y","变种主题":"Color"}])", {{"x", "Size"}, {"y", "Color"}}},
        // A parsed array is final even when it yields nothing; its lines are never read.
        {R"([{"title":"a|b"}])", {}},
        {"# 注释|跳过\n颜色 | Color\n\n没有竖线\n | 空标题\n空主题 |\n尺码|Size|XL", {{"颜色", "Color"}, {"尺码", "Size|XL"}}},
        // Text starting with "[" that is no array is read as lines.
        {"[坏|Color", {{"[坏", "Color"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(VT::_parse_variant_theme_mapping_rules(c.text), c.rules) << c.text;
}

TEST(VariantThemeRules, ResolvesTargetsRulesFirstThenLongestKeyword) {
    const std::vector<VariantThemeRule> rules = {{"规格", "Specifications"}, {"电压（V）", "Voltage"}, {"电压", "Plug"}};
    struct Case {
        const char* label;
        const char* theme;  // "" = none
        VariantThemeSource source;
    };
    const Case cases[] = {
        {"规格型号", "Specifications", VariantThemeSource::custom},  // the rule beats the built-in 型号
        {"电压", "Voltage", VariantThemeSource::custom},             // rule title contains the label; longest title wins
        {"尺码颜色", "Color", VariantThemeSource::builtin},          // equal length: the Color row comes first
        {"Size 尺码", "Size", VariantThemeSource::builtin},          // "size" is longer than 尺码
        {"面料", "Material", VariantThemeSource::builtin},
        {"Length", "Size", VariantThemeSource::builtin},
        {"发货地", "", VariantThemeSource::none},
        {"  ", "", VariantThemeSource::none},
    };
    for (const auto& c : cases) {
        const auto t = VT::_resolve_variant_theme_target(c.label, rules);
        EXPECT_EQ(t.theme.value_or(""), c.theme) << c.label;
        EXPECT_EQ(t.source, c.source) << c.label;
    }
}

TEST(VariantThemeRules, MatchTermsAndOptionMatches) {
    EXPECT_EQ(VT::_variant_theme_dropdown_match_terms("Color"), (std::vector<std::string>{"color", "colour"}));
    EXPECT_EQ(VT::_variant_theme_dropdown_match_terms("Metal Color"), (std::vector<std::string>{"metal color"}));
    EXPECT_EQ(VT::_variant_theme_dropdown_match_terms("颜色/Color|色"),
              (std::vector<std::string>{"颜色", "color", "色", "颜色/color|色"}));
    // A custom theme outside the alias table matches only by its own text.
    EXPECT_TRUE(VT::_variant_theme_dropdown_option_matches("Metal Color", "金属色(Metal Color)"));
    EXPECT_FALSE(VT::_variant_theme_dropdown_option_matches("Metal Color", "颜色(Color)"));
    EXPECT_TRUE(VT::_variant_theme_dropdown_option_matches("Specifications", "电压(Voltage)"));
    EXPECT_FALSE(VT::_variant_theme_dropdown_option_matches("Size", "颜色(Color)"));
}

TEST(VariantThemeRules, ScoresAndSemanticFallbackNeverShipsFrom) {
    struct Case {
        const char* label;
        const char* theme;
        const char* option;
        int score;
    };
    const Case cases[] = {
        {"电压", "Specifications", "规格(Specifications)", 95},
        {"插头", "Specifications", "Specification", 95},
        {"颜色", "Specifications", "规格(Specifications)", 55},
        {"颜色", "Specifications", "Spec A", 55},
        {"颜色", "Specifications", "发货(仓)", -50},
        {"颜色", "Specifications", "套餐(Package)", 45},
        {"颜色", "Specifications", "发货地(Ships From)", -100},
        {"颜色", "Color", "颜色(Color)", 100},
        {"颜色", "Color", "花色", 85},
        {"颜色", "Color", "套餐(Package)", 20},
        {"x", "Metal Color", "Metal Color A", 70},
        {"x", "Metal Color", "Silver", 5},
        {"x", "Color", "  ", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VT::_variant_theme_score_dropdown_option(c.label, c.theme, c.option), c.score) << c.option;

    const std::vector<std::string> opts = {"发货地(Ships From)", "Ships From", "套餐(Package)", "规格(Specifications)", ""};
    EXPECT_EQ(VT::_variant_theme_best_semantic_fallback_label("电压", "Specifications", opts), "规格(Specifications)");
    // Equal scores: the first in list order.
    EXPECT_EQ(VT::_variant_theme_best_semantic_fallback_label("x", "Metal Color", {"A", "B"}), "A");
    EXPECT_FALSE(VT::_variant_theme_best_semantic_fallback_label("发货地", "发货地", {"发货地(Ships From)", "Ships From"}));
    EXPECT_FALSE(VT::_variant_theme_best_semantic_fallback_label("x", "Color", {}));
}

TEST(MaterialRules, KeywordFromTheSetting) {
    struct Case {
        const char* text;
        std::optional<std::string> keyword;
    };
    const Case cases[] = {
        {"棉,100", "棉"},
        {"涤纶，60", "涤纶"},
        {"  # 注释\n\n真丝", "真丝"},            // no matching line: the first meaningful line as a whole
        {"真丝\n棉 , 80.5", "棉"},               // the first matching line wins over earlier plain lines
        {"", std::nullopt},
        {"# 只有注释", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MaterialRows::material_keyword_of(c.text), c.keyword) << c.text;
    EXPECT_EQ(MaterialRows::_parse_material_composition_lines("棉,80\n涤纶，20.5\n坏行"),
              (std::vector<std::pair<std::string, std::string>>{{"棉", "80"}, {"涤纶", "20.5"}}));
}

TEST(MaterialRules, MatchTermsAndChoices) {
    const auto cotton = MaterialRows::_material_keyword_match_terms("棉");
    EXPECT_TRUE(has(cotton, "cotton"));
    EXPECT_TRUE(has(cotton, "纯棉"));
    const auto abs = MaterialRows::_material_keyword_match_terms("ABS");
    EXPECT_TRUE(has(abs, "Acrylonitrile"));
    EXPECT_EQ(std::count_if(abs.begin(), abs.end(), [](const std::string& t) { return t == "abs" || t == "ABS"; }), 1);
    // The synonym key test is case-sensitive: ABS塑料 contains ABS, abs塑料 does not.
    EXPECT_TRUE(has(MaterialRows::_material_keyword_match_terms("亚克力"), "PMMA"));

    EXPECT_TRUE(MaterialRows::_material_choice_matches_config("棉(Cotton)", "棉"));
    EXPECT_TRUE(MaterialRows::_material_choice_matches_config("Cotton", "纯棉"));
    EXPECT_FALSE(MaterialRows::_material_choice_matches_config("涤纶(Polyester)", "棉"));
    EXPECT_TRUE(MaterialRows::_material_choice_matches_config("陶瓷(Ceramic)", std::nullopt));
    EXPECT_FALSE(MaterialRows::_material_choice_matches_config("  ", std::nullopt));
}

}  // namespace
