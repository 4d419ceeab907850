/*
 * Builds one settings page for a mode and fills its column from top to bottom, so the order of the
 * calls is the order on screen. Self mode has a layout of its own and returns early; the other
 * modes share the brand, material and attribute rule block, to which full adds a switch and haituo
 * a closing section. Fields are bound to setting variables of the mode, while the attribute rules
 * are handed to the rule list editors.
 */
#include "settings_pages/template_page.h"

#include "app/theme_manager.h"
#include "settings_pages/page_widgets.h"
#include "settings_pages/rule_list_editors.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace quorrel::settings_pages {

namespace {

constexpr const char* kMaterialLabel = "材质成分（出现「材质(Material)」时）:";

// The material composition row with its bold blue label.
void material_row(QWidget* page, const SettingVarPtr& var, const std::string& setting) {
    // Put together by hand instead of with add_labeled_entry because the label carries its own
    // weight and heading colour.
    QHBoxLayout* row = add_row(page);
    QLabel* label = plain_label(row->parentWidget(), kMaterialLabel, 9, true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(HEADING_COLOUR)));
    row->addWidget(label);
    row->addWidget(bound_entry(row->parentWidget(), var, setting, 30));
    row->addStretch(1);
}

// The attribute option rules: their label, the note under it, "➕ 添加映射" at the right and the list.
void empty_attr_rules(RuleListEditors& editors, QWidget* page, const std::string& mode, const std::string& note) {
    column_of(page)->addWidget(plain_label(page, "空属性选项映射（其它「请选择」下拉）:", 9, true));
    grey_note(page, note);
    // The row is passed on to host_list for the add button; the stretch put in first pushes that
    // button to the right edge.
    QHBoxLayout* row = add_row(page);
    row->addStretch(1);
    editors.host_list(RuleList::EmptyAttr, mode, page, row, "➕ 添加映射");
}

}  // namespace

void create_template_config_tab(PagesContext& ctx, RuleListEditors& editors, QTabWidget& notebook,
                                const std::string& mode) {
    SettingsModel& model = ctx.model;
    QWidget* page = add_settings_page(notebook, "create_template_config_tab", mode, ctx.router);
    // This and the next helper build on the same base name and mode, so a field's variable and its
    // setting name cannot drift apart as long as both get the same base.
    auto var = [&](const char* base, std::string_view def = "") { return mode_string_var(model, base, mode, def); };
    auto name = [&](const char* base) { return mode_key(base, mode); };
    QHBoxLayout* row = nullptr;

    if (mode == "self") {
        section_heading(page, "模板配置");
        grey_note(page, "手动选类后引用下方属性信息模板（可能覆盖链接自定义属性）；勾选「智能选择分类」时改走品牌/空属性映射，"
                        "不再引用模板。");
        // No control is drawn for this setting; the page supplies its value for self mode.
        fixed_setting(model, "product_attr_fill_mode", mode, "template");
        row = add_row(page);
        add_labeled_entry(row, "属性信息模板:", var("template_name"), name("template_name"), 20);
        add_labeled_entry(row, "服务模板:", var("service_template"), name("service_template"), 20);
        row->addStretch(1);
        row = add_row(page);
        add_labeled_entry(row, "运费模板:", var("shipping_template"), name("shipping_template"), 20);
        row->addStretch(1);
        grey_note(page, "服务模板、运费模板留空则阶段6不搜索，直接选择下拉首项");
        QCheckBox* smart = app::ui_checkbutton(
            page, "智能选择分类（沿用链接类目，跳过手动选类；开启后属性走智能填写，不再引用上方属性信息模板）",
            mode_bool_var(model, "smart_category_auto", mode, false));
        smart->setObjectName(qs(name("smart_category_auto")));
        column_of(page)->addWidget(smart);
        // Also given without a control. It does not depend on the state of the check box above.
        fixed_setting(model, "smart_category_delete_custom_attrs", mode, "1");

        // This section is drawn whether or not smart selection is ticked; the notes tell the user
        // when its values apply.
        section_heading(page, "智能分类 · 品牌与空属性映射");
        row = add_row(page);
        add_labeled_entry(row, "品牌(Brand Name):", var("brand_name"), name("brand_name"), 30);
        row->addStretch(1);
        material_row(page, var("material_composition"), name("material_composition"));
        grey_note(page, "仅服装等类目需要；留空则选第一项。开启「智能选择分类」时阶段2会用到以下配置。");
        empty_attr_rules(editors, page, mode,
                         "标题关键词 + 选项/数值/单位：普通下拉只填选项；带单位的属性填数值与单位关键词；多选（如认证）"
                         "在选项中填要勾选的文案关键词（FCC、NONE 等）；未匹配则选第一项。");
        // Self mode already has its brand, material and rule fields. Going on would add the same
        // settings to the page a second time.
        return;
    }

    section_heading(page, "品牌信息");
    row = add_row(page);
    add_labeled_entry(row, "品牌(Brand Name):", var("brand_name"), name("brand_name"), 30);
    row->addStretch(1);
    if (mode == "full") {
        // Placed between brand and material on the full page. Its text says that a cleared box
        // skips the expand step.
        QCheckBox* expand = flag_check_box(page, model, name("expand_brand_attrs_enabled"), "_full_expand_brand_attrs_cb",
                                           "阶段3：进入属性页后点击「+展开」以显示全部属性（关闭则跳过该步）");
        column_of(page)->addWidget(expand);
    }
    material_row(page, var("material_composition"), name("material_composition"));
    grey_note(page, "仅服装行业需要填写材质成分；留空则选第一项");
    empty_attr_rules(editors, page, mode,
                     "映射说明：普通下拉填「选项」；数值+单位填「数值」「单位」；多选（如认证）「选项」填要勾选的文案关键词"
                     "（FCC、NONE 等）；未匹配的下拉仍选第一项。");

    // Every mode except haituo is complete at this point; the freight and ship-from fields below
    // belong to haituo alone.
    if (mode != "haituo") return;
    section_heading(page, "海托 · 物流与发货地（阶段2/4 使用）");
    row = add_row(page);
    add_labeled_entry(row, "运费模板名称:", var("shipping_template"), name("shipping_template"), 30);
    row->addStretch(1);
    grey_note(page, "运费模板留空则阶段2自动选择下拉首项");
    column_of(page)->addWidget(
        plain_label(page, "发货地（多选）关键词，逗号或换行分隔，匹配「英国/德国」等选项文案：", 9, true));
    // The keywords sit directly in the page column rather than in a labelled row, under the label
    // that explains their separators.
    column_of(page)->addWidget(bound_entry(page, var("ship_from_keywords"), name("ship_from_keywords"), 0));
}

}  // namespace quorrel::settings_pages
