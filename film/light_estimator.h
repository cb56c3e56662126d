// The light-sampling estimator: the same picture as the program's estimator,
// with far less noise per second.
#pragma once

#include <cstdint>

#include "accel/accelerator.h"
#include "scene/scene_types.h"

namespace vesk::film {

// One sample of pixel (row, column) in pass `pass` with seed `seed`.
Rgb LightSample(const Accelerator& accelerator, Accelerator::ThreadState& state, std::int32_t row,
                std::int32_t column, std::uint64_t pass, std::uint64_t seed);

}  // namespace vesk::film
