#pragma once
// The modal choice of the browser port at start-up. Each port is a Chrome profile of its own
// (with its own ERP login), so several copies of the program can run side by side. The choice
// is saved in browser_port.json and preselected at the next start.
#include <QDialog>

#include <array>
#include <filesystem>
#include <string>

class QPushButton;
class QRadioButton;

namespace quorrel::app {

inline constexpr const char* PORT_DIALOG_TITLE = "选择浏览器端口";
inline constexpr const char* PORT_DIALOG_PROMPT_LINE =
    "[端口] 请在弹出的窗口中选择端口 1 / 2 / 3，然后点「进入」";

// "端口 <n>    <note>    <profile folder name>"; the note is "现有存档" for port 1 and "新浏览器"
// for the others.
std::string browser_port_choice_text(int port);

class BrowserPortDialog : public QDialog {
    Q_OBJECT
public:
    // `data_dir` holds browser_port.json and the profile folders.
    explicit BrowserPortDialog(std::filesystem::path data_dir, QWidget* parent = nullptr);

    // The selected port (1 when none is selected).
    int selected_port() const;
    void select_port(int port);
    // The port returned: the entered one, 0 after "退出" or closing the dialog.
    int chosen_port() const { return chosen_; }

    QPushButton* enter_button() const { return enter_; }
    QPushButton* quit_button() const { return quit_; }
    QRadioButton* port_button(int port) const;

    // Width 560 and height max(content, 280) (both scaled), centred on the screen.
    void place_on_screen();

private:
    void on_enter();

    std::filesystem::path data_dir_;
    std::array<QRadioButton*, 3> radios_{};
    QPushButton* enter_ = nullptr;
    QPushButton* quit_ = nullptr;
    int chosen_ = 0;
};

// Shows the dialog (above other windows, modal), prints PORT_DIALOG_PROMPT_LINE and waits until
// it is closed. Returns the port entered (saved to browser_port.json), or 0 when the user left.
int _ask_browser_port(QWidget* root, const std::filesystem::path& data_dir);

}  // namespace quorrel::app
