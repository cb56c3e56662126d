/*
 * Takes one light-sampled value of a pixel, with draws keyed by the seed, the pass and the pixel's
 * row-major index.
 */
#include "film/light_estimator.h"

#include "film/philox_draws.h"

namespace vesk::film {

Rgb LightSample(const Accelerator& accelerator, Accelerator::ThreadState& state, std::int32_t row,
                std::int32_t column, std::uint64_t pass, std::uint64_t seed) {
    PhiloxDraws draws(seed, pass, std::uint32_t(row * IMAGE_SIZE + column));
    return accelerator.SamplePixel(state, row, column, draws);
}

}  // namespace vesk::film
