// Partial runs of the parallel mode: the sums of a range of passes with their
// seed, written by `--partial` and added together by `vesk-render merge`.
//
// The file, all integers little-endian:
//   bytes  0..7    "VESKSUM2"
//          8..15   seed
//         16..23   first pass (from 1)
//         24..31   number of passes
//         32..39   estimator: 0 path, 1 light
//         40..     256 x 256 x 3 sums, rows top to bottom, r g b per pixel;
//                  each 16 bytes, an unsigned 128-bit fixed-point number with
//                  64 fraction bits (low 8 bytes first)
//         end - 4  CRC-32 (zlib's) of every byte before it
// Version 1 ("VESKSUM1", written before the light estimator) has no
// estimator field, its sums starting at byte 32; it is read as the path
// estimator's, the only one there was. Only version 2 is written.
// A file of another size, magic, estimator or checksum is refused as damaged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "film/accumulator.h"
#include "film/parallel_render.h"

namespace vesk::film {

struct PartialRun {
    std::uint64_t seed = 0;
    std::uint64_t firstPass = 1;
    std::uint64_t passes = 0;
    Estimator estimator = Estimator::Path;
    FixedSums sums;
};

// A writer for an OutputSet: false with errno set when the bytes could not be written.
bool WritePartial(std::FILE* file, const PartialRun& run);

// Reads a whole partial file; on failure error holds one line naming it.
bool ReadPartial(const std::string& path, PartialRun& run, std::string& error);

// The union of runs of one seed and estimator whose pass ranges do not overlap; its first
// pass is the lowest and its pass count the total. Gaps between the ranges
// are allowed, but then the union is no one range (gapless says which), and
// must not be written as a partial file, whose range it would misstate.
// names[i] names runs[i] in the error line.
bool MergeRuns(const std::vector<PartialRun>& runs, const std::vector<std::string>& names, PartialRun& merged,
               bool& gapless, std::string& error);

}  // namespace vesk::film
