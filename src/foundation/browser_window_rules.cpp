/*
 * Holds the decisions about browser windows and file dialogs as functions of their arguments: they
 * read window and process descriptions and return answers or plans, without touching a window.
 * automation_process_set widens the root processes to their descendants, and its result is the set
 * dialog_belongs_to_automation tests a dialog against.
 */
#include "foundation/browser_window_rules.h"

#include "foundation/text_util.h"

#include <cstdlib>
#include <map>

namespace quorrel::browser_window {

bool is_display_mode(std::string_view mode) { return mode == DISPLAY_MODE_NORMAL || mode == DISPLAY_MODE_OFFSCREEN; }

// A mode that is neither of the two known ones sets neither flag, so the plan asks for no move and
// no maximizing.
LayoutPlan layout_plan(std::string_view mode) {
    LayoutPlan plan;
    plan.move_offscreen = mode == DISPLAY_MODE_OFFSCREEN;
    plan.maximize = mode == DISPLAY_MODE_NORMAL;
    return plan;
}

bool matches_main_window(const platform::NativeWindow& w, const Rect& r) {
    if (!w.visible) return false;
    if (w.class_name.find("Chrome_WidgetWin") == std::string::npos) return false;
    // Each edge has its own tolerance: for r.left = 100 a window from 70 to 130 passes, while top,
    // width and height may differ by up to 80, 100 and 120.
    return std::abs(w.left - r.left) <= 30 && std::abs(w.top - r.top) <= 80 && std::abs(w.width - r.width) <= 100 &&
           std::abs(w.height - r.height) <= 120;
}

bool is_file_open_dialog(const platform::NativeWindow& w) {
    if (!w.visible || w.class_name != "#32770") return false;
    if (w.width < 180 || w.height < 120) return false;
    const std::string title = text::trim(w.title);
    // With class and size already matched, a missing title is accepted; a title that is present
    // must contain one of the words below.
    if (title.empty()) return true;
    const std::string lower = text::to_lower(title);
    for (std::string_view word : {"打开", "open", "选择", "select", "browse", "浏览", "upload", "文件", "file"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

DismissPlan dismiss_plan(std::string_view mode) {
    std::string m = text::to_lower(text::trim(mode));
    if (m.empty()) m = "esc";
    DismissPlan plan;
    if (m == "enter" || m == "return" || m == "打开" || m == "open" || m == "confirm") {
        plan.confirm = true;
        plan.escape_taps = 0;
        return plan;
    }
    plan.enter_first = m == "both" || m == "enter_then_esc" || m == "enter+esc";
    // Unknown modes land here as well and get the same three taps as "esc".
    plan.escape_taps = (m == "aggressive" || m == "strong" || m == "hard") ? 4 : 3;
    return plan;
}

std::set<int> automation_process_set(const std::vector<int>& roots,
                                     const std::vector<platform::ProcessInfo>& snapshot) {
    std::set<int> out;
    for (int r : roots) {
        if (r > 0) out.insert(r);
    }
    if (out.empty()) return out;
    // Indexed by parent first because the snapshot may list a child before its parent.
    std::multimap<int, int> children;
    for (const auto& p : snapshot) children.emplace(p.ppid, p.pid);
    std::vector<int> queue(out.begin(), out.end());
    while (!queue.empty()) {
        int parent = queue.back();
        queue.pop_back();
        auto [b, e] = children.equal_range(parent);
        for (auto it = b; it != e; ++it) {
            // Only a newly inserted pid is queued, so a cycle in the parent links cannot loop
            // forever. Root 10 with pairs 11 under 10 and 12 under 11 gives {10, 11, 12}.
            if (it->second > 0 && out.insert(it->second).second) queue.push_back(it->second);
        }
    }
    return out;
}

bool dialog_belongs_to_automation(int dialog_pid, platform::WindowHandle owner, int owner_pid,
                                  platform::WindowHandle cached_main_window, const std::set<int>& automation_pids) {
    // One of three links suffices: the dialog's own process, the cached main window as owner, or
    // the owner's process. Zero handles and non-positive pids count as unknown and never match.
    if (dialog_pid > 0 && automation_pids.count(dialog_pid)) return true;
    if (owner != 0 && cached_main_window != 0 && owner == cached_main_window) return true;
    return owner != 0 && owner_pid > 0 && automation_pids.count(owner_pid) > 0;
}

}  // namespace quorrel::browser_window
