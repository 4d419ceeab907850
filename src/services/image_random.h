#pragma once
// The random source of the image treatments. One process-wide instance serves every treatment
// (seeded from the system's entropy the first time it is used); tests seed it, or hand a
// processor an instance of their own, to make the treatments repeatable.
#include <cstdint>
#include <mutex>
#include <random>

namespace quorrel::services {

class ImageRandom {
public:
    ImageRandom();                         // seeded from std::random_device
    explicit ImageRandom(std::uint64_t seed);

    void seed(std::uint64_t seed);
    // Uniform integer in [lo, hi], both ends included (lo <= hi).
    int uniform_int(int lo, int hi);
    // Uniform real in [lo, hi): lo + (hi - lo) * u, u uniform in [0, 1).
    double uniform(double lo, double hi);
    std::uint32_t next_u32();
    std::uint64_t next_u64();
    bool coin();  // true or false with equal chance

private:
    std::mutex mu_;
    std::mt19937_64 engine_;
};

// The process-wide source.
ImageRandom& image_random();

// A small fast generator for whole-image draws (noise), seeded from an ImageRandom so that the
// result stays repeatable. xoshiro256**.
class FastRandom {
public:
    explicit FastRandom(std::uint64_t seed);
    std::uint64_t next();

private:
    std::uint64_t s_[4];
};

}  // namespace quorrel::services
