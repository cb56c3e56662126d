// The parallel mode's estimator and sums: the exact mode's random variable
// with other draws, and sums that hold every sample exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "accel/accelerator.h"
#include "render/sample.h"
#include "render/trace.h"
#include "startup/built_scene.h"
#include "startup/startup.h"
#include "tests/test_support.h"
#include "workers/parallel_render.h"
#include "film/partial_file.h"
#include "sampling/philox_draws.h"

namespace vesk {
namespace {

using film::Estimator;
using film::FixedSums;
using film::LightEstimator;
using film::PartialRun;
using film::RunMerger;
using film::SumBound;
using film::Workers;

// The parallel mode's sample is the reference sample with the same draws, to
// the bit, and takes the same draws: pixels the grid of camera rays answers,
// ones whose rays all miss, and ones behind glass, over several passes, on
// one thread state throughout as a worker keeps it.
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

// Peek is the draw that Next will give, across the end of a block too.
TEST(ParallelEstimatorTest, PeekSeesTheDrawsNextWillGive) {
    for (int taken = 0; taken < 20; ++taken) {
        film::PhiloxDraws peeked(3, 5, 7), plain(3, 5, 7);
        for (int i = 0; i < taken; ++i) peeked.Next(), plain.Next();
        const int ahead[3] = {peeked.Peek(0), peeked.Peek(1), peeked.Peek(2)};
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ahead[i], plain.Next()) << "after " << taken << ", peek " << i;
        for (int i = 0; i < 12; ++i) EXPECT_EQ(peeked.Next(), i < 3 ? ahead[i] : plain.Next()) << taken;
    }
}

// The first 16 draws of (seed, pass, pixel): a function of those alone.
std::vector<int> DrawsOf(std::uint64_t seed, std::uint64_t pass, std::uint32_t pixel) {
    film::PhiloxDraws draws(seed, pass, pixel);
    std::vector<int> out;
    for (int i = 0; i < 16; ++i) out.push_back(draws.Next());
    return out;
}

// The draws of (seed, pass, pixel) are theirs whatever else is drawn around
// them: taken on another thread, between another pixel's draws, they are the
// same; and no run of eight draws (a Philox block) of one recurs in another,
// as it would if the counters of neighbouring passes, pixels or blocks ran
// into each other.
TEST(ParallelEstimatorTest, EachPassPixelAndSeedHasDrawsOfItsOwn) {
    const auto base = DrawsOf(9, 3, 700);
    std::vector<int> interleaved;
    std::thread([&] {
        film::PhiloxDraws mine(9, 3, 700), neighbour(9, 3, 701);
        for (int i = 0; i < 16; ++i) neighbour.Next(), interleaved.push_back(mine.Next()), neighbour.Next();
    }).join();
    EXPECT_EQ(base, interleaved);
    for (const auto& other : {DrawsOf(10, 3, 700), DrawsOf(9, 4, 700), DrawsOf(9, 3, 701),
                              DrawsOf(9 + (1ull << 32), 3, 700), DrawsOf(9, 3 + (1ull << 32), 700)})
        EXPECT_NE(base, other);

    std::set<std::vector<int>> blocks;
    int taken = 0;
    for (std::uint64_t seed : {1u, 2u})
        for (std::uint64_t pass = 1; pass <= 32; ++pass)
            for (std::uint32_t pixel = 0; pixel < 32; ++pixel) {
                const auto draws = DrawsOf(seed, pass, pixel);
                blocks.emplace(draws.begin(), draws.begin() + 8);
                blocks.emplace(draws.begin() + 8, draws.end());
                taken += 2;
            }
    EXPECT_EQ(int(blocks.size()), taken);
}

// Each draw is 15 bits, every bit of them random: over many draws each bit is
// set half the time, both ends of 0..RANDOM_MAX are reached, and the two draws
// of one output word (its halves) do not repeat each other. A mask of 14
// bits, a shift or a half taken twice fails.
TEST(ParallelEstimatorTest, DrawsSpreadEvenlyOverTheirFifteenBits) {
    constexpr int N = 1 << 18;
    int bits[15] = {}, low = RANDOM_MAX, high = 0, equalNeighbours = 0, previous = -1;
    for (int i = 0; i < N / 16; ++i) {
        for (int draw : DrawsOf(5, 1 + i / 64, std::uint32_t(i % 64))) {
            ASSERT_TRUE(draw >= 0 && draw <= RANDOM_MAX) << draw;
            for (int b = 0; b < 15; ++b) bits[b] += draw >> b & 1;
            low = std::min(low, draw), high = std::max(high, draw);
            equalNeighbours += draw == previous;
            previous = draw;
        }
    }
    for (int b = 0; b < 15; ++b) EXPECT_NEAR(double(bits[b]) / N, 0.5, 0.005) << "bit " << b;  // 5 standard errors
    EXPECT_LT(low, 16);
    EXPECT_GT(high, RANDOM_MAX - 16);
    EXPECT_LT(equalNeighbours, 30) << "about 8 expected";
}

// Known answers of the parallel mode, so that a build that draws or tiles
// differently (its partial files would merge with this one's without a word)
// fails here: a few draws, with high seed and pass words, and the sums of
// the path estimator's first pass and first ten through the workers, as the
// command renders them (KnownAnswers in light_estimator_test.cpp pins both
// estimators' pictures after four).
TEST(ParallelKnownAnswers, DrawsAndSums) {
    const struct {
        std::uint64_t seed, pass;
        std::uint32_t pixel;
        std::vector<int> draws;
    } draws[] = {
        {1, 1, 0, {7186, 1799, 25782, 17026, 4171, 14601, 15778, 28066, 6991, 15187, 20608, 28746, 25538, 20855, 29603, 23094}},
        {7, 10, 65535, {10852, 24359, 10842, 6182, 701, 25176, 30883, 1739, 9382, 7483, 5451, 29248, 28581, 20787, 4153, 20842}},
        {0x123456789abcdef0ull, (1ull << 40) - 1, 32896,
         {31748, 21027, 6789, 14219, 6829, 12086, 10391, 12941, 14937, 27087, 26876, 19202, 21506, 14591, 29718, 16224}},
    };
    for (const auto& d : draws)
        EXPECT_EQ(DrawsOf(d.seed, d.pass, d.pixel), d.draws) << d.seed << " " << d.pass << " " << d.pixel;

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

// The merger's guard against a wrapped sum, for runs that were not read from
// files (ReadPartial refuses a sum above SumBound already).
TEST(RunMergerTest, RefusesSumsThatWouldOverflow) {
    auto run = std::make_unique<PartialRun>();
    run->passes = 1;
    run->sums[7] = SumBound(1);
    RunMerger merger;
    std::string error;
    ASSERT_TRUE(merger.Add(*run, "a.sum", error)) << error;
    run->firstPass = 2;
    run->sums[7] = ~FixedSums::Value(0);  // wraps the 128 bits
    EXPECT_FALSE(merger.Add(*run, "b.sum", error));
    EXPECT_EQ(error, "the sums of b.sum and those before it would overflow");
}

// A run fits beside those before it only where no pass is in two of them:
// ranges that share one pass, at either end and in either order, are
// refused, and ranges that touch or leave a gap are taken.
TEST(RunMergerTest, RefusesRangesThatShareEvenOnePass) {
    const struct {
        std::uint64_t firstA, passesA, firstB, passesB;
        const char* error;  // null: both taken
    } cases[] = {
        {1, 4, 4, 4, "the partial files overlap: passes 1..4 and 4..7"},
        {4, 4, 1, 4, "the partial files overlap: passes 1..4 and 4..7"},
        {1, 10, 3, 2, "the partial files overlap: passes 1..10 and 3..4"},
        {3, 2, 1, 10, "the partial files overlap: passes 1..10 and 3..4"},
        {5, 1, 5, 1, "the partial files overlap: passes 5..5 and 5..5"},
        {1, 4, 5, 3, nullptr},
        {5, 3, 1, 4, nullptr},
        {1, 2, 7, 1, nullptr},
    };
    for (const auto& c : cases) {
        const std::string name =
            std::to_string(c.firstA) + "+" + std::to_string(c.passesA) + ", " + std::to_string(c.firstB) + "+" + std::to_string(c.passesB);
        auto run = std::make_unique<PartialRun>();
        RunMerger merger;
        std::string error;
        run->firstPass = c.firstA, run->passes = c.passesA;
        ASSERT_TRUE(merger.Add(*run, "a.sum", error)) << name << ": " << error;
        run->firstPass = c.firstB, run->passes = c.passesB;
        EXPECT_EQ(merger.Add(*run, "b.sum", error), c.error == nullptr) << name;
        if (c.error) {
            EXPECT_EQ(error, c.error) << name;
        } else {
            EXPECT_EQ(merger.Merged().passes, c.passesA + c.passesB) << name;
            EXPECT_EQ(merger.Merged().firstPass, std::min(c.firstA, c.firstB)) << name;
            EXPECT_EQ(merger.Gapless(), c.firstA + c.passesA == c.firstB || c.firstB + c.passesB == c.firstA) << name;
        }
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
