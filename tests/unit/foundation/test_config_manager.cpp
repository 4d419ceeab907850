/*
 * Runs ConfigManager against real files in a temporary directory and checks it from two sides: the
 * JSON it holds and returns, and the text it writes to the diagnostic log. The fixture points the
 * log at a file beside the settings file, so a test can search it after a call. The log grows
 * through a test, so the loops over cases clear it first; otherwise a line logged by an earlier
 * case could satisfy a later check. Failure tests also compare memory and the file on disk,
 * because a failed call must leave them in a known state.
 */
#include "foundation/config_manager.h"
#include "foundation/diag_log.h"
#include "foundation/text_util.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quorrel;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as stored, which the byte-for-byte comparisons rely on. A file that
// does not exist reads as an empty string, not as an error.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next line runs.
void write_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

class ConfigManagerTest : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are initialised from it, and members are
    // initialised in order of declaration.
    test::TempDir tmp;
    fs::path log_file = tmp / "diag.log";
    fs::path file = tmp / "settings.json";
    void SetUp() override { diag::set_log_file(log_file); }
    // Runs before the fixture's members are destroyed, so the logger no longer points into tmp
    // when tmp goes.
    void TearDown() override { diag::set_log_file({}); }
    std::string log() const { return read_text(log_file); }
    // Forgets what was logged so far.
    void reset_log() {
        // The logger lets go of the file before it is removed and is then pointed at the same path
        // again, so later entries start from an empty log.
        diag::set_log_file({});
        fs::remove(log_file);
        diag::set_log_file(log_file);
    }
};

}  // namespace

TEST_F(ConfigManagerTest, SaveAndLoadRoundTrip) {
    ConfigManager manager(file);
    EXPECT_NE(log().find("[INFO] 配置管理器初始化完成，配置文件: " + file.string()), std::string::npos);
    EXPECT_EQ(manager.config(), Json::object());

    Json settings = {{"shop_name", "小店"}, {"product_count", 5}, {"exchange_rate", 7.2}};
    ASSERT_TRUE(manager.save(settings));
    // The time stamp lands in the caller's own object, after the existing keys.
    ASSERT_TRUE(settings.contains("_saved_at"));
    const std::string saved_at = settings["_saved_at"];
    // The fraction is optional in this pattern; the next check rules out a fraction of six zeros,
    // so a time on the whole second must be written without one.
    EXPECT_TRUE(text::regex_full_match(saved_at, R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?)")) << saved_at;
    EXPECT_FALSE(text::regex_full_match(saved_at, R"(.*\.000000)"));
    // Memory holds the stamped object, so the manager's config includes _saved_at as well as the
    // caller's keys.
    EXPECT_EQ(manager.config(), settings);
    EXPECT_NE(log().find("[INFO] 配置已保存到 " + file.string()), std::string::npos);

    // UTF-8 kept, indent 2, key order kept.
    EXPECT_EQ(read_text(file), "{\n  \"shop_name\": \"小店\",\n  \"product_count\": 5,\n  \"exchange_rate\": 7.2,\n"
                               "  \"_saved_at\": \"" + saved_at + "\"\n}\n");

    ConfigManager other(file);
    Json loaded = other.load();
    // Comparing the dumps also checks key order and the way numbers are written.
    EXPECT_EQ(loaded.dump(), settings.dump());
    EXPECT_EQ(other.config(), loaded);
    // Characters 0-9 are the date and 11-18 the time; the T at index 10 becomes a space.
    // 2025-10-28T14:03:09.250000 would show as 2025-10-28 14:03:09, and the line break in the
    // search below proves that no fraction follows.
    const std::string shown = saved_at.substr(0, 10) + " " + saved_at.substr(11, 8);
    EXPECT_NE(log().find("[INFO] 配置已从 " + file.string() + " 加载"), std::string::npos);
    EXPECT_NE(log().find("[INFO] 配置保存时间: " + shown + "\n"), std::string::npos) << log();
}

TEST_F(ConfigManagerTest, LoadFailuresGiveAnEmptyObject) {
    // An absent content means no file is created, while an empty string creates an empty file; the
    // two are logged differently. The last field marks the cases where load returns an empty
    // object and yet the manager's memory takes over what the file held.
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        const char* logged;
        bool memory_takes_content;
    };
    // The two _saved_at cases are valid JSON objects, so their content reaches memory and only the
    // time stamp is at fault. In the others there is no usable object, and memory stays as it was.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, "[WARNING] 配置文件不存在: ", false},
        {"bad JSON", R"({"shop_name": "a", "api_key": SECRET-IN-FILE})", "[ERROR] 加载配置失败: ", false},
        {"empty file", "", "[ERROR] 加载配置失败: ", false},
        {"not an object", R"(["a"])", "[ERROR] 加载配置失败: ", false},
        {"bad _saved_at", R"({"shop_name": "a", "_saved_at": "yesterday"})", "[ERROR] 加载配置失败: ", true},
        {"_saved_at not a text", R"({"shop_name": "a", "_saved_at": 5})", "[ERROR] 加载配置失败: ", true},
        {"nested too deep", R"({"shop_name": )" + test::nested_json_arrays(80000) + "}",
         "[ERROR] 加载配置失败: JSON 嵌套超过", false},
    };
    for (const auto& c : cases) {
        reset_log();
        const fs::path f = tmp / (std::string(c.name) + ".json");
        if (c.content) write_text(f, *c.content);
        ConfigManager manager(f);
        // A marker that tells whether load replaced the memory: it is gone if the file's content
        // was taken and still there if not.
        manager.set("before", 1);
        EXPECT_EQ(manager.load(), Json::object()) << c.name;
        EXPECT_NE(log().find(c.logged), std::string::npos) << c.name << "\n" << log();
        // Only the bad JSON case holds this text, right where parsing breaks. The logged error
        // must not quote the file, since settings can contain keys.
        EXPECT_EQ(log().find("SECRET-IN-FILE"), std::string::npos) << c.name;
        if (c.memory_takes_content) {
            EXPECT_EQ(manager.get("shop_name"), "a") << c.name;
            EXPECT_FALSE(manager.config().contains("before")) << c.name;
        } else {
            EXPECT_EQ(manager.config(), Json({{"before", 1}})) << c.name;
        }
        if (c.content) EXPECT_EQ(read_text(f), *c.content) << c.name << ": load never writes";
    }
}

TEST_F(ConfigManagerTest, SavedTimeInOtherIsoForms) {
    // Pairs of stored text and the time shown in the log. An offset is dropped, not converted:
    // 14:03:09.250+08:00 shows as 14:03:09. A date alone shows midnight.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2025-10-28T14:03:09", "2025-10-28 14:03:09"},
        {"2025-10-28T14:03:09.250+08:00", "2025-10-28 14:03:09"},
        {"2025-10-28", "2025-10-28 00:00:00"},
        {"20251028T140309Z", "2025-10-28 14:03:09"},
    };
    for (const auto& [stored, shown] : cases) {
        reset_log();
        write_text(file, Json({{"_saved_at", stored}}).dump());
        ConfigManager manager(file);
        // Only the log line is reformatted; the loaded value stays exactly as stored.
        EXPECT_EQ(manager.load()["_saved_at"], stored);
        EXPECT_NE(log().find("配置保存时间: " + shown + "\n"), std::string::npos) << stored << "\n" << log();
    }
}

TEST_F(ConfigManagerTest, SaveFailuresReportFalseAndKeepTheOldFile) {
    write_text(file, "{\"old\": true}\n");
    // The directory loses write permission but settings.json does not. Save therefore fails here
    // only because it needs to create or replace an entry in the directory; writing straight into
    // the existing file would succeed.
    fs::permissions(tmp.path(), fs::perms::owner_read | fs::perms::owner_exec);
    ConfigManager manager(file);
    Json settings = {{"shop_name", "x"}};
    bool saved = manager.save(settings);
    // Restored before the first check, so a failing check cannot leave the directory read-only.
    fs::permissions(tmp.path(), fs::perms::owner_all);
    if (::geteuid() != 0) {  // root writes anyway
        EXPECT_FALSE(saved);
        EXPECT_NE(log().find("[ERROR] 保存配置失败: "), std::string::npos);
        EXPECT_EQ(read_text(file), "{\"old\": true}\n");
        // Empty for two reasons: the constructor does not read an existing file, and a failed save
        // does not put the new settings in memory.
        EXPECT_EQ(manager.config(), Json::object());
    }

    // A parent that is a file cannot hold the settings file.
    ConfigManager blocked(file / "inner.json");
    Json other = {{"a", 1}};
    EXPECT_FALSE(blocked.save(other));
    // An array has no place for the _saved_at key, so save must answer false instead of throwing.
    Json not_an_object = Json::array({1});
    EXPECT_FALSE(manager.save(not_an_object));
    EXPECT_NE(log().find("[ERROR] 保存配置失败: "), std::string::npos);
}

TEST_F(ConfigManagerTest, ValidateNamesMissingSettingsInOrder) {
    const Json complete = {{"shop_name", "店"},
                           {"product_category", "类"},
                           {"attribute_template", "A"},
                           {"service_template", "S"},
                           {"shipping_template", "T"}};
    // Changes are laid over the complete settings; missing lists the display names expected back,
    // in the order validate checks them, whatever the order of the keys.
    struct Case {
        Json changes;
        std::vector<std::string> missing;
    };
    // Null, blank text, false, 0 and an empty array count as missing. The blank text includes an
    // ideographic space, so trimming must know more than ASCII. The number 5 counts as present:
    // validate asks for a value, not for a type.
    const std::vector<Case> cases = {
        {Json::object(), {}},
        {{{"shop_name", nullptr}}, {"店铺名称"}},
        {{{"product_category", " \u3000\t"}, {"shipping_template", false}}, {"产品分类", "运费模板"}},
        {{{"attribute_template", 0}, {"service_template", Json::array()}}, {"属性信息模板", "服务模板"}},
        {{{"shop_name", 5}}, {}},
    };
    for (const auto& c : cases) {
        reset_log();
        ConfigManager manager(file);
        Json settings = complete;
        // Update stores a null as the key's value; it does not remove the key as a merge patch
        // would.
        settings.update(c.changes);
        manager.import_from_dict(settings);
        auto [ok, missing] = manager.validate();
        EXPECT_EQ(ok, c.missing.empty()) << c.changes.dump();
        EXPECT_EQ(missing, c.missing) << c.changes.dump();
        if (ok) EXPECT_NE(log().find("[INFO] 配置验证通过"), std::string::npos);
        else EXPECT_NE(log().find("[WARNING] 配置验证失败，缺失字段: " + text::join(c.missing, ", ") + "\n"),
                       std::string::npos) << log();
    }
    ConfigManager empty(file);
    EXPECT_EQ(empty.validate().second,
              (std::vector<std::string>{"店铺名称", "产品分类", "属性信息模板", "服务模板", "运费模板"}));
}

TEST_F(ConfigManagerTest, InMemoryOperations) {
    ConfigManager manager(file);
    EXPECT_EQ(manager.get("missing"), nullptr);
    EXPECT_EQ(manager.get("missing", 3), 3);
    manager.set("k", nullptr);
    EXPECT_EQ(manager.get("k", 3), nullptr);  // a present null is a value
    manager.set("k", "v");

    // The export is a copy: changing it must not reach the manager. The import below is checked
    // the same way from the other side, by changing the source afterwards.
    Json exported = manager.export_to_dict();
    exported["k"] = "changed";
    EXPECT_EQ(manager.get("k"), "v");

    Json source = {{"a", 1}};
    manager.import_from_dict(source);
    source["a"] = 2;
    EXPECT_EQ(manager.config(), Json({{"a", 1}}));
    EXPECT_NE(log().find("[INFO] 配置已从字典导入"), std::string::npos);

    manager.clear();
    EXPECT_EQ(manager.config(), Json::object());
    EXPECT_NE(log().find("[INFO] 配置已清空"), std::string::npos);
    EXPECT_FALSE(fs::exists(file));  // only save writes
}

TEST_F(ConfigManagerTest, SummaryShowsValuesOrTheirDefaults) {
    ConfigManager manager(file);
    std::ostringstream defaults;
    manager.print_summary(defaults);
    const std::string rule(60, '=');
    // Fragments in the order they are printed, with the labels left out, so a label can be
    // reworded without touching this list.
    const std::vector<std::string> expected = {
        rule,           "【基本信息】", "（未配置）", "（未配置）", ": 10\n", ": 1\n", "【模板信息】", "（未配置）",
        "（未配置）",   "（未配置）",   "【价格信息】", ": 7.1%\n", ": 30%\n", ": 50%\n", ": 普货\n", "【高级设置】",
        "✅ 启用",      "保存并移入待发布", rule};
    // The search resumes behind the previous match, so repeated fragments need separate
    // occurrences: the two unset marks under the first heading cannot both match one line. It also
    // makes the closing rule a second one, not the first found again.
    size_t pos = 0;
    for (const auto& fragment : expected) {
        size_t found = defaults.str().find(fragment, pos);
        ASSERT_NE(found, std::string::npos) << fragment << "\n" << defaults.str();
        pos = found + fragment.size();
    }

    // Here the order is not checked, only that set values replace their defaults; 35.5 must keep
    // its fraction.
    manager.import_from_dict({{"shop_name", "小店"}, {"profit_rate", 35.5}, {"deepseek_enabled", false},
                              {"publish_mode", "仅保存"}});
    std::ostringstream set;
    manager.print_summary(set);
    for (const char* fragment : {"小店", ": 35.5%", "❌ 禁用", "仅保存"})
        EXPECT_NE(set.str().find(fragment), std::string::npos) << fragment;
}

TEST_F(ConfigManagerTest, SelfTestWorksOnItsOwnFile) {
    std::ostringstream out;
    EXPECT_TRUE(run_config_manager_self_test(out, tmp.path()));
    EXPECT_EQ(out.str().find("❌"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("✅ 配置验证通过"), std::string::npos);
    // The log is the only entry allowed to remain, so the self-test has to delete the files it
    // created in the directory.
    for (const auto& entry : fs::directory_iterator(tmp.path()))
        EXPECT_EQ(entry.path(), log_file) << "left behind: " << entry.path();
}
