// Known answers of the parallel mode's pictures, shared by the native tests
// and the cross-built program's: the FNV-1a hash of the picture's r, g, b
// bytes after 4 passes of seed 1 (`vesk-render --mode parallel --passes 4
// --estimator E`). The sums are order-independent, so any thread count and
// any build draw them.
#pragma once

#include <cstdint>

namespace vesk::testing {

inline constexpr std::uint64_t PATH_ESTIMATOR_4_PASSES = 0x0e785a4f57843366ull;
inline constexpr std::uint64_t LIGHT_ESTIMATOR_4_PASSES = 0xd9ab8398b55406ceull;

}  // namespace vesk::testing
