#pragma once
// Xvfb on a display number it picks itself, for tests that need a real X display (a headed
// Chrome, a clipboard shared with the browser). start() gives nothing where Xvfb is missing.
#include "platform/child_process.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace quorrel::test {

class VirtualDisplay {
public:
    static std::unique_ptr<VirtualDisplay> start() {
        using namespace std::chrono_literals;
        if (!std::filesystem::exists("/usr/bin/Xvfb")) return nullptr;
        auto d = std::unique_ptr<VirtualDisplay>(new VirtualDisplay());
        platform::ChildOptions o;
        o.pipe_stdout = true;
        o.new_process_group = true;
        std::string error;
        d->xvfb_ = platform::ChildProcess::start(
            "Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, o, &error);
        if (!d->xvfb_) return nullptr;
        auto line = d->xvfb_->read_line(15s);
        if (!line || line->empty()) return nullptr;
        d->display_ = ":" + *line;
        platform::watch_process_group(d->xvfb_->process_group());
        return d;
    }
    ~VirtualDisplay() {
        using namespace std::chrono_literals;
        if (xvfb_) {
            const int g = xvfb_->process_group();
            xvfb_->stop(0ms, 2000ms);
            platform::unwatch_process_group(g);
        }
    }
    const std::string& display() const { return display_; }

private:
    VirtualDisplay() = default;
    std::unique_ptr<platform::ChildProcess> xvfb_;
    std::string display_;
};

}  // namespace quorrel::test
