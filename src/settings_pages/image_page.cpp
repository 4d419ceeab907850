// The image processing page: frame and section order, watermark with its preview and colour
// swatch, four-grid, fixed images, unified canvas with the PNG border and the preset picker,
// slide video and specification PDF. The AI section is in image_page_ai.cpp; translation, SKU
// variant images, detail page and head/tail in image_page_detail.cpp.
#include "settings_pages/image_page.h"

#include "app/lazy_popup_combo.h"
#include "app/run_config.h"
#include "app/settings_binding.h"
#include "app/theme_manager.h"
#include "app/ui_scale.h"
#include "foundation/config.h"
#include "foundation/text_util.h"
#include "services/image_fonts.h"
#include "services/image_io.h"
#include "services/image_treatments.h"
#include "settings_pages/page_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace quorrel::settings_pages {

namespace fs = std::filesystem;
using app::scale_px;
using app::ui_font;

namespace {

// Size of the preview canvas in pixels. The fallback text position and the label's fixed size are
// derived from it.
constexpr int kPreviewW = 300;
constexpr int kPreviewH = 200;

// Pairs of visible label and layout code. The setting stores the label, and the code is looked up
// when the preview is drawn, so changing a label leaves saved values without a match.
const std::vector<std::pair<std::string, std::string>>& watermark_positions() {
    static const std::vector<std::pair<std::string, std::string>> rows = {
        {"左上", "top-left"}, {"右上", "top-right"}, {"左下", "bottom-left"}, {"右下", "bottom-right"}, {"居中", "center"}};
    return rows;
}

// The text read as a whole number (surrounding blanks allowed), as the preview needs it.
int whole_number(const std::string& raw, const char* what) {
    const std::string t = text::trim(raw);
    int n = 0;
    const char* first = t.data();
    // from_chars does not accept a leading plus sign, so it is stepped over by hand; a minus sign
    // is read by from_chars itself.
    if (!t.empty() && t.front() == '+') ++first;
    auto [end, ec] = std::from_chars(first, t.data() + t.size(), n);
    // The whole text must be used up: " 12 " gives 12, while "12px" stops early and throws. An
    // empty text and a number too large for int throw as well.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size())
        throw std::invalid_argument(std::string(what) + "不是整数: '" + raw + "'");
    return n;
}

// One colour channel, or nothing when the text is not a whole number from 0 to 255. It swallows
// the exception because a half-typed number is normal while editing.
std::optional<int> component(const std::string& raw) {
    try {
        const int n = whole_number(raw, "");
        if (n < 0 || n > 255) return std::nullopt;
        return n;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QComboBox* bound_combo(QWidget* parent, const SettingVarPtr& var, const std::string& setting,
                       const std::vector<std::string>& items, int chars) {
    auto* combo = new app::LazyPopupComboBox(parent);
    combo->setObjectName(qs(setting));
    combo->setFont(ui_font(9));
    for (const auto& item : items) combo->addItem(qs(item));
    // The font is set before this, since the width is measured in characters of the combo box.
    combo->setFixedWidth(char_width(combo, chars) + scale_px(16));
    app::bind_combo_box(combo, var);
    return combo;
}

}  // namespace

// ------------------------------------------------------------------------------ rules

WatermarkPreview render_watermark_preview(const std::string& text, const std::string& position_label,
                                          const std::string& r, const std::string& g, const std::string& b,
                                          double opacity, const std::string& font_size,
                                          const std::string& weight_label) {
    // Errors are thrown inside the block and turned into text at the end, so the caller gets
    // either an image or a message.
    WatermarkPreview out;
    try {
        // A blank watermark shows placeholder text. A text that is not blank is used as it is,
        // with its surrounding blanks.
        const std::string shown = text::trim(text).empty() ? std::string("水印预览") : text;
        const int red = whole_number(r, "颜色R");
        const int green = whole_number(g, "颜色G");
        const int blue = whole_number(b, "颜色B");
        // A blank size means 30, but a blank colour channel is an error, because whole_number
        // rejects empty text.
        const int size = text::trim(font_size).empty() ? 30 : whole_number(font_size, "字体大小");
        if (size <= 0) throw std::invalid_argument("字体大小必须大于0: " + font_size);
        // Stays empty when the label matches no row. That also serves as a flag below: the plan is
        // then made for the bottom-right, and its coordinates are set aside for the fixed point.
        std::string position;
        for (const auto& [label, code] : watermark_positions())
            if (label == position_label) position = code;

        std::string why;
        auto plan = services::plan_watermark(kPreviewW, kPreviewH, shown, position.empty() ? "bottom-right" : position,
                                             size, weight_label == "粗体" ? "bold" : "normal",
                                             services::default_treatment_fonts(), &why);
        // The planner's reason becomes the exception text and so reaches the preview label.
        if (!plan) throw std::runtime_error(why);
        // Any other position puts the text box at (290, 190).
        const int x = position.empty() ? kPreviewW - 10 : plan->x;
        const int y = position.empty() ? kPreviewH - 10 : plan->y;

        QImage image(kPreviewW, kPreviewH, QImage::Format_RGB32);
        image.fill(Qt::white);
        const QFont font = plan->font.font(size);
        QPainterPath path;
        // addText places the baseline at the given height. Moving it down by the ascent makes the
        // origin the top-left corner of the text box, which is what x and y refer to.
        path.addText(QPointF(0, QFontMetricsF(font).ascent()), font, QString::fromStdString(shown));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.translate(x, y);
        p.setPen(Qt::NoPen);
        // The fraction is cut, not rounded: 0.7 gives 178. Clamping keeps an opacity outside 0..1
        // within what QColor accepts.
        const int alpha = std::clamp(static_cast<int>(255 * opacity), 0, 255);
        // Channels out of range are clamped here, so 300 is drawn as 255; update_color_preview
        // instead ignores such a value and leaves the swatch alone.
        p.fillPath(path, QColor(std::clamp(red, 0, 255), std::clamp(green, 0, 255), std::clamp(blue, 0, 255), alpha));
        // Painting is ended before the image is handed out, so that no painter is still active on
        // it when it is copied.
        p.end();
        out.image = image;
    } catch (const std::exception& e) {
        // Clears the image in case of failure, so that error and image are not both set.
        out.image = QImage();
        out.error = e.what();
    }
    return out;
}

// ------------------------------------------------------------------------------ the page

ImagePage::ImagePage(PagesContext& context, QObject* parent) : QObject(parent), ctx_(context) {
    setObjectName(QStringLiteral("image_page"));
    // Held as a function so that the folder can be replaced and is looked up when the picker
    // opens.
    border_preset_dir = [] { return config::main_image_border_preset_dir(); };
}

// Fetches a setting of this mode, with the default for one that does not exist yet. Where a
// setting is requested from several places, the first request decides the default, so give the
// same one in each.
SettingVarPtr ImagePage::str(const std::string& mode, std::string_view base, std::string_view default_value) {
    return mode_string_var(ctx_.model, base, mode, default_value);
}

SettingVarPtr ImagePage::flag(const std::string& mode, std::string_view base, bool default_value) {
    return mode_bool_var(ctx_.model, base, mode, default_value);
}

// Reads without creating: a setting that does not exist gives an empty string.
std::string ImagePage::text_of(const std::string& mode, std::string_view base) {
    auto var = ctx_.model.vars.find(mode_key(base, mode));
    return var ? var->text() : std::string();
}

QCheckBox* ImagePage::switch_box(QWidget* parent, const std::string& mode, std::string_view base,
                                 const std::string& text, bool default_value, std::function<void()> on_click) {
    QCheckBox* box = app::ui_checkbutton(parent, text, flag(mode, base, default_value), std::move(on_click));
    box->setObjectName(qs(mode_key(base, mode)));
    column_of(parent)->addWidget(box);
    return box;
}

// Replaces the grey note's colour with a darker one and limits its width, given in unscaled
// pixels.
QLabel* ImagePage::dim_note(QWidget* frame, std::string_view text, int size, int max_width) {
    QLabel* note = grey_note(frame, text, size);
    note->setStyleSheet(QStringLiteral("color: #555555;"));
    note->setMaximumWidth(scale_px(max_width));
    return note;
}

// One row with a label, a path entry and a browse button. The two output pointers are optional;
// callers use them to hide the row or to enable the button together with other widgets.
QLineEdit* ImagePage::path_row(QWidget* parent, const std::string& mode, std::string_view base,
                               const std::string& label, const std::string& button_text, const std::string& title,
                               std::vector<app::FileFilter> filters, int chars, std::function<void()> after,
                               QWidget** row_widget, QPushButton** button_out) {
    QHBoxLayout* row = add_row(parent, row_widget);
    SettingVarPtr var = str(mode, base);
    QLineEdit* entry = add_labeled_entry(row, label, var, mode_key(base, mode), chars);
    QPushButton* button = make_button(row->parentWidget(), button_text);
    button->setObjectName(qs(mode_key(base, mode) + "_browse"));
    row->addWidget(button);
    row->addStretch(1);
    // The click handler holds a weak reference, so an open page does not keep the variable alive
    // by way of this connection.
    std::weak_ptr<app::SettingVar> weak = var;
    connect(button, &QPushButton::clicked, this, [this, weak, title, filters, after] {
        auto chosen = ctx_.prompter.choose_open_file(title, filters);
        auto v = weak.lock();
        // A cancelled dialog, an empty choice or a variable that is gone changes nothing, and the
        // follow-up action is not run either.
        if (!chosen || chosen->empty() || !v) return;
        v->set_text(*chosen);
        // Runs after the path has been stored, so the follow-up sees the new value.
        if (after) after();
    });
    if (button_out) *button_out = button;
    return entry;
}

void ImagePage::create_image_processing_config_tab(QTabWidget& notebook, const std::string& mode) {
    ModeUi& ui = ui_[mode];
    QWidget* page = add_settings_page(notebook, "create_image_processing_config_tab", mode, ctx_.router);
    ui.content = page;
    // The later sections follow the four-grid switch, so it exists before them.
    SettingVarPtr grid = flag(mode, "grid_processing_enabled", true);

    // The sections appear on the page in the order of these calls, because each one appends to the
    // same column.
    build_watermark_section(page, mode);
    build_ai_section(page, mode);
    build_translation_section(page, mode);
    build_sku_variant_section(page, mode);
    build_detail_section(page, mode);
    build_head_tail_frame(page, mode);
    build_grid_and_fixed_sections(page, mode);
    build_canvas_section(page, mode);
    build_video_and_pdf_sections(page, mode);

    QLabel* note = grey_note(page,
                             "💡 说明：\n"
                             "   • 所有图片处理：会对所有主图添加水印，处理完成后上传图床\n"
                             "   • 四宫格处理：仅对四宫格图片进行特殊处理（抠图、数字雨等）\n"
                             "   • 主图统一尺寸：留白居中、铺满裁切或自适应拉伸；可选 PNG 边框叠于顶层\n"
                             "   • 图片处理完成后会自动上传到图床，返回新的图片链接\n"
                             "   • 主图视频：预设1～3 对应程序内 BGM1～3；勾选后由阶段内步骤上传商品视频\n"
                             "   • 产品说明书：可在上方指定本地 PDF；留空则运行时自动生成",
                             9);
    note->setObjectName(qs(mode + "__image_page_note"));
    note->setAlignment(Qt::AlignLeft);

    // Run after the sections exist: the preview needs its label and settings, and the border
    // controls get their first enabled state from this call.
    update_watermark_preview(mode);
    _sync_unify_border_ui(mode);
}

// ------------------------------------------------------------------------------ watermark

void ImagePage::build_watermark_section(QWidget* page, const std::string& mode) {
    ModeUi& ui = ui_[mode];
    section_heading(page, "所有图片处理（水印）");
    SettingVarPtr enabled = flag(mode, "watermark_enabled", false);
    // The handler reads the variable, not the box, and holds a shared pointer to it, so the
    // variable outlives this function.
    QCheckBox* sw = app::ui_checkbutton(page, "启用水印处理", enabled, [this, mode, enabled] {
        toggle_watermark_options(mode, enabled->flag());
    });
    sw->setObjectName(qs(mode_key("watermark_enabled", mode)));
    column_of(page)->addWidget(sw);

    QGroupBox* frame = titled_frame(page, "水印设置");
    ui.watermark_frame = frame;
    QHBoxLayout* row = add_row(frame);
    add_labeled_entry(row, "水印内容:", str(mode, "watermark_text"), mode_key("watermark_text", mode), 30);
    row->addStretch(1);

    row = add_row(frame);
    row->addWidget(plain_label(row->parentWidget(), "水印位置:", 9, true));
    std::vector<std::string> positions;
    for (const auto& [label, code] : watermark_positions()) positions.push_back(label);
    row->addWidget(bound_combo(row->parentWidget(), str(mode, "watermark_position", "右下"),
                               mode_key("watermark_position", mode), positions, 27));
    row->addStretch(1);

    // The colour has no entry fields, so its three variables are created here, white by default.
    // Without this they would first be requested further down with an empty default, and the
    // preview would report that the channel is not a whole number.
    for (const char* base : {"watermark_r", "watermark_g", "watermark_b"}) str(mode, base, "255");
    row = add_row(frame);
    row->addWidget(plain_label(row->parentWidget(), "水印颜色:", 9, true));
    auto* swatch = new QLabel(row->parentWidget());
    swatch->setObjectName(qs(mode + "__watermark_color_swatch"));
    swatch->setFixedSize(char_width(swatch, 3), scale_px(20));
    swatch->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    swatch->setLineWidth(2);
    swatch->setAutoFillBackground(true);
    swatch->setStyleSheet(QStringLiteral("background: #FFFFFF;"));
    ui.swatch = swatch;
    row->addWidget(swatch);
    QPushButton* pick = make_button(row->parentWidget(), "选择颜色");
    pick->setObjectName(qs(mode + "__watermark_choose_color"));
    connect(pick, &QPushButton::clicked, this, [this, mode] { choose_watermark_color(mode); });
    row->addWidget(pick);
    row->addStretch(1);

    row = add_row(frame);
    row->addWidget(plain_label(row->parentWidget(), "透明度:", 9, true));
    auto* slider = new QSlider(Qt::Horizontal, row->parentWidget());
    slider->setObjectName(qs(mode_key("watermark_opacity", mode)));
    slider->setFixedWidth(scale_px(200));
    SettingVarPtr opacity = ctx_.model.get_double_var(mode_key("watermark_opacity", mode), 0.7);
    // The range 0 to 1 is split into 100 steps, so slider position 70 stands for 0.70. The label
    // below divides by the same 100; change both together.
    app::bind_slider(slider, opacity, 0.0, 1.0, 100);
    row->addWidget(slider);
    auto* value = plain_label(row->parentWidget(), "", 9);
    value->setObjectName(qs(mode_key("watermark_opacity", mode) + "_value"));
    row->addWidget(value);
    row->addWidget(grey_label(row->parentWidget(), "(0=完全透明, 1=不透明)"));
    row->addStretch(1);
    // Guarded pointers, because the function object holds no ownership of the two widgets.
    auto show_value = [value = QPointer<QLabel>(value), slider = QPointer<QSlider>(slider)] {
        if (value && slider) value->setText(QString::number(slider->value() / 100.0, 'f', 2));
    };
    connect(slider, &QSlider::valueChanged, value, show_value);
    // The signal fires on a change only, so the first text is set by hand.
    show_value();

    row = add_row(frame);
    add_labeled_entry(row, "字体大小:", str(mode, "watermark_font_size", "30"), mode_key("watermark_font_size", mode), 10);
    row->addWidget(plain_label(row->parentWidget(), "像素", 9));
    row->addStretch(1);

    row = add_row(frame);
    row->addWidget(plain_label(row->parentWidget(), "字体粗细:", 9, true));
    row->addWidget(bound_combo(row->parentWidget(), str(mode, "watermark_font_weight", "普通"),
                               mode_key("watermark_font_weight", mode), {"普通", "粗体"}, 27));
    row->addStretch(1);

    QGroupBox* preview_frame = titled_frame(frame, "水印预览");
    auto* preview = new QLabel(preview_frame);
    preview->setObjectName(qs(mode + "__watermark_preview"));
    // Four pixels more than the image each way: the frame line is 2 wide on both sides, and the
    // 300 x 200 picture fits inside it unscaled.
    preview->setFixedSize(kPreviewW + 4, kPreviewH + 4);
    preview->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    preview->setLineWidth(2);
    preview->setAlignment(Qt::AlignCenter);
    preview->setStyleSheet(QStringLiteral("background: #F0F0F0;"));
    column_of(preview_frame)->addWidget(preview);
    ui.preview = preview;

    // The watchers are tied to the widget they refresh, and they cover each value that
    // render_watermark_preview takes.
    for (const char* base : {"watermark_text", "watermark_position", "watermark_font_size", "watermark_font_weight"})
        watch(str(mode, base), preview, [this, mode] { update_watermark_preview(mode); });
    watch(opacity, preview, [this, mode] { update_watermark_preview(mode); });
    // Each channel is watched twice: once for the picture, once for the swatch.
    for (const char* base : {"watermark_r", "watermark_g", "watermark_b"}) {
        watch(str(mode, base), preview, [this, mode] { update_watermark_preview(mode); });
        watch(str(mode, base), swatch, [this, mode] { update_color_preview(mode); });
    }
    // Gives the swatch the stored colour in place of the white it was created with.
    update_color_preview(mode);
}

// Affects visibility only; the watermark settings keep their values. A mode whose page has not
// been built has no frame, and the call then does nothing.
void ImagePage::toggle_watermark_options(const std::string& mode, bool enabled) {
    if (auto* frame = ui_[mode].watermark_frame.data()) frame->setVisible(enabled);
}

void ImagePage::toggle_grid_options(const std::string& mode, bool enabled) {
    if (auto* frame = ui_[mode].grid_frame.data()) frame->setVisible(enabled);
}

void ImagePage::update_watermark_preview(const std::string& mode) {
    QLabel* label = ui_[mode].preview.data();
    if (!label) return;
    auto opacity = ctx_.model.vars.find(mode_key("watermark_opacity", mode));
    double o = 0.7;
    if (opacity) {
        try {
            // The variable may hold a number or text, for example after loading a file. Text that
            // does not start with a number throws, and 0.7 is used instead.
            o = opacity->is_number() ? opacity->value().get<double>() : std::stod(opacity->text());
        } catch (const std::exception&) {
            o = 0.7;
        }
    }
    WatermarkPreview p = render_watermark_preview(
        text_of(mode, "watermark_text"), text_of(mode, "watermark_position"), text_of(mode, "watermark_r"),
        text_of(mode, "watermark_g"), text_of(mode, "watermark_b"), o, text_of(mode, "watermark_font_size"),
        text_of(mode, "watermark_font_weight"));
    if (!p.error.empty()) {
        // The old picture is removed before the message is shown in red, since the label shows
        // either a picture or a text.
        label->setPixmap(QPixmap());
        label->setStyleSheet(QStringLiteral("background: #F0F0F0; color: red;"));
        label->setText(qs("预览错误: " + p.error));
        return;
    }
    label->setText(QString());
    // Takes back the red text colour that an earlier error may have left.
    label->setStyleSheet(QStringLiteral("background: #F0F0F0;"));
    label->setPixmap(QPixmap::fromImage(p.image));
}

void ImagePage::update_color_preview(const std::string& mode) {
    ModeUi& ui = ui_[mode];
    auto r = component(text_of(mode, "watermark_r"));
    auto g = component(text_of(mode, "watermark_g"));
    auto b = component(text_of(mode, "watermark_b"));
    if (!r || !g || !b || !ui.swatch) return;  // keeps its last colour
    // Remembered as a valid colour, from which the colour chooser starts next time.
    ui.swatch_colour = {*r, *g, *b};
    // One "#", six digits and the terminator. The channels are known to be 0..255, so each takes
    // two digits: 255, 0, 128 gives "#ff0080".
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", *r, *g, *b);
    ui.swatch->setStyleSheet(QStringLiteral("background: %1;").arg(QLatin1String(hex)));
    ui.swatch->setToolTip(QLatin1String(hex));
}

void ImagePage::choose_watermark_color(const std::string& mode) {
    // Components that are not a colour start the chooser from the swatch's last colour.
    auto chosen = ctx_.prompter.choose_color("选择水印颜色", ui_[mode].swatch_colour);
    // Cancelling leaves the three settings as they were.
    if (!chosen) return;
    // The channels are separate settings, so between these writes a watcher may see a mix of old
    // and new values; the last write leaves the final colour.
    str(mode, "watermark_r")->set_text(std::to_string(chosen->r));
    str(mode, "watermark_g")->set_text(std::to_string(chosen->g));
    str(mode, "watermark_b")->set_text(std::to_string(chosen->b));
}

// ------------------------------------------------------------------------------ grid, fixed images

void ImagePage::build_grid_and_fixed_sections(QWidget* page, const std::string& mode) {
    ModeUi& ui = ui_[mode];
    section_heading(page, "四宫格图片处理");
    SettingVarPtr grid = flag(mode, "grid_processing_enabled", true);
    QCheckBox* sw = app::ui_checkbutton(page, "启用四宫格（拼图作为第1张主图/首图；关闭则只采集主图、不生成拼图）", grid,
                                        [this, mode, grid] { toggle_grid_options(mode, grid->flag()); });
    sw->setObjectName(qs(mode_key("grid_processing_enabled", mode)));
    column_of(page)->addWidget(sw);

    QGroupBox* frame = titled_frame(page, "四宫格设置");
    ui.grid_frame = frame;
    switch_box(frame, mode, "grid_digital_rain", "添加数字雨效果", false);
    // Captures by reference, as it is used only while this function runs. The label updater inside
    // it lives longer and therefore copies its values.
    auto slider_row = [&](const char* base, const char* label, double low, double high, double def, int steps,
                          const char* hint) {
        QHBoxLayout* row = add_row(frame);
        row->addWidget(plain_label(row->parentWidget(), label, 9, true));
        auto* slider = new QSlider(Qt::Horizontal, row->parentWidget());
        slider->setObjectName(qs(mode_key(base, mode)));
        slider->setFixedWidth(scale_px(150));
        app::bind_slider(slider, ctx_.model.get_double_var(mode_key(base, mode), def), low, high, steps);
        row->addWidget(slider);
        auto* value = plain_label(row->parentWidget(), "", 9);
        value->setObjectName(qs(mode_key(base, mode) + "_value"));
        row->addWidget(value);
        if (hint) row->addWidget(grey_label(row->parentWidget(), hint));
        row->addStretch(1);
        auto show = [value = QPointer<QLabel>(value), slider = QPointer<QSlider>(slider), low, high, steps] {
            if (value && slider)
                value->setText(QString::number(low + slider->value() * (high - low) / steps, 'f', 2));
        };
        connect(slider, &QSlider::valueChanged, value, show);
        show();
    };
    slider_row("grid_rain_density", "密集程度:", 0.01, 0.5, 0.1, 49, nullptr);
    slider_row("grid_rain_opacity", "透明度:", 0.0, 1.0, 0.3, 100, "(0=完全透明, 1=不透明)");

    section_heading(page, "插入固定图片");
    grey_note(page,
              "💡 说明：固定图片按槽位写入主图列表——若该位置已有采集主图则替换，若主图不足则追加或扩展到对应槽位（如仅3张主图时设置图片5仍会插入）",
              9);
    QGroupBox* fixed = titled_frame(page, "固定图片设置");
    for (int i = 1; i <= 6; ++i) {
        QWidget* row_widget = nullptr;
        const std::string n = std::to_string(i);
        path_row(fixed, mode, "fixed_image_" + n, "图片" + n + ":", "📁 选择", "选择图片" + n,
                 {{"图片文件", "*.jpg *.jpeg *.png *.gif *.bmp"}, {"所有文件", "*.*"}}, 20, {}, &row_widget);
        // Only the sixth row is remembered, because it alone is shown or hidden with the four-grid
        // switch.
        if (i == 6) ui.fixed6_row = row_widget;
    }
    watch(grid, fixed, [this, mode] { _sync_fixed6_row(mode); });
    // Sets the first state; the watch above takes care of later changes.
    _sync_fixed6_row(mode);
}

// With the four-grid on, the sixth image row and the matching background control are hidden. Their
// settings are not cleared, so a path entered earlier comes back when the four-grid is turned off.
// Either pointer may be empty, hence the checks.
void ImagePage::_sync_fixed6_row(const std::string& mode) {
    ModeUi& ui = ui_[mode];
    const bool grid_on = flag(mode, "grid_processing_enabled", true)->flag();
    if (ui.fixed6_row) ui.fixed6_row->setVisible(!grid_on);
    if (ui.bg_image6) ui.bg_image6->setVisible(!grid_on);
}

// ------------------------------------------------------------------------------ unified canvas

void ImagePage::build_canvas_section(QWidget* page, const std::string& mode) {
    ModeUi& ui = ui_[mode];
    section_heading(page, "主图统一尺寸");
    auto* body = new QWidget(page);
    column_of(body)->setContentsMargins(scale_px(16), 0, 0, 0);
    column_of(page)->addWidget(body);

    // Carries no click handler: the dependent widgets follow the variable through the watches at
    // the end, so a change made by code counts as well.
    SettingVarPtr unify = flag(mode, "unify_main_image_enabled", false);
    QCheckBox* sw = app::ui_checkbutton(body, "启用主图统一尺寸（缩放方式 → 水印；可选 PNG 边框叠顶）", unify);
    sw->setObjectName(qs(mode_key("unify_main_image_enabled", mode)));
    column_of(body)->addWidget(sw);

    QHBoxLayout* row = add_row(body);
    add_labeled_entry(row, "目标宽(px):", str(mode, "unify_main_image_width", "1000"),
                      mode_key("unify_main_image_width", mode), 8);
    add_labeled_entry(row, "高(px):", str(mode, "unify_main_image_height", "1000"),
                      mode_key("unify_main_image_height", mode), 8);
    row->addWidget(plain_label(row->parentWidget(), "缩放方式:", 9, true));
    row->addWidget(bound_combo(row->parentWidget(), str(mode, "unify_main_image_fit", "自适应拉伸"),
                               mode_key("unify_main_image_fit", mode), {"留白居中", "铺满裁切", "自适应拉伸"}, 14));
    row->addStretch(1);

    SettingVarPtr border = flag(mode, "unify_main_image_border_enabled", false);
    row = add_row(body);
    QCheckBox* border_check =
        app::ui_checkbutton(row->parentWidget(), "启用 PNG 边框（与目标宽高一致自适应拉伸，叠于顶层）", border);
    border_check->setObjectName(qs(mode_key("unify_main_image_border_enabled", mode)));
    row->addWidget(border_check);
    ui.border_check = border_check;
    QPushButton* presets = make_button(row->parentWidget(), "使用示例边框");
    presets->setObjectName(qs(mode + "__unify_main_image_border_presets"));
    connect(presets, &QPushButton::clicked, this, [this, mode] { _show_main_image_border_presets(mode); });
    row->addWidget(presets);
    row->addStretch(1);

    QPushButton* browse = nullptr;
    QLineEdit* entry = path_row(body, mode, "unify_main_image_border_path", "边框 PNG:", "浏览…", "选择 PNG 边框",
                                {{"PNG 图片", "*.png"}, {"所有文件", "*.*"}}, 20,
                                [this, mode] { flag(mode, "unify_main_image_border_enabled")->set_flag(true); }, nullptr,
                                &browse);
    // These three are enabled and disabled as a group by _sync_unify_border_ui.
    ui.border_widgets = {entry, browse, presets};
    grey_note(body, "（可上传自有 PNG 边框，或点「使用示例边框」在缩略图中选择）", 8);

    // Both switches are watched because the border controls depend on the two together.
    watch(unify, body, [this, mode] { _sync_unify_border_ui(mode); });
    watch(border, body, [this, mode] { _sync_unify_border_ui(mode); });
}

// The border box follows the size switch, and the path controls need both switches on. With the
// size switch off and the border on, everything here is disabled, but the border setting keeps its
// value and applies again once the size switch returns.
void ImagePage::_sync_unify_border_ui(const std::string& mode) {
    ModeUi& ui = ui_[mode];
    const bool unify = flag(mode, "unify_main_image_enabled")->flag();
    const bool border = flag(mode, "unify_main_image_border_enabled")->flag();
    if (ui.border_check) ui.border_check->setEnabled(unify);
    for (auto& w : ui.border_widgets)
        if (w) w->setEnabled(unify && border);
}

void ImagePage::_show_main_image_border_presets(const std::string& mode) {
    // The replaceable function may have been set empty; calling it then would throw, so the
    // configured folder is used directly.
    const fs::path dir = border_preset_dir ? border_preset_dir() : config::main_image_border_preset_dir();
    std::error_code ec;
    // The error_code form reports an unreadable or missing folder as false instead of throwing.
    if (!fs::is_directory(dir, ec)) {
        ctx_.prompter.show_warning("提示", "未找到示例边框目录：\n" + dir.string());
        return;
    }
    // Lives on the stack and owns its cells, so they go away on return. The handlers may refer to
    // it because exec blocks until it is closed.
    QDialog dialog(ctx_.dialog_parent);
    dialog.setObjectName(QStringLiteral("border_presets_dialog"));
    dialog.setWindowTitle(QStringLiteral("选择示例 PNG 边框"));
    dialog.setModal(true);
    auto* column = new QVBoxLayout(&dialog);
    column->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
    column->addWidget(plain_label(&dialog, "点击缩略图选用（边框将拉伸至与主图统一尺寸一致，叠于顶层）", 9));
    auto* grid = new QGridLayout();
    column->addLayout(grid);

    int shown = 0;
    for (const auto& preset : config::MAIN_IMAGE_BORDER_PRESETS) {
        const fs::path file = dir / std::string(preset.file);
        // A preset whose file is absent is skipped without counting it, so the grid has no gaps.
        if (!fs::is_regular_file(file, ec)) continue;
        auto* cell = new QWidget(&dialog);
        cell->setObjectName(qs("border_preset_" + std::string(preset.id)));
        auto* cell_column = new QVBoxLayout(cell);
        cell_column->setContentsMargins(0, 0, 0, 0);
        QPushButton* button = nullptr;
        QImage image;
        // Converted to a format with an alpha channel, so the transparent middle of a border
        // survives scaling.
        if (auto opened = services::open_image(file)) image = opened->convertToFormat(QImage::Format_RGBA8888);
        if (!image.isNull()) {
            // Fits the picture into 120 x 120 and never enlarges it, as the factor is capped at 1
            // below. Example: 1000 x 500 gives 0.12 and a thumbnail of 120 x 60; a 60 x 60 picture
            // stays as it is.
            const double scale = std::min(120.0 / image.width(), 120.0 / image.height());
            // At least one pixel: a 2000 x 10 picture would otherwise get a height of 0.6, cut to
            // 0.
            const int w = std::max(1, static_cast<int>(image.width() * std::min(1.0, scale)));
            const int h = std::max(1, static_cast<int>(image.height() * std::min(1.0, scale)));
            const QImage thumb = services::resize_lanczos(image, w, h);
            button = new QPushButton(cell);
            button->setIcon(QPixmap::fromImage(thumb));
            button->setIconSize(thumb.size());
        } else {
            // A file that cannot be decoded still gets a button, so it can be chosen without a
            // thumbnail.
            QLabel* failed = plain_label(cell, "预览失败", 9);
            failed->setStyleSheet(QStringLiteral("color: red;"));
            cell_column->addWidget(failed);
            button = make_button(cell, "选用");
        }
        button->setObjectName(QStringLiteral("choose"));
        button->setCursor(Qt::PointingHandCursor);
        cell_column->addWidget(button);
        cell_column->addWidget(plain_label(cell, preset.label, 8));
        // The stored path is absolute, so it does not depend on the working directory of a later
        // run.
        const std::string absolute = fs::absolute(file, ec).string();
        connect(button, &QPushButton::clicked, &dialog, [this, mode, absolute, &dialog] {
            // Does what the browse button does: stores the path, then turns the border on. Closing
            // the dialog any other way changes neither.
            str(mode, "unify_main_image_border_path")->set_text(absolute);
            flag(mode, "unify_main_image_border_enabled")->set_flag(true);
            dialog.accept();
        });
        // Three cells to a row: the fifth one shown has index 4 and goes to row 1, column 1.
        grid->addWidget(cell, shown / 3, shown % 3);
        ++shown;
    }
    // No file was found, so the warning replaces the dialog, which has not been shown yet.
    if (shown == 0) {
        ctx_.prompter.show_warning("提示", "示例边框文件缺失，请检查 assets/main_image_borders");
        return;
    }
    QPushButton* close = make_button(&dialog, "关闭");
    close->setObjectName(QStringLiteral("close"));
    connect(close, &QPushButton::clicked, &dialog, &QDialog::reject);
    column->addWidget(close);
    dialog.exec();
}

// ------------------------------------------------------------------------------ video, PDF

void ImagePage::build_video_and_pdf_sections(QWidget* page, const std::string& mode) {
    section_heading(page, "主图视频（MP4）（如需使用请联系管理员下载插件）", false);
    switch_box(page, mode, "generate_image_video_enabled", "生成主图视频", false);
    QHBoxLayout* row = add_row(page);
    row->addWidget(plain_label(row->parentWidget(), "已有商品视频时:", 9));
    radio_choices(row, str(mode, "main_slide_video_mode", "replace"), mode_key("main_slide_video_mode", mode),
                  {{"replace", "替换原视频"}, {"skip_if_exists", "有原视频不处理"}});
    row->addStretch(1);
    QLabel* hint = grey_note(page, "「有原视频不处理」：检测到商品视频区已有视频时，跳过生成 MP4 及上传等全部主图视频步骤。", 8);
    hint->setMaximumWidth(scale_px(720));

    SettingVarPtr bgm = str(mode, "image_video_bgm_mode", "预设1");
    row = add_row(page);
    row->addWidget(plain_label(row->parentWidget(), "背景音乐:", 9, true));
    const std::vector<std::string> labels = {"预设1", "预设2", "预设3", "自选MP3"};
    QComboBox* combo = bound_combo(row->parentWidget(), bgm, mode_key("image_video_bgm_mode", mode), labels, 12);
    row->addWidget(combo);
    row->addWidget(grey_label(row->parentWidget(), "（自选 MP3：取前 12 秒，短于则循环至满 12 秒）"));
    row->addStretch(1);
    // A stored music value in its coded form shows as its label.
    auto show_label = [bgm = std::weak_ptr<app::SettingVar>(bgm), labels] {
        auto v = bgm.lock();
        if (!v) return;
        const std::string t = v->text();
        // A value that is already one of the labels needs no change. This also ends the chain when
        // the write below makes the watcher run again.
        if (std::find(labels.begin(), labels.end(), t) != labels.end()) return;
        const std::string label = app::_bgm_combo_label_from_saved(t);
        // Written only when the conversion changes the text; writing an unchanged value could call
        // this watcher over and over.
        if (label != t) v->set_text(label);
    };
    watch(bgm, combo, show_label);
    // Converts the value that is already stored; the watch covers values loaded later.
    show_label();
    path_row(page, mode, "image_video_bgm_custom_path", "自选 MP3 路径:", "浏览…", "选择背景音乐 MP3",
             {{"MP3 音频", "*.mp3"}, {"音频", "*.mp3 *.wav"}, {"所有文件", "*.*"}}, 20,
             [bgm] { bgm->set_text("自选MP3"); });

    section_heading(page, "产品说明书 PDF");
    // One setting with the advanced page's optional-step box: both bind the same variable.
    QCheckBox* pdf = app::ui_checkbutton(page, "启用产品说明书 PDF 上传（阶段内「产品说明书PDF上传」步骤）",
                                         flag(mode, "adv_opt_product_spec_pdf", true));
    // The suffix keeps this box's object name apart from the box on the advanced page, which uses
    // the plain setting name.
    pdf->setObjectName(qs(mode_key("adv_opt_product_spec_pdf", mode) + "_image_page"));
    column_of(page)->addWidget(pdf);
    path_row(page, mode, "product_spec_manual_pdf_path", "本地 PDF:", "📁 选择", "选择产品说明书 PDF",
             {{"PDF 文件", "*.pdf"}, {"所有文件", "*.*"}});
    dim_note(page, "留空：自动提取产品属性 → DeepSeek 生成英文说明书 → 生成 PDF → 上传图床并填入。"
                                 "填写本地 PDF 后：仅上传该文件到图床并填入说明页，不再自动生成。", 8, 720);
}

}  // namespace quorrel::settings_pages
