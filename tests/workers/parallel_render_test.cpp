// The workers: how many threads they may take, the parallel mode's sample
// they add up, and sums that do not depend on the threads or on how the
// passes are split.
#include "workers/parallel_render.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "accel/accelerator.h"
#include "render/sample.h"
#include "render/trace.h"
#include "sampling/philox_draws.h"
#include "startup/built_scene.h"
#include "startup/startup.h"
#include "tests/test_support.h"

namespace vesk {
namespace {

using film::Estimator;
using film::FixedSums;
using film::LightEstimator;
using film::Workers;

// A quota caps the threads beside the CPUs the affinity allows; an unset or
// unreadable one leaves the affinity's count.
TEST(UsableThreadsTest, AQuotaCapsTheAffinitysCpus) {
    const struct {
        int affinity;
        const char* cpuMax;
        int threads;
    } cases[] = {
        {15, "max 100000", 15},    {15, "200000 100000", 2}, {15, "150000 100000", 2},
        {15, "50000 100000", 1},   {2, "800000 100000", 2},  {8, "", 8},
        {8, "garbage", 8},         {8, "100000 0", 8},       {8, "-5 100000", 8},
        {0, "", 1},                {4, "100000x 100000", 4}, {16, "400000 100000\n", 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(film::ThreadsAllowed(c.affinity, c.cpuMax), c.threads) << c.affinity << " \"" << c.cpuMax << '"';
    EXPECT_GE(film::UsableThreads(), 1);
}

// The parallel mode's sample is the reference sample with the same draws, to
// the bit, and takes the same draws: pixels the grid of camera rays answers,
// ones whose rays all miss, and ones behind glass, over several passes, on
// one thread state throughout as a worker keeps it.
TEST(ParallelEstimatorTest, TheAcceleratedSampleIsTheReferenceOneWithTheSameDraws) {
    testing::SceneFixture scene;
    const Accelerator& accelerator = *CurrentAccelerator();
    Accelerator::ThreadState state;
    SetRandomState(12345);
    int compared = 0;
    for (std::uint64_t pass : {1u, 2u, 977u})
        for (int row = 0; row < IMAGE_SIZE; row += 37)
            for (int column = 0; column < IMAGE_SIZE; column += 29) {
                const std::uint32_t pixel = std::uint32_t(row * IMAGE_SIZE + column);
                film::PhiloxDraws reference(9, pass, pixel), accelerated(9, pass, pixel);
                const Rgb want = SamplePixel(gCamera, ListSearch<>{gScene}, row, column, reference);
                const Rgb got = accelerator.SamplePixel(state, row, column, accelerated);
                const Rgb ofPass = film::SampleOfPass(accelerator, state, row, column, pass, 9);
                SCOPED_TRACE("pass " + std::to_string(pass) + " row " + std::to_string(row) + " column " +
                             std::to_string(column));
                ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0);
                ASSERT_EQ(std::memcmp(&want, &ofPass, sizeof want), 0);
                ASSERT_EQ(reference.Next(), accelerated.Next());  // the same draws taken
                ++compared;
            }
    EXPECT_EQ(compared, 3 * 7 * 9);
    EXPECT_EQ(RandomState(), 12345u);  // the program's generator is left alone
}

// Known answers of the parallel mode, so that a build that tiles differently
// (its partial files would merge with this one's without a word) fails here:
// the sums of the path estimator's first pass and first ten through the
// workers, as the command renders them (KnownAnswers in
// tests/film/light_estimator_test.cpp pins both estimators' pictures after
// four; tests/sampling/philox_draws_test.cpp the draws).
TEST(WorkersTest, KnownSumsOfThePathEstimator) {
    const BuiltScene scene;
    std::string error;
    const auto workers = Workers::Start(scene.GetAccelerator(), Estimator::Path, 1, 3, error);
    ASSERT_NE(workers, nullptr) << error;
    const struct {
        std::uint64_t passes, hash;
    } sums[] = {{1, 0x487493b031d28725ull}, {10, 0x40279810d5186efaull}};
    for (const auto& c : sums) {
        FixedSums fixed;
        workers->Render(1, c.passes, fixed);
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (int i = 0; i < FixedSums::COUNT; ++i) hash = testing::Fnv1a(&fixed[i], sizeof fixed[i], hash);
        EXPECT_EQ(hash, c.hash) << std::hex << c.passes << " passes: 0x" << hash;
    }
}

// Passes first .. first + count - 1 one sample after another on one thread:
// what the workers' tiles must add up to, whatever their number.
std::unique_ptr<FixedSums> SerialSums(const Accelerator& accelerator, Estimator estimator, std::uint64_t seed,
                                      std::uint64_t first, std::uint64_t count) {
    auto sums = std::make_unique<FixedSums>();
    const LightEstimator light(accelerator);
    Accelerator::ThreadState state;
    for (std::uint64_t pass = first; pass < first + count; ++pass)
        for (int row = 0; row < IMAGE_SIZE; ++row)
            for (int column = 0; column < IMAGE_SIZE; ++column)
                sums->Add(row * IMAGE_SIZE + column, estimator == Estimator::Light
                                                         ? light.Sample(state, row, column, pass, seed)
                                                         : film::SampleOfPass(accelerator, state, row, column, pass, seed));
    return sums;
}

// The first channel where two sums differ, or -1.
int FirstDifference(const FixedSums& a, const FixedSums& b) {
    for (int i = 0; i < FixedSums::COUNT; ++i)
        if (a[i] != b[i]) return i;
    return -1;
}

// Any number of workers, and any split of the passes into calls on one set of
// them, add exactly the samples of every pixel and pass once: the sums of
// one thread taking them in turn. The last calls reuse the workers (and what
// their states remember) for the same passes into other sums.
TEST(WorkersTest, SumsDoNotDependOnThreadsOrOnHowThePassesAreSplit) {
    const BuiltScene scene;
    const Accelerator& accelerator = scene.GetAccelerator();
    const struct {
        int threads;
        std::vector<std::uint64_t> calls;  // passes in each call, from pass 2 on
    } cases[] = {{1, {4}}, {3, {1, 2, 0, 1}}, {15, {4}}, {15, {3, 1}}};
    for (const Estimator estimator : {Estimator::Path, Estimator::Light}) {
        const auto serial = SerialSums(accelerator, estimator, 7, 2, 4);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.threads) + " threads, estimator " + std::to_string(int(estimator)));
            std::string error;
            const auto workers = Workers::Start(accelerator, estimator, 7, c.threads, error);
            ASSERT_NE(workers, nullptr) << error;
            EXPECT_EQ(workers->Count(), c.threads);
            FixedSums sums;
            std::uint64_t first = 2;
            for (const std::uint64_t count : c.calls) workers->Render(first, count, sums), first += count;
            EXPECT_EQ(FirstDifference(sums, *serial), -1);
            FixedSums again;
            workers->Render(2, 4, again);
            EXPECT_EQ(FirstDifference(again, *serial), -1);
        }
    }
}

// A stop ends a call between tiles, set before the call or during it (a call
// that would otherwise take minutes), and the workers go on to render whole
// calls afterwards as if nothing had happened.
TEST(WorkersTest, AStopEndsACallBetweenTilesAndTheWorkersRenderOnAfterIt) {
    const BuiltScene scene;
    const Accelerator& accelerator = scene.GetAccelerator();
    const auto serial = SerialSums(accelerator, Estimator::Light, 7, 2, 2);
    std::string error;
    const auto workers = Workers::Start(accelerator, Estimator::Light, 7, 3, error);
    ASSERT_NE(workers, nullptr) << error;

    std::atomic<bool> stop{true};
    FixedSums untouched;
    EXPECT_FALSE(workers->Render(2, 2, untouched, stop));
    EXPECT_EQ(FirstDifference(untouched, FixedSums()), -1);

    stop = false;
    FixedSums partial;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    EXPECT_FALSE(workers->Render(2, 100000, partial, stop));
    stopper.join();

    stop = false;
    FixedSums whole;
    EXPECT_TRUE(workers->Render(2, 2, whole, stop));
    EXPECT_EQ(FirstDifference(whole, *serial), -1);
}

// A thread that cannot be started is an error of one line, and the workers
// started before it are stopped and joined (a thread left running, or
// destroyed unjoined, would end the program).
TEST(WorkersTest, AThreadThatCannotStartIsAnErrorAndThoseStartedAreJoined) {
    const BuiltScene scene;
    int attempts = 0;
    std::atomic<int> finished{0};
    const Workers::Starter failsThird = [&](std::function<void()> work) {
        if (++attempts == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread([&finished, work = std::move(work)] { work(), ++finished; });
    };
    std::string error;
    EXPECT_EQ(Workers::Start(scene.GetAccelerator(), Estimator::Path, 1, 5, error, failsThird), nullptr);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(error.rfind("cannot start thread 4 of 5: ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;

    error.clear();
    EXPECT_EQ(Workers::Start(scene.GetAccelerator(), Estimator::Path, 1, 0, error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace vesk
