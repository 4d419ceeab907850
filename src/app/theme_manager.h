#pragma once
// The preset colour themes, their contrast boost, the label-frame border blend, the widget
// styles a theme sets (as a Qt style sheet over the Fusion style), and the program's own check
// box that a theme recolours.
//
// A theme is a flat record of named colours and switches (see PRESET_THEMES in the .cpp for the
// keys). Missing keys fall back where they are read.
#include "app/settings_vars.h"
#include "foundation/json_util.h"

#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QGridLayout;
class QWidget;

namespace quorrel::app {

using Theme = Json;

inline constexpr std::string_view DEFAULT_THEME_ID = "default";

// The presets in table order: neo, tech_dark, default, black, pixel, transparent, starry, and the
// two background-image themes custom and acg.
const std::vector<std::pair<std::string, Theme>>& PRESET_THEMES();
// The ids of the presets that use no background image, in table order (the theme choice offers
// these).
std::vector<std::string> selectable_theme_ids();

// A copy of the preset (an unknown id gives `default`). For custom and acg an existing image
// path is stored into the copy with use_bg_image set.
Theme get_theme_colors(std::string_view theme_id, const std::string& bg_image_path = "");

// True when the first two hexadecimal digits of the colour (its red component) exceed 0x60; an
// unreadable colour counts as light.
bool is_light_color(std::string_view hex);
// Whether a theme counts as light (by its `bg`).
bool is_light_theme(const Theme& theme);

// A copy with the light or dark defaults filled where keys are missing; a background-image theme
// is returned unchanged.
Theme boost_theme_contrast(const Theme& theme);

// The panel colour: bg_dark, else bg, else #FFFFFF.
std::string theme_panel_color(const Theme& theme);
// The colour of a theme key, or the fallback when the key is missing or not a text.
std::string theme_color(const Theme& theme, std::string_view key, std::string_view fallback);
// A switch of a theme (yes/no); missing gives false.
bool theme_flag(const Theme& theme, std::string_view key);

// "#rrggbb" of ⌊overlay × a + background × (1 − a)⌋ per channel (a clamped to 0..1); three-digit
// colours are expanded, an empty or unreadable colour reads as #000000.
std::string blend_colors(std::string_view overlay, std::string_view background, double alpha);
// frame_border when the theme sets it; otherwise black (light panel) or white (dark panel) over
// the panel colour at frame_border_alpha (default 0.05).
std::string label_frame_border_color(const Theme& theme);

// Switches the application to the flat Fusion style; returns the style in use. Kept while it is
// in effect, an application style sheet over it included.
std::string pick_ttk_theme();
// The application style sheet the start-up sets: the start button's style (ttkStyle =
// "Success.TButton", green with white text).
QString startup_style_sheet();

// The widget styles of a theme as a style sheet (frames, label frames and captions, buttons,
// entries, combo boxes, radio and check boxes, labels, bold check boxes, separators). Widgets
// ask for the bold check box with the property ttkStyle = "Bold.TCheckbutton" and for a
// separator with the property ttkStyle = "Separator".
QString contrast_style_sheet(const Theme& theme);
// Puts contrast_style_sheet on the widget (a failure is ignored).
void apply_ttk_contrast_style(QWidget* target, const Theme& theme);

// The program's check box.
struct UiCheckOptions {
    bool bold = false;
    std::string style;  // "Bold.TCheckbutton" gives the bold font too
    // Placement: added to the box layout, or to the grid at the given cell.
    QBoxLayout* pack = nullptr;
    QGridLayout* grid = nullptr;
    int row = 0;
    int column = 0;
    int row_span = 1;
    int column_span = 1;
};
// A check box in ui_font(9) (bold when asked), bound to the variable (when given), calling the
// command on every user toggle (when given), marked as the program's own, and placed as asked.
QCheckBox* ui_checkbutton(QWidget* parent, const std::string& text, const SettingVarPtr& var,
                          std::function<void()> command = {}, const UiCheckOptions& options = {});
// Recolours the program's own check boxes below the widget: background and text for the normal
// and the pointed-at state, and a white tick box.
void sync_ui_checkbutton_colors(QWidget* root, const std::string& background, const std::string& text);

// The start button asks for its style (set at start-up and by every theme) with the property
// ttkStyle = SUCCESS_BUTTON_STYLE.
inline constexpr const char* SUCCESS_BUTTON_STYLE = "Success.TButton";

// The property that marks the program's own check boxes.
inline constexpr const char* UI_CHECK_PROPERTY = "quorrelCheck";

}  // namespace quorrel::app
