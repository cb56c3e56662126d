// Whether two ways of rendering estimate the same picture: per-pass means of
// 8 x 8-pixel blocks, per channel, compared between two renders with
// two-sample z tests, read three ways: block by block at a
// Bonferroni-corrected level (a local difference), the sum of the z scores
// (a small bias the same way everywhere, as a wrong weight gives) and the sum
// of their squares against chi-squared (small differences either way).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "accel/accelerator.h"
#include "estimators/light_estimator.h"
#include "workers/parallel_render.h"
#include "scene/scene_types.h"

namespace vesk::testing {

inline constexpr int BLOCK = 8;
inline constexpr int BLOCKS = (256 / BLOCK) * (256 / BLOCK) * 3;

// Each block's mean sample in each pass, pass-major.
struct BlockMoments {
    std::uint64_t passes = 0;
    std::vector<double> means;
    double& Of(std::uint64_t pass, int block) { return means[pass * BLOCKS + block]; }
    double Of(std::uint64_t pass, int block) const { return means[pass * BLOCKS + block]; }
};

// Passes 1..passes of a sample that depends on (row, column, pass) alone,
// blocks spread over `threads` threads, each with a state of its own for the
// accelerator.
using PassSample = std::function<Rgb(Accelerator::ThreadState& state, int row, int column, std::uint64_t pass)>;
BlockMoments MomentsOfPasses(const PassSample& sample, std::uint64_t passes, int threads);

// The parallel mode as the command renders it: passes 1..passes through
// film::Workers (its tiles, its threads, its estimators), one pass a call,
// each block's mean taken from that pass's exact sums.
BlockMoments MomentsOfWorkers(const Accelerator& accelerator, film::Estimator estimator, std::uint64_t seed,
                              std::uint64_t passes, int threads);
// The same of an estimator of the test's own (one with a planted fault).
BlockMoments MomentsOfWorkers(const film::PixelEstimator& estimator, std::uint64_t seed, std::uint64_t passes,
                              int threads);

// The exact mode's first `passes` passes, from the generator at program start.
BlockMoments MomentsOfExactMode(std::uint64_t passes);

// The parallel mode's sample with a seed, through this accelerator, and the
// same with planted faults: every draw one more (1..32768 where the
// estimator expects 0..32767; through the reference, whose angles are
// computed rather than looked up in tables of 32,768), and every material's
// diffuse weight scaled while an object below lives (it builds an
// accelerator of its own from the scaled scene).
PassSample ParallelModeSample(const Accelerator& accelerator, std::uint64_t seed);
PassSample DrawsFromOneSample(std::uint64_t seed);
// The light-sampling estimator's sample with a seed; the estimator must
// outlive the sample.
PassSample LightEstimatorSample(const film::LightEstimator& estimator, std::uint64_t seed);
class ScaledDiffuseWeights {
public:
    explicit ScaledDiffuseWeights(double factor);
    ~ScaledDiffuseWeights();
    const Accelerator& accelerator() const { return *accelerator_; }

private:
    std::vector<double> saved_;
    std::unique_ptr<const Accelerator> accelerator_;
};

struct Agreement {
    double largestZ = 0;     // |z| of the block that differs most
    std::string worstBlock;  // "row R column C channel K"
    double zLimit = 0;       // Bonferroni-corrected limit for it
    double meanZ = 0;         // the z scores' sum over its own spread from pass to pass, standard normal
    double meanLimit = 0;
    double sumOfSquares = 0;  // of the z scores, chi-squared with `tested` degrees of freedom
    double sumLimit = 0;
    int tested = 0;           // blocks with any variance
    bool SamePicture() const {
        return largestZ <= zLimit && (meanZ < 0 ? -meanZ : meanZ) <= meanLimit && sumOfSquares <= sumLimit;
    }
    std::string Describe() const;
};

// The three tests, each at family-wise level alpha.
Agreement Compare(const BlockMoments& a, const BlockMoments& b, double alpha);

// A block's mean over a long run, the variance of that mean and the
// covariances of its channels' means (r-g, r-b, g-b): all a comparison needs
// of a run whose blocks are independent of each other.
struct ReferenceBlock {
    double mean[3], variance[3], covariance[3];
};
// The seed of the stored reference's run (exact_mode_reference.h), one no test renders with.
inline constexpr std::uint64_t REFERENCE_SEED = 20260101;

// The same three tests against a stored reference, BLOCKS / 3 blocks in the
// blocks' order: the reference's noise is its own variances, so that the
// test's noise is mostly a's.
Agreement Compare(const BlockMoments& a, std::span<const ReferenceBlock> reference, double alpha);

}  // namespace vesk::testing
