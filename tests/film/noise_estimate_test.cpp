// The noise estimate: its split of the passes, its stops, its formula on sums
// whose answer is known, and its honesty against the error it estimates.
#include "film/noise_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "workers/parallel_render.h"
#include "startup/built_scene.h"

namespace vesk::film {
namespace {

TEST(NoiseEstimate, HalvesAreWholeBlocksOfPassesCountedInAnyRange) {
    const struct {
        std::uint64_t first, count, odd;
    } cases[] = {{1, 32, 32}, {1, 64, 32}, {33, 32, 0}, {30, 5, 3}, {1, 100, 64}, {64, 2, 1}, {96, 2, 1}};
    for (const auto& c : cases) EXPECT_EQ(OddPasses(c.first, c.count), c.odd) << c.first << " " << c.count;
    // Ranges add up: any split of 1 .. 300 counts as the whole.
    for (std::uint64_t cut = 1; cut < 300; cut += 7) EXPECT_EQ(OddPasses(1, cut) + OddPasses(cut + 1, 300 - cut), OddPasses(1, 300));
}

TEST(NoiseEstimate, CheckpointsAreAFixedSetWithSmallSteps) {
    for (const std::uint64_t yes : {64, 66, 126, 128, 132, 252, 256, 264, 1 << 20})
        EXPECT_TRUE(IsNoiseCheckpoint(yes)) << yes;
    for (const std::uint64_t no : {0, 1, 32, 63, 65, 127, 130, 260, (1 << 20) + 1})
        EXPECT_FALSE(IsNoiseCheckpoint(no)) << no;
    for (std::uint64_t passes = 0; passes < 3000; ++passes) {
        const std::uint64_t next = NextNoiseCheckpoint(passes);
        ASSERT_TRUE(IsNoiseCheckpoint(next)) << passes;
        for (std::uint64_t between = passes + 1; between < next; ++between) ASSERT_FALSE(IsNoiseCheckpoint(between));
        if (passes >= 64) {
            EXPECT_LE(double(next - passes), double(passes) / 32) << passes;
        }
    }
    const std::uint64_t large = (std::uint64_t{1} << 39) + 1;
    EXPECT_EQ(NextNoiseCheckpoint(large), large - 1 + (std::uint64_t{1} << 34));  // six significant bits
}

// Sums of 64 passes from pass 1: each channel `odd` in the passes of the
// first block and `even` in those of the second.
std::unique_ptr<FixedSums[]> Halves(float odd, float even) {
    auto sums = std::make_unique<FixedSums[]>(2);
    for (int i = 0; i < FixedSums::COUNT; ++i) {
        sums[1][i] = FixedSums::ToFixed(odd) * 32;
        sums[0][i] = sums[1][i] + FixedSums::ToFixed(even) * 32;
    }
    return sums;
}

TEST(NoiseEstimate, TheFormulaOnKnownSums) {
    // Halves of 1.25 and 0.75: s^2 = 0.0625, over 1 + 0.01, the channel's own value.
    auto sums = Halves(1.25f, 0.75f);
    EXPECT_NEAR((NoiseSums{sums[0], sums[1], 64, 32}.Estimate()), 0.0625 / 1.01, 1e-12);
    // One firefly on black: its own average is no measure of the truth, the
    // 5 x 5 pixels' mean is (a corner: 3 x 3 of them inside the picture).
    sums = Halves(0.0f, 0.0f);
    sums[1][0] = sums[0][0] = FixedSums::ToFixed(100.0f) * 32;
    const NoiseSums firefly{sums[0], sums[1], 64, 32};
    const double variance = 100.0 * 100.0 / 4, mean = 50.0 / 9;
    EXPECT_NEAR(firefly.Terms()[0], variance / (mean * mean + RELMSE_EPSILON), 1e-9);
    EXPECT_NEAR(firefly.Estimate(), variance / (mean * mean + RELMSE_EPSILON) / FixedSums::COUNT, 1e-12);
    // Without passes in both halves, no estimate.
    EXPECT_TRUE(std::isnan((NoiseSums{sums[0], sums[1], 32, 32}.Estimate())));
    EXPECT_TRUE((NoiseSums{sums[0], sums[1], 64, 0}.Terms().empty()));
}

struct Run {
    FixedSums sums, odd;
    std::uint64_t passes;
    NoiseSums Noise() const { return {sums, odd, passes, OddPasses(1, passes)}; }
};

std::unique_ptr<Run> Render(const Accelerator& accelerator, Estimator estimator, std::uint64_t seed,
                            std::uint64_t passes) {
    auto run = std::make_unique<Run>();
    run->passes = passes;
    std::string error;
    const auto workers = Workers::Start(accelerator, estimator, seed, UsableThreads(), error);
    EXPECT_NE(workers, nullptr) << error;
    if (workers) workers->Render(1, passes, run->sums, &run->odd);
    return run;
}

// The estimate holds against the truth: after 64 passes it is within 0.7 to
// 1.5 x the relmse measured against an independent reference, for both
// estimators. The reference is 192 light passes of another seed, whose own
// noise (its estimate) is taken off the measured relmse; it is the truth to
// about 1 % for the path estimator's 64 passes, whose relmse is a hundred
// times larger. (At 256 to 1,024 passes, against 8,192, README.)
TEST(NoiseEstimate, ItIsWithinTheMeasuredErrorOfEitherEstimator) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "minutes under the sanitizers; the native build runs it";
#endif
    const BuiltScene scene;
    const auto reference = Render(scene.GetAccelerator(), Estimator::Light, 2, 192);
    const double referenceNoise = reference->Noise().Estimate();
    for (const Estimator estimator : {Estimator::Path, Estimator::Light}) {
        SCOPED_TRACE(EstimatorName(estimator));
        const auto run = Render(scene.GetAccelerator(), estimator, 1, 64);
        double measured = 0.0;
        for (int i = 0; i < FixedSums::COUNT; ++i) {
            const double r = reference->sums.Average(i, 1.0 / 192), d = run->sums.Average(i, 1.0 / 64) - r;
            measured += d * d / (r * r + RELMSE_EPSILON);
        }
        measured = measured / FixedSums::COUNT - referenceNoise;
        const double estimate = run->Noise().Estimate();
        EXPECT_GE(estimate, 0.7 * measured) << estimate << " against " << measured;
        EXPECT_LE(estimate, 1.5 * measured) << estimate << " against " << measured;
    }
}

}  // namespace
}  // namespace vesk::film
