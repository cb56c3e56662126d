/*
 * Renders the scene several ways, reduces every pass to mean samples of 8 x 8 blocks per channel,
 * and tests whether two such sets could come from the same picture. The MomentsOf functions fill a
 * BlockMoments, from a per-pixel sample, from film::Workers or from the exact mode, and the sample
 * factories supply the first of these. Both Compare overloads wrap their second side, another
 * render or a stored reference, as an OtherSide and hand it to CompareWith, which fills an
 * Agreement. The exact mode and the planted variants work on the global scene, camera and
 * generator, so the scene must be set up first.
 */
#include "tests/film/mode_agreement.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/random.h"
#include "render/camera.h"
#include "render/engine.h"
#include "render/program_draws.h"
#include "render/sample.h"
#include "render/trace.h"
#include "scene/scene.h"
#include "startup/startup.h"
#include "workers/parallel_render.h"
#include "sampling/philox_draws.h"

namespace vesk::testing {
namespace {

// 32 blocks a side. A mean's index is (block row * 32 + block column) * 3 + channel, and every
// function below relies on that order.
constexpr int PER_SIDE = 256 / BLOCK;

// The standard normal's upper quantile, by bisection on erfc.
double NormalQuantile(double upperTail) {
    // The answer stays between low, whose tail is above upperTail, and high, so only tails below
    // one half are found; larger ones come out as 0. At 40 the tail underflows to zero in a
    // double, which brackets even tiny levels. A tail of 0.0005 gives about 3.29.
    double low = 0, high = 40;
    for (int i = 0; i < 200; ++i) {
        const double mid = (low + high) / 2;
        (0.5 * std::erfc(mid / std::sqrt(2.0)) > upperTail ? low : high) = mid;
    }
    return low;
}

// The parallel mode's draws, each one more.
class DrawsFromOne {
public:
    DrawsFromOne(std::uint64_t seed, std::uint64_t pass, std::uint32_t pixel) : draws_(seed, pass, pixel) {}
    int Next() { return draws_.Next() + 1; }

private:
    film::PhiloxDraws draws_;
};

template <class Visit>
void EachObject(Visit visit) {
    // The lists are walked in a fixed order and empty slots skipped, so two walks over an
    // unchanged scene meet the same objects in the same order. ScaledDiffuseWeights depends on
    // that.
    for (ObjectList* list : {gScene.glassSphereList, gScene.mirrorSphereList, gScene.roomList, gScene.tallBlockList})
        for (std::int32_t i = 0; i < list->count; ++i)
            if (list->items[i]) visit(*list->items[i]);
}

}  // namespace

PassSample ParallelModeSample(const Accelerator& accelerator, std::uint64_t seed) {
    // The accelerator is held by reference and must outlive the returned sample; the seed is
    // copied.
    return [&accelerator, seed](Accelerator::ThreadState& state, int row, int column, std::uint64_t pass) {
        return film::SampleOfPass(accelerator, state, row, column, pass, seed);
    };
}

PassSample LightEstimatorSample(const film::LightEstimator& estimator, std::uint64_t seed) {
    return [&estimator, seed](Accelerator::ThreadState& state, int row, int column, std::uint64_t pass) {
        return estimator.Sample(state, row, column, pass, seed);
    };
}

PassSample DrawsFromOneSample(std::uint64_t seed) {
    return [seed](Accelerator::ThreadState&, int row, int column, std::uint64_t pass) {
        DrawsFromOne draws(seed, pass, std::uint32_t(row * IMAGE_SIZE + column));
        // Searches the scene's own lists, reading gCamera and gScene at each call, so the thread's
        // accelerator state goes unused.
        return SamplePixel(gCamera, ListSearch<>{gScene}, row, column, draws);
    };
}

ScaledDiffuseWeights::ScaledDiffuseWeights(double factor) {
    EachObject([&](SceneObject& object) {
        saved_.push_back(object.material.diffuseWeight);
        object.material.diffuseWeight = float(object.material.diffuseWeight * factor);
    });
    // Built only after the loop above has scaled every object, so that it is made from the scaled
    // weights.
    accelerator_ = std::make_unique<const Accelerator>(gScene, gCamera);
}

ScaledDiffuseWeights::~ScaledDiffuseWeights() {
    std::size_t i = 0;
    // Weights go back by position alone, so the scene's lists must not change while the object
    // lives.
    EachObject([&](SceneObject& object) { object.material.diffuseWeight = float(saved_[i++]); });
}

BlockMoments MomentsOfPasses(const PassSample& sample, std::uint64_t passes, int threads) {
    BlockMoments m;
    m.passes = passes;
    // Sized before any thread starts: the threads then write separate elements of it and need no
    // lock.
    m.means.resize(passes * BLOCKS);
    std::atomic<int> next{0};
    auto work = [&] {
        Accelerator::ThreadState state;
        // fetch_add hands each block to one thread, and a thread stops once the count has run past
        // the last block.
        for (int block; (block = next.fetch_add(1)) < PER_SIDE * PER_SIDE;) {
            // Block 34 is block row 1, block column 2, so its top left pixel is row 8, column 16.
            const int top = block / PER_SIDE * BLOCK, left = block % PER_SIDE * BLOCK;
            for (std::uint64_t pass = 1; pass <= passes; ++pass) {
                double sums[3] = {};
                for (int row = top; row < top + BLOCK; ++row) {
                    for (int column = left; column < left + BLOCK; ++column) {
                        const Rgb s = sample(state, row, column, pass);
                        sums[0] += s.r;
                        sums[1] += s.g;
                        sums[2] += s.b;
                    }
                }
                // Passes count from 1, their storage from 0.
                for (int c = 0; c < 3; ++c) m.Of(pass - 1, block * 3 + c) = sums[c] / (BLOCK * BLOCK);
            }
        }
    };
    std::vector<std::jthread> pool;
    // Starts at 1 because the calling thread works too; with one thread the pool stays empty.
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    return m;
}

namespace {

BlockMoments MomentsOf(film::Workers* workers, const std::string& error, std::uint64_t passes) {
    if (!workers) throw std::runtime_error(error);
    BlockMoments m;
    m.passes = passes;
    // Zeros are needed here, since the pixels are added in one by one below.
    m.means.assign(passes * BLOCKS, 0.0);
    auto sums = std::make_unique<film::FixedSums>();
    for (std::uint64_t pass = 1; pass <= passes; ++pass) {
        *sums = film::FixedSums();
        // One pass a call into freshly cleared sums, so that each pass gives a value of its own
        // and the spread between passes can be measured.
        workers->Render(pass, 1, *sums);
        for (int i = 0; i < film::FixedSums::COUNT; ++i) {
            const int pixel = i / 3, row = pixel / IMAGE_SIZE, column = pixel % IMAGE_SIZE;
            // The sums count in units of 2^-64. Element 6964 is pixel 2321, channel 1, at row 9,
            // column 17, and so goes to mean (1 * 32 + 2) * 3 + 1 = 103.
            m.Of(pass - 1, ((row / BLOCK) * PER_SIDE + column / BLOCK) * 3 + i % 3) +=
                double((*sums)[i]) * 0x1p-64 / (BLOCK * BLOCK);
        }
    }
    return m;
}

}  // namespace

BlockMoments MomentsOfWorkers(const Accelerator& accelerator, film::Estimator estimator, std::uint64_t seed,
                              std::uint64_t passes, int threads) {
    std::string error;
    // The temporary that owns the workers lives until the whole expression ends, so they last
    // through the render. The error is passed by reference and read only after Start has returned.
    return MomentsOf(film::Workers::Start(accelerator, estimator, seed, threads, error).get(), error, passes);
}

BlockMoments MomentsOfWorkers(const film::PixelEstimator& estimator, std::uint64_t seed, std::uint64_t passes,
                              int threads) {
    std::string error;
    return MomentsOf(film::Workers::Start(estimator, seed, threads, error).get(), error, passes);
}

BlockMoments MomentsOfExactMode(std::uint64_t passes) {
    BlockMoments m;
    m.passes = passes;
    m.means.assign(passes * BLOCKS, 0.0);
    // All samples draw from one sequence, so each depends on the draws before it. The state is set
    // first and the loops stay on one thread in a fixed order.
    SetRandomState(1);
    ProgramDraws draws;
    const Accelerator& accelerator = *CurrentAccelerator();
    Accelerator::ThreadState state;
    for (std::uint64_t p = 0; p < passes; ++p) {
        // The engine's order: row by row, the program-wide generator throughout.
        for (int row = 0; row < IMAGE_SIZE; ++row) {
            for (int column = 0; column < IMAGE_SIZE; ++column) {
                const Rgb s = accelerator.SamplePixel(state, row, column, draws);
                // Points at the block's red mean; green and blue follow it.
                double* b = &m.Of(p, ((row / BLOCK) * PER_SIDE + column / BLOCK) * 3);
                b[0] += s.r / (BLOCK * BLOCK);
                b[1] += s.g / (BLOCK * BLOCK);
                b[2] += s.b / (BLOCK * BLOCK);
            }
        }
    }
    return m;
}

namespace {

// The mean over passes of values(pass) and its variance, in two steps, so
// that nearly equal values do not cancel; true when every value is the same.
template <class Values>
bool MeanAndItsVariance(std::uint64_t passes, Values values, double& mean, double& variance) {
    double sum = 0;
    bool constant = true;
    for (std::uint64_t p = 0; p < passes; ++p) {
        sum += values(p);
        constant &= values(p) == values(0);
    }
    const double n = double(passes);
    // A constant series returns its value itself, as sum / n could round away from it and
    // CompareWith tests such means for exact equality.
    mean = constant ? values(0) : sum / n;
    double squares = 0;
    for (std::uint64_t p = 0; p < passes && !constant; ++p) squares += (values(p) - mean) * (values(p) - mean);
    // The sample variance over n, which needs at least two passes. Values 1, 2, 3 have squares
    // summing to 2, so the mean's variance is 2 / 2 / 3 = 1/3.
    variance = squares / (n - 1) / n;
    return constant;
}

bool MomentsOfBlock(const BlockMoments& m, int block, double& mean, double& variance) {
    return MeanAndItsVariance(m.passes, [&](std::uint64_t p) { return m.Of(p, block); }, mean, variance);
}

// The same for the sum over blocks of weight x the block's mean.
void MomentsOfCombination(const BlockMoments& m, const std::vector<double>& weight, double& mean, double& variance) {
    // Blocks are combined within each pass before the variance is taken, so any correlation
    // between them is already in it.
    std::vector<double> combined(m.passes);
    for (std::uint64_t p = 0; p < m.passes; ++p)
        for (int i = 0; i < BLOCKS; ++i) combined[p] += weight[i] * m.Of(p, i);
    MeanAndItsVariance(m.passes, [&](std::uint64_t p) { return combined[p]; }, mean, variance);
}

}  // namespace

namespace {

// What a comparison needs of its second side: each block's mean, the variance
// of that mean and whether it never varies, and the mean and variance of a
// weighted sum of the blocks' means.
struct OtherSide {
    // Returns true when the block never varies.
    std::function<bool(int block, double& mean, double& variance)> block;
    std::function<void(const std::vector<double>& weight, double& mean, double& variance)> combination;
};

Agreement CompareWith(const BlockMoments& a, const OtherSide& b, double alpha) {
    Agreement result;
    // A block's z score is its difference over its spread; their sum is the
    // combination of blocks weighted by 1 / spread, whose own spread comes
    // from the passes, so that blocks that vary together (as the exact mode's
    // neighbours may, drawing from one sequence) are not counted as
    // independent evidence.
    std::vector<double> weight(BLOCKS, 0.0);
    for (int i = 0; i < BLOCKS; ++i) {
        double ma, va, mb, vb;
        // A plain & rather than &&, so that both calls run: mb and vb are needed even when the
        // first side varies.
        const bool constant = MomentsOfBlock(a, i, ma, va) & b.block(i, mb, vb);
        if (constant) {
            // The same light in every pass of both: nothing to test, unless it differs.
            if (ma != mb) result.largestZ = INFINITY;
            // Constant blocks keep weight 0 and are not counted as tested. An infinite largestZ
            // set here stays, as no later score exceeds it.
            continue;
        }
        const double spread = std::sqrt(va + vb);
        const double z = (ma - mb) / spread;
        // With means 0.52 and 0.50 and a spread of 0.01, z is 2 and the weight 100; weight times
        // the difference of means gives z back.
        weight[i] = 1 / spread;
        ++result.tested;
        result.sumOfSquares += z * z;
        if (std::fabs(z) > result.largestZ) {
            result.largestZ = std::fabs(z);
            const int block = i / 3;
            result.worstBlock = "row " + std::to_string(block / PER_SIDE * BLOCK) + " column " +
                                std::to_string(block % PER_SIDE * BLOCK) + " channel " + std::to_string(i % 3);
        }
    }
    double ma, va, mb, vb;
    MomentsOfCombination(a, weight, ma, va);
    b.combination(weight, mb, vb);
    // With no varying block both variances are 0, and the score is set to 0 instead of dividing 0
    // by 0.
    result.meanZ = va + vb > 0 ? (ma - mb) / std::sqrt(va + vb) : 0;
    // Halved for the two signs, then shared among the tested blocks. For alpha 0.001 and all 3072
    // the limit is about 5.1, against 3.29 for the single mean score.
    result.zLimit = NormalQuantile(alpha / 2 / std::max(result.tested, 1));
    result.meanLimit = NormalQuantile(alpha / 2);
    // Wilson and Hilferty: (X / k)^(1/3) is nearly normal with mean 1 - 2/(9k).
    const double k = std::max(result.tested, 1), h = 2.0 / (9.0 * k);
    // One-sided, as only a large sum speaks against agreement. For k = 3072 and alpha 0.001 it is
    // about 3320.
    result.sumLimit = k * std::pow(1 - h + NormalQuantile(alpha) * std::sqrt(h), 3);
    return result;
}

}  // namespace

Agreement Compare(const BlockMoments& a, const BlockMoments& b, double alpha) {
    return CompareWith(a,
                       {[&](int i, double& mean, double& variance) { return MomentsOfBlock(b, i, mean, variance); },
                        [&](const std::vector<double>& weight, double& mean, double& variance) {
                            MomentsOfCombination(b, weight, mean, variance);
                        }},
                       alpha);
}

Agreement Compare(const BlockMoments& a, std::span<const ReferenceBlock> reference, double alpha) {
    // The reference has one entry per block with its three channels inside, hence 1024 entries and
    // not 3072.
    if (reference.size() != BLOCKS / 3) throw std::invalid_argument("a reference of another number of blocks");
    auto block = [&](int i, double& mean, double& variance) {
        mean = reference[i / 3].mean[i % 3];
        variance = reference[i / 3].variance[i % 3];
        return variance == 0;
    };
    // The blocks are independent; a block's channels are not.
    auto combination = [&](const std::vector<double>& weight, double& mean, double& variance) {
        mean = variance = 0;
        for (int b = 0; b < BLOCKS / 3; ++b) {
            const ReferenceBlock& r = reference[b];
            const double* w = &weight[b * 3];
            for (int c = 0; c < 3; ++c) {
                mean += w[c] * r.mean[c];
                variance += w[c] * w[c] * r.variance[c];
            }
            // Each pair of channels enters twice in the variance of a sum. With weights of 1,
            // variances of 1 and covariances of 0.5 a block adds 3 + 3 = 6.
            variance += 2 * (w[0] * w[1] * r.covariance[0] + w[0] * w[2] * r.covariance[1] +
                             w[1] * w[2] * r.covariance[2]);
        }
    };
    return CompareWith(a, {block, combination}, alpha);
}

std::string Agreement::Describe() const {
    char text[320];
    // Text beyond the buffer is cut off, not overrun. The block's name is empty when no varying
    // block set it.
    std::snprintf(text, sizeof text,
                  "largest |z| %.2f (limit %.2f) at %s; mean z %.2f (limit %.2f); sum of z^2 %.0f (limit %.0f) "
                  "over %d blocks",
                  largestZ, zLimit, worstBlock.c_str(), meanZ, meanLimit, sumOfSquares, sumLimit, tested);
    return text;
}

}  // namespace vesk::testing
