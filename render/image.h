// The size of the picture, shared by the engine and by whatever maps its
// pixels to rays.
#pragma once

namespace vesk {

inline constexpr int IMAGE_SIZE = 256;  // pixels each way

}  // namespace vesk
