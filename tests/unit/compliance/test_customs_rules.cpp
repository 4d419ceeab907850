// Customs rules and the customs label rules without a browser: the stored list with its aliases
// and retention, the rule choice, the option vocabulary, label cleaning and scoring, search
// needles, the page scripts' score and "filled" twins, and the element pick's keyword rules.
#include "compliance/compliance_module.h"
#include "compliance/customs_fields.h"
#include "compliance/customs_picks.h"
#include "compliance/customs_rules.h"
#include "foundation/json_util.h"
#include "foundation/mapping_rule_ttl.h"
#include "foundation/option_text.h"
#include "unit/compliance/customs_label_cases.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace quorrel;
using namespace quorrel::compliance;
using quorrel::engine::test::TestEngine;
namespace ttl = quorrel::mapping_rule_ttl;

namespace {

// Noon local time on 2025-03-10. Rule ages in the retention test are measured from this moment,
// and the stamp expected on an unstamped rule, 2025-03-10T12:00:00, is this value written out, so
// changing it means changing those dates too.
ttl::LocalTime fixed_now() {
    using namespace std::chrono;
    return local_days{year{2025} / 3 / 10} + hours{12};
}

// The clock is replaced through a free function, so the replacement would outlast a test. The
// label and pick tests further down don't read rule ages and use plain TEST instead.
class CustomsRulesTest : public ::testing::Test {
protected:
    void SetUp() override { ttl::set_now_function(fixed_now); }
    // An empty function takes the fixed clock out again, so later tests in the same process don't
    // run in March 2025.
    void TearDown() override { ttl::set_now_function({}); }
};

// Rule lists are stored as JSON text, so they are parsed before comparing and key order or spacing
// can't matter. A missing key or unreadable text gives a null value, which never equals an
// expected list.
Json parsed_setting(const Json& cfg, const char* key) {
    auto p = json::parse(cfg.value(key, std::string()));
    return p ? *p : Json();
}

// Plain "title|option" lines, cut-off JSON, a lone object and an array without any object in it
// all have to give an empty array, not null and not an exception.
TEST_F(CustomsRulesTest, StoredTextThatHoldsNoRulesReadsEmpty) {
    for (const char* text : {"[]", "", "   ", "头的种类|圆头\n材质|棉", "[{\"title\": \"x\"", "{\"title\": \"x\"}", "[1, \"a\", null]"})
        EXPECT_EQ(CustomsRules::_parse_customs_supervision_rules(text), Json::array()) << text;
}

TEST_F(CustomsRulesTest, AliasesTextValuesAndCarriedFields) {
    // The blank title drops its whole entry, while a missing or non-text option only becomes "".
    // In the fourth entry the number 5 and the array are passed over, so the aliases supply 颜色 and
    // 蓝.
    const Json list = Json::array({
        {{"label", " 适用对象 "}, {"选项", "其他"}},
        {{"title", ""}, {"option", "dropped: no title"}},
        {{"属性名", "材质"}, {"value", "棉"}, {"unit", "kg"}, {"locked", 1}, {"created_at", "2025-03-09T10:00:00"}},
        {{"title", 5}, {"label", "颜色"}, {"option", Json::array({"红"})}, {"选项", "蓝"}},  // non-text reads as absent
        {{"title", "尺寸"}, {"option", 7}, {"created_at", ""}, {"extra", true}},
    });
    // Input order is kept. The unit and extra keys disappear, locked 1 becomes true and an empty
    // created_at is left out. Defaults for locked and created_at are not filled in here; the
    // storage load does that.
    const Json want = Json::array({
        {{"title", "适用对象"}, {"option", "其他"}},
        {{"title", "材质"}, {"option", "棉"}, {"locked", true}, {"created_at", "2025-03-09T10:00:00"}},
        {{"title", "颜色"}, {"option", "蓝"}},
        {{"title", "尺寸"}, {"option", ""}},
    });
    EXPECT_EQ(CustomsRules::_parse_customs_supervision_rules(list.dump()), want);
}

TEST_F(CustomsRulesTest, RetentionWritesBackOnlyWhenItChangedTheList) {
    // Complete and fresh: nothing is written, the stored text stays as it was.
    const std::string fresh =
        R"([{"title":"头的种类","option":"圆头","locked":false,"created_at":"2025-03-09T10:00:00"}])";
    // The rule is 26 hours old by the fixed clock and already has both locked and created_at, so
    // neither expiry nor stamping has anything to change.
    TestEngine a(Json{{"selected_mode", "full"}, {"customs_supervision_rules", fresh}});
    CustomsRules ra(*a);
    EXPECT_EQ(ra._load_customs_supervision_rules_storage().size(), 1u);
    EXPECT_EQ(a->config["customs_supervision_rules"], fresh);
    // Rewriting identical text would slip past the comparison above; the absent mode-prefixed key
    // shows that no write took place.
    EXPECT_FALSE(a->config.contains("full__customs_supervision_rules"));

    // Expired unlocked rule dropped, locked old one kept, unstamped one stamped: written under both keys.
    const Json stored = Json::array({
        {{"title", "旧规则"}, {"option", "x"}, {"locked", false}, {"created_at", "2025-03-01T08:00:00"}},
        {{"title", "锁定"}, {"option", "y"}, {"locked", true}, {"created_at", "2024-01-01T00:00:00"}},
        {{"title", "新规则"}, {"option", "z"}},
    });
    // Only the plain key is filled at the start, so the full__ key found later must come from the
    // write-back. The first rule is a little over nine days old and expires; the locked one is
    // over a year old and stays.
    TestEngine b(Json{{"selected_mode", "full"}, {"customs_supervision_rules", stored.dump()}});
    CustomsRules rb(*b);
    const Json kept = rb._load_customs_supervision_rules_storage();
    // Stops the test here if the count is wrong, because indexing a const array past its end is
    // undefined.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]["title"], "锁定");
    EXPECT_EQ(kept[1]["created_at"], "2025-03-10T12:00:00");
    EXPECT_EQ(kept[1]["locked"], false);
    for (const char* key : {"customs_supervision_rules", "full__customs_supervision_rules"})
        EXPECT_EQ(parsed_setting(b->config, key), kept) << key;
    const std::string text = b->config["customs_supervision_rules"].get<std::string>();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("新规则"), std::string::npos) << "non-ASCII text is written as it is";
}

TEST_F(CustomsRulesTest, RuleChoice) {
    auto rule = [](const char* t, const char* o) { return Json{{"title", t}, {"option", o}}; };
    struct Case {
        const char* label;
        Json rules;
        std::optional<std::string> option;  // none: no rule
    };
    // A specific option beats a generic one in either order, and a longer title beats a shorter
    // one; list position decides only between equals. With N/A and "" both generic, the later ""
    // is chosen, which still counts as a rule found. A title that merely contains the label, 外观风格
    // for 风格, is no match.
    const Case cases[] = {
        {"适用对象", Json::array({rule("适用对象", "其他(Other)"), rule("适用对象", "成人")}), "成人"},
        {"适用对象", Json::array({rule("适用对象", "成人"), rule("适用对象", "其他(Other)")}), "成人"},
        {"头的种类", Json::array({rule("头的种类", "圆头"), rule("头的种类", "扁头")}), "扁头"},  // equal length: later
        {"材质(Material)", Json::array({rule("材质(Material)", "棉"), rule("材质", "涤纶")}), "棉"},  // longer title
        {"材质(Material)", Json::array({rule("材质", "涤纶"), rule("材质(Material)", "棉")}), "棉"},
        {"适用对象", Json::array({rule("适用对象", "N/A"), rule("适用对象", "")}), ""},  // all generic: later
        {"适用对象", Json::array({Json{{"label", "适用对象"}, {"选项", "儿童"}}}), "儿童"},
        {"风格", Json::array({rule("外观风格", "简约")}), std::nullopt},
        {"", Json::array({rule("适用对象", "成人")}), std::nullopt},
        {"适用对象", Json::array(), std::nullopt},
        {"适用对象", Json::object(), std::nullopt},
    };
    // Presence is compared apart from the text, so a chosen rule with an empty option can't pass
    // for no rule.
    for (const auto& c : cases) {
        auto got = CustomsRules::_best_customs_supervision_rule(c.label, c.rules);
        ASSERT_EQ(got.has_value(), c.option.has_value()) << c.label << " " << c.rules.dump();
        if (got) EXPECT_EQ(CustomsRules::rule_option(*got), *c.option) << c.label << " " << c.rules.dump();
    }
}

TEST_F(CustomsRulesTest, OptionVocabulary) {
    using V = std::vector<std::string>;
    struct OtherCase {
        V keywords;
        bool other_only;
    };
    // Every keyword with text must be generic and at least one must exist: one 棉 spoils the list,
    // and blanks alone don't qualify. "No" is a real answer and must not be read as "NA".
    const OtherCase other[] = {
        {{"其他", "N/A"}, true},
        {{"其他", "棉"}, false},
        {{}, false},
        {{"  ", ""}, false},
        {{"Other"}, true},
        {{"其他(Other)", "N/A (not applicable)", "不适用"}, true},
        {{"Not Applicable"}, true},
        {{"n / a"}, true},
        {{"NA"}, true},
        {{"No"}, false},
    };
    for (const auto& c : other)
        EXPECT_EQ(CustomsRules::_customs_keywords_are_other_only(c.keywords), c.other_only) << ::testing::PrintToString(c.keywords);

    struct YesNoCase {
        const char* label;
        const char* target;
        bool yes_no;
    };
    // Either the label or the target is enough. "Isit" shows that "Is" must stand as a word of its
    // own.
    const YesNoCase yn[] = {
        {"是否手工制作", "", true},       {"Handmade or not", "", true}, {"Is it fragile", "", true},
        {"适用对象", "是(Yes)", true},    {"适用对象", " no", true},     {"适用对象", "成人", false},
        {"Whether battery", "", true},    {"Isit", "", false},
    };
    for (const auto& c : yn) EXPECT_EQ(CustomsRules::_customs_field_is_yes_no(c.label, c.target), c.yes_no) << c.label;

    // An empty option counts as generic here, although blank keywords alone don't make a list
    // other-only.
    for (const char* g : {"", "其他(Other)", "N/A (not applicable)", "不适用", "请选择", "Please Select"})
        EXPECT_TRUE(CustomsRules::_is_generic_customs_pick_option(g)) << g;
    for (const char* s : {"成人", "否(No)", "棉"}) EXPECT_FALSE(CustomsRules::_is_generic_customs_pick_option(s)) << s;

    TestEngine te;
    ComplianceModule module(*te);
    // The module answers the neighbours' question with the shared terms: a yes/no answer gets its synonyms.
    EXPECT_EQ(module._customs_option_match_terms("否(No)"),
              (std::vector<std::string>{"否(No)", "否", "No", "否（No）", "N", "不是", "Non"}));
}

TEST(CustomsLabels, CleaningScoresAndNeedles) {
    EXPECT_EQ(CustomsFields::_customs_clean_field_label(" ** 头的  种类 ：: "), "头的 种类");
    EXPECT_EQ(CustomsFields::_customs_norm_label_text(" 材质（Material ） "), "材质(material)");
    EXPECT_EQ(CustomsFields::short_form("材质（Material）"), "材质（Material）") << "a full-width bracket does not cut";

    struct Case {
        const char* row;
        const char* hint;
        int score;
    };
    // Scoring is not symmetric: row 种类 inside hint 头的种类 gives 85, but the reverse gives -1. A row
    // may run on past the hint only briefly: 颜色x scores 80, 颜色名称全称 is refused.
    const Case cases[] = {
        {"材质(Material)", "材质(Material)", 100}, {"*材质：", "材质", 100},
        {"材质", "材质(Material)", 95},            {"材质(Material)", "材质", 92},
        {"Material(材质)", "材质", 90},            {"头的种类", "种类", -1},
        {"种类", "头的种类", 85},                  {"颜色x", "颜色", 80},
        {"颜色名称全称", "颜色", -1},              {"色", "颜色", 85},
        {"", "材质", -1},                          {"材质", "", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CustomsFields::_customs_label_row_match_score(c.row, c.hint), c.score) << c.row << " / " << c.hint;
        EXPECT_EQ(CustomsFields::_customs_label_row_matches(c.row, c.hint), c.score >= 0) << c.row << " / " << c.hint;
    }

    // Vector equality also fixes the order, from the full label down to the part before the
    // bracket.
    EXPECT_EQ(CustomsFields::_customs_label_search_needles("材质(Material)"),
              (std::vector<std::string>{"材质(Material)", "材质 (Material)", "材质"}));
    // The label already has a space before its bracket, so adding one gives two, and the form
    // without a space is listed too.
    EXPECT_EQ(CustomsFields::_customs_label_search_needles("*适用年龄 (Age)："),
              (std::vector<std::string>{"适用年龄 (Age)", "适用年龄  (Age)", "适用年龄(Age)", "适用年龄"}));
    // A blank label must give no needles, because an empty string is found in any text.
    EXPECT_TRUE(CustomsFields::_customs_label_search_needles("  ").empty());
}

TEST(CustomsLabels, PageScriptTwins) {
    for (const auto& c : compliance::test::page_score_cases())
        EXPECT_EQ(CustomsFields::page_label_score(c.row, c.hint), c.score) << c.row << " / " << c.hint;
    // The three checks have separate expected values because they may judge the same shown text
    // differently; the finder isn't given the placeholder.
    for (const auto& c : compliance::test::filled_cases()) {
        EXPECT_EQ(CustomsFields::finder_counts_filled(c.shown), c.finder) << c.shown;
        EXPECT_EQ(CustomsFields::opener_counts_filled(c.shown, c.placeholder), c.opener) << c.shown;
        EXPECT_EQ(CustomsFields::state_counts_filled(c.shown, c.placeholder), c.state) << c.shown;
    }
}

TEST(CustomsPickRules, KeywordsSearchTermsAndCaps) {
    using V = std::vector<std::string>;
    // The half-width form follows its original, so the later >3岁 is a repeat and drops out. 是(yes)
    // differs from 是(Yes) only in case and drops out as well.
    EXPECT_EQ(CustomsPicks::expand_keywords({"＞3岁", " ", ">3岁", "是（Yes）", "是(yes)"}),
              (V{"＞3岁", ">3岁", "是（Yes）", "是(Yes)"}));
    EXPECT_EQ(CustomsPicks::expand_keywords_normalised_first({"＞3岁", "Other"}), (V{">3岁", "＞3岁", "Other"}));

    struct Term {
        const char* k;
        const char* typed;
    };
    // An age is typed as its bare number, but one with a comparison sign gives no search term, and
    // neither does the 26-letter word.
    const Term terms[] = {
        {"3岁", "3"},          {"5 years", "5"},        {">12岁", ""},   {"＜3岁", ""},
        {"棉(Cotton)", "棉"},  {"Polyester", "Polyester"}, {"abcdefghijklmnopqrstuvwxyz", ""},
        {"", ""},
    };
    for (const auto& t : terms) EXPECT_EQ(CustomsPicks::search_term_for(t.k), t.typed) << t.k;

    EXPECT_DOUBLE_EQ(CustomsPicks::strategy_cap_sec(true, false), 2.0);
    EXPECT_DOUBLE_EQ(CustomsPicks::strategy_cap_sec(true, true), CustomsPicks::CUSTOMS_FIELD_OP_MAX_SEC);
    EXPECT_DOUBLE_EQ(CustomsPicks::strategy_cap_sec(false, false), CustomsPicks::CUSTOMS_FIELD_OP_MAX_SEC);

    // Neither 年龄 within a label nor a plain age as the target is enough by itself, as 建议年龄 with 3岁
    // shows; a target with a comparison sign is.
    EXPECT_TRUE(CustomsPicks::is_age_field("适用年龄", ""));
    EXPECT_TRUE(CustomsPicks::is_age_field("Applicable Age", ""));
    EXPECT_TRUE(CustomsPicks::is_age_field("对象", "＞12岁"));
    EXPECT_FALSE(CustomsPicks::is_age_field("建议年龄", "3岁"));

    EXPECT_EQ(pick_result_from_script(Json{{"ok", true}, {"value", " 圆头 "}, {"skipped", true}, {"reason", "x"}}).value, "圆头");
    // A failure that brings no reason gets "exception", so callers find a reason to report.
    const auto failed = pick_result_from_script(Json{{"ok", false}, {"value", "a"}});
    EXPECT_EQ(failed.reason, "exception");
    EXPECT_FALSE(pick_result_from_script(Json("oops")).ok);
}

}  // namespace
