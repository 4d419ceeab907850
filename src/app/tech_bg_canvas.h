#pragma once
// The animated background behind the main window's content (drifting particles linked by lines,
// drawn toward the pointer) and the scan line in the header's accent line. Both are timers of
// the UI loop; everything here belongs to the UI thread.
#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace quorrel::app {

class TechBgAnimator;

// A widget that paints a flat background colour and, while an animator runs on it, the
// animator's frame.
class BackgroundCanvas : public QWidget {
    Q_OBJECT
public:
    explicit BackgroundCanvas(QWidget* parent = nullptr);

    // The fill of the cleared canvas.
    void set_background(const QColor& colour);
    QColor background() const { return background_; }
    // Draws nothing but the background (animator frames included) until the next frame.
    void clear();
    bool cleared() const { return animator_ == nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class TechBgAnimator;
    QColor background_{QStringLiteral("#05080c")};
    TechBgAnimator* animator_ = nullptr;  // set while a frame of it is to be shown
};

struct Particle {
    double x = 0, y = 0, vx = 0, vy = 0;
};

class TechBgAnimator : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::string base_hex = "#060a0f";
        std::string accent_hex = "#22d3ee";
        std::string dim_hex = "#1e4049";
        int particle_count = 58;  // clamped to 24..120
        double link_dist = 92.0;
        double link_dist_mouse = 130.0;
        int tick_ms = 38;
    };

    TechBgAnimator(BackgroundCanvas* canvas, Options options);
    explicit TechBgAnimator(BackgroundCanvas* canvas) : TechBgAnimator(canvas, Options{}) {}
    ~TechBgAnimator() override;

    // Follows the canvas's resizes: w and h become the new size, at least 100 each; particles are
    // created if there are none.
    void attach_resize();
    void set_pointer(const QPointF& position) { pointer_ = position; }
    void start();
    void stop();

    // Colours (read and written by the main window).
    std::string base, accent, dim;
    bool running = false;

    // ---- State (readable for checks) ----
    int particle_count() const { return count_; }
    double width() const { return w_; }
    double height() const { return h_; }
    QPointF pointer() const { return pointer_; }
    std::vector<Particle>& particles() { return particles_; }
    double link_dist() const { return link_dist_; }
    double link_dist_mouse() const { return link_dist_mouse_; }
    int tick_ms() const { return tick_ms_; }
    bool timer_pending() const { return timer_.isActive(); }

    // Replaces the random source: a function giving a number uniform in [lo, hi].
    void set_uniform(std::function<double(double lo, double hi)> uniform) { uniform_ = std::move(uniform); }

    // One frame's motion of every particle.
    void move_particles();
    // Keeps a moved particle inside [0, w] × [0, h]: a coordinate that left its range is clamped
    // and its velocity multiplied by −0.55.
    static void bounce(Particle& p, double w, double h);
    // Draws the frame (base, glow, links, particles, pointer).
    void paint(QPainter& painter) const;
    // One tick: a frame and the next tick scheduled.
    void tick();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void ensure_particles();
    void take_canvas_size();

    QPointer<BackgroundCanvas> canvas_;
    int count_;
    double link_dist_;
    double link_dist_mouse_;
    int tick_ms_;
    QTimer timer_;
    double w_ = 800, h_ = 600;
    QPointF pointer_{400, 300};
    std::vector<Particle> particles_;
    bool resize_attached_ = false;
    std::mt19937 rng_{std::random_device{}()};
    std::function<double(double, double)> uniform_;
};

// The header's accent line: a thin strip that is a plain colour, or shows a moving scan bar.
class HeaderScanLine : public QWidget {
    Q_OBJECT
public:
    explicit HeaderScanLine(QWidget* parent = nullptr);

    // Stops any scan; the line grows to 6 px with the base colour and the bar starts at phase 0.
    void start(const std::string& accent, const std::string& base);
    // Stops the scan; the line goes back to 3 px and is cleared.
    void stop();
    // The resting line: 3 px in the colour, cleared.
    void set_resting_colour(const std::string& colour);

    bool running() const { return running_; }
    int phase() const { return phase_; }
    QColor line_colour() const { return colour_; }
    int line_height() const { return height_; }
    // One frame: advances the phase and schedules the next frame.
    void tick();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void set_line_height(int px);

    QColor colour_{QStringLiteral("#05080c")};
    QColor accent_{QStringLiteral("#22d3ee")};
    QColor base_{QStringLiteral("#05080c")};
    int phase_ = 0;
    int height_ = 3;
    bool running_ = false;
    bool draw_bar_ = false;
    QTimer timer_;
};

// A brush that covers the given share of pixels (0.25, 0.5 or 0.75) with the colour and leaves
// the rest transparent.
QBrush dot_pattern_brush(const QColor& colour, double coverage);

}  // namespace quorrel::app
