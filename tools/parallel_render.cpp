/*
 * Turns single samples into sums that come out the same, bit for bit, however the work is shared
 * out. RenderPasses lets threads claim tiles from one counter, takes each sample through
 * SampleOfPass with a fresh generator, and adds it to FixedSums as an integer. Averages and
 * Picture divide those sums by the pass count, both through Average, so that they round alike.
 */
#include "tools/parallel_render.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <thread>


namespace vesk::tool {
namespace {

// IMAGE_SIZE must be a multiple of TILE, or the division would leave the last rows and columns
// unrendered.
constexpr int TILE = 16;
constexpr int TILES_PER_SIDE = IMAGE_SIZE / TILE;

}  // namespace

// Const because Peek may need the following block early. The counter moves on with each call, so
// Next must take that block from following_ instead of making another. A word 0x8001FFFF gives
// 32767, then 1.
void PhiloxDraws::Generate(std::uint16_t (&block)[BLOCK]) const {
    const r123::Philox4x32::ctr_type words = r123::Philox4x32{}(counter_, key_);
    ++counter_[0];
    for (int i = 0; i < 4; ++i) {
        block[2 * i] = std::uint16_t(words[i] & RANDOM_MAX);
        block[2 * i + 1] = std::uint16_t((words[i] >> 16) & RANDOM_MAX);
    }
}

Rgb SampleOfPass(const Accelerator& accelerator, Accelerator::ThreadState& state, std::int32_t row,
                 std::int32_t column, std::uint64_t pass, std::uint64_t seed) {
    PhiloxDraws draws(seed, pass, std::uint32_t(row * IMAGE_SIZE + column));
    return accelerator.SamplePixel(state, row, column, draws);
}

FixedSums::Value FixedSums::ToFixed(float sample) {
    // Not finite or not positive: no light (the estimator gives neither).
    if (!(sample > 0.0f)) return 0;
    // Bounds the left shift: 65535 has exponent 142, hence a shift of 56 and a result below 2^80.
    sample = std::min(sample, 65535.0f);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(sample);
    // The sign bit is 0 here, so this is the exponent alone. For 1.0 it is 127, the mantissa is
    // 2^23 and the shift 41, which gives 2^64.
    const int exponent = int(bits >> 23);
    const Value mantissa = exponent ? (bits & 0x7FFFFFu) | 0x800000u : bits & 0x7FFFFFu;
    // value = mantissa x 2^(max(exponent, 1) - 150); in units of 2^-64.
    const int shift = std::max(exponent, 1) - 150 + 64;
    return shift >= 0 ? mantissa << shift : (shift > -64 ? mantissa >> -shift : 0);
}

void FixedSums::AddAll(const FixedSums& other) {
    for (int i = 0; i < COUNT; ++i) values_[i] += other.values_[i];
}

float FixedSums::Average(int index, double reciprocalPasses) const {
    return float(double(values_[index]) * 0x1p-64 * reciprocalPasses);
}

void FixedSums::Averages(std::uint64_t passes, AccumulationBuffer& out) const {
    const double q = 1.0 / double(passes);
    for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE; ++i)
        for (int c = 0; c < 3; ++c) out.sums[i][c] = Average(i * 3 + c, q);
}

void FixedSums::Picture(std::uint64_t passes, DisplayImage& out) const {
    const double q = 1.0 / double(passes);
    for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE; ++i) {
        for (int c = 0; c < 3; ++c) {
            double a = Average(i * 3 + c, q);
            if (a > 1.0) a = 1.0;
            // Truncated, not rounded: 1.0 gives 255 and 0.5 gives 127.
            out.pixels[i][c] = std::uint8_t(int(a * 255.9));
        }
    }
}

void RenderPasses(const Accelerator& accelerator, std::uint64_t seed, std::uint64_t first, std::uint64_t count,
                  int threads, FixedSums& sums) {
    std::atomic<int> nextTile{0};
    // Each tile is one thread's alone, so its pixels' sums need no lock.
    auto work = [&] {
        Accelerator::ThreadState state;
        for (int tile; (tile = nextTile.fetch_add(1, std::memory_order_relaxed)) < TILES_PER_SIDE * TILES_PER_SIDE;) {
            const int top = tile / TILES_PER_SIDE * TILE, left = tile % TILES_PER_SIDE * TILE;
            for (std::uint64_t pass = first; pass < first + count; ++pass)
                for (int row = top; row < top + TILE; ++row)
                    for (int column = left; column < left + TILE; ++column)
                        sums.Add(row * IMAGE_SIZE + column, SampleOfPass(accelerator, state, row, column, pass, seed));
        }
    };
    // Declared after the counter and the lambda its threads refer to, so that it is destroyed
    // first and joins them while both still exist; the sums are complete on return.
    std::vector<std::jthread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
}

int HardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace vesk::tool
