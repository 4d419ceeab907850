#pragma once
// What every settings page and editor works with: the window's settings state, its prompter
// (every message box and question goes through it), the wheel router of the scrolling pages,
// the parent of the pages' own dialogs and the program's data folder. The window owns them all;
// the pages object (settings_pages.h) keeps one context for the window's life.
#include "app/prompter.h"
#include "app/settings_model.h"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>

namespace quorrel::app {
class WheelRouter;
}

namespace quorrel::settings_pages {

struct PagesContext {
    app::SettingsModel& model;
    app::Prompter& prompter;
    // Null: the program's router.
    app::WheelRouter* router = nullptr;
    // The window the pages' dialogs are modal over (null in tests without a window).
    QPointer<QWidget> dialog_parent;
    // Where backups of replaced setting text are written.
    std::filesystem::path data_dir;
    // Applies the theme named by the `theme_name` setting to the window (null: nothing to apply).
    std::function<void()> apply_theme;

    void log(const std::string& message, app::LogLevel level = app::LogLevel::Info) const {
        model.log_line(message, level);
    }
};

}  // namespace quorrel::settings_pages
