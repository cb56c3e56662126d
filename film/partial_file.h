// Partial runs of the parallel mode: the sums of a range of passes with their
// seed, written by `--partial` and added together by `vesk-render merge`.
//
// The file, all integers little-endian:
//   bytes  0..7    "VESKSUM1"
//          8..15   seed
//         16..23   first pass (from 1)
//         24..31   number of passes
//         32..     256 x 256 x 3 sums, rows top to bottom, r g b per pixel;
//                  each 16 bytes, an unsigned 128-bit fixed-point number with
//                  64 fraction bits (low 8 bytes first)
//         end - 4  CRC-32 (zlib's) of every byte before it
// A file of another size, magic or checksum is refused as damaged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "film/accumulator.h"

namespace vesk::film {

struct PartialRun {
    std::uint64_t seed = 0;
    std::uint64_t firstPass = 1;
    std::uint64_t passes = 0;
    FixedSums sums;
};

// A writer for an OutputSet: false with errno set when the bytes could not be written.
bool WritePartial(std::FILE* file, const PartialRun& run);

// Reads a whole partial file; on failure error holds one line naming it.
bool ReadPartial(const std::string& path, PartialRun& run, std::string& error);

// The union of runs of one seed whose pass ranges do not overlap; its first
// pass is the lowest and its pass count the total. Gaps between the ranges
// are allowed, but then the union is no one range (gapless says which), and
// must not be written as a partial file, whose range it would misstate.
bool MergeRuns(const std::vector<PartialRun>& runs, PartialRun& merged, bool& gapless, std::string& error);

}  // namespace vesk::film
