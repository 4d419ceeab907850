#pragma once
// Records the WebDriver commands this process sends while it lives, so a browser test can bound
// the round trips of an operation instead of its time (which a loaded machine stretches). It
// owns the process's one command observer: one at a time.
#include "foundation/webdriver/webdriver.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::test {

class CommandCounter {
public:
    CommandCounter() {
        webdriver::set_command_observer([this](std::string_view method, const std::string& path, double) {
            std::lock_guard lock(mu_);
            sent_.push_back(std::string(method) + " " + path);
        });
    }
    ~CommandCounter() { webdriver::set_command_observer({}); }
    CommandCounter(const CommandCounter&) = delete;
    CommandCounter& operator=(const CommandCounter&) = delete;

    // The commands sent so far, each as "METHOD path" (the path within the session).
    std::vector<std::string> sent() const {
        std::lock_guard lock(mu_);
        return sent_;
    }
    // How many of them start with `prefix` ("POST /element" counts element look-ups and element
    // commands; all of them with an empty prefix).
    int count(std::string_view prefix = {}) const {
        std::lock_guard lock(mu_);
        int n = 0;
        for (const auto& s : sent_) n += std::string_view(s).substr(0, prefix.size()) == prefix ? 1 : 0;
        return n;
    }
    void clear() {
        std::lock_guard lock(mu_);
        sent_.clear();
    }

private:
    mutable std::mutex mu_;
    std::vector<std::string> sent_;
};

}  // namespace quorrel::test
