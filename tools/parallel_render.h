// The parallel mode of vesk-render: the program's estimator with draws of its
// own, from a counter-based generator keyed by a seed, on every core.
//
// Each draw of pixel (row, column) in pass p is a function of (seed, p, pixel,
// draw number) alone, so a pixel's samples are independent from pass to pass
// (no period), any pass can be rendered anywhere, and the sums come out the
// same for any number of threads or any split of the passes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include <Random123/philox.h>

#include "accel/accelerator.h"
#include "render/engine.h"
#include "scene/scene_types.h"
#include "tools/mode_options.h"

namespace vesk::tool {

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

// The seam between the parallel mode and the core: one sample of pixel (row,
// column) in pass `pass` with seed `seed`, through the shared accelerator and
// the calling thread's own state.
Rgb SampleOfPass(const Accelerator& accelerator, Accelerator::ThreadState& state, std::int32_t row,
                 std::int32_t column, std::uint64_t pass, std::uint64_t seed);

// Per-pixel sums of samples that do not depend on the order of addition, so
// that partial runs merge into exactly the sums of one run.
//
// Each channel is an unsigned 128-bit fixed-point number with 64 fraction
// bits, and each float sample is converted to it before it is added:
// exactly for every float from 2^-41 up (a float has 24 significant bits),
// and truncated below that, the same way every time. Integer addition is
// exact and associative, so no order of additions, threads or merges changes
// a bit. Samples of this scene are at most ~121 (the light's 100 through two
// diffuse bounces of at most pi/2 x 0.7 each); a sample is held below 2^16
// (never reached) and pass numbers below 2^40, so a sum of every pass stays
// below 2^(40 + 16 + 64) = 2^120 and never overflows.
class FixedSums {
public:
    using Value = unsigned __int128;
    static constexpr int COUNT = IMAGE_SIZE * IMAGE_SIZE * 3;

    FixedSums() : values_(COUNT) {}

    static Value ToFixed(float sample);
    void Add(int pixel, const Rgb& sample) {
        values_[pixel * 3 + 0] += ToFixed(sample.r);
        values_[pixel * 3 + 1] += ToFixed(sample.g);
        values_[pixel * 3 + 2] += ToFixed(sample.b);
    }
    void AddAll(const FixedSums& other);
    // float(sum x 2^-64 x (1 / passes)), the running average as the PFM holds it.
    float Average(int index, double reciprocalPasses) const;
    // The averages as an accumulation buffer whose reciprocal is 1, for WritePfm.
    void Averages(std::uint64_t passes, AccumulationBuffer& out) const;
    // The picture the averages give, resolved as the program resolves its sums.
    void Picture(std::uint64_t passes, DisplayImage& out) const;

    Value& operator[](int index) { return values_[index]; }
    const Value& operator[](int index) const { return values_[index]; }

private:
    std::vector<Value> values_;  // pixel-major, r g b, rows top to bottom
};

// Renders passes first .. first + count - 1 with `threads` threads (at least
// 1) through one accelerator, adding every sample to sums. Threads take tiles
// of pixels; each tile is worked through all the passes of the call.
void RenderPasses(const Accelerator& accelerator, std::uint64_t seed, std::uint64_t first, std::uint64_t count,
                  int threads, FixedSums& sums);

// std::thread::hardware_concurrency, or 1 when unknown.
int HardwareThreads();

}  // namespace vesk::tool
