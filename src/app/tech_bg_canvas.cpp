/*
 * Runs two timer-driven animations by the same pattern: a tick changes the state, asks for a
 * repaint and starts a single-shot timer for the next tick, while the painting itself happens
 * later in paintEvent. For the background, the animator registers itself with the canvas at each
 * tick and the canvas calls back its paint; the two point at each other, so the link has to break
 * when either goes away. The scan line keeps its state and painting in one widget. Stopping clears
 * a running flag that tick checks first.
 */
#include "app/tech_bg_canvas.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace quorrel::app {

// ---------------------------------------------------------------------------------------------
// BackgroundCanvas

BackgroundCanvas::BackgroundCanvas(QWidget* parent) : QWidget(parent) {
    // Qt does not erase the widget before painting, so paintEvent has to cover the whole rectangle
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(QStringLiteral("tech_bg_canvas"));
}

void BackgroundCanvas::set_background(const QColor& colour) {
    background_ = colour;
    update();
}

void BackgroundCanvas::clear() {
    animator_ = nullptr;
    update();
}

void BackgroundCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    if (animator_) {
        // An exception must not leave a Qt event handler; a failed frame leaves the background and
        // what was drawn so far.
        try {
            animator_->paint(p);
        } catch (...) {
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Dot patterns

QBrush dot_pattern_brush(const QColor& colour, double coverage) {
    // A 2 × 2 tile with one, two (diagonal) or three pixels set.
    QImage tile(2, 2, QImage::Format_ARGB32);
    tile.fill(Qt::transparent);
    // Pixels set out of the tile's four: 0.25 gives 1, 0.5 gives 2 and 0.75 gives 3. The order
    // starts with the diagonal, so 0.5 makes a checkerboard.
    const int set = std::clamp(static_cast<int>(std::lround(coverage * 4)), 0, 4);
    const QPoint order[4] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
    for (int i = 0; i < set; ++i) tile.setPixelColor(order[i], colour);
    return QBrush(tile);
}

// ---------------------------------------------------------------------------------------------
// TechBgAnimator

TechBgAnimator::TechBgAnimator(BackgroundCanvas* canvas, Options options)
    : QObject(canvas),
      base(options.base_hex),
      accent(options.accent_hex),
      dim(options.dim_hex),
      canvas_(canvas),
      count_(std::clamp(options.particle_count, 24, 120)),
      link_dist_(options.link_dist),
      link_dist_mouse_(options.link_dist_mouse),
      tick_ms_(options.tick_ms) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TechBgAnimator::tick);
    uniform_ = [this](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); };
}

TechBgAnimator::~TechBgAnimator() {
    timer_.stop();
    // The canvas holds a plain pointer to this object, which would dangle at its next repaint.
    // canvas_ is a QPointer, null once the canvas itself is being destroyed.
    if (canvas_ && canvas_->animator_ == this) canvas_->animator_ = nullptr;
}

void TechBgAnimator::ensure_particles() {
    // Existing particles are kept through resizes and restarts; those outside a smaller area are
    // clamped by bounce in the next frame.
    if (!particles_.empty()) return;
    particles_.reserve(static_cast<size_t>(count_));
    for (int i = 0; i < count_; ++i) {
        Particle p;
        p.x = uniform_(0, w_);
        p.y = uniform_(0, h_);
        p.vx = uniform_(-0.35, 0.35);
        p.vy = uniform_(-0.35, 0.35);
        particles_.push_back(p);
    }
}

void TechBgAnimator::attach_resize() {
    if (resize_attached_ || !canvas_) return;
    canvas_->installEventFilter(this);
    resize_attached_ = true;
}

bool TechBgAnimator::eventFilter(QObject* watched, QEvent* event) {
    if (watched == canvas_ && event->type() == QEvent::Resize) {
        const QSize s = static_cast<QResizeEvent*>(event)->size();
        w_ = std::max(100, s.width());
        h_ = std::max(100, s.height());
        ensure_particles();
    }
    // False lets the canvas handle the event too.
    return false;
}

void TechBgAnimator::take_canvas_size() {
    const int cw = canvas_ ? canvas_->width() : 0;
    const int ch = canvas_ ? canvas_->height() : 0;
    // A canvas without a size yet counts as 800 × 600, a tiny one as at least 100: width 0 gives
    // 800, width 40 gives 100.
    w_ = cw <= 0 ? 800 : std::max(100, cw);
    h_ = ch <= 0 ? 600 : std::max(100, ch);
}

void TechBgAnimator::start() {
    if (running) return;
    running = true;
    // The size comes first, because new particles are spread over w_ × h_.
    take_canvas_size();
    ensure_particles();
    tick();
}

void TechBgAnimator::stop() {
    running = false;
    timer_.stop();
    if (canvas_) canvas_->clear();
}

void TechBgAnimator::bounce(Particle& p, double w, double h) {
    // With w = 800, x = -3 and vx = -2 become x = 0 and vx = 1.1.
    if (p.x < 0 || p.x > w) {
        p.vx *= -0.55;
        p.x = std::clamp(p.x, 0.0, w);
    }
    if (p.y < 0 || p.y > h) {
        p.vy *= -0.55;
        p.y = std::clamp(p.y, 0.0, h);
    }
}

void TechBgAnimator::move_particles() {
    const double mx = pointer_.x(), my = pointer_.y();
    for (Particle& p : particles_) {
        const double dx = mx - p.x, dy = my - p.y;
        // The small addend keeps the divisions by d defined when a particle sits exactly on the
        // pointer.
        const double d = std::hypot(dx, dy) + 0.000001;
        if (d < 200) {
            // The pull grows as the particle comes nearer: at d = 100 it is 0.0132 per frame, at
            // 200 it ends.
            const double pull = (200 - d) * 0.000132;
            p.vx += pull * dx / d;
            p.vy += pull * dy / d;
        }
        // Damping limits the speed that the pull builds up; the random push afterwards keeps
        // particles from coming to rest.
        p.vx *= 0.984;
        p.vy *= 0.984;
        p.vx += uniform_(-0.025, 0.025);
        p.vy += uniform_(-0.025, 0.025);
        p.x += p.vx;
        p.y += p.vy;
        bounce(p, w_, h_);
    }
}

void TechBgAnimator::paint(QPainter& painter) const {
    const QColor base_c(QString::fromStdString(base));
    const QColor accent_c(QString::fromStdString(accent));
    const QColor dim_c(QString::fromStdString(dim));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRectF(0, 0, w_ + 2, h_ + 2), base_c);

    // Glow around the pointer.
    painter.setPen(Qt::NoPen);
    const std::pair<double, double> glow[] = {{180, 0.25}, {120, 0.5}, {70, 0.75}};
    // Largest disc first, so the smaller, denser ones land on top.
    for (const auto& [radius, coverage] : glow) {
        painter.setBrush(dot_pattern_brush(accent_c, coverage));
        painter.drawEllipse(pointer_, radius, radius);
    }

    // Links.
    const double near_link = 0.6 * link_dist_;
    const size_t n = particles_.size();
    for (size_t i = 0; i < n; ++i) {
        // j starts after i, so each pair is looked at once: 58 particles make 1653 pairs, the
        // upper limit of 120 makes 7140.
        for (size_t j = i + 1; j < n; ++j) {
            const Particle& a = particles_[i];
            const Particle& b = particles_[j];
            const double d = std::hypot(a.x - b.x, a.y - b.y);
            if (d >= link_dist_) continue;
            const double midx = (a.x + b.x) / 2, midy = (a.y + b.y) / 2;
            const bool near_pointer = std::hypot(midx - pointer_.x(), midy - pointer_.y()) <= 100 && d < link_dist_mouse_;
            QPen pen(near_pointer ? accent_c : dim_c);
            pen.setWidth(near_pointer && d < near_link ? 2 : 1);
            painter.setPen(pen);
            painter.drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
        }
    }

    // Particles and the pointer.
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent_c);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const Particle& p : particles_) painter.drawEllipse(QPointF(p.x, p.y), 1.5, 1.5);
    painter.drawEllipse(pointer_, 4.0, 4.0);
}

void TechBgAnimator::tick() {
    if (!running) return;
    try {
        move_particles();
        if (canvas_) {
            canvas_->animator_ = this;
            canvas_->update();
        }
    } catch (...) {
    }
    if (!canvas_) {
        running = false;
        return;
    }
    // Started even after a failed frame, so one exception does not end the animation.
    timer_.start(tick_ms_);
}

// ---------------------------------------------------------------------------------------------
// HeaderScanLine

HeaderScanLine::HeaderScanLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("header_accent_line"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    set_line_height(3);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &HeaderScanLine::tick);
}

void HeaderScanLine::set_line_height(int px) {
    height_ = px;
    setFixedHeight(px);
}

void HeaderScanLine::start(const std::string& accent, const std::string& base) {
    // stop comes first because it sets the height to 3, which the scan then raises to 6.
    stop();
    accent_ = QColor(QString::fromStdString(accent));
    base_ = QColor(QString::fromStdString(base));
    phase_ = 0;
    running_ = true;
    set_line_height(6);
    colour_ = base_;
    tick();
}

void HeaderScanLine::stop() {
    running_ = false;
    timer_.stop();
    set_line_height(3);
    draw_bar_ = false;
    update();
}

void HeaderScanLine::set_resting_colour(const std::string& colour) {
    colour_ = QColor(QString::fromStdString(colour));
    set_line_height(3);
    draw_bar_ = false;
    update();
}

void HeaderScanLine::tick() {
    if (!running_) return;
    const int w = std::max(8, width() > 0 ? width() : 400);
    // At 800 px the phase moves by 10 and wraps at 880, so the bar's left edge, phase - 40, runs
    // from -40 to past the right end before it starts over.
    phase_ = (phase_ + std::max(8, w / 80)) % (w + 80);
    draw_bar_ = true;
    update();
    timer_.start(45);
}

void HeaderScanLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!draw_bar_) {
        p.fillRect(rect(), colour_);
        return;
    }
    const int w = std::max(8, width());
    p.fillRect(QRect(0, 0, w + 2, std::max(8, height())), base_);
    const int x0 = phase_ - 40;
    p.fillRect(QRect(x0, 0, 72, 6), dot_pattern_brush(accent_, 0.5));
}

}  // namespace quorrel::app
