#pragma once
// The settings notebooks of the main window: the two-row notebook of the self-operated mode and
// the scrollable pages that the page builders fill.
#include <QPointer>
#include <QTabWidget>

#include <string>
#include <vector>

class QAbstractScrollArea;
class QFrame;
class QHBoxLayout;
class QPushButton;
class QWidget;

namespace quorrel::app {

class WheelRouter;

// A notebook whose tabs sit in two rows of buttons: the first `tabs_per_row` pages in row 1,
// every later one in row 2. It is a QTabWidget (its own tab bar hidden), so page builders add
// pages to it as to any notebook. The notebook lives inside a frame (widget()) that holds the
// two rows, a separator 4 px below them and the content area; place the frame, not the notebook.
class TwoRowConfigNotebook : public QTabWidget {
    Q_OBJECT
public:
    explicit TwoRowConfigNotebook(QWidget* parent = nullptr, int tabs_per_row = 5);

    // The frame to place in a layout.
    QWidget* widget() const { return frame_; }
    using QTabWidget::widget;
    int tabs_per_row() const { return tabs_per_row_; }

    // Shows the page; an index outside the pages does nothing. Emits no tab-change signal of
    // its own beyond the content switch.
    void select(int index);
    int selected_index() const { return selected_; }
    // Recolours the buttons (an empty colour keeps the previous one) and both rows.
    void apply_tab_theme(const std::string& tab_colour, const std::string& selected_colour);

    const std::vector<QPushButton*>& tab_buttons() const { return buttons_; }
    QWidget* row(int n) const { return n == 1 ? row1_ : row2_; }
    std::string tab_colour() const { return tab_colour_; }
    std::string selected_colour() const { return selected_colour_; }

protected:
    void tabInserted(int index) override;

private:
    void restyle_buttons();

    QWidget* frame_ = nullptr;
    QWidget* bar_ = nullptr;
    QWidget* row1_ = nullptr;
    QWidget* row2_ = nullptr;
    QHBoxLayout* row1_layout_ = nullptr;
    QHBoxLayout* row2_layout_ = nullptr;
    int tabs_per_row_;
    int selected_ = -1;
    std::vector<QPushButton*> buttons_;
    std::string tab_colour_ = "#E8E8E8";
    std::string selected_colour_ = "#FFFFFF";
};

// The widget a page of the notebook must be created in: a widget is its own; otherwise the
// object's "widget" property when that holds a widget. Anything else throws
// std::invalid_argument("无效的标签页容器: <type>").
QWidget* _notebook_master(QObject* notebook);

// Adds a scrollable page titled `title` (vertical scrolling only) and returns the inner frame
// (with `padding` px inner margins, scaled) on which a page builder places its widgets. The
// scroll area is registered with the router (the program's router when none is given).
QWidget* _notebook_add_scrollable_tab(QTabWidget& notebook, const std::string& title, int padding = 10,
                                      WheelRouter* router = nullptr);

}  // namespace quorrel::app
