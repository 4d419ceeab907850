#pragma once
// The engine's time source. Every wait of the engine goes through one Clock so that tests can
// run the same waits in milliseconds (ScaledClock) or in no time at all (ManualClock).
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>

namespace quorrel::engine {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time in seconds (any origin).
    virtual double now() = 0;
    // A plain wait; negative counts as 0. Stop-aware waits are built on top of it.
    virtual void sleep(double seconds) = 0;
    // Wall-clock time for the log's time stamps.
    virtual std::time_t wall_time() = 0;
    // How long a fixed pause of `seconds` lasts (a wait that polls no deadline: the settle
    // pauses between actions, a step's own wait). The engine's clocks keep its length; a test
    // clock may shorten it while now() and every deadline polled against it keep theirs.
    virtual double pause_span(double seconds) { return seconds; }
};

// The real clock: steady time, thread sleeps, the system's wall clock.
std::shared_ptr<Clock> real_clock();

// Real time run faster: every engine second lasts `factor` real seconds (0.01: one second
// in 10 ms). now() reports engine seconds, so deadlines and polls keep their shape.
class ScaledClock : public Clock {
public:
    explicit ScaledClock(double factor);
    double now() override;
    void sleep(double seconds) override;
    std::time_t wall_time() override;
    double factor() const { return factor_; }

private:
    double factor_;
    std::chrono::steady_clock::time_point origin_;
};

// Virtual time: sleep() advances now() at once and then calls the hook (if set) with the new
// time, so a test can change flags at chosen moments. Thread-safe.
class ManualClock : public Clock {
public:
    explicit ManualClock(double start = 1000.0, std::time_t wall = 0);
    double now() override;
    void sleep(double seconds) override;
    std::time_t wall_time() override;
    void advance(double seconds);
    void set_wall_time(std::time_t t);
    // Called after every sleep with the time reached.
    void on_sleep(std::function<void(double now)> hook);
    double total_slept() const;
    int sleeps() const;

private:
    mutable std::mutex mu_;
    double now_;
    std::time_t wall_;
    double slept_ = 0;
    int sleeps_ = 0;
    std::function<void(double)> hook_;
};

}  // namespace quorrel::engine
