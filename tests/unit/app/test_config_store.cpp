// The config document store on a temporary folder with scripted answers.
#include "app/config_store.h"
#include "fake_prompter.h"
#include "foundation/config_document_lock.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <regex>
#include <thread>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace quorrel::app;
using quorrel::app::test::FakePrompter;

namespace {

// Creates the parent folders first, so a test can name a file in a folder such as res that does
// not exist yet. Binary mode puts the bytes on disk unchanged, and the temporary stream closes at
// the end of the statement, so the store sees the complete file afterwards.
void write(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Copies the raw bytes through the stream buffer, so line ends and non-ASCII text compare exactly.
// A file that cannot be opened reads as an empty string rather than stopping the test.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Json read_json(const fs::path& p) { return json::parse_or_throw(read(p)); }

// Collects the keys in the order the object iterates them. The key order checks rest on this: Json
// keeps its keys in document order, not sorted.
std::vector<std::string> keys_of(const Json& obj) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : obj.items()) keys.push_back(k);
    return keys;
}

// The mask strips the file type bits, so the result compares directly with values such as 0600.
// The zeroed struct makes a path that stat cannot read come out as 0, which matches no mode
// expected here.
unsigned file_mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Fixture that ties a real store to a settings model, scripted answers and a temporary folder.
// Tests prepare files and settings, call the store, then look at four places for the outcome: the
// return value, the settings table, the files on disk and the captured log lines. GoogleTest
// builds a new fixture for each test, so none of this carries over.
class StoreTest : public ::testing::Test {
protected:
    // The temporary folder itself is the config folder; its res and exe subfolders are where
    // presets are looked for. Neither exists until a test writes into it, so by default there is
    // nothing to seed from.
    StoreTest() : store(model, prompter, ConfigStoreOptions{dir.path(), std::vector<fs::path>{dir / "res", dir / "exe"}}) {
        model.log = [this](const std::string& m, LogLevel l) { logs.emplace_back(m, l); };
    }

    // The settings a built page would have created.
    void build_pages() {
        // Asking for a setting creates it with the given default, and a later call returns the
        // existing one. That is why tests call this before loading: some load paths behave
        // differently for settings that already exist.
        model.get_string_var("theme_name", "default");
        model.get_string_var("step_wait_time", "3");
        for (auto mode : MODE_KEYS) {
            // A mode's settings are named mode, two underscores, key. On save
            // "self__unified_stock" becomes the key "unified_stock" in the "self" profile, while
            // names without such a prefix go to "shared".
            const std::string m(mode);
            model.get_string_var(m + "__unified_stock", "");
            model.get_string_var(m + "__category_selection_index", "1");
            model.get_bool_var(m + "__smart_category_auto", m == "self");
            model.get_string_var(m + "__product_type", "普货");
            model.get_string_var(m + "__detail_optimize_mode", "original");
            model.get_bool_var(m + "__detail_optimize_enabled", true);
            model.get_string_var(m + "__enable_sku_gen", "1");
            // The leading underscore means the name does not start with a mode prefix, so this
            // switch is stored under "shared" although there is one for each mode.
            model.get_bool_var("_" + m + "_sku_gen_check", true);
        }
    }

    // Matches a part of the message, and any level when none is given. The log grows over the
    // whole test, so a line from an earlier load also counts; tests that repeat a message clear
    // the log first.
    bool logged(const std::string& text, std::optional<LogLevel> level = std::nullopt) const {
        for (const auto& [m, l] : logs) {
            if (m.find(text) != std::string::npos && (!level || *level == l)) return true;
        }
        return false;
    }

    // The marker text keeps a setting that does not exist apart from one that holds an empty text,
    // which several migration checks expect.
    std::string value(const std::string& name) const {
        auto v = model.vars.find(name);
        return v ? v->text() : "<missing>";
    }

    // The order of these members matters: they are initialised from top to bottom, and the store
    // is built from the folder, the model and the prompter. They are destroyed in reverse, so
    // those three outlive the store.
    quorrel::test::TempDir dir;
    SettingsModel model;
    FakePrompter prompter;
    ConfigStore store;
    std::vector<std::pair<std::string, LogLevel>> logs;
};

}  // namespace

// ---- Listing and resolving ----

TEST(ConfigFiles, ListNamesFromStems) {
    EXPECT_EQ(_config_list_name_from_stem("bug_config_7"), "bug_7");
    EXPECT_EQ(_config_list_name_from_stem("config_a-b"), "a-b");
    // The default document has no list name derived from its stem, and the prefix has to stand at
    // the very start, so "myconfig_x" is no match although it contains "config_".
    EXPECT_EQ(_config_list_name_from_stem("user_config"), std::nullopt);
    EXPECT_EQ(_config_list_name_from_stem("myconfig_x"), std::nullopt);
}

TEST_F(StoreTest, ListingAndResolving) {
    // The names collide on purpose: config_a.json and config_a.txt both mean "a", bug_config_7.txt
    // and config_bug_7.json both mean "bug_7", and user_config.json and config_default.json both
    // mean "default". The last two files have a wrong stem and a wrong extension.
    for (const char* f : {"user_config.json", "config_b.txt", "config_a.json", "config_a.txt", "bug_config_7.txt",
                          "config_bug_7.json", "config_default.json", "config_中文.json", "other.json",
                          "config_c.yaml"}) {
        write(dir / f, "{}");
    }
    // A folder whose name fits the pattern must not be offered as a document.
    fs::create_directories(dir / "config_folder.json");
    // The ten files shrink to five names: duplicates are merged, the two misfits and the folder
    // are left out, and the result is sorted.
    EXPECT_EQ(store.list_all_configs(), (std::vector<std::string>{"a", "b", "bug_7", "default", "中文"}));

    EXPECT_EQ(store.resolve_config_file(std::nullopt), dir / "user_config.json");
    EXPECT_EQ(store.resolve_config_file(""), dir / "user_config.json");
    // "default" means user_config.json even while a config_default.json exists beside it.
    EXPECT_EQ(store.resolve_config_file("default"), dir / "user_config.json");
    // With both forms on disk the .json file wins over the .txt file; "b" exists as text alone and
    // so resolves to that.
    EXPECT_EQ(store.resolve_config_file("a"), dir / "config_a.json");
    EXPECT_EQ(store.resolve_config_file("b"), dir / "config_b.txt");
    // Here the text archive wins over config_bug_7.json. With no file at all, as for "bug_9", the
    // answer is the path a new document would get: config_, the name and .json.
    EXPECT_EQ(store.resolve_config_file("bug_7"), dir / "bug_config_7.txt");
    EXPECT_EQ(store.resolve_config_file("bug_9"), dir / "config_bug_9.json");
    EXPECT_EQ(store.resolve_config_file("new"), dir / "config_new.json");
    EXPECT_EQ(get_config_path(std::nullopt, dir.path()), dir / "user_config.json");
    EXPECT_EQ(get_config_path("a", dir.path()), dir / "config_a.json");

    fs::remove(dir / "user_config.json");
    fs::remove(dir / "config_default.json");
    // "default" is in the list because a file stands for it; once both candidates are gone the
    // name goes too.
    EXPECT_EQ(store.list_all_configs(), (std::vector<std::string>{"a", "b", "bug_7", "中文"}));
}

// A name without a file is added to the offered values, so the box does not lose what it shows. An
// empty name is replaced by the first entry of the list, here "a".
TEST_F(StoreTest, RefreshListKeepsTheCurrentNameShown) {
    write(dir / "config_a.json", "{}");
    model.current_config_name->set_text("unsaved");
    store.refresh_config_list();
    EXPECT_EQ(store.config_list_values(), (std::vector<std::string>{"a", "unsaved"}));
    model.current_config_name->set_text("");
    store.refresh_config_list();
    EXPECT_EQ(model.current_config_name->text(), "a");
}

// ---- Seeding ----

TEST_F(StoreTest, SeedingTable) {
    // One row of the table. existing_bytes without a value means no user_config.json at all,
    // otherwise a file of that many spaces; from names the folder whose preset should win and is
    // empty when nothing is seeded.
    struct Case {
        const char* name;
        std::optional<size_t> existing_bytes;
        std::vector<std::pair<std::string, std::string>> presets;  // folder -> content
        bool seeded;
        std::string from;
    };
    // The first preset carries its own _config_name, which has to be overwritten where it stands;
    // the second has none, so the key has to be added. The comparison below covers both.
    const std::string preset_res = R"({"_config_name":"新手","active_mode":"full","profiles":{}})";
    const std::string preset_exe = R"({"shared":{"theme_name":"neo"}})";
    const Case cases[] = {
        {"missing", std::nullopt, {{"res", preset_res}}, true, "res"},
        {"20 bytes counts as missing", 20, {{"res", preset_res}}, true, "res"},
        {"21 bytes is kept", 21, {{"res", preset_res}}, false, ""},
        {"unparsable preset is passed over", std::nullopt, {{"res", "{broken"}, {"exe", preset_exe}}, true, "exe"},
        {"no preset", std::nullopt, {}, false, ""},
        {"empty preset", std::nullopt, {{"res", "{}"}}, false, ""},
        {"a list is no document", std::nullopt, {{"res", "[1]"}}, false, ""},
        {"preset nested too deep is passed over", std::nullopt,
         {{"res", R"({"profiles": )" + quorrel::test::nested_json_arrays(90000) + "}"}, {"exe", preset_exe}}, true,
         "exe"},
    };
    // Each row gets its own folder, model and prompter, so a file seeded for one row cannot count
    // as the existing document of the next.
    for (const auto& c : cases) {
        quorrel::test::TempDir d;
        SettingsModel m;
        FakePrompter p;
        ConfigStore s(m, p, ConfigStoreOptions{d / "cfg", std::vector<fs::path>{d / "res", d / "cfg", d / "exe"}});
        fs::create_directories(d / "cfg");
        const fs::path target = d / "cfg" / "user_config.json";
        // The content is blanks in both size rows, so neither is valid JSON and the size alone
        // decides: 20 bytes is replaced by the preset, 21 bytes stays as it is.
        if (c.existing_bytes) write(target, std::string(*c.existing_bytes, ' '));
        for (const auto& [folder, content] : c.presets) write(d / folder / "config_新手快速存档.json", content);

        EXPECT_EQ(s.ensure_default_user_config(), c.seeded) << c.name;
        if (c.seeded) {
            Json doc = read_json(target);
            EXPECT_EQ(doc["_config_name"], Json("default")) << c.name;
            // The expected document is the winning preset with one change, the name. Assigning to
            // a key that exists leaves its position alone, which the key order check below relies
            // on.
            Json expected = Json::parse(c.from == "res" ? preset_res : preset_exe);
            expected["_config_name"] = "default";
            EXPECT_EQ(doc, expected) << c.name;
            EXPECT_EQ(keys_of(doc), keys_of(expected)) << c.name;  // key kept in place
            // Permissions are checked just for a file the seeding created. In the 20-byte row the
            // file was already there, with the mode the test's own write gave it.
            if (!c.existing_bytes) {
                EXPECT_EQ(file_mode(target), 0600u) << c.name;
            }
        } else if (c.existing_bytes) {
            EXPECT_EQ(read(target), std::string(*c.existing_bytes, ' ')) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(target)) << c.name;
        }
        // Seeding runs without asking or telling the user anything, also when no preset is usable.
        EXPECT_TRUE(p.boxes.empty()) << c.name;
    }
}

// The two calls in the order a first start needs: seeding writes user_config.json, and loading
// then finds it. Without the first call the load would return false, as for any document whose
// file does not exist.
TEST_F(StoreTest, FirstStartSeedsAndLoadsTheDefaultDocument) {
    build_pages();
    write(dir / "res" / "config_新手快速存档.json",
          R"({"active_mode":"haituo","profiles":{"haituo":{"unified_stock":"77"}},"shared":{"theme_name":"neo"}})");
    ASSERT_TRUE(store.ensure_default_user_config());
    ASSERT_TRUE(store.load_config());
    EXPECT_EQ(value("haituo__unified_stock"), "77");
    EXPECT_EQ(value("theme_name"), "neo");
    EXPECT_EQ(model.get_active_mode_key(), "haituo");
    EXPECT_TRUE(logged("配置已加载: default", LogLevel::Success));
}

// ---- Loading ----

TEST_F(StoreTest, LoadMigratesProfiles) {
    build_pages();
    // Both flags start with the opposite of what is expected after loading. The document gives
    // "maybe" for both, so a flag that was simply left alone would fail the check: adv_opt_fast
    // has to turn on and plain_flag has to turn off.
    model.get_bool_var("self__adv_opt_fast", false);
    model.get_bool_var("self__plain_flag", true);
    // Created as a text on purpose, so the load has to replace it by a true/false setting. The
    // number setting on the next line is the counterpart: the document holds the text "0.75" for
    // it, which has to arrive as a number.
    model.get_string_var("full__generate_image_video_enabled", "");
    model.vars.get_double_var("self__bg_opacity", 0.5);
    const Json doc = Json::parse(R"({
      "_config_name": "elsewhere",
      "active_mode": "full",
      "shared": {"theme_name": "neo", "not_a_page_setting": "x"},
      "profiles": {
        "self": {
          "category_selection_index": 150,
          "detail_optimize_enabled": false, "detail_optimize_mode": "xiangji",
          "enable_sku_gen": "", "sku_code_gen_mode": "random",
          "empty_attr_select_rules": "颜色|红色\n没有竖线\n材质|",
          "enable_ai_sku_name_edit": "True",
          "pop_sku_variants_enabled": "yes",
          "bg_replace_style": "简洁场景",
          "xiangji_target_language": "eng", "xiangji_source_language": "CHT",
          "template_weight_g": "500",
          "smart_category_keep_custom_attrs": "1",
          "product_type": "热门款",
          "adv_opt_fast": "maybe", "plain_flag": "maybe",
          "page_unknown_key": 12,
          "bg_opacity": "0.75",
          "sku_variant_image_mode": "cutout",
          "_saved_at": "2024-01-01T00:00:00"
        },
        "full": {
          "category_selection_index": "0",
          "xiangji_translate_detail_images": true,
          "enable_sku_gen": "1", "sku_code_gen_mode": "优化原编码",
          "enable_ai_sku_name_edit": "true",
          "pop_sku_variants_enabled": "no",
          "sku_classification_type": "1",
          "generate_image_video_enabled": "on",
          "full_supply_formula_enabled": 1,
          "haituo_supply_formula_enabled": "on",
          "product_attr_fill_mode": "smart", "smart_category_auto": false
        },
        "haituo": {"category_selection_index": "x", "sku_classification_type": "1", "sku_variant_image_max_count": "",
                   "sku_image_max_count": "0"},
        "bogus": {"unified_stock": "1"}
      }
    })");
    write(dir / "config_a.json", doc.dump());
    // When the load fails, the last log line is printed with the failure, since the store reports
    // the cause there and returns just false.
    ASSERT_TRUE(store.load_config("a")) << (logs.empty() ? "" : logs.back().first);

    // shared: every key, bound to a page or not
    EXPECT_EQ(value("theme_name"), "neo");
    EXPECT_EQ(value("not_a_page_setting"), "x");
    // category index
    EXPECT_EQ(value("self__category_selection_index"), "99");
    // Full held "0" and haituo held "x", which is no number; both end up as 1. Self held 150 and
    // was cut to 99.
    EXPECT_EQ(value("full__category_selection_index"), "1");
    EXPECT_EQ(value("haituo__category_selection_index"), "1");
    // detail switch always on; "xiangji" kept only when the switch was on
    EXPECT_TRUE(model.vars.find("self__detail_optimize_enabled")->flag());
    // Self stored "xiangji" with the switch off. The switch is turned on, and the mode falls back
    // to "original" so that the unwanted translation does not come on with it. Full has no mode in
    // the document; its older xiangji_translate_detail_images flag is what gives "xiangji".
    EXPECT_EQ(value("self__detail_optimize_mode"), "original");
    EXPECT_EQ(value("full__detail_optimize_mode"), "xiangji");
    // SKU code switch and mode
    EXPECT_EQ(value("self__enable_sku_gen"), "1");
    // The document holds an empty enable_sku_gen for self, yet the text setting and its check box
    // both end up on. The old code modes "random" and "优化原编码" both become "original".
    EXPECT_TRUE(model.vars.find("_self_sku_gen_check")->flag());
    EXPECT_EQ(value("self__sku_code_gen_mode"), "original");
    EXPECT_EQ(value("full__sku_code_gen_mode"), "original");
    // legacy rule lines
    EXPECT_EQ(Json::parse(value("self__empty_attr_select_rules")),
              Json::parse(R"([{"title":"颜色","option":"红色","value":"","unit":""}])"));
    // switches stored as "1" or ""
    EXPECT_EQ(value("self__enable_ai_sku_name_edit"), "");
    // Self held "True" and ended empty, while full's "true" became "1". The next pair shows that
    // "yes" is stored as "1" and "no" as the empty text.
    EXPECT_EQ(value("full__enable_ai_sku_name_edit"), "1");
    EXPECT_EQ(value("self__pop_sku_variants_enabled"), "1");
    EXPECT_EQ(value("full__pop_sku_variants_enabled"), "");
    // replaced values and language labels
    EXPECT_EQ(value("self__bg_replace_style"), "渐变背景");
    // The documents hold language codes and the settings hold display labels. "eng" and the
    // upper-case "CHT" are both recognised.
    EXPECT_EQ(value("self__xiangji_target_language"), "英语");
    EXPECT_EQ(value("self__xiangji_source_language"), "中文（繁体）");
    // dropped keys
    EXPECT_FALSE(model.vars.contains("self__template_weight_g"));
    EXPECT_FALSE(model.vars.contains("self__smart_category_keep_custom_attrs"));
    // "bogus" is not one of the modes, so its whole profile is passed over and creates no
    // settings.
    EXPECT_FALSE(model.vars.contains("bogus__unified_stock"));
    // product type normalised
    EXPECT_EQ(value("self__product_type"), "带电");
    // flags: adv_opt_ keys default on, others off
    EXPECT_TRUE(model.vars.find("self__adv_opt_fast")->flag());
    EXPECT_FALSE(model.vars.find("self__plain_flag")->flag());
    // unknown profile keys become text settings; the profile's _saved_at too
    EXPECT_EQ(value("self__page_unknown_key"), "12");
    // Three underscores are right here: the prefix "self__" followed by the key "_saved_at".
    EXPECT_EQ(value("self___saved_at"), "2024-01-01T00:00:00");
    EXPECT_DOUBLE_EQ(model.vars.find("self__bg_opacity")->value().get<double>(), 0.75);
    EXPECT_EQ(value("self__sku_variant_image_mode"), "whitebg");
    // flag settings created or replaced
    EXPECT_TRUE(model.vars.find("full__generate_image_video_enabled")->is_bool());
    EXPECT_TRUE(model.vars.find("full__generate_image_video_enabled")->flag());
    // The document has the number 1 here and the text "on" for the video switch; both are read as
    // true.
    EXPECT_TRUE(model.vars.find("full__full_supply_formula_enabled")->flag());
    EXPECT_EQ(value("full__haituo_supply_formula_enabled"), "on");  // only a flag in its own mode
    // classification input follows the type (full only)
    EXPECT_EQ(value("full__sku_classification_input_enabled"), "");
    EXPECT_EQ(value("full__sku_classification_type"), "1");
    // Haituo has the same classification type "1" as full, but the extra input setting must not be
    // created for it.
    EXPECT_FALSE(model.vars.contains("haituo__sku_classification_input_enabled"));
    // The document asks for "smart" while smart_category_auto is false, and the result is
    // "template".
    EXPECT_EQ(value("full__product_attr_fill_mode"), "template");
    // Haituo has an empty variant image limit and "0" for sku_image_max_count; the variant limit
    // comes out as 1.
    EXPECT_EQ(value("haituo__sku_variant_image_max_count"), "1");
    // active mode, names and log lines
    EXPECT_EQ(model.get_active_mode_key(), "full");
    EXPECT_EQ(model.current_config_name->text(), "a");
    // Two names move together on a load: the text shown in the box and the store's record of the
    // document it holds. Both take the name that was asked for, not the "elsewhere" written inside
    // the file, which is just reported in the log.
    EXPECT_EQ(store.document_name(), "a");
    EXPECT_TRUE(logged("存档内原配置名为「elsewhere」，当前打开的是「a」", LogLevel::Info));
    EXPECT_TRUE(logged("配置已加载: a", LogLevel::Success));
}

TEST_F(StoreTest, LoadRunsRefreshersInOrder) {
    build_pages();
    std::vector<std::string> calls;
    // These helpers make hooks that write their label into one shared list, so the order of
    // different hooks can be compared as a single sequence. The label is captured by value because
    // the hook outlives the helper's parameter; the second form adds the mode it was called with.
    auto rec = [&](std::string n) { return [&calls, n] { calls.push_back(n); }; };
    auto rec_mode = [&](std::string n) { return [&calls, n](const std::string& m) { calls.push_back(n + ":" + m); }; };
    auto& h = model.hooks;
    h._refresh_price_adjust_ui = rec("price");
    h._migrate_pop_sku_legacy_after_load = rec("pop_migrate");
    h._refresh_pop_sku_variants_ui = rec_mode("pop");
    h._refresh_ai_title_text = rec("ai_title");
    h._refresh_detail_custom_text = rec("detail_custom");
    h._refresh_detail_ocr_keyword_tags = rec("ocr");
    h._refresh_detail_head_tail_text = rec("head_tail");
    // The first refresher throws and the second must still run, as must the hooks after the
    // throwing mapping hook below. Not every hook is forgiving: an exception from
    // _refresh_price_adjust_ui makes the whole load fail, which a later test relies on.
    h._detail_optimize_ui_refreshers = {[] { throw std::runtime_error("ignored"); }, rec("detail_view")};
    h._bg_channel_ui_refreshers = {rec("bg_view")};
    // Full has no frame here and so gets no call. The two others are called with self first,
    // whatever the order they are given in.
    h.custom_qual_frames = {"haituo", "self"};
    h.refresh_custom_qualifications = rec_mode("qual");
    h.refresh_empty_attr_mappings = rec_mode("empty");
    h.refresh_customs_supervision_mappings = [](const std::string&) { throw std::runtime_error("ignored"); };
    h.refresh_variant_theme_mappings = rec_mode("theme");
    std::vector<std::string> regional;
    // The hook receives the parsed JSON value, while the setting itself holds the same data as
    // text. Both are checked below.
    h._apply_regional_price_adjustments_from_config = [&](const std::string& m, const Json& v) {
        regional.push_back(m + "=" + v.dump());
    };
    bool themed = false;
    store.apply_theme = [&] { themed = true; };

    write(dir / "user_config.json",
          R"({"profiles":{"full":{"regional_price_adjustments":{"US":{"pct":5,"subtract":true}}}}})");
    ASSERT_TRUE(store.load_config());
    // The mapping hooks come first and just for full, the one profile in the document. The general
    // hooks follow, then the two view lists, then the qualification frames.
    EXPECT_EQ(calls, (std::vector<std::string>{"empty:full", "theme:full", "price", "pop_migrate", "pop:self",
                                               "ai_title", "detail_custom", "ocr", "head_tail", "detail_view",
                                               "bg_view", "qual:self", "qual:haituo"}));
    EXPECT_EQ(regional, (std::vector<std::string>{R"(full={"US":{"pct":5,"subtract":true}})"}));
    EXPECT_EQ(Json::parse(value("full__regional_price_adjustments")), Json::parse(R"({"US":{"pct":5,"subtract":true}})"));
    EXPECT_TRUE(themed);
}

TEST_F(StoreTest, FlatLegacyDocumentFillsEveryModeAndSavesAsProfiles) {
    build_pages();
    model.get_bool_var("self__adv_opt_fast", false);
    model.get_bool_var("full__adv_opt_fast", false);
    // Without a "profiles" part the top-level keys are spread over the modes: unified_stock "50"
    // must reach self, full and haituo alike.
    write(dir / "user_config.json", R"({"theme_name":"neo","unified_stock":"50","adv_opt_fast":"maybe",
        "_private":"x","detail_optimize_mode":"xiangji","detail_optimize_enabled":true,
        "xiangji_target_language":"fra","enable_ai_custom_attr_optimize":"1","nobody_knows":"1"})");
    // Created before loading so that the flat key has a setting to land in. A flat key that no
    // page knows, such as nobody_knows, is not bound, unlike an unknown key inside a profile.
    model.get_string_var("haituo__xiangji_target_language", "");
    ASSERT_TRUE(store.load_config());
    EXPECT_TRUE(logged("配置为旧版单文件格式（无 profiles 分区）", LogLevel::Info));
    EXPECT_EQ(value("theme_name"), "neo");
    for (auto mode : MODE_KEYS) {
        EXPECT_EQ(value(std::string(mode) + "__unified_stock"), "50") << mode;
        EXPECT_EQ(value(std::string(mode) + "__detail_optimize_mode"), "xiangji") << mode;
    }
    EXPECT_TRUE(model.vars.find("self__adv_opt_fast")->flag());
    EXPECT_TRUE(model.vars.find("full__adv_opt_fast")->flag());
    EXPECT_EQ(value("haituo__xiangji_target_language"), "法语");
    EXPECT_FALSE(model.vars.contains("_private"));
    EXPECT_FALSE(model.vars.contains("nobody_knows"));

    ASSERT_TRUE(store.save_config());
    const Json saved = read_json(dir / "user_config.json");
    // A save writes the current layout, so the old flat form is converted by loading and saving
    // once. The former top-level keys are then found in the profiles and no longer at the top.
    EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"_saved_at", "_config_name", "active_mode", "profiles", "shared"}));
    EXPECT_EQ(saved["profiles"]["full"]["unified_stock"], Json("50"));
    EXPECT_FALSE(saved.contains("unified_stock"));
}

TEST_F(StoreTest, DocumentWithByteOrderMarkLoadsThroughTheArchiveReader) {
    build_pages();
    // The first three bytes are the UTF-8 byte order mark. They need an ordinary literal because a
    // raw one would not turn the escapes into bytes. The log line checked below proves that the
    // archive reader took over from the plain one.
    write(dir / "config_bom.json", "\xEF\xBB\xBF" R"({"profiles":{"self":{"unified_stock":"9"}}})");
    ASSERT_TRUE(store.load_config("bom"));
    EXPECT_EQ(value("self__unified_stock"), "9");
    EXPECT_TRUE(logged("已从 BUG/TXT 配置存档读出 JSON", LogLevel::Info));
}

TEST_F(StoreTest, BugArchiveLoadsAndSavesBackIntoTheSameFileAsJson) {
    build_pages();
    const std::string archive =
        "=== SMT 配置存档 (TXT) ===\n导出时间: 2024-05-01 10:00:00\n软件版本: 2.1.5\n\n--- 配置内容 (JSON) ---\n"
        R"({"_config_name":"default","active_mode":"full","profiles":{"full":{"unified_stock":"33"}},"shared":{}})";
    write(dir / "bug_config_7.txt", archive);
    EXPECT_EQ(store.list_all_configs(), (std::vector<std::string>{"bug_7"}));
    ASSERT_TRUE(store.load_config("bug_7"));
    EXPECT_EQ(value("full__unified_stock"), "33");
    EXPECT_TRUE(logged("已从 BUG/TXT 配置存档读出 JSON"));
    EXPECT_TRUE(logged("存档内原配置名为「default」，当前打开的是「bug_7」"));

    // The loaded document is not the default one, so saving asks before it overwrites; this is the
    // answer.
    prompter.answers = {true};
    ASSERT_TRUE(store.save_config());
    const Json saved = read_json(dir / "bug_config_7.txt");  // plain JSON now
    // The archive called itself "default"; after the save it carries the name it was opened under.
    // It goes back into the .txt file because the name resolves to that existing file, so no
    // second document appears.
    EXPECT_EQ(saved["_config_name"], Json("bug_7"));
    EXPECT_EQ(saved["profiles"]["full"]["unified_stock"], Json("33"));
    EXPECT_FALSE(fs::exists(dir / "config_bug_7.json"));
}

TEST_F(StoreTest, FlatRunConfigurationArchiveLoads) {
    build_pages();
    // The JSON block sits between two lines of other text and has no profiles. It is read as a
    // flat document, so haituo gets the value too, although selected_mode says full.
    write(dir / "config_run.txt", "exported by support\n{\"unified_stock\":\"12\",\"selected_mode\":\"full\"}\n-- end --");
    ASSERT_TRUE(store.load_config("run"));
    EXPECT_EQ(value("haituo__unified_stock"), "12");
}

TEST_F(StoreTest, LoadFailures) {
    build_pages();
    // A marker value: a failed load that had already touched the table would have changed it.
    model.get_string_var("self__unified_stock")->set_text("before");

    // Missing file: the table is left alone.
    EXPECT_FALSE(store.load_config("nothing"));
    EXPECT_TRUE(logged("配置文件不存在，使用默认配置", LogLevel::Warning));
    EXPECT_TRUE(logged("配置文件路径: " + (dir / "config_nothing.json").string(), LogLevel::Info));

    // Unreadable for both readers.
    write(dir / "config_broken.txt", "no json here [1, 2");
    // The text has brackets but no { ... } block, so the archive reader finds nothing to parse
    // either.
    EXPECT_FALSE(store.load_config("broken"));
    EXPECT_TRUE(logged("加载配置失败: 无法从配置存档中解析 JSON（请确认含完整 { ... } 配置块）", LogLevel::Error));
    EXPECT_TRUE(logged("配置文件: " + (dir / "config_broken.txt").string(), LogLevel::Info));
    EXPECT_EQ(value("self__unified_stock"), "before");

    // A value a setting cannot take: the document is refused whole, nothing of it is applied.
    model.vars.get_double_var("self__bg_opacity", 0.5);
    model.vars.get_double_var("self__api_key_weight", 1.0);
    // The good value stands before the bad one. A load that applied values while reading would
    // have stored "applied" before it met "half", so the check on "before" shows that the document
    // is tested as a whole first.
    write(dir / "config_bad.json", R"({"profiles":{"self":{"unified_stock":"applied","bg_opacity":"half"}}})");
    EXPECT_FALSE(store.load_config("bad"));
    // The message names the profile, the key and the value; the opening bracket at the end is
    // where the reason begins.
    EXPECT_TRUE(logged(R"(加载配置失败: self.bg_opacity="half" ()", LogLevel::Error));
    EXPECT_EQ(value("self__unified_stock"), "before");
    EXPECT_EQ(model.current_config_name->text(), "default");  // not switched

    // The same failure on a setting named like a key keeps the value out of the log.
    write(dir / "config_secret.json", R"({"shared":{},"profiles":{"self":{"api_key_weight":"sk-live-123"}}})");
    EXPECT_FALSE(store.load_config("secret"));
    EXPECT_TRUE(logged("加载配置失败: self.api_key_weight=***", LogLevel::Error));
    // Goes through the whole log, not just the error line, so the value may not turn up in any
    // other message of this test either.
    for (const auto& [m, l] : logs) EXPECT_EQ(m.find("sk-live-123"), std::string::npos) << m;

    // This is valid JSON, so parsing works, but a list at the top level is refused with a message
    // of its own.
    write(dir / "config_list.json", "[1, 2]");
    EXPECT_FALSE(store.load_config("list"));
    EXPECT_TRUE(logged("加载配置失败: 配置内容不是 JSON 对象", LogLevel::Error));
}

TEST_F(StoreTest, DocumentsNestedTooDeepAreRefusedBeforeAnythingIsApplied) {
    build_pages();
    model.get_string_var("self__unified_stock")->set_text("before");
    const std::string deep = quorrel::test::nested_json_arrays(90000);
    // The deep value sits in a different place in each document: shared, a profile, a flat
    // document and an archive text. In the first three an ordinary value comes before it, so a
    // partial load would show as "x".
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"shared", R"({"profiles":{"self":{"unified_stock":"x"}},"shared":{"theme_name":)" + deep + "}}"},
        {"profile", R"({"profiles":{"self":{"unified_stock":"x","notes":)" + deep + "}}}"},
        {"flat", R"({"unified_stock":"x","notes":)" + deep + "}"},
        {"archive", "说明\n--- 配置内容 (JSON) ---\n{\"unified_stock\":" + deep + "}"},
    };
    for (const auto& [name, content] : documents) {
        // All four documents produce the same message, so without clearing the log the first
        // failure would satisfy the checks for the others.
        logs.clear();
        write(dir / ("config_" + name + ".json"), content);
        EXPECT_FALSE(store.load_config(name)) << name;
        EXPECT_TRUE(logged("加载配置失败: 无法从配置存档中解析 JSON（请确认含完整 { ... } 配置块）", LogLevel::Error)) << name;
        EXPECT_EQ(value("self__unified_stock"), "before") << name;
        EXPECT_EQ(value("theme_name"), "default") << name;
    }
    // A plain document names the nesting as the cause.
    logs.clear();
    // Loads the file the loop left on disk once more. The loop matched just the start of the
    // message; here the full text with the nesting error in brackets is required.
    EXPECT_FALSE(store.load_config("shared"));
    EXPECT_TRUE(logged("加载配置失败: 无法从配置存档中解析 JSON（请确认含完整 { ... } 配置块） (" + json::too_deep_error() + ")",
                       LogLevel::Error));
}

TEST_F(StoreTest, WideDocumentsLoadAndSaveInLinearTime) {
    build_pages();
    const int n = 80000;
    std::string profile;
    // Each entry ends with a comma, so the list has to be followed by one more key; unified_stock
    // closes the object below.
    for (int i = 0; i < n; ++i) profile += "\"extra_" + std::to_string(i) + "\":\"" + std::to_string(i) + "\",";
    write(dir / "user_config.json", R"({"active_mode":"self","profiles":{"self":{)" + profile +
                                        R"("unified_stock":"9"}},"shared":{"theme_name":"neo"}})");
    // Measures the CPU time of this thread instead of elapsed time, so other load on the machine
    // counts far less towards the limits at the end.
    double cpu = quorrel::test::thread_cpu_seconds();
    ASSERT_TRUE(store.load_config());
    const double load_cpu = quorrel::test::thread_cpu_seconds() - cpu;
    EXPECT_EQ(value("self__extra_79999"), "79999");
    EXPECT_EQ(value("self__unified_stock"), "9");

    cpu = quorrel::test::thread_cpu_seconds();
    ASSERT_TRUE(store.save_config());
    const double save_cpu = quorrel::test::thread_cpu_seconds() - cpu;
    const Json doc = read_json(dir / "user_config.json");
    const Json& self = doc["profiles"]["self"];
    // Strictly more than n, since unified_stock is saved beside the 80000 extra keys.
    ASSERT_GT(self.size(), static_cast<size_t>(n));
    std::vector<std::string> extras;
    for (const auto& [k, v] : self.items())
        if (k.rfind("extra_", 0) == 0) extras.push_back(k);
    ASSERT_EQ(extras.size(), static_cast<size_t>(n));
    // The first and the last extra key still stand at the ends, so the fast path has not given up
    // the document's key order.
    EXPECT_EQ(extras.front(), "extra_0");
    EXPECT_EQ(extras.back(), "extra_79999");
    // Loading it again first clears what the first load brought.
    cpu = quorrel::test::thread_cpu_seconds();
    ASSERT_TRUE(store.load_config());
    const double reload_cpu = quorrel::test::thread_cpu_seconds() - cpu;
    EXPECT_EQ(value("self__extra_79999"), "79999");
    // A fraction of a second each; the key-by-key searches of the ordered object took many seconds.
    EXPECT_LT(load_cpu, 5.0);
    EXPECT_LT(save_cpu, 5.0);
    EXPECT_LT(reload_cpu, 5.0);
}

// ---- Saving ----

TEST_F(StoreTest, SaveRoundTripKeepsKeyOrderAndDropsObsoleteKeys) {
    model.get_string_var("theme_name", "neo");
    // zeta is created before alpha so that the saved order can tell creation order from
    // alphabetical order.
    model.get_string_var("self__zeta", "z");
    model.get_string_var("self__alpha", "中文值");
    model.get_string_var("full__unified_stock", "5");
    // This key and the next are settings the model still accepts but a save has to leave out. One
    // belongs to a profile and one to shared, so both parts are covered.
    model.get_string_var("self__smart_category_keep_custom_attrs", "1");
    model.get_string_var("enable_ai_custom_attr_optimize", "1");
    model.get_bool_var("self__smart_category_auto", true);
    model.vars.get_double_var("self__bg_opacity", 0.5);
    model.get_string_var("step_wait_time", "3");
    model.select_mode_tab("full");

    ASSERT_TRUE(store.save_config());  // "default": no question
    EXPECT_EQ(prompter.count("question"), 0u);
    const fs::path file = dir / "user_config.json";
    EXPECT_EQ(file_mode(file), 0600u);
    const std::string text = read(file);
    EXPECT_NE(text.find("中文值"), std::string::npos);   // non-ASCII kept
    EXPECT_NE(text.find("\n  \"profiles\": {"), std::string::npos);  // indent 2
    const Json doc = Json::parse(text);
    EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"_saved_at", "_config_name", "active_mode", "profiles", "shared"}));
    // The fraction of a second is optional in the pattern, but when present it has six digits.
    EXPECT_TRUE(std::regex_match(doc["_saved_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
    EXPECT_EQ(doc["_config_name"], Json("default"));
    EXPECT_EQ(doc["active_mode"], Json("full"));
    // Haituo gets a profile as well, although the test creates no setting for it.
    EXPECT_EQ(keys_of(doc["profiles"]), (std::vector<std::string>{"self", "full", "haituo"}));
    const auto self_keys = keys_of(doc["profiles"]["self"]);
    // Protects the iterator arithmetic below, which needs four keys. Just the first four are
    // compared, so further keys in the profile do no harm.
    ASSERT_GE(self_keys.size(), 4u);
    EXPECT_EQ((std::vector<std::string>(self_keys.begin(), self_keys.begin() + 4)),
              (std::vector<std::string>{"zeta", "alpha", "smart_category_auto", "bg_opacity"}));
    EXPECT_EQ(doc["profiles"]["self"]["bg_opacity"], Json(0.5));
    EXPECT_EQ(doc["profiles"]["full"]["unified_stock"], Json("5"));
    EXPECT_EQ(keys_of(doc["shared"]), (std::vector<std::string>{"theme_name", "step_wait_time", "_self_sku_gen_check",
                                                                "_full_sku_gen_check", "_haituo_sku_gen_check"}));
    // Searches the raw text, so the obsolete keys may not appear in any profile or in shared.
    EXPECT_EQ(text.find("smart_category_keep_custom_attrs"), std::string::npos);
    EXPECT_EQ(text.find("enable_ai_custom_attr_optimize"), std::string::npos);
    EXPECT_TRUE(logged("配置已保存: default", LogLevel::Success));
    ASSERT_NE(prompter.last("info"), nullptr);
    EXPECT_EQ(prompter.last("info")->text, "配置已成功保存！\n配置名称: default");

    // Back into a fresh table built the same way.
    SettingsModel fresh;
    FakePrompter p2;
    // Some settings are created before the load and zeta is not, so the round trip covers both a
    // value going into an existing setting and one that creates its setting.
    fresh.get_string_var("theme_name");
    fresh.get_string_var("self__alpha");
    fresh.vars.get_double_var("self__bg_opacity", 0.0);
    ConfigStore s2(fresh, p2, ConfigStoreOptions{dir.path(), std::vector<fs::path>{}});
    ASSERT_TRUE(s2.load_config());
    EXPECT_EQ(fresh.vars.find("self__alpha")->text(), "中文值");
    EXPECT_EQ(fresh.vars.find("self__zeta")->text(), "z");
    EXPECT_DOUBLE_EQ(fresh.vars.find("self__bg_opacity")->value().get<double>(), 0.5);
    EXPECT_EQ(fresh.get_active_mode_key(), "full");
}

TEST_F(StoreTest, SaveAsksBeforeOverwritingANamedDocument) {
    model.get_string_var("theme_name", "neo");
    // The blanks around the name are there to be trimmed: the question and the file name both have
    // plain "shop".
    model.current_config_name->set_text(" shop ");
    prompter.answers = {false};
    EXPECT_FALSE(store.save_config());
    EXPECT_EQ(prompter.last("question")->text, "将覆盖保存到配置文件：\n「shop」\n\n确定吗？");
    EXPECT_TRUE(logged("已取消保存配置", LogLevel::Info));
    EXPECT_FALSE(fs::exists(dir / "config_shop.json"));

    prompter.answers = {true};
    EXPECT_TRUE(store.save_config());
    EXPECT_EQ(read_json(dir / "config_shop.json")["_config_name"], Json("shop"));

    // An existing document keeps its permissions.
    fs::permissions(dir / "config_shop.json", fs::perms(0640));
    // 0640 differs from the 0600 a new document gets, so a save that replaced the file without
    // carrying its mode over would be noticed.
    EXPECT_TRUE(store.save_config("shop", false));
    EXPECT_EQ(file_mode(dir / "config_shop.json"), 0640u);
}

TEST_F(StoreTest, SaveRunsTheTextBoxAndRegionalSyncFirst) {
    model.get_string_var("self__regional_price_adjustments", "{}");
    int synced = 0;
    // Changes the setting at the last moment. The new value can reach the file only if the store
    // calls this hook before it collects the settings.
    model.hooks._sync_regional_price_adjustments_vars = [&] {
        ++synced;
        model.vars.find("self__regional_price_adjustments")->set_text(R"({"DE":{"pct":1.5,"subtract":false}})");
    };
    ASSERT_TRUE(store.save_config());
    EXPECT_EQ(synced, 1);
    // The expected value is a JSON string that contains JSON, not an object: the setting is a text
    // and is saved as one.
    EXPECT_EQ(read_json(dir / "user_config.json")["profiles"]["self"]["regional_price_adjustments"],
              Json(R"({"DE":{"pct":1.5,"subtract":false}})"));
}

TEST_F(StoreTest, SaveThatFailsMidwayLeavesTheOldDocumentIntact) {
    // 64 KiB is far above the 4 KiB limit set below, so the write is certain to be cut off.
    model.get_string_var("self__big", std::string(64 * 1024, 'x'));
    const fs::path file = dir / "user_config.json";
    const std::string old_doc = R"({"_config_name":"default","profiles":{"self":{"big":"old"}}})";
    write(file, old_doc);

    // Files may not grow beyond 4 KiB while saving: the write stops partway.
    struct rlimit old_limit {};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write returns an error instead, which is what the store has to handle.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and the limit and handler are put back before anything is checked;
    // otherwise GoogleTest's own output and the later file work would run under the 4 KiB limit.
    const bool saved = store.save_config();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(saved);
    // The old document has to be unchanged byte for byte, and the loop below makes sure no .tmp
    // file stays in the folder.
    EXPECT_EQ(read(file), old_doc);
    ASSERT_NE(prompter.last("error"), nullptr);
    EXPECT_EQ(prompter.last("error")->title, "错误");
    EXPECT_EQ(prompter.last("error")->text.rfind("保存配置失败:\n", 0), 0u);
    EXPECT_TRUE(logged("保存配置失败: ", LogLevel::Error));
    for (const auto& e : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }

    // A new document whose first write fails leaves nothing behind.
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::signal(SIGXFSZ, SIG_IGN);
    // The same failure without an earlier document: there must be no half-written
    // config_fresh.json that a later start would take for a real one.
    const bool saved_new = store.save_config("fresh", false);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved_new);
    EXPECT_FALSE(fs::exists(dir / "config_fresh.json"));
}

TEST_F(StoreTest, SaveWaitsForTheDocumentLock) {
    // Holds the mutex on the test's thread. The saver uses its own model, prompter and store, so
    // this shared lock is the one thing that can hold it back.
    std::unique_lock<std::mutex> held(config_document_mutex());
    std::atomic<bool> done{false};
    std::thread saver([&] {
        SettingsModel m;
        FakePrompter p;
        ConfigStore s(m, p, ConfigStoreOptions{dir.path(), std::vector<fs::path>{}});
        s.save_config();
        done = true;
    });
    // Gives the saver time to get as far as the lock. On a slow machine it may not have got there
    // yet, but then the checks still pass, so the wait cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    EXPECT_FALSE(fs::exists(dir / "user_config.json"));
    // The lock has to be released before join, or both threads would wait for each other. The
    // checks above are EXPECT and not ASSERT so that the test reaches join: leaving with a running
    // std::thread ends the process.
    held.unlock();
    saver.join();
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(fs::exists(dir / "user_config.json"));
}

// ---- Save as ----

TEST_F(StoreTest, SaveAsNameRules) {
    model.get_string_var("theme_name", "neo");
    // One name as the user might type it, with the message it should bring up.
    struct Case {
        std::string name;
        const char* error;  // nullptr: accepted
    };
    // "__" and "-_-" consist of permitted characters and are still refused, so a name needs at
    // least one letter or digit. A blank name gets the message for an empty one, and " Shop2 "
    // passes because the blanks around it are trimmed.
    const Case cases[] = {
        {"a b", "配置名称只能包含字母、数字、下划线和连字符！"},
        {"a.b", "配置名称只能包含字母、数字、下划线和连字符！"},
        {"__", "配置名称只能包含字母、数字、下划线和连字符！"},
        {"-_-", "配置名称只能包含字母、数字、下划线和连字符！"},
        {"../x", "配置名称只能包含字母、数字、下划线和连字符！"},
        {"   ", "配置名称不能为空！"},
        {"中文_a-1", nullptr},
        {" Shop2 ", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConfigStore::is_valid_config_name(c.name), c.error == nullptr) << c.name;
        prompter.boxes.clear();
        // There is a single scripted text, so after a refusal the prompter has nothing more to
        // type and cancels. That is what makes save_config_as return false for the bad names.
        prompter.texts = {c.name};
        const bool saved = store.save_config_as();
        if (c.error) {
            EXPECT_FALSE(saved) << c.name;
            ASSERT_NE(prompter.last("error"), nullptr) << c.name;
            EXPECT_EQ(prompter.last("error")->text, c.error) << c.name;
        } else {
            EXPECT_TRUE(saved) << c.name;
            const std::string trimmed = c.name == " Shop2 " ? "Shop2" : c.name;
            EXPECT_TRUE(fs::exists(dir / ("config_" + trimmed + ".json"))) << c.name;
            EXPECT_EQ(model.current_config_name->text(), trimmed);
            EXPECT_EQ(prompter.count("question"), 0u) << "no overwrite question for a new name";
        }
    }
    EXPECT_EQ(store.list_all_configs(), (std::vector<std::string>{"Shop2", "中文_a-1"}));
}

TEST_F(StoreTest, SharedSettingsWithoutAPageSurviveLoadAndSave) {
    // Nothing pre-registered: only what the document holds.
    const Json shared = Json::parse(R"({"theme_name":"neo","step_wait_time":"2","browser_display_mode":"offscreen",
        "_self_sku_gen_check":true,"_row_collapsed":false,"_regional_price_rows":3,"_ratio":0.25,
        "free_text":"{brace} 中文"})");
    Json doc_shared = shared;
    // A name with a mode prefix does not belong in shared. The load has to pass it over instead of
    // letting it set a value of the self page.
    doc_shared["self__stray"] = "a mode's name belongs in its profile";
    write(dir / "config_keep.json", Json{{"active_mode", "self"}, {"profiles", Json::object()}, {"shared", doc_shared}}.dump());
    ASSERT_TRUE(store.load_config("keep"));
    EXPECT_FALSE(model.vars.contains("self__stray"));
    ASSERT_TRUE(store.save_config("keep", false));
    const Json saved = read_json(dir / "config_keep.json")["shared"];
    for (const auto& [key, v] : shared.items()) {
        ASSERT_TRUE(saved.contains(key)) << key;
        // Compares the written form, so a value that changed its type, for example 3 into "3", is
        // noticed.
        EXPECT_EQ(saved[key].dump(), v.dump()) << key;
    }
    EXPECT_EQ(model.collect_active_config()["step_wait_time"], Json("2")) << "the run gets the loaded value";
}

// A key the program does not know goes back with the document's own JSON value, of any type,
// and binds nothing: the next document may hold any other value there, and nothing of one
// document's unknown keys reaches the next.
TEST_F(StoreTest, UnknownKeysKeepTheirStoredValueAndBindNoLaterDocument) {
    build_pages();
    // One value of each awkward kind: a whole number, a fraction, a nested list and a null.
    // Document b then holds texts under two of the same keys.
    const Json shared_a = Json::parse(R"({"tool_port":9222,"ratio":0.5,"extra":[1,{"k":null}],"nothing":null})");
    const Json self_a = Json::parse(R"({"unified_stock":"A","future_list":[1,2],"future_count":7})");
    write(dir / "config_a.json", Json{{"profiles", {{"self", self_a}}}, {"shared", shared_a}}.dump());
    write(dir / "config_b.json", R"({"profiles":{"self":{"unified_stock":"B"}},"shared":{"tool_port":"auto","ratio":"half"}})");
    // One answer for each of the three saves, since a save asks before it overwrites a named
    // document.
    prompter.answers = {true, true, true};

    ASSERT_TRUE(store.load_config("a"));
    ASSERT_TRUE(store.save_config());
    const Json a = read_json(dir / "config_a.json");
    for (const auto& [key, v] : shared_a.items()) EXPECT_EQ(a["shared"][key].dump(), v.dump()) << key;
    for (const auto& [key, v] : self_a.items()) EXPECT_EQ(a["profiles"]["self"][key].dump(), v.dump()) << key;

    // This load would be refused if tool_port had become a number setting through document a,
    // because "auto" cannot be stored in one.
    ASSERT_TRUE(store.load_config("b")) << logs.back().first;
    EXPECT_EQ(value("tool_port"), "auto");
    ASSERT_TRUE(store.save_config());
    const Json b = read_json(dir / "config_b.json");
    EXPECT_EQ(b["shared"]["tool_port"], "auto");
    EXPECT_EQ(b["shared"]["ratio"], "half");
    // Both keys came from document a. If they turned up here, saving b would have written one
    // document's leftovers into the other.
    for (const char* gone : {"extra", "nothing"}) EXPECT_FALSE(b["shared"].contains(gone)) << gone;
    for (const char* gone : {"future_list", "future_count"}) EXPECT_FALSE(b["profiles"]["self"].contains(gone)) << gone;

    // And back again.
    ASSERT_TRUE(store.load_config("a"));
    ASSERT_TRUE(store.save_config());
    // Back to the number 9222, not "auto" and not the text "9222": what b held under this key has
    // left no trace.
    EXPECT_EQ(read_json(dir / "config_a.json")["shared"]["tool_port"], Json(9222));
}

// A load that fails after the document's values reached the table (a refresher that throws)
// leaves the table holding that document: the current name follows, so that the next save
// writes the values into their own document and not over the one loaded before.
TEST_F(StoreTest, ANameFollowsTheValuesWhenALoadFailsAfterApplying) {
    build_pages();
    write(dir / "config_a.json", R"({"profiles":{"self":{"unified_stock":"A"}}})");
    write(dir / "config_b.json", R"({"profiles":{"self":{"unified_stock":"B"}}})");
    ASSERT_TRUE(store.load_config("a"));
    // Set after the first load, so that a loads normally and just the load of b breaks once its
    // values are in the table.
    model.hooks._refresh_price_adjust_ui = [] { throw std::runtime_error("refresher broke"); };

    EXPECT_FALSE(store.load_config("b"));
    EXPECT_TRUE(logged("加载配置失败: refresher broke", LogLevel::Error));
    EXPECT_EQ(value("self__unified_stock"), "B");
    EXPECT_EQ(model.current_config_name->text(), "b");
    EXPECT_EQ(store.document_name(), "b");

    prompter.answers = {true};
    ASSERT_TRUE(store.save_config());
    // Checks both files: b's value went into b, and a still has its own. Had the name stayed at
    // "a", this save would have put "B" into config_a.json.
    EXPECT_EQ(read_json(dir / "config_a.json")["profiles"]["self"]["unified_stock"], Json("A"));
    EXPECT_EQ(read_json(dir / "config_b.json")["profiles"]["self"]["unified_stock"], Json("B"));
}

TEST_F(StoreTest, SaveAsKeepsTheCurrentNameWhenTheWriteFails) {
    model.get_string_var("theme_name", "neo");
    fs::create_directories(dir / "config_blocked.json");  // a folder where the document would go
    prompter.texts = {"blocked"};
    // The path exists, so an overwrite question may come up; a yes lets the save go on to the
    // write, which is the step that has to fail.
    prompter.answers = {true};
    EXPECT_FALSE(store.save_config_as());
    // The name changes after a successful write and not before, so a failed attempt leaves the
    // user in the document that was open.
    EXPECT_EQ(model.current_config_name->text(), "default");
    EXPECT_EQ(store.document_name(), "default");
}

TEST(SettingsTable, EraseRemovesTheSettingFromCollectionAndOrder) {
    SettingsModel m;
    m.get_string_var("a", "1");
    // Keeps hold of the variable so that it can still be changed after the table has erased it.
    auto b = m.get_string_var("b", "2");
    m.get_string_var("c", "3");
    int seen = 0;
    m.vars.subscribe([&](const std::string&, const SettingVar&) { ++seen; });
    EXPECT_TRUE(m.vars.erase("b"));
    // Erasing the same name again reports false, as there is nothing left to remove.
    EXPECT_FALSE(m.vars.erase("b"));
    EXPECT_EQ(m.vars.names(), (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(m.collect_shared_config().contains("b"));
    b->set_text("changed");
    EXPECT_EQ(seen, 0) << "an erased variable no longer reaches the table";
}

TEST_F(StoreTest, SaveAsAnExistingNameAsksAndStaysOpenOnNo) {
    write(dir / "config_x.json", R"({"keep":"me"})");
    model.get_string_var("theme_name", "neo");
    // The refusal happens inside the dialog: "x" exists, the overwrite question gets a no, the
    // name is not accepted and the prompter types "y" in the same dialog. One answer is enough
    // because "y" is a new name and brings up no question.
    prompter.texts = {"x", "y"};
    prompter.answers = {false};
    ASSERT_TRUE(store.save_config_as());
    EXPECT_EQ(prompter.last("question")->title, "确认");
    EXPECT_EQ(prompter.last("question")->text, "配置 'x' 已存在，是否覆盖？");
    EXPECT_EQ(read_json(dir / "config_x.json"), Json::parse(R"({"keep":"me"})"));
    EXPECT_TRUE(fs::exists(dir / "config_y.json"));
    EXPECT_EQ(model.current_config_name->text(), "y");

    prompter.texts = {};  // cancelled
    EXPECT_FALSE(store.save_config_as());
    EXPECT_EQ(model.current_config_name->text(), "y");
}

// ---- Delete and switch ----

TEST_F(StoreTest, DeleteRemovesOnlyTheJsonFileAndReturnsToDefault) {
    build_pages();
    write(dir / "user_config.json", R"({"profiles":{"self":{"unified_stock":"default-doc"}}})");
    write(dir / "config_a.json", R"({"profiles":{"self":{"unified_stock":"json"}}})");
    write(dir / "config_a.txt", R"({"profiles":{"self":{"unified_stock":"txt"}}})");
    EXPECT_EQ(store.list_all_configs(), (std::vector<std::string>{"a", "default"}));
    ASSERT_TRUE(store.load_config("a"));
    EXPECT_EQ(value("self__unified_stock"), "json");

    prompter.answers = {true};
    EXPECT_TRUE(store.delete_config());
    EXPECT_EQ(prompter.boxes.front().text, "确定要删除配置 'a' 吗？\n\n此操作不可恢复！");
    EXPECT_FALSE(fs::exists(dir / "config_a.json"));
    // Deleting removes the .json file alone. The text file of the same name stays, so "a" is still
    // in the list and now stands for that file.
    EXPECT_TRUE(fs::exists(dir / "config_a.txt"));
    EXPECT_EQ(store.list_all_configs(), (std::vector<std::string>{"a", "default"}));
    EXPECT_EQ(model.current_config_name->text(), "default");
    // Returning to the default is a real load and not just a change of name: the value comes from
    // user_config.json.
    EXPECT_EQ(value("self__unified_stock"), "default-doc");
    EXPECT_TRUE(logged("配置已删除: a", LogLevel::Success));
    EXPECT_EQ(prompter.last("info")->text, "配置 'a' 已删除！");

    // The text form is what "a" means now.
    ASSERT_TRUE(store.load_config("a"));
    EXPECT_EQ(value("self__unified_stock"), "txt");
}

TEST_F(StoreTest, DeleteNeverRemovesTheDefaultDocument) {
    write(dir / "user_config.json", "{}");
    // An empty or blank name stands for the default document too, so it must be refused in the
    // same way, with a warning and before any question is asked.
    for (const char* name : {"default", "", "  "}) {
        prompter.boxes.clear();
        model.current_config_name->set_text(name);
        EXPECT_FALSE(store.delete_config());
        ASSERT_NE(prompter.last("warning"), nullptr);
        EXPECT_EQ(prompter.last("warning")->text, "不能删除默认配置！");
        EXPECT_EQ(prompter.count("question"), 0u);
        EXPECT_TRUE(fs::exists(dir / "user_config.json"));
    }
    // Declined, and a name without a file.
    model.current_config_name->set_text("ghost");
    prompter.answers = {false};
    EXPECT_FALSE(store.delete_config());
    // A no leaves the shown name alone.
    EXPECT_EQ(model.current_config_name->text(), "ghost");
    prompter.answers = {true};
    EXPECT_FALSE(store.delete_config());
    EXPECT_EQ(prompter.last("warning")->text, "配置文件不存在: ghost");
    // After a yes the shown name goes back to "default" even though there was no file to delete
    // and the call returned false, so the box does not keep a name that stands for nothing.
    EXPECT_EQ(model.current_config_name->text(), "default");
}

TEST_F(StoreTest, DecliningASwitchKeepsTheLoadedDocumentName) {
    build_pages();
    write(dir / "config_a.json", R"({"profiles":{"self":{"unified_stock":"A"}}})");
    write(dir / "config_b.json", R"({"profiles":{"self":{"unified_stock":"B"}}})");
    ASSERT_TRUE(store.load_config("a"));

    model.current_config_name->set_text("b");  // the user's pick in the combo
    prompter.answers = {false};
    // The box already shows "b" while the store still holds "a". On a no the store uses its own
    // record of the loaded document to put the shown name back.
    store.on_config_selected();
    EXPECT_EQ(prompter.last("question")->title, "切换配置");
    EXPECT_EQ(prompter.last("question")->text, "确定要切换到配置 'b' 吗？\n\n当前未保存的更改将丢失！");
    EXPECT_EQ(model.current_config_name->text(), "a");
    EXPECT_EQ(value("self__unified_stock"), "A");

    // So a save now writes the document that is loaded, never the other one.
    prompter.answers = {true};
    // An edit made after the declined switch. It has to end up in config_a.json, while
    // config_b.json keeps "B".
    model.get_string_var("self__unified_stock")->set_text("A2");
    ASSERT_TRUE(store.save_config());
    EXPECT_EQ(read_json(dir / "config_b.json")["profiles"]["self"]["unified_stock"], Json("B"));
    EXPECT_EQ(read_json(dir / "config_a.json")["profiles"]["self"]["unified_stock"], Json("A2"));

    model.current_config_name->set_text("b");
    prompter.answers = {true};
    // The same pick with a yes: now the values and the store's document name both move to "b".
    store.on_config_selected();
    EXPECT_EQ(value("self__unified_stock"), "B");
    EXPECT_EQ(store.document_name(), "b");
}
