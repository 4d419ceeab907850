#pragma once
// The main window with its settings pages (offscreen) for the settings tests: a config folder
// and a data folder of their own, a scripted prompter, the mapping records' clock fixed at
// 2026-06-10 12:00, and a helper that acts on the next modal dialog.
#include "app/main_window.h"
#include "app/run_control.h"
#include "app/wheel_router.h"
#include "foundation/mapping_rule_ttl.h"
#include "settings_pages/settings_pages.h"
#include "support/test_env.h"
#include "unit/app/fake_prompter.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <utility>
#include <sstream>

namespace quorrel::settings_pages::test {

inline mapping_rule_ttl::LocalTime fixed_now() {
    using namespace std::chrono;
    return local_days{year{2026} / 6 / 10} + hours{12};
}

inline QString q(const std::string& s) { return QString::fromStdString(s); }

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

struct SettingsWindowFixture {
    quorrel::test::TempDir dir;
    quorrel::test::TempDir data;
    app::test::FakePrompter prompter;
    app::WheelRouter router;
    std::unique_ptr<app::AutomationGUI> window;

    SettingsWindowFixture() { mapping_rule_ttl::set_now_function(fixed_now); }
    ~SettingsWindowFixture() {
        window.reset();
        mapping_rule_ttl::set_now_function({});
    }

    // The window with the pages installed; `before` runs on the table just before they are built.
    app::AutomationGUI& make(bool run_control = false, std::function<void(app::SettingsModel&)> before = {},
                             std::filesystem::path data_dir = {}) {
        app::MainWindowOptions o;
        o.store.configs_dir = dir.path();
        o.store.preset_dirs = std::vector<std::filesystem::path>{};
        o.prompter = &prompter;
        o.wheel_router = &router;
        if (run_control) {
            app::RunControlOptions ro;
            ro.browser_data_dir = dir.path();
            ro.exit_process = [](int) {};
            ro.stop_all_active_recorders = [](bool) {};
            o.parts = app::make_run_control_parts(std::move(ro));
        } else {
            o.parts.log = [](app::AutomationGUI&, const std::string&, app::LogLevel) {};
        }
        auto install = settings_pages_installer({.data_dir = data_dir.empty() ? data.path() : data_dir});
        o.install_settings_pages = [install, before](app::AutomationGUI& w, app::SettingsModel& m) {
            if (before) before(m);
            install(w, m);
        };
        window = std::make_unique<app::AutomationGUI>(1, std::move(o));
        return *window;
    }

    SettingsPages& pages() { return *settings_pages_of(*window); }
    app::SettingVarPtr var(const std::string& name) { return window->model().get_string_var(name); }
    template <typename W>
    W* find(const std::string& name) {
        return window->findChild<W*>(q(name));
    }
    void write_doc(const std::string& file, const std::string& text) { std::ofstream(dir.path() / file) << text; }
    Json read_doc(const std::string& file = "user_config.json") { return Json::parse(read_file(dir.path() / file)); }

    // Presses the control panel's "💾 保存当前配置" (the window needs its run control); false
    // without the button.
    bool press_save_button() {
        for (auto* b : window->findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("💾 保存当前配置")) {
                b->click();
                return true;
            }
        }
        return false;
    }
    // Saves, loads and saves the current document again; the two saved documents without
    // _saved_at, which the caller compares. A save or load that fails fails the test (the
    // documents are then null).
    std::pair<Json, Json> save_load_save() {
        std::pair<Json, Json> docs;
        if (!window->store().save_config()) {
            ADD_FAILURE() << "the first save failed";
            return docs;
        }
        docs.first = read_doc();
        if (!window->store().load_config()) {
            ADD_FAILURE() << "loading the saved document failed";
            return {};
        }
        if (!window->store().save_config()) {
            ADD_FAILURE() << "the second save failed";
            return {};
        }
        docs.second = read_doc();
        docs.first.erase("_saved_at");
        docs.second.erase("_saved_at");
        return docs;
    }
};

// Runs `act` on the next modal dialog with the object name once it is shown; a dialog that
// `act` leaves open is then cancelled.
inline void on_modal(const char* name, std::function<void(QDialog&)> act) {
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    const QString wanted = QString::fromLatin1(name);
    *poll = [act, poll, tries, wanted] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (d && d->objectName() == wanted) {
            act(*d);
            if (d->isVisible()) d->reject();
            *poll = nullptr;
            return;
        }
        if (++*tries < 1000) QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
}

}  // namespace quorrel::settings_pages::test
