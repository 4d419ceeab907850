/*
 * Builds the basic tab of one mode by binding input widgets to that mode's settings. Two small
 * helpers turn a base name into the variable and the full setting name, and nearly every row uses
 * both. The layout depends on the mode: "haituo" shows a fixed category label in place of the
 * choices, and modes other than "self" end after an optional weight in kilograms. The category
 * index passes through one correction rule on loading, while typing and when the edit ends. The
 * variant theme list is registered with the editors before it is loaded.
 */
#include "settings_pages/basic_page.h"

#include "app/run_config.h"
#include "app/settings_binding.h"
#include "app/ui_scale.h"
#include "foundation/text_util.h"
#include "settings_pages/page_widgets.h"
#include "settings_pages/rule_list_editors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

namespace quorrel::settings_pages {

namespace {

// The shared rule takes a JSON value, so the typed text is wrapped as a JSON string. The spin box
// and the end-of-edit handler both use this, which keeps their results the same.
std::string plain_index(const QString& text) { return app::_validate_category_selection_index(Json(text.toStdString())); }

}  // namespace

CategoryIndexSpinBox::CategoryIndexSpinBox(QWidget* parent) : QSpinBox(parent) {
    setRange(1, app::CATEGORY_SELECTION_INDEX_MAX);
    setSingleStep(1);
    // A number outside the range moves to the nearest bound instead of going back to the previous
    // value.
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

QValidator::State CategoryIndexSpinBox::validate(QString& input, int&) const {
    // Anything may be typed; only a plain whole number in range is final.
    return QString::fromStdString(plain_index(input)) == input ? QValidator::Acceptable : QValidator::Intermediate;
}

// Qt calls this when an edit ends on text that is not acceptable; the rewritten text then equals
// its own correction and passes validate.
void CategoryIndexSpinBox::fixup(QString& input) const { input = QString::fromStdString(plain_index(input)); }

void create_basic_config_tab(PagesContext& ctx, RuleListEditors& editors, QTabWidget& notebook, const std::string& mode) {
    SettingsModel& model = ctx.model;
    QWidget* page = add_settings_page(notebook, "create_basic_config_tab", mode, ctx.router);
    // Both helpers capture by reference and may be used only while the page is being built;
    // handlers that run later must copy what they need.
    auto var = [&](const char* base, std::string_view def = "") { return mode_string_var(model, base, mode, def); };
    auto name = [&](const char* base) { return mode_key(base, mode); };

    // ---- Browser ----
    section_heading(page, "浏览器配置");
    auto* browser = new QWidget(page);
    column_of(page)->addWidget(browser);
    QLineEdit* path = model.add_entry_with_browse(browser, 0, "浏览器启动路径:", name("browser_path"), "选择Chrome浏览器执行文件");
    path->setObjectName(qs(name("browser_path")));

    // ---- Product ----
    section_heading(page, "产品信息");
    QHBoxLayout* row = add_row(page);
    add_labeled_entry(row, "店铺名称:", var("shop_name"), name("shop_name"), 16);
    add_labeled_entry(row, "产品分类:", var("product_category"), name("product_category"), 16);
    row->addWidget(plain_label(row->parentWidget(), "选择第", 9, true));
    auto index_var = var("category_selection_index", "1");
    // The stored value is corrected before binding, so the box starts from a number it can show. A
    // blank setting becomes "1".
    index_var->set_text(app::_validate_category_selection_index(Json(text::is_blank(index_var->text()) ? "1" : index_var->text())));
    auto* index = new CategoryIndexSpinBox(row->parentWidget());
    index->setObjectName(qs(name("category_selection_index")));
    index->setFont(app::ui_font(9));
    app::bind_spin_box(index, index_var);
    // Leaving the box and Return both end the edit; the variable then holds the corrected text.
    QObject::connect(index, &QAbstractSpinBox::editingFinished, index, [index, index_var] {
        const std::string fixed = plain_index(index->cleanText());
        // setValue is called only when the text differs from its correction. The variable is
        // written either way, so it ends up with the plain form even when the numeric value did
        // not change.
        if (index->cleanText().toStdString() != fixed) index->setValue(std::stoi(fixed));
        index_var->set_text(fixed);
    });
    row->addWidget(index);
    row->addWidget(plain_label(row->parentWidget(), "个选项", 9));
    row->addStretch(1);

    row = add_row(page);
    row->addWidget(plain_label(row->parentWidget(), "变种页分类选择:", 9, true));
    // This mode has no choice to make: the row shows a label, and the setting only has to hold a
    // value the mode accepts.
    if (mode == "haituo") {
        auto pick = var("category_pick_mode", "search");
        const std::string stored = text::to_lower(text::trim(pick->text()));
        // The comparison ignores case and surrounding blanks, so " Manual " is kept as stored,
        // while a value such as "smart" is replaced by "search".
        if (stored != "search" && stored != "manual" && stored != "search_if_empty") pick->set_text("search");
        QLabel* fixed = plain_label(row->parentWidget(), "未选时搜索（默认）", 9);
        fixed->setObjectName(qs(name("category_pick_mode")));
        row->addWidget(fixed);
    } else {
        // These values differ from the ones accepted for "haituo"; "smart" is the default here.
        radio_choices(row, var("category_pick_mode", "smart"), name("category_pick_mode"),
                      {{"smart", "智能识别（默认）"}, {"search", "未选时搜索"}, {"fixed", "固定搜索"}});
    }
    row->addStretch(1);
    grey_note(page, mode == "haituo" ? "已有分类则沿用链接分类；未选时按「产品分类」搜索并选第 N 项。"
                                     : "智能识别/未选时搜索：已有分类则沿用链接分类；未选时分别自动识别或搜索选类。"
                                       "固定搜索：无论是否已选，均按「产品分类」重新搜索并选第 N 项。");

    row = add_row(page);
    add_labeled_entry(row, "产品编辑数量:", var("product_count", "10"), name("product_count"), 8);
    add_labeled_entry(row, "起始位置:", var("start_position", "1"), name("start_position"), 8);
    row->addStretch(1);

    // ---- Variant themes ----
    section_heading(page, "变种主题映射（阶段1）", false);
    grey_note(page, "阶段1「智能映射变种主题」：左列源平台主题关键词 → 右侧速卖通变种主题；已配置项优先于内置规则"
                    "（颜色→Color 等）；未配置仍走内置+语义兜底。");
    row = add_row(page);
    QPushButton* add = make_button(row->parentWidget(), "➕ 添加变种主题映射");
    add->setObjectName(qs(name("variant_theme_mapping_rules") + "_add"));
    row->addWidget(add);
    row->addStretch(1);
    // The editors object is the connection's context, so the handler is dropped when it is
    // destroyed. The mode is copied because the parameter is a reference that may be gone by the
    // time of the click.
    QObject::connect(add, &QPushButton::clicked, &editors, [&editors, mode] { editors.add_variant_theme_mapping(mode); });
    auto* list = new QWidget(page);
    list->setObjectName(qs(name("variant_theme_mapping_rules")));
    column_of(page)->addWidget(list);
    // Order matters: the container is registered first, then the variable is requested with an
    // empty JSON list as its default, and then the rules are loaded into the list.
    editors.register_container(RuleList::VariantTheme, mode, list);
    var("variant_theme_mapping_rules", "[]");
    editors.load_variant_theme_mappings(mode);

    // ---- Packaging ----
    if (mode != "self") {
        section_heading(page, "包装信息（可选）", false);
        row = add_row(page);
        // In kilograms and empty by default, where the "self" page has its own setting in grams
        // with a default of 20.
        add_labeled_entry(row, "重量 (kg):", var("custom_weight_kg"), name("custom_weight_kg"), 10);
        row->addWidget(grey_label(row->parentWidget(), "（留空则使用默认重量；用于智能输入包装重量）"));
        row->addStretch(1);
        return;
    }
    section_heading(page, "包装与库存");
    row = add_row(page);
    add_labeled_entry(row, "重量 (g):", var("weight", "20"), name("weight"), 8);
    row->addWidget(grey_label(row->parentWidget(), "（用于算价及阶段6包装重量；页面未采集到时使用）"));
    row->addStretch(1);

    row = add_row(page);
    row->addWidget(plain_label(row->parentWidget(), "包装尺寸（长×宽×高）:", 9, true));
    // Length, width and height are three separate settings, each entered in centimetres.
    row->addWidget(bound_entry(row->parentWidget(), var("package_length", "10"), name("package_length"), 5));
    row->addWidget(plain_label(row->parentWidget(), "×"));
    row->addWidget(bound_entry(row->parentWidget(), var("package_width", "10"), name("package_width"), 5));
    row->addWidget(plain_label(row->parentWidget(), "×"));
    row->addWidget(bound_entry(row->parentWidget(), var("package_height", "10"), name("package_height"), 5));
    row->addWidget(plain_label(row->parentWidget(), "cm"));
    row->addSpacing(app::scale_px(15));
    add_labeled_entry(row, "统一库存:", var("unified_stock", "100"), name("unified_stock"), 8);
    row->addStretch(1);

    row = add_row(page);
    row->addWidget(plain_label(row->parentWidget(), "重量/包装尺寸:", 9, true));
    // The two priorities have opposite defaults: weight and size prefer the source link, stock
    // prefers the configured number.
    radio_choices(row, var("weight_package_priority", "link"), name("weight_package_priority"),
                  {{"link", "优先原链接"}, {"config", "优先已配置"}});
    row->addWidget(grey_label(row->parentWidget(), "（填写时优先采用原链接/主菜单配置）"));
    row->addStretch(1);

    row = add_row(page);
    row->addWidget(plain_label(row->parentWidget(), "库存:", 9, true));
    radio_choices(row, var("stock_priority", "config"), name("stock_priority"),
                  {{"link", "优先原链接"}, {"config", "优先已配置"}});
    row->addWidget(grey_label(row->parentWidget(), "（原链接=不填统一库存，保留货源库存；已配置=写入上方统一库存）"));
    row->addStretch(1);
}

}  // namespace quorrel::settings_pages
