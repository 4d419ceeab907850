#pragma once
// A prompter with scripted answers that records every box it was asked to show.
#include "app/prompter.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace quorrel::app::test {

class FakePrompter : public Prompter {
public:
    struct Box {
        std::string kind;  // info, warning, error, question, text, file
        std::string title;
        std::string text;
    };

    std::vector<Box> boxes;
    std::deque<bool> answers;     // yes/no answers in order; default_answer when empty
    bool default_answer = true;
    std::deque<std::string> texts;  // what the user types into each text dialog confirm
    std::deque<std::optional<std::string>> files;
    std::deque<std::vector<std::string>> file_lists;  // answers of the multi-file chooser
    std::deque<std::optional<RgbColor>> colors;       // answers of the colour chooser
    std::vector<RgbColor> color_starts;               // the colour each chooser started from

    void show_info(const std::string& t, const std::string& s) override { boxes.push_back({"info", t, s}); }
    void show_warning(const std::string& t, const std::string& s) override { boxes.push_back({"warning", t, s}); }
    void show_error(const std::string& t, const std::string& s) override { boxes.push_back({"error", t, s}); }
    bool ask_yes_no(const std::string& t, const std::string& s) override {
        boxes.push_back({"question", t, s});
        if (answers.empty()) return default_answer;
        bool a = answers.front();
        answers.pop_front();
        return a;
    }
    // Types the scripted texts one after the other until one is accepted; cancels when the
    // script runs out.
    std::optional<std::string> ask_text(const TextPrompt& prompt,
                                        const std::function<bool(const std::string&)>& accept) override {
        boxes.push_back({"text", prompt.title, prompt.label});
        while (!texts.empty()) {
            std::string t = texts.front();
            texts.pop_front();
            if (!accept || accept(t)) return t;
        }
        return std::nullopt;
    }
    std::optional<std::string> choose_open_file(const std::string& title, const std::vector<FileFilter>&) override {
        boxes.push_back({"file", title, ""});
        if (files.empty()) return std::nullopt;
        auto f = files.front();
        files.pop_front();
        return f;
    }

    std::vector<std::string> choose_open_files(const std::string& title, const std::vector<FileFilter>&) override {
        boxes.push_back({"files", title, ""});
        if (file_lists.empty()) return {};
        auto f = file_lists.front();
        file_lists.pop_front();
        return f;
    }
    std::optional<RgbColor> choose_color(const std::string& title, RgbColor initial) override {
        boxes.push_back({"color", title, ""});
        color_starts.push_back(initial);
        if (colors.empty()) return std::nullopt;
        auto c = colors.front();
        colors.pop_front();
        return c;
    }

    size_t count(const std::string& kind) const {
        size_t n = 0;
        for (const auto& b : boxes) n += b.kind == kind;
        return n;
    }
    const Box* last(const std::string& kind) const {
        for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) {
            if (it->kind == kind) return &*it;
        }
        return nullptr;
    }
};

}  // namespace quorrel::app::test
