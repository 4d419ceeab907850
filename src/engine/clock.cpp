/*
 * Gives the engine its time in three forms: the steady clock read directly, the steady clock
 * divided by a factor, and a number that moves only through sleep() and advance(). Within one
 * clock, now() and sleep() use the same unit, so a deadline taken from now() is reached after
 * sleeping the matching seconds. The manual clock guards its fields with one mutex; the other two
 * keep nothing that changes after construction.
 */
#include "engine/clock.h"

#include <thread>

namespace quorrel::engine {

namespace {

class RealClock : public Clock {
public:
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    std::time_t wall_time() override { return std::time(nullptr); }
};

}  // namespace

std::shared_ptr<Clock> real_clock() {
    static const std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
    return clock;
}

// now() divides by the factor, so zero, a negative number or NaN is replaced by 1.0.
ScaledClock::ScaledClock(double factor) : factor_(factor > 0 ? factor : 1.0), origin_(std::chrono::steady_clock::now()) {}

double ScaledClock::now() {
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
    // With factor 0.01, 50 real milliseconds read as 1000 + 0.05 / 0.01 = 1005.
    return 1000.0 + real / factor_;
}

void ScaledClock::sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds * factor_));
}

std::time_t ScaledClock::wall_time() { return std::time(nullptr); }

ManualClock::ManualClock(double start, std::time_t wall) : now_(start), wall_(wall ? wall : std::time(nullptr)) {}

double ManualClock::now() {
    std::lock_guard lock(mu_);
    return now_;
}

void ManualClock::sleep(double seconds) {
    std::function<void(double)> hook;
    double reached;
    {
        std::lock_guard lock(mu_);
        if (seconds > 0) {
            now_ += seconds;
            slept_ += seconds;
        }
        ++sleeps_;
        reached = now_;
        hook = hook_;
    }
    // Runs a copy of the hook after the lock is released, because a hook that calls now() or
    // advance() would otherwise lock the same non-recursive mutex twice.
    if (hook) hook(reached);
}

std::time_t ManualClock::wall_time() {
    std::lock_guard lock(mu_);
    return wall_;
}

void ManualClock::advance(double seconds) {
    std::lock_guard lock(mu_);
    now_ += seconds;
}

void ManualClock::set_wall_time(std::time_t t) {
    std::lock_guard lock(mu_);
    wall_ = t;
}

void ManualClock::on_sleep(std::function<void(double)> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
}

double ManualClock::total_slept() const {
    std::lock_guard lock(mu_);
    return slept_;
}

int ManualClock::sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
}

}  // namespace quorrel::engine
