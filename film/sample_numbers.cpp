#include "film/sample_numbers.h"

namespace vesk::film {
namespace {

// SplitMix64's finaliser: every input bit reaches every output bit.
std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

std::uint32_t Reverse(std::uint32_t x) {
    x = (x << 16) | (x >> 16);
    x = ((x & 0x00ff00ffu) << 8) | ((x >> 8) & 0x00ff00ffu);
    x = ((x & 0x0f0f0f0fu) << 4) | ((x >> 4) & 0x0f0f0f0fu);
    x = ((x & 0x33333333u) << 2) | ((x >> 2) & 0x33333333u);
    return ((x & 0x55555555u) << 1) | ((x >> 1) & 0x55555555u);
}

constexpr double TO_UNIT = 0x1p-32;

}  // namespace

// Each step below is a bijection whose output bit i depends only on input
// bits 0..i (additions, odd products, x ^ x * even), so after the bits are
// reversed, each digit of the fraction is permuted by a function of the
// digits above it alone: a nested (Owen) scramble, which keeps every
// elementary interval of the point set an elementary interval.
std::uint32_t OwenScramble(std::uint32_t bits, std::uint32_t key) {
    std::uint32_t x = Reverse(bits);
    x ^= x * 0x3d20adeau;
    x += key;
    x *= (key >> 16) | 1u;
    x ^= x * 0x05526c56u;
    x ^= x * 0x53a22864u;
    return Reverse(x);
}

std::uint32_t SobolFirst(std::uint32_t index) { return Reverse(index); }

// Direction numbers of polynomial x + 1: v_0 = 1/2, v_k = v_(k-1) ^ v_(k-1) / 2.
std::uint32_t SobolSecond(std::uint32_t index) {
    std::uint32_t x = 0, v = 0x80000000u;
    for (; index; index >>= 1, v ^= v >> 1)
        if (index & 1u) x ^= v;
    return x;
}

SampleNumbers::SampleNumbers(std::uint64_t seed, std::uint32_t pixel, std::uint64_t pass)
    : pixelKey_(Mix(Mix(seed) ^ pixel)),
      index_(std::uint32_t(pass - 1)),
      epoch_((pass - 1) >> 32),
      pass_(pass) {}

SampleNumbers::Pair SampleNumbers::Next2D() {
    const int pair = pair_++;
    if (pair >= STRATIFIED_PAIRS) {
        const std::uint64_t h = Mix(pixelKey_ ^ Mix(pass_ * 0x9e3779b97f4a7c15ull + std::uint64_t(pair)));
        return {double(std::uint32_t(h)) * TO_UNIT, double(std::uint32_t(h >> 32)) * TO_UNIT};
    }
    const std::uint64_t keys = Mix(pixelKey_ ^ (epoch_ << 8 | std::uint64_t(pair)));
    const std::uint64_t more = Mix(keys);
    // A shuffle of the passes of the same nested kind: the first 2^k passes
    // still take one aligned block of 2^k points, so they stay stratified.
    const std::uint32_t index = OwenScramble(index_, std::uint32_t(keys));
    return {double(OwenScramble(SobolFirst(index), std::uint32_t(keys >> 32))) * TO_UNIT,
            double(OwenScramble(SobolSecond(index), std::uint32_t(more))) * TO_UNIT};
}

}  // namespace vesk::film
