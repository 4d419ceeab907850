// The regional price page with its paste dialog, the advanced page and the POP SKU variants page
// in the real main window (offscreen), and their part in saving and loading.
#include "app/theme_manager.h"
#include "gui/settings/settings_window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorrel;
using namespace quorrel::app;
using namespace quorrel::settings_pages;
using namespace quorrel::settings_pages::test;

namespace {

// A user's pick in a combo box.
void pick(QComboBox* combo, const QString& text) {
    // QComboBox emits activated and textActivated only for a user's own choice, not for
    // setCurrentText, so both are emitted by hand. The text is set first because currentIndex()
    // has to be the new one by then. The text must be one of the combo's items, or the signals
    // would disagree with what it shows.
    combo->setCurrentText(text);
    emit combo->activated(combo->currentIndex());
    emit combo->textActivated(text);
}

// The paths where two documents differ.
void diff(const Json& a, const Json& b, const std::string& path, std::vector<std::string>& out) {
    // Only objects are walked key by key. Arrays and plain values are compared whole, so one
    // changed array element reports the entire array under one path.
    if (a.is_object() && b.is_object()) {
        // A key missing from b is compared as null: {"x":1} against {"y":2} gives "/x: 1 -> null"
        // here and "/y added" from the second loop. A key that is null in a and absent from b
        // therefore counts as equal.
        for (const auto& [k, v] : a.items()) diff(v, b.contains(k) ? b[k] : Json(), path + "/" + k, out);
        for (const auto& [k, v] : b.items()) {
            if (!a.contains(k)) out.push_back(path + "/" + k + " added");
        }
    } else if (a != b) {
        out.push_back(path + ": " + a.dump() + " -> " + b.dump());
    }
}
// An empty result means the documents agree. The tests compare with an empty vector instead of
// using a bool so that a failure prints the differing paths.
std::vector<std::string> differences(const Json& a, const Json& b) {
    std::vector<std::string> out;
    diff(a, b, "", out);
    return out;
}

// The helpers find widgets by object name, so renaming a widget on a page breaks them even when
// the page still works. A name with no widget behind it is checked only in click(); the others
// dereference or return what they get.
struct Fixture : SettingsWindowFixture {
    QLineEdit* pct(const std::string& code) { return find<QLineEdit>("_regional_pct__self__" + code); }
    QComboBox* dir(const std::string& code) { return find<QComboBox>("_regional_dir__self__" + code); }
    // Types into a percentage field and leaves it.
    void type_pct(const std::string& code, const QString& text) {
        QLineEdit* e = pct(code);
        // keyClicks inserts at the cursor, so the old text has to go first or the new digits would
        // join it.
        e->clear();
        QTest::keyClicks(e, text);
        // The page reformats a percentage when the field loses focus, such as 7.1 to 7.10.
        // sendEvent delivers the event before it returns, so the caller can read the formatted
        // text right away and needs no real focus change.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(e, &out);
    }
    // Reads the stored map as it is and does not gather the fields first. After typing, a test has
    // to call collect_active_config() or the page's sync before it reads this.
    std::string adjustments() { return var("self__regional_price_adjustments")->text(); }
    // The numbers of the rows drawn in a POP group, in page order.
    std::vector<std::string> rows(const std::string& group) {
        std::vector<std::string> out;
        for (auto* e : find<QWidget>("pop_rows__" + group)->findChildren<QLineEdit*>()) {
            // QTabWidget hides the pages that are not current, so a row there is not visible to
            // the window. The second condition still counts it as long as its own parent was not
            // hidden explicitly.
            if (e->isVisibleTo(window.get()) || !e->parentWidget()->isHidden()) out.push_back(e->objectName().toStdString());
        }
        return out;
    }
    void click(const std::string& name) {
        auto* b = find<QPushButton>(name);
        // ASSERT_NE leaves only this function, not the test that called it. The test runs on after
        // a missing button, and later expectations may fail as a consequence.
        ASSERT_NE(b, nullptr) << name;
        b->click();
        settle();
    }
    // Lists the step switches of one mode without their prefix, so "self__adv_opt_tariff" becomes
    // "tariff". The order is that of the child widgets, and the tests compare it too.
    std::vector<std::string> checks(const std::string& mode) {
        std::vector<std::string> out;
        const QString prefix = q(mode + "__adv_opt_");
        for (auto* b : find<QWidget>("create_advanced_config_tab__" + mode)->findChildren<QCheckBox*>()) {
            if (b->objectName().startsWith(prefix)) out.push_back(b->objectName().mid(prefix.size()).toStdString());
        }
        return out;
    }
    // Replaces the whole user config with a document that holds only the self profile and the
    // shared part, then loads it into the running window. Values of other modes are absent from
    // it, which some tests rely on.
    void load(const Json& self_profile, const Json& shared = Json::object()) {
        Json doc = {{"_config_name", "default"}, {"active_mode", "self"}, {"profiles", {{"self", self_profile}}}, {"shared", shared}};
        write_doc("user_config.json", doc.dump());
        ASSERT_TRUE(window->store().load_config());
        settle();
    }
};

}  // namespace

TEST(RegionalAdvancedPopPages, EditsOnTheThreePagesReachTheSavedDocument) {
    Fixture f;
    f.make(true);
    f.type_pct("US", QStringLiteral("7.1"));
    EXPECT_EQ(f.pct("US")->text(), QStringLiteral("7.10"));
    for (int i = 0; i < 3; ++i) f.click("pop_add__pop_sku_color");
    f.find<QLineEdit>("self__pop_sku_color_1")->setText(QStringLiteral("黑色"));
    // Removing row 2 must not renumber row 3, and the next add continues after the highest number:
    // rows 1, 3 and then 4, never a second 2.
    f.click("remove__self__pop_sku_color_2");
    f.click("pop_add__pop_sku_color");
    f.find<QLineEdit>("self__pop_sku_color_4")->setText(QStringLiteral("红色"));
    auto* tariff = f.find<QCheckBox>("self__adv_opt_tariff");
    ASSERT_TRUE(tariff->isChecked());
    tariff->click();

    ASSERT_TRUE(f.press_save_button());
    const Json self = f.read_doc()["profiles"]["self"];
    // The map is stored as text inside the document. Parsing it first makes key order and spacing
    // irrelevant here, and pct comes back as the number 7.1 although the field shows 7.10.
    EXPECT_EQ(Json::parse(self["regional_price_adjustments"].get<std::string>()),
              Json::parse(R"({"US":{"pct":7.1,"subtract":false}})"));
    EXPECT_EQ(self["pop_sku_color_1"], "黑色");
    EXPECT_FALSE(self.contains("pop_sku_color_2"));
    // Row 3 was drawn but never filled. It is saved as an empty string, while the removed row 2
    // has no key at all; this is how a load can tell the two apart.
    EXPECT_EQ(self["pop_sku_color_3"], "");
    EXPECT_EQ(self["pop_sku_color_4"], "红色");
    EXPECT_EQ(self["adv_opt_tariff"], false);
    EXPECT_EQ(self["adv_opt_ai_title"], true);
}

TEST(RegionalPricePage, GridFieldsAndStoredMap) {
    Fixture f;
    f.make();
    // The grid: 115 countries, four columns, 俄罗斯 first, all at 增加 and blank.
    EXPECT_EQ(f.pages().regional_prices()._regional_price_rows["self"].size(), 115u);
    EXPECT_EQ(f.dir("HK")->currentText(), QStringLiteral("增加"));
    EXPECT_TRUE(f.router.canvases().size() > 0);
    auto* grid = f.find<QWidget>("regional_grid__self");
    ASSERT_NE(grid, nullptr);
    EXPECT_NE(std::find(f.router.canvases().begin(), f.router.canvases().end(), grid), f.router.canvases().end());

    // Four kinds of input: FR is a number but negative, so it is formatted yet left out of the
    // map. DE is no number, so its text stays untouched and is left out too. ES is plain, and BR
    // has spaces and a third decimal, so 12.346 is trimmed and rounded to 12.35.
    f.type_pct("FR", QStringLiteral("-3"));
    f.type_pct("DE", QStringLiteral("abc"));
    f.type_pct("ES", QStringLiteral("5"));
    f.type_pct("BR", QStringLiteral(" 12.346 "));
    pick(f.dir("ES"), QStringLiteral("减少"));
    EXPECT_EQ(f.pct("FR")->text(), QStringLiteral("-3.00"));
    EXPECT_EQ(f.pct("DE")->text(), QStringLiteral("abc"));
    EXPECT_EQ(f.pct("BR")->text(), QStringLiteral("12.35"));
    // Collecting is what turns the row fields into the stored map. The comparison after it is on
    // raw text, so key order and the form 5.0 count as well.
    f.window->model().collect_active_config();
    EXPECT_EQ(f.adjustments(), R"({"ES":{"pct":5.0,"subtract":true},"BR":{"pct":12.35,"subtract":false}})");

    // Clearing keeps the directions; a percentage typed later counts as a decrease.
    f.click("regional_clear__self");
    EXPECT_EQ(f.pct("ES")->text(), QString());
    EXPECT_EQ(f.dir("ES")->currentText(), QStringLiteral("减少"));
    f.type_pct("ES", QStringLiteral("2"));
    // The page's own sync is enough to rebuild the map, without collecting the whole config. BR is
    // gone from it because the clear emptied that field.
    f.pages().regional_prices()._sync_regional_price_adjustments_vars();
    EXPECT_EQ(f.adjustments(), R"({"ES":{"pct":2.0,"subtract":true}})");

    // Stored maps: text forms of pct and subtract, unknown codes, non-objects and bad JSON.
    auto& page = f.pages().regional_prices();
    // XX is no row and is skipped. FR has text forms, read as 8 and true. US has null and JP an
    // array, so both stay blank. IT has 0.004, which would be 0.00 at two decimals, and is left
    // blank too.
    page._apply_regional_price_adjustments_from_config(
        "self", R"({"XX":{"pct":3},"FR":{"pct":"8","subtract":"1"},"US":{"pct":null},"JP":{"pct":[1]},"IT":{"pct":0.004}})");
    EXPECT_EQ(f.dir("FR")->currentText(), QStringLiteral("减少"));
    EXPECT_EQ(f.pct("FR")->text(), QStringLiteral("8.00"));
    for (const char* code : {"ES", "US", "JP", "IT"}) EXPECT_EQ(f.pct(code)->text(), QString()) << code;
    // ES stood at 减少 before this load. A row the map does not name gets its direction reset as
    // well as its percentage, unlike the clear button, which keeps directions.
    EXPECT_EQ(f.dir("ES")->currentText(), QStringLiteral("增加"));
    // In order: text that parses to an array, text that does not parse, blank text, and a real
    // JSON array instead of text.
    for (const Json& stored : {Json("[1, 2]"), Json("{bad"), Json("  "), Json(Json::array({1}))}) {
        // FR is filled again before every case, so the blank field afterwards shows that the
        // unusable map cleared it and that it was not blank already.
        page._apply_regional_price_adjustments_from_config("self", R"({"FR":{"pct":8}})");
        page._apply_regional_price_adjustments_from_config("self", stored);
        EXPECT_EQ(f.pct("FR")->text(), QString()) << stored;
    }
    // The map may also arrive as a JSON object and not just as its text form.
    page._apply_regional_price_adjustments_from_config("self", Json::parse(R"({"UK":{"pct":4.5,"subtract":true}})"));
    EXPECT_EQ(f.pct("UK")->text(), QStringLiteral("4.50"));
}

TEST(RegionalPricePage, TemplateFieldFollowsTheModeAndLoadsRestoreTheGrid) {
    Fixture f;
    f.make();
    auto* name = f.find<QLineEdit>("self__regional_price_template_name");
    EXPECT_FALSE(name->isEnabled());
    f.find<QRadioButton>("self__regional_price_mode=template")->click();
    EXPECT_TRUE(name->isEnabled());
    f.find<QRadioButton>("self__regional_price_mode=direct_quote")->click();
    EXPECT_FALSE(name->isEnabled());

    // The shared row variables are set first, then the profile's map overrides every row.
    f.load({{"regional_price_mode", "template"}, {"regional_price_adjustments", R"({"US":{"pct":3,"subtract":true}})"}},
           {{"_regional_pct__self__FR", "9.00"}, {"_regional_pct__self__US", "1.00"}});
    // No radio button was clicked since the field was switched off, so it is the loaded mode alone
    // that enables it.
    EXPECT_TRUE(name->isEnabled());
    EXPECT_EQ(f.pct("US")->text(), QStringLiteral("3.00"));
    EXPECT_EQ(f.dir("US")->currentText(), QStringLiteral("减少"));
    EXPECT_EQ(f.pct("FR")->text(), QString());
    // A profile without the map leaves the rows as the shared part set them.
    f.load({{"regional_price_mode", "direct_quote"}}, {{"_regional_pct__self__FR", "9.00"}});
    EXPECT_FALSE(name->isEnabled());
    EXPECT_EQ(f.pct("FR")->text(), QStringLiteral("9.00"));
}

TEST(RegionalPricePage, PasteDialogFillsOrExplains) {
    Fixture f;
    f.make();
    // Marks the grid: a failed paste must leave this 4.00 in place, and a successful one must
    // clear it, since DE is not in the pasted table.
    f.type_pct("DE", QStringLiteral("4"));
    bool seen = false;
    // The handler has to be registered before the click, because the dialog opens during that
    // click. The seen flag shows that the handler ran; without it the expectations inside could be
    // skipped unnoticed.
    on_modal("regional_price_paste_dialog", [&](QDialog& d) {
        seen = true;
        EXPECT_EQ(d.windowTitle(), QStringLiteral("快速填入区域调价比例"));
        // The table is well formed but has no 俄罗斯 column, and that column supplies the base price
        // for every percentage.
        d.findChild<QPlainTextEdit*>("regional_price_paste_text")->setPlainText(QStringLiteral("美国\t英国\n1\t2"));
        for (auto* b : d.findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("解析并填入")) b->click();
        }
        // After a failed parse the dialog stays open with the user's text.
        EXPECT_TRUE(d.isVisible());
    });
    f.click("regional_paste__self");
    EXPECT_TRUE(seen);
    ASSERT_EQ(f.prompter.boxes.size(), 1u);
    EXPECT_EQ(f.prompter.boxes[0].kind, "warning");
    EXPECT_EQ(f.prompter.boxes[0].title, "无法解析");
    EXPECT_EQ(f.prompter.boxes[0].text, "未找到「俄罗斯」列，无法确定基准价");
    EXPECT_EQ(f.pct("DE")->text(), QStringLiteral("4.00"));

    on_modal("regional_price_paste_dialog", [&](QDialog& d) {
        // The base is 100 from the 俄罗斯 column. 美国 at 110 is (110 - 100) / 100, an increase of
        // 10.00. 英国 at 95 is a decrease of 5.00, stored as a positive pct with subtract set to
        // true.
        d.findChild<QPlainTextEdit*>("regional_price_paste_text")
            ->setPlainText(QStringLiteral("SKU\t俄罗斯\t美国\t英国\nSKU-ABC\t100\t110\t95\n"));
        for (auto* b : d.findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("解析并填入")) b->click();
        }
        EXPECT_FALSE(d.isVisible());
    });
    f.click("regional_paste__self");
    ASSERT_EQ(f.prompter.boxes.size(), 2u);
    EXPECT_EQ(f.prompter.boxes[1].kind, "info");
    EXPECT_EQ(f.prompter.boxes[1].title, "已填入");
    EXPECT_EQ(f.prompter.boxes[1].text, "基准价 100.00（俄罗斯列） · SKU-ABC，填入 2 国比例（俄罗斯留空）");
    EXPECT_EQ(f.pct("DE")->text(), QString());
    // 俄罗斯 is the base itself, so it gets no percentage and is not counted among the 2 filled
    // countries.
    EXPECT_EQ(f.pct("RU")->text(), QString());
    EXPECT_EQ(f.pct("US")->text(), QStringLiteral("10.00"));
    EXPECT_EQ(f.dir("UK")->currentText(), QStringLiteral("减少"));
    // The map is read without a collect call in between, so filling in from the dialog has to
    // update it too.
    EXPECT_EQ(f.adjustments(), R"({"US":{"pct":10.0,"subtract":false},"UK":{"pct":5.0,"subtract":true}})");
}

TEST(AdvancedPage, StepGroupsSharedSettingsThemeAndPrompt) {
    Fixture f;
    f.make();
    EXPECT_EQ(f.checks("full"), (std::vector<std::string>{"ui_translate", "ai_title", "product_spec_pdf", "inventory_bulk",
                                                          "mobile_desc"}));
    EXPECT_EQ(f.checks("haituo"), (std::vector<std::string>{"ui_translate", "ai_title", "product_spec_pdf",
                                                            "main_slide_video", "mobile_desc"}));
    EXPECT_EQ(f.checks("self"), (std::vector<std::string>{"ai_title", "product_spec_pdf", "main_slide_video", "wholesale",
                                                          "mobile_desc", "ui_translate", "sku_overflow_batch", "tariff"}));

    // One step wait and display mode for the three pages.
    QTest::keyClicks(f.find<QLineEdit>("step_wait_time__haituo"), QStringLiteral("5"));
    EXPECT_EQ(f.find<QLineEdit>("step_wait_time__self")->text(), QStringLiteral("15"));
    EXPECT_EQ(f.var("step_wait_time")->text(), "15");
    f.var("browser_display_mode")->set_text("offscreen");
    EXPECT_EQ(f.find<QComboBox>("browser_display_mode__full")->currentText(), QStringLiteral("offscreen"));

    // The theme choice: the self page only, the seven themes without a background image, applied at once.
    auto combos = f.window->findChildren<QComboBox*>(QStringLiteral("theme_name"));
    ASSERT_EQ(combos.size(), 1);
    QStringList ids;
    for (int i = 0; i < combos[0]->count(); ++i) ids << combos[0]->itemText(i);
    EXPECT_EQ(ids, QStringList({"neo", "tech_dark", "default", "black", "pixel", "transparent", "starry"}));
    pick(combos[0], QStringLiteral("black"));
    EXPECT_EQ(f.var("theme_name")->text(), "black");
    // The window applies a theme after boost_theme_contrast has adjusted it, so the expected
    // background must go through the same step. The raw theme colours could differ.
    EXPECT_EQ(f.window->applied_theme().value("bg", ""), boost_theme_contrast(get_theme_colors("black")).value("bg", ""));

    // The prompt box: its trimmed text on key release and focus-out; a load refills every box.
    auto* box = f.find<QPlainTextEdit>("full__ai_title_prompt");
    EXPECT_EQ(box->toPlainText().toStdString(), DEFAULT_AI_TITLE_PROMPT);
    box->clear();
    // keyClick sends both a press and a release, and the release is what stores the text. The
    // single space is trimmed to an empty string, which is kept and not replaced by the default
    // prompt.
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_EQ(f.var("full__ai_title_prompt")->text(), "");
    box->setPlainText(QStringLiteral("  写标题 {title} \n"));
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(box, &out);
    EXPECT_EQ(f.var("full__ai_title_prompt")->text(), "写标题 {title}");
    // This document has no full profile, so the full prompt keeps its value in the variable table.
    // Its box is still refilled from there, which is why the outer spaces and the line break
    // disappear from it.
    f.load({{"ai_title_prompt", "自营提示"}});
    EXPECT_EQ(f.find<QPlainTextEdit>("self__ai_title_prompt")->toPlainText(), QStringLiteral("自营提示"));
    EXPECT_EQ(box->toPlainText(), QStringLiteral("写标题 {title}"));
}

TEST(AdvancedPage, StepGroupSwitchesLoadOnUnlessOff) {
    Fixture f;
    f.make();
    auto* tariff = f.find<QCheckBox>("self__adv_opt_tariff");
    // The texts "off" and "0" and a real false switch the step off. An empty text counts as on.
    const std::pair<Json, bool> cases[] = {{Json("off"), false}, {Json(""), true}, {Json(false), false}, {Json("0"), false}};
    for (const auto& [stored, on] : cases) {
        // The flag is first set to the opposite of the expected result, so a load that left it
        // alone would fail.
        f.window->model().vars.find("self__adv_opt_tariff")->set_flag(!on);
        f.load({{"adv_opt_tariff", stored}});
        EXPECT_EQ(tariff->isChecked(), on) << stored;
    }
    f.load(Json::object());
    EXPECT_FALSE(tariff->isChecked());  // a profile without the switch leaves it as it is
    // A separate window whose document exists before it is built. Neither switch is in the
    // document, so both show their starting state: the step on and the recording off.
    Fixture fresh;
    fresh.write_doc("user_config.json", R"({"profiles":{"self":{"template_name":"x"}},"shared":{}})");
    fresh.make();
    EXPECT_TRUE(fresh.find<QCheckBox>("self__adv_opt_tariff")->isChecked());
    EXPECT_FALSE(fresh.find<QCheckBox>("self__jilupaicha")->isChecked());
    // Saved as shown: the step switch on, the recording off.
    ASSERT_TRUE(fresh.window->store().save_config());
    const Json saved = fresh.read_doc()["profiles"]["self"];
    EXPECT_EQ(saved["adv_opt_tariff"], true);
    EXPECT_EQ(saved["jilupaicha"], false);
    EXPECT_EQ(saved["template_name"], "x");
}

TEST(PopSkuVariantsPage, RowsKeepTheirNumbersThroughSaveAndLoad) {
    Fixture f;
    f.make();
    for (int i = 0; i < 3; ++i) f.click("pop_add__pop_sku_color");
    f.click("remove__self__pop_sku_color_2");
    f.click("pop_add__pop_sku_color");
    f.var("self__pop_sku_color_1")->set_text("黑");
    f.var("self__pop_sku_color_4")->set_text("红");
    f.click("pop_add__pop_sku_phone_model");
    EXPECT_EQ(f.rows("pop_sku_color"),
              (std::vector<std::string>{"self__pop_sku_color_1", "self__pop_sku_color_3", "self__pop_sku_color_4"}));
    EXPECT_FALSE(f.window->model().vars.contains("self__pop_sku_color_2"));

    // The first cycle is run only for its effect. Comparing its two documents would also report
    // keys that the load adds for other pages; from the second cycle on, saving and loading must
    // change nothing.
    ASSERT_FALSE(f.save_load_save().second.is_null());  // the first load completes the other pages' settings
    const auto [first, second] = f.save_load_save();
    EXPECT_EQ(differences(first, second), std::vector<std::string>{});
    EXPECT_EQ(f.rows("pop_sku_color"),
              (std::vector<std::string>{"self__pop_sku_color_1", "self__pop_sku_color_3", "self__pop_sku_color_4"}));
    EXPECT_EQ(f.rows("pop_sku_phone_model"), (std::vector<std::string>{"self__pop_sku_phone_model_1"}));
    // The empty row is written as an empty string, and that key is what brings row 3 back after
    // the load under its old number.
    EXPECT_EQ(first["profiles"]["self"]["pop_sku_color_3"], "");
    EXPECT_EQ(f.find<QLineEdit>("self__pop_sku_color_4")->text(), QStringLiteral("红"));

    // Other modes show the notice only.
    QTabWidget other;
    f.pages().pop_sku_variants().create_pop_sku_variants_tab(other, "full");
    ASSERT_EQ(other.count(), 1);
    EXPECT_EQ(other.widget(0)->findChildren<QLineEdit*>().size(), 0);
    EXPECT_EQ(other.widget(0)->findChild<QLabel*>()->text(), QStringLiteral("本页仅「自营模式」生效；当前为其它模式时可忽略。"));
    // This mode's tab holds just the notice, so the refresh finds no row area to fill and has to
    // cope with that.
    f.pages().pop_sku_variants()._refresh_pop_sku_variants_ui("full");
    // The flag's box follows the trimmed text.
    auto* box = f.find<QCheckBox>("_pop_sku_variants_enabled_ui");
    // Only "1" after trimming switches the box on; other text such as "yes" counts as off. The
    // click afterwards goes the other way and writes exactly "1" to the variable.
    f.var("self__pop_sku_variants_enabled")->set_text(" 1 ");
    EXPECT_TRUE(box->isChecked());
    f.var("self__pop_sku_variants_enabled")->set_text("yes");
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_EQ(f.var("self__pop_sku_variants_enabled")->text(), "1");
}

// A load shows the numbered rows and custom dimensions of the loaded document only, and the
// step's box agrees with its flag whatever mirror value a document carries.
TEST(PopSkuVariantsPage, ALoadKeepsNothingOfThePreviousDocument) {
    Fixture f;
    f.make();
    // The first document sets rows in several groups, some of them starting above 1, so that the
    // next load has something of each kind to remove.
    f.load({{"pop_sku_variants_enabled", "1"},
            {"pop_sku_color_1", "黑"},
            {"pop_sku_color_2", "白"},
            {"pop_sku_color_3", "红"},
            {"pop_sku_phone_model_2", "X"},
            {"pop_sku_xattr_1_name", "内径"},
            {"pop_sku_xattr_1_1", "M11"}});
    ASSERT_EQ(f.rows("pop_sku_color").size(), 3u);
    auto* box = f.find<QCheckBox>("_pop_sku_variants_enabled_ui");
    EXPECT_TRUE(box->isChecked());

    // The flag and its mirror contradict each other here: the profile says off, the shared part
    // says true. The flag has to win, both in the box and in the mirror value saved later.
    f.load({{"pop_sku_variants_enabled", ""}, {"pop_sku_color_1", "蓝"}}, {{"_pop_sku_variants_enabled_ui", true}});
    EXPECT_EQ(f.rows("pop_sku_color"), std::vector<std::string>{"self__pop_sku_color_1"});
    EXPECT_TRUE(f.rows("pop_sku_phone_model").empty());
    EXPECT_TRUE(f.rows("pop_sku_xattr").empty());
    EXPECT_FALSE(box->isChecked());
    ASSERT_TRUE(f.window->store().save_config());
    const Json saved = f.read_doc();
    // Hiding the old rows would not be enough. Their variables must be gone too, or the save would
    // write them into the new document.
    for (const char* gone : {"pop_sku_color_2", "pop_sku_color_3", "pop_sku_phone_model_2", "pop_sku_xattr_1_name",
                             "pop_sku_xattr_1_1"})
        EXPECT_FALSE(saved["profiles"]["self"].contains(gone)) << gone;
    EXPECT_EQ(saved["profiles"]["self"]["pop_sku_color_1"], "蓝");
    EXPECT_EQ(saved["shared"]["_pop_sku_variants_enabled_ui"], false);

    // A profile without the flag: the box shows the flag the table holds, not the stored mirror.
    f.var("self__pop_sku_variants_enabled")->set_text("1");
    f.load(Json::object(), {{"_pop_sku_variants_enabled_ui", false}});
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(f.window->model().vars.find("_pop_sku_variants_enabled_ui")->flag());

    // An older document's comma lists (and any other key no page knows) end with it: the next
    // document neither shows nor saves them.
    f.load({{"pop_sku_colors", "青，紫"}, {"pop_sku_phone_models", "Y1"}, {"future_key", "旧"}});
    // The list was split at the full-width comma into two numbered rows. These derived rows must
    // vanish with the next load just like the list they came from.
    ASSERT_EQ(f.rows("pop_sku_color").size(), 2u);
    f.load({{"pop_sku_variants_enabled", "1"}});
    EXPECT_TRUE(f.rows("pop_sku_color").empty());
    EXPECT_TRUE(f.rows("pop_sku_phone_model").empty());
    ASSERT_TRUE(f.window->store().save_config());
    const Json next = f.read_doc()["profiles"]["self"];
    for (const char* gone : {"pop_sku_colors", "pop_sku_color_1", "pop_sku_phone_models", "pop_sku_phone_model_1",
                             "future_key"})
        EXPECT_FALSE(next.contains(gone)) << gone;
}

TEST(PopSkuVariantsPage, LegacyListsAndCustomDimensions) {
    Fixture f;
    f.make();
    // Old lists may mix separators: the full-width comma and the plain semicolon split the colours
    // into three values, and the full-width semicolon splits M11；M12 into two. Sizes have both a
    // list and a numbered value, so just the numbered XL is shown.
    f.load({{"pop_sku_colors", "红色，蓝色;绿色"},
            {"pop_sku_sizes", "S,M"},
            {"pop_sku_size_1", "XL"},
            {"pop_sku_xattr_2_name", "内径"},
            {"pop_sku_xattr_2_tokens", "M11；M12"},
            {"pop_sku_xattr_5_name", ""},
            {"pop_sku_xattr_5_tokens", ""}});
    EXPECT_EQ(f.rows("pop_sku_color"), (std::vector<std::string>{"self__pop_sku_color_1", "self__pop_sku_color_2",
                                                                 "self__pop_sku_color_3"}));
    EXPECT_EQ(f.var("self__pop_sku_color_2")->text(), "蓝色");
    EXPECT_EQ(f.rows("pop_sku_size"), (std::vector<std::string>{"self__pop_sku_size_1"}));  // numbered values win
    // Dimension 2 gets its name row and one row for each of its two tokens. Dimension 5 has an
    // empty name and no tokens, but its name key alone is enough to keep it on the page.
    EXPECT_EQ(f.rows("pop_sku_xattr"), (std::vector<std::string>{"self__pop_sku_xattr_2_name", "self__pop_sku_xattr_2_1",
                                                                 "self__pop_sku_xattr_2_2", "self__pop_sku_xattr_5_name"}));
    EXPECT_EQ(f.var("self__pop_sku_xattr_2_2")->text(), "M12");

    ASSERT_TRUE(f.window->store().save_config());
    Json self = f.read_doc()["profiles"]["self"];
    // The tokens of dimension 2 now live in numbered values, so their key is dropped on saving.
    // The empty tokens key of dimension 5 had nothing to convert and stays, and the old colour
    // list is saved unchanged beside its rows.
    EXPECT_FALSE(self.contains("pop_sku_xattr_2_tokens"));
    EXPECT_EQ(self["pop_sku_xattr_5_tokens"], "");
    EXPECT_EQ(self["pop_sku_colors"], "红色，蓝色;绿色");

    f.click("self__pop_sku_xattr_2_add_value");
    EXPECT_TRUE(f.window->model().vars.contains("self__pop_sku_xattr_2_3"));
    f.click("remove__self__pop_sku_xattr_2_1");
    // A new dimension follows the highest existing number, so after 2 and 5 it becomes 6. It
    // starts with a name row and no values.
    f.click("pop_add__pop_sku_xattr");
    EXPECT_TRUE(f.window->model().vars.contains("self__pop_sku_xattr_6_name"));
    // Neither variable has a row on the page. Removing the block must delete by key pattern and
    // not by drawn row: 5_9 ends in a plain number and goes, while 5_9x does not and must stay.
    f.window->model().get_string_var("self__pop_sku_xattr_5_9", "x");
    f.window->model().get_string_var("self__pop_sku_xattr_5_9x", "kept");
    f.click("remove__self__pop_sku_xattr_5_block");
    for (const char* gone : {"self__pop_sku_xattr_5_name", "self__pop_sku_xattr_5_tokens", "self__pop_sku_xattr_5_9",
                             "self__pop_sku_xattr_2_1"}) {
        EXPECT_FALSE(f.window->model().vars.contains(gone)) << gone;
    }
    EXPECT_TRUE(f.window->model().vars.contains("self__pop_sku_xattr_5_9x"));
    EXPECT_EQ(f.rows("pop_sku_xattr"), (std::vector<std::string>{"self__pop_sku_xattr_2_name", "self__pop_sku_xattr_2_2",
                                                                 "self__pop_sku_xattr_2_3", "self__pop_sku_xattr_6_name"}));
}

TEST(RegionalAdvancedPopPages, SaveLoadSaveOfEveryFieldKeepsTheDocument) {
    Fixture f;
    // The numbers deliberately leave holes, such as colour 2 without 1 and value 4 of dimension 1,
    // so any renumbering on load or save would show up as a difference.
    Json self = {{"regional_price_mode", "template"},
                 {"regional_price_template_name", "美1.0"},
                 {"regional_price_adjustments", R"({"ES":{"pct":5.5,"subtract":true},"US":{"pct":10.0,"subtract":false}})"},
                 {"ai_title_prompt", "提示 {title}"},
                 {"jilupaicha", true},
                 {"pop_sku_variants_enabled", "1"},
                 {"pop_sku_color_2", "红"},
                 {"pop_sku_material_1", "棉"},
                 {"pop_sku_size_3", "L"},
                 {"pop_sku_package_1", ""},
                 {"pop_sku_phone_brand", "Apple"},
                 {"pop_sku_phone_model_1", "iPhone 15"},
                 {"pop_sku_xattr_1_name", "内径"},
                 {"pop_sku_xattr_1_4", "M11"}};
    // Each step switch is stored as off, because a switch that was lost on the way would come back
    // on and be noticed.
    for (const auto& [name, text] : advanced_step_groups("self")) self[name] = false;
    Json doc = {{"_config_name", "default"},
                {"active_mode", "self"},
                {"profiles", {{"self", self}, {"full", {{"adv_opt_inventory_bulk", false}, {"ai_title_prompt", ""}}}}},
                {"shared", {{"theme_name", "pixel"}, {"step_wait_time", "2"}, {"browser_display_mode", "offscreen"}}}};
    f.write_doc("user_config.json", doc.dump());
    f.make();
    EXPECT_TRUE(f.find<QLineEdit>("self__regional_price_template_name")->isEnabled());
    EXPECT_EQ(f.pct("ES")->text(), QStringLiteral("5.50"));
    EXPECT_FALSE(f.find<QCheckBox>("full__adv_opt_inventory_bulk")->isChecked());
    EXPECT_TRUE(f.find<QCheckBox>("_pop_sku_variants_enabled_ui")->isChecked());
    // An empty prompt stored in the profile is a value of its own and must not be replaced by the
    // default text.
    EXPECT_EQ(f.find<QPlainTextEdit>("full__ai_title_prompt")->toPlainText(), QString());
    ASSERT_FALSE(f.save_load_save().second.is_null());  // the first load completes the other pages' settings
    const auto [first, second] = f.save_load_save();
    // Walks the keys of the input, so keys that other pages add to the saved profile do not
    // matter, but every value given above must return in the same form, including the exact text
    // of the map.
    for (const auto& [name, value] : self.items()) EXPECT_EQ(first["profiles"]["self"][name], value) << name;
    EXPECT_EQ(first["shared"]["step_wait_time"], "2");
    // The row fields are saved in the shared part as well, as the formatted text 5.50, although
    // the map holds the number 5.5.
    EXPECT_EQ(first["shared"]["_regional_pct__self__ES"], "5.50");
    EXPECT_EQ(differences(first, second), std::vector<std::string>{});
}
