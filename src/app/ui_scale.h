#pragma once
// Layout scale for window sizes and fonts. Sizes in the code are unscaled pixels and points and
// pass through scale_px(). The scale is 1.0 until the start-up measures the screen and sets it.
#include <QFont>

class QWidget;

namespace quorrel::app {

double ui_layout_scale();
// Sets the layout scale (clamped to 1.0 .. 1.26).
void set_ui_layout_scale(double scale);

// px times the layout scale, rounded half to even, at least 1.
int scale_px(double px);
// The UI font: the application's family, max(8, scale_px(size)) points, bold when asked.
QFont ui_font(int size = 9, bool bold = false);

// Grows a dialog to its content plus twice the scaled margin, at least the scaled minimum and at
// most 92 % of the screen, and centres it.
void fit_toplevel_to_content(QWidget* window, int min_width = 280, int min_height = 120, int pad = 20);
// Places the window in the middle of its screen (the given size, else its own).
void center_window(QWidget* window, int width = 0, int height = 0);

}  // namespace quorrel::app
