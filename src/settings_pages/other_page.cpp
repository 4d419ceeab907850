/*
 * Builds a settings page for one mode: a tax check box, entries for the responsible persons and
 * the brand licensor, and the customs list. Setting names are made from a base and the mode, so
 * the same code serves several modes. customs_stage_hint() also decides the page's extent, because
 * an empty hint ends it before the customs section.
 */
#include "settings_pages/other_page.h"

#include "app/theme_manager.h"
#include "app/ui_scale.h"
#include "settings_pages/page_widgets.h"
#include "settings_pages/rule_list_editors.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

namespace quorrel::settings_pages {

namespace {

// A bold label `chars` characters wide and a 22-character entry bound to the mode's text setting.
void person_entry(QHBoxLayout* row, SettingsModel& model, const std::string& mode, const char* base,
                  const std::string& label_text, int chars) {
    // The row must already belong to a widget, as one from add_row() does; the label and the entry
    // take their parent from it.
    QWidget* parent = row->parentWidget();
    QLabel* label = plain_label(parent, label_text, 9, true);
    // Width is counted in "0" digits of the label's own bold font: 16 digits of 7 pixels give 112,
    // plus the scaled 4.
    label->setFixedWidth(QFontMetrics(label->font()).horizontalAdvance(QLatin1Char('0')) * chars + app::scale_px(4));
    row->addWidget(label);
    row->addWidget(bound_entry(parent, mode_string_var(model, base, mode), mode_key(base, mode), 22));
}

}  // namespace

std::string customs_stage_hint(const std::string& mode) {
    if (mode == "self") return "阶段6 选完服务模板后自动填写";
    if (mode == "full") return "全托管阶段6 描述保存后自动填写";
    return "";
}

void create_other_config_tab(PagesContext& ctx, RuleListEditors& editors, QTabWidget& notebook, const std::string& mode) {
    SettingsModel& model = ctx.model;
    QWidget* page = add_settings_page(notebook, "create_other_config_tab", mode, ctx.router);

    section_heading(page, "税务与责任人");
    // Every mode but "haituo" gets the tax box, including modes that have no customs section.
    if (mode != "haituo") {
        app::UiCheckOptions bold;
        bold.bold = true;
        QCheckBox* tax = app::ui_checkbutton(page, "✓ 是否包含增值税", mode_bool_var(model, "include_tax", mode, false), {}, bold);
        tax->setObjectName(qs(mode_key("include_tax", mode)));
        column_of(page)->addWidget(tax);
    }
    QHBoxLayout* row = add_row(page);
    person_entry(row, model, mode, "eu_representative", "欧盟负责人:", 16);
    person_entry(row, model, mode, "turkey_representative", "土耳其负责人:", 14);
    // The stretch takes the spare width, so the fixed-width labels and entries stay together at
    // the left.
    row->addStretch(1);
    row = add_row(page);
    person_entry(row, model, mode, "brand_manufacturer", "品牌授权商:", 16);
    row->addStretch(1);

    const std::string hint = customs_stage_hint(mode);
    // Anything meant for every mode has to be added above this return.
    if (hint.empty()) return;
    section_heading(page, "海关监管");
    QLabel* note = grey_note(page, hint + "；按属性名关键词匹配选项；未配置时自动选「其他(Other)」或首项；跑完一轮自动学习映射（可在下方修改）");
    note->setObjectName(qs(mode_key("customs_supervision_rules", mode) + "_note"));
    note->setMaximumWidth(app::scale_px(520));
    row = add_row(page);
    editors.host_list(RuleList::Customs, mode, page, row, "➕ 添加海关监管映射");
    row->addStretch(1);
}

}  // namespace quorrel::settings_pages
