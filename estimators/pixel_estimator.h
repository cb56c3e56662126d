// What the workers render (workers/parallel_render.h): an estimator's sample of one
// pixel in one pass with a seed, a pure function of the four, so that the
// sums do not depend on which thread takes which tile. The light estimator
// is one (light_estimator.h), the program's path estimator through counter-
// based draws another (PathSample, workers/parallel_render.h); a test passes one
// with a planted fault through the same workers.
#pragma once

#include <cstdint>

#include "accel/accelerator.h"
#include "scene/scene_types.h"

namespace vesk::film {

class PixelEstimator {
public:
    virtual ~PixelEstimator() = default;
    // Through the shared accelerator and the calling thread's own state.
    virtual Rgb Sample(Accelerator::ThreadState& state, std::int32_t row, std::int32_t column, std::uint64_t pass,
                       std::uint64_t seed) const = 0;
};

}  // namespace vesk::film
