// Keep-awake holds counted over an injected system call.
#include "app/system_awake.h"
#include "platform/keep_awake.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quorrel::app;
using quorrel::platform::ES_CONTINUOUS;
using quorrel::platform::ES_DISPLAY_REQUIRED;
using quorrel::platform::ES_SYSTEM_REQUIRED;

namespace {

// Checks that overlapping keep-awake holds are counted, so that the system call is made only when
// the first hold begins and the last one ends. Recorder takes the place of the system: it keeps
// the flags passed to each call and the log lines, and its answer decides whether a call succeeds.
// The tests take and release holds in a set order and compare both lists, then repeat the counting
// from several threads.
struct Recorder {
    std::vector<std::uint32_t> calls;
    std::vector<std::pair<std::string, LogLevel>> lines;
    bool answer = true;

    ExecutionStateCall call() {
        // The function captures this and reads answer at each call, so a test can make later calls
        // fail. The Recorder must stay in place and outlive the SystemAwake that uses it.
        return [this](std::uint32_t flags) {
            calls.push_back(flags);
            return answer;
        };
    }
    LogSink sink() {
        return [this](const std::string& m, LogLevel l) { lines.emplace_back(m, l); };
    }
};

// ES_CONTINUOUS makes the other two flags last until the next call that carries it, so one call
// covers the whole hold.
constexpr std::uint32_t kHold = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;

}  // namespace

TEST(KeepAwake, HoldsAreCountedAndTheLastReleaseRestores) {
    Recorder r;
    SystemAwake awake(r.call(), true);
    EXPECT_TRUE(awake.prevent_system_sleep(r.sink()));
    EXPECT_TRUE(awake.prevent_system_sleep(r.sink()));
    EXPECT_EQ(r.calls, (std::vector<std::uint32_t>{kHold})) << "the second hold makes no call";
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].first, "💤 已临时阻止系统休眠/屏保（任务运行期间）");
    EXPECT_EQ(r.lines[0].second, LogLevel::Info);

    awake.allow_system_sleep(r.sink());
    EXPECT_TRUE(awake.is_preventing_sleep()) << "two holds and one release stay active";
    EXPECT_EQ(r.calls.size(), 1u);
    awake.allow_system_sleep(r.sink());
    EXPECT_FALSE(awake.is_preventing_sleep());
    // ES_CONTINUOUS alone drops the system and display requirements, which is the reset.
    EXPECT_EQ(r.calls, (std::vector<std::uint32_t>{kHold, ES_CONTINUOUS}));
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[1].first, "💤 已恢复系统休眠/屏保设置");

    // A release without a hold changes nothing and logs nothing.
    awake.allow_system_sleep(r.sink());
    EXPECT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.lines.size(), 2u);
    // The count stops at zero. A count of -1 would make the next hold look like no hold at all.
    EXPECT_EQ(awake.hold_count(), 0);
}

TEST(KeepAwake, AFailedHoldWarnsOnceAndItsReleaseIsSilent) {
    Recorder r;
    r.answer = false;
    SystemAwake awake(r.call(), true);
    EXPECT_FALSE(awake.prevent_system_sleep(r.sink()));
    // A failed hold is not counted, so the release that follows it has nothing to undo.
    EXPECT_EQ(awake.hold_count(), 0);
    EXPECT_FALSE(awake.is_preventing_sleep());
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].first, "⚠️ 无法设置防休眠（任务仍会继续）");
    EXPECT_EQ(r.lines[0].second, LogLevel::Warning);
    awake.allow_system_sleep(r.sink());
    EXPECT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.calls.size(), 1u) << "no reset after a failed hold";

    // Where the system has no such call, the failure is silent; a throwing call is a failure.
    Recorder silent;
    // The exception must not reach the caller, whose task goes on without the hold; it turns into
    // a false result.
    SystemAwake other([](std::uint32_t) -> bool { throw std::runtime_error("no bus"); }, false);
    EXPECT_FALSE(other.prevent_system_sleep(silent.sink()));
    EXPECT_TRUE(silent.lines.empty());

    // A failed reset is not reported; the state is inactive anyway.
    Recorder flaky;
    SystemAwake third(flaky.call(), true);
    ASSERT_TRUE(third.prevent_system_sleep(flaky.sink()));
    flaky.answer = false;
    third.allow_system_sleep(flaky.sink());
    EXPECT_FALSE(third.is_preventing_sleep());
    // The usual restore line is logged although the reset call returned false.
    EXPECT_EQ(flaky.lines.back().first, "💤 已恢复系统休眠/屏保设置");
}

TEST(KeepAwake, HoldsFromSeveralThreadsCountCorrectly) {
    std::atomic<int> calls{0};
    SystemAwake awake(
        [&](std::uint32_t) {
            ++calls;
            return true;
        },
        true);
    std::vector<std::thread> threads;
    // The 8 threads make 1600 holds and 1600 releases. How far they overlap changes from run to
    // run, so the number of system calls isn't fixed; only the end state and the parity can be
    // checked.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                awake.prevent_system_sleep();
                awake.allow_system_sleep();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(awake.hold_count(), 0);
    EXPECT_FALSE(awake.is_preventing_sleep());
    // A set happens when the count goes from 0 to 1 and a reset when it goes from 1 to 0, so an
    // odd total would mean one without its partner.
    EXPECT_EQ(calls.load() % 2, 0) << "every set has its reset";
}
