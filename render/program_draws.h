// The exact mode's source of draws for the estimator and the pixel sample
// (render/estimator.h, render/sample.h): the program-wide generator of
// platform/random.h, in the order they ask.
#pragma once

#include "platform/random.h"

namespace vesk {

// Peek lets a caller look ahead without drawing: the value of the draw
// `ahead` after the next (0: the next itself).
struct ProgramDraws {
    int Next() { return Rand(); }
    int Peek(int ahead) const {
        std::uint32_t state = detail::randomState;
        for (int i = 0; i <= ahead; ++i) state = detail::Step(state);
        return detail::Value(state);
    }
};

}  // namespace vesk
