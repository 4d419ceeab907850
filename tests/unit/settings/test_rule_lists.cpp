// The rule lists as data: reading the three text forms, retention with its write-back, the row
// texts, what counts as unreadable text, and the backup files of replaced text.
#include "foundation/mapping_rule_ttl.h"
#include "settings_pages/rule_lists.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace quorrel::settings_pages;
namespace ttl = quorrel::mapping_rule_ttl;
using quorrel::test::TempDir;

namespace {

// Noon on 10 June 2026, local time. The ages, the created_at stamps and the backup file names
// expected below all follow from this moment, so moving it means changing them too.
ttl::LocalTime fixed_now() {
    using namespace std::chrono;
    return local_days{year{2026} / 6 / 10} + hours{12};
}

class RuleLists : public ::testing::Test {
protected:
    // The clock is set through a free function and not through the store, so it outlives the
    // fixture object. TearDown has to clear it, or later tests in the same process would still run
    // on the fixed time.
    void SetUp() override { ttl::set_now_function(fixed_now); }
    void TearDown() override { ttl::set_now_function({}); }

    app::SettingsModel model;
    // Built from model, so it must stay declared after it: members are initialised in the order of
    // declaration.
    RuleListStore store{model};

    // Puts raw text into the setting without going through the store, which lets a test plant
    // broken JSON or the old line forms.
    void set(RuleList list, const std::string& text) {
        model.get_string_var(RuleListStore::setting_name(list, "self"))->set_text(text);
    }
    // Dereferences and parses without a check, so it suits only lists whose setting holds valid
    // JSON by then.
    Json stored(RuleList list) { return Json::parse(*store.stored_text(list, "self")); }
};

}  // namespace

TEST_F(RuleLists, RetentionDropsExpiredUnlockedRulesAndWritesBack) {
    set(RuleList::Customs, R"([{"title":"旧","option":"a","locked":false,"created_at":"2026-06-02T11:00:00"},)"
                           R"({"title":"锁","option":"b","locked":true,"created_at":"2025-01-01T00:00:00"},)"
                           R"({"title":"无日期","option":"c"},)"
                           R"({"title":"新","option":"d","locked":false,"created_at":"2026-06-08T09:00:00"},)"
                           R"("not a record"])");
    // Of five entries three remain. 旧 is eight days old and unlocked, so it goes, and so does the
    // bare string. 锁 is far older but locked, 新 is two days old, and 无日期 has no age yet and gets
    // the current time.
    const Json drawn = store.read(RuleList::Customs, "self");
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0]["title"], "锁");
    EXPECT_EQ(drawn[1]["created_at"], "2026-06-10T12:00:00") << "an undated record is stamped at its first drawing";
    EXPECT_EQ(drawn[1]["locked"], false);
    EXPECT_EQ(stored(RuleList::Customs), drawn) << "the purged list is written back";

    // Without retention the records come as stored; a list that needs no change is not rewritten.
    const std::string before = *store.stored_text(RuleList::Customs, "self");
    // Equal to drawn only because the read above has already purged and stamped the stored list.
    EXPECT_EQ(store.read(RuleList::Customs, "self", false), drawn);
    store.read(RuleList::Customs, "self");
    EXPECT_EQ(*store.stored_text(RuleList::Customs, "self"), before);
}

TEST_F(RuleLists, LegacyAttributeLinesConvertAtFirstDrawing) {
    set(RuleList::EmptyAttr, "表盘直径|mm\n认证");
    const Json drawn = store.read(RuleList::EmptyAttr, "self");
    // The second line has no | and yields no record. The first splits into title and option, and
    // the other fields get their defaults: blank value and unit, unlocked, stamped with the
    // current time.
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(empty_attr_main_text(drawn[0]), "标题: 表盘直径  →  选项:mm");
    EXPECT_EQ(stored(RuleList::EmptyAttr),
              Json::parse(R"([{"title":"表盘直径","option":"mm","value":"","unit":"","locked":false,)"
                          R"("created_at":"2026-06-10T12:00:00"}])"));
}

TEST_F(RuleLists, TextThatIsNoListReadsEmptyAndStaysUntouched) {
    // Broken JSON is one way to be unreadable; a valid object that is no array is another. The
    // attribute and theme samples that open with a bracket are judged as JSON and not taken for
    // old lines without a |.
    for (const auto& [list, text] : std::vector<std::pair<RuleList, std::string>>{
             {RuleList::Customs, "{broken"},
             {RuleList::Customs, R"({"title":"x"})"},
             {RuleList::EmptyAttr, "[1, 2"},
             {RuleList::VariantTheme, "[oops"},
             {RuleList::VariantTheme, R"([{"title":"x"})"}}) {
        set(list, text);
        EXPECT_TRUE(store.read(list, "self").empty()) << text;
        // Reading such a list gives no rows, and writing that empty result back would destroy the
        // text the user could still repair.
        EXPECT_EQ(*store.stored_text(list, "self"), text) << "drawing never rewrites it";
        EXPECT_TRUE(store.holds_unreadable_text(list, "self")) << text;
    }
    // Blank text and the legacy line forms are readable, even when no line qualifies.
    for (const auto& [list, text] : std::vector<std::pair<RuleList, std::string>>{{RuleList::Customs, "  "},
                                                                                 {RuleList::EmptyAttr, "无竖线的一行"},
                                                                                 {RuleList::VariantTheme, "颜色 Color"},
                                                                                 {RuleList::VariantTheme, "[]"}}) {
        // A line without a | gives no rule but is still the old form, so it must not be reported
        // as unreadable.
        EXPECT_FALSE(is_unreadable_list_text(list, text)) << text;
    }
}

TEST_F(RuleLists, VariantThemeForms) {
    // Of the six lines two qualify. The split is at the first | only, so the third line keeps
    // "Size | 大" as its theme. Comments, blank lines, an empty title and a line without | are
    // skipped.
    EXPECT_EQ(parse_variant_theme_text("颜色|Color\n# 注释|x\n\n尺码 | Size | 大\n|空\n无竖线"),
              Json::parse(R"([{"title":"颜色","theme":"Color"},{"title":"尺码","theme":"Size | 大"}])"));
    // JSON keeps every record as stored, other fields and non-records included.
    EXPECT_EQ(parse_variant_theme_text(R"( [{"label":"颜色","target":"Color","x":1}, 3] )").size(), 2u);
    // A record may carry label instead of title and option instead of theme; the two readers
    // accept these names as well.
    const Json rule = Json::parse(R"({"label":"颜色","option":"Color"})");
    EXPECT_EQ(variant_theme_title(rule), "颜色");
    EXPECT_EQ(variant_theme_target(rule), "Color");

    // Writing stores the list as one line of JSON with non-ASCII kept.
    set(RuleList::VariantTheme, "颜色|Color");
    Json items = store.read(RuleList::VariantTheme, "self");
    items.push_back(Json{{"title", "材质"}, {"theme", "Material"}});
    store.write(RuleList::VariantTheme, "self", items);
    // Compared as text and not as parsed JSON, since escaped characters or added whitespace would
    // parse to the same value.
    EXPECT_EQ(*store.stored_text(RuleList::VariantTheme, "self"),
              R"([{"title":"颜色","theme":"Color"},{"title":"材质","theme":"Material"}])");
}

TEST(RuleListTexts, MainTextsAndMetaHints) {
    struct Case {
        const char* rule;
        std::string main;
        std::string meta;
    };
    // The cases cover an option that is trimmed, a number as value, and a blank option with
    // nothing else to show. A lock replaces the retention hint, and a record without created_at
    // gets the hint without a date.
    const Case cases[] = {
        {R"({"title":"认证","option":" FCC ","value":"","unit":"","locked":false,"created_at":"2026-06-08T09:00:00"})",
         "标题: 认证  →  选项:FCC", "约7天 · 2026-06-08"},
        {R"({"title":"表盘直径","option":"","value":42,"unit":"mm","locked":true,"created_at":"2026-06-08T09:00:00"})",
         "标题: 表盘直径  →  数值:42  单位:mm", "已锁定"},
        {R"({"title":"宽度","option":" ","value":"","unit":""})", "标题: 宽度  →  (仅标题)", "约7天"},
    };
    for (const auto& c : cases) {
        const Json rule = Json::parse(c.rule);
        EXPECT_EQ(empty_attr_main_text(rule), c.main) << c.rule;
        EXPECT_EQ(mapping_meta_hint(rule), c.meta) << c.rule;
    }
    // An empty option is a valid rule here, and its row says what leaving it blank leads to.
    EXPECT_EQ(customs_main_text(Json::parse(R"({"label":"陶瓷涂层","option":""})")),
              "属性: 陶瓷涂层  →  （留空→其他(Other)或首项）");
    EXPECT_EQ(customs_main_text(Json::parse(R"({"title":"适用对象","option":"成人"})")), "属性: 适用对象  →  成人");
}

TEST_F(RuleLists, BackupFilesAreNamedByModeSettingAndTimeAndNeverOverwritten) {
    TempDir dir;
    const fs::path first = rule_backup_path(dir.path(), RuleList::Customs, "full");
    EXPECT_EQ(first.filename().string(), "rule_backup_full__customs_supervision_rules_20260610_120000.txt");
    // ASSERT, because the next path gets its _2 only if this file is really on disk:
    // rule_backup_path looks for a free name and reserves nothing.
    ASSERT_TRUE(write_rule_backup(first, "{broken"));
    const fs::path second = rule_backup_path(dir.path(), RuleList::Customs, "full");
    EXPECT_EQ(second.filename().string(), "rule_backup_full__customs_supervision_rules_20260610_120000_2.txt");
    // An existing file is refused, and the text read back below must still be that of the first
    // write.
    EXPECT_FALSE(write_rule_backup(first, "other"));
    std::ifstream in(first);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "{broken");
    std::string error;
    // The temporary stream closes at the end of the statement, leaving a regular file where the
    // next call needs a folder.
    std::ofstream(dir.path() / "a_file") << "x";
    EXPECT_FALSE(write_rule_backup(dir.path() / "a_file" / "x.txt", "t", &error)) << "a folder that cannot exist";
    EXPECT_FALSE(error.empty());
}
