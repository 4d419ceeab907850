#pragma once
// The rules behind the browser window's layout and the program's file-dialog handling: the
// two display modes and what each does to the window, which native window is the automation's
// Chrome, what counts as a file-open dialog, how a dialog is dismissed in each mode, and which
// processes belong to the automation. Pure functions; the session applies them.
#include "platform/platform.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::browser_window {

inline constexpr int OFFSCREEN_WINDOW_X = -2000;
inline constexpr int OFFSCREEN_WINDOW_Y = 0;
inline constexpr std::string_view DISPLAY_MODE_NORMAL = "normal";
inline constexpr std::string_view DISPLAY_MODE_OFFSCREEN = "offscreen";

bool is_display_mode(std::string_view mode);

// What the WebDriver layout does for a mode: the window size is always set first; off-screen
// mode then moves the window to (-2000, 0), normal mode maximises it.
struct LayoutPlan {
    bool set_size = true;
    bool move_offscreen = false;
    bool maximize = false;
};
LayoutPlan layout_plan(std::string_view mode);

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
};

// The automation's main Chrome window: visible, class name containing "Chrome_WidgetWin", and
// within 30 px (left), 80 px (top), 100 px (width) and 120 px (height) of WebDriver's rectangle.
bool matches_main_window(const platform::NativeWindow& window, const Rect& webdriver_rect);

// A file-open dialog: visible, class exactly "#32770", at least 180 by 120 px, with a trimmed
// title that is empty or contains one of the dialog words (Latin words compared lower-cased).
bool is_file_open_dialog(const platform::NativeWindow& window);

// How a dialog is dismissed for a mode word (trimmed, lower-cased, empty meaning "esc").
struct DismissPlan {
    bool confirm = false;      // "enter", "return", "打开", "open", "confirm": one Enter tap only
    bool enter_first = false;  // "both", "enter_then_esc", "enter+esc": Enter before the Escapes
    int escape_taps = 3;       // 4 for "aggressive", "strong", "hard"
};
DismissPlan dismiss_plan(std::string_view mode);

// The roots (positive ids only) and every process descending from them in the snapshot.
std::set<int> automation_process_set(const std::vector<int>& roots,
                                     const std::vector<platform::ProcessInfo>& snapshot);

// A dialog belongs to the automation when its own process is in the set, or its owner window is
// the cached main window, or the owner window's process is in the set.
bool dialog_belongs_to_automation(int dialog_pid, platform::WindowHandle owner, int owner_pid,
                                  platform::WindowHandle cached_main_window, const std::set<int>& automation_pids);

}  // namespace quorrel::browser_window
