#pragma once
// The step editor: a window of its own over the stage file automation_steps.json of the folder it
// is started in. It shows the stages and their steps in a tree, edits one step at a time in a
// form of ten fields, adds, deletes, saves, imports and exports steps, and tries the form's step
// or highlights its element in a Chrome of its own (step_editor_browser.cpp).
//
// Threads: the window and every widget belong to the UI thread. Browser work runs on detached
// background tasks, one per press, which post every window effect through a queue that drops the
// posts once the window is gone, and take turns on the browser through one lock.
#include "foundation/json_util.h"

#include <QAbstractSpinBox>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorrel::webdriver {
struct ChromeOptions;
struct DriverOptions;
class Session;
}  // namespace quorrel::webdriver

namespace quorrel::tools {

// The boxes, questions and file choosers of the editor.
class StepEditorPrompter {
public:
    virtual ~StepEditorPrompter() = default;
    virtual void info(const std::string& title, const std::string& text) = 0;
    virtual void warning(const std::string& title, const std::string& text) = 0;
    virtual void error(const std::string& title, const std::string& text) = 0;
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
    virtual bool ask_ok_cancel(const std::string& title, const std::string& text) = 0;
    // The chosen file; empty when cancelled. `filters` in Qt's form ("JSON文件 (*.json);;...").
    virtual std::string open_file(const std::string& title, const std::string& filters) = 0;
    virtual std::string save_file(const std::string& title, const std::string& filters,
                                  const std::string& suggested_name, const std::string& default_suffix) = 0;
};

// Message boxes and file dialogs over the given window.
std::unique_ptr<StepEditorPrompter> make_dialog_prompter(QWidget* parent);

enum class EditorLogLevel { Info, Success, Warning, Error, Plain };

// The wait-time field: an entry that steps whole seconds from 0 to 60 and otherwise shows and
// keeps its text as it stands (a stored 2.5 included), so that the form can refuse it on saving.
class WaitTimeBox : public QAbstractSpinBox {
public:
    explicit WaitTimeBox(QWidget* parent = nullptr);
    QString text_value() const;
    void set_text_value(const QString& text);
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
};

// A whole number of seconds from the field's text ("+5", " 7 " and "-1" included); none otherwise.
std::optional<long long> parse_whole_seconds(const std::string& text);

// The ERP address (no trailing "/") of the run setting erp_base_url in user_config.json of the
// folder: the self profile's value, else the shared one; empty when neither is set.
std::string editor_erp_base_url(const std::filesystem::path& working_dir);

// True when the program file may be run from the folder: a regular file (not a link) owned by
// this user, and neither it nor its folder writable by anyone else.
bool trusted_local_program(const std::filesystem::path& file);

struct StepEditorOptions {
    std::filesystem::path working_dir;            // empty: the current folder
    std::unique_ptr<StepEditorPrompter> prompter;  // none: dialog boxes
    // Called on the browser options before each start (tests add their headless switches here).
    std::function<void(webdriver::ChromeOptions&, webdriver::DriverOptions&)> browser_options_hook;
    // Opens a folder in the file manager (default: the platform's opener).
    std::function<bool(const std::filesystem::path&)> open_folder;
};

class StepEditor : public QWidget {
public:
    explicit StepEditor(StepEditorOptions options = {});
    ~StepEditor() override;

    // Welcome lines, then the window and the event loop; answers the loop's exit code.
    int run();
    void show_welcome();

    // -- commands --
    void save_current_step();
    void add_step();
    void delete_step();
    bool save_steps();
    void import_steps();
    void export_steps();
    // Asks, then closes the browser and the window; false when the user said no.
    bool on_closing();

    // -- browser (step_editor_browser.cpp) --
    void start_browser();
    void close_browser();
    void test_current_step();
    void highlight_element();
    void view_log();

    // -- tree and form --
    void load_tree();
    void load_step_to_editor(const std::string& stage_name, int index);
    void on_action_changed();

    // -- logging --
    void log(const std::string& message, EditorLogLevel level = EditorLogLevel::Info);
    // level: "INFO", "WARNING" or "ERROR".
    void write_log(const std::string& level, const std::string& action, const std::string& detail,
                   const std::string& error = {});

    // -- state, for the program and its tests --
    const Json& steps_data() const { return steps_data_; }
    const std::filesystem::path& steps_file() const { return steps_file_; }
    const std::filesystem::path& log_file() const;
    std::optional<std::pair<std::string, int>> current_step() const { return current_step_; }
    QString log_text() const;
    bool browser_running() const;
    // The editor's browser connection; none before a start and after a close.
    std::shared_ptr<webdriver::Session> driver() const;
    // Element lookups made by tests and highlights so far.
    int lookup_count() const;
    // Waits until no background task runs; false when the time ran out.
    bool wait_for_tasks(std::chrono::milliseconds timeout) const;

    struct Form {
        QLineEdit* name = nullptr;
        QPlainTextEdit* description = nullptr;
        QComboBox* locator_type = nullptr;
        QPlainTextEdit* locator = nullptr;
        QPlainTextEdit* fallback_locator = nullptr;
        QComboBox* element_type = nullptr;
        WaitTimeBox* wait_time = nullptr;
        QComboBox* action = nullptr;
        QLineEdit* action_value = nullptr;
        QPlainTextEdit* verify = nullptr;
        QPushButton* test = nullptr;
        QPushButton* save = nullptr;
        QPushButton* highlight = nullptr;
    };
    const Form& form() const { return form_; }
    QTreeWidget* tree() const { return tree_; }
    QLabel* browser_status() const { return status_; }
    QPushButton* start_button() const { return start_button_; }
    QPushButton* close_button() const { return close_button_; }
    QWidget* log_viewer() const;

    struct Shared;  // browser connection, lock and task count, shared with the tasks

protected:
    void closeEvent(class QCloseEvent* event) override;
    bool eventFilter(QObject* watched, class QEvent* event) override;

private:
    void setup_logging();
    void load_steps();
    void setup_ui();
    QWidget* create_edit_form();
    void on_step_selected();
    void set_browser_status(bool running);
    std::optional<std::pair<std::string, int>> selected_item() const;
    void spawn(std::function<void()> work);

    std::filesystem::path working_dir_;
    std::filesystem::path steps_file_;
    std::unique_ptr<StepEditorPrompter> prompter_;
    std::function<void(webdriver::ChromeOptions&, webdriver::DriverOptions&)> browser_options_hook_;
    std::function<bool(const std::filesystem::path&)> open_folder_;
    Json steps_data_ = Json::object();
    std::optional<std::pair<std::string, int>> current_step_;
    std::shared_ptr<Shared> shared_;
    bool closing_confirmed_ = false;

    Form form_;
    QTreeWidget* tree_ = nullptr;
    QTextEdit* log_pane_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QScrollArea* form_scroll_ = nullptr;
    QPointer<QWidget> log_viewer_;
};

}  // namespace quorrel::tools
