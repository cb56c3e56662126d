#include "film/parallel_render.h"

#include "film/light_estimator.h"
#include "film/philox_draws.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <thread>


namespace vesk::film {
namespace {

constexpr int TILE = 16;
constexpr int TILES_PER_SIDE = IMAGE_SIZE / TILE;

}  // namespace

Rgb SampleOfPass(const Accelerator& accelerator, Accelerator::ThreadState& state, Estimator estimator,
                 std::int32_t row, std::int32_t column, std::uint64_t pass, std::uint64_t seed) {
    if (estimator == Estimator::Light) return LightEstimator(accelerator).Sample(state, row, column, pass, seed);
    PhiloxDraws draws(seed, pass, std::uint32_t(row * IMAGE_SIZE + column));
    return accelerator.SamplePixel(state, row, column, draws);
}

void RenderPasses(const Accelerator& accelerator, Estimator estimator, std::uint64_t seed, std::uint64_t first, std::uint64_t count,
                  int threads, FixedSums& sums) {
    const LightEstimator light(accelerator);
    std::atomic<int> nextTile{0};
    // Each tile is one thread's alone, so its pixels' sums need no lock.
    auto work = [&] {
        Accelerator::ThreadState state;
        for (int tile; (tile = nextTile.fetch_add(1, std::memory_order_relaxed)) < TILES_PER_SIDE * TILES_PER_SIDE;) {
            const int top = tile / TILES_PER_SIDE * TILE, left = tile % TILES_PER_SIDE * TILE;
            for (std::uint64_t pass = first; pass < first + count; ++pass)
                for (int row = top; row < top + TILE; ++row)
                    for (int column = left; column < left + TILE; ++column)
                        sums.Add(row * IMAGE_SIZE + column,
                                 estimator == Estimator::Light
                                     ? light.Sample(state, row, column, pass, seed)
                                     : SampleOfPass(accelerator, state, estimator, row, column, pass, seed));
        }
    };
    std::vector<std::jthread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
}

int HardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace vesk::film
