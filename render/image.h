// The size of the picture, shared by the engine and by whatever maps its
// pixels to rays.
#pragma once

namespace vesk {

inline constexpr int IMAGE_SIZE = 256;  // pixels each way

// A pixel's width in the image's [0, 1] each way, 1 / IMAGE_SIZE: a power of
// two, so that (jitter + column) x PIXEL_STEP is exact, as the division by
// 256 would be.
inline constexpr double PIXEL_STEP = 0.00390625;
static_assert(PIXEL_STEP * IMAGE_SIZE == 1.0);

}  // namespace vesk
