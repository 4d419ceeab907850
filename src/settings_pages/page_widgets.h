#pragma once
// The pieces every settings page is built from, so that each page follows the same rules:
//
// - Every widget binds exactly one variable of the settings table (`SettingsModel::vars`); a
//   page creates its variables with its default when they are absent (get_string_var keeps an
//   existing variable, also a flag one). Bound widgets carry the setting's full name as their
//   object name.
// - Per-mode settings are named "<mode>__<base>" (mode_key()); a page binds only its own mode's
//   names. Interface variables whose names begin with "_" (check box mirrors) carry no prefix.
// - Values: text as typed; switches as flags; coded choices as their code (radio_choices);
//   lists and maps as JSON text in one text setting.
// - A flag that the run reads as text ("1" on, empty off) is shown through a check box bound to a
//   boolean mirror (flag_check_box): a write of the flag, a load included, sets the mirror; a tick
//   writes the flag.
// - A fixed setting has no widget but is created so that every saved profile and run carries it
//   (fixed_setting).
// - A page is a vertically scrolling area (add_settings_page) with an inner margin of 10; the
//   settings are grouped under heading lines "━━━ title ━━━" (bold, #0066CC), explanations
//   follow as grey lines of small type (grey_note).
//
// Pages rely on the table's write notifications: a load writes every stored value into its
// variable, so bound widgets follow by themselves; views derived from a value are redrawn by
// the refreshers the load calls (app/settings_page_hooks.h). UI thread only.
#include "app/settings_model.h"

#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QBoxLayout;
class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QGroupBox;
class QObject;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;

namespace quorrel::app {
class WheelRouter;
}

namespace quorrel::settings_pages {

using app::SettingsModel;
using app::SettingVarPtr;

// The heading colour of the settings pages.
inline constexpr const char* HEADING_COLOUR = "#0066CC";
// The colour of grey notes and hints.
inline constexpr const char* NOTE_COLOUR = "#666666";

inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// "<mode>__<base>"; an unknown mode counts as self.
inline std::string mode_key(std::string_view base, std::string_view mode) {
    return SettingsModel::get_mode_var_key(base, mode);
}

// The mode's text setting, created with the default when absent.
SettingVarPtr mode_string_var(SettingsModel& model, std::string_view base, std::string_view mode,
                              std::string_view default_value = "");
// The mode's switch, created with the default when absent (or replacing a variable of another kind).
SettingVarPtr mode_bool_var(SettingsModel& model, std::string_view base, std::string_view mode,
                            bool default_value = false);

// A setting no widget shows, created holding `value` when absent.
SettingVarPtr fixed_setting(SettingsModel& model, std::string_view base, std::string_view mode,
                            std::string_view value);

// Adds the page titled as the builder's page for the mode (settings_page_title) and returns its
// inner frame, which has a vertical box layout.
QWidget* add_settings_page(QTabWidget& notebook, std::string_view builder_name, const std::string& mode,
                           app::WheelRouter* router);
// The vertical layout of a page frame or section frame.
QBoxLayout* column_of(QWidget* frame);

// A heading line "━━━ title ━━━" added to the frame's column; without the closing blank,
// "━━━ title━━━" (titles that end in a closing bracket).
QLabel* section_heading(QWidget* frame, std::string_view title, bool closing_blank = true);
// A grey line of small type added to the frame's column (word-wrapped).
QLabel* grey_note(QWidget* frame, std::string_view text, int size = 8);
// A grey label for placing in a row.
QLabel* grey_label(QWidget* parent, std::string_view text, int size = 8);
// A plain label in ui_font(size, bold).
QLabel* plain_label(QWidget* parent, std::string_view text, int size = 9, bool bold = false);

// A frame added to the column with a horizontal row layout; widgets go left to right.
QHBoxLayout* add_row(QWidget* frame, QWidget** row_widget = nullptr);

// A one-line entry bound to the text setting, named after it, `chars` characters wide (0: stretch).
QLineEdit* bound_entry(QWidget* parent, const SettingVarPtr& var, const std::string& setting, int chars = 0);
// A label and a bound entry appended to a row.
QLineEdit* add_labeled_entry(QHBoxLayout* row, const std::string& label, const SettingVarPtr& var,
                             const std::string& setting, int chars = 12);

// Radio buttons for a coded choice: each checked while the setting holds its code (none while it
// holds no button's code); a click writes the code. Appended to the row, named "<setting>=<code>".
// The buttons exclude one another only; a choice laid out over several rows passes one `group`
// to every call, so that all its buttons form one exclusive group.
using Choice = std::pair<std::string, std::string>;  // code, label
std::vector<QRadioButton*> radio_choices(QHBoxLayout* row, const SettingVarPtr& var, const std::string& setting,
                                         const std::vector<Choice>& choices, QButtonGroup* group = nullptr);

// A flag the run reads as text with its check box mirror. The flag (a text setting, created
// with `default_on` ? "1" : "") drives the mirror: after every write the mirror is on exactly
// when the trimmed text is "1" (also applied once now). Ticking writes "1", clearing writes "".
// The check box binds the mirror and is named after it.
QCheckBox* flag_check_box(QWidget* parent, SettingsModel& model, const std::string& flag_setting,
                          const std::string& mirror_name, const std::string& text, bool default_on = false);

// Calls `fn` after every write of the variable while `owner` lives.
void watch(const SettingVarPtr& var, QObject* owner, std::function<void()> fn);

// A titled frame added to the page's column, with a column of its own.
QGroupBox* titled_frame(QWidget* page, std::string_view title);

// The width of `chars` digits in the widget's font, with the entry's inner margin.
int char_width(const QWidget* widget, int chars);

// A push button in ui_font(size).
QPushButton* make_button(QWidget* parent, std::string_view text, int size = 9);

}  // namespace quorrel::settings_pages
