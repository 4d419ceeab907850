#pragma once
// The update client in the main window: the Qt offer dialog "发现新版本", the progress window
// "正在在线更新", the window's two checks (at start-up and from the "🔄 检查更新" button) and the
// hooks that plug the client into MainWindowParts.
//
// The client of a window lives in a child object of the window, which also owns the threads of
// the checks and the download: each is joined once it has finished, and the window's destruction
// cancels the client's requests and joins them all. Whatever they post to the UI thread is
// dropped once the window is gone.
#include "app/main_window.h"
#include "app/update_client.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace quorrel::app {

// The modal offer. Pressing the button runs `on_update`; true accepts the dialog.
class UpdateOfferDialog : public QDialog {
    Q_OBJECT
public:
    UpdateOfferDialog(const Json& update_info, const std::string& current_version, std::function<bool()> on_update,
                      QWidget* parent = nullptr);

    bool forced() const { return forced_; }
    QLabel* heading() const { return heading_; }
    QLabel* new_version_label() const { return new_version_; }
    QPlainTextEdit* notes() const { return notes_; }
    QCheckBox* dismiss_box() const { return dismiss_; }  // null for a forced offer
    QPushButton* update_button() const { return button_; }
    // Every label's text, top to bottom.
    std::vector<std::string> label_texts() const;
    OfferOutcome outcome() const;

private:
    bool forced_ = false;
    std::function<bool()> on_update_;
    QLabel* heading_ = nullptr;
    QLabel* new_version_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QCheckBox* dismiss_ = nullptr;
    QPushButton* button_ = nullptr;
};

// The notes text of an offer: one "• note" line per entry, or the default sentence.
std::string update_notes_text(const Json& update_info);

// Shows the offer modally over `parent` and answers how it ended.
OfferOutcome run_update_offer_dialog(QWidget* parent, const Json& update_info, const std::string& current_version,
                                     const std::function<bool()>& on_update);

// The progress window "正在在线更新" (shown modal, not blocking).
class UpdateProgressWindow : public QDialog {
    Q_OBJECT
public:
    explicit UpdateProgressWindow(QWidget* parent = nullptr);
    QProgressBar* bar() const { return bar_; }
    QLabel* status() const { return status_; }

private:
    QProgressBar* bar_ = nullptr;
    QLabel* status_ = nullptr;
};

// Opens a progress window over `parent` and answers its view for the client.
std::shared_ptr<UpdateProgressView> open_update_progress_window(QWidget* parent);

// The dependencies of a window's client: the window's prompter, its UI thread (calls are dropped
// once the window is gone), detached threads, the Qt dialogs and the exit that closes the
// window and ends the process with code 0. Network, sleeper and paths keep their defaults.
UpgradeClientDeps window_update_deps(AutomationGUI& window);

// Makes `client` the window's update client.
void attach_upgrade_client(AutomationGUI& window, std::shared_ptr<UpgradeClient> client);
// The window's update client, or null.
std::shared_ptr<UpgradeClient> upgrade_client_of(AutomationGUI& window);
// The threads of the window's client not yet joined (for checks).
std::size_t update_thread_count(AutomationGUI& window);

// Creates the window's client from the program's version, the identity of the environment and
// UPDATE_CONFIG.server_url. Throws when the client cannot be created (e.g. no gateway set).
void create_upgrade_client(AutomationGUI& window);

// The automatic check: nothing without a client or with DISABLE_AUTO_UPDATE set; otherwise a
// silent check honouring dismissals on a thread of its own, the offer shown on the UI thread.
void check_updates_on_startup(AutomationGUI& window);
// The button's check: without a client the box "升级模块未安装，无法检查更新"; otherwise a check
// that shows every outcome and ignores dismissals, on a thread of its own.
void manual_check_update(AutomationGUI& window);
// One entry for both: manual true is the button's check.
void check_for_updates(AutomationGUI& window, bool manual);

// Fills the parts' create_upgrade_client and check_updates_on_startup when they are empty.
void install_update_parts(MainWindowParts& parts);

}  // namespace quorrel::app
