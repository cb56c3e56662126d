// The parallel mode's estimator and sums: the exact mode's random variable
// with other draws, and sums that hold every sample exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/camera.h"
#include "tests/test_support.h"
#include "tools/parallel_render.h"

namespace vesk {
namespace {

using tool::FixedSums;

// The program-wide generator's draws, read through the caller's block.
class ProgramDrawBlock final : public DrawBlock {
    void Refill(std::uint16_t (&block)[BLOCK]) override {
        for (std::uint16_t& draw : block) draw = std::uint16_t(Rand());
    }
};

TEST(ParallelEstimatorTest, WithTheProgramsDrawsGivesTheEnginesSamples) {
    testing::SceneFixture scene;
    ProgramDrawBlock draws;  // fills itself from state 1, before the engine moves it
    std::vector<Rgb> samples;
    for (int i = 0; i < 3 * IMAGE_SIZE; ++i) samples.push_back(SamplePixel(i / IMAGE_SIZE, i % IMAGE_SIZE, draws));

    SetRandomState(1);
    StartRender();
    RenderUnit();  // begins the pass
    for (int i = 0; i < 3 * IMAGE_SIZE; ++i) {
        RenderUnit();
        const float* sum = gEngine.accumulation.sums[i];  // 0 + the sample
        ASSERT_TRUE(sum[0] == samples[i].r && sum[1] == samples[i].g && sum[2] == samples[i].b) << "pixel " << i;
    }
}

TEST(ParallelEstimatorTest, DrawsAreTheSeedsAndPassesAndLeaveTheProgramsGeneratorAlone) {
    testing::SceneFixture scene;
    SetRandomState(12345);
    const Rgb a = tool::SampleOfPass(100, 60, 3, 9);
    EXPECT_EQ(RandomState(), 12345u);
    const Rgb again = tool::SampleOfPass(100, 60, 3, 9);
    EXPECT_TRUE(a.r == again.r && a.g == again.g && a.b == again.b);
}

// The first 16 draws of (seed, pass, pixel): a function of those alone.
std::vector<int> DrawsOf(std::uint64_t seed, std::uint64_t pass, std::uint32_t pixel) {
    tool::PhiloxDraws draws(seed, pass, pixel);
    std::vector<int> out;
    for (int i = 0; i < 16; ++i) out.push_back(draws.Next());
    return out;
}

TEST(ParallelEstimatorTest, EachPassPixelAndSeedHasDrawsOfItsOwn) {
    const auto base = DrawsOf(9, 3, 700);
    EXPECT_EQ(base, DrawsOf(9, 3, 700));
    for (const auto& other : {DrawsOf(10, 3, 700), DrawsOf(9, 4, 700), DrawsOf(9, 3, 701),
                              DrawsOf(9 + (1ull << 32), 3, 700), DrawsOf(9, 3 + (1ull << 32), 700)})
        EXPECT_NE(base, other);
    for (int draw : base) EXPECT_TRUE(draw >= 0 && draw <= RANDOM_MAX) << draw;
}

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
    EXPECT_EQ(image->pixels[0][0], int(0.375 * 255.9));
    EXPECT_EQ(image->pixels[0][1], 255);  // clamped
    EXPECT_EQ(image->pixels[0][2], 255);
    EXPECT_EQ(sums.Average(1, 0.5), 1.5f);
}

}  // namespace
}  // namespace vesk
