// The noise left in a parallel run's picture, estimated from its own samples,
// without a reference: in the units of the convergence report's relmse, the
// mean over pixels and channels of squared error over (value^2 + 0.01).
//
// Beside the sums of every pass a run keeps the sums of its odd-numbered
// passes (pass numbers count from 1 for the whole run, whatever range a
// partial run renders), both exact integers (FixedSums). The odd and the even
// passes are two independent estimates of each channel, a and b over n_o and
// n_e passes; with n = n_o + n_e passes, the variance of the run's average
// is estimated without bias, for independent passes, by
//     (a - b)^2 x n_o n_e / n^2
// (for n_o = n_e, (a - b)^2 / 4), and the estimate is the mean of that over
// (v^2 + RELMSE_EPSILON), channel by channel, where v stands for the true
// value as relmse's reference does: the mean of the run's averages over the
// 5 x 5 pixels about it (those inside the picture). Not the pixel's own
// average: where a rare bright sample (a firefly) has landed, that is as far
// off as the error it divides, and the estimate fell to a seventh of the
// measured relmse for the path estimator at 64 passes; spread over 25 pixels,
// the mean stays near the truth, and so does the estimate (README, "The
// noise estimate"). The sums are exact and every mean is taken in one fixed
// order, so the figure is the same for any number of threads and any split
// of the passes into partial runs.
//
// Standard C++ over FixedSums alone, no files or system calls: the program
// can show it as well as vesk-render.
#pragma once

#include <cstdint>
#include <vector>

#include "film/accumulator.h"

namespace vesk::film {

// Keeps relmse finite where the picture is black.
inline constexpr double RELMSE_EPSILON = 0.01;
// The half-width of the neighbourhood whose mean stands for a channel's true value.
inline constexpr int NOISE_RADIUS = 2;

// How many of the passes first .. first + count - 1 are odd.
inline std::uint64_t OddPasses(std::uint64_t first, std::uint64_t count) {
    return count / 2 + (count % 2 == 1 && first % 2 == 1);
}

// The pass counts at which a run may stop on its noise estimate: 16 and up,
// with at most four significant bits (16, 17, ..., 32, 34, ..., 64, 68, ...),
// steps of 1/16 to 1/8. A fixed set, so that a stop by noise falls on the same
// pass for any number of threads and any split into partial runs; none below
// 16, where an estimate from so few passes is itself too noisy to stop on.
inline constexpr std::uint64_t FIRST_NOISE_CHECKPOINT = 16;
inline bool IsNoiseCheckpoint(std::uint64_t passes) {
    if (passes < FIRST_NOISE_CHECKPOINT) return false;
    while (passes >= 32) {
        if (passes & 1) return false;
        passes >>= 1;
    }
    return true;
}
// The first checkpoint above `passes`.
inline std::uint64_t NextNoiseCheckpoint(std::uint64_t passes) {
    if (passes < FIRST_NOISE_CHECKPOINT) return FIRST_NOISE_CHECKPOINT;
    const std::uint64_t next = passes + 1;
    int bits = 0;
    while (bits < 64 && next >> bits) ++bits;
    const std::uint64_t step = bits > 5 ? std::uint64_t{1} << (bits - 5) : 1;
    return (next + step - 1) / step * step;  // 2^bits at most, a checkpoint too
}

// The sums a run keeps for its estimate; `odd` holds its odd passes alone.
struct NoiseSums {
    const FixedSums& all;
    const FixedSums& odd;
    std::uint64_t passes;
    std::uint64_t oddPasses;

    // An estimate needs an odd and an even pass at least.
    bool Estimable() const { return oddPasses > 0 && oddPasses < passes; }
    // Each channel's estimated squared error over (v^2 + RELMSE_EPSILON), the
    // estimate's terms, pixel-major r g b (FixedSums' order): a picture of
    // where the noise is. Empty when not Estimable().
    std::vector<double> Terms() const;
    // The estimate: the mean of the terms; NaN when not Estimable().
    double Estimate() const;
};

}  // namespace vesk::film
