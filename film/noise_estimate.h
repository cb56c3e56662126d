// The noise left in a parallel run's picture, estimated from its own samples,
// without a reference: in the units of the convergence report's relmse, the
// mean over pixels and channels of squared error over (value^2 + 0.01).
//
// Beside the sums of every pass a run keeps the sums of the passes of its
// odd blocks (below; pass numbers count from 1 for the whole run, whatever
// range a partial run renders), both exact integers (FixedSums). The two
// halves are two independent estimates of each channel, a and b over n_o and
// n_e passes; with n = n_o + n_e passes, the variance of the run's average
// is estimated without bias, for independent halves, by
//     s^2 = (a - b)^2 x n_o n_e / n^2
// (for n_o = n_e, (a - b)^2 / 4), and the estimate is the mean of
// s^2 / (v^2 + RELMSE_EPSILON) over every channel, where v stands for the
// true value as relmse's reference does: the channel's own average m where
// that is known well (s^2 / (m^2 + RELMSE_EPSILON) at most OWN_VALUE_LIMIT),
// and elsewhere the mean of the averages over the 5 x 5 pixels about it
// (those inside the picture). Not m everywhere: where a rare bright sample (a
// firefly) has landed, m is as far off as the error it divides, and the
// estimate fell to a seventh of the measured relmse for the path estimator
// at 64 passes. Not the neighbourhood everywhere: across an edge its mean is
// neither side's, and at 256 light passes the estimate was 1.13 x the
// measured. The sums are exact and every mean is taken in one fixed
// order, so the figure is the same for any number of threads and any split
// of the passes into partial runs.
//
// Standard C++ over FixedSums alone, no files or system calls: the program
// can show it as well as vesk-render.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "film/accumulator.h"

namespace vesk::film {

// Keeps relmse finite where the picture is black.
inline constexpr double RELMSE_EPSILON = 0.01;
// The half-width of the neighbourhood whose mean stands for a channel's true
// value where its own average is not known well enough: its estimated
// squared error over (average^2 + RELMSE_EPSILON) above OWN_VALUE_LIMIT.
inline constexpr int NOISE_RADIUS = 2;
inline constexpr double OWN_VALUE_LIMIT = 0.2;

// The passes fall into blocks of NOISE_BLOCK, 1 .. 32, 33 .. 64, ...; the
// odd blocks (the first, the third, ...) make one half of a run, the even
// blocks the other. Not odd and even passes: the light estimator's numbers
// are stratified over aligned blocks of passes (sampling/sample_numbers.h), so that
// passes 2k - 1 and 2k are the two halves of one stratum and their errors
// cancel in part; split between the halves, that cancelling counts as noise
// (the estimate was 1.33 x the measured relmse at 256 passes, and rising).
// Whole blocks keep every stratum of up to 32 passes in one half; what is
// left of the effect (strata of two blocks and more) makes the estimate rise
// slowly above the measured as passes add up (README, "The noise estimate").
inline constexpr std::uint64_t NOISE_BLOCK = 32;
inline bool InOddBlock(std::uint64_t pass) { return (pass - 1) / NOISE_BLOCK % 2 == 0; }
// How many of the passes first .. first + count - 1 (first from 1) are in odd blocks.
inline std::uint64_t OddPasses(std::uint64_t first, std::uint64_t count) {
    auto upTo = [](std::uint64_t last) {  // of passes 1 .. last
        return last / (2 * NOISE_BLOCK) * NOISE_BLOCK + std::min(last % (2 * NOISE_BLOCK), NOISE_BLOCK);
    };
    return upTo(first + count - 1) - upTo(first - 1);
}

// The pass counts at which a run may stop on its noise estimate: 64 and up,
// with six significant bits at most (64, 66, ..., 126, 128, 132, ..., 252,
// 256, 264, ...), steps of 1/64 to 1/32 of the passes. A fixed set, so that a
// stop by noise falls on the same pass for any number of threads and any
// split into partial runs; none below two whole blocks, the fewest passes
// with both halves whole.
inline constexpr std::uint64_t FIRST_NOISE_CHECKPOINT = 2 * NOISE_BLOCK;
inline bool IsNoiseCheckpoint(std::uint64_t passes) {
    if (passes < FIRST_NOISE_CHECKPOINT) return false;
    while (passes >= FIRST_NOISE_CHECKPOINT) {  // six significant bits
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
    const std::uint64_t step = bits > 6 ? std::uint64_t{1} << (bits - 6) : 1;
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
