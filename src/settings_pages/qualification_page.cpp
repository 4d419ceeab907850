/*
 * Builds the qualification settings tab of a mode: grids of certificate fields, a GPSR label
 * template with preview, and an editable list of custom records. The grid fields are bound to
 * model settings, while the custom list is JSON text in one setting that is parsed, changed and
 * written back whole. create_qualification_config_tab has to run first for a mode, since the
 * secondary toggle and the list redraw look up the frames it records and return without them.
 * Adding, editing or deleting a record ends in a redraw, which replaces the row widgets and raises
 * a per-mode number that tells clicks on old rows from current ones.
 */
#include "settings_pages/qualification_page.h"

#include "app/main_window_tables.h"
#include "app/settings_binding.h"
#include "app/theme_manager.h"
#include "app/ui_scale.h"
#include "foundation/text_util.h"
#include "platform/private_temp.h"
#include "services/gpsr_label.h"
#include "settings_pages/page_widgets.h"
#include "settings_pages/rule_list_editors.h"
#include "settings_pages/rule_lists.h"

#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quorrel::settings_pages {

namespace fs = std::filesystem;
using app::scale_px;
using app::ui_font;

namespace {

// The setting that holds the JSON array; with the mode added it also names the list widget and the
// add button.
constexpr const char* kCustomSetting = "custom_qualifications";

// Measures in the widget's present font, so the font has to be set before the call or the width is
// that of another font.
int char_px(const QWidget* w, int chars) { return QFontMetrics(w->font()).horizontalAdvance(QLatin1Char('0')) * chars; }

// One label-and-field pair of the qualification grids.
struct QualField {
    // Name without the mode; qualification_grid adds it through mode_key, so all modes share these
    // tables.
    const char* setting;
    const char* label;
    // True gives a path entry with a browse button, false a plain text entry.
    bool file;
};
using QualRow = std::pair<QualField, QualField>;  // left, right (setting null: empty cell)

// Built on the first call and shared by all modes. The number of rows matters outside this
// function: the tab places its GPSR controls in the grid row right after them.
const std::vector<QualRow>& main_rows() {
    static const std::vector<QualRow> rows = {
        {{"fcc_cert_usa", "美国 FCC 认证:", true}, {"ce_doc_eu", "欧盟 CE-DoC:", true}},
        {{"label_usa", "外包装标签实拍图（美国）:", true}, {"safety_warning", "产品安全信息/警示语:", false}},
        {{"label_eu", "外包装标签实拍图（欧盟）:", true}, {"label_uk", "外包装标签实拍图（英国）:", true}},
        {{"rohs_report", "RoHS 检测报告:", true}, {"gpsr_label_eu", "欧盟 GPSR 合规标签:", true}},
    };
    return rows;
}

// Read twice for each mode: when the tab is created, to put the settings in the table, and at the
// first showing, to build the fields. One table for both keeps the two in agreement.
const std::vector<QualRow>& secondary_rows() {
    static const std::vector<QualRow> rows = {
        {{"anatel_cert", "ANATEL 认证:", true}, {"nom_number", "墨西哥 NOM 证书编号:", false}},
        {{"anatel_number", "ANATEL 认证编号:", false}, {"kc_number_safety", "KC 认证编号（安全）:", false}},
        {{"label_brazil", "外包装标签实拍图（巴西）:", true}, {"kc_cert_safety", "KC 认证证书_安全:", true}},
        {{"nom_cert_mexico", "墨西哥 NOM 认证文件:", true}, {"label_korea", "外包装标签实拍图（韩国）:", true}},
        {{"label_mexico", "外包装标签实拍图（墨西哥）:", true}, {"label_turkey", "外包装标签实拍图（土耳其）:", true}},
    };
    return rows;
}

// Fills the grid of `frame` (label, field, label, field) with the rows.
void qualification_grid(SettingsModel& model, QWidget* frame, const std::string& mode, const std::vector<QualRow>& rows) {
    int r = 0;
    for (const auto& [left, right] : rows) {
        int column = 0;
        for (const QualField& field : {left, right}) {
            const std::string setting = mode_key(field.setting, mode);
            QLineEdit* entry = field.file ? model.add_file_entry_compact(frame, r, field.label, setting, column)
                                          : model.add_entry_compact(frame, r, field.label, setting, column);
            entry->setObjectName(qs(setting));
            // 20 (file) or 22 (text) characters wide where there is room; narrower windows
            // shrink the fields rather than cut off the right-hand pair.
            entry->setMinimumWidth(char_px(entry, 8));
            entry->setMaximumWidth(QWIDGETSIZE_MAX);
            if (field.file) {
                // Takes the first button under the entry's parent, which works as long as each
                // file entry shares its parent with its own button only.
                if (auto* browse = entry->parentWidget()->findChild<QPushButton*>()) browse->setObjectName(qs(setting + "_browse"));
            }
            // A pair takes two columns, so the left one lies in 0 and 1 and the right one in 2 and
            // 3.
            column += 2;
        }
        ++r;
    }
    // Only the field columns stretch, by equal shares; the label columns keep the width their text
    // needs.
    if (auto* grid = qobject_cast<QGridLayout*>(frame->layout())) {
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
    }
}

QFrame* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

// Translates template settings into the field names the label renderer takes. It only looks
// settings up and creates none: a missing one becomes an empty text, so each field is present in
// the result.
Json gpsr_preview_fields(const app::SettingsModel& model, const std::string& mode) {
    static const std::vector<std::pair<const char*, const char*>> mapping = {
        {"title", "gpsr_tpl_title"},         {"origin", "gpsr_tpl_origin"},
        {"model", "gpsr_tpl_model"},         {"manufacturer", "gpsr_tpl_manufacturer"},
        {"address", "gpsr_tpl_mfr_address"}, {"rep_name", "gpsr_tpl_rep_name"},
        {"rep_address", "gpsr_tpl_rep_address"}, {"rep_tel", "gpsr_tpl_rep_tel"},
        {"rep_email", "gpsr_tpl_rep_email"},
    };
    Json fields = Json::object();
    for (const auto& [field, setting] : mapping) {
        auto var = model.vars.find(mode_key(setting, mode));
        fields[field] = var ? text::trim(var->text()) : std::string();
    }
    if (fields["title"].get<std::string>().empty()) fields["title"] = GPSR_PREVIEW_SAMPLE_TITLE;
    return fields;
}

std::string custom_qual_value_line(const Json& record) {
    const bool image = field_text(record, "type") == "image";
    // A string value is taken exactly as stored; only another kind of value, or a missing one,
    // goes through field_text.
    std::string value = record.is_object() && record.contains("value") && record["value"].is_string()
                            ? record["value"].get<std::string>()
                            : field_text(record, "value");
    // The limit counts characters and not bytes, so Chinese text is not cut inside a character. A
    // value of exactly the limit is shown whole; one character more brings the dots.
    std::string shown = text::char_prefix(value, CUSTOM_QUAL_VALUE_CHARS);
    if (text::char_length(value) > CUSTOM_QUAL_VALUE_CHARS) shown += "...";
    return (image ? "图片: " : "文本: ") + shown;
}

// Keeps "nothing stored" apart from "not readable": blank text gives an empty array, while broken
// JSON or JSON other than an array gives nullopt. Callers that write need the difference, because
// saving over unreadable text would lose it.
std::optional<Json> parse_custom_qualifications(std::string_view text_value) {
    if (text::is_blank(text_value)) return Json::array();
    auto parsed = json::parse(text_value);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    return parsed;
}

QualificationPages::QualificationPages(PagesContext& context, QObject* parent) : QObject(parent), ctx_(context) {
    setObjectName(QStringLiteral("qualification_pages"));
    // Both functions are members that can be replaced, so drawing a preview is not tied to the
    // label service or to the private temp directory.
    gpsr_renderer = [](const Json& fields, const fs::path& out, std::string* error) {
        return services::render_gpsr_label(fields, out, error);
    };
    preview_dir = [](std::string* error) { return platform::private_temp_dir(error); };
}

// ---- The page ----

void QualificationPages::create_qualification_config_tab(QTabWidget& notebook, const std::string& mode) {
    SettingsModel& model = ctx_.model;
    QWidget* page = add_settings_page(notebook, "create_qualification_config_tab", mode, ctx_.router);

    // Modes other than "self" share one text that differs in a single word, and a mode that is
    // neither "self" nor "haituo" gets the last wording.
    const std::string note =
        mode == "self" ? "说明：自动化会按您填写的资质自动切换对应国家板块（英国/韩国/美国/巴西/智利/墨西哥）；"
                         "填写欧盟相关资质时会自动开启「是否提交欧盟资质」开关。"
                       : "说明：" + std::string(mode == "haituo" ? "海托" : "全托管") +
                             "合规页无「是否提交欧盟资质」开关；自动化会按您填写的资质直接切换对应国家 Tab"
                             "（欧盟资质/巴西/墨西哥等）并上传/填写。";
    QLabel* note_label = grey_note(page, note, 9);
    note_label->setObjectName(qs(mode_key("qualification_note", mode)));
    note_label->setMaximumWidth(scale_px(720));
    // Only this mode has the switch, so its setting, on by default, is registered here for this
    // mode alone.
    if (mode == "self") {
        QCheckBox* eu = app::ui_checkbutton(page, "自动开启「是否提交欧盟资质」开关（已配置欧盟相关资质时）",
                                            mode_bool_var(model, "auto_enable_eu_qualification_switch", mode, true));
        eu->setObjectName(qs(mode_key("auto_enable_eu_qualification_switch", mode)));
        column_of(page)->addWidget(eu);
    }

    section_heading(page, "主要资质");
    auto* main = new QWidget(page);
    column_of(page)->addWidget(main);
    qualification_grid(model, main, mode, main_rows());
    // Registered together with the tab and not first in the dialog, so the template settings exist
    // with their defaults even if the dialog is never opened.
    _init_gpsr_template_vars(mode);
    auto* grid = qobject_cast<QGridLayout*>(main->layout());
    QCheckBox* generate = app::ui_checkbutton(main, "一键生成", mode_bool_var(model, "gpsr_label_generate", mode, false));
    generate->setObjectName(qs(mode_key("gpsr_label_generate", mode)));
    // The main rows fill grid rows 0 to 3, so row 4 is the first free one, and columns 2 and 3 lie
    // under the GPSR file field in the right half of row 3. A fifth main row would land on these
    // controls unless they move down.
    grid->addWidget(generate, 4, 2, Qt::AlignLeft | Qt::AlignVCenter);
    QPushButton* tpl = make_button(main, "填写模板");
    tpl->setObjectName(qs(mode_key("gpsr_template", mode) + "_open"));
    grid->addWidget(tpl, 4, 3, Qt::AlignLeft | Qt::AlignVCenter);
    // The mode is captured by value because the click comes long after the reference passed to
    // this function has ended.
    connect(tpl, &QPushButton::clicked, this, [this, mode] { open_gpsr_template_dialog(mode); });

    column_of(page)->addWidget(separator(page));
    QPushButton* toggle = make_button(page, "⤵ 显示次要资质");
    toggle->setObjectName(qs(mode_key("secondary_qualifications", mode) + "_toggle"));
    column_of(page)->addWidget(toggle, 0, Qt::AlignLeft);
    auto* secondary = new QWidget(page);
    secondary->setObjectName(qs(mode_key("secondary_qualifications", mode)));
    secondary->setVisible(false);
    column_of(page)->addWidget(secondary);
    // Both flags start false: the fields are not built and the block is not shown.
    secondary_qual_states[mode] = SecondaryState{secondary, toggle, false, false};
    // Only the block's fields wait for its first showing: its settings are in the table from
    // here on like every other field's, so that a document load sets them in place and the
    // fields built later stay bound to what the loads and the run use.
    for (const auto& [left, right] : secondary_rows())
        for (const QualField& field : {left, right}) mode_string_var(model, field.setting, mode, "");
    connect(toggle, &QPushButton::clicked, this, [this, mode] { toggle_secondary_qualifications(mode); });
    column_of(page)->addWidget(separator(page));

    auto* head = new QWidget(page);
    auto* head_row = new QHBoxLayout(head);
    head_row->setContentsMargins(0, 0, 0, 0);
    section_heading(head, "自定义资质");
    head_row->addStretch(1);
    QPushButton* add = make_button(head, "➕ 添加自定义资质");
    add->setObjectName(qs(mode_key(kCustomSetting, mode) + "_add"));
    head_row->addWidget(add);
    column_of(page)->addWidget(head);
    connect(add, &QPushButton::clicked, this, [this, mode] { add_custom_qualification(mode); });
    auto* list = new QWidget(page);
    list->setObjectName(qs(mode_key(kCustomSetting, mode)));
    column_of(list);
    column_of(page)->addWidget(list);
    // Must be recorded before the list is loaded, since the redraw finds its container here and
    // otherwise draws nothing.
    custom_qual_frames[mode] = list;
    ctx_.model.hooks.custom_qual_frames.insert(mode);
    load_custom_qualifications(mode);
}

void QualificationPages::_init_gpsr_template_vars(const std::string& mode) {
    for (const auto& field : app::GPSR_TEMPLATE_FIELDS) mode_string_var(ctx_.model, field.setting, mode, field.default_value);
    mode_bool_var(ctx_.model, "gpsr_label_generate", mode, false);
}

void QualificationPages::toggle_secondary_qualifications(const std::string& mode) {
    auto it = secondary_qual_states.find(mode);
    // An unknown mode, or a block whose frame is gone, leaves the toggle without effect.
    if (it == secondary_qual_states.end() || !it->second.frame) return;
    SecondaryState& state = it->second;
    // Hiding keeps the widgets, so the next showing needs only to make the frame visible again.
    if (state.visible) {
        state.frame->setVisible(false);
        state.visible = false;
        if (state.button) state.button->setText(QStringLiteral("⤵ 显示次要资质"));
        return;
    }
    // The fields are built at the first showing only. A second build would put another set of
    // fields into the same grid cells.
    if (!state.created) {
        create_secondary_qualifications(state.frame, mode);
        state.created = true;
    }
    state.frame->setVisible(true);
    state.visible = true;
    if (state.button) state.button->setText(QStringLiteral("⤴ 隐藏次要资质"));
}

void QualificationPages::create_secondary_qualifications(QWidget* container, const std::string& mode) {
    qualification_grid(ctx_.model, container, mode, secondary_rows());
}

// ---- GPSR template ----

void QualificationPages::open_gpsr_template_dialog(const std::string& mode) {
    _init_gpsr_template_vars(mode);
    // Lives on the stack and runs its own event loop in exec, so its widgets end with this
    // function. The fields are bound to the settings themselves: the OK button only closes, and
    // closing the window in another way does not undo what was typed.
    QDialog dialog(ctx_.dialog_parent);
    dialog.setObjectName(QStringLiteral("gpsr_template_dialog"));
    dialog.setWindowTitle(QStringLiteral("欧盟 GPSR 标签模板"));
    dialog.setModal(true);
    auto* column = new QVBoxLayout(&dialog);
    column->setContentsMargins(scale_px(12), scale_px(12), scale_px(12), scale_px(12));
    QLabel* note = grey_label(&dialog, "纸张 100×100mm · 系统模板1。勾选「一键生成」后，上传 GPSR 时按此模板出图。", 9);
    note->setWordWrap(true);
    note->setMaximumWidth(scale_px(460));
    column->addWidget(note);

    auto* fields = new QWidget(&dialog);
    auto* grid = new QGridLayout(fields);
    grid->setContentsMargins(0, scale_px(6), 0, scale_px(6));
    int r = 0;
    for (const auto& field : app::GPSR_TEMPLATE_FIELDS) {
        // The heading takes a grid row of its own before the first representative field; r++ moves
        // that field and those after it one row down.
        if (field.setting == "gpsr_tpl_rep_name") {
            QLabel* sub = plain_label(fields, "欧盟责任人", 9, true);
            sub->setObjectName(QStringLiteral("gpsr_rep_heading"));
            grid->addWidget(sub, r++, 0, 1, 2);
        }
        std::string label(field.label);
        if (!field.hint.empty()) label += "（" + std::string(field.hint) + "）";
        grid->addWidget(plain_label(fields, label, 9), r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        const std::string setting = mode_key(field.setting, mode);
        grid->addWidget(bound_entry(fields, mode_string_var(ctx_.model, field.setting, mode, field.default_value), setting, 42),
                        r, 1);
        ++r;
    }
    column->addWidget(fields);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    QPushButton* preview = make_button(&dialog, "预览");
    preview->setObjectName(QStringLiteral("gpsr_preview"));
    QPushButton* ok = make_button(&dialog, "确定");
    ok->setObjectName(QStringLiteral("gpsr_ok"));
    buttons->addWidget(preview);
    buttons->addWidget(ok);
    column->addLayout(buttons);
    // The dialog becomes the parent of the preview, so the preview window can be used while the
    // modal dialog is open and is destroyed together with it.
    connect(preview, &QPushButton::clicked, &dialog, [this, mode, &dialog] { show_gpsr_preview(mode, &dialog); });
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);

    // Measured after all content is in place. The height follows the content plus a small margin,
    // up to a scaled 640.
    const int height = std::min(dialog.sizeHint().height() + scale_px(8), scale_px(640));
    dialog.resize(scale_px(560), height);
    dialog.exec();
}

// The directory comes first, because without one there is nowhere to draw; the reason for a
// failure is left in error by the function that failed. The file name is fixed, so repeated
// previews in one directory use the same path.
std::optional<fs::path> QualificationPages::draw_gpsr_preview(const std::string& mode, std::string* error) {
    auto dir = preview_dir ? preview_dir(error) : std::nullopt;
    if (!dir) return std::nullopt;
    if (!gpsr_renderer) return std::nullopt;
    return gpsr_renderer(gpsr_preview_fields(ctx_.model, mode), *dir / GPSR_PREVIEW_FILE, error);
}

QWidget* QualificationPages::show_gpsr_preview(const std::string& mode, QWidget* parent) {
    std::string error;
    const auto drawn = draw_gpsr_preview(mode, &error);
    QImage image;
    // The picture is read into memory here, so the window does not depend on the file afterwards.
    // A drawing that succeeded but cannot be opened gets its own error text.
    if (drawn && !image.load(QString::fromStdString(drawn->string()))) error = "无法打开预览图片: " + drawn->string();
    // A failed drawing and an unreadable picture end alike: logged, shown to the user, and null
    // returned.
    if (!drawn || image.isNull()) {
        ctx_.log("⚠️ GPSR 标签预览失败: " + error, app::LogLevel::Warning);
        ctx_.prompter.show_error("错误", "GPSR 标签预览失败：" + error);
        return nullptr;
    }
    // Reached only once the new picture is loaded, so a failed attempt leaves the earlier preview
    // open while a successful one replaces it.
    if (preview_window_) preview_window_->deleteLater();
    auto* window = new QDialog(parent);
    // The window is shown without waiting for it, so it has to free itself when the user closes
    // it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("gpsr_preview_window"));
    window->setWindowTitle(QStringLiteral("GPSR 标签预览"));
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(scale_px(8), scale_px(8), scale_px(8), scale_px(8));
    const QSize box(420, 420);
    // Only shrinks, keeping the proportions: 840 by 420 becomes 420 by 210, while 300 by 300 stays
    // as it is.
    if (image.width() > box.width() || image.height() > box.height()) {
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    auto* picture = new QLabel(window);
    picture->setObjectName(QStringLiteral("gpsr_preview_image"));
    picture->setPixmap(QPixmap::fromImage(image));
    column->addWidget(picture);
    window->show();
    preview_window_ = window;
    return window;
}

// ---- Custom qualifications ----

std::string QualificationPages::stored_text(const std::string& mode) const {
    auto var = ctx_.model.vars.find(mode_key(kCustomSetting, mode));
    return var ? var->text() : std::string();
}

// Stores the list but does not redraw it; callers follow with refresh_custom_qualifications so
// that rows and positions match the new text.
void QualificationPages::write_list(const std::string& mode, const Json& list) {
    mode_string_var(ctx_.model, kCustomSetting, mode, "[]")->set_text(list_text(list));
}

void QualificationPages::load_custom_qualifications(const std::string& mode) {
    mode_string_var(ctx_.model, kCustomSetting, mode, "[]");
    refresh_custom_qualifications(mode);
}

// Has to be called after the redraw has raised its number, since the number read here marks the
// button as belonging to that drawing.
void QualificationPages::on_row_click(QPushButton* button, const std::string& mode, std::function<void()> action) {
    const int drawing = drawings_[mode];
    connect(button, &QPushButton::clicked, this, [this, mode, drawing, action] {
        // The action waits for the next turn of the event loop, because it may open a dialog or
        // replace the rows, including the button whose click is still being handled.
        QTimer::singleShot(0, this, [this, mode, drawing, action] {
            // A row acts on a position, which may name another record after a redraw. A click
            // queued under number 4 is dropped once a redraw has made it 5.
            if (drawings_[mode] == drawing) action();
        });
    });
}

void QualificationPages::refresh_custom_qualifications(const std::string& mode) {
    auto frame = custom_qual_frames.find(mode);
    if (frame == custom_qual_frames.end() || !frame->second) return;
    QWidget* container = frame->second;
    // Hidden at once because deleteLater takes effect only back in the event loop; until then the
    // old rows would show beside the new ones. The first drawing finds a null entry and skips
    // this.
    if (QWidget* old = views_[mode]) {
        old->hide();
        old->deleteLater();
    }
    // Raised before any row is made, so the new buttons carry the new number and clicks still
    // waiting from the old ones no longer match.
    ++drawings_[mode];
    // All rows hang on one fresh widget, so the next redraw can remove the whole drawing by
    // dropping that widget.
    auto* view = new QWidget(container);
    view->setObjectName(QStringLiteral("custom_qual_view"));
    column_of(view);
    column_of(container)->addWidget(view);
    views_[mode] = view;

    // Unreadable text is drawn as an empty list, but the stored text itself is left untouched.
    const Json list = parse_custom_qualifications(stored_text(mode)).value_or(Json::array());
    if (list.empty()) {
        QLabel* hint = grey_label(view, "暂无自定义资质，点击上方按钮添加", 9);
        hint->setObjectName(QStringLiteral("custom_qual_empty_hint"));
        column_of(view)->addWidget(hint);
        return;
    }
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const Json& record = list[static_cast<size_t>(i)];
        // Entries that are not objects get no row, yet i still counts them, so it stays the
        // position in the stored array: in ["x", {...}] the only row carries position 1.
        if (!record.is_object()) continue;
        auto* box = new QFrame(view);
        box->setObjectName(QStringLiteral("custom_qual_row"));
        box->setFrameShape(QFrame::Box);
        box->setFrameShadow(QFrame::Raised);
        box->setLineWidth(1);
        box->setMidLineWidth(1);
        auto* rows = new QVBoxLayout(box);
        rows->setContentsMargins(scale_px(6), scale_px(3), scale_px(6), scale_px(3));
        auto* head = new QHBoxLayout();
        std::string title = field_text(record, "title");
        QLabel* title_label = plain_label(box, "📋 " + (title.empty() ? std::string("未命名") : title), 9, true);
        title_label->setObjectName(QStringLiteral("custom_qual_row_title"));
        head->addWidget(title_label);
        QLabel* tag = grey_label(box, field_text(record, "type") == "image" ? "🖼️ 图片类" : "📝 文本类", 8);
        tag->setObjectName(QStringLiteral("custom_qual_row_type"));
        head->addWidget(tag);
        head->addStretch(1);
        for (const auto& [text, name] : {std::pair{"✏️ 编辑", "custom_qual_edit"}, std::pair{"🗑️ 删除", "custom_qual_delete"}}) {
            QPushButton* button = make_button(box, text, 8);
            button->setObjectName(QLatin1String(name));
            button->setMinimumWidth(char_px(button, 8));
            head->addWidget(button);
            // Compares the contents; comparing the two character pointers would depend on how the
            // literals are stored.
            const bool edit = std::string_view(name) == "custom_qual_edit";
            // The position and the kind of action are copied into the function, as the loop
            // variables are gone by the time of a click.
            on_row_click(button, mode, [this, mode, i, edit] {
                if (edit) edit_custom_qualification(mode, i);
                else delete_custom_qualification(mode, i);
            });
        }
        rows->addLayout(head);
        QLabel* value = grey_label(box, custom_qual_value_line(record), 8);
        value->setObjectName(QStringLiteral("custom_qual_row_value"));
        rows->addWidget(value);
        column_of(view)->addWidget(box);
    }
}

void QualificationPages::browse_image_for_custom_qual(const app::SettingVarPtr& value) {
    auto chosen = ctx_.prompter.choose_open_file(
        "选择图片文件", {{"图片文件", "*.jpg *.jpeg *.png *.gif *.bmp"}, {"所有文件", "*.*"}});
    // A cancelled choice or an empty path leaves the present value alone.
    if (chosen && !chosen->empty()) value->set_text(*chosen);
}

// Serves both adding and editing. The three inputs are bound to variables of the dialog's own and
// not to the model, so cancelling discards them; only on_save carries them out, and its result
// decides whether the dialog closes.
void QualificationPages::run_dialog(
    const std::string& title, const Json& record,
    const std::function<bool(const std::string&, const std::string&, const std::string&)>& on_save) {
    QDialog dialog(ctx_.dialog_parent);
    dialog.setObjectName(QStringLiteral("custom_qual_dialog"));
    dialog.setWindowTitle(qs(title));
    dialog.setModal(true);
    const QSize size = app::scaled_size(500, 300);
    dialog.resize(size);
    app::center_window(&dialog, size.width(), size.height());
    auto* column = new QVBoxLayout(&dialog);
    column->setContentsMargins(scale_px(15), scale_px(15), scale_px(15), scale_px(15));

    column->addWidget(plain_label(&dialog, "资质标题 (Label):", 9, true));
    auto title_var = app::SettingVar::make_string(field_text(record, "title"));
    auto* title_entry = new QLineEdit(&dialog);
    title_entry->setObjectName(QStringLiteral("custom_qual_title"));
    title_entry->setFont(ui_font(9));
    // Fifty characters wide where that fits, otherwise the dialog's width less a margin, so a
    // large font does not push the dialog wider.
    title_entry->setMinimumWidth(std::min(char_px(title_entry, 50), size.width() - scale_px(40)));
    app::bind_line_edit(title_entry, title_var);
    column->addWidget(title_entry);

    auto* type_row = new QHBoxLayout();
    type_row->addWidget(plain_label(&dialog, "资质类型:", 9, true));
    // Anything but "text" opens as an image, which also makes image the starting type of a new,
    // empty record.
    auto type_var = app::SettingVar::make_string(field_text(record, "type") == "text" ? "text" : "image");
    for (const auto& [code, label] : {std::pair{"image", "图片类"}, std::pair{"text", "文本类"}}) {
        auto* radio = new QRadioButton(qs(label), &dialog);
        radio->setObjectName(QStringLiteral("custom_qual_type_%1").arg(QLatin1String(code)));
        radio->setFont(ui_font(9));
        app::bind_radio_button(radio, type_var, code);
        type_row->addWidget(radio);
    }
    type_row->addStretch(1);
    column->addLayout(type_row);

    // The value area: its label and the chooser follow the type; the value stays as typed.
    auto value_var = app::SettingVar::make_string(record.is_object() && record.contains("value") && record["value"].is_string()
                                                      ? record["value"].get<std::string>()
                                                      : field_text(record, "value"));
    QLabel* value_label = plain_label(&dialog, "", 9, true);
    value_label->setObjectName(QStringLiteral("custom_qual_value_label"));
    column->addWidget(value_label);
    auto* value_row = new QHBoxLayout();
    auto* value_entry = new QLineEdit(&dialog);
    value_entry->setObjectName(QStringLiteral("custom_qual_value"));
    value_entry->setFont(ui_font(9));
    value_entry->setMinimumWidth(std::min(char_px(value_entry, 40), size.width() - scale_px(120)));
    app::bind_line_edit(value_entry, value_var);
    value_row->addWidget(value_entry, 1);
    QPushButton* browse = make_button(&dialog, "📁 浏览");
    browse->setObjectName(QStringLiteral("custom_qual_browse"));
    value_row->addWidget(browse);
    column->addLayout(value_row);
    connect(browse, &QPushButton::clicked, &dialog, [this, value_var] { browse_image_for_custom_qual(value_var); });
    // Changes only the label and the button. The typed value is not cleared, so switching the type
    // and back loses nothing.
    auto show_type = [value_label, browse](const app::SettingVar& type) {
        const bool image = type.text() == "image";
        value_label->setText(image ? QStringLiteral("图片文件路径:") : QStringLiteral("文本内容:"));
        browse->setVisible(image);
    };
    // Called once directly, so that label and button fit the starting type before any change is
    // made.
    show_type(*type_var);
    type_var->subscribe(show_type);

    column->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    QPushButton* save = make_button(&dialog, "保存");
    save->setObjectName(QStringLiteral("custom_qual_save"));
    QPushButton* cancel = make_button(&dialog, "取消");
    cancel->setObjectName(QStringLiteral("custom_qual_cancel"));
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Return in one of the entries then saves, with the same checks as a click.
    save->setDefault(true);
    title_entry->setFocus();
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    // Capturing by reference works because clicks arrive only during exec below, while all these
    // locals are still alive.
    connect(save, &QPushButton::clicked, &dialog, [&] {
        const std::string t = text::trim(title_var->text());
        const std::string type = type_var->text() == "text" ? "text" : "image";
        const std::string v = text::trim(value_var->text());
        // Title and value are checked after trimming, so spaces alone count as empty. A failed
        // check returns without closing and keeps what was typed.
        if (t.empty()) {
            ctx_.prompter.show_error("错误", "请输入资质标题");
            return;
        }
        if (v.empty()) {
            ctx_.prompter.show_error("错误", std::string("请输入") + (type == "image" ? "图片文件路径" : "文本内容"));
            return;
        }
        // A false result keeps the dialog open with its input.
        if (on_save(t, type, v)) dialog.accept();
    });
    dialog.exec();
}

void QualificationPages::save_custom_qualification(const std::string& mode, const std::string& title,
                                                   const std::string& type, const std::string& value) {
    // Unreadable stored text is treated as an empty list, so the write below replaces it with the
    // new record alone. add_custom_qualification therefore asks before it gets this far.
    Json list = parse_custom_qualifications(stored_text(mode)).value_or(Json::array());
    list.push_back(Json{{"title", title}, {"type", type}, {"value", value}});
    write_list(mode, list);
}

void QualificationPages::add_custom_qualification(const std::string& mode) {
    const std::string stored = stored_text(mode);
    // Asked before the dialog opens, so a user who wants to keep the unreadable text does not fill
    // in a form for nothing. Blank text parses as an empty list and needs no question.
    if (!parse_custom_qualifications(stored) &&
        !confirm_replacing_unreadable_text(ctx_, mode_key(kCustomSetting, mode), mode, "自定义资质", "自定义资质", stored)) {
        return;
    }
    run_dialog("添加自定义资质", Json::object(), [&](const std::string& t, const std::string& type, const std::string& v) {
        save_custom_qualification(mode, t, type, v);
        refresh_custom_qualifications(mode);
        return true;
    });
}

void QualificationPages::edit_custom_qualification(const std::string& mode, int position) {
    const auto list = parse_custom_qualifications(stored_text(mode));
    // Editing needs an existing record, so unreadable text or a position outside the list ends
    // here without a message.
    if (!list || position < 0 || position >= static_cast<int>(list->size())) return;
    const Json record = (*list)[static_cast<size_t>(position)];
    if (!record.is_object()) return;
    run_dialog("编辑自定义资质", record, [&](const std::string& t, const std::string& type, const std::string& v) {
        // The setting is read again at saving, because it can change while the dialog is open.
        // Only this position is replaced, and a list that has become too short is not written.
        auto current = parse_custom_qualifications(stored_text(mode));
        if (current && position < static_cast<int>(current->size())) {
            (*current)[static_cast<size_t>(position)] = Json{{"title", t}, {"type", type}, {"value", v}};
            write_list(mode, *current);
        }
        refresh_custom_qualifications(mode);
        return true;
    });
}

void QualificationPages::delete_custom_qualification(const std::string& mode, int position) {
    // The question comes first and the list is read after the answer, so the removal works on the
    // text as it is then.
    if (!ctx_.prompter.ask_yes_no("确认删除", "确定要删除这个自定义资质吗？")) return;
    auto list = parse_custom_qualifications(stored_text(mode));
    if (!list) return;
    if (position >= 0 && position < static_cast<int>(list->size())) {
        // Later records move down by one: removing position 1 of three makes the old position 2
        // the new 1. The redraw below gives the buttons their new positions.
        list->erase(list->begin() + position);
        write_list(mode, *list);
    }
    refresh_custom_qualifications(mode);
}

}  // namespace quorrel::settings_pages
