/*
 * Pins the generator's first draws from state 1, its range, and that setting the state replays the
 * sequence.
 */
#include <gtest/gtest.h>

#include "platform/random.h"
#include "tests/test_support.h"

namespace vesk {
namespace {

TEST(Random, SequenceFromProgramStart) {
    SetRandomState(1);
    // These are the Microsoft C runtime's first rand() values for seed 1.
    EXPECT_EQ(Rand(), 41);
    EXPECT_EQ(Rand(), 18467);
    EXPECT_EQ(Rand(), 6334);
    EXPECT_EQ(Rand(), 26500);
}

TEST(Random, StaysInFifteenBitsAndStateCanBeSet) {
    SetRandomState(0xDEADBEEF);
    const int first = Rand();
    for (int i = 0; i < 100000; ++i) {
        const int v = Rand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, RANDOM_MAX);
    }
    SetRandomState(0xDEADBEEF);
    EXPECT_EQ(Rand(), first);
}

TEST(Random, TestHelperSetsTheNextValue) {
    // Includes both ends of the range, 0 and 32767.
    for (int value : {0, 1, 16384, 32767}) {
        testing::SetNextRandom(value);
        EXPECT_EQ(Rand(), value);
    }
}

}  // namespace
}  // namespace vesk
