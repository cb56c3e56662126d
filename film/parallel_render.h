// The parallel mode: an estimator with draws of its own (philox_draws.h for
// the program's estimator, sample numbers of their own for the light-sampling
// one), on every core, into the order-independent sums of accumulator.h.
#pragma once

#include <cstdint>

#include "accel/accelerator.h"
#include "film/accumulator.h"
#include "scene/scene_types.h"

namespace vesk::film {

// Which estimator a parallel run renders. Both estimate the same picture.
//   Path   the program's own: one random path per sample
//   Light  light sampling combined with the bounce (light_estimator.h)
enum class Estimator { Path, Light };

// The estimator's name on the command line and in summaries.
inline const char* EstimatorName(Estimator estimator) { return estimator == Estimator::Path ? "path" : "light"; }

// The seam between the parallel mode and the core: one sample of pixel (row,
// column) in pass `pass` with seed `seed`, through the shared accelerator and
// the calling thread's own state.
Rgb SampleOfPass(const Accelerator& accelerator, Accelerator::ThreadState& state, Estimator estimator,
                 std::int32_t row, std::int32_t column, std::uint64_t pass, std::uint64_t seed);

// Renders passes first .. first + count - 1 with `threads` threads (at least
// 1) through one accelerator, adding every sample to sums. Threads take tiles
// of pixels; each tile is worked through all the passes of the call.
void RenderPasses(const Accelerator& accelerator, Estimator estimator, std::uint64_t seed, std::uint64_t first, std::uint64_t count,
                  int threads, FixedSums& sums);

// std::thread::hardware_concurrency, or 1 when unknown.
int HardwareThreads();

}  // namespace vesk::film
