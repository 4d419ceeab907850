// Settings lookup, switches, dynamic values and the settings-driven parts of construction.
#include "engine/dynamic_value.h"
#include "engine/settings_lookup.h"
#include "unit/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quorrel;
using namespace quorrel::engine;
using quorrel::engine::test::TestEngine;

namespace {

// Pins down how loosely typed JSON settings turn into texts, switches, numbers and a mode, and
// then how engine construction uses them. The lookup and value tests call plain functions on small
// configs, while the construction tests build a TestEngine per config and read its fields and
// captured log lines. Most tests are tables of input and expected result, with the offending input
// printed on failure.
struct LookupCase {
    const char* what;
    Json config;
    const char* mode;
    const char* name;
    const char* expected;
};

// The search stops at the first key that is present, whatever it holds. A bare name set to an
// empty text or null therefore gives an empty result even when self__ has a value. Next comes the
// current mode's prefix, then self__, full__ and haituo__, so a value stored only for another mode
// is still found.
TEST(SettingsLookup, FindsByPresenceInOrder) {
    const LookupCase cases[] = {
        {"bare name wins", {{"unified_stock", "7"}, {"self__unified_stock", "5"}}, "self", "unified_stock", "7"},
        {"empty bare name hides self__", {{"unified_stock", ""}, {"self__unified_stock", "5"}}, "self", "unified_stock",
         ""},
        {"null bare name hides prefixed forms", {{"unified_stock", nullptr}, {"self__unified_stock", "5"}}, "self",
         "unified_stock", ""},
        {"current mode's form before self__", {{"self__x", "s"}, {"full__x", "f"}}, "full", "x", "f"},
        {"self__ then full__ then haituo__", {{"haituo__x", "h"}, {"full__x", "f"}}, "self", "x", "f"},
        {"only haituo__ present in mode self", {{"haituo__shop_name", "  店A "}}, "self", "shop_name", "店A"},
        {"true becomes True", {{"flag", true}}, "self", "flag", "True"},
        {"whole number as digits", {{"n", 12}}, "self", "n", "12"},
        {"decimal in its shortest form", {{"w", 1.5}}, "self", "w", "1.5"},
        {"absent", {{"other", 1}}, "self", "missing", ""},
        {"trimmed, ideographic space included", {{"t", "\u3000 a b \u3000"}}, "self", "t", "a b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_config_value_str(c.config, c.mode, c.name), c.expected) << c.what;
}

TEST(SettingsLookup, SwitchesReadTheirWordList) {
    struct Case {
        Json value;
        bool on;
    };
    // Texts are trimmed and compared without case against 1, true, yes and on. Numbers are
    // stricter than they look: the integer 1 is on, but the decimal 1.0 and the text "1.0" are
    // off.
    const Case cases[] = {
        {true, true},     {false, false},   {"1", true},      {" 1 ", true},    {"true", true},  {"TRUE", true},
        {"Yes", true},    {"on", true},     {"ON ", true},    {"0", false},     {"false", false}, {"2", false},
        {"1.0", false},   {"", false},      {1, true},        {0, false},       {1.0, false},     {nullptr, false},
        {"off", false},   {"y", false},
    };
    for (const auto& c : cases) {
        Json cfg{{"jilupaicha", c.value}};
        EXPECT_EQ(config_flag_enabled(cfg, "self", "jilupaicha"), c.on) << c.value.dump();
    }
    // A missing key counts as off.
    EXPECT_FALSE(config_flag_enabled(Json::object(), "self", "jilupaicha"));
    // Prefixed forms are found the same way as texts.
    EXPECT_TRUE(config_flag_enabled(Json{{"full__jilupaicha", "yes"}}, "full", "jilupaicha"));
    // Presence decides here too: the empty bare name turns the switch off although the self__ form
    // says 1.
    EXPECT_FALSE(config_flag_enabled(Json{{"jilupaicha", ""}, {"self__jilupaicha", "1"}}, "self", "jilupaicha"));
    // Two switches always read as on.
    for (const char* name : {"enable_sku_gen", "detail_optimize_enabled"}) {
        EXPECT_TRUE(config_flag_enabled(Json{{name, "0"}}, "self", name)) << name;
        EXPECT_TRUE(config_flag_enabled(Json{{name, false}}, "self", name)) << name;
        EXPECT_TRUE(config_flag_enabled(Json::object(), "self", name)) << name;
    }
}

TEST(SettingsLookup, ConfigBoolOnIsExact) {
    struct Case {
        Json value;
        bool on;
    };
    // Unlike config_flag_enabled, this test neither trims nor folds case: " 1" and "TRUE" are off,
    // while the listed spellings "True", "Yes" and "On" pass. It also differs on decimals, since
    // 1.0 is on here.
    const Case cases[] = {
        {true, true},   {1, true},      {1.0, true},     {"1", true},     {"true", true},  {"True", true},
        {"yes", true},  {"on", true},   {"Yes", true},   {"On", true},    {" 1", false},   {"TRUE", false},
        {"YES", false}, {2, false},     {0, false},      {false, false},  {nullptr, false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AutomationEngine::_config_bool_on(c.value), c.on) << c.value.dump();
}

TEST(SettingsLookup, ModeKeyFromTheFirstTruthySetting) {
    struct Case {
        Json config;
        const char* mode;
    };
    // The keys are tried as selected_mode, active_mode, mode, and an empty or null value passes
    // the choice on. The chosen text is trimmed and lowercased, so "FULL " gives full, and an
    // unknown word such as "abc" ends as self without trying the next key.
    const Case cases[] = {
        {{{"selected_mode", "FULL "}}, "full"},
        {{{"selected_mode", "abc"}}, "self"},
        {{{"selected_mode", ""}, {"active_mode", "haituo"}}, "haituo"},
        {{{"active_mode", nullptr}, {"mode", " Haituo"}}, "haituo"},
        {{{"selected_mode", " "}, {"mode", "full"}}, "self"},  // a blank text is truthy: it decides
        {Json::object(), "self"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_mode_key(c.config), c.mode) << c.config.dump();
}

TEST(DynamicValues, TruthAndText) {
    EXPECT_FALSE(value::truthy(Json()));
    EXPECT_FALSE(value::truthy(""));
    EXPECT_FALSE(value::truthy(0));
    EXPECT_FALSE(value::truthy(Json::array()));
    // Texts are judged by being non-empty, not by their meaning, so "false" and "0" are truthy
    // while the number 0 is not.
    EXPECT_TRUE(value::truthy("false"));
    EXPECT_TRUE(value::truthy("0"));
    EXPECT_TRUE(value::truthy(0.5));

    EXPECT_EQ(value::text(true), "True");
    EXPECT_EQ(value::text(false), "False");
    // A decimal keeps its fraction even when whole: 7.0 gives "7.0", whereas the integer 3 gives
    // "3".
    EXPECT_EQ(value::text(1500 / 1000.0), "1.5");
    EXPECT_EQ(value::text(3), "3");
    EXPECT_EQ(value::text(7.0), "7.0");
    // A null setting becomes an empty text, whether it is passed as nullptr or as a null Json.
    EXPECT_EQ(value::setting_text(nullptr), "");
    EXPECT_EQ(value::setting_text(Json()), "");
    EXPECT_EQ(value::setting_text(Json(" x ")), "x");
}

TEST(DynamicValues, WholeNumbers) {
    struct Case {
        Json value;
        std::optional<long long> n;
    };
    // Texts must be an optional sign and digits after trimming, so "4.0" and "1e3" give no number.
    // JSON decimals are cut toward zero instead: 4.7 gives 4 and -4.7 gives -4. The twenty-digit
    // text exceeds the range of long long and gives no number rather than a clamped one.
    const Case cases[] = {
        {"4", 4},        {" 4 ", 4},      {"+7", 7},        {"-2", -2},        {"007", 7},
        {"2.5", {}},     {"abc", {}},     {"", {}},         {" ", {}},         {"1e3", {}},
        {"4.0", {}},     {"- 3", {}},     {"+", {}},        {4.7, 4},          {-4.7, -4},
        {true, 1},       {false, 0},      {12, 12},         {nullptr, {}},     {Json::array(), {}},
        {"99999999999999999999", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(value::to_whole_number(c.value), c.n) << c.value.dump();
    std::string err;
    // The error text must quote the rejected input, so that a message built from it shows which
    // value was wrong.
    EXPECT_FALSE(value::parse_whole_number("2.5", &err));
    EXPECT_NE(err.find("2.5"), std::string::npos);
}

TEST(DynamicValues, Numbers) {
    EXPECT_EQ(value::to_number(" 2.5 "), 2.5);
    EXPECT_EQ(value::to_number(3), 3.0);
    // The whole text has to be a plain decimal number: a comma, a trailing unit or a hex prefix
    // gives an empty result, not a partial value such as 2 or 12.
    EXPECT_FALSE(value::to_number("2,5"));
    EXPECT_FALSE(value::to_number("12cm"));
    EXPECT_FALSE(value::to_number("0x10"));
    EXPECT_FALSE(value::to_number(""));
}

TEST(EngineConstruction, StepWaitTime) {
    struct Case {
        Json value;
        int wait;
        bool warned;
    };
    // An empty text quietly means the default of 3 seconds, while an explicit null or an
    // unreadable text also gives 3 but with a warning. The text "2.5" is refused, yet the number
    // 4.9 is accepted and cut to 4.
    const Case cases[] = {
        {" 4 ", 4, false}, {"", 3, false}, {"2.5", 3, true}, {"abc", 3, true},
        {7, 7, false},     {4.9, 4, false}, {Json(), 3, true},
    };
    for (const auto& c : cases) {
        // The setting is read while the engine is constructed, so each value needs a new engine.
        TestEngine t(Json{{"step_wait_time", c.value}});
        EXPECT_EQ(t->step_wait_time, c.wait) << c.value.dump();
        EXPECT_EQ(t.logs.contains("⚠️ 步骤等待时间配置无效（"), c.warned) << c.value.dump();
        if (!c.warned) {
            EXPECT_TRUE(t.logs.has("✅ 步骤等待时间配置: " + std::to_string(c.wait) + "秒", LogLevel::Success));
        }
    }
    // A missing key behaves like the empty text: the default is reported as a valid setting,
    // without the warning that null causes.
    TestEngine absent(Json::object());
    EXPECT_EQ(absent->step_wait_time, 3);
    EXPECT_TRUE(absent.logs.has("✅ 步骤等待时间配置: 3秒"));
}

TEST(EngineConstruction, AttributesAndSummary) {
    TestEngine t(Json{{"selected_mode", "full"},
                      {"_config_persist_path", "  /tmp/config_a.json "},
                      {"detail_optimize_enabled", "YES"},
                      {"full__detail_optimize_mode", "xj_detail"},
                      {"detail_insert_head_tail_enabled", "on"},
                      {"unified_stock", "9"}});
    // The mode matters beyond this field: in mode full the prefixed full__detail_optimize_mode is
    // found, and its xj_detail is reported as xiangji below.
    EXPECT_EQ(t->mode_key, "full");
    EXPECT_EQ(t->_config_persist_path, "/tmp/config_a.json");
    // The config above does not name deepseek_enabled, so construction fills it in as true. The
    // second engine shows that an explicit false is kept.
    EXPECT_EQ(t->config["deepseek_enabled"], true);
    EXPECT_TRUE(t->steps.empty());
    EXPECT_TRUE(t.logs.has("   detail_optimize_enabled: 已开启 (阶段3将执行详情页优化步骤)", LogLevel::Success));
    EXPECT_TRUE(t.logs.has("   detail_optimize_mode: xiangji（象寄翻译详情页）", LogLevel::Success));
    EXPECT_TRUE(t.logs.has("   detail_insert_head_tail_enabled: 已开启（可与详情优化、象寄同用；仅首尾图时保留当前源码）"));
    // The key unified_stock contains "stock", which is enough to hold back the warning; the second
    // engine has no such key and must log it.
    EXPECT_FALSE(t.logs.contains("未找到包含 'stock'"));
    // The summary's own lines stay in the buffer.
    EXPECT_NE(t->get_run_log_text().find("配置键（前50个）"), std::string::npos);

    TestEngine bare(Json{{"deepseek_enabled", false}, {"detail_optimize_enabled", "0"}});
    EXPECT_EQ(bare->config["deepseek_enabled"], false);
    // The summary goes by the stored "0" and writes no line for this switch, although
    // config_flag_enabled reports the same setting as on.
    EXPECT_FALSE(bare.logs.contains("detail_optimize_enabled"));
    EXPECT_TRUE(bare.logs.has("   ⚠️ 未找到包含 'stock' 或 'inventory' 的配置键", LogLevel::Warning));
}

TEST(EngineConstruction, DetailModeLabels) {
    struct Case {
        Json mode;
        const char* label;
    };
    // A missing mode and "keep" both mean the original page, whereas "ai" and an unknown word such
    // as "whatever" are labelled main.
    const Case cases[] = {
        {"custom", "custom（自定义文字+图片→HTML）"},
        {Json(), "original（保持原详情页，清理违规词/限40图）"},
        {"keep", "original（保持原详情页，清理违规词/限40图）"},
        {"ai", "main（使用主图6张）"},
        {"whatever", "main（使用主图6张）"},
    };
    for (const auto& c : cases) {
        Json cfg{{"detail_optimize_enabled", true}};
        // Null stands for leaving the key out, so that row tests an absent setting, not a stored
        // null.
        if (!c.mode.is_null()) cfg["detail_optimize_mode"] = c.mode;
        TestEngine t(cfg);
        EXPECT_TRUE(t.logs.has(std::string("   detail_optimize_mode: ") + c.label)) << c.mode.dump();
    }
}

TEST(EngineConstruction, NonObjectConfigBecomesEmpty) {
    // An array has no keys to look up, so construction must swap it for an empty object; the mode
    // then falls to its default.
    TestEngine t(Json::array());
    EXPECT_TRUE(t->config.is_object());
    EXPECT_EQ(t->mode_key, "self");
}

}  // namespace
