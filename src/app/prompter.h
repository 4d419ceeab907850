#pragma once
// Everything the main window asks of the user or tells the user in a box goes through this
// interface: message boxes, yes/no questions, the one-line text dialog and the file chooser.
// The window uses the Qt form (qt_prompter.h); tests script the answers.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorrel::app {

// How the one-line text dialog looks. Sizes are unscaled pixels; the dialog scales them.
struct TextPrompt {
    std::string title;
    std::string label;
    std::string initial_text;
    int entry_chars = 32;   // entry width in characters
    int button_chars = 10;  // button width in characters
    int width = 400;
    int height = 180;
    int min_width = 360;
    int min_height = 160;
    int margin = 12;
    std::string ok_text = "确定";
    std::string cancel_text = "取消";
};

// One filter of the file chooser: its label and its patterns, e.g. {"图片文件", "*.jpg *.png"}.
using FileFilter = std::pair<std::string, std::string>;

// A colour as its red, green and blue components (0..255).
struct RgbColor {
    int r = 255;
    int g = 255;
    int b = 255;
    bool operator==(const RgbColor&) const = default;
};

class Prompter {
public:
    virtual ~Prompter() = default;

    virtual void show_info(const std::string& title, const std::string& text) = 0;
    virtual void show_warning(const std::string& title, const std::string& text) = 0;
    virtual void show_error(const std::string& title, const std::string& text) = 0;
    // True for "yes".
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;

    // A modal one-line text dialog. Every confirm hands the entry's text to `accept`; the
    // dialog closes with that text when `accept` returns true and stays open otherwise.
    // None when the user cancels or closes the dialog.
    virtual std::optional<std::string> ask_text(const TextPrompt& prompt,
                                                const std::function<bool(const std::string&)>& accept) = 0;

    // An open-file chooser; the chosen path, or none when cancelled.
    virtual std::optional<std::string> choose_open_file(const std::string& title,
                                                        const std::vector<FileFilter>& filters) = 0;
    // An open-files chooser allowing several files; the chosen paths, empty when cancelled.
    virtual std::vector<std::string> choose_open_files(const std::string& title,
                                                       const std::vector<FileFilter>& filters) = 0;
    // The system colour chooser starting at `initial`; none when cancelled.
    virtual std::optional<RgbColor> choose_color(const std::string& title, RgbColor initial) = 0;
};

}  // namespace quorrel::app
