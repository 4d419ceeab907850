// Collecting profiles, the shared part and the run configuration from the settings table.
#include "app/config_migrations.h"
#include "app/run_config.h"
#include "app/settings_model.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::app;

// Text is trimmed and read as a whole number, then held to the range 1 to 99 and returned as text
// without leading zeros. So "0" and "-3" rise to "1", while "100" and the number 150 drop to "99".
// Blank text, null and "3.0" are not whole numbers and give "1". The 23-digit row must end at the
// upper limit, so an overflowing number may not be treated as unreadable.
TEST(RunConfigConverters, CategoryIndex) {
    const std::pair<Json, const char*> cases[] = {
        {"", "1"},   {"   ", "1"}, {"0", "1"},   {"100", "99"}, {"12", "12"}, {"3.0", "1"},
        {"007", "7"}, {" 5 ", "5"}, {"-3", "1"}, {150, "99"},   {nullptr, "1"}, {"99999999999999999999999", "99"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(_validate_category_selection_index(in), out) << in.dump();
}

// Both converters accept a code in either case or a Chinese label, and each has its own fallback:
// ENG for an unknown target, CHS for an unknown or null source. The label converters go the other
// way with the same fallbacks, so an unusable value never reaches the result in these cases.
TEST(RunConfigConverters, XiangjiLanguages) {
    EXPECT_EQ(_xiangji_tgt_to_api_code("eng"), "ENG");
    EXPECT_EQ(_xiangji_tgt_to_api_code("英语"), "ENG");
    EXPECT_EQ(_xiangji_tgt_to_api_code("bogus"), "ENG");
    EXPECT_EQ(_xiangji_tgt_to_api_code("fra"), "FRA");
    EXPECT_EQ(_xiangji_tgt_to_api_code("葡萄牙语（巴西）"), "PTB");
    EXPECT_EQ(_xiangji_src_to_api_code("bogus"), "CHS");
    EXPECT_EQ(_xiangji_src_to_api_code(nullptr), "CHS");
    EXPECT_EQ(_xiangji_src_to_api_code(" jpn "), "JPN");
    EXPECT_EQ(_xiangji_src_to_ui_label("rus"), "俄语");
    EXPECT_EQ(_xiangji_src_to_ui_label("FRA"), "中文（简体）");  // a target-only language
    EXPECT_EQ(_xiangji_tgt_to_ui_label(""), "英语");
    // Pins both ends of the target list, so adding an entry before AR or after VIN, or reordering
    // the ends, fails here.
    EXPECT_EQ(XIANGJI_TARGET_LANGUAGES.front().first, "AR");
    EXPECT_EQ(XIANGJI_TARGET_LANGUAGES.back().first, "VIN");
}

// A saved value may be an identifier such as preset_2 or a label already. Identifiers are trimmed
// and mapped, labels come back as they are, and unknown or empty text selects the first preset.
TEST(RunConfigConverters, MusicLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"自选mp3", "自选MP3"}, {"custom", "自选MP3"}, {" preset_2 ", "预设2"}, {"预设3", "预设3"},
        {"xyz", "预设1"},       {"", "预设1"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(_bgm_combo_label_from_saved(in), out) << in;
}

TEST(RunConfigConverters, LegacyAttributeRuleLines) {
    // Each line is one rule in the form title|option. Of the three lines here only the first
    // survives: the second has no bar, and the third has nothing but spaces after it.
    const Json rules = Json::parse(_migrate_empty_attr_rules_value("颜色|红色\n没有竖线\n材质|  \n"));
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0], Json::parse(R"({"title":"颜色","option":"红色","value":"","unit":""})"));
    EXPECT_EQ(_migrate_empty_attr_rules_value(""), "[]");
    EXPECT_EQ(_migrate_empty_attr_rules_value(nullptr), "[]");
    // Text that already holds a JSON array passes through unchanged, which makes the migration
    // harmless to repeat. An array given as a JSON value is serialised to text instead, so the
    // next check compares parsed forms.
    EXPECT_EQ(_migrate_empty_attr_rules_value(R"([{"title":"a"}])"), R"([{"title":"a"}])");
    EXPECT_EQ(Json::parse(_migrate_empty_attr_rules_value(Json::parse(R"([{"title":"a"}])"))),
              Json::parse(R"([{"title":"a"}])"));
    // Only the first bar separates title from option, so later bars stay in the option: a|b|c
    // gives title a and option b|c.
    EXPECT_EQ(Json::parse(_migrate_empty_attr_rules_value("a|b|c")),
              Json::parse(R"([{"title":"a","option":"b|c","value":"","unit":""}])"));
}

namespace {

// One row of the rules table: what to store for a mode, and what collecting that mode must then
// return.
struct Profile {
    const char* mode;
    std::vector<std::pair<std::string, Json>> settings;  // base name -> value, in creation order
    // Compared key by key, so the collected profile may hold further keys without failing the row.
    std::vector<std::pair<std::string, Json>> expected;  // collected values that must hold
    std::vector<std::string> absent;
};

// Creates one table variable per pair, under the mode's prefixed name. The JSON type of the value
// picks the kind of variable, so true makes a flag while "True" makes a text variable, a
// difference some rows depend on. Null, arrays and objects have no branch of their own, so rows
// should hold only booleans, numbers and strings.
void fill(SettingsModel& m, const std::string& mode, const std::vector<std::pair<std::string, Json>>& settings) {
    for (const auto& [k, v] : settings) {
        const std::string name = SettingsModel::get_mode_var_key(k, mode);
        if (v.is_boolean()) m.get_bool_var(name, v.get<bool>());
        else if (v.is_number()) m.vars.get_double_var(name, v.get<double>());
        else m.get_string_var(name, v.get<std::string>());
    }
}

}  // namespace

TEST(CollectModeConfig, RulesTable) {
    // In the count rows, types 2 and 3 need at least two levels: "1", empty, missing and "2.5"
    // become "2", while "4" stays. Type 1 and the haituo mode keep "1". In the image rows a known
    // mode sets both switches. With an empty or unknown mode the switches decide: cutout wins over
    // translate and gives whitebg, and "True" does not count as on.
    const Profile cases[] = {
        // classification count for types 2 and 3
        {"full", {{"sku_classification_type", "3"}, {"sku_classification_count", "1"}}, {{"sku_classification_count", "2"}}, {}},
        {"full", {{"sku_classification_type", "2"}, {"sku_classification_count", ""}}, {{"sku_classification_count", "2"}}, {}},
        {"full", {{"sku_classification_type", "2"}}, {{"sku_classification_count", "2"}}, {}},
        {"full", {{"sku_classification_type", "3"}, {"sku_classification_count", "2.5"}}, {{"sku_classification_count", "2"}}, {}},
        {"full", {{"sku_classification_type", "3"}, {"sku_classification_count", "4"}}, {{"sku_classification_count", "4"}}, {}},
        {"full", {{"sku_classification_type", "1"}, {"sku_classification_count", "1"}}, {{"sku_classification_count", "1"}}, {}},
        {"self", {{"choice_sku_classification_type", "2"}, {"choice_sku_classification_count", "0"}}, {{"choice_sku_classification_count", "2"}}, {}},
        {"haituo", {{"sku_classification_type", "3"}, {"sku_classification_count", "1"}}, {{"sku_classification_count", "1"}}, {}},
        // the SKU image mode
        {"full", {{"sku_variant_image_mode", "cutout"}, {"sku_variant_image_translate_enabled", true}},
         {{"sku_variant_image_mode", "cutout"}, {"sku_variant_image_cutout_enabled", true}, {"sku_variant_image_translate_enabled", false}}, {}},
        {"full", {{"sku_variant_image_mode", ""}, {"sku_variant_image_cutout_enabled", "1"}, {"sku_variant_image_translate_enabled", "1"}},
         {{"sku_variant_image_mode", "whitebg"}, {"sku_variant_image_cutout_enabled", true}, {"sku_variant_image_translate_enabled", false}}, {}},
        {"full", {{"sku_variant_image_mode", "x"}, {"sku_variant_image_translate_enabled", "1"}},
         {{"sku_variant_image_mode", "translate"}, {"sku_variant_image_translate_enabled", true}}, {}},
        {"full", {{"sku_variant_image_cutout_enabled", "True"}},
         {{"sku_variant_image_mode", ""}, {"sku_variant_image_cutout_enabled", false}}, {}},
        // template fill mode without smart category (self only)
        {"self", {{"smart_category_auto", false}, {"product_attr_fill_mode", "smart"}}, {{"product_attr_fill_mode", "template"}}, {}},
        {"self", {{"smart_category_auto", "yes"}, {"product_attr_fill_mode", "smart"}}, {{"product_attr_fill_mode", "smart"}}, {}},
        {"full", {{"product_attr_fill_mode", "smart"}}, {{"product_attr_fill_mode", "smart"}}, {}},
        // category index, fixed SKU-code switch, obsolete names
        {"self", {{"category_selection_index", "150"}, {"enable_sku_gen", ""}, {"smart_category_keep_custom_attrs", "1"}},
         {{"category_selection_index", "99"}, {"enable_sku_gen", "1"}}, {"smart_category_keep_custom_attrs"}},
    };
    for (const auto& c : cases) {
        // A new model for each row keeps variables created by one row, or by collecting it, out of
        // the next.
        SettingsModel m;
        fill(m, c.mode, c.settings);
        const Json profile = m.collect_mode_config(c.mode);
        for (const auto& [k, v] : c.expected) {
            EXPECT_EQ(json::get_or_null(profile, k), v) << c.mode << " " << k << " in " << profile.dump();
        }
        for (const auto& k : c.absent) EXPECT_FALSE(profile.contains(k)) << k;
        // Checked for every row, though only the last one stores this setting, and stores it
        // empty. Collecting must therefore supply "1" whatever the table holds.
        EXPECT_EQ(profile["enable_sku_gen"], Json("1"));
        // No row creates this flag, so finding it shows that collect_mode_config also writes to
        // the table and is not a pure read. The name starts with an underscore and has no double
        // underscore after the mode, so it is not one of the mode's own settings.
        EXPECT_TRUE(m.vars.find("_" + std::string(c.mode) + "_sku_gen_check")->flag());
    }
}

// The names are created as b, a, c so that sorted output would fail. full__b shares its base name
// with self__b and would show up as "F" if modes were mixed.
TEST(CollectModeConfig, KeepsTableOrderAndOnlyTheMode) {
    SettingsModel m;
    m.get_string_var("self__b", "1");
    m.get_string_var("full__b", "F");
    m.get_bool_var("self__a", true);
    m.get_string_var("theme_name", "neo");
    m.vars.get_double_var("self__c", 0.25);
    const Json p = m.collect_mode_config("self");
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items()) keys.push_back(k);
    // A lower bound, because collecting adds entries such as enable_sku_gen after the three stored
    // ones. It is an ASSERT since the next line indexes the first three keys.
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{keys[0], keys[1], keys[2]}), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(p["b"], Json("1"));
    EXPECT_EQ(p["a"], Json(true));
    EXPECT_EQ(p["c"], Json(0.25));
    EXPECT_FALSE(p.contains("theme_name"));
}

// A setting is shared when its name does not start with a mode and a double underscore. That keeps
// _self_sku_gen_check, which starts with an underscore, and selfish, which only resembles a
// prefix. Obsolete names are dropped even without a prefix.
TEST(CollectSharedConfig, EverythingWithoutModePrefixInOrder) {
    SettingsModel m;
    m.get_string_var("step_wait_time", "3");
    m.get_string_var("self__x", "1");
    m.get_bool_var("_self_sku_gen_check", true);
    m.get_string_var("enable_ai_custom_attr_optimize", "1");  // obsolete
    m.get_string_var("selfish", "kept");                      // no prefix
    m.get_string_var("theme_name", "neo");
    const Json shared = m.collect_shared_config();
    EXPECT_EQ(shared, Json::parse(R"({"step_wait_time":"3","_self_sku_gen_check":true,"selfish":"kept","theme_name":"neo"})"));
    std::vector<std::string> keys;
    for (const auto& [k, v] : shared.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"step_wait_time", "_self_sku_gen_check", "selfish", "theme_name"}));
}

TEST(CollectActiveConfig, FullModeRunHoldsNoOtherModeSettings) {
    SettingsModel m;
    m.get_string_var("theme_name", "neo");
    // The same base name is stored three times: shared, for self and for full. Only the full value
    // "20" may reach the run.
    m.get_string_var("unified_stock", "shared-value");
    m.get_string_var("self__only_self", "s");
    m.get_string_var("haituo__only_haituo", "h");
    m.get_string_var("self__unified_stock", "10");
    m.get_string_var("full__unified_stock", "20");
    m.get_string_var("full__detail_optimize_mode", " AI ");
    m.get_string_var("full__xiangji_target_language", "英语");
    m.get_string_var("full__xiangji_source_language", "bogus");
    // Stored as off on purpose, so that the later check for true proves the run forces the switch
    // on.
    m.get_bool_var("full__detail_optimize_enabled", false);
    m.get_string_var("full__category_selection_index", "0");
    // Must come before collecting, because the active mode decides whose settings are merged.
    m.select_mode_tab("full");

    const RunConfig cfg = m.collect_active_config();
    EXPECT_EQ(cfg["selected_mode"], Json("full"));
    EXPECT_EQ(cfg["unified_stock"], Json("20"));  // the mode's value wins over a shared name
    EXPECT_EQ(cfg["theme_name"], Json("neo"));
    EXPECT_EQ(cfg["enable_sku_gen"], Json("1"));
    EXPECT_EQ(cfg["detail_optimize_enabled"], Json(true));
    // " AI " is trimmed and lowercased, then mapped to main. As that way is not xiangji, the
    // translate switch on the next line is false.
    EXPECT_EQ(cfg["detail_optimize_mode"], Json("main"));
    EXPECT_EQ(cfg["xiangji_translate_detail_images"], Json(false));
    // The run carries codes, not labels: the stored 英语 becomes ENG, and the unknown source falls
    // back to CHS.
    EXPECT_EQ(cfg["xiangji_target_language"], Json("ENG"));
    EXPECT_EQ(cfg["xiangji_source_language"], Json("CHS"));
    EXPECT_EQ(cfg["category_selection_index"], Json("1"));
    EXPECT_FALSE(cfg.contains("only_self"));
    EXPECT_FALSE(cfg.contains("only_haituo"));
    // Mode settings must appear under base names only. rfind with position 0 can match only at the
    // start of the key, so a result of 0 means the prefix is still there.
    for (const auto& [k, v] : cfg.items()) {
        EXPECT_NE(k.rfind("self__", 0), 0u) << k;
        EXPECT_NE(k.rfind("haituo__", 0), 0u) << k;
        EXPECT_NE(k.rfind("full__", 0), 0u) << k;
    }
    // The run turns the mode's detail switch on in the table too.
    EXPECT_TRUE(m.vars.find("full__detail_optimize_enabled")->flag());
}

TEST(CollectActiveConfig, DetailWayTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "original"}, {"ai", "main"}, {"Xiangji", "xiangji"}, {"custom", "custom"}};
    for (const auto& [stored, way] : cases) {
        SettingsModel m;
        // No tab is selected in this test, so the self mode is the active one and its prefix is
        // used.
        m.get_string_var("self__detail_optimize_mode", stored);
        const RunConfig cfg = m.collect_active_config();
        EXPECT_EQ(cfg["detail_optimize_mode"], Json(way)) << stored;
        EXPECT_EQ(cfg["xiangji_translate_detail_images"], Json(std::string(way) == "xiangji")) << stored;
        // Holds even for the xiangji row: a language that was never stored is not filled in with
        // its default.
        EXPECT_FALSE(cfg.contains("xiangji_source_language"));
    }
}

TEST(CollectActiveConfig, RegionalRowsAreWrittenBeforeCollecting) {
    SettingsModel m;
    m.get_string_var("self__regional_price_adjustments", "{}");
    // The hook stands for unsaved edits. It runs inside collect_active_config before the table is
    // read; if it ran later, the run would still carry "{}". The variable has to exist already, as
    // the hook looks it up by name.
    m.hooks._sync_regional_price_adjustments_vars = [&] {
        m.vars.find("self__regional_price_adjustments")->set_text(R"({"US":{"pct":5.0,"subtract":false}})");
    };
    const RunConfig cfg = m.collect_active_config();
    // The expected value is a JSON string, not an object: the adjustments travel as the text
    // stored in the table.
    EXPECT_EQ(cfg["regional_price_adjustments"], Json(R"({"US":{"pct":5.0,"subtract":false}})"));
}

TEST(RunEntries, AddedUnderTheirNames) {
    RunConfig cfg = Json::object();
    // Starting from an empty object, the exact comparison shows that four entries are added and
    // nothing else, with the port kept as a number.
    add_run_entries(cfg, "/x/config_a.json", "a", 2, "/x/chrome_profile_p2");
    EXPECT_EQ(cfg, Json::parse(R"({"_config_persist_path":"/x/config_a.json","_config_name":"a","browser_port":2,
                                  "chrome_profile_dir":"/x/chrome_profile_p2"})"));
}
