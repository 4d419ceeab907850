#include "foundation/browser_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>
#include <thread>

using namespace quorrel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(BrowserWait, StopTest) {
    EXPECT_FALSE(browser_wait::stop_requested({}));
    EXPECT_FALSE(browser_wait::stop_requested([] { return false; }));
    EXPECT_TRUE(browser_wait::stop_requested([] { return true; }));
    EXPECT_FALSE(browser_wait::stop_requested([]() -> bool { throw std::runtime_error("x"); }));
    try {
        browser_wait::check_abort([] { return true; });
        FAIL() << "no exception";
    } catch (const AutomationAborted& e) {
        EXPECT_STREQ(e.what(), "用户停止自动化");
    }
    // It is an ordinary error as far as generic handlers are concerned.
    EXPECT_THROW(browser_wait::check_abort([] { return true; }), std::runtime_error);
}

TEST(BrowserWait, InterruptibleSleep) {
    int calls = 0;
    auto counting = [&] {
        ++calls;
        return false;
    };
    browser_wait::sleep_interruptible(counting, 0);
    browser_wait::sleep_interruptible(counting, -3);
    EXPECT_EQ(calls, 0) << "a zero duration checks nothing";

    auto t0 = Clock::now();
    browser_wait::sleep_interruptible(counting, 0.3, 0.1);
    EXPECT_GE(Clock::now() - t0, 300ms);
    EXPECT_GE(calls, 3);

    // A stop raised from another thread ends the sleep within one slice.
    std::atomic<bool> stop{false};
    std::atomic<int> checks{0}, checks_at_stop{-1};
    std::thread stopper([&] {
        std::this_thread::sleep_for(150ms);
        checks_at_stop = checks.load();
        stop = true;
    });
    t0 = Clock::now();
    EXPECT_THROW(browser_wait::sleep_interruptible(
                     [&] {
                         ++checks;
                         return stop.load();
                     },
                     5.0),
                 AutomationAborted);
    auto took = Clock::now() - t0;
    stopper.join();
    // The check after the stop ends it: at most one more slice.
    EXPECT_LE(checks.load() - checks_at_stop.load(), 2);
    EXPECT_GE(took, 140ms);
}

// A test may shorten the toolkit's fixed pauses for the process: pause_seconds and the whole of a
// sleep_interruptible take the span the function gives, deadlines keep their length, and an empty
// function restores full pauses.
TEST(BrowserWait, PauseSpanShortensPausesButNotDeadlines) {
    struct Restore {
        ~Restore() { browser_wait::set_pause_span({}); }
    } restore;
    std::vector<double> asked;
    // Every pause asked for lasts nothing.
    browser_wait::set_pause_span([&](double seconds) {
        asked.push_back(seconds);
        return 0.0;
    });
    int checks = 0;
    auto counting = [&] {
        ++checks;
        return false;
    };
    browser_wait::pause_seconds(5.0);
    browser_wait::sleep_interruptible(counting, 0.3, 0.1);
    EXPECT_EQ(asked, (std::vector<double>{5.0, 0.3}));
    EXPECT_EQ(checks, 0) << "the whole sleep is the span: no slice was slept";
    const auto t0 = Clock::now();
    EXPECT_GE(browser_wait::deadline_after(5.0) - t0, 5s);
    EXPECT_EQ(asked.size(), 2u) << "a deadline asks for no span";

    // An empty function: pauses last their length again.
    browser_wait::set_pause_span({});
    const auto t1 = Clock::now();
    browser_wait::sleep_interruptible(counting, 0.3, 0.1);
    EXPECT_GE(Clock::now() - t1, 300ms);
    EXPECT_GE(checks, 3);
    EXPECT_EQ(asked.size(), 2u);
}
