#pragma once
// Every mode's "🖼️ 图片处理" page: watermark with its live preview, AI background replacement,
// image translation, SKU variant images, the detail page with its OCR keyword chips and custom
// content, head and tail content, the four-grid, fixed images, the unified canvas with its PNG
// border (own file or preset), the slide video and the specification PDF.
//
// Every setting is the mode's own ("<mode>__<base>"). Widgets follow their variables, so a load
// redraws them by itself; the views that are not bound to one setting (the multi-line boxes,
// the keyword chips, the slot channel combos, the detail and channel layouts) are redrawn by the
// refreshers the page gives to the window's hooks. The watermark preview draws with the image
// processor's own font choice and text placement; the prompt preview with the run's prompt
// rules. UI thread only.
#include "app/prompter.h"
#include "settings_pages/keyword_tags.h"
#include "settings_pages/page_widgets.h"
#include "settings_pages/pages_context.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace quorrel::settings_pages {


// ---- Rules of the page, free of widgets ----

// The watermark preview of the page's settings: a 300 x 200 picture, or the error text when a
// colour component or the size is not a whole number (a blank size draws at 30; a blank text
// draws "水印预览").
struct WatermarkPreview {
    QImage image;
    std::string error;
};
WatermarkPreview render_watermark_preview(const std::string& text, const std::string& position_label,
                                          const std::string& r, const std::string& g, const std::string& b,
                                          double opacity, const std::string& font_size,
                                          const std::string& weight_label);

// The slot's prompt as the preview shows it, the title written as {产品标题}.
std::string compose_slot_prompt_preview(const std::string& style, const std::string& general, const std::string& own,
                                        bool use_title);

// The default channel as the page stores it (the page's normalisation of older channel words).
std::string coerce_bg_channel(const std::string& value, bool gemini_enabled);

// A stored keyword text cut into words: at runs of , ， ; ； line breaks and |, trimmed, blanks
// dropped, the first form of words equal ignoring case kept, in order.
std::vector<std::string> split_keyword_text(const std::string& text);

// ---- The page ----

class ImagePage : public QObject {
    Q_OBJECT
public:
    explicit ImagePage(PagesContext& context, QObject* parent = nullptr);

    // The folder of the preset borders; the program's preset folder unless set (tests).
    std::function<std::filesystem::path()> border_preset_dir;

    // Adds the mode's page to the notebook and registers its views and refreshers.
    void create_image_processing_config_tab(QTabWidget& notebook, const std::string& mode);

    // Post-load redraws of every built mode.
    void _refresh_detail_custom_text();
    void _refresh_detail_ocr_keyword_tags();
    void _refresh_detail_head_tail_text();

    // Actions of the page's buttons (also reachable for tests).
    void update_watermark_preview(const std::string& mode);
    void choose_watermark_color(const std::string& mode);
    void _show_main_image_border_presets(const std::string& mode);
    void browse_detail_custom_image(const std::string& mode);
    void toggle_watermark_options(const std::string& mode, bool enabled);
    void toggle_grid_options(const std::string& mode, bool enabled);

private:
    struct ModeUi {
        QPointer<QWidget> content;
        QPointer<QGroupBox> watermark_frame;
        QPointer<QGroupBox> grid_frame;
        QPointer<QLabel> preview;
        QPointer<QLabel> swatch;
        app::RgbColor swatch_colour;
        QPointer<QWidget> fixed6_row;
        QPointer<QCheckBox> bg_image6;
        QPointer<QCheckBox> border_check;
        std::vector<QPointer<QWidget>> border_widgets;
        // AI
        std::vector<QPointer<QWidget>> ai_widgets;
        QPointer<QWidget> whitebg_row;
        QPointer<QLabel> ai_hint;
        QPointer<QLabel> prompt_preview;
        QPointer<QLabel> global_prompt_label;
        // detail
        std::map<std::string, QPointer<QRadioButton>> detail_radios;
        QPointer<QWidget> custom_frame;
        QPointer<QPlainTextEdit> custom_content;
        QPointer<QPlainTextEdit> custom_images;
        QPointer<QPlainTextEdit> head_text;
        QPointer<QPlainTextEdit> tail_text;
        QPointer<KeywordTagEditor> keywords;
        // SKU variant images
        std::vector<QPointer<QWidget>> sku_widgets;
        QPointer<QWidget> sku_background_row;
        QPointer<QLabel> sku_warning;
    };

    SettingVarPtr str(const std::string& mode, std::string_view base, std::string_view default_value = "");
    SettingVarPtr flag(const std::string& mode, std::string_view base, bool default_value = false);
    std::string text_of(const std::string& mode, std::string_view base);
    // A check box bound to the mode's switch, named after it, added to the parent's column.
    QCheckBox* switch_box(QWidget* parent, const std::string& mode, std::string_view base, const std::string& text,
                          bool default_value, std::function<void()> on_click = {});
    // A dark grey wrapped note (#555555) added to the frame's column.
    static QLabel* dim_note(QWidget* frame, std::string_view text, int size, int max_width);
    // A path entry with its chooser button: the chosen path is written into the setting, then
    // `after` runs.
    QLineEdit* path_row(QWidget* parent, const std::string& mode, std::string_view base, const std::string& label,
                        const std::string& button_text, const std::string& title,
                        std::vector<app::FileFilter> filters, int chars = 20, std::function<void()> after = {},
                        QWidget** row_widget = nullptr, QPushButton** button_out = nullptr);

    void build_watermark_section(QWidget* page, const std::string& mode);
    void build_ai_section(QWidget* page, const std::string& mode);
    void build_translation_section(QWidget* page, const std::string& mode);
    void build_sku_variant_section(QWidget* page, const std::string& mode);
    void build_detail_section(QWidget* page, const std::string& mode);
    void build_head_tail_frame(QWidget* page, const std::string& mode);
    void build_grid_and_fixed_sections(QWidget* page, const std::string& mode);
    void build_canvas_section(QWidget* page, const std::string& mode);
    void build_video_and_pdf_sections(QWidget* page, const std::string& mode);

    void update_color_preview(const std::string& mode);
    void _sync_fixed6_row(const std::string& mode);
    void _sync_unify_border_ui(const std::string& mode);
    void _update_prompt_display(const std::string& mode);
    void _sync_bg_channel_ui(const std::string& mode);
    void _sync_detail_optimize_sub_ui(const std::string& mode);
    void _on_detail_mode_change(const std::string& mode);
    void _sync_detail_custom_vars(const std::string& mode);
    void _sync_sku_mode_state(const std::string& mode);

    PagesContext& ctx_;
    std::map<std::string, ModeUi> ui_;
};

}  // namespace quorrel::settings_pages
