// The constants the estimator, the jitter of a pixel's sample and the
// accelerator's searches share, each written by its bits so that every build
// reads the same float.
#pragma once

#include <bit>
#include <cstdint>

namespace vesk {

namespace trace_constants {
constexpr float F(std::uint32_t bits) { return std::bit_cast<float>(bits); }
inline constexpr float MAX_HIT_DISTANCE = F(0x47C35000);   // 100000
inline constexpr float SURFACE_OFFSET = F(0x3C23D70A);     // 0.01
inline constexpr float PI = F(0x40490FDB);
inline constexpr float TWO_PI = F(0x40C90FDB);
inline constexpr float HALF_PI = F(0x3FC90FDB);
inline constexpr float ENTER_RATIO = F(0x3F2AAAAB);        // 2/3
inline constexpr float ENTER_RATIO_NEG = F(0xBF2AAAAB);    // -2/3
inline constexpr float ENTER_RATIO_SQ = F(0x3EE38E39);     // 4/9
inline constexpr float LEAVE_RATIO = F(0x3FC00000);        // 1.5
inline constexpr float LEAVE_RATIO_SQ = F(0x40100000);     // 2.25
inline constexpr float UNIFORM_SCALE = F(0x38000100);      // just below 1/32767
inline constexpr int MAX_DIFFUSE_DEPTH = 2;
}  // namespace trace_constants

using trace_constants::SURFACE_OFFSET;

}  // namespace vesk
