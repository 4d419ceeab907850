/*
 * Builds the advanced tab of one mode and keeps its prompt box in step with the stored prompt. The
 * theme, step wait and display mode use plain setting names and are therefore shared by the pages,
 * while the prompt and the switches use names made by mode_key. The prompt box has no binding:
 * eventFilter copies its text into the variable named by the box's object name, and
 * _refresh_ai_title_text copies the other way. Keep that object name equal to the setting name, or
 * edits go to a different variable.
 */
#include "settings_pages/advanced_page.h"

#include "app/lazy_popup_combo.h"
#include "app/settings_binding.h"
#include "app/theme_manager.h"
#include "app/ui_scale.h"
#include "foundation/text_util.h"
#include "settings_pages/page_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>

namespace quorrel::settings_pages {

const char* const DEFAULT_AI_TITLE_PROMPT =
    "请根据以下产品信息，生成一个吸引人的、符合速卖通平台规范的英文产品标题。标题应包含主要关键词，长度控制在60-80个字符之间，"
    "突出产品的主要特点和卖点。仅输出标题内容，不要输出其他无关字符。严禁出现中文字符";

// The first member of each pair is the base of a stored setting name, so changing it detaches the
// page from saved values; the second is display text. "full" and "haituo" have their own lists,
// and any other mode, "self" included, falls through to the last one.
std::vector<std::pair<std::string, std::string>> advanced_step_groups(const std::string& mode) {
    if (mode == "full") {
        return {{"adv_opt_ui_translate", "点击文字翻译（一键翻译 + 中文→英文）"},
                {"adv_opt_ai_title", "AI 标题处理（获取原标题 + 输入优化后标题）"},
                {"adv_opt_product_spec_pdf", "产品说明书制作与填写"},
                {"adv_opt_inventory_bulk", "库存填写（库存编辑～应用到全部）"},
                {"adv_opt_mobile_desc", "生成无线描述信息"}};
    }
    if (mode == "haituo") {
        return {{"adv_opt_ui_translate", "中文翻译英文文字"},
                {"adv_opt_ai_title", "AI 标题生成"},
                {"adv_opt_product_spec_pdf", "产品说明书上传与制作"},
                {"adv_opt_main_slide_video", "主图图片生成视频"},
                {"adv_opt_mobile_desc", "无线端描述生成"}};
    }
    return {{"adv_opt_ai_title", "AI 标题修改（获取原标题 + 输入优化后标题）"},
            {"adv_opt_product_spec_pdf", "产品说明书制作与上传"},
            {"adv_opt_main_slide_video", "主图图片生成视频（删旧视频～等待上传完成）"},
            {"adv_opt_wholesale", "批发价设置（勾选批发 + 件数 + 减免）"},
            {"adv_opt_mobile_desc", "生成无线端描述（新版编辑器～保存）"},
            {"adv_opt_ui_translate", "翻译页面中文文字（一键翻译 + 中文→英文）"},
            {"adv_opt_sku_overflow_batch", "SKU 超字符保障（循环批量编辑）"},
            {"adv_opt_tariff", "选择关税选项"}};
}

AdvancedPage::AdvancedPage(PagesContext& context, QObject* parent) : QObject(parent), ctx_(context) {}

void AdvancedPage::create_advanced_config_tab(QTabWidget& notebook, const std::string& mode) {
    SettingsModel& model = ctx_.model;
    QWidget* page = add_settings_page(notebook, "create_advanced_config_tab", mode, ctx_.router);
    // The shared settings: created by the first page built, bound by the later ones.
    auto theme = model.get_string_var("theme_name", app::DEFAULT_THEME_ID);
    auto step_wait = model.get_string_var("step_wait_time", "1");
    auto display = model.get_string_var("browser_display_mode", "normal");

    // The theme is one shared setting, so a single page offers it.
    if (mode == "self") {
        section_heading(page, "界面主题");
        QHBoxLayout* row = add_row(page);
        row->addWidget(plain_label(page, "界面主题:", 9, true));
        auto* combo = new app::LazyPopupComboBox(page);
        combo->setObjectName(QStringLiteral("theme_name"));
        auto ids = app::selectable_theme_ids();
        // Keeps the list from being empty when no selectable theme is reported.
        if (ids.empty()) ids.emplace_back(app::DEFAULT_THEME_ID);
        for (const auto& id : ids) combo->addItem(qs(id));
        app::bind_combo_box(combo, theme);
        // The binding writes the variable first; the theme then applies the new name.
        connect(combo, &QComboBox::textActivated, this, [this] {
            if (ctx_.apply_theme) ctx_.apply_theme();
        });
        row->addWidget(combo);
        row->addStretch(1);

        section_heading(page, "发布设置");
        grey_note(page, "💡 发布模式已固定为：保存并移入待发布\n   产品编辑完成后会自动保存到待发布列表，支持批量处理");
    }

    section_heading(page, "步骤等待时间");
    QHBoxLayout* row = add_row(page);
    row->addWidget(plain_label(page, "步骤等待时间:", 9, true));
    QLineEdit* wait_entry = bound_entry(page, step_wait, "step_wait_time", 8);
    // The same setting appears on each mode's page, so the mode is added to keep the object names
    // distinct.
    wait_entry->setObjectName(qs("step_wait_time__" + mode));
    row->addWidget(wait_entry);
    row->addWidget(plain_label(page, "秒", 9));
    row->addStretch(1);
    grey_note(page,
              "💡 说明：此设置适用于所有标准等待步骤（wait_time为1-3秒的步骤）\n   根据您的电脑流畅度调整：\n"
              "   • 流畅的电脑：1秒\n   • 轻微卡顿的电脑：3秒");

    row = add_row(page);
    row->addWidget(plain_label(page, "浏览器显示模式:", 9, true));
    auto* display_combo = new app::LazyPopupComboBox(page);
    display_combo->setObjectName(qs("browser_display_mode__" + mode));
    // These literals are the stored values as well as the visible items.
    display_combo->addItems({QStringLiteral("offscreen"), QStringLiteral("normal")});
    app::bind_combo_box(display_combo, display);
    row->addWidget(display_combo);
    row->addStretch(1);
    grey_note(page,
              "💡 说明：\n   • offscreen（屏幕外）- 推荐 ✅\n     浏览器在屏幕外运行，不可见，避免误操作\n"
              "   • normal（正常模式）- 调试用\n     浏览器正常显示，可以看到操作过程，（不可进行移动鼠标等操作，以免影响进程运行）");

    section_heading(page, "AI标题设置");
    column_of(page)->addWidget(plain_label(page, "AI标题提示词:", 9, true));
    // This one name serves as the variable's key, the box's object name and the entry in the view
    // registry; the three must agree.
    const std::string prompt_setting = mode_key("ai_title_prompt", mode);
    auto prompt = mode_string_var(model, "ai_title_prompt", mode, DEFAULT_AI_TITLE_PROMPT);
    auto* box = new QPlainTextEdit(page);
    box->setObjectName(qs(prompt_setting));
    box->setFont(app::ui_font(9));
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Room for six text lines plus a scaled margin. The font is set beforehand because the line
    // height is measured from it.
    box->setFixedHeight(QFontMetrics(box->font()).lineSpacing() * 6 + app::scale_px(12));
    box->setPlainText(qs(prompt->text()));
    box->installEventFilter(this);
    column_of(page)->addWidget(box);
    // Registered per mode so that _refresh_ai_title_text can find the box; building the page again
    // for a mode replaces the entry.
    model.views.ai_title_text_widgets[mode] = app::TextBoxSetting{box, prompt_setting};
    grey_note(page, "💡 生成标题超过 125 字符时将自动截断末尾（默认规则，入库前生效）");
    grey_note(page, "💡 说明：此提示词用于AI生成产品标题。您可以修改提示词以调整标题生成的效果。");

    section_heading(page, "可选功能步骤");
    QLabel* warning = plain_label(page, "⚠️ 关闭某组后对应步骤将不执行。部分功能关闭可能导致产品无法保存，请谨慎操作。", 9);
    warning->setStyleSheet(QStringLiteral("color: #B35900;"));
    warning->setWordWrap(true);
    column_of(page)->addWidget(warning);
    // The name is passed as a base and gets the mode added, so switching a group off in one mode
    // leaves the others alone.
    auto _adv_opt_row = [&](const std::string& name, const std::string& text) {
        QCheckBox* box = app::ui_checkbutton(page, text, mode_bool_var(model, name, mode, true));
        box->setObjectName(qs(mode_key(name, mode)));
        column_of(page)->addWidget(box);
    };
    for (const auto& [name, text] : advanced_step_groups(mode)) _adv_opt_row(name, text);

    // Off unless the setting says otherwise, unlike the step groups above.
    QCheckBox* recording = app::ui_checkbutton(page, "jilupaicha 录屏排查", mode_bool_var(model, "jilupaicha", mode, false));
    recording->setObjectName(qs(mode_key("jilupaicha", mode)));
    column_of(page)->addWidget(recording);
    grey_note(page, "录完按阶段分段（每阶段一条），并剪掉画面不动的等待；原片仍保留");
}

bool AdvancedPage::eventFilter(QObject* watched, QEvent* event) {
    // Focus-out catches text that arrived without a key, such as a paste with the mouse.
    if (event->type() == QEvent::KeyRelease || event->type() == QEvent::FocusOut) {
        if (auto* box = qobject_cast<QPlainTextEdit*>(watched)) {
            // The stored text is trimmed but the box is left as typed, so the cursor does not jump
            // while the user is writing.
            ctx_.model.get_string_var(box->objectName().toStdString())
                ->set_text(text::trim(box->toPlainText().toStdString()));
        }
    }
    // The event is passed on, so the box still handles the key or focus change itself.
    return QObject::eventFilter(watched, event);
}

void AdvancedPage::_refresh_ai_title_text() {
    for (auto& [mode, entry] : ctx_.model.views.ai_title_text_widgets) {
        auto* box = qobject_cast<QPlainTextEdit*>(entry.box.data());
        if (!box) continue;
        box->clear();
        // Uses find, so a missing setting is not created and its box stays empty. Filling the box
        // sends no key or focus event, so nothing is written back by the filter.
        if (auto var = ctx_.model.vars.find(entry.setting)) box->setPlainText(qs(var->text()));
    }
}

}  // namespace quorrel::settings_pages
