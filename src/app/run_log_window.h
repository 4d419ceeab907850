#pragma once
// The run log: time-stamped lines queued from any thread and drained on the UI thread into the
// main window's log box and, during a run, into the small borderless floating log window that
// stays above every other window (the browser included). The floating window also lets the user
// move the run's browser off screen or back while the run goes on.
#include "app/app_log.h"
#include "app/theme_manager.h"

#include <QPlainTextEdit>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

namespace quorrel::app {

// One queued line: "[HH:MM:SS] message\n" and the name of its level ("INFO", "SUCCESS",
// "WARNING", "ERROR"; any other name shows in the box's plain text colour).
struct LogEntry {
    std::string text;
    std::string level;
};

// "[" + local hours:minutes:seconds + "] " + message + "\n".
std::string format_log_entry(const std::string& message);

// The window's unbounded first-in first-out queue of log entries. Any thread.
class LogQueue {
public:
    void put(LogEntry entry);
    // Everything queued so far, oldest first; the queue is empty afterwards.
    std::vector<LogEntry> take_all();
    bool empty() const;

private:
    mutable std::mutex mutex_;
    std::deque<LogEntry> entries_;
};

// The four level colours and the plain colour of a log box.
struct LogBoxColours {
    std::string info;
    std::string success;
    std::string warning;
    std::string error;
    std::string plain;
    std::string colour_of(const std::string& level) const;
};

// Makes a plain text box a log box: read-only, without an undo history (a log keeps every line
// until cleared, so the history would only double its memory).
void make_log_box(QPlainTextEdit& box);
// Appends the entries at the end of the box, each in its level's colour, as one edit, and
// scrolls to the end once. Each block written remembers its level, so that recolour_log_box can
// repaint it later. The box keeps every line until it is cleared.
void append_log_entries(QPlainTextEdit& box, const std::vector<LogEntry>& entries, const LogBoxColours& colours);
// Repaints every line of the box with the colour of its level.
void recolour_log_box(QPlainTextEdit& box, const LogBoxColours& colours);
// The level name a block of the box was written with ("" for none).
std::string log_block_level(const QPlainTextEdit& box, int block_number);

// The main log box's colours of a (boosted) theme: log_info, log_success, log_warning,
// log_error and log_fg, with the box's own defaults.
LogBoxColours main_log_colours(const Theme& theme);

// The floating window's colours: the theme's float_* and log_warning entries over the window's
// defaults (float_bg #0A0E27, float_title_bg #0D1B2A, float_accent #00D9FF, float_log_bg
// #000000, float_log_fg #00FF88, float_btn_bg #1A1F3A, float_close_fg #FF6B6B, log_warning
// #FFB800).
Json floating_log_colours(const Theme& theme);

class FloatingLogWindow : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        // The "屏幕外" box was ticked (true) or cleared (false).
        std::function<void(bool offscreen)> offscreen_toggled;
        // The window is being destroyed (the "✕" button or the window manager's close).
        std::function<void()> closed;
    };

    // A borderless top-level window, always on top, 95 % opaque, 500 by 400 scaled, 20 pixels
    // from the right edge and the top of the screen. `colours` as floating_log_colours gives.
    FloatingLogWindow(const Json& colours, bool offscreen_ticked, Callbacks callbacks);
    ~FloatingLogWindow() override;

    // Appends entries (coloured by level) and scrolls to the end.
    void append(const std::vector<LogEntry>& entries);
    // Clears the floating box only (the "清空" button).
    void clear_log();
    // Recolours the window with a theme's colours (missing keys take the defaults; ERROR falls
    // back to #FF4757).
    void apply_theme(const Theme& theme);
    // Collapse to the title bar and expand again.
    void toggle_minimize();
    // The always-on-top state follows the "置顶" box.
    void toggle_topmost();
    // A drag of the title bar: the pointer's position inside the window on press, then each
    // position while moving (both in window coordinates).
    void start_drag(const QPoint& pointer_in_window);
    void on_drag(const QPoint& pointer_in_window);
    // Destroys the window (deferred) after telling the main window.
    void on_close();

    bool collapsed() const { return collapsed_; }
    bool topmost() const;
    QRect remembered_geometry() const { return remembered_; }

    // Widgets (for the main window and for checks).
    QPlainTextEdit* log_box() const { return log_box_; }
    QFrame* title_bar() const { return title_bar_; }
    QLabel* title_label() const { return title_label_; }
    QLabel* status_dot() const { return status_dot_; }
    QPushButton* collapse_button() const { return collapse_button_; }
    QPushButton* close_button() const { return close_button_; }
    QPushButton* clear_button() const { return clear_button_; }
    QCheckBox* offscreen_box() const { return offscreen_box_; }
    QCheckBox* topmost_box() const { return topmost_box_; }
    QFrame* bottom_bar() const { return bottom_bar_; }
    QWidget* log_area() const { return log_area_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restyle();
    LogBoxColours box_colours() const;

    Json open_colours_;  // the colours the window opened with (some widgets keep them)
    Json colours_;       // the current colours
    std::string error_colour_;
    Callbacks callbacks_;
    bool collapsed_ = false;
    bool closing_ = false;
    QRect remembered_;
    QPoint drag_offset_;
    bool dragging_ = false;

    QFrame* container_ = nullptr;
    QFrame* title_bar_ = nullptr;
    QLabel* title_label_ = nullptr;
    QLabel* status_dot_ = nullptr;
    QPushButton* collapse_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QFrame* bottom_bar_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QCheckBox* offscreen_box_ = nullptr;
    QCheckBox* topmost_box_ = nullptr;
    QWidget* log_area_ = nullptr;
    QPlainTextEdit* log_box_ = nullptr;
};

}  // namespace quorrel::app
