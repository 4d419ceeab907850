/*
 * Postpones QComboBox's font and style handling until the popup opens. changeEvent records the
 * held changes as flags, showPopup replays them, and minimumSizeHint answers from sizeHint in
 * between.
 */
#include "app/lazy_popup_combo.h"

#include <QEvent>
#include <QFrame>

namespace quorrel::app {

LazyPopupComboBox::LazyPopupComboBox(QWidget* parent) : QComboBox(parent) {}

bool LazyPopupComboBox::popup_built() const {
    // The popup container is the combo's only direct QFrame child (an editable combo's line
    // edit is no QFrame).
    return findChild<QFrame*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
}

bool LazyPopupComboBox::holds_back() const {
    // Once the combo was shown, shown_ stays true and later changes take the normal path.
    return !shown_ && !isEditable() && sizeAdjustPolicy() == QComboBox::AdjustToContentsOnFirstShow &&
           !popup_built();
}

void LazyPopupComboBox::changeEvent(QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::FontChange || type == QEvent::StyleChange) && holds_back()) {
        (type == QEvent::FontChange ? held_font_change_ : held_style_change_) = true;
        // Repeated changes of one kind collapse into one flag, since the replay reads the current
        // font and style.
        minimum_hint_stale_ = true;
        QWidget::changeEvent(event);  // repaint and new geometry, as the combo's own handling does
        return;
    }
    // Only a style change clears the mark here; a font change that gets this far leaves it.
    if (type == QEvent::StyleChange) minimum_hint_stale_ = false;
    QComboBox::changeEvent(event);
}

QSize LazyPopupComboBox::minimumSizeHint() const {
    return minimum_hint_stale_ ? sizeHint() : QComboBox::minimumSizeHint();
}

void LazyPopupComboBox::showEvent(QShowEvent* event) {
    shown_ = true;
    QComboBox::showEvent(event);
}

void LazyPopupComboBox::replay_held_changes() {
    if (!held_font_change_ && !held_style_change_) return;
    view();  // builds the popup
    if (held_font_change_) {
        // Sent to the base class directly, so the replayed change cannot be held back again.
        QEvent font_change(QEvent::FontChange);
        QComboBox::changeEvent(&font_change);
    }
    if (held_style_change_) {
        QEvent style_change(QEvent::StyleChange);
        QComboBox::changeEvent(&style_change);
    }
    held_font_change_ = held_style_change_ = false;
    minimum_hint_stale_ = false;
}

void LazyPopupComboBox::showPopup() {
    replay_held_changes();
    QComboBox::showPopup();
}

}  // namespace quorrel::app
