// The parallel mode estimates the picture the exact mode does. The path
// estimator: ~1,000 passes of it and of the exact mode itself, compared block
// by block, the parallel mode's rendered by the workers vesk-render runs (so
// that a tile they skip or a draw they take wrongly shows), and a planted
// fault of 2 % in the parallel mode's estimator alone is seen. The light
// estimator: against a stored reference of the exact mode's picture
// (exact_mode_reference.h, a long run of the path estimator, whose
// expectation the first test shows to be the exact mode's), so that the
// test's noise is mostly the light estimator's own and its power grows as
// that noise falls; the reference itself agrees with the exact mode. Its
// planted faults go through the same workers, an estimator with the fault
// given to them; they are seen at half the passes of its seeds. (Draws from 1..32768
// instead of 0..32767, the other fault mode_agreement_power plants, moves the
// estimate by a few parts in 10^5, far below what 1,000 passes can see.)
//
// Each test renders on every CPU the process may use; ctest runs them one at
// a time (tests/film/CMakeLists.txt), and their passes are sized for a
// machine of two.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>

#include "tests/test_support.h"
#include "tests/film/exact_mode_reference.h"
#include "tests/film/mode_agreement.h"
#include "startup/startup.h"
#include "workers/parallel_render.h"

namespace vesk::testing {
namespace {

constexpr std::uint64_t PASSES = 1024;
// The light estimator's pass costs many of the path estimator's, and its
// relMSE x passes is under a tenth of the light estimator's of old, whose
// 1,024 passes 256 of these outdo in noise: so that a case stays inside its
// limit on two CPUs.
constexpr std::uint64_t LIGHT_PASSES = 256;
constexpr std::uint64_t FAULT_PASSES = 128;
constexpr double ALPHA = 1e-3;  // for each of the three tests

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;  // minutes under the sanitizers; the native build runs it
#else
constexpr bool SANITIZED = false;
#endif

class ModeAgreementTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!SANITIZED) scene = std::make_unique<SceneFixture>();
    }
    static void TearDownTestSuite() {
        exact.reset();
        scene.reset();
    }
    void SetUp() override {
        if (SANITIZED) GTEST_SKIP() << "minutes under the sanitizers; the native build runs it";
    }

    // The exact mode's first passes, rendered (on one thread, as the exact
    // mode draws from one sequence) by the first test that needs them.
    static const BlockMoments& Exact() {
        static std::once_flag once;
        std::call_once(once, [] { exact = std::make_unique<BlockMoments>(MomentsOfExactMode(PASSES)); });
        return *exact;
    }
    // Through the workers, as vesk-render renders it.
    static BlockMoments OfWorkers(const Accelerator& accelerator, film::Estimator estimator, std::uint64_t seed) {
        return MomentsOfWorkers(accelerator, estimator, seed, estimator == film::Estimator::Light ? LIGHT_PASSES : PASSES,
                                film::UsableThreads());
    }

    static inline std::unique_ptr<SceneFixture> scene;
    static inline std::unique_ptr<BlockMoments> exact;
};

// One seed a test, so that each finishes well inside its limit on two CPUs.
class PathEstimatorAgreementTest : public ModeAgreementTest, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(PathEstimatorAgreementTest, OfAnySeedItEstimatesTheExactModesPicture) {
    const Agreement agreement =
        Compare(Exact(), OfWorkers(*CurrentAccelerator(), film::Estimator::Path, GetParam()), ALPHA);
    EXPECT_TRUE(agreement.SamePicture()) << "seed " << GetParam() << ": " << agreement.Describe();
}

INSTANTIATE_TEST_SUITE_P(Seeds, PathEstimatorAgreementTest, ::testing::Values(1u, 20261223u));

TEST_F(ModeAgreementTest, APlantedFaultInTheParallelModeIsSeen) {
    const ScaledDiffuseWeights fault(1.02);
    const Agreement agreement = Compare(Exact(), OfWorkers(fault.accelerator(), film::Estimator::Path, 1), ALPHA);
    EXPECT_FALSE(agreement.SamePicture()) << "diffuse weights x 1.02: " << agreement.Describe();
}

// A reference made from another scene, or by an estimator since changed, fails here.
TEST_F(ModeAgreementTest, TheStoredReferenceIsTheExactModesPicture) {
    const Agreement agreement = Compare(Exact(), EXACT_MODE_REFERENCE, ALPHA);
    EXPECT_TRUE(agreement.SamePicture()) << EXACT_MODE_REFERENCE_PASSES << " passes: " << agreement.Describe();
}

class LightEstimatorAgreementTest : public ModeAgreementTest, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(LightEstimatorAgreementTest, OfAnySeedItEstimatesTheExactModesPicture) {
    const Agreement agreement = Compare(OfWorkers(*CurrentAccelerator(), film::Estimator::Light, GetParam()),
                                        EXACT_MODE_REFERENCE, ALPHA);
    EXPECT_TRUE(agreement.SamePicture()) << "seed " << GetParam() << ": " << agreement.Describe();
}

INSTANTIATE_TEST_SUITE_P(Seeds, LightEstimatorAgreementTest, ::testing::Values(1u, 20261223u));

// Each fault is one a light-sampling estimator is easily written with; each
// moves the picture by a percent or more where the light falls.
struct PlantedFault {
    const char* name;
    film::LightEstimator::Faults faults;
};
void PrintTo(const PlantedFault& fault, std::ostream* out) { *out << fault.name; }

const PlantedFault PLANTED_FAULTS[] = {
    {"LightSampleRadianceTimes1_02", {.lightScale = 1.02}},
    {"LambertianBounceDensity", {.lambertianDensity = true}},
    {"ALightTheBounceFindsCountedInFull", {.bounceHitsInFull = true}},
    {"ALightSeenThroughGlassCountedTwice", {.glassToLightTwice = true}},
    {"AMirrorsGuideLeftOutOfTheSphereSamplesDensity", {.guideUncounted = true}},
    {"ASphereMetAfterABounceTakingEveryBranchAtWeight1", {.splitUnweighted = true}},
    {"AWayThroughASphereSampledAtADensity5PercentOff", {.chainDensityScale = 1.05}},
    {"AWayThroughASphereTheBounceFindsCountedAtItsOldWeight", {.chainUncountedByTheBounce = true}},
    {"AWaysBranchOddsLeftOutOfWhatItPassesOn", {.chainOddsLeftOut = true}},
    {"APathLeavingAWayWhereAnotherGoesOnTakenAsOnNone", {.waysNotFollowedAcross = true}},
    {"TheFirstVertexsBouncesCountedAsOneInTheDensities", {.bouncesCountedOnce = true}},
};

class PlantedFaultTest : public ModeAgreementTest, public ::testing::WithParamInterface<PlantedFault> {};

TEST_P(PlantedFaultTest, InTheLightEstimatorItIsSeen) {
    const film::LightEstimator planted(*CurrentAccelerator(), GetParam().faults);
    const Agreement agreement =
        Compare(MomentsOfWorkers(planted, 1, FAULT_PASSES, film::UsableThreads()), EXACT_MODE_REFERENCE, ALPHA);
    EXPECT_FALSE(agreement.SamePicture()) << GetParam().name << ": " << agreement.Describe();
}

INSTANTIATE_TEST_SUITE_P(Faults, PlantedFaultTest, ::testing::ValuesIn(PLANTED_FAULTS));

}  // namespace
}  // namespace vesk::testing
