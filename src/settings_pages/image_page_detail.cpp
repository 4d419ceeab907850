// Image translation, SKU variant images, the detail page (mode, OCR options with the keyword
// chips, custom content) and the head/tail frame of the image processing page.
#include "app/lazy_popup_combo.h"
#include "app/main_window_tables.h"
#include "app/run_config.h"
#include "app/settings_binding.h"
#include "app/theme_manager.h"
#include "app/ui_scale.h"
#include "foundation/text_util.h"
#include "settings_pages/image_page.h"
#include "settings_pages/page_widgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

namespace quorrel::settings_pages {

using app::scale_px;
using app::ui_font;

namespace {

// Runs `fn` on every key release and every loss of focus of the watched box.
class TypedHook : public QObject {
public:
    // The hook becomes a child of the box, so it is deleted with it and needs no other owner.
    TypedHook(QObject* target, std::function<void()> fn) : QObject(target), fn_(std::move(fn)) {
        target->installEventFilter(this);
    }
    // A typed character enters the box on key press, so by key release the text already contains
    // it. Focus loss catches edits made without a key, such as a paste with the mouse. Text set by
    // code raises neither event, so code that fills a box must update the setting itself.
    // Returning false leaves the event to the box.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyRelease || e->type() == QEvent::FocusOut) fn_();
        return false;
    }

private:
    std::function<void()> fn_;
};

// Makes a box with a fixed height for the given number of lines, measured with the same 9 point
// font the box uses. With a line spacing of 15 pixels, 8 lines take 120 pixels plus the scaled 12
// for the edges. Longer text scrolls, and without wrap a long path stays on one line.
QPlainTextEdit* text_box(QWidget* parent, const std::string& name, int lines, bool wrap, const char* family) {
    auto* box = new QPlainTextEdit(parent);
    box->setObjectName(qs(name));
    QFont font(QString::fromLatin1(family));
    font.setPointSize(9);
    box->setFont(font);
    box->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    box->setFixedHeight(QFontMetrics(font).lineSpacing() * lines + scale_px(12));
    return box;
}

// Writes the box's trimmed text into the variable.
void copy_box(const QPointer<QPlainTextEdit>& box, const SettingVarPtr& var) {
    // A box that is already destroyed, or a missing variable, leaves the stored text as it was.
    if (!box || !var) return;
    const std::string t = text::trim(box->toPlainText().toStdString());
    // The hooks run on every key release, arrow keys included, so an unchanged text is not written
    // again. Trimming touches only the two ends; line breaks inside the text are kept.
    if (var->text() != t) var->set_text(t);
}

// Shared by the picker for custom detail images and by the head and tail picture rows.
const std::vector<app::FileFilter> kDetailImageFilters = {{"图片", "*.jpg *.jpeg *.png *.gif *.webp *.bmp"},
                                                          {"所有文件", "*.*"}};

}  // namespace

// ------------------------------------------------------------------------------ translation

void ImagePage::build_translation_section(QWidget* page, const std::string& mode) {
    // Builds the master switch and its options. The switch reaches beyond this section: its
    // watcher can change the detail page mode, and it refreshes the detail radio buttons and the
    // SKU warning, which both depend on it.
    section_heading(page, "象寄图片翻译（阿里云·店小秘等）");
    SettingVarPtr master = flag(mode, "xiangji_image_translate_enabled", false);
    QCheckBox* sw = app::ui_checkbutton(page, "启用象寄图片翻译（URL 批量接口，替代编辑器内点击翻译）", master);
    sw->setObjectName(qs(mode_key("xiangji_image_translate_enabled", mode)));
    column_of(page)->addWidget(sw);

    QGroupBox* frame = titled_frame(page, "翻译选项（象寄帐号由系统统一配置）");
    QHBoxLayout* row = add_row(frame);
    // Adds a label and a bound combo to the current row. The table's codes are not used here: the
    // combo lists the texts, and the defaults passed below are texts too, so the setting holds a
    // shown name and not a code.
    auto language_combo = [&](const char* label, const char* base, const auto& table, const char* def, int chars) {
        row->addWidget(plain_label(row->parentWidget(), label, 9, true));
        auto* combo = new app::LazyPopupComboBox(row->parentWidget());
        combo->setObjectName(qs(mode_key(base, mode)));
        combo->setFont(ui_font(9));
        for (const auto& [code, text] : table) combo->addItem(qs(text));
        combo->setFixedWidth(char_width(combo, chars) + scale_px(16));
        // Bound after the items are added, so the list is complete when the setting is connected
        // to it.
        app::bind_combo_box(combo, str(mode, base, def));
        row->addWidget(combo);
    };
    language_combo("源语言:", "xiangji_source_language", app::XIANGJI_SOURCE_LANGUAGES, "中文（简体）", 16);
    language_combo("目标语言:", "xiangji_target_language", app::XIANGJI_TARGET_LANGUAGES, "英语", 18);
    row->addStretch(1);
    for (auto [base, text] : {std::pair{"xiangji_qos_best_quality", "较慢 · 质量更高（BestQuality；不勾选则为快速 LowLatency）"},
                              std::pair{"xiangji_translate_main_images",
                                        "翻译主图（采集 URL 后批量调用 API；与 AI 改图同时开启时：AI 槽位改图，其余主图走象寄）"}}) {
        switch_box(frame, mode, base, text, false);
    }
    dim_note(frame, "详情页图：下方选「象寄翻译详情页」。有 1688 式详情块则译插图；全托管等无块时自动用 6 张主图拼接后再象寄（语言等同此处配置）。", 9, 520);

    // Switching translation off leaves the translated detail mode.
    watch(master, frame, [this, mode] {
        // Applies only when the switch is now off and the detail page still uses translation.
        // Turning the switch on, or turning it off in another detail mode, leaves the mode alone.
        if (!flag(mode, "xiangji_image_translate_enabled")->flag() && text_of(mode, "detail_optimize_mode") == "xiangji") {
            // The mode moves to the main images, because _sync_detail_optimize_sub_ui is about to
            // disable the translation button and the choice would otherwise stay on it.
            str(mode, "detail_optimize_mode")->set_text("main");
            // This flag mirrors whether the mode is "xiangji". _on_detail_mode_change keeps it in
            // step for clicks, but a mode written by code does not pass through there, so it is
            // cleared by hand.
            flag(mode, "xiangji_translate_detail_images")->set_flag(false);
        }
        _sync_detail_optimize_sub_ui(mode);
        // The SKU warning depends on the master switch as well, so it is worked out again here.
        _sync_sku_mode_state(mode);
    });
}

// ------------------------------------------------------------------------------ SKU variant images

void ImagePage::build_sku_variant_section(QWidget* page, const std::string& mode) {
    ModeUi& ui = ui_[mode];
    // The stage number in the heading depends on the mode: 3 for "self" and 4 for the others.
    const std::string stage_hint = mode == "self" ? "阶段3" : "阶段4";
    section_heading(page, "SKU 变种属性图（" + stage_hint + " 尾部）");
    SettingVarPtr enabled = flag(mode, "sku_variant_image_enabled", false);
    QCheckBox* sw =
        app::ui_checkbutton(page, "启用 SKU 变种图处理（采集槽位图 → 翻译或抠图换背景 → 批量传图回填）", enabled);
    sw->setObjectName(qs(mode_key("sku_variant_image_enabled", mode)));
    column_of(page)->addWidget(sw);
    dim_note(page, "按 DOM 顺序采集各槽位原图（相同 URL 不去重）→ 下方二选一 → 批量传图 → 一键填充全部变种。 "
                             "超出「最高生成张数」的槽位保留原图。", 9, 560);

    QGroupBox* frame = titled_frame(page, "处理方式（二选一）");
    SettingVarPtr sku_mode = str(mode, "sku_variant_image_mode");
    QWidget* row_widget = nullptr;
    QHBoxLayout* row = add_row(frame, &row_widget);
    for (QRadioButton* r : radio_choices(row, sku_mode, mode_key("sku_variant_image_mode", mode),
                                         {{"translate", "象寄翻译（需同时开启上方象寄总开关）"},
                                          {"whitebg", "抠图换背景（可选指定背景，留空则白底）"}}))
        ui.sku_widgets.emplace_back(r);
    row->addStretch(1);

    QPushButton* browse = nullptr;
    // path_row gives back three things: the entry as its result, the row's widget and the browse
    // button through the last two arguments. The entry and button are enabled as inputs, and the
    // row is shown or hidden as a whole.
    QLineEdit* url = path_row(frame, mode, "sku_variant_whitebg_url", "SKU 背景图:", "浏览…", "选择 SKU 抠图换背景图",
                              {{"图片", "*.jpg *.jpeg *.png *.webp *.bmp"}, {"所有文件", "*.*"}}, 42, {}, &row_widget,
                              &browse);
    // The note goes in front of the row's last item, as in the AI section. If the row has another
    // kind of layout, the cast gives null and the note is left out.
    if (auto* layout = qobject_cast<QHBoxLayout*>(row_widget->layout()))
        layout->insertWidget(layout->count() - 1, grey_label(row_widget, "（留空=白底；可填本地路径或 http 链接）"));
    ui.sku_background_row = row_widget;
    ui.sku_widgets.emplace_back(url);
    ui.sku_widgets.emplace_back(browse);

    row = add_row(frame, &row_widget);
    QLineEdit* count = add_labeled_entry(row, "最高生成张数（翻译/抠图换背景共用，超出保留原图）：",
                                         str(mode, "sku_variant_image_max_count", "6"),
                                         mode_key("sku_variant_image_max_count", mode), 6);
    row->addStretch(1);
    // The whole row is registered, not just the entry: Qt disables the children of a disabled
    // widget, so label and entry grey out together.
    ui.sku_widgets.emplace_back(row_widget);
    (void)count;

    QLabel* warning = plain_label(frame, "⚠ 已选象寄翻译，请先开启上方「启用象寄图片翻译」", 9);
    warning->setObjectName(qs(mode + "__sku_variant_translate_warning"));
    warning->setStyleSheet(QStringLiteral("color: #CC6600;"));
    column_of(frame)->addWidget(warning);
    ui.sku_warning = warning;

    watch(enabled, frame, [this, mode] { _sync_sku_mode_state(mode); });
    watch(sku_mode, frame, [this, mode] { _sync_sku_mode_state(mode); });
    // Sets the first state. It has to follow the assignments above, since widgets not yet in ui
    // would be passed over.
    _sync_sku_mode_state(mode);
}

// Derives the section's state from three settings: the SKU switch, the SKU mode and the
// translation master switch. For example, switch on, mode "translate" and master off enables the
// inputs, hides the background row and shows the warning. With the SKU switch off, the inputs are
// disabled and both the row and the warning are hidden.
void ImagePage::_sync_sku_mode_state(const std::string& mode) {
    ModeUi& ui = ui_[mode];
    const bool on = flag(mode, "sku_variant_image_enabled")->flag();
    SettingVarPtr sku_mode = str(mode, "sku_variant_image_mode");
    if (on && sku_mode->text() == "cutout") sku_mode->set_text("whitebg");  // the write redoes this
    // Read after the rewrite above, so the rest of the function works with "whitebg" when "cutout"
    // was stored and the section is on.
    const std::string m = sku_mode->text();
    for (auto& w : ui.sku_widgets)
        if (w) w->setEnabled(on);
    if (ui.sku_background_row) ui.sku_background_row->setVisible(on && (m == "whitebg" || m == "cutout"));
    if (ui.sku_warning)
        ui.sku_warning->setVisible(on && m == "translate" && !flag(mode, "xiangji_image_translate_enabled")->flag());
}

// ------------------------------------------------------------------------------ detail page

void ImagePage::build_detail_section(QWidget* page, const std::string& mode) {
    ModeUi& ui = ui_[mode];
    SettingsModel& model = ctx_.model;
    section_heading(page, "详情页优化");
    grey_note(page,
              "💡 详情页优化默认开启。「详情页方式」四选一：保持原详情页｜使用主图（6张）｜象寄翻译详情页｜自定义详情页。首尾图可与之叠加。\n"
              "   · 保持原详情页：保留当前 1688/采集详情，删除文字违规词；勾选下方 OCR 关键词时整图剔除，勾选「不要文字内容」时只留图片；图片超过 40 张则删末尾多余图。\n"
              "   · 使用主图：6 张主图直写详情；选象寄翻译详情时为先拼接再象寄译图后写入。\n"
              "   · 自定义详情页：填写文字与图片路径，**单独一行的本地路径会自动上传图床**再写入 `<img>`；也可用 `[图片:路径]`。",
              9);
    // No widget in this section edits these two flags. _sync_detail_optimize_sub_ui holds the
    // first at true, and the second follows the chosen mode.
    flag(mode, "detail_optimize_enabled", true);
    flag(mode, "xiangji_translate_detail_images", false);
    SettingVarPtr detail_mode = str(mode, "detail_optimize_mode", "original");

    // The order matters: the first three entries fill the first row, the fourth fills the second,
    // and the loop below pairs buttons with codes by index.
    const std::vector<Choice> modes = {{"original", "保持原详情页（清理违规词，图片≤40张）"},
                                       {"main", "使用主图（6张）"},
                                       {"xiangji", "象寄翻译详情页（优先读编辑器内详情插图；若无则自动改为 6 张主图拼接后象寄）"},
                                       {"custom", "自定义详情页（自有文字+图片→HTML源码）"}};
    QHBoxLayout* row = add_row(page);
    row->addWidget(plain_label(row->parentWidget(), "详情页方式:", 9, true));
    // The four buttons over two rows are one exclusive choice.
    auto* group = new QButtonGroup(page);
    std::vector<QRadioButton*> radios = radio_choices(row, detail_mode, mode_key("detail_optimize_mode", mode),
                                                      {modes[0], modes[1], modes[2]}, group);
    row->addStretch(1);
    QHBoxLayout* second = add_row(page);
    second->addSpacing(scale_px(80));
    // Appending the fourth button after the first three keeps radios in the same order as modes,
    // so radios[3] belongs to modes[3], "custom".
    for (QRadioButton* r : radio_choices(second, detail_mode, mode_key("detail_optimize_mode", mode), {modes[3]}, group))
        radios.push_back(r);
    second->addStretch(1);
    for (size_t i = 0; i < radios.size(); ++i) {
        ui.detail_radios[modes[i].first] = radios[i];
        // Qt emits clicked for a user's click and not for setChecked, so a mode set by code does
        // not run the handler. The handler reads the mode from the setting, which must therefore
        // be written by the time it runs.
        connect(radios[i], &QRadioButton::clicked, this, [this, mode] { _on_detail_mode_change(mode); });
    }

    QGroupBox* ocr = titled_frame(page, "详情 OCR（保持原详情页、象寄翻译详情页都会用）");
    QCheckBox* filter = app::ui_checkbutton(
        ocr, "详情 OCR 关键词剔除（命中的整张图去掉；保持原详情页和象寄翻译都会执行）", flag(mode, "detail_ocr_filter_enabled", true));
    filter->setObjectName(qs(mode_key("detail_ocr_filter_enabled", mode)));
    column_of(ocr)->addWidget(filter);
    auto* keywords = new KeywordTagEditor(str(mode, "detail_ocr_keywords", "微信,QQ,whatsapp,仿品,假货"),
                                          mode_key("detail_ocr_keywords", mode), ocr);
    column_of(ocr)->addWidget(keywords);
    // Kept so that _refresh_detail_ocr_keyword_tags can reload the chips from the setting.
    ui.keywords = keywords;
    row = add_row(ocr);
    QCheckBox* grid = app::ui_checkbutton(row->parentWidget(), "详情四宫格拼图后翻译 ≤1920",
                                          flag(mode, "detail_grid_translate_enabled", true));
    grid->setObjectName(qs(mode_key("detail_grid_translate_enabled", mode)));
    row->addWidget(grid);
    row->addWidget(grey_label(row->parentWidget(), "（仅象寄翻译详情页：4 张合 1 张送象寄）"));
    row->addStretch(1);
    for (auto [base, text, def] :
         {std::tuple{"detail_clean_useless_text", "翻译后清理无用文字区块（img 残片、空文字块等）", true},
          std::tuple{"detail_images_only", "不要文字内容（仅保留图片模块，移除全部文字块；保持原详情页同样生效）", false}}) {
        switch_box(ocr, mode, base, text, def);
    }
    grey_note(ocr,
              "💡 「不要文字内容」只去掉文字、保留全部图片。OCR 关键词过宽（如工厂/批发/商家）可能误删很多图；若会剔光则自动跳过剔除。"
              "象寄翻译详情页送图前同样做关键词剔除；四宫格仅象寄翻译时生效。",
              8);

    // Custom content (custom mode only, below the OCR frame).
    QGroupBox* custom = titled_frame(page, "自定义详情页（文字+图片→HTML 源码；图片会先上传图床再写入链接）");
    custom->setObjectName(qs(mode + "__detail_custom_frame"));
    ui.custom_frame = custom;
    column_of(custom)->addWidget(plain_label(
        custom, "下方为示例写法（请改成你的卖点文字，并把路径换成真实图片；单独一行路径会自动上传图床）：", 9));
    SettingVarPtr content = str(mode, "detail_custom_content");
    SettingVarPtr images = str(mode, "detail_custom_images");
    QPlainTextEdit* content_box = text_box(custom, mode_key("detail_custom_content", mode), 8, true, "Microsoft YaHei UI");
    column_of(custom)->addWidget(content_box);
    column_of(custom)->addWidget(
        plain_label(custom, "附加图片（每行一个本地路径，上图床后按顺序插入；可与上方文字混用）：", 9));
    row = add_row(custom);
    QPlainTextEdit* images_box = text_box(row->parentWidget(), mode_key("detail_custom_images", mode), 3, false, "Consolas");
    row->addWidget(images_box, 1);
    QPushButton* append = make_button(row->parentWidget(), "📁 追加图片路径");
    append->setObjectName(qs(mode + "__detail_custom_images_browse"));
    row->addWidget(append, 0, Qt::AlignTop);
    connect(append, &QPushButton::clicked, this, [this, mode] { browse_detail_custom_image(mode); });
    ui.custom_content = content_box;
    ui.custom_images = images_box;

    // At build a blank content shows, and is stored as, the sample.
    if (text::trim(content->text()).empty()) content->set_text(std::string(app::DEFAULT_DETAIL_CUSTOM_CONTENT));
    // The box shows the trimmed text, which is also the form copy_box stores, so the first key
    // release without an edit does not change an already trimmed setting.
    content_box->setPlainText(qs(text::trim(content->text())));
    images_box->setPlainText(qs(images->text()));
    // Either hook copies both boxes; the one that was not edited compares equal and is normally
    // not written.
    new TypedHook(content_box, [this, mode] { _sync_detail_custom_vars(mode); });
    new TypedHook(images_box, [this, mode] { _sync_detail_custom_vars(mode); });
    // Pairs each box with its setting key in the model's views, content first and images second.
    model.views.detail_custom_widgets[mode] = {app::TextBoxSetting{content_box, mode_key("detail_custom_content", mode)},
                                               app::TextBoxSetting{images_box, mode_key("detail_custom_images", mode)}};

    // Runs after the radio buttons and the custom frame are in ui, because it sets the state of
    // both.
    _sync_detail_optimize_sub_ui(mode);
    // The refresher repeats the sync on request, and does nothing once the custom frame is
    // destroyed.
    model.hooks._detail_optimize_ui_refreshers.push_back([this, mode, alive = QPointer<QWidget>(custom)] {
        if (alive) _sync_detail_optimize_sub_ui(mode);
    });
}

// The boxes are not bound to their settings, so this copy is what carries their text over. The
// typing hooks, a mode change and the image picker all call it.
void ImagePage::_sync_detail_custom_vars(const std::string& mode) {
    ModeUi& ui = ui_[mode];
    copy_box(ui.custom_content, str(mode, "detail_custom_content"));
    copy_box(ui.custom_images, str(mode, "detail_custom_images"));
}

// Saves the boxes before the custom frame may be hidden, then updates the translation flag and the
// widgets. Going from "custom" to "main" stores the typed text, sets the flag to false and hides
// the frame; going to "xiangji" sets the flag to true.
void ImagePage::_on_detail_mode_change(const std::string& mode) {
    _sync_detail_custom_vars(mode);
    flag(mode, "xiangji_translate_detail_images")->set_flag(text_of(mode, "detail_optimize_mode") == "xiangji");
    _sync_detail_optimize_sub_ui(mode);
}

void ImagePage::_sync_detail_optimize_sub_ui(const std::string& mode) {
    ModeUi& ui = ui_[mode];
    SettingVarPtr enabled = flag(mode, "detail_optimize_enabled", true);
    // Detail optimization has no switch in this section, so a stored false is turned back to true
    // on each sync.
    if (!enabled->flag()) enabled->set_flag(true);
    const bool translate = flag(mode, "xiangji_image_translate_enabled")->flag();
    // Only the translation choice depends on the master switch. Disabling a button does not
    // unselect it; the watcher in build_translation_section moves the stored mode away.
    for (auto& [code, radio] : ui.detail_radios)
        if (radio) radio->setEnabled(code != "xiangji" || translate);
    if (ui.custom_frame) ui.custom_frame->setVisible(text_of(mode, "detail_optimize_mode") == "custom");
}

// Adds the picked files below the paths already in the box. Existing lines are trimmed and blank
// ones dropped, while duplicates are kept: a box with "a.jpg", an empty line and " b.jpg", plus a
// picked "c.jpg", ends as three lines in that order.
void ImagePage::browse_detail_custom_image(const std::string& mode) {
    ModeUi& ui = ui_[mode];
    const std::vector<std::string> chosen = ctx_.prompter.choose_open_files("选择详情页图片（可多选）", kDetailImageFilters);
    // An empty result means nothing was picked, and the box may be gone; in both cases the text
    // stays untouched.
    if (chosen.empty() || !ui.custom_images) return;
    std::vector<std::string> lines;
    for (const auto& line : text::split(ui.custom_images->toPlainText().toStdString(), "\n"))
        if (!text::trim(line).empty()) lines.push_back(text::trim(line));
    lines.insert(lines.end(), chosen.begin(), chosen.end());
    std::string joined;
    // The separator goes in front of each path but the first, so the text has no line break at its
    // end.
    for (const auto& l : lines) joined += (joined.empty() ? "" : "\n") + l;
    ui.custom_images->setPlainText(qs(joined));
    // setPlainText raises no key or focus event, so the typing hook does not run and the new list
    // must be stored here.
    _sync_detail_custom_vars(mode);
}

// ------------------------------------------------------------------------------ head and tail

void ImagePage::build_head_tail_frame(QWidget* page, const std::string& mode) {
    ModeUi& ui = ui_[mode];
    QGroupBox* frame = titled_frame(
        page, "详情页首尾（独立选项：首部/尾部文字与图片→插入源码最前/最后；同侧有文字+图时文字在前，可与详情优化、象寄叠加）");
    switch_box(frame, mode, "detail_insert_head_tail_enabled", "插入详情页首部 / 尾部内容（文字、图片或二者）", false);
    // Index 0 is the head and 1 the tail, set by the order of the loop below.
    std::array<app::TextBoxSetting, 2> registry;
    int i = 0;
    for (auto [side, label, path_label, title] :
         {std::tuple{"head", "首部文字（多行，可选；有首图时排在首图之前）", "首图路径:", "选择详情页首图"},
          std::tuple{"tail", "尾部文字（多行，可选；有尾图时排在尾图之前）", "尾图路径:", "选择详情页尾图"}}) {
        // The keys are built from the side: "head" gives "detail_head_text" here and
        // "detail_head_image_path" for the picture row.
        const std::string text_base = std::string("detail_") + side + "_text";
        QGroupBox* box_frame = titled_frame(frame, label);
        QPlainTextEdit* box = text_box(box_frame, mode_key(text_base, mode), 3, true, "Microsoft YaHei UI");
        column_of(box_frame)->addWidget(box);
        SettingVarPtr var = str(mode, text_base);
        box->setPlainText(qs(var->text()));
        // Each box has its own variable, so the hook copies just this one. It is a child of the
        // box and goes away with it, which also releases the variable it holds.
        new TypedHook(box, [box = QPointer<QPlainTextEdit>(box), var] { copy_box(box, var); });
        path_row(frame, mode, std::string("detail_") + side + "_image_path", path_label, "📁 选择", title,
                 kDetailImageFilters);
        registry[i++] = app::TextBoxSetting{box, mode_key(text_base, mode)};
        (std::string_view(side) == "head" ? ui.head_text : ui.tail_text) = box;
    }
    QLabel* hint = grey_label(frame, "（可只填文字、只配图，或二者兼有；仅首尾时保留编辑器现有源码并在最前/最后插入）", 8);
    hint->setStyleSheet(QStringLiteral("color: #888888;"));
    column_of(frame)->addWidget(hint);
    // Stored after the loop, when both entries are filled.
    ctx_.model.views.detail_head_tail_text_widgets[mode] = registry;
}

// ------------------------------------------------------------------------------ post-load redraws

void ImagePage::_refresh_detail_custom_text() {
    for (auto& [mode, ui] : ui_) {
        if (!ui.custom_content || !ui.custom_images) continue;
        const std::string content = text::trim(text_of(mode, "detail_custom_content"));
        ui.custom_content->setPlainText(qs(content.empty() ? std::string(app::DEFAULT_DETAIL_CUSTOM_CONTENT) : content));
        ui.custom_images->setPlainText(qs(text_of(mode, "detail_custom_images")));
    }
}

// The chips are drawn from the keyword setting, so after the setting changes from outside they
// have to be reloaded.
void ImagePage::_refresh_detail_ocr_keyword_tags() {
    for (auto& [mode, ui] : ui_)
        if (ui.keywords) ui.keywords->reload();
}

// Each box is checked alone, so one that is absent does not keep the other from being filled. The
// stored text is shown as it is, without a sample for a blank one.
void ImagePage::_refresh_detail_head_tail_text() {
    for (auto& [mode, ui] : ui_) {
        if (ui.head_text) ui.head_text->setPlainText(qs(text_of(mode, "detail_head_text")));
        if (ui.tail_text) ui.tail_text->setPlainText(qs(text_of(mode, "detail_tail_text")));
    }
}

}  // namespace quorrel::settings_pages
