#pragma once
// The main window: the header with the program's name and port, the accent line with its scan,
// the animated background around the content, and the split between the settings of the three
// listing modes on the left and the control panel on the right. The control panel with its run
// log and the update client plug in through MainWindowParts (a part left empty does nothing); the
// settings pages are installed by MainWindowOptions::install_settings_pages, without which the
// window is not built. UI thread only, except log().
#include "app/app_log.h"
#include "app/config_store.h"
#include "app/settings_model.h"
#include "app/theme_manager.h"
#include "foundation/config.h"

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QFrame;
class QLabel;
class QSplitter;
class QTabWidget;

namespace quorrel::app {

class AutomationGUI;
class BackgroundCanvas;
class HeaderScanLine;
class TechBgAnimator;
class TwoRowConfigNotebook;
class WheelRouter;

// What other parts of the program put into the window. An empty entry does nothing, except
// where it says otherwise.
struct MainWindowParts {
    // Builds the control panel and the run log into the right-hand column (which has no layout
    // yet). Empty: the column stays empty.
    std::function<void(AutomationGUI& window, QWidget& column)> create_control_panel;
    // Creates the update client. A throw is reported once the log exists as
    // "升级模块初始化失败: <reason>" (WARNING) and the window goes on without updates.
    std::function<void(AutomationGUI& window)> create_upgrade_client;
    // The automatic update check, run 3000 ms after construction unless DISABLE_AUTO_UPDATE is
    // set.
    std::function<void(AutomationGUI& window)> check_updates_on_startup;
    // Starts the log drain (first drain at once, then every 100 ms).
    std::function<void(AutomationGUI& window)> start_log_poll;
    // The log function (any thread). Empty: the diagnostic log.
    std::function<void(AutomationGUI& window, const std::string& message, LogLevel level)> log;
    // The window frame's close button: true lets the window close. Empty: closes.
    std::function<bool(AutomationGUI& window)> on_close;
    // Recolours the run log box and the floating log window with the applied (boosted) theme.
    std::function<void(AutomationGUI& window, const Theme& theme)> apply_log_theme;
};

struct MainWindowOptions {
    ConfigStoreOptions store;
    // The prompter of every box the window shows; null: the window's Qt prompter.
    Prompter* prompter = nullptr;
    // The wheel router; null: the program's.
    WheelRouter* wheel_router = nullptr;
    MainWindowParts parts;
    // Installs the settings pages: called once the settings table and the document store exist,
    // before the window's widgets are built and before the first document is loaded, so that
    // the pages' builders and refreshers (model.hooks, model.views) and their settings are in
    // place for both. A hook it leaves empty (or no installer) fails the window's construction.
    std::function<void(AutomationGUI& window, SettingsModel& model)> install_settings_pages;
};

// `APP_DISPLAY_NAME`-`APP_VERSION` - 端口<port>, e.g. "Corvella-Quorrel-2.1.5 - 端口3".
std::string format_main_window_title(int browser_port);
// The port as the window keeps it: a whole number of at least 1, else 1.
int normalize_window_port(const Json& port);

class AutomationGUI : public QMainWindow {
    Q_OBJECT
public:
    static constexpr std::string_view CURRENT_VERSION = config::APP_VERSION;

    AutomationGUI(const Json& browser_port, MainWindowOptions options = {});
    ~AutomationGUI() override;

    // ---- State ----
    int browser_port() const { return browser_port_; }
    SettingsModel& model() { return model_; }
    ConfigStore& store() { return *store_; }
    Prompter& prompter() { return *prompter_; }
    MainWindowParts& parts() { return parts_; }
    // The key of the selected mode tab.
    std::string mode() const { return model_.mode_var->text(); }

    // Logs through the window's log (any thread).
    void log(const std::string& message, LogLevel level = LogLevel::Info);

    // ---- Shell ----
    void create_ui();
    void create_config_panel(QWidget& left_pane);
    void build_self_operated_panel(QWidget& mode_frame, const std::string& mode_key);
    void build_full_service_panel(QWidget& mode_frame, const std::string& mode_key);
    // The user or a load changed the mode tab: the mode follows it, and the change is logged.
    void on_mode_changed();
    // The mode variable set from the current mode tab; gives the mode key.
    std::string sync_mode_from_tab();

    // ---- Theme and background ----
    void apply_theme();
    void _sync_tech_background(const Theme& theme);
    void _start_hero_scan(const std::string& accent, const std::string& base);
    void _stop_hero_scan();
    // The pointer's screen position, passed to the running animator.
    void _on_global_motion(const QPoint& global_pos);
    void _lower_bg_canvas_safe();
    // The theme last applied (boosted).
    const Theme& applied_theme() const { return applied_theme_; }

    // ---- Widgets (for the parts and for checks) ----
    QFrame* header_bar() const { return header_bar_; }
    QLabel* title_label() const { return title_label_; }
    QLabel* subtitle_label() const { return subtitle_label_; }
    HeaderScanLine* accent_line() const { return accent_line_; }
    QWidget* middle_area() const { return middle_; }
    BackgroundCanvas* bg_canvas() const { return bg_canvas_; }
    QWidget* content_wrapper() const { return content_wrapper_; }
    QSplitter* main_container() const { return main_container_; }
    QWidget* control_column() const { return control_column_; }
    QTabWidget* mode_notebook() const { return mode_notebook_; }
    QWidget* mode_frame(const std::string& mode_key) const;
    QTabWidget* settings_notebook(const std::string& mode_key) const;
    TwoRowConfigNotebook* self_mode_notebook() const { return self_mode_notebook_; }
    TechBgAnimator* tech_bg_animator() const { return tech_bg_anim_; }
    WheelRouter& wheel_router() const { return *router_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString window_style_sheet(const Theme& theme) const;

    int browser_port_ = 1;
    MainWindowParts parts_;
    SettingsModel model_;
    std::unique_ptr<Prompter> own_prompter_;
    Prompter* prompter_ = nullptr;
    std::unique_ptr<ConfigStore> store_;
    WheelRouter* router_ = nullptr;
    std::optional<std::string> upgrade_init_error_;

    QFrame* header_bar_ = nullptr;
    QWidget* title_row_ = nullptr;
    QLabel* title_label_ = nullptr;
    QLabel* subtitle_label_ = nullptr;
    HeaderScanLine* accent_line_ = nullptr;
    QWidget* middle_ = nullptr;
    BackgroundCanvas* bg_canvas_ = nullptr;
    QWidget* content_wrapper_ = nullptr;
    QSplitter* main_container_ = nullptr;
    QWidget* control_column_ = nullptr;
    QTabWidget* mode_notebook_ = nullptr;
    QWidget* mode_frames_[3] = {nullptr, nullptr, nullptr};
    QTabWidget* settings_notebooks_[3] = {nullptr, nullptr, nullptr};
    TwoRowConfigNotebook* self_mode_notebook_ = nullptr;

    TechBgAnimator* tech_bg_anim_ = nullptr;
    QTimer pointer_poll_;
    QPoint last_pointer_{-1, -1};
    Theme applied_theme_ = Json::object();
};

}  // namespace quorrel::app
