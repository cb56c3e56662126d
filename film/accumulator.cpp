/*
 * Turns float samples into 128-bit fixed-point values and turns the accumulated sums back into
 * per-pixel averages, either as floats for a picture file or as display bytes. The reciprocal of
 * the pass count is taken once per image, so passes must not be zero.
 */
#include "film/accumulator.h"

#include <algorithm>
#include <bit>

namespace vesk::film {

FixedSums::Value FixedSums::ToFixed(float sample) {
    // Not finite or not positive: no light (the estimator gives neither).
    if (!(sample > 0.0f)) return 0;
    sample = std::min(sample, 65535.0f);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(sample);
    const int exponent = int(bits >> 23);
    const Value mantissa = exponent ? (bits & 0x7FFFFFu) | 0x800000u : bits & 0x7FFFFFu;
    // value = mantissa x 2^(max(exponent, 1) - 150); in units of 2^-64.
    const int shift = std::max(exponent, 1) - 150 + 64;
    // For 1.0f the exponent is 127 and the mantissa 2^23, so the shift is 41 and the result 2^64,
    // one whole unit. Right shifts of 64 or more give 0.
    return shift >= 0 ? mantissa << shift : (shift > -64 ? mantissa >> -shift : 0);
}

float FixedSums::Average(int index, double reciprocalPasses) const {
    return float(double(values_[index]) * 0x1p-64 * reciprocalPasses);
}

void FixedSums::Averages(std::uint64_t passes, AccumulationBuffer& out) const {
    const double q = 1.0 / double(passes);
    for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE; ++i)
        for (int c = 0; c < 3; ++c) out.sums[i][c] = Average(i * 3 + c, q);
}

void FixedSums::Picture(std::uint64_t passes, DisplayImage& out) const {
    const double q = 1.0 / double(passes);
    for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE; ++i)
        for (int c = 0; c < 3; ++c) out.pixels[i][c] = DisplayByte(Average(i * 3 + c, q));
}

}  // namespace vesk::film
