// Stratified sample numbers for the light-sampling estimator: for each pixel,
// the passes' points of one dimension pair are a randomised (0, 2)-sequence,
// so that any 2^k consecutive passes from pass 1 put one point into each of
// 2^k equal cells of the unit square, in every pair of dimensions. The noise
// then falls faster than independent samples' as passes add up, where the
// integrand is smooth (the jitter over a pixel, the light sample over the
// light, the first bounce).
//
// Method: the first two dimensions of Sobol's sequence (van der Corput and
// its companion of polynomial x + 1), each point Owen-scrambled by a hash
// that permutes nested intervals, and the pass order itself shuffled the same
// way per pair ("padding"), so that pairs do not correlate with each other.
// Every scramble is keyed by (seed, pixel, pair), and a point is a pure
// function of (seed, pixel, pass, pair): passes may be rendered in any order,
// on any thread or machine, and sum to the same bits.
#pragma once

#include <cstdint>

namespace vesk::film {

class SampleNumbers {
public:
    // Pairs past this many come from a hash alone: a path that long is rare
    // and adds little to the picture.
    static constexpr int STRATIFIED_PAIRS = 24;

    SampleNumbers(std::uint64_t seed, std::uint32_t pixel, std::uint64_t pass);

    struct Pair {
        double x, y;  // each in [0, 1)
    };
    // The next pair of dimensions of this sample.
    Pair Next2D();
    // One number: the first of the next pair.
    double Next1D() { return Next2D().x; }
    // The next pair, kept for later: passed over now as Next2D passes it,
    // its numbers made only if At asks for them, for a pair a sample may
    // not need (At gives what Next2D would have).
    struct Later {
        int pair = 0;
    };
    Later Reserve();
    Pair At(Later later) const;
    // A pair kept for `count` samples of one pass (a power of two): the k-th
    // takes point count (pass - 1) + k of the pair's sequence, so that each
    // pass's points fill `count` cells of the square and all passes' points
    // together stay stratified, where a pair of its own for each would leave
    // the samples of one pass independent of each other.
    Pair InGroup(Later later, int k, int count) const;

private:
    // The point of the pair with these keys whose index went through the
    // scramble's first step as hashedIndex.
    Pair Stratified(std::uint64_t keys, std::uint32_t hashedIndex) const;
    Pair Hashed(int pair) const;

    std::uint64_t pixelKey_;  // seed, pixel and the pass's epoch (passes 2^32 on scramble anew), mixed
    std::uint32_t hashedIndex_;  // the pass from 0 within its epoch, reversed, through the scramble's first step
    std::uint64_t pass_;
    std::uint64_t keys_;  // the scrambles' keys of pair_
    int pair_ = 0;
};

}  // namespace vesk::film
