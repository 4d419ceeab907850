/*
 * Queues log lines under a mutex, writes them into plain text boxes coloured by level, and runs
 * the frameless floating window that shows such a box during a run. An entry goes from put to
 * take_all, and from there a caller hands the batch to append_log_entries, directly or through
 * FloatingLogWindow::append. Each text block stores its level as a number, which is how
 * recolour_log_box can repaint old lines after a theme change. The window holds two palettes, the
 * one it opened with and the current one, and restyle picks between them widget by widget. The
 * close button and the window manager's close both end in on_close, which acts once.
 */
#include "app/run_log_window.h"

#include "app/qt_text.h"

#include "app/ui_scale.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace quorrel::app {

namespace {

using qt_text::q;

// Block user states of the log boxes: which level a line was written with.
int level_state(const std::string& level) {
    // The numbers start at 1 because Qt gives a block that was never marked the state -1, which
    // must stay distinct from a level. Keep this mapping in step with state_level.
    if (level == "INFO") return 1;
    if (level == "SUCCESS") return 2;
    if (level == "WARNING") return 3;
    if (level == "ERROR") return 4;
    // An unlisted name loses its spelling here: "DEBUG" becomes 5, reads back as "OTHER", and
    // colour_of then gives the plain colour for it.
    return 5;
}

std::string state_level(int state) {
    switch (state) {
        case 1: return "INFO";
        case 2: return "SUCCESS";
        case 3: return "WARNING";
        case 4: return "ERROR";
        case 5: return "OTHER";
        // Reached for an unmarked block (-1). The empty name tells recolour_log_box to leave that
        // block alone.
        default: return "";
    }
}

QTextCharFormat colour_format(const std::string& colour) {
    QTextCharFormat f;
    f.setForeground(QColor(q(colour)));
    return f;
}

// Serves both as the fallback values and as the list of keys floating_log_colours copies from a
// theme. A key that is missing here is not taken over from the theme, and colour would answer
// white for it.
constexpr const char* kFloatDefaults[][2] = {
    {"float_bg", "#0A0E27"},     {"float_title_bg", "#0D1B2A"}, {"float_accent", "#00D9FF"},
    {"float_log_bg", "#000000"}, {"float_log_fg", "#00FF88"},   {"float_btn_bg", "#1A1F3A"},
    {"float_close_fg", "#FF6B6B"}, {"log_warning", "#FFB800"},
};

// A missing, non-string or empty value falls through to the default table. The text is not checked
// for being a valid colour.
std::string colour(const Json& colours, const char* key) {
    const Json& v = json::get_or_null(colours, key);
    if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
    for (const auto& [k, d] : kFloatDefaults) {
        // The view makes this a comparison of characters; comparing the two pointers would depend
        // on where the literals are stored.
        if (std::string_view(k) == key) return d;
    }
    return "#FFFFFF";
}

}  // namespace

std::string format_log_entry(const std::string& message) {
    // The closing line break matters to append_log_entries: it leaves an empty block at the end of
    // the box, where the next entry starts.
    return "[" + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString() + "] " + message + "\n";
}

// ---------------------------------------------------------------------------------------------
// Queue

void LogQueue::put(LogEntry entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

std::vector<LogEntry> LogQueue::take_all() {
    // Copying out and clearing happen under one lock, so an entry put at the same time lands
    // either in this batch or in the next, and is neither lost nor delivered twice.
    std::lock_guard lock(mutex_);
    std::vector<LogEntry> out(std::make_move_iterator(entries_.begin()), std::make_move_iterator(entries_.end()));
    // Moving the elements out leaves hollow entries in the deque, so they still have to be
    // removed.
    entries_.clear();
    return out;
}

bool LogQueue::empty() const {
    // The answer can be outdated as soon as the lock is released; take_all copes with an empty
    // queue by returning an empty vector.
    std::lock_guard lock(mutex_);
    return entries_.empty();
}

// ---------------------------------------------------------------------------------------------
// Boxes

std::string LogBoxColours::colour_of(const std::string& level) const {
    if (level == "INFO") return info;
    if (level == "SUCCESS") return success;
    if (level == "WARNING") return warning;
    if (level == "ERROR") return error;
    return plain;
}

void make_log_box(QPlainTextEdit& box) {
    box.setReadOnly(true);
    box.setUndoRedoEnabled(false);
}

void append_log_entries(QPlainTextEdit& box, const std::vector<LogEntry>& entries, const LogBoxColours& colours) {
    // Returning early also leaves the scroll position alone, so a user reading older lines is not
    // thrown to the end when nothing is new.
    if (entries.empty()) return;
    QTextCursor cursor(box.document());
    // Groups the batch into one edit, so the document is laid out again once rather than after
    // each entry. It must be paired with endEditBlock.
    cursor.beginEditBlock();
    for (const LogEntry& entry : entries) {
        cursor.movePosition(QTextCursor::End);
        // Taken before the insertion, so it is the block that receives the entry's first
        // character; the loop below walks on from it.
        QTextBlock block = cursor.block();
        cursor.insertText(q(entry.text), colour_format(colours.colour_of(entry.level)));
        // Every block the entry touched carries its level (a multi-line message spans several);
        // the empty block after the final line break is the next entry's.
        const int state = level_state(entry.level);
        const int last = cursor.blockNumber();
        for (; block.isValid() && block.blockNumber() <= last; block = block.next()) {
            // A block's length counts its separator, so an empty block has length 1. Example:
            // "a\nb\n" inserted at block 4 marks blocks 4 and 5 and stops at the empty block 6.
            // Without a final line break the last block has text and is marked too; a following
            // entry would continue in it and replace its level.
            if (block.blockNumber() == last && block.length() <= 1) break;
            block.setUserState(state);
        }
    }
    cursor.endEditBlock();
    // Read after the edit has ended, so that the maximum takes in the new lines.
    if (QScrollBar* bar = box.verticalScrollBar()) bar->setValue(bar->maximum());
}

void recolour_log_box(QPlainTextEdit& box, const LogBoxColours& colours) {
    for (QTextBlock b = box.document()->begin(); b.isValid(); b = b.next()) {
        const std::string level = state_level(b.userState());
        if (level.empty()) continue;
        QTextCursor c(b);
        // Selects the block's text without its separator, so the new format covers just this line.
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        c.setCharFormat(colour_format(colours.colour_of(level)));
    }
}

std::string log_block_level(const QPlainTextEdit& box, int block_number) {
    // A number outside the document gives an invalid block, which is answered with the empty name.
    const QTextBlock b = box.document()->findBlockByNumber(block_number);
    return b.isValid() ? state_level(b.userState()) : std::string();
}

LogBoxColours main_log_colours(const Theme& theme) {
    LogBoxColours c;
    c.info = theme_color(theme, "log_info", "#4EC9B0");
    c.success = theme_color(theme, "log_success", "#50FA7B");
    c.warning = theme_color(theme, "log_warning", "#FFB86C");
    c.error = theme_color(theme, "log_error", "#FF6B6B");
    c.plain = theme_color(theme, "log_fg", "#D4D4D4");
    return c;
}

Json floating_log_colours(const Theme& theme) {
    Json out = Json::object();
    // Each key of the table ends up in the result, so the window can look up its colours without
    // the theme.
    for (const auto& [key, fallback] : kFloatDefaults) out[key] = theme_color(theme, key, fallback);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Floating window

FloatingLogWindow::FloatingLogWindow(const Json& colours, bool offscreen_ticked, Callbacks callbacks)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      open_colours_(colours),
      colours_(colours),
      error_colour_(colour(colours, "float_close_fg")),
      callbacks_(std::move(callbacks)) {
    setObjectName(QStringLiteral("floating_log_window"));
    // on_close schedules the deletion itself; closing must not delete the window a second way.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QString());
    setWindowOpacity(0.95);

    const QSize size = scaled_size(500, 400);
    resize(size);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->geometry();
        // On a 1920 pixel wide screen starting at x 0, a 500 pixel wide window goes to x = 1920 -
        // 500 - 20 = 1400, y = 20.
        move(g.x() + g.width() - size.width() - 20, g.y() + 20);
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // By default a layout imposes its minimum size on a top-level window, which could keep
    // toggle_minimize from shrinking it to the title bar.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    container_ = new QFrame(this);
    container_->setObjectName(QStringLiteral("float_container"));
    outer->addWidget(container_);
    auto* column = new QVBoxLayout(container_);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(0);

    // Title bar.
    title_bar_ = new QFrame(container_);
    title_bar_->setObjectName(QStringLiteral("float_title_bar"));
    title_bar_->setFixedHeight(scale_px(32));
    auto* title_layout = new QHBoxLayout(title_bar_);
    title_layout->setContentsMargins(0, 0, scale_px(5), 0);
    title_layout->setSpacing(0);
    title_label_ = new QLabel(QStringLiteral("⚡ 运行日志"), title_bar_);
    title_label_->setObjectName(QStringLiteral("float_title_label"));
    QFont mono(QStringLiteral("Consolas"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(font_pixels_for_points(ui_font_points(11)));
    mono.setBold(true);
    title_label_->setFont(mono);
    title_label_->setContentsMargins(scale_px(10), scale_px(6), scale_px(10), scale_px(6));
    status_dot_ = new QLabel(QStringLiteral("●"), title_bar_);
    status_dot_->setObjectName(QStringLiteral("float_status_dot"));
    status_dot_->setFont(ui_font(10));
    close_button_ = new QPushButton(QStringLiteral("✕"), title_bar_);
    close_button_->setObjectName(QStringLiteral("float_close_button"));
    collapse_button_ = new QPushButton(QStringLiteral("─"), title_bar_);
    collapse_button_->setObjectName(QStringLiteral("float_collapse_button"));
    for (QPushButton* b : {close_button_, collapse_button_}) {
        b->setFont(ui_font(10, true));
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        // Room for three digits plus a small margin. The fixed width keeps the title bar steady
        // when the collapse button changes its sign.
        b->setFixedWidth(QFontMetrics(b->font()).horizontalAdvance(QLatin1Char('0')) * 3 + scale_px(6));
        b->setFocusPolicy(Qt::NoFocus);
    }
    title_layout->addWidget(title_label_);
    title_layout->addWidget(status_dot_);
    title_layout->addStretch(1);
    title_layout->addWidget(close_button_);
    title_layout->addSpacing(2);
    title_layout->addWidget(collapse_button_);
    column->addWidget(title_bar_);
    // eventFilter turns left-button presses and moves on the bar and on its caption into window
    // drags, replacing the system title bar that a frameless window lacks.
    title_bar_->installEventFilter(this);
    title_label_->installEventFilter(this);

    // Log area.
    log_area_ = new QWidget(container_);
    log_area_->setObjectName(QStringLiteral("float_log_area"));
    auto* area_layout = new QVBoxLayout(log_area_);
    area_layout->setContentsMargins(scale_px(8), 0, scale_px(8), scale_px(8));
    log_box_ = new QPlainTextEdit(log_area_);
    log_box_->setObjectName(QStringLiteral("float_log_box"));
    make_log_box(*log_box_);
    log_box_->setFont(ui_font(9));
    log_box_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_box_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    area_layout->addWidget(log_box_);
    column->addWidget(log_area_, 1);

    // Bottom bar.
    bottom_bar_ = new QFrame(container_);
    bottom_bar_->setObjectName(QStringLiteral("float_bottom_bar"));
    auto* bottom_layout = new QHBoxLayout(bottom_bar_);
    bottom_layout->setContentsMargins(scale_px(8), scale_px(4), scale_px(8), scale_px(8));
    bottom_layout->setSpacing(scale_px(5));
    clear_button_ = new QPushButton(QStringLiteral("清空"), bottom_bar_);
    clear_button_->setObjectName(QStringLiteral("float_clear_button"));
    clear_button_->setFont(ui_font(9, true));
    clear_button_->setFlat(true);
    clear_button_->setFocusPolicy(Qt::NoFocus);
    offscreen_box_ = new QCheckBox(QStringLiteral("屏幕外"), bottom_bar_);
    offscreen_box_->setObjectName(QStringLiteral("float_offscreen_box"));
    // Both boxes get their first state before the signals are connected below, so setting it does
    // not call the offscreen callback.
    offscreen_box_->setChecked(offscreen_ticked);
    topmost_box_ = new QCheckBox(QStringLiteral("置顶"), bottom_bar_);
    topmost_box_->setObjectName(QStringLiteral("float_topmost_box"));
    topmost_box_->setChecked(true);
    for (QCheckBox* c : {offscreen_box_, topmost_box_}) {
        c->setFont(ui_font(9, true));
        c->setCursor(Qt::PointingHandCursor);
        c->setFocusPolicy(Qt::NoFocus);
    }
    bottom_layout->addWidget(clear_button_);
    bottom_layout->addWidget(offscreen_box_);
    bottom_layout->addWidget(topmost_box_);
    bottom_layout->addStretch(1);
    column->addWidget(bottom_bar_);

    connect(close_button_, &QPushButton::clicked, this, [this] { on_close(); });
    connect(collapse_button_, &QPushButton::clicked, this, [this] { toggle_minimize(); });
    connect(clear_button_, &QPushButton::clicked, this, [this] { clear_log(); });
    connect(topmost_box_, &QCheckBox::toggled, this, [this](bool) { toggle_topmost(); });
    connect(offscreen_box_, &QCheckBox::toggled, this, [this](bool on) {
        if (callbacks_.offscreen_toggled) callbacks_.offscreen_toggled(on);
    });

    // Must come last, since it styles widgets created throughout the constructor.
    restyle();
}

FloatingLogWindow::~FloatingLogWindow() = default;

LogBoxColours FloatingLogWindow::box_colours() const {
    LogBoxColours c;
    c.info = colour(colours_, "float_accent");
    c.success = colour(colours_, "float_log_fg");
    c.warning = colour(colours_, "log_warning");
    // Errors have their own member because their fallback after a theme change differs from the
    // table's float_close_fg default.
    c.error = error_colour_;
    c.plain = colour(colours_, "float_log_fg");
    return c;
}

// The caption, status dot, close button, clear button and topmost box take the opening palette;
// the other styled widgets follow the current one. It can be called repeatedly, as each call
// replaces the previous style sheets.
void FloatingLogWindow::restyle() {
    const std::string bg = colour(colours_, "float_bg");
    const std::string title_bg = colour(colours_, "float_title_bg");
    const std::string accent = colour(colours_, "float_accent");
    const std::string log_bg = colour(colours_, "float_log_bg");
    const std::string log_fg = colour(colours_, "float_log_fg");
    const std::string btn_bg = colour(colours_, "float_btn_bg");
    // Widgets that keep the colours they opened with.
    const std::string o_accent = colour(open_colours_, "float_accent");
    const std::string o_log_fg = colour(open_colours_, "float_log_fg");
    const std::string o_btn_bg = colour(open_colours_, "float_btn_bg");
    const std::string o_bg = colour(open_colours_, "float_bg");
    const std::string o_close = colour(open_colours_, "float_close_fg");

    // The object name in the selector keeps the border on this frame. A bare QFrame rule would
    // also reach the children, labels and the text box included, since those classes derive from
    // QFrame.
    container_->setStyleSheet(
        QStringLiteral("QFrame#float_container { background-color: %1; border: 2px solid %2; }").arg(q(bg), q(accent)));
    title_bar_->setStyleSheet(QStringLiteral("QFrame#float_title_bar { background-color: %1; border: none; }").arg(q(title_bg)));
    bottom_bar_->setStyleSheet(QStringLiteral("QFrame#float_bottom_bar { background-color: %1; border: none; }").arg(q(title_bg)));
    log_area_->setStyleSheet(QStringLiteral("QWidget#float_log_area { background-color: %1; }").arg(q(bg)));
    log_box_->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: 1px solid %3; }")
                                .arg(q(log_bg), q(log_fg), q(accent)));
    title_label_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(q(o_accent)));
    status_dot_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(q(o_log_fg)));
    auto button_style = [](const std::string& bgc, const std::string& fg, const std::string& pressed_bg,
                           const std::string& pressed_fg, int pad_x, int pad_y) {
        // Each arg call fills the lowest markers still open: the four colours take %1 to %4, then
        // pad_y takes %5 and pad_x %6. Style sheets put vertical padding first, so the clear
        // button at scale 1 gets "4px 8px".
        return QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; padding: %5px %6px; }"
                              "QPushButton:pressed { background-color: %3; color: %4; }")
            .arg(q(bgc), q(fg), q(pressed_bg), q(pressed_fg))
            .arg(pad_y)
            .arg(pad_x);
    };
    collapse_button_->setStyleSheet(button_style(btn_bg, accent, accent, bg, 0, 0));
    close_button_->setStyleSheet(button_style(o_btn_bg, o_close, "#FF4757", "#FFFFFF", 0, 0));
    clear_button_->setStyleSheet(button_style(o_btn_bg, o_accent, o_accent, o_bg, scale_px(8), scale_px(4)));
    offscreen_box_->setStyleSheet(
        QStringLiteral("QCheckBox { background-color: %1; color: %2; } QCheckBox::indicator { background-color: %1; "
                       "border: 1px solid %2; } QCheckBox::indicator:checked { background-color: %2; }")
            .arg(q(btn_bg), q(accent)));
    topmost_box_->setStyleSheet(
        QStringLiteral("QCheckBox { background-color: %1; color: %2; } QCheckBox::indicator { background-color: %2; "
                       "border: 1px solid %2; }")
            .arg(q(o_btn_bg), q(o_accent)));
    // Written lines carry their own character colour, which a style sheet does not change, so they
    // are repainted separately.
    recolour_log_box(*log_box_, box_colours());
}

void FloatingLogWindow::append(const std::vector<LogEntry>& entries) {
    append_log_entries(*log_box_, entries, box_colours());
}

void FloatingLogWindow::clear_log() { log_box_->clear(); }

void FloatingLogWindow::apply_theme(const Theme& theme) {
    colours_ = floating_log_colours(theme);
    // The theme is asked again because colours_ already has the table's default filled in and no
    // longer shows whether the theme set the key. With no such entry, errors turn #FF4757 while
    // float_close_fg in colours_ is #FF6B6B.
    const std::string err = theme_color(theme, "float_close_fg", "");
    error_colour_ = err.empty() ? "#FF4757" : err;
    restyle();
}

void FloatingLogWindow::toggle_minimize() {
    if (!collapsed_) {
        const QRect g = geometry();
        // Saved before anything is hidden or resized, so it holds the expanded size.
        remembered_ = g.isValid() ? g : QRect(g.topLeft(), QSize(500, 38));
        log_area_->hide();
        bottom_bar_->hide();
        const int width = g.isValid() ? g.width() : 500;
        setMinimumSize(0, 0);
        setGeometry(g.x(), g.y(), width, scale_px(38));
        collapse_button_->setText(QStringLiteral("□"));
        collapsed_ = true;
    } else {
        bottom_bar_->show();
        log_area_->show();
        // Expand where the window is now (it may have been dragged) with the remembered size.
        const QPoint at = pos();
        QRect g = remembered_.isValid() ? remembered_ : QRect(at, scaled_size(500, 400));
        // Only the size of the remembered rectangle is used. A 500 by 400 window collapsed at
        // (1400, 20) and dragged to (100, 300) expands at (100, 300), again 500 by 400.
        g.moveTopLeft(at);
        setGeometry(g);
        collapse_button_->setText(QStringLiteral("─"));
        collapsed_ = false;
    }
}

bool FloatingLogWindow::topmost() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

void FloatingLogWindow::toggle_topmost() {
    const bool on = topmost_box_->isChecked();
    // Compares the box with the real window flag, so a call that would change nothing avoids the
    // hide and show below.
    if (on == topmost()) return;
    const bool was_visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // Changing a window flag makes Qt hide the window, so it has to be shown again if it was
    // visible.
    if (was_visible) show();
}

void FloatingLogWindow::start_drag(const QPoint& pointer_in_window) {
    drag_offset_ = pointer_in_window;
    dragging_ = true;
}

void FloatingLogWindow::on_drag(const QPoint& pointer_in_window) {
    // The offset stays fixed during a drag because the window follows the pointer. Pressed at (40,
    // 10) with the pointer now at (55, 12), a window at (1400, 20) moves to (1415, 22), which puts
    // the pointer back over (40, 10).
    move(x() + pointer_in_window.x() - drag_offset_.x(), y() + pointer_in_window.y() - drag_offset_.y());
}

bool FloatingLogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == title_bar_ || watched == title_label_) {
        auto* w = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::LeftButton) {
                // The event position is relative to the bar or the caption; mapTo converts it to
                // window coordinates, so both give the same offset.
                start_drag(w->mapTo(this, me->position().toPoint()));
                return true;
            }
        } else if (event->type() == QEvent::MouseMove) {
            auto* me = static_cast<QMouseEvent*>(event);
            // The held button is checked as well, so a drag whose release never arrived here does
            // not go on when the pointer merely passes over.
            if (dragging_ && (me->buttons() & Qt::LeftButton)) {
                on_drag(w->mapTo(this, me->position().toPoint()));
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            dragging_ = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingLogWindow::on_close() {
    // The callback may itself close the window, and a close event can follow a button click; the
    // flag, set before the callback runs, makes such repeats harmless.
    if (closing_) return;
    closing_ = true;
    if (callbacks_.closed) {
        try {
            callbacks_.closed();
        } catch (...) {
        }
    }
    hide();
    // Deferred because this can run inside the close button's own clicked signal or inside
    // closeEvent, where deleting at once would destroy objects still in use. Until then the window
    // is merely hidden.
    deleteLater();
}

void FloatingLogWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    on_close();
}

}  // namespace quorrel::app
