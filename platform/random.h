// The program-wide 15-bit generator that every random draw comes from.
//
// It is the linear congruential sequence of the Windows C runtime's rand(),
// held here rather than taken from the platform so that Linux and Windows
// builds draw the same numbers: state = state * 214013 + 2531011 (mod 2^32),
// value = (state >> 16) & 0x7FFF. The state is 1 at program start and the
// program never reseeds it; tests may set it.
#pragma once

#include <cstdint>

namespace vesk {

inline constexpr int RANDOM_MAX = 0x7FFF;

namespace detail {
inline std::uint32_t randomState = 1;
constexpr std::uint32_t Step(std::uint32_t state) { return state * 214013u + 2531011u; }
constexpr int Value(std::uint32_t state) { return int((state >> 16) & 0x7FFFu); }
}  // namespace detail

// The next value in 0..32767.
inline int Rand() {
    detail::randomState = detail::Step(detail::randomState);
    return detail::Value(detail::randomState);
}

inline std::uint32_t RandomState() { return detail::randomState; }
inline void SetRandomState(std::uint32_t state) { detail::randomState = state; }

}  // namespace vesk
