// Option text rules: normalisation, the customs text match, the target match, mapped-option and
// weak terms, match terms of a target, placeholder wording, keyword splitting, short search
// words, checkbox item scores and XPath literals.
#include "foundation/option_text.h"

#include <gtest/gtest.h>

using namespace quorrel::option_text;
using Terms = std::vector<std::string>;

TEST(OptionText, Normalisation) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"＞14岁（AI推荐）", ">14岁"},
        {"≥3 岁", ">=3 岁"},
        {"棉\u3000(Cotton)", "棉 (Cotton)"},
        {"  a (ai推荐) b (Ai推荐)  ", "a b"},
        {"＜3岁：是", "<3岁:是"},
        {"≤5", "<=5"},
        {"   ", ""},
        {"a \t\n b", "a b"},
    };
    for (const auto& c : cases) EXPECT_EQ(_normalize_customs_match_text(c.in), c.out) << c.in;
}

TEST(OptionText, CustomsTextMatch) {
    struct Case {
        const char* option;
        const char* keyword;
        bool match;
    } cases[] = {
        // age keyword
        {">14岁", ">14岁", true},
        {">14", ">14岁", true},
        {"> 14 岁(含)", ">14岁", true},
        {"＞14岁（AI推荐）", ">14岁", true},
        {"14岁以上", ">14岁", false},
        {">14-18岁", ">14岁", false},
        {"包括>14岁", ">14岁", false},
        {"> 3岁（包括）", ">3岁", true},
        {">36岁", ">3岁", false},
        {"<3岁", "<3岁 ", true},
        {"<3岁", "＜3岁", true},
        // a bare age matches only the same text
        {"3岁", "3岁", true},
        {" 14 ", "14", true},
        {"3岁(AI推荐)", "3岁", true},
        {"13岁", "3岁", false},
        {"14", "1", false},
        {"3岁", "3 岁", false},
        // containment
        {"棉(Cotton)", "cotton", true},
        {"Cotton Blend", "Cotton", true},
        {"Cotton", "Cotton Blend", true},
        {"3-6岁", "3-6岁", true},  // the same text, though a range
        {"3-6岁", "3-6", true},
        {"3岁半(包括)", "3岁半", false},
        // cores
        {"3岁半", "3 岁半", true},
        {"<3-6岁", "< 3-6岁", false},
        // nothing
        {"", "x", false},
        {"x", "", false},
        {"Silk", "Wool", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_customs_texts_match(c.option, c.keyword), c.match) << c.option << " / " << c.keyword;
}

TEST(OptionText, AgeLikeTarget) {
    EXPECT_TRUE(_customs_target_is_age_like(" ＞14岁 "));
    EXPECT_TRUE(_customs_target_is_age_like("<3岁"));
    EXPECT_FALSE(_customs_target_is_age_like("14岁"));
    EXPECT_FALSE(_customs_target_is_age_like(">14"));
}

TEST(OptionText, WeakAndMappedTerms) {
    EXPECT_TRUE(_is_weak_attr_option_match_term(" Origin "));
    EXPECT_TRUE(_is_weak_attr_option_match_term(""));
    EXPECT_FALSE(_is_weak_attr_option_match_term("origins"));

    EXPECT_EQ(_empty_attr_option_match_terms("中国大陆(Origin)"), (Terms{"中国大陆(Origin)", "中国大陆", "Origin"}));
    EXPECT_EQ(_empty_attr_option_match_terms_for_pick("中国大陆(Origin)"), (Terms{"中国大陆(Origin)", "中国大陆"}));
    EXPECT_EQ(_empty_attr_option_match_terms_for_pick(" Origin "), (Terms{"Origin"}));
    EXPECT_EQ(_empty_attr_option_match_terms_for_pick("  "), Terms{});
    EXPECT_EQ(_empty_attr_option_match_terms("a(b(c)d)"), (Terms{"a(b(c)d)", "a", "b(c"}));
    EXPECT_EQ(_empty_attr_option_match_terms("x(y)(z)(Y)"), (Terms{"x(y)(z)(Y)", "x", "y", "z"}));
    EXPECT_EQ(_empty_attr_option_match_terms("(open"), (Terms{"(open"}));
    // Full-width brackets are not split here.
    EXPECT_EQ(_empty_attr_option_match_terms("棉（Cotton）"), (Terms{"棉（Cotton）"}));
}

TEST(OptionText, MatchTermsOfTarget) {
    struct Case {
        const char* target;
        Terms terms;
    } cases[] = {
        {"", {}},
        {"棉(Cotton)", {"棉(Cotton)", "棉", "Cotton"}},
        {"棉（Cotton）", {"棉(Cotton)", "棉（Cotton）", "棉", "Cotton"}},
        {"否(No)", {"否(No)", "否", "No", "否（No）", "N", "不是", "Non"}},
        {"yes", {"yes", "是", "是(Yes)", "是（Yes）", "Y"}},
        {"＞14岁", {">14岁", "＞14岁", ">14", "＞14"}},
        {"<3岁", {"<3岁", "＜3岁", "<3", "＜3"}},
        {"a(b", {"a(b", "a", "b"}},
        {"a( b c", {"a( b c", "a", " b c"}},
        {"中国大陆(Origin)", {"中国大陆(Origin)", "中国大陆", "Origin"}},
        // Only a target that is itself a yes or no answer gets the synonym sets.
        {"None", {"None"}},
        {"Nylon", {"Nylon"}},
        {"是否含电池", {"是否含电池"}},
        {"No (否)", {"No (否)", "No", "否", "否(No)", "否（No）", "N", "不是", "Non"}},
    };
    for (const auto& c : cases) EXPECT_EQ(_customs_option_match_terms(c.target), c.terms) << c.target;
}

TEST(OptionText, TargetMatch) {
    struct Case {
        const char* chosen;
        const char* target;
        bool match;
    } cases[] = {
        {"", "", true},
        {"anything", " ", true},
        {"", "棉", false},
        {"棉(Cotton)", "棉(Cotton)", true},
        {"Cotton", "棉(Cotton)", true},
        {"No", "否", true},
        {"否(No)", "no", true},
        {"> 14 岁(含)", "＞14岁", true},
        // the weak term never decides: another country with the same suffix does not fit
        {"美国(Origin)", "中国大陆(Origin)", false},
        {"中国大陆(Origin)", "中国大陆(Origin)", true},
        {"3-6岁", "3-6岁", true},  // the same text, though a range
        {"Silk", "Wool", false},
        // Single letters and short yes/no words fit only by equality with the label or one of
        // its parts, never by containment.
        {"Cotton", "否", false},
        {"Nylon", "None", false},
        {"Nylon", "N", false},
        {"Polyester", "是", false},
        {"Polyester", "Y", false},
        {"Non-woven", "否", false},
        {"是否含电池", "是", false},
        {"None(无)", "None", true},
        {"否(No)", "N", true},
        {"非(Non)", "否", true},
        {"Yes", "Y", true},
        {"是（Yes）", "yes", true},
        {"否", "否(No)", true},
        // The N and Y of the yes and no sets fit only by equality: a shown "N/A" is no 否.
        {"N/A(不适用)", "否", false},
        {"N/A (not applicable)", "No", false},
        {"N/A(不适用)", "否(No)", false},
        {"Y/N", "是", false},
        {"N", "否", true},
        {"Y", "Yes", true},
        // A rule whose own target is the letter keeps the letter-led fit.
        {"N/A(不适用)", "N", true},
        {"S(小码)", "S", true},
        {"S码", "s", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_ant_select_choice_matches_target(c.chosen, c.target), c.match) << c.chosen << " / " << c.target;
}

TEST(OptionText, SingleLetterFitsByEqualityThenByLeadingACjkWordOrSign) {
    struct Case {
        const char* option;
        const char* term;
        int fit;
    } cases[] = {
        {"L", "L", 2},
        {"l (大码)", "L", 2},
        {"L码", "L", 1},
        {"L 码", "l", 1},
        {"L码(大)", "L", 1},
        {"大码(L码)", "L", 1},
        {"L/大码", "L", 1},
        {"L-XL", "L", 1},
        {"XL", "L", 0},
        {"Large", "L", 0},
        {"L 10", "L", 0},
        {"L2", "L", 0},
        {"码L", "L", 0},
        {"Nylon", "N", 0},
        // Yes/no words keep to equality.
        {"否认", "否", 0},
        {"否(No)", "否", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_exact_term_fit(c.option, c.term), c.fit) << c.option << " / " << c.term;
        EXPECT_EQ(_option_fits_term(c.option, c.term, c.term), c.fit > 0) << c.option << " / " << c.term;
    }
    // The letter leads only for the rule whose own target it is.
    EXPECT_EQ(_exact_term_fit("N/A(不适用)", "N", "否"), 0);
    EXPECT_EQ(_exact_term_fit("N/A(不适用)", "N", " n "), 1);
    EXPECT_EQ(_exact_term_fit("N", "N", "否"), 2);
    // The same answer for the in-page pickers; no target means the term is its own.
    EXPECT_FALSE(_term_may_lead_option("N", "否"));
    EXPECT_FALSE(_term_may_lead_option("M", "中号(M)"));
    EXPECT_TRUE(_term_may_lead_option("l", " L "));
    EXPECT_TRUE(_term_may_lead_option("L", ""));
    EXPECT_FALSE(_term_may_lead_option("否", "否"));
    EXPECT_FALSE(_option_fits_term("Y/N", "Y", "是"));
    EXPECT_TRUE(_option_fits_term("L码", "L", "L"));
    // A pick checked against its target accepts the letter-led option.
    EXPECT_TRUE(_ant_select_choice_matches_target("L码", "L"));
    EXPECT_FALSE(_ant_select_choice_matches_target("XL", "L"));
}

TEST(OptionText, PlaceholderWording) {
    // From an input: anything holding 请 is placeholder text.
    EXPECT_TRUE(_is_select_placeholder_text("请选择 发货地"));
    EXPECT_TRUE(_is_select_placeholder_text("  "));
    EXPECT_TRUE(_is_select_placeholder_text("Please Select one"));
    EXPECT_TRUE(_is_select_placeholder_text("请输入"));
    EXPECT_FALSE(_is_select_placeholder_text("棉"));
    // A selection item: only the exact wording.
    EXPECT_TRUE(is_placeholder_selection_text("PLEASE select"));
    EXPECT_TRUE(is_placeholder_selection_text(" 请选择 "));
    EXPECT_FALSE(is_placeholder_selection_text("请选择发货地"));
    // The chosen-label rule.
    EXPECT_TRUE(is_chosen_label_text("请选择发货地"));
    EXPECT_FALSE(is_chosen_label_text("请选择"));
    EXPECT_FALSE(is_chosen_label_text("-- please select --"));
}

TEST(OptionText, KeywordSplitting) {
    EXPECT_EQ(split_option_keywords({"Cotton，棉, cotton"}), (Terms{"Cotton", "棉"}));
    EXPECT_EQ(split_option_keywords({" , ", ""}), Terms{});
    EXPECT_EQ(split_option_keywords({"a", "b,A"}), (Terms{"a", "b"}));
}

TEST(OptionText, ShortSearchTerm) {
    EXPECT_EQ(_short_attr_search_term("无(None)"), "无");
    EXPECT_EQ(_short_attr_search_term("棉(Cotton)"), "棉");
    EXPECT_EQ(_short_attr_search_term("Polyester(Fiber)"), "Fiber");
    EXPECT_EQ(_short_attr_search_term("averyveryverylongkeyword"), "averyveryver");
    EXPECT_EQ(_short_attr_search_term(" Cotton "), "Cotton");
}

TEST(OptionText, CheckboxScores) {
    struct Case {
        const char* text;
        const char* kw;
        int score;
    } cases[] = {
        {"36-38", "37", 95},       {"39-41", "37", 0},        {"EU 37.5", "尺码37", 85},
        {"38", "尺码37", 0},        {"One Size", "onesize", 100}, {"36 ~ 38", "37", 95},
        {"5", "5.0", 85},          {"", "x", 0},              {"x", " ", 0},
        {"S", "M", 0},             {"3.5码", "3.5", 100},      {"12.5 cm", "尺寸12.50", 85},
    };
    for (const auto& c : cases) EXPECT_EQ(_score_checkbox_option_match(c.text, c.kw), c.score) << c.text << " / " << c.kw;
}

TEST(OptionText, XPathLiteral) {
    EXPECT_EQ(xpath_literal("制造商"), "'制造商'");
    EXPECT_EQ(xpath_literal("it's"), "\"it's\"");
    EXPECT_EQ(xpath_literal("a'b\"c"), "concat('a', \"'\", 'b\"c')");
    EXPECT_EQ(xpath_literal("'\""), "concat(\"'\", '\"')");
}
