// How often the mode agreement test tells the parallel mode from the exact
// mode, with and without the planted faults, over many seeds:
//   mode_agreement_power [PASSES [SEEDS]]
// Prints one line per render and the share of renders each case fails.
#include <cstdio>
#include <cstdlib>

#include "tests/test_support.h"
#include "tests/film/mode_agreement.h"
#include "startup/startup.h"
#include "film/parallel_render.h"

int main(int argc, char** argv) {
    using namespace vesk::testing;
    const std::uint64_t passes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int seeds = argc > 2 ? std::atoi(argv[2]) : 10;
    SceneFixture scene;
    const BlockMoments exact = MomentsOfExactMode(passes);
    const int threads = vesk::film::HardwareThreads();
    const char* names[] = {"no fault", "diffuse weights x 1.02", "draws from 1..32768"};
    for (int fault = 0; fault < 3; ++fault) {
        int failed = 0;
        for (int seed = 1; seed <= seeds; ++seed) {
            const std::uint64_t key = 1000 + std::uint64_t(seed);
            Agreement agreement;
            if (fault == 1) {
                const ScaledDiffuseWeights planted(1.02);
                agreement = Compare(exact, MomentsOfPasses(ParallelModeSample(planted.accelerator(), key), passes, threads), 1e-3);
            } else {
                agreement = Compare(exact,
                                    MomentsOfPasses(fault == 0 ? ParallelModeSample(*vesk::CurrentAccelerator(), key) : DrawsFromOneSample(key),
                                                    passes, threads),
                                    1e-3);
            }
            failed += !agreement.SamePicture();
            std::printf("%s, seed %llu: %s: %s\n", names[fault], (unsigned long long)key,
                        agreement.SamePicture() ? "same" : "differs", agreement.Describe().c_str());
            std::fflush(stdout);
        }
        std::printf("%s: %d of %d renders of %llu passes fail the test\n", names[fault], failed, seeds,
                    (unsigned long long)passes);
    }
}
