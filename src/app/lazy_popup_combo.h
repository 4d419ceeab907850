#pragma once
// A QComboBox that builds its popup when it first opens. A plain QComboBox builds its popup list
// (about nine widgets, each styled by the window's style sheet) on every font or style change,
// even before it is ever shown; a settings window with many combos on pages not yet visited
// pays for all of them. This combo holds those changes back while it has never been shown and
// has no popup yet, and replays them on the popup just before it first opens, so the popup has
// the combo's font, delegate and style as a plain combo's would.
//
// Held back only where that changes nothing visible: a read-only combo whose size hint is taken
// on its first show (the default size policy), which recomputes the hint then anyway; under that
// policy the minimum size equals the size hint, which stands in for a minimum size cached
// before a held-back change.
#include <QComboBox>

namespace quorrel::app {

class LazyPopupComboBox : public QComboBox {
public:
    explicit LazyPopupComboBox(QWidget* parent = nullptr);

    void showPopup() override;
    QSize minimumSizeHint() const override;

    // True once the popup list exists (after the first opening, or whenever Qt built it).
    bool popup_built() const;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool holds_back() const;
    void replay_held_changes();

    bool shown_ = false;
    bool held_font_change_ = false;
    bool held_style_change_ = false;
    // A held-back change left the cached minimum size as it was before the change.
    bool minimum_hint_stale_ = false;
};

}  // namespace quorrel::app
