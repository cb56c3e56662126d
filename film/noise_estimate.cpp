/*
 * Turns the sums of a run and of its odd blocks into a relative squared error per channel, and
 * averages those into one figure. Terms does the work in two sweeps, first the row sums of the
 * neighbourhood and then their column sums with the error itself. Estimate only takes the mean of
 * what Terms returns.
 */
#include "film/noise_estimate.h"

#include <algorithm>
#include <limits>

namespace vesk::film {

std::vector<double> NoiseSums::Terms() const {
    if (!Estimable()) return {};
    // Estimable has made sure that no and ne are both above zero, so the divisions by them below
    // hold.
    const double n = double(passes), no = double(oddPasses), ne = n - no;
    std::vector<double> average(FixedSums::COUNT), across(FixedSums::COUNT), terms(FixedSums::COUNT);
    for (int i = 0; i < FixedSums::COUNT; ++i) average[std::size_t(i)] = double(all[i]) * 0x1p-64 / n;
    // The neighbourhood's mean, a row's sum and then a column's of them, over
    // the pixels inside the picture.
    auto index = [](int row, int column, int channel) { return std::size_t((row * IMAGE_SIZE + column) * 3 + channel); };
    for (int row = 0; row < IMAGE_SIZE; ++row)
        for (int column = 0; column < IMAGE_SIZE; ++column)
            for (int c = 0; c < 3; ++c) {
                double sum = 0.0;
                for (int x = std::max(0, column - NOISE_RADIUS); x <= std::min(IMAGE_SIZE - 1, column + NOISE_RADIUS); ++x)
                    sum += average[index(row, x, c)];
                across[index(row, column, c)] = sum;
            }
    for (int row = 0; row < IMAGE_SIZE; ++row) {
        const int top = std::max(0, row - NOISE_RADIUS), bottom = std::min(IMAGE_SIZE - 1, row + NOISE_RADIUS);
        for (int column = 0; column < IMAGE_SIZE; ++column) {
            // The window is cut at the picture's edge, so the divisor varies: 25 pixels inside,
            // but 3 x 3 = 9 in a corner.
            const int width = std::min(IMAGE_SIZE - 1, column + NOISE_RADIUS) - std::max(0, column - NOISE_RADIUS) + 1;
            for (int c = 0; c < 3; ++c) {
                double sum = 0.0;
                for (int y = top; y <= bottom; ++y) sum += across[index(y, column, c)];
                const double value = sum / double(width * (bottom - top + 1));
                const std::size_t i = index(row, column, c);
                const FixedSums::Value oddSum = odd[int(i)], allSum = all[int(i)];
                // An odd sum above the whole is no run's (the reader refuses it): taken as no light in the even passes.
                const FixedSums::Value evenSum = allSum > oddSum ? allSum - oddSum : 0;
                const double a = double(oddSum) * 0x1p-64 / no, b = double(evenSum) * 0x1p-64 / ne;
                // With no = 64 and ne = 32 the factor is 2048 / 9216 = 0.222, so a = 1 and b = 0.7
                // give 0.09 x 0.222 = 0.02. The average is then 0.9 and own is 0.02 / 0.82 =
                // 0.024, well within the limit.
                const double variance = (a - b) * (a - b) * (no * ne / (n * n));
                const double own = variance / (average[i] * average[i] + RELMSE_EPSILON);
                terms[i] = own <= OWN_VALUE_LIMIT ? own : variance / (value * value + RELMSE_EPSILON);
            }
        }
    }
    return terms;
}

double NoiseSums::Estimate() const {
    if (!Estimable()) return std::numeric_limits<double>::quiet_NaN();
    double total = 0.0;
    // Added in index order, since a floating-point sum can change with the order of its terms.
    for (const double term : Terms()) total += term;
    return total / FixedSums::COUNT;
}

}  // namespace vesk::film
