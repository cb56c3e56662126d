// The parallel mode's sums, which hold every sample exactly, and the picture
// they resolve to.
#include "film/accumulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace vesk {
namespace {

using film::FixedSums;

TEST(FixedSumsTest, HoldsEverySampleExactly) {
    const FixedSums::Value ONE = FixedSums::Value(1) << 64;
    struct Case {
        float sample;
        FixedSums::Value fixed;
    } cases[] = {
        {1.0f, ONE},
        {0.7f, FixedSums::Value(std::uint64_t(0xB33333ull) << 40)},  // 0.7f = 0xB33333 x 2^-24
        {100.0f, 100 * ONE},
        {std::ldexp(1.0f, -41), FixedSums::Value(1) << 23},
        {std::ldexp(1.0f, -64), 1},
        {std::ldexp(1.0f, -65), 0},  // below the last bit
        {0.0f, 0},
        {-1.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::denorm_min(), 0},
        {std::numeric_limits<float>::infinity(), 65535 * ONE},  // held below 2^16
    };
    for (const Case& c : cases) EXPECT_TRUE(FixedSums::ToFixed(c.sample) == c.fixed) << c.sample;

    // The picture's average: sum x 2^-64 / passes, then as the program resolves.
    FixedSums sums;
    sums.Add(0, {0.5f, 3.0f, 1.0f});
    sums.Add(0, {0.25f, 0.0f, 1.0f});
    auto image = std::make_unique<DisplayImage>();
    sums.Picture(2, *image);
    EXPECT_EQ(image->pixels[0][0], 95);  // 0.375 x 255.9 = 95.96, truncated
    EXPECT_EQ(image->pixels[0][1], 255);  // clamped
    EXPECT_EQ(image->pixels[0][2], 255);
    EXPECT_EQ(sums.Average(1, 0.5), 1.5f);
}

}  // namespace
}  // namespace vesk
