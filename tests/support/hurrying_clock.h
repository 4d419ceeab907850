#pragma once
// An engine clock for browser batches: engine seconds last `factor` real seconds, as with
// engine::ScaledClock, except in a window the test opens with hurry(), whose engine seconds pass
// at the much faster rate `fast_factor`. A batch opens one where the engine waits out a fixed
// span whose length the case does not test, such as the save-result poll of a save the ERP
// refuses: the poll still runs and reads the page at least once, only its remaining rounds are
// fewer. Everything outside the window (the page waits before and after) keeps its real length.
#include "engine/clock.h"
#include "support/short_pauses.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace quorrel::test {

// One success path for the save-result step that finds what its built-in paths look for (a
// success text in a div or span of a dialog's content or body): a poll round then costs one
// element query instead of twelve, each of which waits out the session's implicit wait while
// nothing matches.
inline constexpr const char* kSaveSuccessPath =
    "//div[@class='ant-modal-content' or contains(@class, 'ant-modal-body')]"
    "//*[self::div or self::span][contains(., '待发布') or contains(., '操作成功')]";

class HurryingClock : public engine::Clock {
public:
    explicit HurryingClock(double factor, double fast_factor = 0.02)
        : factor_(factor), fast_factor_(fast_factor), base_real_(std::chrono::steady_clock::now()) {}

    double now() override {
        std::lock_guard lock(mu_);
        return now_locked();
    }

    void sleep(double seconds) override {
        if (seconds <= 0) return;
        double real;
        {
            std::lock_guard lock(mu_);
            seconds = shortening_(seconds);
            const double from = now_locked();
            const double hurried = std::clamp(fast_until_ - from, 0.0, seconds);
            real = hurried * fast_factor_ + (seconds - hurried) * factor_;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(real));
    }

    std::time_t wall_time() override { return std::time(nullptr); }

    // Fixed pauses from now on last as `shortening` says (see short_pauses.h); by default they
    // keep their length.
    void shorten_pauses(PauseShortening shortening) {
        std::lock_guard lock(mu_);
        shortening_ = shortening;
    }
    double pause_span(double seconds) override {
        std::lock_guard lock(mu_);
        return shortening_(seconds);
    }

    // The next `seconds` engine seconds pass at the fast rate.
    void hurry(double seconds) {
        std::lock_guard lock(mu_);
        rebase(now_locked());
        fast_until_ = base_engine_ + seconds;
    }

    // Opens a window of `seconds` when `line` is the save click's line of success
    // ("✅ [1.2s] 点击保存并移入待发布 - 成功"), which the save-result step follows.
    bool hurry_after_save_click(const std::string& line, double seconds) {
        if (!line.ends_with(" - 成功") || line.find("点击保存并移入待发布") == std::string::npos) return false;
        hurry(seconds);
        return true;
    }

private:
    using Point = std::chrono::steady_clock::time_point;

    double seconds_since(Point p) const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - p).count();
    }
    // Engine time: the last base plus the real time since, at the rate in force; a window that
    // ended meanwhile is closed at its end, so the time never jumps.
    double now_locked() {
        const double real = seconds_since(base_real_);
        if (base_engine_ < fast_until_) {
            const double fast_span = (fast_until_ - base_engine_) * fast_factor_;
            if (real < fast_span) return base_engine_ + real / fast_factor_;
            base_real_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(fast_span));
            base_engine_ = fast_until_;
            return base_engine_ + (real - fast_span) / factor_;
        }
        return base_engine_ + real / factor_;
    }
    void rebase(double engine_now) {
        base_engine_ = engine_now;
        base_real_ = std::chrono::steady_clock::now();
    }

    const double factor_;
    const double fast_factor_;
    double base_engine_ = 1000.0;
    std::mutex mu_;
    Point base_real_;
    double fast_until_ = 0;
    PauseShortening shortening_{1.0, 0.0};
};

}  // namespace quorrel::test
