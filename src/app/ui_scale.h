#pragma once
// One mild layout scale for window sizes and fonts, measured once from the screen. Sizes in the
// code are unscaled pixels and fonts unscaled points; both pass through scale_px().
//
// Qt's own high-DPI scaling is switched off for the process (enable_windows_dpi_awareness, before
// the application object exists), so this scale is the only one applied. Fonts are sized in
// pixels at the fixed factor of 96 / 72 pixels per point, so that a high font DPI of the desktop
// does not enlarge them a second time.
#include <QFont>
#include <QSize>

#include <functional>
#include <string>

class QGuiApplication;
class QWidget;

namespace quorrel::app {

// The largest layout scale.
inline constexpr double _UI_SCALE_CAP = 1.26;
// Pixels per point of every UI font.
inline constexpr double _TK_SCALING_BASELINE = 96.0 / 72.0;

// Asks for high-DPI awareness: before the application object exists, turns Qt's own scaling off
// for this process (and drops the variables that would scale again). Forgets the cached layout
// scale in every case.
void enable_windows_dpi_awareness();
bool dpi_awareness_requested();

// The screen's raw scale: its logical horizontal DPI (the desktop's font DPI) divided by 96,
// clamped to 1.0..2.5; 1.0 when there is no screen or it reports 0.
double measure_raw_ui_scale();
// Replaces the measurement (tests); an empty function restores the screen's.
void set_raw_ui_scale_probe(std::function<double()> probe);

// The layout scale of a raw scale s (clamped to 1.0..2.5): 1.0 up to 1.05, else
// 1 + 0.38 × (s − 1), at most 1.26.
double layout_scale_from_raw(double raw);

// Computes the layout scale once and returns it. With the application given, also resolves the
// UI font family and makes the application's default font ui_font(9). A cached scale is returned
// as it is unless `force`.
double init_ui_scaling(QGuiApplication* root = nullptr, bool force = false);
// The cached layout scale, computed first when needed.
double get_ui_scale();
double ui_layout_scale();
// Sets the cached layout scale directly (clamped to 1.0..1.26).
void set_ui_layout_scale(double scale);

// px times the layout scale, rounded half to even, at least 1.
int scale_px(double px);
QSize scaled_size(int width, int height);
// "{w}x{h}" of scaled_size.
std::string scaled_geometry(int width, int height);

// The point size of a UI font: max(8, scale_px(size)).
int ui_font_points(int size = 9);
// round(points × 96 / 72).
int font_pixels_for_points(double points);
// The UI font: the resolved family at ui_font_points(size), given in pixels at 96 / 72, bold
// when asked.
QFont ui_font(int size = 9, bool bold = false);

// Places the window in the middle of its screen (the given size, else its own):
// x = max(0, ⌊(screen width − width) ÷ 2⌋), y likewise.
void center_window(QWidget* window, int width = 0, int height = 0);
// Grows a dialog to its content plus twice the scaled margin, at least the scaled minimum and at
// most 92 % of the screen (1600 × 900 when unknown), and centres it.
void fit_toplevel_to_content(QWidget* window, int min_width = 280, int min_height = 120, int pad = 20);

}  // namespace quorrel::app
