// How often the mode agreement test tells each estimator of the parallel mode
// from the exact mode, with and without the planted faults, over many seeds:
//   mode_agreement_power [PASSES [SEEDS]]
// Prints one line per render and the share of renders each case fails. Each
// render is compared with the stored reference (exact_mode_reference.h), as
// the test compares the light estimator; with VESK_POWER_AGAINST=exact, with
// the exact mode's own first PASSES passes instead, as it compares the path
// estimator.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "tests/test_support.h"
#include "tests/film/exact_mode_reference.h"
#include "tests/film/mode_agreement.h"
#include "startup/startup.h"
#include "workers/parallel_render.h"

int main(int argc, char** argv) {
    using namespace vesk::testing;
    const std::uint64_t passes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int seeds = argc > 2 ? std::atoi(argv[2]) : 10;
    SceneFixture scene;
    const char* against = std::getenv("VESK_POWER_AGAINST");
    const bool againstExact = against && std::string(against) == "exact";
    const BlockMoments exact = againstExact ? MomentsOfExactMode(passes) : BlockMoments{};
    auto compare = [&](const BlockMoments& m) {
        return againstExact ? Compare(exact, m, 1e-3) : Compare(m, EXACT_MODE_REFERENCE, 1e-3);
    };
    const int threads = vesk::film::UsableThreads();
    using Faults = vesk::film::LightEstimator::Faults;
    const vesk::Accelerator& accelerator = *vesk::CurrentAccelerator();
    const struct {
        const char* name;
        int kind;  // 0 the path estimator, 1 its draws from one, 2 its diffuse weights scaled, 3 the light estimator
        Faults faults;
    } cases[] = {
        {"path estimator, no fault", 0, {}},
        {"path estimator, diffuse weights x 1.02", 2, {}},
        {"path estimator, draws from 1..32768", 1, {}},
        {"light estimator, no fault", 3, {}},
        {"light estimator, its light sample's radiance x 1.02", 3, {.lightScale = 1.02}},
        {"light estimator, a Lambertian bounce density", 3, {.lambertianDensity = true}},
        {"light estimator, a light the bounce finds counted in full", 3, {.bounceHitsInFull = true}},
        {"light estimator, a light seen through glass counted twice", 3, {.glassToLightTwice = true}},
        {"light estimator, a mirror's guide left out of its density", 3, {.guideUncounted = true}},
        {"light estimator, a sphere after a bounce split at weight 1", 3, {.splitUnweighted = true}},
        {"light estimator, its light sample's radiance x 1.005", 3, {.lightScale = 1.005}},
        {"light estimator, past the last bounce searched to a sphere's near root", 3, {.nearRootReach = true}},
        {"light estimator, a sphere after a bounce split without its diffuse branch", 3, {.splitDropsDiffuse = true}},
        {"light estimator, the choice past the last bounce not scaled", 3, {.lastChoiceUnscaled = true}},
        {"light estimator, a way through a sphere at its density x 1.05", 3, {.chainDensityScale = 1.05}},
        {"light estimator, a way through a sphere at its density x 1.01", 3, {.chainDensityScale = 1.01}},
        {"light estimator, a way's light the bounce finds at its old weight", 3, {.chainUncountedByTheBounce = true}},
        {"light estimator, a way's branch odds left out of what it passes on", 3, {.chainOddsLeftOut = true}},
        {"light estimator, a path leaving a way where another goes on taken as on none", 3, {.waysNotFollowedAcross = true}},
        {"light estimator, the first vertex's bounces counted as one in the densities", 3, {.bouncesCountedOnce = true}},
    };
    const char* only = std::getenv("VESK_POWER_CASE");  // a case's number, to run it alone
    for (int index = 0; index < int(std::size(cases)); ++index) {
        const auto& c = cases[index];
        if (only && std::atoi(only) != index) continue;
        int failed = 0;
        for (int seed = 1; seed <= seeds; ++seed) {
            const std::uint64_t key = 1000 + std::uint64_t(seed);
            Agreement agreement;
            if (c.kind == 2) {
                const ScaledDiffuseWeights planted(1.02);
                agreement = compare(MomentsOfPasses(ParallelModeSample(planted.accelerator(), key), passes, threads));
            } else if (c.kind == 3) {
                const vesk::film::LightEstimator estimator(accelerator, c.faults);
                agreement = compare(MomentsOfPasses(LightEstimatorSample(estimator, key), passes, threads));
            } else {
                agreement = compare(MomentsOfPasses(
                    c.kind == 0 ? ParallelModeSample(accelerator, key) : DrawsFromOneSample(key), passes, threads));
            }
            failed += !agreement.SamePicture();
            std::printf("%s, seed %llu: %s: %s\n", c.name, (unsigned long long)key,
                        agreement.SamePicture() ? "same" : "differs", agreement.Describe().c_str());
            std::fflush(stdout);
        }
        std::printf("%s: %d of %d renders of %llu passes fail the test against %s\n", c.name, failed, seeds,
                    (unsigned long long)passes, againstExact ? "the exact mode's run" : "the stored reference");
    }
}
