#pragma once
// The small status window of the update worker. The worker runs no event loop: the window is
// brought up to date each time the status changes and stays still in between.
#include <memory>
#include <string>

class QApplication;
class QLabel;
class QProgressBar;
class QWidget;

namespace quorrel::update_worker {

class UpdateWorkerUI {
public:
    // True when a window can be opened: a widget application exists already, or a display
    // (or an explicitly chosen Qt platform) is there to create one on.
    static bool toolkit_available();

    // Builds and shows the window. When no display can be reached after all, nothing is shown
    // and shown() answers false.
    UpdateWorkerUI();
    ~UpdateWorkerUI();
    UpdateWorkerUI(const UpdateWorkerUI&) = delete;
    UpdateWorkerUI& operator=(const UpdateWorkerUI&) = delete;

    bool shown() const;
    // Replaces the status line and brings the window up to date.
    void set_status(const std::string& text);
    // Stops the progress bar and destroys the window.
    void close();

private:
    std::unique_ptr<QApplication> own_app_;
    QWidget* window_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

}  // namespace quorrel::update_worker
