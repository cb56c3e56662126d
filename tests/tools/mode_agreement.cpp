/*
 * Tests statistically whether two ways of rendering give the same light on average.
 * MomentsOfPasses runs a per-pixel sample function on several threads, while MomentsOfExactMode
 * draws from the program-wide generator in sequence. Both reduce each pass to block means per
 * channel and add these and their squares to a BlockMoments, from which Compare derives z-scores
 * and their limits. A ScaledDiffuseWeights changes the global scene's materials until it is
 * destroyed.
 */
#include "tests/tools/mode_agreement.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/random.h"
#include "render/camera.h"
#include "render/engine.h"
#include "render/trace.h"
#include "scene/scene.h"
#include "tools/parallel_render.h"

namespace vesk::testing {
namespace {

constexpr int PER_SIDE = 256 / BLOCK;

// A pass counts as one observation per block and channel, so the variance found later is the one
// between passes. Each block must be added exactly once per pass.
void AddPass(BlockMoments& m, int block, const double (&sums)[3]) {
    for (int c = 0; c < 3; ++c) {
        const double mean = sums[c] / (BLOCK * BLOCK);
        m.sum[block * 3 + c] += mean;
        m.squares[block * 3 + c] += mean * mean;
    }
}

// The standard normal's upper quantile, by bisection on erfc.
double NormalQuantile(double upperTail) {
    // The search starts at 0, so an upperTail of 0.5 or more gives 0; 0.025 gives about 1.96.
    double low = 0, high = 40;
    for (int i = 0; i < 200; ++i) {
        const double mid = (low + high) / 2;
        (0.5 * std::erfc(mid / std::sqrt(2.0)) > upperTail ? low : high) = mid;
    }
    return low;
}

class DrawsFromOne final : public tool::PhiloxDraws {
public:
    using PhiloxDraws::PhiloxDraws;

private:
    // The base class's draws for the same seed, pass and pixel, each raised by one: a 0 becomes 1.
    void Refill(std::uint16_t (&block)[BLOCK]) override {
        PhiloxDraws::Refill(block);
        for (std::uint16_t& draw : block) ++draw;
    }
};

// The fixed order matters: ScaledDiffuseWeights matches saved weights to objects by position
// alone, so the lists must not change during its lifetime.
template <class Visit>
void EachObject(Visit visit) {
    for (ObjectList* list : {gScene.glassSphereList, gScene.mirrorSphereList, gScene.roomList, gScene.tallBlockList})
        for (std::int32_t i = 0; i < list->count; ++i)
            if (list->items[i]) visit(*list->items[i]);
}

}  // namespace

PassSample ParallelModeSample(std::uint64_t seed) {
    return [seed](int row, int column, std::uint64_t pass) { return tool::SampleOfPass(row, column, pass, seed); };
}

PassSample DrawsFromOneSample(std::uint64_t seed) {
    return [seed](int row, int column, std::uint64_t pass) {
        DrawsFromOne draws(seed, pass, std::uint32_t(row * IMAGE_SIZE + column));
        return SamplePixel(row, column, draws);
    };
}

ScaledDiffuseWeights::ScaledDiffuseWeights(double factor) {
    EachObject([&](SceneObject& object) {
        // Saved rather than divided back out later, which a factor of 0 or rounding would defeat.
        saved_.push_back(object.material.diffuseWeight);
        object.material.diffuseWeight = float(object.material.diffuseWeight * factor);
    });
}

ScaledDiffuseWeights::~ScaledDiffuseWeights() {
    std::size_t i = 0;
    EachObject([&](SceneObject& object) { object.material.diffuseWeight = float(saved_[i++]); });
}

// Threads claim whole blocks from a shared counter, so no two write the same elements, and each
// block adds its passes in order whatever the thread count. The sample function must allow
// concurrent calls.
BlockMoments MomentsOfPasses(const PassSample& sample, std::uint64_t passes, int threads) {
    BlockMoments m;
    m.passes = passes;
    std::atomic<int> next{0};
    auto work = [&] {
        for (int block; (block = next.fetch_add(1)) < PER_SIDE * PER_SIDE;) {
            const int top = block / PER_SIDE * BLOCK, left = block % PER_SIDE * BLOCK;
            for (std::uint64_t pass = 1; pass <= passes; ++pass) {
                double sums[3] = {};
                for (int row = top; row < top + BLOCK; ++row) {
                    for (int column = left; column < left + BLOCK; ++column) {
                        const Rgb s = sample(row, column, pass);
                        sums[0] += s.r;
                        sums[1] += s.g;
                        sums[2] += s.b;
                    }
                }
                AddPass(m, block, sums);
            }
        }
    };
    std::vector<std::jthread> pool;
    // Starts at 1 because the calling thread works too.
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    return m;
}

// Every draw advances one shared sequence, so passes run whole and on one thread, and block sums
// are gathered until the pass ends. The program-wide generator is left moved on.
BlockMoments MomentsOfExactMode(std::uint64_t passes) {
    BlockMoments m;
    m.passes = passes;
    SetRandomState(1);
    ProgramDraws draws;
    std::vector<double> pass(PER_SIDE * PER_SIDE * 3);
    for (std::uint64_t p = 0; p < passes; ++p) {
        std::fill(pass.begin(), pass.end(), 0.0);
        // The engine's order: row by row, the program-wide generator throughout.
        for (int row = 0; row < IMAGE_SIZE; ++row) {
            for (int column = 0; column < IMAGE_SIZE; ++column) {
                const Rgb s = SamplePixel(row, column, draws);
                double* b = &pass[((row / BLOCK) * PER_SIDE + column / BLOCK) * 3];
                b[0] += s.r;
                b[1] += s.g;
                b[2] += s.b;
            }
        }
        for (int block = 0; block < PER_SIDE * PER_SIDE; ++block)
            AddPass(m, block, {pass[block * 3], pass[block * 3 + 1], pass[block * 3 + 2]});
    }
    return m;
}

Agreement Compare(const BlockMoments& a, const BlockMoments& b, double alpha) {
    Agreement result;
    const double na = double(a.passes), nb = double(b.passes);
    for (int i = 0; i < BLOCKS; ++i) {
        const double ma = a.sum[i] / na, mb = b.sum[i] / nb;
        // Needs at least two passes. Pass means 1 and 3 give (10 - 2 * 2 * 2) / 1 = 2; rounding
        // can push a tiny variance below zero, hence the clamp.
        const double va = std::max(0.0, (a.squares[i] - na * ma * ma) / (na - 1));
        const double vb = std::max(0.0, (b.squares[i] - nb * mb * mb) / (nb - 1));
        const double spread = std::sqrt(va / na + vb / nb);
        if (spread == 0) {
            // The same light in every pass of both: nothing to test, unless it differs.
            if (ma != mb) result.largestZ = INFINITY;
            continue;
        }
        const double z = (ma - mb) / spread;
        ++result.tested;
        result.meanZ += z;
        result.sumOfSquares += z * z;
        if (std::fabs(z) > result.largestZ) {
            result.largestZ = std::fabs(z);
            const int block = i / 3;
            result.worstBlock = "row " + std::to_string(block / PER_SIDE * BLOCK) + " column " +
                                std::to_string(block % PER_SIDE * BLOCK) + " channel " + std::to_string(i % 3);
        }
    }
    // The two-sided alpha is shared among the tests: 0.05 over 5 leaves a tail of 0.005, a limit
    // of about 2.58.
    result.zLimit = NormalQuantile(alpha / 2 / std::max(result.tested, 1));
    // Until here meanZ holds the plain sum. Dividing by the root shows a small shift common to
    // many blocks: 100 scores of 0.3 give 3.
    result.meanZ /= std::sqrt(std::max(result.tested, 1));
    result.meanLimit = NormalQuantile(alpha / 2);
    // Wilson and Hilferty: (X / k)^(1/3) is nearly normal with mean 1 - 2/(9k).
    const double k = std::max(result.tested, 1), h = 2.0 / (9.0 * k);
    // One-sided, as only too large a sum counts against agreement. For k = 100 and alpha 0.05 it
    // is about 124.3.
    result.sumLimit = k * std::pow(1 - h + NormalQuantile(alpha) * std::sqrt(h), 3);
    return result;
}

std::string Agreement::Describe() const {
    char text[320];
    std::snprintf(text, sizeof text,
                  "largest |z| %.2f (limit %.2f) at %s; mean z %.2f (limit %.2f); sum of z^2 %.0f (limit %.0f) "
                  "over %d blocks",
                  largestZ, zLimit, worstBlock.c_str(), meanZ, meanLimit, sumOfSquares, sumLimit, tested);
    return text;
}

}  // namespace vesk::testing
