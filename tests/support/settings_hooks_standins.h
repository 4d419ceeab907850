#pragma once
// Settings-page hooks for test windows built without the settings pages: every builder adds an
// empty page titled as the real page (settings_page_title), every other entry does nothing. The
// program installs the real pages (src/settings_pages); a window refuses to build with a hook left
// empty, so a test window without the pages installs these.
#include "app/main_window.h"
#include "app/settings_page_hooks.h"

#include <functional>

namespace quorrel::test {

// A hooks table with a stand-in in every function entry.
app::SettingsPageHooks standin_settings_hooks();
// An installer for MainWindowOptions::install_settings_pages that sets the stand-ins.
std::function<void(app::AutomationGUI& window, app::SettingsModel& model)> standin_settings_pages();

}  // namespace quorrel::test
