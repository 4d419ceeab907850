#pragma once
// What the editor's window and its browser tasks share.
#include "foundation/webdriver/webdriver.h"
#include "tools/step_editor/step_editor.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quorrel::tools {

// The editor's daily log file, echoed to the console. Safe to use from any thread.
class EditorFileLog {
public:
    void open(const std::filesystem::path& file);
    const std::filesystem::path& file() const { return file_; }
    // One line "<date time,ms> - <LEVEL> - <message>".
    void line(const std::string& level, const std::string& message);
    // "[action] detail", and for an ERROR with a failure text the line "错误详情: <error>".
    void entry(const std::string& level, const std::string& action, const std::string& detail,
               const std::string& error = {});

private:
    std::mutex mu_;
    std::filesystem::path file_;
    std::ofstream out_;
};

struct StepEditor::Shared {
    std::mutex driver_lock;  // held by the task that drives the browser
    mutable std::mutex mu;   // guards the members below
    std::shared_ptr<webdriver::Session> driver;
    int tasks = 0;
    mutable std::condition_variable idle;
    std::atomic<int> lookups{0};
    EditorFileLog file_log;
    // The window while it lives; posts to it are dropped afterwards.
    QObject* window = nullptr;

    // Carries the effect out on the UI thread while the window lives; drops it afterwards. Tasks
    // post only through here, never through the window itself.
    void post(std::function<void()> effect);

    std::shared_ptr<webdriver::Session> current_driver() const {
        std::lock_guard lock(mu);
        return driver;
    }
};

}  // namespace quorrel::tools
