// The convergence report's measures on a known difference: rmse over every
// channel, relmse relative to the reference's square.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/convergence.h"

namespace vesk::tool {
namespace {

TEST(ConvergenceReport, MeasuresAKnownDifference) {
    // Differences 0.5 where the reference is black, -1 where it is 2.
    ConvergenceReport report({0.0f, 1.0f, 2.0f, 4.0f}, 3);
    const float average[] = {0.5f, 1.0f, 1.0f, 4.0f};
    report.Measure(3, 1.5, [&](int i) { return average[i]; });
    ASSERT_EQ(report.Points().size(), 1u);
    const ConvergencePoint& point = report.Points()[0];
    EXPECT_DOUBLE_EQ(point.rmse, std::sqrt((0.25 + 1.0) / 4));
    EXPECT_DOUBLE_EQ(point.relmse, (0.25 / (0.0 + RELMSE_EPSILON) + 1.0 / (4.0 + RELMSE_EPSILON)) / 4);
    EXPECT_EQ(report.Summary(), ", rmse 0.559017, relmse 6.31234");

    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* csv = open_memstream(&data, &size);
    ASSERT_TRUE(report.WriteCsv(csv));
    std::fclose(csv);
    EXPECT_EQ(std::string(data, size), "passes,seconds,rmse,relmse\n3,1.500,0.559016994,6.31234414\n");
    std::free(data);
}

}  // namespace
}  // namespace vesk::tool
