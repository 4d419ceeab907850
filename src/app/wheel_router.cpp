/*
 * Sends mouse-wheel turns to the scroll area under the pointer. An event filter on the application
 * object sees a wheel event before its target does, leaves it to an inner widget that can scroll
 * itself, and hands the rest to route(), whose non-null answer makes the filter consume the event.
 * Areas come in through register_canvas() and are held by QPointer, so a destroyed page reads as
 * null and is skipped.
 */
#include "app/wheel_router.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace quorrel::app {

WheelRouter::WheelRouter(QObject* parent) : QObject(parent) {}

WheelRouter::~WheelRouter() {
    if (bound_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void WheelRouter::register_canvas(QAbstractScrollArea* canvas) {
    if (!canvas) return;
    for (const auto& c : canvases_) {
        if (c == canvas) return;
    }
    canvases_.emplace_back(canvas);
    canvas->setProperty("scrollCanvas", true);
    // Without an application object nothing is installed and bound_ stays false, so the next new
    // area tries again.
    if (!bound_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        bound_ = true;
    }
}

// A delta of 120 gives -1 (up), -240 gives 2 (down) and 60 gives 0.
int WheelRouter::wheel_units(int delta) { return -delta / 120; }  // integer division truncates toward zero

void WheelRouter::scroll_units(QAbstractScrollArea* canvas, int units) {
    if (!canvas || units == 0) return;
    QScrollBar* bar = canvas->verticalScrollBar();
    if (!bar) return;
    // A viewport 600 px high scrolls 60 px per unit; the lower bound keeps the step at 1 px when
    // the height is under 10.
    const int unit = std::max(1, canvas->viewport() ? canvas->viewport()->height() / 10 : 1);
    bar->setValue(bar->value() + units * unit);
}

QAbstractScrollArea* WheelRouter::route(const QPoint& global_pos, int delta) {
    for (const auto& canvas : canvases_) {
        try {
            if (!canvas || !canvas->isVisible()) continue;
            if (canvas->width() <= 1 || canvas->height() <= 1) continue;
            const QPoint origin = canvas->mapToGlobal(QPoint(0, 0));
            const bool inside = global_pos.x() >= origin.x() && global_pos.x() <= origin.x() + canvas->width() &&
                                global_pos.y() >= origin.y() && global_pos.y() <= origin.y() + canvas->height();
            if (!inside) continue;
            scroll_units(canvas, wheel_units(delta));
            return canvas;
        } catch (...) {
            continue;
        }
    }
    return nullptr;
}

bool WheelRouter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    const int delta = wheel->angleDelta().y();
    if (delta == 0) return false;
    // A text box (or list) inside a page that can scroll itself keeps its own wheel.
    for (QObject* o = watched; o; o = o->parent()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(o);
        if (!area) continue;
        const bool registered =
            std::any_of(canvases_.begin(), canvases_.end(), [&](const auto& c) { return c == area; });
        // The walk ends at a registered area, so only scrollable widgets nested inside it keep
        // their wheel.
        if (registered) break;
        if (area->verticalScrollBar() && area->verticalScrollBar()->maximum() > 0) return false;
    }
    return route(wheel->globalPosition().toPoint(), delta) != nullptr;
}

WheelRouter& app_wheel_router() {
    // Not deleted, so its destructor does not run during static teardown.
    static auto* router = new WheelRouter(nullptr);
    return *router;
}

void _register_scroll_canvas(QAbstractScrollArea* canvas) { app_wheel_router().register_canvas(canvas); }

}  // namespace quorrel::app
