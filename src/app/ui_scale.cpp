#include "app/ui_scale.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quorrel::app {

namespace {
std::atomic<double> g_scale{1.0};
}

double ui_layout_scale() { return g_scale.load(); }

void set_ui_layout_scale(double scale) { g_scale.store(std::clamp(scale, 1.0, 1.26)); }

int scale_px(double px) {
    const double v = std::nearbyint(px * ui_layout_scale());  // default rounding: half to even
    return std::max(1, static_cast<int>(v));
}

QFont ui_font(int size, bool bold) {
    QFont f = QApplication::font();
    f.setPointSize(std::max(8, scale_px(size)));
    f.setBold(bold);
    return f;
}

void center_window(QWidget* window, int width, int height) {
    if (!window) return;
    window->adjustSize();
    const int w = width > 0 ? width : window->width();
    const int h = height > 0 ? height : window->height();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1600, 900);
    const int x = std::max(0, (area.width() - w) / 2);
    const int y = std::max(0, (area.height() - h) / 2);
    window->setGeometry(area.x() + x, area.y() + y, w, h);
}

void fit_toplevel_to_content(QWidget* window, int min_width, int min_height, int pad) {
    if (!window) return;
    window->adjustSize();
    const int margin = scale_px(pad);
    const QSize hint = window->sizeHint();
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QSize screen_size = screen ? screen->geometry().size() : QSize(1600, 900);
    const int max_w = static_cast<int>(screen_size.width() * 0.92);
    const int max_h = static_cast<int>(screen_size.height() * 0.92);
    const int w = std::min(std::max(hint.width() + 2 * margin, scale_px(min_width)), max_w);
    const int h = std::min(std::max(hint.height() + 2 * margin, scale_px(min_height)), max_h);
    center_window(window, w, h);
}

}  // namespace quorrel::app
