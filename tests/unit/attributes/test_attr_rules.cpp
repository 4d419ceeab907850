// Attribute mapping rules: the stored forms and their aliases, retention at load, strict and
// loose label matching, the learners, and writing learned settings into the config document.
#include "attributes/attr_form_rows.h"
#include "attributes/attr_rules.h"
#include "foundation/json_util.h"
#include "foundation/mapping_rule_ttl.h"
#include "support/test_env.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace quorrel;
using namespace quorrel::attributes;
using quorrel::engine::test::TestEngine;
namespace fs = std::filesystem;
namespace ttl = quorrel::mapping_rule_ttl;

namespace {

// 2025-03-10 12:00:00 local.
ttl::LocalTime fixed_now() {
    using namespace std::chrono;
    // A fixed clock makes the stamps and the ages of rules exact. Being a local time, it gives the
    // same text in any time zone.
    return local_days{year{2025} / 3 / 10} + hours{12};
}

class AttrRulesTest : public ::testing::Test {
protected:
    // The clock function is shared by the process, so TearDown has to put the real one back for
    // later tests.
    void SetUp() override { ttl::set_now_function(fixed_now); }
    void TearDown() override { ttl::set_now_function({}); }

    std::unique_ptr<TestEngine> make(Json cfg = Json::object(), const std::string& mode = "self") {
        // The mode decides the prefix of the second storage key: in self mode it is
        // self__empty_attr_select_rules.
        cfg["selected_mode"] = mode;
        auto te = std::make_unique<TestEngine>(std::move(cfg));
        return te;
    }
};

TEST_F(AttrRulesTest, LegacyLinesBecomeStampedRecordsUnderBothKeys) {
    // In the old form each line is title|option. The line starting with # and the blank line
    // produce no rule, so four lines give two pairs.
    const std::string legacy = "颜色|红色\n# 备注\n\n材质|棉";
    auto pairs = AttrRules::_parse_empty_attr_rules(legacy);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], (RulePair{"颜色", "红色"}));
    EXPECT_EQ(pairs[1], (RulePair{"材质", "棉"}));

    auto te = make({{"empty_attr_select_rules", legacy}});
    AttrRules rules(**te);
    // Loading also writes: it converts the old lines to records and puts them back into the
    // config. The checks of the config below hold only after this call.
    Json recs = rules._load_empty_attr_rules_storage();
    ASSERT_EQ(recs.size(), 2u);
    for (const auto& r : recs) {
        EXPECT_EQ(r["locked"], false);
        EXPECT_EQ(r["created_at"], "2025-03-10T12:00:00");
    }
    for (const char* key : {"empty_attr_select_rules", "self__empty_attr_select_rules"}) {
        // The list is stored as JSON text inside a string value, so it has to be parsed a second
        // time.
        auto stored = json::parse((*te)->config[key].get<std::string>());
        ASSERT_TRUE(stored && stored->is_array()) << key;
        EXPECT_EQ(stored->size(), 2u);
    }
    // One-line JSON with ", " and ": " separators, non-ASCII kept.
    EXPECT_NE((*te)->config["empty_attr_select_rules"].get<std::string>().find("\"title\": \"颜色\", "), std::string::npos);
}

TEST_F(AttrRulesTest, JsonTitlesWithoutOptionsFallBackToLegacyLines) {
    // The second record uses the Chinese aliases for title and option.
    const std::string text = R"([{"title": "颜色"}, {"标题": "尺寸", "选项": ""}])";
    EXPECT_TRUE(AttrRules::_parse_empty_attr_rules(text).empty());
    auto te = make({{"empty_attr_select_rules", text}});
    AttrRules rules(**te);
    Json recs = rules._load_empty_attr_rules_storage();
    // The pair reading above drops titles without an option, but the storage keeps them so that
    // learning can fill them in later.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1]["title"], "尺寸");
    for (const auto& r : recs) EXPECT_FALSE(AttrRules::_empty_attr_rule_has_pick_value(r));
    // A non-text option makes the JSON reading fall through to the lines.
    EXPECT_TRUE(AttrRules::_parse_empty_attr_rules(R"([{"title": "a", "option": 3}])").empty());
}

TEST_F(AttrRulesTest, AliasesLaterNonEmptyWinsAndZeroIsEmpty) {
    const std::string text =
        R"([{"title": "功率", "value": 3, "数值": 5}, {"title": "长度", "value": 0, "单位": "cm"}, {"标题": "颜色", "选项": "红"}, {"option": "x"}, 7])";
    auto te = make({{"empty_attr_select_rules", text}});
    Json recs = AttrRules(**te)._load_empty_attr_rules_storage();
    // Five entries go in and three come out: the option without a title and the bare number 7 are
    // dropped.
    ASSERT_EQ(recs.size(), 3u);
    // Both keys name the value, so the later 5 replaces 3, and it is stored as text.
    EXPECT_EQ(recs[0]["value"], "5");
    // Zero counts as empty, so no value is kept; the record survives with its unit.
    EXPECT_FALSE(recs[1].contains("value"));
    EXPECT_EQ(recs[1]["unit"], "cm");
    EXPECT_EQ(recs[2]["option"], "红");
    // Text that is not an array gives nothing and writes nothing.
    auto bad = make({{"empty_attr_select_rules", "[not json"}});
    EXPECT_TRUE(AttrRules(**bad)._load_empty_attr_rules_storage().empty());
    // The unreadable text is left in the config, so the user can still repair it.
    EXPECT_EQ((*bad)->config["empty_attr_select_rules"], "[not json");
}

TEST_F(AttrRulesTest, RetentionDropsOldUnlockedKeepsLockedAndUnreadable) {
    // With the clock at 10 March, the first two records are 8 days old, which is past the
    // retention time, and the last is one day old. The lock saves the second. The third has a date
    // that can't be read, so its age is unknown and it is kept.
    Json list = Json::array({
        {{"title", "旧"}, {"option", "a"}, {"locked", false}, {"created_at", "2025-03-02T12:00:00"}},
        {{"title", "锁"}, {"option", "b"}, {"locked", true}, {"created_at", "2025-03-02T12:00:00"}},
        {{"title", "怪"}, {"option", "c"}, {"locked", false}, {"created_at", "yesterday"}},
        {{"title", "新"}, {"option", "d"}, {"locked", false}, {"created_at", "2025-03-09T12:00:00"}},
    });
    // Only the key with the mode prefix is filled, so the load has to read that one, and the plain
    // key checked below can only come from the write-back.
    auto te = make({{"self__empty_attr_select_rules", list.dump()}});
    Json recs = AttrRules(**te)._load_empty_attr_rules_storage();
    std::vector<std::string> titles;
    for (const auto& r : recs) titles.push_back(r["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"锁", "怪", "新"}));
    // The drop was written back under both keys.
    EXPECT_EQ(json::parse((*te)->config["empty_attr_select_rules"].get<std::string>())->size(), 3u);

    // An unchanged list calls no writer.
    int writes = 0;
    // The list was pruned by the load above, so a second pass finds nothing to drop. Writing only
    // on a change spares the config a needless update at each load.
    AttrRules::_mapping_rules_apply_ttl(recs, [&](const Json&) { ++writes; });
    EXPECT_EQ(writes, 0);
}

TEST(AttrRuleMatching, StrictMatchTable) {
    struct Case {
        const char* label;
        const char* title;
        bool want;
    };
    // A strict match needs the whole label, or one whole side of its brackets, to equal the title.
    // A title found inside a longer word doesn't count, so 风格 does not match 外观风格. When both texts
    // have brackets, sharing only the bracketed part isn't enough, as the last row shows.
    const Case cases[] = {
        {"外观风格", "风格", false},     {"风格(Style)", "风格", true},     {"颜色", "颜色(Color)", true},
        {"颜色(Color)", "Color", true},  {"Main Color", "Color", false},    {" 材质（Material）： ", "材质(Material)", true},
        {"材质(Material)", "Material", true}, {"", "x", false},             {"风格", "", false},
        {"产品风格(Style)", "风格(Style)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AttrRules::_attr_rule_label_matches(c.label, c.title), c.want) << c.label << " / " << c.title;
    // Full-width brackets become plain ones, outer blanks and the trailing colon go, and letters
    // are lowered, so labels from different forms compare equal.
    EXPECT_EQ(AttrRules::_normalize_attr_label_match_text(" 材质（Material）： "), "材质(material)");
}

TEST(AttrRuleMatching, LongestTitleWinsFirstOnTies) {
    Json recs = Json::array({{{"title", "材质"}, {"option", "A"}},
                             {{"title", "材质(Material)"}, {"option", "B"}},
                             {{"label", "材质(Material)"}, {"option", "C"}},
                             "not a record"});
    auto best = AttrRules::_best_empty_attr_rule_dict("材质(Material)", recs);
    ASSERT_TRUE(best);
    // Record A also matches, by the part before the bracket, but its title is shorter. B comes
    // before the later record with the same text, and the plain string in the list is skipped.
    EXPECT_EQ((*best)["option"], "B");
    // A label of blanks matches no record, rather than matching an empty title.
    EXPECT_FALSE(AttrRules::_best_empty_attr_rule_dict(" ", recs));

    // Matching against pairs is loose: the title may be a part of the label. Both titles occur in
    // 外观风格, and the longer one wins although it comes second.
    std::vector<RulePair> pairs{{"风格", "A"}, {"外观风格", "B"}};
    EXPECT_EQ(AttrRules::_match_attr_rule_option("外观风格", pairs), "B");
    // The strict match would refuse this label, since 风格 is only its ending.
    EXPECT_EQ(AttrRules::_match_attr_rule_option("产品风格", pairs), "A");
    EXPECT_FALSE(AttrRules::_match_attr_rule_option("颜色", pairs));

    // Records given: only a record with a pick value gives its option; pairs are not consulted.
    Json title_only = Json::array({{{"title", "风格"}}});
    // The pairs would give A for this label, but a title without an option means that nothing was
    // chosen, and that must not be hidden by a looser match.
    EXPECT_FALSE(AttrRules::_pick_required_empty_select_kw("风格", &title_only, &pairs));
    EXPECT_EQ(AttrRules::_pick_required_empty_select_kw("外观风格", nullptr, &pairs), "B");
}

TEST(AttrRuleMatching, LabelTests) {
    EXPECT_TRUE(AttrRules::_is_lining_material_label("衬里材质(Lining Material)"));
    // Case and repeated blanks are ignored.
    EXPECT_TRUE(AttrRules::_is_lining_material_label("LINING  material"));
    // Lining labels contain the material words too, so they have to be excluded here or the two
    // kinds would be treated alike.
    EXPECT_FALSE(AttrRules::_is_material_form_label("衬里材质(Lining Material)"));
    EXPECT_TRUE(AttrRules::_is_material_form_label("材质(Material)"));
    EXPECT_FALSE(AttrRules::_is_material_form_label("材质"));
    EXPECT_TRUE(AttrRules::_is_china_province_attr_label("省份 (CN)"));
    EXPECT_TRUE(AttrRules::_is_china_province_attr_label("中国 省份"));
    // The word for province alone isn't enough; the label must also name China, as CN or 中国.
    EXPECT_FALSE(AttrRules::_is_china_province_attr_label("省份"));
}

TEST_F(AttrRulesTest, OptionLearningCompletesNeverOverwrites) {
    auto te = make({{"empty_attr_select_rules", R"([{"title": "颜色"}, {"title": "尺寸", "option": "大"}])"}});
    AttrRules rules(**te);
    // The calls build on each other, so their order matters. This one has the first flag set and
    // learns nothing, which leaves the title without an option for the next call to fill.
    EXPECT_FALSE(rules._learn_empty_attr_after_auto_select("颜色", "红色", true, false, false));
    EXPECT_TRUE(rules._learn_empty_attr_after_auto_select("颜色", "红色", false, false, false));
    // The rule already holds 大, and a learned option never replaces a stored one.
    EXPECT_FALSE(rules._learn_empty_attr_after_auto_select("尺寸", "小", false, false, false));
    EXPECT_FALSE(rules._learn_empty_attr_after_auto_select("材质(Material)", "棉", false, false, false));
    EXPECT_FALSE(rules._learn_empty_attr_after_auto_select("衬里材质", "棉", false, true, false));
    // No rule has this title, so a new record is added at the end. The material and lining labels
    // before it were refused, which is why it is the third.
    EXPECT_TRUE(rules._learn_empty_attr_after_auto_select("风格", "简约", false, false, false));
    Json recs = rules._load_empty_attr_rules_storage();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0]["option"], "红色");
    EXPECT_EQ(recs[1]["option"], "大");
    EXPECT_EQ(recs[2]["title"], "风格");
    Json stored = *json::parse((*te)->config["empty_attr_select_rules"].get<std::string>());
    // A learned record is stored with empty value and unit keys beside its option.
    EXPECT_EQ(stored[2]["value"], "");
    EXPECT_EQ(stored[2]["unit"], "");
    // The set holds the plain key, without the mode prefix, and names what a later save has to
    // write.
    EXPECT_EQ((*te)->_learned_fields, (std::set<std::string>{"empty_attr_select_rules"}));
    EXPECT_NE((*te)->get_run_log_text().find("📝 已自动学习空属性映射：「风格」→「简约」（已写入配置，可在模板信息中修改）"),
              std::string::npos);
}

TEST_F(AttrRulesTest, NumberLearning) {
    auto te = make({{"empty_attr_select_rules", R"([{"title": "长度", "option": "x"}])"}});
    AttrRules rules(**te);
    EXPECT_FALSE(rules._learn_empty_attr_numeric_unit_mapping("功率", "3", "W", true, true, false));
    // An empty number is learned as 1, so the unit is not lost; the stored value is checked below.
    EXPECT_TRUE(rules._learn_empty_attr_numeric_unit_mapping("功率", "", "W", false, false, false));
    // An option-only rule gains the value and unit.
    EXPECT_TRUE(rules._learn_empty_attr_numeric_unit_mapping("长度", "10", "cm", false, false, false));
    // A rule value that was used is never learned again.
    EXPECT_FALSE(rules._learn_empty_attr_numeric_unit_mapping("长度", "20", "mm", true, true, false));
    // The existing rule was completed in place and keeps its option, so it is still first. The new
    // title follows it.
    Json recs = rules._load_empty_attr_rules_storage();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0]["value"], "10");
    EXPECT_EQ(recs[0]["unit"], "cm");
    EXPECT_EQ(recs[0]["option"], "x");
    EXPECT_EQ(recs[1]["title"], "功率");
    EXPECT_EQ(recs[1]["value"], "1");
    EXPECT_EQ(recs[1]["unit"], "W");
    EXPECT_NE((*te)->get_run_log_text().find("📝 已自动学习数值/单位映射：「功率」（数值:1 单位:W；可在模板信息中修改）"),
              std::string::npos);
}

TEST_F(AttrRulesTest, AttributeScopeOfAStep) {
    // A known scope decides by itself, whatever its case or outer blanks. An empty one depends on
    // the mode: self looks only at the required attributes, full at the required and the other
    // ones. An unknown scope in haituo mode also takes both.
    const std::string req = "//div[contains(@class,'required-attrs')]";
    const std::string both = "(//div[contains(@class,'required-attrs')] | //div[contains(@class,'other-attrs')])";
    struct Case {
        const char* mode;
        const char* scope;
        std::string want;
    };
    const Case cases[] = {
        {"full", "Required_Only", req},
        {"self", "", req},
        {"full", "", both},
        {"haituo", "whatever", both},
        {"self", "required_other_attrs", both},
        {"self", " PRODUCT_ATTRS ", "//div[contains(@class,'product-attrs')]"},
    };
    for (const auto& c : cases) {
        auto te = make(Json::object(), c.mode);
        AttrFormRows rows(**te);
        EXPECT_EQ(rows._attr_container_xpath_for_loop({{"attr_fill_scope", c.scope}}), c.want) << c.mode << " " << c.scope;
    }
}

class AttrPersistTest : public AttrRulesTest {
protected:
    quorrel::test::TempDir dir;
    // The name has non-ASCII characters, so the tests also cover how such a path is opened and how
    // it appears in the log.
    fs::path doc_path() const { return dir.path() / "config_测试.json"; }
    void write_doc(const Json& doc) {
        // The temporary stream closes at the end of the statement, so the document is complete on
        // disk before the engine reads it.
        std::ofstream(doc_path()) << doc.dump(2);
    }
};

TEST_F(AttrPersistTest, WritesOnlyTheModeLearnedFieldsAndKeepsTheSet) {
    // The second profile and the unrelated stock setting are there to show that a save touches
    // only the learned field of the current mode. The extra key in shared is obsolete and should
    // be removed on the way.
    Json doc{{"_config_name", "测试"},
             {"active_mode", "self"},
             {"shared", {{"erp_base_url", "x"}, {"smart_category_keep_custom_attrs", true}}},
             {"profiles", {{"self", {{"unified_stock", "5"}}}, {"full", {{"empty_attr_select_rules", "keep"}}}}}};
    write_doc(doc);
    auto te = make();
    (*te)->_config_persist_path = doc_path().string();
    AttrRules rules(**te);
    // The last flag asks for the rule to be saved at once; the earlier tests pass false and stay
    // in memory. The path must be bound before this call, or the save could only log a warning.
    ASSERT_TRUE(rules._learn_empty_attr_after_auto_select("颜色", "红色", false, false, true));
    auto saved = json::read_file(doc_path());
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["profiles"]["full"], doc["profiles"]["full"]);
    EXPECT_EQ((*saved)["shared"], Json({{"erp_base_url", "x"}}));  // cleaned of the obsolete key
    EXPECT_EQ((*saved)["profiles"]["self"]["unified_stock"], "5");
    // The stamp comes from the fixed clock, so it can be compared exactly.
    EXPECT_EQ((*saved)["profiles"]["self"]["_saved_at"], "2025-03-10T12:00:00");
    auto rules_text = (*saved)["profiles"]["self"]["empty_attr_select_rules"].get<std::string>();
    EXPECT_EQ(json::parse(rules_text)->at(0)["option"], "红色");
    // On disk the rules sit under the plain key inside the mode's profile, while the config in
    // memory has the prefixed key. Both must hold the same text.
    EXPECT_EQ((*te)->config["self__empty_attr_select_rules"], rules_text);
    // The field stays in the set after a save, so the next save writes it again.
    EXPECT_EQ((*te)->_learned_fields.count("empty_attr_select_rules"), 1u);
    EXPECT_FALSE(fs::exists(doc_path().string() + ".tmp"));
    EXPECT_NE((*te)->get_run_log_text().find("💾 已自动保存学习映射到 config_测试.json（empty_attr_select_rules）"),
              std::string::npos);
}

TEST_F(AttrPersistTest, TheThreeWarningsKeepMemory) {
    // One engine goes through three failures in turn, each step removing the cause of the one
    // before: no path, then no file, then a file that isn't JSON. The field is marked as learned
    // by hand, so that the flush has something to save.
    auto te = make();
    (*te)->_learned_fields.insert("empty_attr_select_rules");
    (*te)->config["empty_attr_select_rules"] = "[]";
    AttrRules rules(**te);
    rules._flush_learned_fields_to_disk();
    EXPECT_TRUE(te->logs.has("⚠️ 无法保存学习映射：未绑定配置文件路径（请用「保存当前配置」手动保存）"));

    (*te)->_config_persist_path = doc_path().string();
    rules._flush_learned_fields_to_disk();
    EXPECT_TRUE(te->logs.has("⚠️ 无法保存学习映射：配置文件不存在 " + doc_path().string()));

    std::ofstream(doc_path()) << "[config archive text, not a JSON object";
    rules._flush_learned_fields_to_disk();
    // The message ends with the details of the error, so only its fixed beginning is compared.
    EXPECT_TRUE(te->logs.contains("⚠️ 自动保存学习映射到配置文件失败（已保留内存，不影响填选）: "));
    std::ifstream in(doc_path());
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A document that can't be parsed must stay as it was, since overwriting it would destroy
    // whatever the user keeps there.
    EXPECT_EQ(kept, "[config archive text, not a JSON object");
    // The field is still marked after three failed saves, so a later flush can try again.
    EXPECT_EQ((*te)->_learned_fields.size(), 1u);
}

}  // namespace
