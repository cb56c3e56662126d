// The two image formats vesk-render writes, as writers for an OutputSet: each
// writes its bytes to the stream and returns false when it could not, with
// errno holding the cause.
#pragma once

#include <cstdio>

#include "render/engine.h"

namespace vesk::film {

// 256 x 256 8-bit RGB, row 0 at the top, from the display image's elements.
bool WritePng(std::FILE* file, const DisplayImage& image);

// The running average as little-endian floats, rows bottom to top: each value
// float(sum x reciprocalPasses), as the resolve computes it before the clamp.
bool WritePfm(std::FILE* file, const AccumulationBuffer& sums, double reciprocalPasses);

}  // namespace vesk::film
