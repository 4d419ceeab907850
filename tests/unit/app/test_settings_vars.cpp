// The settings table: typed variables, their notifications and the table's order.
#include "app/settings_model.h"
#include "app/settings_vars.h"

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::app;

// Writes are not compared with the old value: "a" over "a" and "b" over "b" both notify, through
// set_text as well as assign. Observers may rely on hearing of each accepted write.
TEST(SettingVar, EveryWriteNotifiesEvenWhenTheValueIsUnchanged) {
    auto v = SettingVar::make_string("a");
    int calls = 0;
    v->subscribe([&](const SettingVar&) { ++calls; });
    v->set_text("a");
    v->set_text("b");
    v->assign(Json("b"));
    EXPECT_EQ(calls, 3);
}

TEST(SettingVar, ObserverMayUnsubscribeAnotherDuringNotification) {
    auto v = SettingVar::make_string();
    int second_calls = 0;
    int second = 0;
    // The lambda captures second by reference because the id is known only after the next
    // subscription. Observers run in order of subscription, so this one removes the other before
    // its turn comes. The second write unsubscribes the same id again, which must do no harm.
    v->subscribe([&](const SettingVar&) { v->unsubscribe(second); });
    second = v->subscribe([&](const SettingVar&) { ++second_calls; });
    v->set_text("x");
    v->set_text("y");
    // Zero, not one: an observer removed during a notification is skipped in that same round, even
    // though it was subscribed when the write began.
    EXPECT_EQ(second_calls, 0);
}

// Text variables take every value listed: null becomes empty, booleans become "1" or "0", and
// objects become their JSON text. Flags take known words in any case and fall back to bool_default
// for text they do not know, such as "maybe". Numbers are the strict kind: they refuse null, empty
// text, "abc" and "0x10".
TEST(SettingVar, TypedSetterTable) {
    struct Case {
        VarKind kind;
        Json value;
        bool bool_default;
        bool accepted;
        Json expected;
    };
    const Case cases[] = {
        {VarKind::String, "text", false, true, "text"},
        {VarKind::String, nullptr, false, true, ""},
        {VarKind::String, true, false, true, "1"},
        {VarKind::String, false, false, true, "0"},
        {VarKind::String, 5, false, true, "5"},
        {VarKind::String, 1.5, false, true, "1.5"},
        {VarKind::String, Json::parse(R"({"CN":{"pct":2}})"), false, true, R"({"CN":{"pct":2}})"},
        {VarKind::Bool, "yes", false, true, true},
        {VarKind::Bool, " OFF ", true, true, false},
        {VarKind::Bool, "maybe", true, true, true},
        {VarKind::Bool, "", true, true, true},
        {VarKind::Bool, nullptr, false, true, false},
        {VarKind::Bool, 0, true, true, false},
        {VarKind::Number, "2.5", false, true, 2.5},
        {VarKind::Number, 3, false, true, 3.0},
        {VarKind::Number, true, false, true, 1.0},
        {VarKind::Number, "abc", false, false, 7.0},
        {VarKind::Number, "", false, false, 7.0},
        {VarKind::Number, "0x10", false, false, 7.0},
        {VarKind::Number, nullptr, false, false, 7.0},
    };
    for (const auto& c : cases) {
        // The starting values "old" and 7.0 differ from every accepted result of their kind, so a
        // refused number that still reads 7.0 was left untouched.
        SettingVarPtr v = c.kind == VarKind::String ? SettingVar::make_string("old")
                          : c.kind == VarKind::Bool ? SettingVar::make_bool(false)
                                                    : SettingVar::make_number(7.0);
        int calls = 0;
        v->subscribe([&](const SettingVar&) { ++calls; });
        std::string error;
        EXPECT_EQ(v->assign(c.value, c.bool_default, &error), c.accepted) << c.value.dump();
        EXPECT_EQ(v->value(), c.expected) << c.value.dump();
        // A refused write must stay silent, since observers would otherwise react to a change that
        // did not happen.
        EXPECT_EQ(calls, c.accepted ? 1 : 0) << c.value.dump();
        if (!c.accepted) {
            EXPECT_FALSE(error.empty());
            // The refusal never carries the value itself (it may be a secret).
            if (c.value.is_string() && !c.value.get<std::string>().empty()) {
                // Reached by "abc" and "0x10". Empty text is excluded because a search for it
                // succeeds at position 0 in any message.
                EXPECT_EQ(error.find(c.value.get<std::string>()), std::string::npos);
            }
        }
    }
}

TEST(SettingsVars, CreationOrderIsKeptAndReplacementKeepsThePlace) {
    SettingsVars vars;
    vars.get_string_var("b", "1");
    auto a = vars.get_bool_var("a", true);
    vars.get_string_var("c");
    ASSERT_EQ(vars.names(), (std::vector<std::string>{"b", "a", "c"}));

    // A flag variable is returned by the text getter and never replaced by it.
    EXPECT_EQ(vars.get_string_var("a"), a);
    // The flag getter replaces a text variable, in the same place.
    auto b = vars.get_bool_var("b", true);
    EXPECT_TRUE(b->is_bool());
    EXPECT_TRUE(b->flag());
    EXPECT_EQ(vars.names(), (std::vector<std::string>{"b", "a", "c"}));
    // The number getter returns a variable of any kind unchanged and creates a number one.
    EXPECT_TRUE(vars.get_double_var("c", 0.5)->is_string());
    // An unknown name is appended at the end, so the size checked below is four: replacing b added
    // no entry.
    auto d = vars.get_double_var("d", 0.5);
    EXPECT_TRUE(d->is_number());
    EXPECT_DOUBLE_EQ(d->value().get<double>(), 0.5);
    EXPECT_EQ(vars.size(), 4u);
}

// Creating or replacing a variable reports nothing; only writes do. The first entry comes from the
// text variable, the second from the flag that replaced it, whose true reads as "1". The write of
// "2" goes to the detached variable and must not be reported under the name x.
TEST(SettingsVars, TableObserverSeesWritesOfCurrentVariablesOnly) {
    SettingsVars vars;
    std::vector<std::string> seen;
    vars.subscribe([&](const std::string& name, const SettingVar& v) { seen.push_back(name + "=" + v.text()); });
    auto old_var = vars.get_string_var("x", "0");
    old_var->set_text("1");
    vars.get_bool_var("x")->set_flag(true);
    old_var->set_text("2");  // replaced: no longer part of the table
    EXPECT_EQ(seen, (std::vector<std::string>{"x=1", "x=1"}));
}

TEST(SettingsModel, ModeKeysAndModeValues) {
    SettingsModel m;
    EXPECT_EQ(SettingsModel::get_mode_var_key("unified_stock", "full"), "full__unified_stock");
    // An unknown mode falls back to self in the key, whereas get_mode_label hands an unknown mode
    // back as it came.
    EXPECT_EQ(SettingsModel::get_mode_var_key("unified_stock", "bogus"), "self__unified_stock");
    EXPECT_EQ(get_mode_label("haituo"), "海托模式");
    EXPECT_EQ(get_mode_label("other"), "other");

    m.get_string_var("full__blank", "   ");
    m.get_string_var("full__word", " word ");
    m.get_bool_var("full__flag", false);
    // Blank text counts as missing and yields the default. Text with content comes back untrimmed,
    // and a flag that is off is a real value, so false is not replaced by the default.
    EXPECT_EQ(m.get_mode_value("blank", "full", "dflt"), Json("dflt"));
    EXPECT_EQ(m.get_mode_value("missing", "full", "dflt"), Json("dflt"));
    EXPECT_EQ(m.get_mode_value("word", "full"), Json(" word "));
    EXPECT_EQ(m.get_mode_value("flag", "full", "dflt"), Json(false));

    // Writes an invalid mode straight into the variable, past select_mode_tab, to show that
    // reading the active mode also falls back to self.
    m.mode_var->set_text("bogus");
    EXPECT_EQ(m.get_active_mode_key(), "self");
    m.select_mode_tab("haituo");
    EXPECT_EQ(m.get_active_mode_key(), "haituo");
    m.select_mode_tab("anything");
    EXPECT_EQ(m.get_active_mode_key(), "self");
}

// coerce_config_bool is lenient: it trims, ignores case, takes any number but zero as true, and
// uses the default for null or unknown words.
TEST(SettingsModel, CoercionAndOnValues) {
    EXPECT_TRUE(coerce_config_bool(Json(" Yes ")));
    EXPECT_FALSE(coerce_config_bool(Json("off"), true));
    EXPECT_TRUE(coerce_config_bool(Json("whatever"), true));
    EXPECT_TRUE(coerce_config_bool(Json(2)));
    EXPECT_FALSE(coerce_config_bool(Json(0.0), true));
    EXPECT_TRUE(coerce_config_bool(Json(nullptr), true));

    // is_on_value compares exactly, so 2, "YES" and " on" are off here although coerce_config_bool
    // reads 2 as true. The two cannot be swapped for each other.
    for (Json on : {Json(true), Json(1), Json(1.0), Json("1"), Json("true"), Json("True"), Json("yes"), Json("on")}) {
        EXPECT_TRUE(is_on_value(on)) << on.dump();
    }
    for (Json off : {Json(false), Json(2), Json("YES"), Json(" on"), Json(""), Json(nullptr)}) {
        EXPECT_FALSE(is_on_value(off)) << off.dump();
    }
    EXPECT_TRUE(is_narrowly_on_value(Json("true")));
    EXPECT_FALSE(is_narrowly_on_value(Json("True")));
    EXPECT_FALSE(is_narrowly_on_value(Json("yes")));
}

TEST(SettingsModel, ProductTypes) {
    // Older names map to the current types after trimming, current types stay as they are, and
    // blank or unknown text becomes 普货.
    const std::pair<const char*, const char*> cases[] = {
        {"", "普货"},     {"  ", "普货"},      {"普通款", "普货"},  {"热门款", "带电"}, {"爆品", "特货"},
        {"2kg以上", "2KG以上"}, {"55以上", "2KG以上"}, {" 特货 ", "特货"}, {"2KG以上", "2KG以上"}, {"别的", "普货"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_product_type_value(in), out) << in;

    SettingsModel m;
    m.get_string_var("self__product_type", "热门款");
    // The name only has to contain product_type after the mode prefix, and empty text is
    // normalised too. The flag below has a matching name but is no text variable, so it is left
    // alone; self__other holds an old value but its name does not match.
    m.get_string_var("full__product_type_extra", "");
    m.get_bool_var("haituo__product_type_flag", true);
    m.get_string_var("self__other", "热门款");
    m.normalize_all_product_type_vars();
    EXPECT_EQ(m.vars.find("self__product_type")->text(), "带电");
    EXPECT_EQ(m.vars.find("full__product_type_extra")->text(), "普货");
    EXPECT_TRUE(m.vars.find("haituo__product_type_flag")->flag());
    EXPECT_EQ(m.vars.find("self__other")->text(), "热门款");
}

TEST(SettingsModel, ReconcileSkuCodeSwitchCreatesOrFixesBoth) {
    SettingsModel m;
    // Both variables start out wrong, and the second even has the wrong kind, being text where a
    // flag is expected.
    m.get_string_var("full__enable_sku_gen", "");
    m.get_string_var("_full_sku_gen_check", "0");
    m._reconcile_enable_sku_gen_vars("full");
    EXPECT_EQ(m.vars.find("full__enable_sku_gen")->text(), "1");
    EXPECT_TRUE(m.vars.find("_full_sku_gen_check")->flag());

    // Here neither variable exists yet. Both are created, one as the text "1" and the other as a
    // true flag.
    m._reconcile_enable_sku_gen_vars("haituo");
    EXPECT_EQ(m.vars.find("haituo__enable_sku_gen")->value(), Json("1"));
    EXPECT_EQ(m.vars.find("_haituo_sku_gen_check")->value(), Json(true));

    const size_t before = m.vars.size();
    // An unknown mode must be ignored rather than treated as self, as get_mode_var_key would do;
    // that would add the two self variables and change the size.
    m._reconcile_enable_sku_gen_vars("nope");
    EXPECT_EQ(m.vars.size(), before);
}
