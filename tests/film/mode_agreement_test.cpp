// The parallel mode estimates the picture the exact mode does: ~1,000 passes
// of each, compared block by block, the parallel mode's rendered by the
// workers vesk-render runs (so that a tile they skip or a draw they take
// wrongly shows); and the comparison does see a planted fault of 2 % in the
// parallel mode's estimator alone. The light estimator's planted faults go
// through its own sample, which the workers cannot be given. (Draws from 1..32768
// instead of 0..32767, the other fault mode_agreement_power plants, moves the
// estimate by a few parts in 10^5, far below what 1,000 passes can see.)
#include <gtest/gtest.h>

#include <memory>

#include "tests/test_support.h"
#include "tests/film/mode_agreement.h"
#include "startup/startup.h"
#include "film/parallel_render.h"

namespace vesk::testing {
namespace {

constexpr std::uint64_t PASSES = 1024;
constexpr double ALPHA = 1e-3;  // for each of the two tests

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;  // minutes under the sanitizers; the native build runs it
#else
constexpr bool SANITIZED = false;
#endif

class ModeAgreementTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (SANITIZED) return;
        scene = std::make_unique<SceneFixture>();
        exact = std::make_unique<BlockMoments>(MomentsOfExactMode(PASSES));
    }
    static void TearDownTestSuite() {
        exact.reset();
        scene.reset();
    }
    void SetUp() override {
        if (SANITIZED) GTEST_SKIP() << "minutes under the sanitizers; the native build runs it";
    }

    static Agreement AgainstExact(const PassSample& sample) {
        return Compare(*exact, MomentsOfPasses(sample, PASSES, film::UsableThreads()), ALPHA);
    }
    // Through the workers, as vesk-render renders it.
    static Agreement AgainstExact(const Accelerator& accelerator, film::Estimator estimator, std::uint64_t seed) {
        return Compare(*exact, MomentsOfWorkers(accelerator, estimator, seed, PASSES, film::UsableThreads()), ALPHA);
    }

    static inline std::unique_ptr<SceneFixture> scene;
    static inline std::unique_ptr<BlockMoments> exact;
};

TEST_F(ModeAgreementTest, ParallelModeOfAnySeedEstimatesTheExactModesPicture) {
    for (std::uint64_t seed : {1u, 20261223u}) {
        const Agreement agreement = AgainstExact(*CurrentAccelerator(), film::Estimator::Path, seed);
        EXPECT_TRUE(agreement.SamePicture()) << "seed " << seed << ": " << agreement.Describe();
    }
}

TEST_F(ModeAgreementTest, APlantedFaultInTheParallelModeIsSeen) {
    const ScaledDiffuseWeights fault(1.02);
    const Agreement agreement = AgainstExact(fault.accelerator(), film::Estimator::Path, 1);
    EXPECT_FALSE(agreement.SamePicture()) << "diffuse weights x 1.02: " << agreement.Describe();
}

TEST_F(ModeAgreementTest, LightEstimatorOfAnySeedEstimatesTheExactModesPicture) {
    for (std::uint64_t seed : {1u, 20261223u}) {
        const Agreement agreement = AgainstExact(*CurrentAccelerator(), film::Estimator::Light, seed);
        EXPECT_TRUE(agreement.SamePicture()) << "seed " << seed << ": " << agreement.Describe();
    }
}

// Each fault is one a light-sampling estimator is easily written with; each
// moves the picture by a percent or more where the light falls.
TEST_F(ModeAgreementTest, PlantedFaultsInTheLightEstimatorAreSeen) {
    using Faults = film::LightEstimator::Faults;
    const struct {
        const char* name;
        Faults faults;
    } cases[] = {
        {"the light sample's radiance x 1.02", {.lightScale = 1.02}},
        {"a Lambertian bounce density", {.lambertianDensity = true}},
        {"a light the bounce finds counted in full beside the light sample", {.bounceHitsInFull = true}},
        {"a light seen through glass counted twice", {.glassToLightTwice = true}},
        {"a mirror's guide left out of the sphere sample's density", {.guideUncounted = true}},
        {"a sphere met after a bounce taking every branch at weight 1", {.splitUnweighted = true}},
    };
    for (const auto& c : cases) {
        const film::LightEstimator planted(*CurrentAccelerator(), c.faults);
        const Agreement agreement = AgainstExact(LightEstimatorSample(planted, 1));
        EXPECT_FALSE(agreement.SamePicture()) << c.name << ": " << agreement.Describe();
    }
}

}  // namespace
}  // namespace vesk::testing
