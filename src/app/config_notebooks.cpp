/*
 * Gives a tab widget two rows of push buttons in place of its own bar, and builds the scrolling
 * pages that go into such notebooks. Adding a page reaches tabInserted(), which makes the page's
 * button; a click looks up the button's position and calls select(), which switches the page and
 * restyles the buttons. buttons_ runs parallel to the pages, and selected_ is an index into both.
 * The frame made in the constructor is the parent of the rows, the separator and the notebook
 * itself.
 */
#include "app/config_notebooks.h"

#include "app/ui_scale.h"
#include "app/wheel_router.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>
#include <QVariant>

#include <stdexcept>

namespace quorrel::app {

TwoRowConfigNotebook::TwoRowConfigNotebook(QWidget* parent, int tabs_per_row)
    : QTabWidget(nullptr), tabs_per_row_(std::max(1, tabs_per_row)) {
    // The caller's parent receives the frame, not the notebook, which starts without a parent and
    // joins the frame at the end of the constructor.
    frame_ = new QWidget(parent);
    frame_->setObjectName(QStringLiteral("two_row_notebook"));
    auto* outer = new QVBoxLayout(frame_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    bar_ = new QWidget(frame_);
    auto* bar_layout = new QVBoxLayout(bar_);
    bar_layout->setContentsMargins(0, 0, 0, 0);
    bar_layout->setSpacing(2);
    auto make_row = [&](QHBoxLayout*& layout) {
        auto* row = new QWidget(bar_);
        row->setAutoFillBackground(true);
        layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        // This stretch stays the last item of its row and pushes the buttons to the left;
        // tabInserted() counts on it being there.
        layout->addStretch(1);
        bar_layout->addWidget(row);
        return row;
    };
    row1_ = make_row(row1_layout_);
    row2_ = make_row(row2_layout_);
    outer->addWidget(bar_);

    auto* separator = new QFrame(frame_);
    separator->setFrameShape(QFrame::HLine);
    separator->setProperty("ttkStyle", QStringLiteral("Separator"));
    outer->addSpacing(4);
    outer->addWidget(separator);

    // From here the frame owns the notebook: deleting the frame deletes the notebook and its pages
    // too.
    setParent(frame_);
    tabBar()->hide();
    setDocumentMode(true);
    outer->addWidget(this, 1);
    apply_tab_theme(tab_colour_, selected_colour_);
}

void TwoRowConfigNotebook::tabInserted(int index) {
    QTabWidget::tabInserted(index);
    // With 5 tabs per row, indices 0 to 4 go to the first row and 5 onwards to the second.
    auto* button = new QPushButton(tabText(index), index < tabs_per_row_ ? row1_ : row2_);
    button->setFont(ui_font(9));
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(false);
    QHBoxLayout* layout = index < tabs_per_row_ ? row1_layout_ : row2_layout_;
    // count() - 1 is the position of the trailing stretch, so the new button lands just before it.
    layout->insertWidget(layout->count() - 1, button);
    // Buttons follow their page: insertion anywhere but the end is not used by the builders.
    buttons_.insert(buttons_.begin() + std::min<size_t>(static_cast<size_t>(index), buttons_.size()), button);
    connect(button, &QPushButton::clicked, this, [this, button] {
        // The index is looked up at the click, not captured when the button is made, so it follows
        // the button's present place in buttons_.
        for (size_t i = 0; i < buttons_.size(); ++i) {
            if (buttons_[i] == button) select(static_cast<int>(i));
        }
    });
    // The first page is selected explicitly; otherwise selected_ would stay at -1 and no button
    // would look pressed.
    if (count() == 1) select(0);
    else restyle_buttons();
}

void TwoRowConfigNotebook::select(int index) {
    if (index < 0 || index >= count()) return;
    // Page switches in code should come through here. A bare setCurrentIndex() shows the page but
    // leaves selected_ and the button colours on the old one.
    setCurrentIndex(index);
    selected_ = index;
    restyle_buttons();
}

void TwoRowConfigNotebook::apply_tab_theme(const std::string& tab_colour, const std::string& selected_colour) {
    // The constructor calls this with the members' own defaults, which gives the rows their first
    // background before any button exists.
    if (!tab_colour.empty()) tab_colour_ = tab_colour;
    if (!selected_colour.empty()) selected_colour_ = selected_colour;
    try {
        for (QWidget* row : {row1_, row2_}) {
            row->setStyleSheet(QStringLiteral("background-color: %1;").arg(QString::fromStdString(tab_colour_)));
        }
        restyle_buttons();
    } catch (...) {
    }
}

void TwoRowConfigNotebook::restyle_buttons() {
    const QString pad = QStringLiteral("padding: %1px %2px;").arg(scale_px(4)).arg(scale_px(10));
    // Every button is restyled, so the one that loses the selection goes back to the raised
    // border. The selected one gets a sunken border, and hovering shows the selected colour on any
    // button.
    for (size_t i = 0; i < buttons_.size(); ++i) {
        const bool sel = static_cast<int>(i) == selected_;
        const QString colour = QString::fromStdString(sel ? selected_colour_ : tab_colour_);
        buttons_[i]->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 1px %2 #9E9E9E; %3 "
                                                  "margin: 2px 0px; } QPushButton:hover { background-color: %4; }")
                                       .arg(colour, sel ? QStringLiteral("inset") : QStringLiteral("outset"), pad,
                                            QString::fromStdString(selected_colour_)));
        buttons_[i]->setProperty("selectedTab", sel);
    }
}

QWidget* _notebook_master(QObject* notebook) {
    if (auto* w = qobject_cast<QWidget*>(notebook)) return w;
    // A null notebook fails the cast above, skips the property lookup and ends in the exception
    // with "nullptr" as its type.
    if (notebook) {
        const QVariant v = notebook->property("widget");
        if (auto* w = v.value<QWidget*>()) return w;
        if (auto* o = v.value<QObject*>(); o && o->isWidgetType()) return static_cast<QWidget*>(o);
    }
    const std::string type = notebook ? notebook->metaObject()->className() : "nullptr";
    throw std::invalid_argument("无效的标签页容器: " + type);
}

QWidget* _notebook_add_scrollable_tab(QTabWidget& notebook, const std::string& title, int padding,
                                      WheelRouter* router) {
    QWidget* master = _notebook_master(&notebook);
    auto* outer = new QWidget(master);
    outer->setObjectName(QStringLiteral("scroll_page"));
    auto* layout = new QHBoxLayout(outer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* canvas = new QScrollArea(outer);
    canvas->setObjectName(QStringLiteral("scroll_canvas"));
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->setWidgetResizable(true);  // the inner frame takes the canvas's width
    canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(canvas, 1);

    // Created without a parent because setWidget() below takes ownership. It is returned without a
    // layout; the page builder has to set one.
    auto* inner = new QWidget();
    inner->setObjectName(QStringLiteral("scroll_inner"));
    const int pad = scale_px(padding);
    inner->setContentsMargins(pad, pad, pad, pad);
    canvas->setWidget(inner);

    // On a TwoRowConfigNotebook this also triggers tabInserted(), so the page's button appears
    // here.
    notebook.addTab(outer, QString::fromStdString(title));
    (router ? *router : app_wheel_router()).register_canvas(canvas);
    return inner;
}

}  // namespace quorrel::app
