// Draws of the parallel mode: a counter-based generator keyed by a seed, so
// that each draw of pixel (row, column) in pass p is a function of (seed, p,
// pixel, draw number) alone. A pixel's samples are then independent from pass
// to pass (no period), any pass can be rendered anywhere, and the sums come
// out the same for any number of threads or any split of the passes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <Random123/philox.h>

#include "platform/random.h"

namespace vesk::film {

// The draws of one pixel in one pass, a Draws policy (render/estimator.h):
// Philox4x32-10 keyed by the seed, counting (block of eight draws, pixel,
// pass); each 32-bit output word gives two draws, the low 15 bits of each
// half. One per sample, owned by the thread that takes it.
class PhiloxDraws {
public:
    static constexpr int BLOCK = 8;

    PhiloxDraws(std::uint64_t seed, std::uint64_t pass, std::uint32_t pixel)
        : key_{{std::uint32_t(seed), std::uint32_t(seed >> 32)}},
          counter_{{0, pixel, std::uint32_t(pass), std::uint32_t(pass >> 32)}} {}

    int Next() {
        if (next_ == BLOCK) {
            if (haveFollowing_) {
                std::copy(std::begin(following_), std::end(following_), std::begin(block_));
                haveFollowing_ = false;
            } else {
                Generate(block_);
            }
            next_ = 0;
        }
        return block_[next_++];
    }
    // The draw `ahead` after the next, without drawing it, so that the
    // accelerator can fetch the angle tables' entries early; a peek past the
    // block makes the following one now rather than later (the same words).
    int Peek(int ahead) const {
        const int at = next_ + ahead;
        if (at < BLOCK) return block_[at];
        if (!haveFollowing_) {
            Generate(following_);
            haveFollowing_ = true;
        }
        return following_[at - BLOCK];  // ahead is at most 2
    }

private:
    // The next block of the counter, in 0..RANDOM_MAX each.
    void Generate(std::uint16_t (&block)[BLOCK]) const;

    r123::Philox4x32::key_type key_;
    mutable r123::Philox4x32::ctr_type counter_;  // the next block's
    std::uint16_t block_[BLOCK] = {};
    mutable std::uint16_t following_[BLOCK] = {};
    int next_ = BLOCK;
    mutable bool haveFollowing_ = false;
};

}  // namespace vesk::film
