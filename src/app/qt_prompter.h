#pragma once
// The prompter of the real window: Qt message boxes, questions, the one-line text dialog and
// the open-file chooser, all modal and owned by the given parent window.
#include "app/prompter.h"

#include <QPointer>
#include <QWidget>

namespace quorrel::app {

class QtPrompter : public Prompter {
public:
    explicit QtPrompter(QWidget* parent = nullptr) : parent_(parent) {}

    void show_info(const std::string& title, const std::string& text) override;
    void show_warning(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    std::optional<std::string> ask_text(const TextPrompt& prompt,
                                        const std::function<bool(const std::string&)>& accept) override;
    std::optional<std::string> choose_open_file(const std::string& title,
                                                const std::vector<FileFilter>& filters) override;
    std::vector<std::string> choose_open_files(const std::string& title,
                                               const std::vector<FileFilter>& filters) override;
    std::optional<RgbColor> choose_color(const std::string& title, RgbColor initial) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace quorrel::app
