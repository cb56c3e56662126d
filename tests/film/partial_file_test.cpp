// The merger of partial runs: its guards against a wrapped sum and against
// ranges that share a pass.
#include "film/partial_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace vesk {
namespace {

using film::FixedSums;
using film::PartialRun;
using film::RunMerger;
using film::SumBound;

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

}  // namespace
}  // namespace vesk
