// The counter-based draws of the estimators beyond the exact mode: each
// (seed, pass, pixel) has draws of its own, every bit of them random, and
// known ones.
#include "sampling/philox_draws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "platform/random.h"

namespace vesk {
namespace {

// Peek is the draw that Next will give, across the end of a block too.
TEST(PhiloxDrawsTest, PeekSeesTheDrawsNextWillGive) {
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
TEST(PhiloxDrawsTest, EachPassPixelAndSeedHasDrawsOfItsOwn) {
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
TEST(PhiloxDrawsTest, DrawsSpreadEvenlyOverTheirFifteenBits) {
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

// Known draws, with high seed and pass words, so that a build that draws
// differently (its partial files would merge with this one's without a word)
// fails here.
TEST(PhiloxDrawsTest, KnownAnswers) {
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
}

}  // namespace
}  // namespace vesk
