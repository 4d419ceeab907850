#include "foundation/thread_set.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace quorrel;

namespace {

// Something a thread's work holds on to whose release takes a while (the last reference to a
// client or a window's state, say): the test decides when it may end.
struct SlowRelease {
    std::mutex& mu;
    std::condition_variable& cv;
    bool& releasing;
    bool& may_end;
    ~SlowRelease() {
        std::unique_lock lock(mu);
        releasing = true;
        cv.notify_all();
        // Bounded only so that a fault shows as a failed check rather than a hung program.
        cv.wait_for(lock, std::chrono::seconds(60), [this] { return may_end; });
    }
};

}  // namespace

// A thread counts as finished only once its work has been released with all it captured: the
// owner never joins a thread whose captures are still being torn down, and what they held is
// gone by the time the thread is joined.
TEST(ThreadSet, AThreadIsDoneOnlyOnceItsWorkIsReleased) {
    std::mutex mu;
    std::condition_variable cv;
    bool releasing = false, may_end = false;
    std::weak_ptr<SlowRelease> seen;
    ThreadSet set;
    {
        auto held = std::shared_ptr<SlowRelease>(new SlowRelease{mu, cv, releasing, may_end});
        seen = held;
        set.run([held] { (void)held; });
    }
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return releasing; });
    }
    // The work has returned but its capture is still being released: not finished yet.
    set.join_finished();
    EXPECT_EQ(set.size(), 1u);
    {
        std::lock_guard lock(mu);
        may_end = true;
    }
    cv.notify_all();
    set.join_all();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_TRUE(seen.expired());
}
