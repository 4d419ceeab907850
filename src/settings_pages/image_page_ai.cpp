// The AI background replacement section of the image processing page: chosen slot_frame, style,
// default and per-slot channels, the background picture, the prompt texts and the preview of
// each slot's prompt (composed by the run's own prompt rules).
#include "app/lazy_popup_combo.h"
#include "app/settings_binding.h"
#include "app/theme_manager.h"
#include "app/ui_scale.h"
#include "foundation/config.h"
#include "foundation/text_util.h"
#include "images/bg_replace.h"
#include "settings_pages/image_page.h"
#include "settings_pages/page_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace quorrel::settings_pages {

using app::scale_px;
using app::ui_font;

namespace {

// The label shown for an empty stored value. build_ai_section also falls back to it when a stored
// value matches no row of the table below.
constexpr const char* kFollowDefault = "跟随默认";
// Stored value -> shown label of the slot channel combos.
const std::vector<std::pair<std::string, std::string>>& slot_channel_options() {
    // Values and labels must both stay unique, because build_ai_section turns these rows into one
    // map in each direction and a repeated key would overwrite the earlier row.
    static const std::vector<std::pair<std::string, std::string>> rows = {{"", kFollowDefault},
                                                                          {"gemini", "Gemini"},
                                                                          {"pellamo", "Pellamo"},
                                                                          {"gpt_image2", "gpt-image2.5"},
                                                                          {"whitebg", "抠图换背景"}};
    return rows;
}

// An empty value gives false as well as "whitebg", so a slot that follows the default adds nothing
// of its own to the AI side in _sync_bg_channel_ui.
bool is_ai_channel(const std::string& ch) { return ch == "gemini" || ch == "pellamo" || ch == "gpt_image2"; }

// Runs `fn` when the watched widget loses focus.
class FocusOutHook : public QObject {
public:
    // Parented to the target, so Qt deletes the hook together with the widget and the caller can
    // drop the pointer that `new` returns.
    FocusOutHook(QObject* target, std::function<void()> fn) : QObject(target), fn_(std::move(fn)) {
        target->installEventFilter(this);
    }
    // The filter sees the event before the widget does. Returning false lets the widget still
    // handle its own focus loss; true would swallow the event.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusOut) fn_();
        return false;
    }

private:
    std::function<void()> fn_;
};

}  // namespace

// Style, shared prompt and the slot's own prompt are joined first, and the title clause goes on
// last. The function is given no product, so a placeholder in braces stands where the title would
// be. Without use_title the joined prompt is returned as it is.
std::string compose_slot_prompt_preview(const std::string& style, const std::string& general, const std::string& own,
                                        bool use_title) {
    const std::string prompt = images::compose_bg_slot_prompt(style, general, own);
    if (!use_title) return prompt;
    return images::append_bg_title_clause(prompt, images::bg_replace_title_prompt_clause("{产品标题}"));
}

// Maps a stored channel name to a current one. The value is trimmed first and then compared
// exactly, case included. A name that no rule matches comes back trimmed but otherwise unchanged:
// " whitebg " gives "whitebg", and an empty value stays empty.
std::string coerce_bg_channel(const std::string& value, bool gemini_enabled) {
    const std::string t = text::trim(value);
    if (t == "Pellamo" || t == "pellamo_gpt") return "pellamo";
    // With Gemini off its radio button is disabled, so a stored "gemini" has to move to a channel
    // that can be chosen. With Gemini on, the value falls through to the last return.
    if (t == "gemini" && !gemini_enabled) return "gpt_image2";
    if (t == "seedream" || t == "qwen") return "gpt_image2";
    if (t == "image2" || t == "image_2") return "gemini";
    // The result depends on the switch: "grok" becomes "gemini" when Gemini is on and "gpt_image2"
    // when it is off.
    if (t == "grok_set" || t == "grok" || t == "coze_grok" || t == "coze") return gemini_enabled ? "gemini" : "gpt_image2";
    return t;
}

// Builds the section for one mode. Widgets that change later are kept in ui_[mode]; watchers on
// the settings call _update_prompt_display for the preview text and _sync_bg_channel_ui for
// visibility and the hint. Both run once near the end, after the widgets they touch exist.
void ImagePage::build_ai_section(QWidget* page, const std::string& mode) {
    ModeUi& ui = ui_[mode];
    SettingsModel& model = ctx_.model;
    const bool gemini = config::gemini_image_enabled();
    QLabel* heading = section_heading(page, "AI改图");
    heading->setStyleSheet(QStringLiteral("color: #FF6600;"));
    switch_box(page, mode, "bg_replace_enabled", "AI改图（优先级最高）", false);

    QGroupBox* frame = titled_frame(page, "AI改图设置");
    // Collects the widgets that _sync_bg_channel_ui hides when no AI channel is in use. The lambda
    // refers to the local ui, so it is for use during this build; the stored callbacks look
    // ui_[mode] up again.
    auto keep_ai = [&ui](QWidget* w) { ui.ai_widgets.emplace_back(w); };

    // Image row.
    QHBoxLayout* row = add_row(frame);
    row->addWidget(plain_label(row->parentWidget(), "选择编辑图片:", 9, true));
    for (int i = 1; i <= 6; ++i) {
        const std::string base = "bg_replace_image_" + std::to_string(i);
        QCheckBox* box = app::ui_checkbutton(row->parentWidget(), "图" + std::to_string(i), flag(mode, base, false));
        box->setObjectName(qs(mode_key(base, mode)));
        row->addWidget(box);
        if (i == 6) ui.bg_image6 = box;
    }
    row->addStretch(1);

    // Style row.
    QWidget* row_widget = nullptr;
    // The row's own widget is fetched because it, not the layout, is what gets hidden. row_widget
    // is reused by later rows, so it must be passed on before the next add_row.
    row = add_row(frame, &row_widget);
    keep_ai(row_widget);
    row->addWidget(plain_label(row_widget, "背景风格:", 9, true));
    SettingVarPtr style = str(mode, "bg_replace_style", images::BG_DEFAULT_STYLE);
    auto* style_combo = new app::LazyPopupComboBox(row_widget);
    style_combo->setObjectName(qs(mode_key("bg_replace_style", mode)));
    style_combo->setFont(ui_font(9));
    // The setting holds the shown style name, which the comparisons with BG_CUSTOM_STYLE further
    // down rely on. The custom style is added after the table's own names.
    for (const auto& [name, sentence] : images::BG_STYLE_PROMPT_ZH) style_combo->addItem(qs(name));
    style_combo->addItem(qs(images::BG_CUSTOM_STYLE));
    style_combo->setFixedWidth(char_width(style_combo, 25));
    app::bind_combo_box(style_combo, style);
    row->addWidget(style_combo);
    row->addStretch(1);

    QLabel* prompt_title = plain_label(frame, "当前提示词:", 9, true);
    column_of(frame)->addWidget(prompt_title);
    keep_ai(prompt_title);
    QLabel* preview = plain_label(frame, "", 8);
    preview->setObjectName(qs(mode + "__bg_replace_prompt_preview"));
    preview->setStyleSheet(QStringLiteral("color: #333333;"));
    preview->setWordWrap(true);
    preview->setMaximumWidth(scale_px(520));
    column_of(frame)->addWidget(preview);
    keep_ai(preview);
    ui.prompt_preview = preview;

    row = add_row(frame, &row_widget);
    keep_ai(row_widget);
    SettingVarPtr use_title = flag(mode, "bg_replace_use_product_title", false);
    QCheckBox* title_box = app::ui_checkbutton(row_widget, "使用产品标题（追加到提示词末尾）", use_title);
    title_box->setObjectName(qs(mode_key("bg_replace_use_product_title", mode)));
    row->addWidget(title_box);
    row->addWidget(grey_label(row_widget, "不勾选则不带标题"));
    row->addStretch(1);

    // Default channel.
    SettingVarPtr channel = str(mode, "bg_replace_channel", gemini ? "gemini" : "gpt_image2");
    row = add_row(frame);
    row->addWidget(plain_label(row->parentWidget(), "默认改图通道:", 9, true));
    auto radios = radio_choices(row, channel, mode_key("bg_replace_channel", mode),
                                {{"gemini", "Gemini"}, {"pellamo", "Pellamo"}, {"gpt_image2", "gpt-image2.5（较慢）"},
                                 {"whitebg", "抠图换背景"}});
    // radios follows the order of the choices above, so index 0 is Gemini; moving that choice in
    // the list means changing the index too. The button stays visible but disabled, with the
    // reason beside it.
    if (!gemini) {
        radios[0]->setEnabled(false);
        QLabel* why = grey_label(row->parentWidget(),
                                 "（Gemini：" + std::string(config::FEATURE_TEMP_DISABLED_REASON) + "）");
        why->setWordWrap(true);
        why->setMaximumWidth(scale_px(280));
        row->addWidget(why);
    }
    row->addStretch(1);
    // Holds the variable weakly, so that a callback stored for the variable does not keep it
    // alive. Writing only on a difference also ends the repeat: with Gemini off, "gemini" is
    // rewritten as "gpt_image2", and a run caused by that write finds nothing left to change.
    auto coerce = [channel = std::weak_ptr<app::SettingVar>(channel), gemini] {
        auto v = channel.lock();
        if (!v) return;
        const std::string c = coerce_bg_channel(v->text(), gemini);
        if (c != v->text()) v->set_text(c);
    };
    watch(channel, frame, coerce);
    // The watcher acts on later changes; this call corrects the value that is already stored when
    // the section is built.
    coerce();

    // Slot channels.
    QGroupBox* slot_frame = titled_frame(frame, "各图改图方式（可选，留空=跟随默认）");
    // Maps slot number to combo entry. It lives in the model's views, and _sync_bg_channel_ui
    // looks the combos up there again.
    auto& registry = model.views._bg_slot_channel_ui[mode];
    for (int si = 1; si <= 6; ++si) {
        const std::string base = "bg_replace_slot_channel_" + std::to_string(si);
        SettingVarPtr var = str(mode, base);
        row = add_row(slot_frame);
        row->addWidget(plain_label(row->parentWidget(), "图" + std::to_string(si) + ":", 9, true));
        auto* combo = new app::LazyPopupComboBox(row->parentWidget());
        combo->setObjectName(qs(mode_key(base, mode)));
        combo->setFont(ui_font(9));
        app::BgSlotChannelUi entry;
        entry.combo = combo;
        entry.setting = mode_key(base, mode);
        for (const auto& [value, label] : slot_channel_options()) {
            combo->addItem(qs(label));
            // The two maps are inverses of each other. The follow-default label pairs with the
            // empty string, so choosing it stores an empty value.
            entry.label_to_value[label] = value;
            entry.value_to_label[value] = label;
        }
        combo->setFixedWidth(char_width(combo, 16) + scale_px(16));
        row->addWidget(combo);
        row->addStretch(1);
        // The combo is not bound: it shows its setting's label now and after a load (the window
        // redraws it), and writes its value on a choice and when it loses focus.
        auto value_it = entry.value_to_label.find(text::trim(var->text()));
        // An empty value and one outside the table both show as follow-default; the setting itself
        // is not changed at this point.
        combo->setCurrentText(qs(value_it == entry.value_to_label.end() ? kFollowDefault : value_it->second));
        // Takes a copy of the label map because entry ends with this loop pass while the callback
        // lives on. The copy must come after the loop above has filled the map.
        auto write = [combo = QPointer<QComboBox>(combo), var = std::weak_ptr<app::SettingVar>(var),
                      to_value = entry.label_to_value] {
            auto v = var.lock();
            if (!combo || !v) return;
            auto it = to_value.find(combo->currentText().toStdString());
            const std::string value = it == to_value.end() ? "" : it->second;
            // Losing focus without a new choice is not a change, so an equal value is not written.
            if (v->text() != value) v->set_text(value);
        };
        // Qt emits activated for a user's choice and not for setCurrentText, so redrawing the
        // combo does not write back to the setting.
        connect(combo, &QComboBox::activated, combo, write);
        new FocusOutHook(combo, write);
        registry[si] = entry;
        watch(var, combo, [this, mode] { _sync_bg_channel_ui(mode); });
    }
    grey_note(slot_frame, "示例：图1 用 Gemini AI 改图，图2～6 选「抠图换背景」；未单独指定的图使用上方默认通道。", 8);
    watch(channel, frame, [this, mode] { _sync_bg_channel_ui(mode); });

    // Background picture.
    path_row(frame, mode, "bg_replace_whitebg_url", "指定背景图:", "浏览…", "选择背景图",
             {{"图片", "*.jpg *.jpeg *.png *.webp *.bmp"}, {"所有文件", "*.*"}}, 42, {}, &row_widget);
    // Index count - 1 puts the note in front of the row's last item: with four items it becomes
    // index 3 and the old last one moves to 4.
    if (auto* layout = qobject_cast<QHBoxLayout*>(row_widget->layout()))
        layout->insertWidget(layout->count() - 1, grey_label(row_widget, "（留空=白底；可填本地路径或 http 链接）"));
    ui.whitebg_row = row_widget;

    // Global prompt.
    SettingVarPtr general = str(mode, "bg_replace_custom_prompt");
    row = add_row(frame, &row_widget);
    keep_ai(row_widget);
    QLabel* general_label = plain_label(row_widget, "提示词补充:", 9, true);
    general_label->setObjectName(qs(mode + "__bg_replace_custom_prompt_label"));
    ui.global_prompt_label = general_label;
    row->addWidget(general_label);
    row->addWidget(bound_entry(row_widget, general, mode_key("bg_replace_custom_prompt", mode), 40));
    row->addStretch(1);

    QGroupBox* prompts = titled_frame(frame, "各图独立提示词（可选）");
    keep_ai(prompts);
    for (int si = 1; si <= 6; ++si) {
        const std::string base = "bg_replace_custom_prompt_" + std::to_string(si);
        row = add_row(prompts);
        SettingVarPtr var = str(mode, base);
        add_labeled_entry(row, "图" + std::to_string(si) + ":", var, mode_key(base, mode), 58);
        row->addStretch(1);
        watch(var, preview, [this, mode] { _update_prompt_display(mode); });
    }
    grey_note(prompts,
              "每张图 = 上方自定义提示词 + 该图独立提示词，按原文拼接。留空的图只用上方提示词。勾选「使用产品标题」才在末尾加标题句。",
              8);

    QLabel* hint = plain_label(frame, "💡 单张改图约 30～60 秒（gpt-image2.5 较慢时约 1～3 分钟）", 10);
    hint->setObjectName(qs(mode + "__bg_replace_hint"));
    hint->setStyleSheet(QStringLiteral("color: #FF6600;"));
    column_of(frame)->addWidget(hint);
    ui.ai_hint = hint;

    // With the per-slot watchers above, these cover the preview's inputs: style, shared prompt,
    // title switch and the six slot prompts.
    for (const SettingVarPtr& v : {style, general, use_title}) watch(v, preview, [this, mode] { _update_prompt_display(mode); });
    watch(style, general_label, [this, mode] {
        if (auto* l = ui_[mode].global_prompt_label.data())
            l->setText(text_of(mode, "bg_replace_style") == images::BG_CUSTOM_STYLE ? QStringLiteral("自定义提示词:")
                                                                                    : QStringLiteral("提示词补充:"));
    });
    // The watcher above acts on a change, so the label for the style already stored is set here.
    general_label->setText(style->text() == images::BG_CUSTOM_STYLE ? QStringLiteral("自定义提示词:")
                                                                     : QStringLiteral("提示词补充:"));
    _update_prompt_display(mode);
    _sync_bg_channel_ui(mode);
    // The hook can outlive this section's widgets, so it checks a guarded pointer to the frame
    // before it touches the page.
    model.hooks._bg_channel_ui_refreshers.push_back([this, mode, alive = QPointer<QWidget>(frame)] {
        if (alive) _sync_bg_channel_ui(mode);
    });
}

// Rebuilds all six lines from the settings on each call, so a change to the shared style or prompt
// reaches every slot. A slot with no prompt of its own still gets its line.
void ImagePage::_update_prompt_display(const std::string& mode) {
    QLabel* label = ui_[mode].prompt_preview.data();
    if (!label) return;
    const std::string style = text_of(mode, "bg_replace_style");
    const std::string general = text_of(mode, "bg_replace_custom_prompt");
    const bool use_title = flag(mode, "bg_replace_use_product_title")->flag();
    std::string lines;
    for (int si = 1; si <= 6; ++si) {
        if (si > 1) lines += "\n";
        lines += "图" + std::to_string(si) + ": " +
                 compose_slot_prompt_preview(style, general, text_of(mode, "bg_replace_custom_prompt_" + std::to_string(si)),
                                             use_title);
    }
    label->setText(qs(lines));
}

// Two flags start from the default channel, and the slots can only add to them. With default
// "whitebg" and slot 1 on "gemini", both end true, so both groups of widgets show and the mixed
// hint is chosen. A default other than "whitebg", even an empty one, counts as AI.
void ImagePage::_sync_bg_channel_ui(const std::string& mode) {
    ModeUi& ui = ui_[mode];
    const std::string def = text::trim(text_of(mode, "bg_replace_channel"));
    bool ai = def != "whitebg";
    bool cutout = def == "whitebg";
    auto& slot_ui = ctx_.model.views._bg_slot_channel_ui[mode];
    for (int si = 1; si <= 6; ++si) {
        std::string ch = text::trim(text_of(mode, "bg_replace_slot_channel_" + std::to_string(si)));
        // The combos are not bound, so one may show a choice its setting lacks. An empty setting
        // therefore takes the combo's value; the follow-default label maps back to empty and
        // changes nothing.
        if (ch.empty()) {
            if (auto it = slot_ui.find(si); it != slot_ui.end() && it->second.combo) {
                auto v = it->second.label_to_value.find(it->second.combo->currentText().toStdString());
                if (v != it->second.label_to_value.end()) ch = v->second;
            }
        }
        ai = ai || is_ai_channel(ch);
        cutout = cutout || ch == "whitebg";
    }
    for (auto& w : ui.ai_widgets)
        if (w) w->setVisible(ai);
    if (ui.whitebg_row) ui.whitebg_row->setVisible(cutout);
    if (!ui.ai_hint) return;
    std::string hint;
    // The mixed case must be tested first, since the next test is also true for it. The last two
    // cases are reached with cutout unused, and there the default channel alone picks the text.
    if (ai && cutout) hint = "💡 已混合 AI 改图与抠图换背景：AI 图按提示词改图；抠图图按指定背景（留空白底）处理";
    else if (cutout) hint = "💡 抠图换背景：可上传指定背景（留空则白底）";
    else if (def == "pellamo") hint = "💡 Pellamo：原图先上传图床再同步出图（约数分钟/批）";
    else hint = "💡 单张改图约 30～60 秒（gpt-image2.5 较慢时约 1～3 分钟）";
    ui.ai_hint->setText(qs(hint));
}

}  // namespace quorrel::settings_pages
