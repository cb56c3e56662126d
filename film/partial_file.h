// Partial runs of the parallel mode: the sums of a range of passes with their
// seed, written by `--partial` and added together by `vesk-render merge`.
//
// The file, all integers little-endian:
//   bytes  0..7    "VESKSUM3"
//          8..15   seed
//         16..23   first pass (from 1)
//         24..31   number of passes
//         32..39   estimator: 0 path, 1 light
//         40..     256 x 256 x 3 sums, rows top to bottom, r g b per pixel;
//                  each 16 bytes, an unsigned 128-bit fixed-point number with
//                  64 fraction bits (low 8 bytes first)
//         then     the sums of the odd-numbered passes alone, laid out the
//                  same way, for the noise estimate (noise_estimate.h)
//         end - 4  CRC-32 (zlib's) of every byte before it
// Version 2 ("VESKSUM2", written before the noise estimate) has no odd sums;
// version 1 ("VESKSUM1", before the light estimator) has no estimator field
// either, its sums starting at byte 32, and is read as the path estimator's,
// the only one there was. Both still read, without a noise estimate. Version
// 3 is written, and version 2 for sums without odd sums (a merge of older
// files). A file of another size, magic, estimator or checksum, an
// impossible pass range, or a sum larger than its passes can give (SumBound),
// or an odd sum larger than its whole, is refused as damaged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "film/accumulator.h"
#include "estimators/estimator_choice.h"
#include "film/noise_estimate.h"

namespace vesk::film {

struct PartialRun {
    std::uint64_t seed = 0;
    std::uint64_t firstPass = 1;
    std::uint64_t passes = 0;
    Estimator estimator = Estimator::Path;
    FixedSums sums;
    // The odd passes' sums, when the run has them (not from files before version 3).
    bool hasOddSums = true;
    FixedSums oddSums;

    // What the noise estimate reads, for a run of one range of passes.
    NoiseSums Noise() const { return {sums, oddSums, passes, hasOddSums ? OddPasses(firstPass, passes) : 0}; }
};

// A writer for an OutputSet: false with errno set when the bytes could not be written.
bool WritePartial(std::FILE* file, const PartialRun& run);

// Reads a whole partial file; on failure error holds one line naming it.
bool ReadPartial(const std::string& path, PartialRun& run, std::string& error);

// The largest sum of one channel that `passes` passes can give: every
// sample is held below 2^16 (FixedSums::ToFixed), at most 65535 x 2^64 each.
// Below 2^120 for every pass count below MAX_PASS_NUMBER.
inline FixedSums::Value SumBound(std::uint64_t passes) {
    return FixedSums::Value(passes) * (FixedSums::Value(65535) << 64);
}

// The union of runs of one seed and estimator whose pass ranges do not
// overlap, added one run at a time, so that a merge holds two runs' sums
// whatever the number of files: its first pass is the lowest and its pass
// count the total. Gaps between the ranges are allowed, but then the union is
// no one range (Gapless says which), and must not be written as a partial
// file, whose range it would misstate.
class RunMerger {
public:
    // Adds the run read from file `name`; false with error holding one line
    // when it does not fit those before it (then the merger is not to be used on).
    bool Add(const PartialRun& run, const std::string& name, std::string& error);
    bool Gapless() const;
    const PartialRun& Merged() const { return merged_; }
    // What the noise estimate reads: the odd passes counted range by range,
    // so that it holds with gaps too; not estimable when a file had no odd sums.
    NoiseSums Noise() const {
        return {merged_.sums, merged_.oddSums, merged_.passes, merged_.hasOddSums ? oddPasses_ : 0};
    }

private:
    PartialRun merged_;
    std::string firstName_;
    std::uint64_t oddPasses_ = 0;
    std::map<std::uint64_t, std::uint64_t> ranges_;  // first pass -> one past the last
};

}  // namespace vesk::film
