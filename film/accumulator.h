// The one accumulator of the progressive layer: order-independent sums.
#pragma once

#include <cstdint>
#include <vector>

#include "render/engine.h"
#include "render/image.h"
#include "scene/scene_types.h"

namespace vesk::film {

// Pass numbers start at 1 and stay below this, so that the sums of every
// pass there is cannot overflow (see FixedSums).
inline constexpr std::uint64_t MAX_PASS_NUMBER = std::uint64_t{1} << 40;
inline constexpr std::uint64_t MAX_FIRST_PASS = MAX_PASS_NUMBER - 1;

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

}  // namespace vesk::film
