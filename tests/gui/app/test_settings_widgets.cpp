// Settings bound to real widgets (offscreen): both directions, loads, the document combo, the
// row builders, the view registries and the text dialog.
#include "app/config_store.h"
#include "app/qt_prompter.h"
#include "app/settings_binding.h"
#include "app/settings_model.h"
#include "support/test_env.h"
#include "unit/app/fake_prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace quorrel::app;
using quorrel::app::test::FakePrompter;

namespace {
// The temporary stream is destroyed at the end of this statement, which flushes and closes the
// file, so a load on the next line reads the complete document. Binary mode keeps the bytes
// exactly as given on every platform.
void write(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }
// Reads the document back from disk, so the checks after a save see what was really written and
// not the values still held in the model.
Json read_json(const fs::path& p) {
    std::ifstream in(p);
    return Json::parse(in);
}
}  // namespace

// Binding first copies the variable into the widget, then keeps both in step. The checks run in
// that order: initial text, edits made in the widget, then values set from code.
TEST(SettingsBinding, LineEditAndPlainTextBothWays) {
    auto text = SettingVar::make_string("start");
    auto notes = SettingVar::make_string("a\nb");
    QLineEdit edit;
    QPlainTextEdit box;
    bind_line_edit(&edit, text);
    bind_plain_text(&box, notes);
    EXPECT_EQ(edit.text(), "start");
    EXPECT_EQ(box.toPlainText(), "a\nb");

    // Only the fact of a notification is checked, not a count, because clearing, inserting and
    // each typed key can each notify on their own.
    int writes = 0;
    text->subscribe([&](const SettingVar&) { ++writes; });
    edit.clear();
    // keyClicks simulates single keys from plain characters, so the Chinese text goes in through
    // insert(). Its trailing space is part of the expected "中文 ok".
    edit.insert(QString::fromUtf8("中文 "));
    QTest::keyClicks(&edit, "ok");
    EXPECT_EQ(text->text(), "中文 ok");
    EXPECT_GT(writes, 0);
    text->set_text("from code");
    EXPECT_EQ(edit.text(), "from code");

    box.setPlainText("line 1\nline 2");
    EXPECT_EQ(notes->text(), "line 1\nline 2");
    notes->set_text("x");
    EXPECT_EQ(box.toPlainText(), "x");

    // Two widgets on one variable follow each other.
    QLineEdit twin;
    // The twin starts with "from code" and its cursor at the end, so the typed "!" is appended.
    // Nothing links the two line edits directly: the key changes the variable, and the variable
    // updates the first edit.
    bind_line_edit(&twin, text);
    QTest::keyClicks(&twin, "!");
    EXPECT_EQ(edit.text(), "from code!");
}

TEST(SettingsBinding, CheckBoxesOnFlagAndTextVariables) {
    auto flag = SettingVar::make_bool(true);
    auto text_flag = SettingVar::make_string("");
    QCheckBox a, b;
    bind_check_box(&a, flag);
    // A text variable needs the two texts to store for on and off. Here a checked box writes "1"
    // and an unchecked one writes the empty text, while the bool variable above gets a real JSON
    // false.
    bind_check_box(&b, text_flag, "1", "");
    EXPECT_TRUE(a.isChecked());
    EXPECT_FALSE(b.isChecked());
    a.click();
    EXPECT_EQ(flag->value(), Json(false));
    b.click();
    EXPECT_EQ(text_flag->value(), Json("1"));
    b.click();
    EXPECT_EQ(text_flag->value(), Json(""));
    // Reading is wider than writing: "true" is not the "1" this box stores, yet it still checks
    // the box. The same holds for the text "on" assigned to the bool variable below.
    text_flag->set_text("true");
    EXPECT_TRUE(b.isChecked());
    flag->assign(Json("on"));
    EXPECT_TRUE(a.isChecked());
}

TEST(SettingsBinding, ComboShowsTheValueAcrossItemChanges) {
    auto theme = SettingVar::make_string("neo");
    QComboBox combo;
    combo.addItems({"default", "neo", "black"});
    bind_combo_box(&combo, theme);
    EXPECT_EQ(combo.currentText(), "neo");

    // "neo" is at index 1, so one Down moves to index 2, "black", and goes through the same
    // signals as a real user's choice.
    QTest::keyClick(&combo, Qt::Key_Down);  // the user's pick
    EXPECT_EQ(theme->text(), "black");

    // New items never change the setting; the combo shows it again.
    combo.clear();
    // Clearing a combo resets its index to -1 and its text to empty, and Qt signals that like any
    // other change. A binding that wrote it back would wipe the setting here.
    EXPECT_EQ(theme->text(), "black");
    // Qt makes the first item added to an empty combo current, which would be "pixel". The binding
    // has to select "black" again and must not store "pixel" on the way.
    combo.addItems({"pixel", "black"});
    EXPECT_EQ(combo.currentText(), "black");
    EXPECT_EQ(theme->text(), "black");

    theme->set_text("pixel");
    EXPECT_EQ(combo.currentText(), "pixel");
    // A value missing from the list leaves nothing selected, and the variable keeps it, so a
    // setting is not lost just because its item is absent.
    theme->set_text("unknown");
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_EQ(theme->text(), "unknown");

    auto free_text = SettingVar::make_string("custom value");
    QComboBox editable;
    editable.setEditable(true);
    editable.addItems({"x", "y"});
    // An editable combo can show a value that is not among its items, and typing in its line edit
    // reaches the variable without picking an item.
    bind_combo_box(&editable, free_text);
    EXPECT_EQ(editable.currentText(), "custom value");
    editable.lineEdit()->clear();
    QTest::keyClicks(editable.lineEdit(), "typed");
    EXPECT_EQ(free_text->text(), "typed");
}

TEST(SettingsBinding, SpinBoxesAndRadioButtons) {
    auto index = SettingVar::make_string("12");
    auto opacity = SettingVar::make_number(0.5);
    QSpinBox spin;
    spin.setRange(1, 99);
    QDoubleSpinBox dspin;
    dspin.setRange(0, 1);
    dspin.setDecimals(2);
    bind_spin_box(&spin, index);
    bind_double_spin_box(&dspin, opacity);
    EXPECT_EQ(spin.value(), 12);
    EXPECT_DOUBLE_EQ(dspin.value(), 0.5);
    // The variable was made from text, so the step from 12 to 13 is stored as the text "13". The
    // number variable below stays a JSON number, 0.25.
    spin.stepUp();
    EXPECT_EQ(index->value(), Json("13"));
    dspin.setValue(0.25);
    EXPECT_EQ(opacity->value(), Json(0.25));
    index->set_text("7");
    EXPECT_EQ(spin.value(), 7);
    index->set_text("not a number");  // left as it is, and not written back
    EXPECT_EQ(spin.value(), 7);
    EXPECT_EQ(index->text(), "not a number");
    opacity->set_number(0.75);
    EXPECT_DOUBLE_EQ(dspin.value(), 0.75);

    // Sliders: a number variable takes the step's number, a text one its text; values outside
    // the range show at its end, text that is no number leaves the slider.
    QSlider density(Qt::Horizontal), opacity_slider(Qt::Horizontal);
    auto density_var = SettingVar::make_number(0.1);
    auto text_var = SettingVar::make_string("0.3");
    // The range is divided into equal steps: (0.5 - 0.01) / 49 = 0.01 per step. The value 0.1
    // therefore sits at position (0.1 - 0.01) / 0.01 = 9, and position 24 gives 0.01 + 24 * 0.01 =
    // 0.25.
    bind_slider(&density, density_var, 0.01, 0.5, 49);
    // With 100 steps over 0 to 1, the text "0.3" parses to position 30, and position 70 is stored
    // as the text "0.7".
    bind_slider(&opacity_slider, text_var, 0.0, 1.0, 100);
    EXPECT_EQ(density.value(), 9);
    EXPECT_EQ(opacity_slider.value(), 30);
    density.setValue(24);
    EXPECT_EQ(density_var->value(), Json(0.25));
    opacity_slider.setValue(70);
    EXPECT_EQ(text_var->text(), "0.7");
    // 9.0 lies above the upper end of 0.5, so the slider stops at its last position, 49. Moving it
    // there also emits a change signal, and storing that would turn the 9.0 into 0.5.
    density_var->set_number(9.0);
    EXPECT_EQ(density.value(), 49);
    EXPECT_EQ(density_var->value(), Json(9.0));  // not written back
    text_var->set_text("abc");
    EXPECT_EQ(opacity_slider.value(), 70);

    auto way = SettingVar::make_string("main");
    QWidget group;
    // The shared parent owns both buttons and deletes them, and it also makes them exclusive, so
    // checking one unchecks the other. Each binding only knows the text its own button stands for.
    auto* original = new QRadioButton("original", &group);
    auto* main = new QRadioButton("main", &group);
    bind_radio_button(original, way, "original");
    bind_radio_button(main, way, "main");
    EXPECT_TRUE(main->isChecked());
    original->click();
    EXPECT_EQ(way->text(), "original");
    EXPECT_FALSE(main->isChecked());
    way->set_text("main");
    EXPECT_TRUE(main->isChecked());
    EXPECT_FALSE(original->isChecked());
}

TEST(SettingsBinding, BindingEndsWithItsWidget) {
    auto v = SettingVar::make_string("a");
    auto edit = std::make_unique<QLineEdit>();
    bind_line_edit(edit.get(), v);
    // The widget dies before the variable here. The next set_text still notifies subscribers, so a
    // binding that kept its subscription would write through a dangling widget pointer.
    edit.reset();
    v->set_text("after");  // no widget left to update
    EXPECT_EQ(v->text(), "after");

    QLineEdit survivor;
    {
        // The opposite order: the block ends the test's hold on the variable while the widget
        // lives on. The edit keeps the "x" it was given at binding, so typing "y" gives "xy".
        auto short_lived = SettingVar::make_string("x");
        bind_line_edit(&survivor, short_lived);
    }
    QTest::keyClicks(&survivor, "y");  // the variable is gone; typing is harmless
    EXPECT_EQ(survivor.text(), "xy");
}

TEST(SettingsWidgets, LoadAndSaveGoThroughBoundWidgetsAndViews) {
    quorrel::test::TempDir dir;
    SettingsModel model;
    FakePrompter prompter;
    // The store works on the model and the prompter by reference, so it is declared after them and
    // destroyed before them. The empty preset list keeps the test to documents in its own
    // directory.
    ConfigStore store(model, prompter, ConfigStoreOptions{dir.path(), std::vector<fs::path>{}});

    QWidget page;
    QLineEdit* stock = model.add_entry(&page, 0, "统一库存", "full__unified_stock", "100");
    QCheckBox smart;
    bind_check_box(&smart, model.get_bool_var("self__smart_category_auto"));
    auto* detail = new QPlainTextEdit(&page);
    // These boxes are reached through the view registry rather than a bind call. The second entry
    // has no widget, and the save below has to leave its key out instead of writing an empty text.
    model.views.detail_custom_widgets["self"] = {TextBoxSetting{detail, "self__detail_custom_content"},
                                                 TextBoxSetting{nullptr, "self__detail_custom_images"}};
    auto* slot1 = new QComboBox(&page);
    slot1->addItems({"跟随默认", "Gemini", "白底"});
    // The first map turns a shown label into the stored value, the second turns a stored value
    // into its label. "跟随默认" is in neither, as it is the entry shown when no label fits.
    model.views._bg_slot_channel_ui["self"][1] = BgSlotChannelUi{
        slot1, "self__bg_replace_slot_channel_1", {{"Gemini", "gemini"}, {"白底", "whitebg"}},
        {{"gemini", "Gemini"}, {"whitebg", "白底"}}};
    EXPECT_EQ(stock->text(), "100");

    // Keys inside a profile carry no mode prefix: "unified_stock" under "full" lands in the
    // variable full__unified_stock. "yes" must read as true, and "whitebg" must show as its label
    // "白底".
    write(dir / "user_config.json", R"({"active_mode":"full","profiles":{
        "self":{"smart_category_auto":"yes","bg_replace_slot_channel_1":"whitebg"},
        "full":{"unified_stock":"250"}}})");
    ASSERT_TRUE(store.load_config());
    EXPECT_EQ(stock->text(), "250");
    EXPECT_TRUE(smart.isChecked());
    EXPECT_EQ(slot1->currentText(), "白底");

    // Typed keys would be appended to the loaded "250", so the field is emptied first.
    stock->clear();
    QTest::keyClicks(stock, "300");
    // The surrounding spaces and the newline are there to be trimmed: the saved document holds
    // just "详情文字".
    detail->setPlainText("  详情文字 \n");
    slot1->setCurrentText("Gemini");
    ASSERT_TRUE(store.save_config());
    const Json doc = read_json(dir / "user_config.json");
    EXPECT_EQ(doc["profiles"]["full"]["unified_stock"], Json("300"));
    EXPECT_EQ(doc["profiles"]["self"]["detail_custom_content"], Json("详情文字"));
    EXPECT_FALSE(doc["profiles"]["self"].contains("detail_custom_images"));  // its box is gone
    EXPECT_EQ(doc["profiles"]["self"]["bg_replace_slot_channel_1"], Json("gemini"));
    EXPECT_EQ(doc["active_mode"], Json("full"));

    // A value without a label shows the default entry.
    model.vars.find("self__bg_replace_slot_channel_1")->set_text("retired");
    // The sync looks the variable's value up in the value-to-label map. "retired" has no entry
    // there, so the combo falls back to the default item instead of keeping "Gemini".
    model._sync_bg_slot_channel_combos_from_vars("self");
    EXPECT_EQ(slot1->currentText(), "跟随默认");
}

TEST(SettingsWidgets, DocumentComboSwitchesOnlyWhenConfirmed) {
    quorrel::test::TempDir dir;
    SettingsModel model;
    FakePrompter prompter;
    ConfigStore store(model, prompter, ConfigStoreOptions{dir.path(), std::vector<fs::path>{}});
    QLineEdit stock;
    bind_line_edit(&stock, model.get_string_var("self__unified_stock"));
    write(dir / "config_a.json", R"({"profiles":{"self":{"unified_stock":"A"}}})");
    write(dir / "config_b.json", R"({"profiles":{"self":{"unified_stock":"B"}}})");

    QComboBox combo;
    // The combo lists the documents by the name inside config_<name>.json, so the two files
    // written above appear as "a" and "b".
    store.attach_config_combo(&combo);
    ASSERT_TRUE(store.load_config("a"));
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.currentText(), "a");

    // Down moves the combo to "b" before the question is answered. After a no, the combo and the
    // name must both be back on "a" with the fields untouched.
    prompter.answers = {false};
    QTest::keyClick(&combo, Qt::Key_Down);
    EXPECT_EQ(prompter.count("question"), 1u);
    EXPECT_EQ(combo.currentText(), "a");
    EXPECT_EQ(model.current_config_name->text(), "a");
    EXPECT_EQ(stock.text(), "A");

    prompter.answers = {true};
    // This second Down reaches "b" only because the refusal put the combo back on "a".
    QTest::keyClick(&combo, Qt::Key_Down);
    EXPECT_EQ(combo.currentText(), "b");
    EXPECT_EQ(stock.text(), "B");
    EXPECT_EQ(store.document_name(), "b");
}

TEST(SettingsWidgets, RowBuildersBindAndBrowse) {
    SettingsModel model;
    FakePrompter prompter;
    // The browse buttons ask for a file through the model's prompter, so it has to be set before
    // one of them is clicked.
    model.prompter = &prompter;
    QWidget page;
    QLineEdit* plain = model.add_entry_compact(&page, 0, "件数", "self__count", 1, "2");
    QLineEdit* image = model.add_file_entry(&page, 1, "水印图片", "self__watermark");
    QLineEdit* file = model.add_entry_with_browse(&page, 2, "驱动", "driver_path", "选择驱动");
    QLineEdit* compact = model.add_file_entry_compact(&page, 3, "边框", "self__border", 2);
    auto* grid = qobject_cast<QGridLayout*>(page.layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(plain->text(), "2");
    // The names come back in the order the rows were built, not sorted: "driver_path" would
    // otherwise be first.
    EXPECT_EQ(model.vars.names(), (std::vector<std::string>{"self__count", "self__watermark", "driver_path", "self__border"}));
    auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(1, 0)->widget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "水印图片");
    EXPECT_TRUE(grid->itemAtPosition(3, 2) && grid->itemAtPosition(3, 3));

    // Looks for the button under the entry's own parent, so each row with a browse button must
    // wrap the two in a container of its own. Were they placed straight on the page, the search
    // could return another row's button. A failed ASSERT in here leaves only the lambda, not the
    // test.
    auto click_browse = [](QLineEdit* entry) {
        auto* button = entry->parentWidget()->findChild<QPushButton*>();
        ASSERT_NE(button, nullptr);
        button->click();
    };
    prompter.files = {std::string("/tmp/mark.png")};
    click_browse(image);
    EXPECT_EQ(model.vars.find("self__watermark")->text(), "/tmp/mark.png");
    EXPECT_EQ(image->text(), "/tmp/mark.png");
    EXPECT_EQ(prompter.last("file")->title, "选择图片文件");

    prompter.files = {std::nullopt};  // cancelled: nothing changes
    click_browse(image);
    EXPECT_EQ(image->text(), "/tmp/mark.png");

    prompter.files = {std::string("/usr/bin/chromedriver")};
    click_browse(file);
    // This row was given its own dialog title, while the image row above falls back to the general
    // one.
    EXPECT_EQ(prompter.last("file")->title, "选择驱动");
    EXPECT_EQ(model.vars.find("driver_path")->text(), "/usr/bin/chromedriver");

    prompter.files = {std::string("/tmp/frame.png")};
    click_browse(compact);
    EXPECT_EQ(model.vars.find("self__border")->text(), "/tmp/frame.png");
}

TEST(SettingsWidgets, PageTitlesFollowTheBuilderAndTheMode) {
    EXPECT_EQ(settings_page_title("create_basic_config_tab", "self"), "📋 基本信息（必填）");
    // The same builder is titled by mode: "self" fills in template information, while "full" and
    // "haituo" fill in brand information.
    EXPECT_EQ(settings_page_title("create_template_config_tab", "self"), "📝 模板信息（必填）");
    EXPECT_EQ(settings_page_title("create_template_config_tab", "full"), "🏷️ 品牌信息（必填）");
    EXPECT_EQ(settings_page_title("create_template_config_tab", "haituo"), "🏷️ 品牌信息（必填）");
    EXPECT_EQ(settings_page_title("create_advanced_config_tab", "full"), "⚙️ 高级设置");
}

TEST(QtPrompterDialog, StaysOpenUntilTheNameIsAccepted) {
    QtPrompter prompter;
    std::vector<std::string> offered;
    auto type_and_confirm = [](const QString& text) {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        auto* entry = dialog->findChild<QLineEdit*>("textPromptEntry");
        ASSERT_NE(entry, nullptr);
        entry->setText(text);
        QTest::keyClick(entry, Qt::Key_Return);
    };
    // ask_text does not return until its dialog closes, so the input is scheduled before the call
    // and runs inside the dialog's event loop. The second step is queued only after "a b" was
    // refused. If that refusal closed the dialog, the step would find no modal widget and fail.
    QTimer::singleShot(0, [&] {
        type_and_confirm("a b");
        QTimer::singleShot(0, [&] { type_and_confirm("good"); });
    });
    TextPrompt prompt;
    prompt.title = "保存配置";
    prompt.label = "配置名称:";
    auto result = prompter.ask_text(prompt, [&](const std::string& t) {
        offered.push_back(t);
        return t == "good";
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "good");
    EXPECT_EQ(offered, (std::vector<std::string>{"a b", "good"}));

    QTimer::singleShot(0, [] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "保存配置");
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    // The check accepts every text, so the empty result can only come from Escape.
    EXPECT_FALSE(prompter.ask_text(prompt, [](const std::string&) { return true; }));
}

// A document with a value a setting refuses is refused whole: the table, the widgets and the
// current name stay with the document loaded before, whatever the refused one would have
// applied first.
TEST(SettingsWidgets, ARefusedDocumentChangesNeitherTheTableNorTheName) {
    quorrel::test::TempDir dir;
    SettingsModel model;
    FakePrompter prompter;
    ConfigStore store(model, prompter, ConfigStoreOptions{dir.path(), std::vector<fs::path>{}});
    QLineEdit stock;
    bind_line_edit(&stock, model.get_string_var("self__unified_stock"));
    auto opacity = model.get_double_var("self__watermark_opacity", 0.7);
    auto scale = model.get_double_var("demo_number", 1.0);
    // 0.5 and 1.5 differ from the defaults 0.7 and 1.0 above, so the later checks can tell the
    // loaded document from a reset to defaults.
    write(dir / "config_a.json",
          R"({"profiles":{"self":{"unified_stock":"A","watermark_opacity":0.5}},"shared":{"demo_number":1.5}})");
    // Each document pairs a valid stock "B" with one value a number setting cannot take: an empty
    // text, a word, a word in the shared block, and a word in a flat document without profiles. If
    // values were applied one by one, "B" could show up before the bad one is met.
    const std::pair<const char*, const char*> refused[] = {
        {"blank", R"({"profiles":{"self":{"unified_stock":"B","watermark_opacity":""}},"shared":{"demo_number":2}})"},
        {"text", R"({"profiles":{"full":{"x":"1"},"self":{"unified_stock":"B","watermark_opacity":"高"}}})"},
        {"shared", R"({"profiles":{"self":{"unified_stock":"B"}},"shared":{"demo_number":"大"}})"},
        {"legacy", R"({"unified_stock":"B","watermark_opacity":"x"})"},
    };
    for (const auto& [name, text] : refused) write(dir / (std::string("config_") + name + ".json"), text);
    QComboBox combo;
    store.attach_config_combo(&combo);
    ASSERT_TRUE(store.load_config("a"));
    for (const auto& [name, text] : refused) {
        // The switch is confirmed, so it is the document itself that stops the load and not the
        // answer.
        prompter.answers = {true};
        // Sets the name as a pick in the combo would and then runs the selection handler directly.
        // Every pass must end on "a" again, which is also where the next one starts.
        model.current_config_name->set_text(name);
        store.on_config_selected();
        EXPECT_EQ(stock.text(), "A") << name;
        EXPECT_EQ(opacity->value(), Json(0.5)) << name;
        EXPECT_EQ(scale->value(), Json(1.5)) << name;
        EXPECT_EQ(model.current_config_name->text(), "a") << name;
        EXPECT_EQ(combo.currentText(), "a") << name;
        EXPECT_EQ(store.document_name(), "a") << name;
    }
    // Saving without a name writes to the current document. Had a refused name stuck, this would
    // overwrite that file with the values of "a", so both files are read back.
    ASSERT_TRUE(store.save_config(std::nullopt, false));
    EXPECT_EQ(read_json(dir / "config_a.json")["profiles"]["self"]["unified_stock"], "A");
    EXPECT_EQ(read_json(dir / "config_blank.json")["profiles"]["self"]["unified_stock"], "B");
}
