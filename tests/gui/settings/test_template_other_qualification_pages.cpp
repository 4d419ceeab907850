// The template/brand page, the other-information page and the qualification page in the real
// main window (offscreen): what each mode shows, the logistics-attribute picker, the custom
// qualifications and their dialog, the GPSR template dialog and its preview, and the pages'
// part in saving and loading.
#include "app/main_window_tables.h"
#include "gui/settings/settings_window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace quorrel::app;
using namespace quorrel::settings_pages;
using namespace quorrel::settings_pages::test;
using quorrel::test::ScopedEnv;
using quorrel::test::TempDir;

namespace {

// Adds lookups to the shared window fixture: a check whether the model has a variable, and readers
// for the custom qualification rows. The row helpers search the widget tree anew on each call and
// keep no pointers, so a test can call them again after an add, edit or delete has rebuilt the
// list.
struct Fixture : SettingsWindowFixture {
    QualificationPages& quals() { return pages().qualifications(); }
    bool has(const std::string& name) { return window->model().vars.contains(name); }
    // Goes from the mode's list to its views and from there to their rows, taking direct children
    // at both steps. The mode's page must already be built. The result follows child order, so
    // tests use an index here as the position in the stored list.
    std::vector<QWidget*> qual_rows(const std::string& mode) {
        QWidget* list = find<QWidget>(mode + "__custom_qualifications");
        std::vector<QWidget*> out;
        for (QWidget* view : list->findChildren<QWidget*>(QStringLiteral("custom_qual_view"), Qt::FindDirectChildrenOnly)) {
            // isHidden() is used because isVisible() is also false for a view on a tab that is not
            // in front, and the rows of such a view still have to count.
            if (view->isHidden()) continue;  // an old view waiting for deletion
            for (QWidget* row : view->findChildren<QWidget*>(QStringLiteral("custom_qual_row"), Qt::FindDirectChildrenOnly)) {
                out.push_back(row);
            }
        }
        return out;
    }
    std::string qual_text(const std::string& mode, size_t i, const char* label) {
        // at() throws when there are fewer rows than expected, which ends the test instead of
        // reading past the vector.
        return qual_rows(mode).at(i)->findChild<QLabel*>(label)->text().toStdString();
    }
};

template <typename W>
W* child(QDialog& d, const char* name) {
    // A function that returns a value cannot use ASSERT_NE, so a missing widget is reported by its
    // name here and the null pointer goes back to the caller.
    W* w = d.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Fills the custom qualification dialog and presses 保存.
void fill_qual(QDialog& d, const std::string& title, const char* type, const std::string& value) {
    child<QLineEdit>(d, "custom_qual_title")->setText(q(title));
    // click() acts like a user and emits clicked as well as toggled, so the dialog's own reaction
    // to a type change runs.
    child<QRadioButton>(d, type)->click();
    child<QLineEdit>(d, "custom_qual_value")->setText(q(value));
    child<QPushButton>(d, "custom_qual_save")->click();
}

}  // namespace

// Follows values from typed text, a ticked box and a dialog into the saved document, then checks
// that the modes stay apart: what is entered for self must not show up under full or haituo.
TEST(TemplateOtherQualificationPages, BrandTaxAndCustomQualificationReachTheSavedDocument) {
    Fixture f;
    f.make(true);
    QTest::keyClicks(f.find<QLineEdit>("full__brand_name"), QStringLiteral("Xinghe"));
    auto* tax = f.find<QCheckBox>("self__include_tax");
    ASSERT_NE(tax, nullptr);
    EXPECT_FALSE(tax->isChecked());
    tax->click();

    // The handler is registered before the click. The new row is expected as soon as click()
    // returns, so the dialog has to be filled and closed during that call.
    on_modal("custom_qual_dialog", [](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "添加自定义资质");
        // Title and value carry outer spaces on purpose. The row and the saved entry must have
        // them trimmed, while the inner space of "符合 EU 2023/988" stays.
        fill_qual(d, " 欧盟声明 ", "custom_qual_type_text", " 符合 EU 2023/988 ");
    });
    f.find<QPushButton>("self__custom_qualifications_add")->click();
    ASSERT_EQ(f.qual_rows("self").size(), 1u);
    EXPECT_EQ(f.qual_text("self", 0, "custom_qual_row_title"), "📋 欧盟声明");
    EXPECT_EQ(f.qual_text("self", 0, "custom_qual_row_type"), "📝 文本类");

    ASSERT_TRUE(f.press_save_button());
    const Json doc = f.read_doc();
    EXPECT_EQ(doc["profiles"]["full"]["brand_name"], "Xinghe");
    EXPECT_EQ(doc["profiles"]["self"]["include_tax"], true);
    // False and absent are different results: full has the box and saves false, while haituo has
    // no box and must not get the key at all.
    EXPECT_EQ(doc["profiles"]["full"]["include_tax"], false);
    EXPECT_FALSE(doc["profiles"]["haituo"].contains("include_tax"));
    // The list is stored as a string holding compact JSON, not as a nested array, so the
    // comparison also fixes the key order and the lack of spaces. An empty list is the string
    // "[]", not an empty string.
    EXPECT_EQ(doc["profiles"]["self"]["custom_qualifications"],
              R"([{"title":"欧盟声明","type":"text","value":"符合 EU 2023/988"}])");
    EXPECT_EQ(doc["profiles"]["full"]["custom_qualifications"], "[]");
    // The test never sets these three, yet the save must write them. Note the types: this delete
    // flag is the string "1", whereas include_tax is a JSON boolean.
    EXPECT_EQ(doc["profiles"]["self"]["product_attr_fill_mode"], "template");
    EXPECT_EQ(doc["profiles"]["self"]["smart_category_delete_custom_attrs"], "1");
    EXPECT_EQ(doc["profiles"]["self"]["gpsr_tpl_origin"], "Made in China(中国)");
}

// Builds the picker on bare frames and drives it from both ends. A click rewrites the setting's
// text from the ticked switches, and a text write sets the switches but leaves the text as it was
// written.
TEST(LogisticsAttrPicker, TextAndSwitchesFollowEachOther) {
    Fixture f;
    f.make();
    LogisticsAttrPicker& picker = f.pages().logistics_attrs();
    QWidget frame;
    new QGridLayout(&frame);
    // The builder takes the first grid row to use and returns the next free one: the block starts
    // at row 3 and fills one row, so 4 comes back.
    EXPECT_EQ(picker._build_sku_logistics_attrs_ui(&frame, "self", 3, "阶段4「批量填充」后自动勾选"), 4);
    QWidget semi_frame;
    picker._build_sku_logistics_attrs_ui(&semi_frame, "self", 0, {}, "choice_logistics_attrs", "半托管 · 物流属性（批量弹窗）",
                                         "勾选后用于半托管编辑页「物流属性-批量」；未勾选则跳过该子步。");

    auto text = f.var("self__sku_logistics_attrs");
    auto box = [&](const std::string& name) { return frame.findChild<QCheckBox*>(q("self__sku_logistics_attr__" + name)); };
    // Walks the name table rather than the widgets, so the result is in table order whatever the
    // order of clicks. It needs a box for every name in the table.
    auto ticked = [&] {
        std::string out;
        for (const auto& name : logistics_attr_names()) {
            if (box(name)->isChecked()) out += (out.empty() ? "" : " ") + name;
        }
        return out;
    };
    // The two settings start differently although they offer the same names: the SKU setting has
    // 普货 ticked, the semi-managed one has nothing ticked.
    EXPECT_EQ(text->text(), "普货");
    EXPECT_EQ(ticked(), "普货");
    EXPECT_EQ(f.var("self__choice_logistics_attrs")->text(), "");
    for (const auto& name : logistics_attr_names()) {
        auto* semi = semi_frame.findChild<QCheckBox*>(q("self__choice_logistics_attr__" + name));
        ASSERT_NE(semi, nullptr) << name;
        EXPECT_FALSE(semi->isChecked()) << name;
    }
    EXPECT_EQ(frame.findChild<QGroupBox*>()->title().toStdString(), "SKU 批量物流属性（阶段4「批量填充」后自动勾选）");

    // Clicks write the ticked names in table order.
    box("纯电")->click();
    // 普货 is still ticked from the default, so these two clicks make three names. 禁运 is clicked
    // last but comes first in the text.
    box("禁运")->click();
    EXPECT_EQ(text->text(), "禁运,普货,纯电");
    EXPECT_EQ(f.var("self__choice_logistics_attrs")->text(), "") << "places are independent";

    // A text write sets the switches; each switch is written at most once.
    std::map<std::string, int> writes;
    // Subscribing after the clicks above keeps those writes out of the counts. The name is copied
    // into the lambda because the callback runs long after this loop step.
    for (auto& [name, sw] : picker.place("self").switches) sw->subscribe([&writes, n = name](const SettingVar&) { ++writes[n]; });
    // Mixes a full-width comma, a semicolon and a space as separators, and adds a name that is not
    // in the table. The unknown name ticks nothing, and the three names ticked before go off
    // because the new text lacks them.
    text->set_text("液体，危险品; 干电池 未知项");
    EXPECT_EQ(ticked(), "液体 危险品 干电池");
    EXPECT_EQ(text->text(), "液体，危险品; 干电池 未知项") << "the text stays until a click";
    // More than one write to a switch would mean that the text and the switches feed each other
    // instead of settling in one pass.
    for (const auto& [name, n] : writes) EXPECT_EQ(n, 1) << name;
    EXPECT_EQ(writes.size(), 6u) << "禁运 普货 纯电 off, 液体 危险品 干电池 on";

    box("粉末")->click();
    // The first click after a free text write normalises it: the names are now joined by plain
    // commas in table order, and 未知项 is dropped because the text is rebuilt from the switches.
    EXPECT_EQ(text->text(), "液体,粉末,危险品,干电池");
    for (const char* name : {"液体", "粉末", "危险品", "干电池"}) box(name)->click();
    EXPECT_EQ(text->text(), "");
    EXPECT_EQ(ticked(), "");

    // A second build of the place reuses its switches.
    const auto first = picker.place("self").switches.front().second;
    QWidget again;
    new QGridLayout(&again);
    picker._build_sku_logistics_attrs_ui(&again, "self", 0);
    EXPECT_EQ(picker.place("self").switches.front().second, first);
    // Clicks in the second frame and looks at the first one: both sets of boxes hang on the same
    // switches. Everything was unticked just before, so the text is exactly this one name.
    again.findChild<QCheckBox*>(q("self__sku_logistics_attr__外电"))->click();
    EXPECT_EQ(text->text(), "外电");
    EXPECT_TRUE(box("外电")->isChecked());
}

TEST(TemplateOtherQualificationPages, ExpandSwitchMirrorsItsFlag) {
    Fixture f;
    f.make();
    auto* expand = f.find<QCheckBox>("_full_expand_brand_attrs_cb");
    ASSERT_NE(expand, nullptr);
    // The flag is text, not a boolean: empty and " 0 " both mean off, the latter despite its
    // spaces. The off case comes last so that the click below turns the box on and has to write
    // "1".
    for (const auto& [flag, on] : std::vector<std::pair<std::string, bool>>{{"", false}, {"1", true}, {" 0 ", false}}) {
        f.var("full__expand_brand_attrs_enabled")->set_text(flag);
        EXPECT_EQ(expand->isChecked(), on) << "'" << flag << "'";
    }
    expand->click();
    EXPECT_EQ(f.var("full__expand_brand_attrs_enabled")->text(), "1");
}

// Checks widgets and model variables separately, because a setting that a mode does not offer must
// have neither a field on the page nor a variable, and then confirms the same split in the saved
// document.
TEST(TemplateOtherQualificationPages, EachModeShowsItsOwnRows) {
    Fixture f;
    AutomationGUI& w = f.make();
    for (const char* base : {"template_name", "service_template", "shipping_template", "smart_category_auto"}) {
        EXPECT_NE(f.find<QWidget>(std::string("self__") + base), nullptr) << base;
    }
    EXPECT_NE(f.find<QLineEdit>("haituo__shipping_template"), nullptr);
    EXPECT_NE(f.find<QLineEdit>("haituo__ship_from_keywords"), nullptr);
    EXPECT_EQ(f.find<QLineEdit>("full__shipping_template"), nullptr);
    EXPECT_EQ(f.find<QLineEdit>("full__ship_from_keywords"), nullptr);
    // Looking for the field alone is not enough. The variable must not exist either, as the saved
    // full profile is expected to lack this key.
    EXPECT_FALSE(f.has("full__ship_from_keywords"));
    EXPECT_EQ(f.find<QCheckBox>("_full_expand_brand_attrs_cb") != nullptr, true);
    EXPECT_FALSE(f.has("haituo__expand_brand_attrs_enabled"));
    for (const char* mode : {"self", "full", "haituo"}) {
        EXPECT_NE(f.find<QLineEdit>(std::string(mode) + "__brand_name"), nullptr) << mode;
        EXPECT_NE(f.find<QWidget>(std::string(mode) + "__empty_attr_select_rules"), nullptr) << mode;
        EXPECT_NE(f.find<QLineEdit>(std::string(mode) + "__turkey_representative"), nullptr) << mode;
    }
    EXPECT_EQ(w.settings_notebook("self")->tabText(1).toStdString(), "📝 模板信息（必填）");
    EXPECT_EQ(w.settings_notebook("full")->tabText(1).toStdString(), "🏷️ 品牌信息（必填）");

    // Other information: haituo has neither the tax box nor the customs section.
    EXPECT_EQ(f.find<QCheckBox>("haituo__include_tax"), nullptr);
    EXPECT_EQ(f.find<QWidget>("haituo__customs_supervision_rules"), nullptr);
    EXPECT_FALSE(f.has("haituo__include_tax"));
    // Each mode saves what its pages show: the tax box where there is one, off by default.
    ASSERT_TRUE(w.store().save_config());
    const Json saved = f.read_doc()["profiles"];
    EXPECT_EQ(saved["self"]["include_tax"], false);
    EXPECT_EQ(saved["full"]["include_tax"], false);
    EXPECT_FALSE(saved["haituo"].contains("include_tax"));
    EXPECT_FALSE(saved["full"].contains("shipping_template"));
    EXPECT_FALSE(saved["full"].contains("ship_from_keywords"));
    EXPECT_TRUE(saved["haituo"].contains("ship_from_keywords"));
    for (const auto& [mode, hint] : std::vector<std::pair<std::string, std::string>>{
             {"self", "阶段6 选完服务模板后自动填写"}, {"full", "全托管阶段6 描述保存后自动填写"}}) {
        auto* note = f.find<QLabel>(mode + "__customs_supervision_rules_note");
        ASSERT_NE(note, nullptr) << mode;
        // rfind with position 0 is a prefix test: it gives 0 only when the note begins with this
        // text. The wording after the prefix is left open.
        EXPECT_EQ(note->text().toStdString().rfind(hint + "；按属性名关键词匹配选项", 0), 0u) << mode;
        EXPECT_NE(f.find<QWidget>(mode + "__customs_supervision_rules"), nullptr) << mode;
    }

    // Qualifications: the EU switch on the self page only, on by default; the note names the mode.
    auto* eu = f.find<QCheckBox>("self__auto_enable_eu_qualification_switch");
    ASSERT_NE(eu, nullptr);
    EXPECT_TRUE(eu->isChecked());
    EXPECT_EQ(f.find<QCheckBox>("full__auto_enable_eu_qualification_switch"), nullptr);
    EXPECT_FALSE(f.has("haituo__auto_enable_eu_qualification_switch"));
    EXPECT_NE(f.find<QLabel>("full__qualification_note")->text().toStdString().find("说明：全托管合规页无"), std::string::npos);
    EXPECT_NE(f.find<QLabel>("haituo__qualification_note")->text().toStdString().find("说明：海托合规页无"), std::string::npos);

    // A file field's 📁 writes the chosen image's path.
    f.prompter.files = {std::string("/certs/fcc.png")};
    f.find<QPushButton>("haituo__fcc_cert_usa_browse")->click();
    EXPECT_EQ(f.prompter.last("file")->title, "选择图片文件");
    EXPECT_EQ(f.var("haituo__fcc_cert_usa")->text(), "/certs/fcc.png");
    EXPECT_EQ(f.find<QLineEdit>("haituo__fcc_cert_usa")->text().toStdString(), "/certs/fcc.png");
}

// Neither document mentions customs rules. On the first load that yields an empty list, but on a
// later load the list already in memory must survive instead of being reset.
TEST(TemplateOtherQualificationPages, CustomsListIsEmptyAtFirstLoadAndKeptByLaterLoads) {
    Fixture f;
    f.write_doc("user_config.json", R"({"profiles": {"self": {"shop_name": "店"}}, "shared": {}})");
    f.write_doc("config_second.json", R"({"profiles": {"self": {"shop_name": "二店"}}, "shared": {}})");
    AutomationGUI& w = f.make();
    EXPECT_EQ(f.var("self__customs_supervision_rules")->text(), "[]");
    f.pages().editors()._set_customs_supervision_rules_list("self", Json::parse(R"([{"title":"适用对象","option":"成人"}])"));
    ASSERT_TRUE(w.store().load_config("second"));
    // The changed shop name proves that the second document was really applied. Without it, a load
    // that did nothing would also leave the customs list intact.
    EXPECT_EQ(f.var("self__shop_name")->text(), "二店");
    const Json kept = f.pages().editors()._get_customs_supervision_rules_list("self", false);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["title"], "适用对象");
}

// Runs through one open dialog: type switches, then three refused saves. The handler never
// completes a save, so the stored list must still be "[]" once the dialog is gone.
TEST(CustomQualifications, DialogKeepsValueAcrossTypesAndRefusesBlanks) {
    Fixture f;
    f.make();
    f.prompter.files = {std::string("/pics/声明.png")};
    on_modal("custom_qual_dialog", [&](QDialog& d) {
        auto* value = child<QLineEdit>(d, "custom_qual_value");
        auto* label = child<QLabel>(d, "custom_qual_value_label");
        auto* browse = child<QPushButton>(d, "custom_qual_browse");
        EXPECT_TRUE(child<QRadioButton>(d, "custom_qual_type_image")->isChecked());
        EXPECT_EQ(label->text().toStdString(), "图片文件路径:");
        browse->click();
        EXPECT_EQ(value->text().toStdString(), "/pics/声明.png");
        EXPECT_EQ(f.prompter.last("file")->title, "选择图片文件");
        child<QRadioButton>(d, "custom_qual_type_text")->click();
        EXPECT_EQ(label->text().toStdString(), "文本内容:");
        EXPECT_TRUE(browse->isHidden());
        EXPECT_EQ(value->text().toStdString(), "/pics/声明.png") << "the value stays";

        // A blank title, then a blank value: an error each, the dialog stays open.
        value->setText(QStringLiteral("  "));
        child<QPushButton>(d, "custom_qual_save")->click();
        EXPECT_EQ(f.prompter.last("error")->text, "请输入资质标题");
        child<QLineEdit>(d, "custom_qual_title")->setText(QStringLiteral("CE"));
        child<QPushButton>(d, "custom_qual_save")->click();
        EXPECT_EQ(f.prompter.last("error")->text, "请输入文本内容");
        // The value is still blank, but the message has to follow the selected type and ask for an
        // image path instead of text.
        child<QRadioButton>(d, "custom_qual_type_image")->click();
        child<QPushButton>(d, "custom_qual_save")->click();
        EXPECT_EQ(f.prompter.last("error")->text, "请输入图片文件路径");
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(f.var("full__custom_qualifications")->text(), "[]");
    });
    f.quals().add_custom_qualification("full");
    // Three refused saves make three errors; leaving the dialog without saving must not add a
    // fourth.
    EXPECT_EQ(f.prompter.count("error"), 3u);
    EXPECT_EQ(f.var("full__custom_qualifications")->text(), "[]") << "cancelled";
}

TEST(CustomQualifications, RowsEditsAndDeletes) {
    Fixture f;
    f.make();
    // One character longer than the 60 that a row shows, so the row displays 60 characters and
    // "..." while the edit dialog must still offer all 61.
    const std::string long_value(61, 'x');
    f.quals().save_custom_qualification("haituo", "第一", "image", "/a.png");
    f.quals().save_custom_qualification("haituo", "第二", "text", long_value);
    // The entries were saved without going through the dialog, so the test asks for the rows to be
    // rebuilt before it reads them.
    f.quals().refresh_custom_qualifications("haituo");
    ASSERT_EQ(f.qual_rows("haituo").size(), 2u);
    EXPECT_EQ(f.qual_text("haituo", 0, "custom_qual_row_type"), "🖼️ 图片类");
    EXPECT_EQ(f.qual_text("haituo", 0, "custom_qual_row_value"), "图片: /a.png");
    EXPECT_EQ(f.qual_text("haituo", 1, "custom_qual_row_value"), "文本: " + std::string(60, 'x') + "...");

    // Delete the first (declined once, then accepted), then edit the one left: position 0.
    f.prompter.answers = {false, true};
    f.qual_rows("haituo")[0]->findChild<QPushButton*>("custom_qual_delete")->click();
    settle();
    EXPECT_EQ(f.qual_rows("haituo").size(), 2u);
    EXPECT_EQ(f.prompter.last("question")->text, "确定要删除这个自定义资质吗？");
    f.qual_rows("haituo")[0]->findChild<QPushButton*>("custom_qual_delete")->click();
    settle();
    ASSERT_EQ(f.qual_rows("haituo").size(), 1u);
    on_modal("custom_qual_dialog", [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "编辑自定义资质");
        EXPECT_EQ(child<QLineEdit>(d, "custom_qual_title")->text().toStdString(), "第二");
        EXPECT_TRUE(child<QRadioButton>(d, "custom_qual_type_text")->isChecked());
        EXPECT_EQ(child<QLineEdit>(d, "custom_qual_value")->text().toStdString(), long_value);
        fill_qual(d, "第二版", "custom_qual_type_text", "短");
    });
    // The remaining entry was at position 1 and is now at 0. Its edit button must use the new
    // position, otherwise the dialog would not open with 第二.
    f.qual_rows("haituo")[0]->findChild<QPushButton*>("custom_qual_edit")->click();
    settle();
    // The edit replaces the entry in place; an append would leave two entries here.
    EXPECT_EQ(f.var("haituo__custom_qualifications")->text(), R"([{"title":"第二版","type":"text","value":"短"}])");
    ASSERT_EQ(f.qual_rows("haituo").size(), 1u);
    EXPECT_EQ(f.qual_text("haituo", 0, "custom_qual_row_title"), "📋 第二版");

    // Beyond the list: nothing.
    f.quals().edit_custom_qualification("haituo", 5);
    f.quals().delete_custom_qualification("haituo", 5);
    EXPECT_EQ(f.var("haituo__custom_qualifications")->text(), R"([{"title":"第二版","type":"text","value":"短"}])");
}

TEST(CustomQualifications, AnAddOverUnreadableTextAsksAndBacksItUp) {
    Fixture f;
    f.make();
    // JSON cut off in the middle of an entry, so it cannot be parsed. Refreshing and editing must
    // leave this text untouched; only an add that the user confirms may replace it.
    const std::string broken = R"([{"title": "CE", )";
    f.var("self__custom_qualifications")->set_text(broken);
    f.quals().refresh_custom_qualifications("self");
    EXPECT_TRUE(f.qual_rows("self").empty());
    EXPECT_NE(f.find<QWidget>("self__custom_qualifications")->findChild<QLabel*>("custom_qual_empty_hint"), nullptr);
    f.quals().edit_custom_qualification("self", 0);  // nothing to edit
    EXPECT_EQ(f.var("self__custom_qualifications")->text(), broken);

    f.prompter.answers = {false};
    // This handler exists to fail the test: if the dialog opens although the question was
    // declined, the failure is recorded.
    on_modal("custom_qual_dialog", [](QDialog&) { ADD_FAILURE() << "no dialog after a declined question"; });
    f.quals().add_custom_qualification("self");
    settle();
    EXPECT_EQ(f.prompter.last("question")->title, "确认替换");
    EXPECT_EQ(f.var("self__custom_qualifications")->text(), broken);
    // A declined question must not leave a backup either, so the data directory is still empty.
    EXPECT_TRUE(fs::is_empty(f.data.path()));

    f.prompter.answers = {true};
    on_modal("custom_qual_dialog", [](QDialog& d) { fill_qual(d, "CE", "custom_qual_type_text", "ok"); });
    f.quals().add_custom_qualification("self");
    // The backup's name holds the setting's name and a time stamp, so this exact match depends on
    // the fixture's clock standing at that moment.
    const fs::path backup = f.data.path() / "rule_backup_self__custom_qualifications_20260610_120000.txt";
    ASSERT_TRUE(fs::exists(backup));
    // The backup must hold the broken text unchanged, while the new list starts from empty and
    // contains just the added entry.
    EXPECT_EQ(read_file(backup), broken);
    EXPECT_EQ(f.var("self__custom_qualifications")->text(), R"([{"title":"CE","type":"text","value":"ok"}])");
}

// The secondary fields are not built until they are asked for, so their values must travel from
// the document through the model to the run without any widget.
TEST(TemplateOtherQualificationPages, SecondaryValuesReachTheRunWithoutBeingShown) {
    Fixture f;
    f.write_doc("user_config.json",
                R"({"active_mode": "full", "profiles": {"full": {"anatel_number": "123-45", "label_turkey": "/tr.png"}}, "shared": {}})");
    AutomationGUI& w = f.make();
    const auto& state = f.quals().secondary_qual_states.at("full");
    EXPECT_FALSE(state.created);
    EXPECT_EQ(f.find<QLineEdit>("full__anatel_number"), nullptr);
    const Json run = w.model().collect_active_config();
    EXPECT_EQ(run["anatel_number"], "123-45");
    EXPECT_EQ(run["label_turkey"], "/tr.png");

    // Shown on demand, built once, hidden again.
    auto* toggle = f.find<QPushButton>("full__secondary_qualifications_toggle");
    toggle->click();
    EXPECT_EQ(toggle->text().toStdString(), "⤴ 隐藏次要资质");
    EXPECT_EQ(f.find<QLineEdit>("full__anatel_number")->text().toStdString(), "123-45");
    // Hides, then shows again, so the count below is taken on the second showing. Fields built
    // anew each time would give two line edits with the same name.
    toggle->click();
    toggle->click();
    EXPECT_EQ(w.findChildren<QLineEdit*>("full__anatel_number").size(), 1);
    toggle->click();
    EXPECT_EQ(toggle->text().toStdString(), "⤵ 显示次要资质");
    EXPECT_FALSE(f.quals().secondary_qual_states.at("full").visible);
}

// The secondary fields, built on the first showing, stay bound to the settings that the next
// document fills, the run reads and the save writes: shown on a start-up document that held
// them, and on one that did not.
TEST(TemplateOtherQualificationPages, SecondaryFieldsFollowADocumentSwitch) {
    // The second start-up document lacks the secondary keys, so the fields are first built over
    // settings that no document has filled yet. Each pass gets its own fixture and window.
    for (const char* startup : {R"({"shop_name": "一店", "anatel_cert": "/a.png", "nom_number": "A-1"})",
                                R"({"shop_name": "一店"})"}) {
        SCOPED_TRACE(startup);
        Fixture f;
        f.write_doc("user_config.json", std::string(R"({"profiles": {"self": )") + startup + R"(}, "shared": {}})");
        f.write_doc("config_second.json",
                    R"({"profiles": {"self": {"shop_name": "二店", "anatel_cert": "/b.png", "nom_number": "B-2"}}, "shared": {}})");
        AutomationGUI& w = f.make();
        // The fields are built before the second document is loaded, so they have to follow the
        // load and not merely read their values when they are created.
        f.find<QPushButton>("self__secondary_qualifications_toggle")->click();
        ASSERT_TRUE(w.store().load_config("second"));
        EXPECT_EQ(f.var("self__shop_name")->text(), "二店");
        EXPECT_EQ(f.find<QLineEdit>("self__anatel_cert")->text().toStdString(), "/b.png");
        auto* nom = f.find<QLineEdit>("self__nom_number");
        EXPECT_EQ(nom->text().toStdString(), "B-2");

        // Selecting first makes the typing replace the old number; without it the keys would be
        // added to "B-2".
        nom->selectAll();
        QTest::keyClicks(nom, QStringLiteral("B-9"));
        EXPECT_EQ(w.model().collect_active_config()["nom_number"], "B-9");
        ASSERT_TRUE(w.store().save_config());
        // The save goes to the document loaded last, not to the start-up one. The certificate
        // path, which was not edited, has to be written along with the new number.
        EXPECT_EQ(f.read_doc("config_second.json")["profiles"]["self"]["nom_number"], "B-9");
        EXPECT_EQ(f.read_doc("config_second.json")["profiles"]["self"]["anatel_cert"], "/b.png");
    }
}

TEST(GpsrTemplate, DialogRowsAndPreview) {
    Fixture f;
    TempDir tmp;
    // Points the temporary directory into the test's own folder before a preview is made, so the
    // image lands there and its path can be checked exactly.
    ScopedEnv env("TMPDIR", tmp.path().string());
    f.make();
    // A title of spaces counts as empty, so the preview must use its sample title. The telephone
    // number below is merely trimmed.
    f.var("self__gpsr_tpl_title")->set_text("   ");
    f.var("self__gpsr_tpl_rep_tel")->set_text(" +49 30 1234 ");
    Json seen;
    fs::path seen_out;
    // Stands in for the real renderer: it records the fields and the target path and writes a
    // plain image. QImage::save does not create folders, so the caller must have made the target
    // folder by then.
    f.quals().gpsr_renderer = [&](const Json& fields, const fs::path& out, std::string*) -> std::optional<fs::path> {
        seen = fields;
        seen_out = out;
        QImage image(1000, 800, QImage::Format_RGB32);
        image.fill(Qt::white);
        if (!image.save(q(out.string()), "PNG")) return std::nullopt;
        return out;
    };
    on_modal("gpsr_template_dialog", [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "欧盟 GPSR 标签模板");
        // Rows in table order; the sub-heading sits just before the representative's name.
        auto* grid = qobject_cast<QGridLayout*>(d.findChild<QLineEdit*>("self__gpsr_tpl_title")->parentWidget()->layout());
        std::vector<std::string> order;
        for (int r = 0; r < grid->rowCount(); ++r) {
            // Column 1 is enough to see both kinds of row: a field sits there, and the heading
            // reaches into it. The cast to QLabel tells them apart, giving the heading's text or
            // the field's object name.
            QWidget* field = grid->itemAtPosition(r, 1)->widget();
            auto* heading = qobject_cast<QLabel*>(field);  // spans both columns
            order.push_back(heading ? heading->text().toStdString() : field->objectName().toStdString());
        }
        std::vector<std::string> expected;
        // The expected order comes from the same table as the settings, so a field added to the
        // table must also appear in the dialog, at the same place.
        for (const auto& field : GPSR_TEMPLATE_FIELDS) {
            if (field.setting == "gpsr_tpl_rep_name") expected.push_back("欧盟责任人");
            expected.push_back("self__" + std::string(field.setting));
        }
        EXPECT_EQ(order, expected);
        EXPECT_EQ(static_cast<QLabel*>(grid->itemAtPosition(0, 0)->widget())->text().toStdString(),
                  "产品标题（留空则用 AI 优化后的英文标题）");
        EXPECT_EQ(d.findChild<QLineEdit*>("self__gpsr_tpl_origin")->text().toStdString(), "Made in China(中国)");

        child<QPushButton>(d, "gpsr_preview")->click();
        auto* preview = d.findChild<QDialog*>("gpsr_preview_window");
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->windowTitle().toStdString(), "GPSR 标签预览");
        const QPixmap shown = preview->findChild<QLabel*>("gpsr_preview_image")->pixmap();
        // The 1000 by 800 image is scaled to a width of 420 with its proportions kept: 800 * 420 /
        // 1000 = 336.
        EXPECT_EQ(shown.width(), 420);
        EXPECT_EQ(shown.height(), 336);

        // A failing renderer: an error box, no new preview window, the dialog still open.
        preview->close();
        settle();
        // Swapped while the dialog is open, so the dialog must look up the renderer at each click
        // rather than keep the one it started with.
        f.quals().gpsr_renderer = [](const Json&, const fs::path&, std::string* error) -> std::optional<fs::path> {
            if (error) *error = "字体缺失";
            return std::nullopt;
        };
        child<QPushButton>(d, "gpsr_preview")->click();
        settle();
        EXPECT_EQ(d.findChild<QDialog*>("gpsr_preview_window"), nullptr);
        ASSERT_NE(f.prompter.last("error"), nullptr);
        EXPECT_NE(f.prompter.last("error")->text.find("字体缺失"), std::string::npos);
        EXPECT_TRUE(d.isVisible());
        // Closes the dialog, which lets the click that opened it return. The checks after it look
        // at what the first, successful renderer recorded.
        child<QPushButton>(d, "gpsr_ok")->click();
    });
    f.find<QPushButton>("self__gpsr_template_open")->click();
    EXPECT_EQ(seen["title"], "Men's Quartz Steel Band Calendar Watch");
    EXPECT_EQ(seen["rep_tel"], "+49 30 1234");
    EXPECT_EQ(seen["origin"], "Made in China(中国)");
    // An empty address stays empty: the title has a sample to fall back on, the address does not.
    EXPECT_EQ(seen["address"], "");
    // The folder name contains the effective user id, so users who share a temporary directory get
    // separate folders.
    EXPECT_EQ(seen_out, tmp.path() / ("quorrel-" + std::to_string(::geteuid())) / "smt_gpsr_preview.png");
    EXPECT_TRUE(fs::exists(seen_out));
}

// Loads a document with these fields filled in for all three modes, saves it, loads it and saves
// again. The first save is compared with the input, the second with the first.
TEST(TemplateOtherQualificationPages, SaveLoadSaveOfEveryFieldKeepsTheDocument) {
    Fixture f;
    Json profile = Json::object();
    const std::vector<std::string> texts = {
        "template_name", "service_template", "shipping_template", "brand_name", "material_composition",
        "ship_from_keywords", "eu_representative", "turkey_representative", "brand_manufacturer",
        "fcc_cert_usa", "ce_doc_eu", "label_usa", "safety_warning", "label_eu", "label_uk", "rohs_report",
        "gpsr_label_eu", "anatel_cert", "nom_number", "anatel_number", "kc_number_safety", "label_brazil",
        "kc_cert_safety", "nom_cert_mexico", "label_korea", "label_mexico", "label_turkey"};
    // Each value contains its own setting's name, so two fields that were swapped or bound to the
    // wrong setting would show up.
    for (const auto& name : texts) profile[name] = "值 " + name;
    for (const auto& field : GPSR_TEMPLATE_FIELDS) profile[std::string(field.setting)] = "G " + std::string(field.setting);
    // Booleans and flags stored as strings are mixed here, as in the documents the pages save, and
    // have to load in either form.
    profile["smart_category_auto"] = true;
    profile["include_tax"] = true;
    profile["gpsr_label_generate"] = true;
    profile["auto_enable_eu_qualification_switch"] = false;
    profile["expand_brand_attrs_enabled"] = "1";
    profile["sku_logistics_attrs"] = "禁运,普货";
    profile["custom_qualifications"] = R"([{"title":"证书","type":"image","value":"/c.png"}])";
    // This rule has more than a title and an option; the lock and the creation time are there to
    // go through the round trip as well.
    profile["customs_supervision_rules"] = R"([{"title":"适用对象","option":"成人","locked":true,"created_at":"2026-06-01T10:00:00"}])";
    Json doc = {{"_config_name", "default"}, {"active_mode", "self"},
                {"profiles", {{"self", profile}, {"full", profile}, {"haituo", profile}}}, {"shared", Json::object()}};
    f.write_doc("user_config.json", doc.dump());
    f.make();
    // Looks at the widgets before anything is saved, to show that the values reached the pages and
    // were not merely passed from one document to the next.
    EXPECT_TRUE(f.find<QCheckBox>("self__include_tax")->isChecked());
    EXPECT_TRUE(f.find<QCheckBox>("_full_expand_brand_attrs_cb")->isChecked());
    EXPECT_EQ(f.qual_rows("full").size(), 1u);
    const auto [first, second] = f.save_load_save();
    for (const char* mode : {"self", "full", "haituo"}) {
        // This includes settings a mode has no field for, such as shipping_template under full: a
        // value already in the document must survive the save even though the page does not show
        // it.
        for (const auto& name : texts) EXPECT_EQ(first["profiles"][mode][name], "值 " + name) << mode << " " << name;
        EXPECT_EQ(first["profiles"][mode]["custom_qualifications"], profile["custom_qualifications"]) << mode;
    }
    // Compares the complete text of both saves, so it also covers what the loop above leaves out,
    // such as the switches, the customs rules and the GPSR fields.
    EXPECT_EQ(first.dump(), second.dump());
}
