// The settings pages in the real main window (offscreen): the basic information page of each
// mode, the category index rule, the rule list editors with their dialogs, boxes and retention,
// the backup of list text an add would replace, and the pages' part in saving and loading.
#include "app/ui_scale.h"
#include "gui/settings/settings_window_fixture.h"
#include "settings_pages/basic_page.h"
#include "settings_pages/page_widgets.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace quorrel;
using namespace quorrel::app;
using namespace quorrel::settings_pages;
namespace ttl = quorrel::mapping_rule_ttl;
using namespace quorrel::settings_pages::test;
using quorrel::test::TempDir;

namespace {

struct Fixture : SettingsWindowFixture {
    RuleListEditors& editors() { return pages().editors(); }

    // A container for a list that no page of this window hosts yet.
    QWidget* host(RuleList list, const std::string& mode) {
        auto* box = new QWidget(window.get());
        editors().register_container(list, mode, box);
        editors().refresh(list, mode);
        return box;
    }
    std::vector<QWidget*> rows(RuleList list, const std::string& mode) {
        std::vector<QWidget*> out;
        if (QWidget* view = editors().list_view(list, mode)) {
            for (QWidget* w : view->findChildren<QWidget*>(QStringLiteral("rule_row"), Qt::FindDirectChildrenOnly)) out.push_back(w);
        }
        return out;
    }
    std::string row_text(RuleList list, const std::string& mode, size_t i, const char* label = "rule_main") {
        return rows(list, mode).at(i)->findChild<QLabel*>(label)->text().toStdString();
    }
    Json stored(RuleList list, const std::string& mode) {
        return Json::parse(var(RuleListStore::setting_name(list, mode))->text());
    }
};

// Runs `act` on the next rule dialog once it is shown (cancelling it when `act` leaves it open).
void on_dialog(std::function<void(QDialog&)> act) { on_modal("rule_dialog", std::move(act)); }

std::vector<std::string> entries_of(QDialog& d) {
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
        auto* e = d.findChild<QLineEdit*>(QStringLiteral("rule_entry_%1").arg(i));
        if (!e) return out;
        out.push_back(e->text().toStdString());
    }
}

// Types the texts into the entries and presses 保存.
void fill_and_save(QDialog& d, const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
        d.findChild<QLineEdit*>(QStringLiteral("rule_entry_%1").arg(i))->setText(q(texts[i]));
    }
    d.findChild<QPushButton*>(QStringLiteral("rule_save"))->click();
}


}  // namespace

TEST(SettingsPages, SelfShopAndVariantRuleReachTheSavedDocument) {
    Fixture f;
    f.make(true);
    auto* shop = f.find<QLineEdit>("self__shop_name");
    ASSERT_NE(shop, nullptr);
    QTest::keyClicks(shop, QStringLiteral("Xinghe Shop"));

    on_dialog([](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "添加变种主题映射");
        fill_and_save(d, {" 颜色 ", "Color"});
    });
    f.find<QPushButton>("self__variant_theme_mapping_rules_add")->click();
    ASSERT_EQ(f.rows(RuleList::VariantTheme, "self").size(), 1u);
    EXPECT_EQ(f.row_text(RuleList::VariantTheme, "self", 0, "rule_title"), "左列关键词: 颜色");

    ASSERT_TRUE(f.press_save_button());
    const Json doc = f.read_doc();
    EXPECT_EQ(doc["profiles"]["self"]["shop_name"], "Xinghe Shop");
    EXPECT_EQ(doc["profiles"]["self"]["variant_theme_mapping_rules"], R"([{"title":"颜色","theme":"Color"}])");
    EXPECT_EQ(doc["profiles"]["full"]["shop_name"], "");
    EXPECT_EQ(doc["profiles"]["full"]["variant_theme_mapping_rules"], "[]");
    EXPECT_EQ(doc["profiles"]["self"]["category_selection_index"], "1");
    EXPECT_EQ(doc["profiles"]["self"]["unified_stock"], "100");
}

TEST(SettingsPages, CategoryIndexIsCorrectedOnReturnAndFocusOut) {
    Fixture f;
    f.make();
    auto* spin = f.find<CategoryIndexSpinBox>("self__category_selection_index");
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->minimum(), 1);
    EXPECT_EQ(spin->maximum(), 99);
    auto index = f.var("self__category_selection_index");
    const std::pair<const char*, const char*> cases[] = {{"abc", "1"}, {"0", "1"}, {"150", "99"}, {"", "1"}, {"07", "7"}};
    for (bool focus_out : {false, true}) {
        for (const auto& [typed, expected] : cases) {
            index->set_text("5");
            spin->line_edit()->selectAll();
            QTest::keyClick(spin->line_edit(), Qt::Key_Backspace);
            QTest::keyClicks(spin->line_edit(), QString::fromUtf8(typed));
            if (focus_out) {
                QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
                QApplication::sendEvent(spin, &out);
            } else {
                QTest::keyClick(spin, Qt::Key_Return);
            }
            EXPECT_EQ(index->text(), expected) << typed << (focus_out ? " (focus out)" : " (Return)");
            EXPECT_EQ(spin->cleanText().toStdString(), expected) << typed;
        }
    }
}

TEST(SettingsPages, LoadedCategoryIndexIsClamped) {
    Fixture f;
    f.write_doc("user_config.json", R"({"profiles": {"self": {"category_selection_index": "250"}}, "shared": {}})");
    f.make();
    EXPECT_EQ(f.find<CategoryIndexSpinBox>("self__category_selection_index")->value(), 99);
    EXPECT_EQ(f.var("self__category_selection_index")->text(), "99");
    EXPECT_EQ(f.find<CategoryIndexSpinBox>("full__category_selection_index")->value(), 1) << "a missing index stays 1";
}

TEST(SettingsPages, EachModeShowsItsOwnRows) {
    for (const char* stored : {"smart", "manual"}) {
        Fixture f;
        AutomationGUI& w = f.make(false, [&](SettingsModel& m) { m.get_string_var("haituo__category_pick_mode", stored); });
        auto* fixed = f.find<QLabel>("haituo__category_pick_mode");
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->text().toStdString(), "未选时搜索（默认）");
        EXPECT_EQ(f.find<QRadioButton>("haituo__category_pick_mode=smart"), nullptr);
        EXPECT_EQ(f.var("haituo__category_pick_mode")->text(), std::string(stored) == "smart" ? "search" : "manual");

        for (const char* mode : {"self", "full"}) {
            auto* smart = f.find<QRadioButton>(std::string(mode) + "__category_pick_mode=smart");
            ASSERT_NE(smart, nullptr) << mode;
            EXPECT_TRUE(smart->isChecked()) << "the default pick mode is smart";
        }
        for (const char* base : {"weight", "package_length", "package_width", "package_height", "unified_stock",
                                 "weight_package_priority", "stock_priority"}) {
            EXPECT_TRUE(f.find<QWidget>(std::string("self__") + base) != nullptr ||
                        f.find<QRadioButton>(std::string("self__") + base + "=link") != nullptr)
                << base;
            // The hosted price pages carry their own weight/package priority.
            if (std::string_view(base) == "weight_package_priority") continue;
            for (const char* mode : {"full", "haituo"}) {
                EXPECT_FALSE(w.model().vars.contains(std::string(mode) + "__" + base)) << mode << " " << base;
            }
        }
        EXPECT_EQ(f.find<QLineEdit>("self__custom_weight_kg"), nullptr);
        EXPECT_FALSE(w.model().vars.contains("self__custom_weight_kg"));
        EXPECT_NE(f.find<QLineEdit>("full__custom_weight_kg"), nullptr);
        EXPECT_NE(f.find<QLineEdit>("haituo__custom_weight_kg"), nullptr);
        EXPECT_TRUE(f.find<QRadioButton>("self__stock_priority=config")->isChecked());
        EXPECT_TRUE(f.find<QRadioButton>("self__weight_package_priority=link")->isChecked());
        EXPECT_EQ(w.settings_notebook("self")->tabText(0).toStdString(), "📋 基本信息（必填）");
        EXPECT_EQ(w.settings_notebook("haituo")->tabText(0).toStdString(), "📋 基本信息（必填）");
        for (const char* mode : {"self", "full"}) {
            std::vector<std::string> headings;
            for (auto* l : f.find<QWidget>(std::string("create_basic_config_tab__") + mode)
                               ->findChildren<QLabel*>(QStringLiteral("section_heading")))
                headings.push_back(l->text().toStdString());
            const std::vector<std::string> expected =
                std::string_view(mode) == "self"
                    ? std::vector<std::string>{"━━━ 浏览器配置 ━━━", "━━━ 产品信息 ━━━", "━━━ 变种主题映射（阶段1）━━━",
                                               "━━━ 包装与库存 ━━━"}
                    : std::vector<std::string>{"━━━ 浏览器配置 ━━━", "━━━ 产品信息 ━━━", "━━━ 变种主题映射（阶段1）━━━",
                                               "━━━ 包装信息（可选）━━━"};
            EXPECT_EQ(headings, expected) << mode;
        }
    }
}

TEST(SettingsPages, ModesKeepTheirOwnValues) {
    Fixture f;
    f.make();
    f.find<QLineEdit>("self__shop_name")->setText(QStringLiteral("A店"));
    EXPECT_EQ(f.var("self__shop_name")->text(), "A店");
    EXPECT_EQ(f.find<QLineEdit>("full__shop_name")->text().toStdString(), "");
    f.var("full__shop_name")->set_text("B店");
    EXPECT_EQ(f.find<QLineEdit>("full__shop_name")->text().toStdString(), "B店");
    EXPECT_EQ(f.find<QLineEdit>("self__shop_name")->text().toStdString(), "A店");
}

TEST(RuleListEditors, RetentionAtDrawingAndAfterUnlock) {
    Fixture f;
    f.make();
    f.var("self__empty_attr_select_rules")
        ->set_text(R"([{"title":"过期","option":"a","value":"","unit":"","locked":false,"created_at":"2026-06-02T11:59:59"},)"
                   R"({"title":"锁定旧","option":"b","value":"","unit":"","locked":true,"created_at":"2026-05-01T08:00:00"},)"
                   R"({"title":"无日期","option":"c"},)"
                   R"({"title":"新","option":"d","value":"","unit":"","locked":false,"created_at":"2026-06-08T09:00:00"}])");
    f.host(RuleList::EmptyAttr, "self");
    ASSERT_EQ(f.rows(RuleList::EmptyAttr, "self").size(), 3u);
    EXPECT_EQ(f.row_text(RuleList::EmptyAttr, "self", 0), "标题: 锁定旧  →  选项:b");
    EXPECT_EQ(f.row_text(RuleList::EmptyAttr, "self", 0, "rule_meta"), "已锁定");
    EXPECT_EQ(f.rows(RuleList::EmptyAttr, "self")[0]->findChild<QPushButton*>("rule_lock")->text().toStdString(), "已锁");
    EXPECT_EQ(f.row_text(RuleList::EmptyAttr, "self", 1, "rule_meta"), "约7天 · 2026-06-10");
    EXPECT_EQ(f.row_text(RuleList::EmptyAttr, "self", 2, "rule_meta"), "约7天 · 2026-06-08");
    Json stored = f.stored(RuleList::EmptyAttr, "self");
    ASSERT_EQ(stored.size(), 3u) << "the expired rule left the setting";
    EXPECT_EQ(stored[1]["created_at"], "2026-06-10T12:00:00") << "stamped at the first drawing";

    // Editing keeps the creation time and the lock.
    on_dialog([](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "编辑空属性映射");
        EXPECT_EQ(entries_of(d), (std::vector<std::string>{"新", "d", "", ""}));
        fill_and_save(d, {"新", "dd", "", "cm"});
    });
    f.rows(RuleList::EmptyAttr, "self")[2]->findChild<QPushButton*>("rule_edit")->click();
    settle();
    stored = f.stored(RuleList::EmptyAttr, "self");
    EXPECT_EQ(stored[2]["option"], "dd");
    EXPECT_EQ(stored[2]["unit"], "cm");
    EXPECT_EQ(stored[2]["created_at"], "2026-06-08T09:00:00");
    EXPECT_EQ(stored[2]["locked"], false);

    // Unlocking the old locked rule drops it at the redraw that follows.
    f.rows(RuleList::EmptyAttr, "self")[0]->findChild<QPushButton*>("rule_lock")->click();
    settle();
    stored = f.stored(RuleList::EmptyAttr, "self");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["title"], "无日期");
    EXPECT_EQ(f.rows(RuleList::EmptyAttr, "self").size(), 2u);

    // Locking works the other way round.
    f.editors().toggle_empty_attr_mapping_lock("self", 1);
    EXPECT_EQ(f.stored(RuleList::EmptyAttr, "self")[1]["locked"], true);
    EXPECT_EQ(f.row_text(RuleList::EmptyAttr, "self", 1, "rule_meta"), "已锁定");
}

TEST(RuleListEditors, DialogChecksAndDeletion) {
    Fixture f;
    f.make();
    f.host(RuleList::EmptyAttr, "full");
    EXPECT_EQ(f.editors().list_view(RuleList::EmptyAttr, "full")->findChild<QLabel*>("rule_empty_hint")->text().toStdString(),
              "暂无映射，点击「添加映射」填写标题与选项");

    // Title alone is refused with the dialog left open; a value alone is accepted.
    on_dialog([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), "添加空属性映射");
        EXPECT_EQ(d.size(), scaled_size(520, 380));
        fill_and_save(d, {"认证", "", "", ""});
        EXPECT_TRUE(d.isVisible());
        fill_and_save(d, {"", "FCC", "", ""});
        EXPECT_TRUE(d.isVisible());
        fill_and_save(d, {" 宽度 ", "", " 5 ", ""});
        EXPECT_FALSE(d.isVisible());
    });
    f.editors().add_empty_attr_mapping("full");
    ASSERT_EQ(f.prompter.count("error"), 2u);
    EXPECT_EQ(f.prompter.boxes[0].text, "请至少填写「选项」或「数值」或「单位」之一");
    EXPECT_EQ(f.prompter.boxes[1].text, "请填写标题关键词");
    Json stored = f.stored(RuleList::EmptyAttr, "full");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["title"], "宽度");
    EXPECT_EQ(stored[0]["value"], "5");
    EXPECT_EQ(stored[0]["created_at"], "2026-06-10T12:00:00");
    EXPECT_EQ(f.row_text(RuleList::EmptyAttr, "full", 0), "标题: 宽度  →  数值:5");

    // Deleting an attribute rule asks first; no keeps it.
    f.prompter.answers = {false, true};
    f.editors().delete_empty_attr_mapping("full", 0);
    EXPECT_EQ(f.prompter.last("question")->text, "确定要删除这条映射吗？");
    EXPECT_EQ(f.stored(RuleList::EmptyAttr, "full").size(), 1u);
    f.editors().delete_empty_attr_mapping("full", 0);
    EXPECT_TRUE(f.stored(RuleList::EmptyAttr, "full").empty());

    // Customs: an empty option is allowed and shown as the fallback; variant themes need both.
    f.host(RuleList::Customs, "full");
    on_dialog([](QDialog& d) {
        EXPECT_EQ(d.size(), scaled_size(520, 240));
        fill_and_save(d, {"陶瓷涂层", ""});
    });
    f.editors().add_customs_supervision_mapping("full");
    EXPECT_EQ(f.row_text(RuleList::Customs, "full", 0), "属性: 陶瓷涂层  →  （留空→其他(Other)或首项）");
    on_dialog([](QDialog& d) { fill_and_save(d, {"适用对象", "成人"}); });
    f.editors().add_customs_supervision_mapping("full");
    ASSERT_EQ(f.rows(RuleList::Customs, "full").size(), 2u);
    const size_t questions = f.prompter.count("question");
    // Two clicks before the first is handled delete one rule: the second belongs to a gone row.
    auto* del = f.rows(RuleList::Customs, "full")[0]->findChild<QPushButton*>("rule_delete");
    del->click();
    del->click();
    settle();
    EXPECT_EQ(f.prompter.count("question"), questions) << "customs rules are deleted without a question";
    ASSERT_EQ(f.stored(RuleList::Customs, "full").size(), 1u);
    EXPECT_EQ(f.stored(RuleList::Customs, "full")[0]["title"], "适用对象");

    on_dialog([](QDialog& d) {
        EXPECT_EQ(d.size(), scaled_size(560, 280));
        fill_and_save(d, {"尺码", ""});
    });
    f.editors().add_variant_theme_mapping("full");
    EXPECT_EQ(f.prompter.last("warning")->text, "请填写速卖通变种主题");
    EXPECT_EQ(f.var("full__variant_theme_mapping_rules")->text(), "[]");
}

TEST(RuleListEditors, BulkDeletionAndClearingUnlocked) {
    Fixture f;
    f.make();
    Json five = Json::array();
    for (int i = 0; i < 5; ++i) five.push_back(Json{{"title", "t" + std::to_string(i)}, {"option", "o"}, {"locked", i == 4}});
    f.var("self__customs_supervision_rules")->set_text(five.dump());
    f.host(RuleList::Customs, "self");
    ASSERT_EQ(f.rows(RuleList::Customs, "self").size(), 5u);

    QWidget* view = f.editors().list_view(RuleList::Customs, "self");
    auto button = [&](const char* text) {
        for (auto* b : f.editors().list_view(RuleList::Customs, "self")->findChildren<QPushButton*>()) {
            if (b->text() == QString::fromUtf8(text)) return b;
        }
        return static_cast<QPushButton*>(nullptr);
    };
    button("删除选中")->click();
    settle();
    EXPECT_EQ(f.prompter.last("info")->text, "请先勾选要删除的映射");

    view->findChild<QCheckBox*>("rule_select_all")->click();
    for (const auto& check : f.editors()._customs_row_checks["self"]) EXPECT_TRUE(check.flag->flag());
    f.prompter.answers = {true};
    button("删除选中")->click();
    settle();
    EXPECT_EQ(f.prompter.last("question")->text, "确定删除选中的 5 条映射吗？");
    EXPECT_EQ(f.var("self__customs_supervision_rules")->text(), "[]");
    view = f.editors().list_view(RuleList::Customs, "self");
    EXPECT_NE(view->findChild<QWidget*>("rule_toolbar"), nullptr);
    EXPECT_EQ(view->findChild<QLabel*>("rule_empty_hint")->text().toStdString(),
              "暂无映射，运行一轮后将自动学习；也可点击「添加海关监管映射」手动填写");

    // Only locked rules: nothing to clear.
    f.var("self__customs_supervision_rules")->set_text(R"([{"title":"a","option":"","locked":true,"created_at":"2026-01-01T00:00:00"}])");
    f.editors().refresh_customs_supervision_mappings("self");
    const std::string before = f.var("self__customs_supervision_rules")->text();
    button("清空未锁定")->click();
    settle();
    EXPECT_EQ(f.prompter.last("info")->text, "没有可清空的未锁定映射");
    EXPECT_EQ(f.var("self__customs_supervision_rules")->text(), before);

    // Locked and unlocked: the question counts both, yes keeps the locked ones.
    f.var("self__customs_supervision_rules")
        ->set_text(R"([{"title":"a","locked":true},{"title":"b"},{"title":"c"}])");
    f.prompter.answers = {true};
    f.editors().clear_unlocked_customs_supervision_mappings("self");
    EXPECT_EQ(f.prompter.last("question")->text, "将删除 2 条未锁定映射，保留 1 条已锁定项。继续？");
    ASSERT_EQ(f.stored(RuleList::Customs, "self").size(), 1u);
    EXPECT_EQ(f.stored(RuleList::Customs, "self")[0]["title"], "a");
}

TEST(RuleListEditors, LegacyVariantThemeTextBecomesAJsonArrayAfterAnAdd) {
    Fixture f;
    f.write_doc("user_config.json",
                R"({"profiles": {"self": {"variant_theme_mapping_rules": "颜色|Color\n# 旧注释\n尺码 | Size"}}, "shared": {}})");
    f.make();
    ASSERT_EQ(f.rows(RuleList::VariantTheme, "self").size(), 2u);
    EXPECT_EQ(f.row_text(RuleList::VariantTheme, "self", 1, "rule_detail"), "  →  Size");
    EXPECT_EQ(f.var("self__variant_theme_mapping_rules")->text(), "颜色|Color\n# 旧注释\n尺码 | Size")
        << "drawing does not rewrite it";
    on_dialog([](QDialog& d) { fill_and_save(d, {"材质", "Material"}); });
    f.editors().add_variant_theme_mapping("self");
    EXPECT_EQ(f.var("self__variant_theme_mapping_rules")->text(),
              R"([{"title":"颜色","theme":"Color"},{"title":"尺码","theme":"Size"},{"title":"材质","theme":"Material"}])");
    EXPECT_TRUE(f.prompter.boxes.empty()) << "a legacy text is converted without a question";

    // Editing a record replaces it by exactly title and theme.
    f.var("self__variant_theme_mapping_rules")->set_text(R"([{"label":"颜色","target":"Color","note":"x"}, 7])");
    f.editors().refresh_variant_theme_mappings("self");
    ASSERT_EQ(f.rows(RuleList::VariantTheme, "self").size(), 1u);
    on_dialog([](QDialog& d) {
        EXPECT_EQ(entries_of(d), (std::vector<std::string>{"颜色", "Color"}));
        fill_and_save(d, {"颜色", "Colour"});
    });
    f.rows(RuleList::VariantTheme, "self")[0]->findChild<QPushButton*>("rule_edit")->click();
    settle();
    EXPECT_EQ(f.var("self__variant_theme_mapping_rules")->text(), R"([{"title":"颜色","theme":"Colour"},7])");
}

TEST(RuleListEditors, AnAddThatWouldReplaceUnreadableTextAsksAndBacksItUp) {
    Fixture f;
    f.make();
    const std::string broken = "{\"title\": 陶瓷";
    f.var("full__customs_supervision_rules")->set_text(broken);
    f.host(RuleList::Customs, "full");
    EXPECT_EQ(f.var("full__customs_supervision_rules")->text(), broken) << "drawing leaves it";

    // Declined: no dialog, nothing changes, no backup.
    f.prompter.answers = {false};
    on_dialog([](QDialog&) { ADD_FAILURE() << "no dialog after a declined question"; });
    f.editors().add_customs_supervision_mapping("full");
    settle();
    EXPECT_EQ(f.prompter.last("question")->title, "确认替换");
    EXPECT_EQ(f.var("full__customs_supervision_rules")->text(), broken);
    EXPECT_TRUE(fs::is_empty(f.data.path()));

    // Accepted: the old text goes into a backup named in the question, then the add replaces it.
    f.prompter.answers = {true};
    on_dialog([](QDialog& d) { fill_and_save(d, {"适用对象", "成人"}); });
    f.editors().add_customs_supervision_mapping("full");
    const fs::path backup = f.data.path() / "rule_backup_full__customs_supervision_rules_20260610_120000.txt";
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(read_file(backup), broken);
    EXPECT_NE(f.prompter.last("question")->text.find(backup.string()), std::string::npos);
    const Json stored = f.stored(RuleList::Customs, "full");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["title"], "适用对象");
}

TEST(RuleListEditors, ABackupThatCannotBeWrittenRefusesTheAdd) {
    Fixture f;
    TempDir blocked;
    std::ofstream(blocked.path() / "not_a_folder") << "x";
    f.make(false, {}, blocked.path() / "not_a_folder");
    f.var("self__variant_theme_mapping_rules")->set_text("[not json");
    f.prompter.answers = {true};
    on_dialog([](QDialog&) { ADD_FAILURE() << "no dialog without a backup"; });
    f.editors().add_variant_theme_mapping("self");
    settle();
    ASSERT_NE(f.prompter.last("error"), nullptr);
    EXPECT_EQ(f.var("self__variant_theme_mapping_rules")->text(), "[not json");
}

TEST(SettingsPages, LoadingRedrawsEveryModesListsWithTheLoadedRules) {
    Fixture f;
    f.write_doc("user_config.json", R"({"profiles": {"self": {"variant_theme_mapping_rules": "[{\"title\":\"颜色\",\"theme\":\"Color\"}]"},
                                       "full": {"variant_theme_mapping_rules": "[{\"title\":\"尺码\",\"theme\":\"Size\"}]"}}, "shared": {}})");
    f.write_doc("config_second.json", R"({"profiles": {"self": {"variant_theme_mapping_rules": "[]"},
                                       "full": {"variant_theme_mapping_rules": "[{\"title\":\"材质\",\"theme\":\"Material\"},{\"title\":\"型号\",\"theme\":\"Model\"}]"},
                                       "haituo": {"variant_theme_mapping_rules": "[{\"title\":\"规格\",\"theme\":\"Specifications\"}]"}}, "shared": {}})");
    AutomationGUI& w = f.make();
    ASSERT_EQ(f.rows(RuleList::VariantTheme, "self").size(), 1u);
    EXPECT_EQ(f.row_text(RuleList::VariantTheme, "full", 0, "rule_title"), "左列关键词: 尺码");
    EXPECT_TRUE(f.rows(RuleList::VariantTheme, "haituo").empty());

    ASSERT_TRUE(w.store().load_config("second"));
    EXPECT_TRUE(f.rows(RuleList::VariantTheme, "self").empty());
    ASSERT_EQ(f.rows(RuleList::VariantTheme, "full").size(), 2u);
    EXPECT_EQ(f.row_text(RuleList::VariantTheme, "full", 1, "rule_title"), "左列关键词: 型号");
    EXPECT_EQ(f.row_text(RuleList::VariantTheme, "haituo", 0, "rule_detail"), "  →  Specifications");
}

TEST(SettingsPages, SaveLoadSaveKeepsTheDocument) {
    Fixture f;
    f.write_doc("user_config.json",
                R"({"_config_name": "default", "active_mode": "full", "profiles": {"self": {"shop_name": "店", "future_key": "新版本"},)"
                R"("full": {"empty_attr_select_rules": "[{\"title\":\"认证\",\"option\":\"FCC\"}]"}, "haituo": {}}, "shared": {}})");
    f.make();
    const auto [first, second] = f.save_load_save();
    EXPECT_EQ(first["profiles"]["self"]["future_key"], "新版本");
    EXPECT_EQ(first["profiles"]["self"]["shop_name"], "店");
    EXPECT_EQ(first.dump(), second.dump());
}

// A combo's popup list costs about nine styled widgets: the window's combos build theirs when
// first opened, not when the window's style reaches them. Opened, the popup looks as a plain
// combo's does (font, delegate, colours) and takes the pick; the combo's sizes are a plain one's.
TEST(SettingsPages, CombosBuildTheirPopupsWhenFirstOpened) {
    Fixture f;
    AutomationGUI& w = f.make();
    w.show();
    settle();
    w.apply_theme();  // the window's style reaches every combo again
    settle();
    auto has_popup = [](QComboBox* c) { return c->findChild<QFrame*>(QString(), Qt::FindDirectChildrenOnly) != nullptr; };
    const QList<QComboBox*> combos = w.findChildren<QComboBox*>();
    ASSERT_GT(combos.size(), 50);
    int hidden = 0, hidden_with_popup = 0;
    QComboBox* shown = nullptr;
    for (QComboBox* c : combos) {
        if (c->isVisible()) continue;
        ++hidden;
        if (has_popup(c)) ++hidden_with_popup;
        if (!shown && !c->isEditable() && c->count() >= 2) shown = c;
    }
    EXPECT_GT(hidden, 50);
    EXPECT_EQ(hidden_with_popup, 0);
    ASSERT_NE(shown, nullptr);
    // Its page comes to the front.
    for (QWidget* x = shown; x && x != &w; x = x->parentWidget()) {
        if (auto* stack = qobject_cast<QStackedWidget*>(x->parentWidget())) stack->setCurrentWidget(x);
    }
    settle();
    ASSERT_TRUE(shown->isVisible());

    auto* twin = new QComboBox(shown->parentWidget());
    twin->setFont(shown->font());
    for (int i = 0; i < shown->count(); ++i) twin->addItem(shown->itemText(i));
    twin->show();
    settle();
    EXPECT_EQ(shown->sizeHint(), twin->sizeHint());
    EXPECT_EQ(shown->minimumSizeHint(), twin->minimumSizeHint());

    const int before = shown->currentIndex();
    shown->showPopup();
    twin->showPopup();
    settle();
    ASSERT_TRUE(shown->view()->isVisible());
    EXPECT_EQ(shown->view()->font(), twin->view()->font());
    EXPECT_STREQ(shown->itemDelegate()->metaObject()->className(), twin->itemDelegate()->metaObject()->className());
    EXPECT_EQ(shown->view()->palette().color(QPalette::Base), twin->view()->palette().color(QPalette::Base));
    EXPECT_EQ(shown->view()->palette().color(QPalette::Text), twin->view()->palette().color(QPalette::Text));
    twin->hidePopup();
    const int pick = before == 0 ? 1 : 0;
    shown->view()->setCurrentIndex(shown->model()->index(pick, 0));
    QTest::keyClick(shown->view(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(shown->view()->isVisible());
    EXPECT_EQ(shown->currentIndex(), pick);
}

TEST(PageWidgets, FlagWithCheckBoxMirror) {
    SettingsModel model;
    QWidget parent;
    model.get_bool_var("_demo_mirror", true);  // a stale mirror from an older document
    QCheckBox* box = flag_check_box(&parent, model, "self__demo_enabled", "_demo_mirror", "启用");
    auto flag = model.vars.find("self__demo_enabled");
    auto mirror = model.vars.find("_demo_mirror");
    EXPECT_EQ(flag->text(), "");
    EXPECT_FALSE(mirror->flag()) << "the flag decides once the box is built";
    EXPECT_FALSE(box->isChecked());
    for (const auto& [text, on] : std::vector<std::pair<std::string, bool>>{{" 1 ", true}, {"true", false}, {"1", true}, {"", false}}) {
        flag->set_text(text);
        EXPECT_EQ(mirror->flag(), on) << text;
        EXPECT_EQ(box->isChecked(), on) << text;
    }
    box->click();
    EXPECT_EQ(flag->text(), "1");
    box->click();
    EXPECT_EQ(flag->text(), "");
    // A load writes the mirror from the shared part first, then the flag from the profile.
    mirror->set_flag(true);
    flag->set_text("");
    EXPECT_FALSE(mirror->flag());
    EXPECT_EQ(box->objectName().toStdString(), "_demo_mirror");
}
