// The light estimator's sample numbers: stratified over the passes, and a
// pure function of seed, pixel, pass and pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "sampling/sample_numbers.h"

namespace vesk::film {
namespace {

// Any 2^k consecutive passes from pass 1 put one point of a pair into each
// cell of every 2^a x 2^(k - a) grid: the property that makes the noise fall
// faster than 1 / passes.
TEST(SampleNumbersTest, The2kFirstPassesOfEveryPairAreStratified) {
    constexpr int K = 8;
    for (const auto& [seed, pixel] : {std::pair<std::uint64_t, std::uint32_t>{1, 0}, {20261225, 65535}, {7, 300}}) {
        for (const int pair : {0, 1, 5, SampleNumbers::STRATIFIED_PAIRS - 1}) {
            std::vector<SampleNumbers::Pair> points;
            for (std::uint64_t pass = 1; pass <= (1u << K); ++pass) {
                SampleNumbers numbers(seed, pixel, pass);
                for (int i = 0; i < pair; ++i) numbers.Next2D();
                points.push_back(numbers.Next2D());
            }
            for (int a = 0; a <= K; ++a) {
                std::set<std::pair<int, int>> cells;
                for (const auto& p : points) {
                    ASSERT_TRUE(p.x >= 0 && p.x < 1 && p.y >= 0 && p.y < 1);
                    cells.insert({int(p.x * (1 << a)), int(p.y * (1 << (K - a)))});
                }
                EXPECT_EQ(cells.size(), 1u << K) << "seed " << seed << " pixel " << pixel << " pair " << pair
                                                 << " grid 2^" << a << " x 2^" << K - a;
            }
        }
    }
}

// The samples sharing a pair (InGroup): each pass's `count` points one to a
// cell of every grid of `count` cells, and the first 2^k passes' points all
// together one to a cell of every grid of count x 2^k; past the stratified
// pairs, numbers of their own for every pass and sample.
TEST(SampleNumbersTest, APairSharedByTheSamplesOfAPassIsStratifiedWithinAndAcrossPasses) {
    constexpr int K = 6;
    auto cellsEach = [](const std::vector<SampleNumbers::Pair>& points, int bits) {
        std::set<std::size_t> counts;
        for (int a = 0; a <= bits; ++a) {
            std::set<std::pair<int, int>> cells;
            for (const auto& p : points) cells.insert({int(p.x * (1 << a)), int(p.y * (1 << (bits - a)))});
            counts.insert(cells.size());
        }
        return counts;  // one size, 2^bits, where every grid is filled
    };
    for (const int count : {2, 4, 8})
        for (const int pair : {0, 4, SampleNumbers::STRATIFIED_PAIRS - 1}) {
            const int bits = K + __builtin_ctz(unsigned(count));
            std::vector<SampleNumbers::Pair> all;
            for (std::uint64_t pass = 1; pass <= (1u << K); ++pass) {
                SampleNumbers numbers(20270102, 4242, pass);
                for (int i = 0; i < pair; ++i) numbers.Next2D();
                const SampleNumbers::Later group = numbers.Reserve();
                std::vector<SampleNumbers::Pair> ofPass;
                for (int k = 0; k < count; ++k) ofPass.push_back(numbers.InGroup(group, k, count));
                EXPECT_EQ(cellsEach(ofPass, __builtin_ctz(unsigned(count))), std::set<std::size_t>{std::size_t(count)})
                    << "count " << count << " pair " << pair << " pass " << pass;
                all.insert(all.end(), ofPass.begin(), ofPass.end());
            }
            EXPECT_EQ(cellsEach(all, bits), std::set<std::size_t>{std::size_t(1) << bits})
                << "count " << count << " pair " << pair;
        }
    std::set<double> hashed;
    for (std::uint64_t pass = 1; pass <= 256; ++pass) {
        SampleNumbers numbers(1, 10, pass);
        for (int i = 0; i < SampleNumbers::STRATIFIED_PAIRS; ++i) numbers.Next2D();
        const SampleNumbers::Later group = numbers.Reserve();
        for (int k = 0; k < 4; ++k) hashed.insert(numbers.InGroup(group, k, 4).x);
    }
    EXPECT_EQ(hashed.size(), 1024u);
}

// A number is a function of (seed, pixel, pass, pair) alone, and each of
// them changes it; the pairs past the stratified ones too. Reached another
// way (on another thread, between another sample's numbers, the pairs before
// it skipped by Next1D, which takes a whole pair) it is the same; and among
// many pixels, passes, seeds or pairs no two first numbers are alike.
TEST(SampleNumbersTest, EachSeedPixelPassAndPairHasNumbersOfItsOwn) {
    auto first = [](std::uint64_t seed, std::uint32_t pixel, std::uint64_t pass, int pair) {
        SampleNumbers numbers(seed, pixel, pass);
        for (int i = 0; i < pair; ++i) numbers.Next2D();
        return numbers.Next2D().x;
    };
    for (const int pair : {0, 3, SampleNumbers::STRATIFIED_PAIRS + 2}) {
        const double base = first(1, 10, 5, pair);
        double another = -1;
        std::thread([&] {
            SampleNumbers numbers(1, 10, 5), neighbour(1, 11, 5);
            for (int i = 0; i < pair; ++i) neighbour.Next2D(), numbers.Next1D(), neighbour.Next1D();
            another = numbers.Next2D().x;
        }).join();
        EXPECT_EQ(another, base) << "pair " << pair;
        EXPECT_NE(first(2, 10, 5, pair), base);
        EXPECT_NE(first(1, 11, 5, pair), base);
        EXPECT_NE(first(1, 10, 6, pair), base);
        EXPECT_NE(first(1, 10, 5 + (std::uint64_t{1} << 32), pair), base) << "passes 2^32 apart";
        EXPECT_NE(first(1, 10, 5, pair + 1), base);

        std::set<double> pixels, passes, seeds;
        for (std::uint32_t i = 0; i < 4096; ++i) {
            pixels.insert(first(1, i, 5, pair));
            passes.insert(first(1, 10, 1 + i, pair));
            seeds.insert(first(1 + i, 10, 5, pair));
        }
        EXPECT_EQ(pixels.size(), 4096u) << "pair " << pair;
        EXPECT_EQ(passes.size(), 4096u) << "pair " << pair;
        EXPECT_EQ(seeds.size(), 4096u) << "pair " << pair;
    }
    std::set<double> pairs;
    for (int pair = 0; pair < 2 * SampleNumbers::STRATIFIED_PAIRS; ++pair) pairs.insert(first(1, 10, 5, pair));
    EXPECT_EQ(pairs.size(), 2u * SampleNumbers::STRATIFIED_PAIRS);
}

// A pair kept for later is the pair Next2D would have drawn there, whenever
// At is asked for it (after the pairs that follow, or never), and the pairs
// after it are the same as if it had been drawn; past the stratified pairs
// too.
TEST(SampleNumbersTest, APairKeptForLaterIsThePairNext2DWouldHaveDrawn) {
    constexpr int PAIRS = SampleNumbers::STRATIFIED_PAIRS + 6;
    for (const std::uint64_t pass : {1u, 6u, 1000u}) {
        SampleNumbers drawn(3, 4321, pass), kept(3, 4321, pass);
        std::vector<SampleNumbers::Pair> expected;
        for (int i = 0; i < PAIRS; ++i) expected.push_back(drawn.Next2D());
        std::vector<SampleNumbers::Later> later;
        for (int i = 0; i < PAIRS; ++i) {
            if (i % 3 == 0) {
                later.push_back(kept.Reserve());
                continue;
            }
            const SampleNumbers::Pair p = kept.Next2D();
            EXPECT_TRUE(p.x == expected[i].x && p.y == expected[i].y) << "pass " << pass << " pair " << i;
        }
        for (std::size_t k = later.size(); k-- > 0;) {  // last kept first
            if (k % 2) continue;                         // and some never asked for
            const SampleNumbers::Pair p = kept.At(later[k]);
            EXPECT_TRUE(p.x == expected[3 * k].x && p.y == expected[3 * k].y) << "pass " << pass << " pair " << 3 * k;
        }
    }
}

}  // namespace
}  // namespace vesk::film
