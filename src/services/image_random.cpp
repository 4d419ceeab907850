/*
 * Draws the random values of the image treatments from a 64-bit Mersenne Twister behind a mutex,
 * with a second, lock-free generator for bulk draws. A draw takes the lock for itself alone, so
 * threads sharing an instance interleave in scheduling order, and a repeatable run needs an
 * instance per thread. A FastRandom object must stay with one thread.
 */
#include "services/image_random.h"

namespace quorrel::services {

ImageRandom::ImageRandom() {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    engine_.seed(seq);
}

ImageRandom::ImageRandom(std::uint64_t seed) : engine_(seed) {}

void ImageRandom::seed(std::uint64_t seed) {
    std::lock_guard<std::mutex> lock(mu_);
    engine_.seed(seed);
}

int ImageRandom::uniform_int(int lo, int hi) {
    // An empty or reversed range gives lo without drawing, leaving the sequence where it was.
    if (hi <= lo) return lo;
    std::lock_guard<std::mutex> lock(mu_);
    return std::uniform_int_distribution<int>(lo, hi)(engine_);
}

double ImageRandom::uniform(double lo, double hi) {
    std::lock_guard<std::mutex> lock(mu_);
    const double u = std::generate_canonical<double, 53>(engine_);
    return lo + (hi - lo) * u;
}

std::uint32_t ImageRandom::next_u32() {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<std::uint32_t>(engine_() >> 32);
}

std::uint64_t ImageRandom::next_u64() {
    std::lock_guard<std::mutex> lock(mu_);
    return engine_();
}

// next_u64() takes the lock; holding mu_ here as well would deadlock.
bool ImageRandom::coin() { return (next_u64() >> 63) != 0; }

ImageRandom& image_random() {
    static ImageRandom instance;
    return instance;
}

namespace {
std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

FastRandom::FastRandom(std::uint64_t seed) {
    // splitmix advances seed, so the four words differ even for seed 0.
    for (auto& s : s_) s = splitmix(seed);
}

std::uint64_t FastRandom::next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

}  // namespace quorrel::services
