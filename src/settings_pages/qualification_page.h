#pragma once
// The fifth page of every mode, "📓 资质信息": eight main qualifications, ten secondary ones
// behind a show/hide button, the EU GPSR label drawn from a template (dialog with a preview)
// instead of supplied, and the custom qualifications with their add/edit dialog. Self mode also
// holds the switch that lets the upload turn on the page's EU qualification switch.
//
// custom_qualifications is a per-mode JSON list of {title, type ("image" or "text"), value},
// written on one line with non-ASCII kept; the dialogs store the fields trimmed and never blank.
// Text that is no JSON list shows as an empty list (edit and delete do nothing); before an add
// replaces it the user is asked and the text is backed up (confirm_replacing_unreadable_text).
//
// The GPSR preview is drawn into "smt_gpsr_preview.png" in the user's private temporary folder
// (platform/private_temp.h), never in the shared one. Boxes and the image chooser go through the
// context's prompter; the dialogs are modal over the window. UI thread only.
#include "foundation/json_util.h"
#include "settings_pages/pages_context.h"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace quorrel::settings_pages {

// The sample title of a preview whose title setting is blank.
inline constexpr const char* GPSR_PREVIEW_SAMPLE_TITLE = "Men's Quartz Steel Band Calendar Watch";
inline constexpr const char* GPSR_PREVIEW_FILE = "smt_gpsr_preview.png";
// Characters of a custom qualification's value shown in its row.
inline constexpr size_t CUSTOM_QUAL_VALUE_CHARS = 60;

// The label fields (title, origin, model, manufacturer, address, rep_name, rep_address, rep_tel,
// rep_email) from the mode's gpsr_tpl_ settings, trimmed; a blank title becomes the sample title.
Json gpsr_preview_fields(const app::SettingsModel& model, const std::string& mode);
// The value line of a custom qualification's row: "图片: " or "文本: " and the value's first 60
// characters, followed by "..." when it is longer.
std::string custom_qual_value_line(const Json& record);
// The stored list, as stored; blank text gives []; text that is no JSON list gives none.
std::optional<Json> parse_custom_qualifications(std::string_view text);

// Draws a label into the file; the path, or none with the reason.
using GpsrRenderer =
    std::function<std::optional<std::filesystem::path>(const Json& fields, const std::filesystem::path& out, std::string* error)>;

class QualificationPages : public QObject {
    Q_OBJECT
public:
    QualificationPages(PagesContext& context, QObject* parent = nullptr);

    struct SecondaryState {
        QPointer<QWidget> frame;
        QPointer<QPushButton> button;
        bool visible = false;
        bool created = false;
    };
    // Per mode key.
    std::map<std::string, SecondaryState> secondary_qual_states;
    std::map<std::string, QPointer<QWidget>> custom_qual_frames;

    // The preview's renderer (default services::render_gpsr_label) and folder (default the
    // private temporary folder).
    GpsrRenderer gpsr_renderer;
    std::function<std::optional<std::filesystem::path>(std::string* error)> preview_dir;

    void create_qualification_config_tab(QTabWidget& notebook, const std::string& mode);
    void _init_gpsr_template_vars(const std::string& mode);
    void open_gpsr_template_dialog(const std::string& mode);
    void toggle_secondary_qualifications(const std::string& mode);
    void create_secondary_qualifications(QWidget* container, const std::string& mode);

    void add_custom_qualification(const std::string& mode);
    void edit_custom_qualification(const std::string& mode, int position);
    void delete_custom_qualification(const std::string& mode, int position);
    // The image chooser; a chosen path replaces the value.
    void browse_image_for_custom_qual(const app::SettingVarPtr& value);
    // Appends {title, type, value}; unreadable stored text is replaced by the one record.
    void save_custom_qualification(const std::string& mode, const std::string& title, const std::string& type,
                                   const std::string& value);
    void load_custom_qualifications(const std::string& mode);
    void refresh_custom_qualifications(const std::string& mode);

    // Draws the mode's preview label; its path, or none with the reason.
    std::optional<std::filesystem::path> draw_gpsr_preview(const std::string& mode, std::string* error = nullptr);
    // Draws the preview and shows it in a child window of `parent`; the window, or null (after an
    // error box) when the label could not be drawn or read.
    QWidget* show_gpsr_preview(const std::string& mode, QWidget* parent);

private:
    // The add or edit dialog; on_save gets the trimmed fields and returns true to close.
    void run_dialog(const std::string& title, const Json& record,
                    const std::function<bool(const std::string&, const std::string&, const std::string&)>& on_save);
    void write_list(const std::string& mode, const Json& list);
    std::string stored_text(const std::string& mode) const;
    // The row buttons act from the event loop, after their click, unless the list was redrawn.
    void on_row_click(QPushButton* button, const std::string& mode, std::function<void()> action);

    PagesContext& ctx_;
    std::map<std::string, QPointer<QWidget>> views_;
    std::map<std::string, int> drawings_;
    QPointer<QWidget> preview_window_;
};

}  // namespace quorrel::settings_pages
