#pragma once
// One mouse-wheel handler for every scrollable settings page: the registered scroll areas are
// visited in registration order, and the first one (existing, shown, larger than 1 × 1 px)
// whose rectangle on the screen holds the pointer, edges included, scrolls by −delta ÷ 120
// units (truncated toward zero; a unit is a tenth of the visible height). The wheel turn then
// goes nowhere else. A text box inside a page that can scroll itself keeps its own wheel.
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <vector>

class QAbstractScrollArea;

namespace quorrel::app {

class WheelRouter : public QObject {
    Q_OBJECT
public:
    explicit WheelRouter(QObject* parent = nullptr);
    ~WheelRouter() override;

    // Adds the area unless it is already registered. The first registration binds the one
    // application-wide wheel handler.
    void register_canvas(QAbstractScrollArea* canvas);
    bool bound() const { return bound_; }
    const std::vector<QPointer<QAbstractScrollArea>>& canvases() const { return canvases_; }

    // Routes one wheel turn at a screen position; the area that took it (scrolled, or not moved
    // by a turn under 120), or null when the pointer is over none.
    QAbstractScrollArea* route(const QPoint& global_pos, int delta);

    // −delta ÷ 120, truncated toward zero.
    static int wheel_units(int delta);
    // Scrolls the area by whole units (positive: down).
    static void scroll_units(QAbstractScrollArea* canvas, int units);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<QPointer<QAbstractScrollArea>> canvases_;
    bool bound_ = false;
};

// The router of the program's windows.
WheelRouter& app_wheel_router();
// Registers an area with the program's router.
void _register_scroll_canvas(QAbstractScrollArea* canvas);

}  // namespace quorrel::app
