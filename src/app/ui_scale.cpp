/*
 * Turns the screen's DPI into one damped layout factor, caches it, and sizes pixels, fonts and
 * windows with it. The value runs from measure_raw_ui_scale through layout_scale_from_raw into
 * g_scale, which scale_px reads through get_ui_scale, so the first size asked for triggers the
 * measurement if init_ui_scaling has not run. The cached factor, the awareness flag and the probe
 * share g_mutex; it is not recursive, so it is released before another function here that locks it
 * is called.
 */
#include "app/ui_scale.h"

#include "app/fonts.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace quorrel::app {

namespace {

std::mutex g_mutex;
std::optional<double> g_scale;
bool g_awareness = false;
std::function<double()> g_probe;

QRect screen_rect(const QWidget* window) {
    QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

}  // namespace

void enable_windows_dpi_awareness() {
    // Qt reads these variables while the application object is built, so changing them later would
    // have no effect on this process.
    if (!QCoreApplication::instance()) {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                 "QT_USE_PHYSICAL_DPI"}) {
            qunsetenv(name);
        }
    }
    std::lock_guard lock(g_mutex);
    g_awareness = true;
    g_scale.reset();
}

bool dpi_awareness_requested() {
    std::lock_guard lock(g_mutex);
    return g_awareness;
}

double measure_raw_ui_scale() {
    // The probe is copied under the lock and called after its release, so it may itself use
    // functions that take g_mutex.
    std::function<double()> probe;
    {
        std::lock_guard lock(g_mutex);
        probe = g_probe;
    }
    double raw = 1.0;
    if (probe) {
        raw = probe();
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const double dpi = screen->logicalDotsPerInchX();
            if (dpi > 0) raw = dpi / 96.0;
        }
    }
    // std::clamp would let a NaN through, and infinity would become 2.5; both read as 1.0 instead.
    if (!std::isfinite(raw)) raw = 1.0;
    return std::clamp(raw, 1.0, 2.5);
}

void set_raw_ui_scale_probe(std::function<double()> probe) {
    std::lock_guard lock(g_mutex);
    g_probe = std::move(probe);
}

double layout_scale_from_raw(double raw) {
    const double s = std::clamp(std::isfinite(raw) ? raw : 1.0, 1.0, 2.5);
    if (s <= 1.05) return 1.0;
    // A raw 1.5 gives 1 + 0.38 × 0.5 = 1.19; a raw 2.0 would give 1.38 and is cut to 1.26.
    return std::min(1.0 + 0.38 * (s - 1.0), _UI_SCALE_CAP);
}

double init_ui_scaling(QGuiApplication* root, bool force) {
    std::optional<double> cached;
    {
        std::lock_guard lock(g_mutex);
        if (g_scale && !force) cached = *g_scale;
    }
    // With a cached scale only the font family is resolved; the application font is set further
    // down, when the scale is computed anew or `force` is given.
    if (cached) {
        if (root) resolve_ui_font_family();
        return *cached;
    }
    enable_windows_dpi_awareness();
    const double scale = layout_scale_from_raw(measure_raw_ui_scale());
    {
        std::lock_guard lock(g_mutex);
        g_scale = scale;
        g_awareness = true;
    }
    if (root) {
        resolve_ui_font_family();
        install_ui_font_substitutes();
        if (qobject_cast<QApplication*>(root)) QApplication::setFont(ui_font(9));
        else QGuiApplication::setFont(ui_font(9));
    }
    return scale;
}

double get_ui_scale() {
    {
        std::lock_guard lock(g_mutex);
        if (g_scale) return *g_scale;
    }
    return init_ui_scaling(nullptr);
}

double ui_layout_scale() { return get_ui_scale(); }

void set_ui_layout_scale(double scale) {
    std::lock_guard lock(g_mutex);
    g_scale = std::clamp(scale, 1.0, _UI_SCALE_CAP);
}

int scale_px(double px) {
    const double v = std::nearbyint(px * get_ui_scale());  // default rounding mode: half to even
    return std::max(1, static_cast<int>(v));
}

QSize scaled_size(int width, int height) { return {scale_px(width), scale_px(height)}; }

std::string scaled_geometry(int width, int height) {
    const QSize s = scaled_size(width, height);
    return std::to_string(s.width()) + "x" + std::to_string(s.height());
}

int ui_font_points(int size) { return std::max(8, scale_px(size)); }

int font_pixels_for_points(double points) {
    return std::max(1, static_cast<int>(std::lround(points * _TK_SCALING_BASELINE)));
}

QFont ui_font(int size, bool bold) {
    QFont f(QString::fromStdString(resolve_ui_font_family()));
    // Scaling happens in points, then converts to pixels: size 9 at scale 1.26 is 11.34, so 11
    // points, and 11 × 96 / 72 = 14.67 gives 15 pixels.
    f.setPixelSize(font_pixels_for_points(ui_font_points(size)));
    f.setBold(bold);
    return f;
}

void center_window(QWidget* window, int width, int height) {
    if (!window) return;
    window->ensurePolished();
    if (window->layout()) window->layout()->activate();
    const int w = width > 0 ? width : window->width();
    const int h = height > 0 ? height : window->height();
    QRect area = screen_rect(window);
    if (area.isEmpty()) area = QRect(0, 0, 1600, 900);
    // A window larger than the screen gets offset 0, so its top left corner stays visible;
    // area.x() and area.y() then move it onto its own screen.
    const int x = std::max(0, (area.width() - w) / 2);
    const int y = std::max(0, (area.height() - h) / 2);
    window->setGeometry(area.x() + x, area.y() + y, w, h);
}

void fit_toplevel_to_content(QWidget* window, int min_width, int min_height, int pad) {
    if (!window) return;
    window->ensurePolished();
    if (window->layout()) window->layout()->activate();
    const int margin = scale_px(pad);
    // A widget without a layout may report the invalid hint (-1, -1); expandedTo raises that to 0
    // before the margins are added.
    const QSize wanted = window->sizeHint().expandedTo(QSize(0, 0)) + QSize(2 * margin, 2 * margin);
    const QRect area = screen_rect(window);
    const QSize screen_size = area.isEmpty() ? QSize(1600, 900) : area.size();
    const int max_w = static_cast<int>(screen_size.width() * 0.92);
    const int max_h = static_cast<int>(screen_size.height() * 0.92);
    // The screen limit is applied last and so wins over the minimum: on 1600 × 900 nothing exceeds
    // 1472 × 828.
    const int w = std::min(std::max(wanted.width(), scale_px(min_width)), max_w);
    const int h = std::min(std::max(wanted.height(), scale_px(min_height)), max_h);
    center_window(window, w, h);
}

}  // namespace quorrel::app
