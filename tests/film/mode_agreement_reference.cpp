// Makes the stored reference of the exact mode's picture that the agreement
// test compares the light estimator with: each block's mean over a long run
// of the path estimator (whose expectation is the exact mode's, as the
// agreement test shows against the exact mode itself), with the variance of
// that mean and the covariances of its channels, as a header:
//   mode_agreement_reference PASSES [SEED] > tests/film/exact_mode_reference.h
// (tests/film/make_exact_mode_reference.sh runs it.) The blocks are independent
// of each other (each pixel's draws are its own), so these are all the
// moments of the reference the comparison needs.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "workers/parallel_render.h"
#include "startup/startup.h"
#include "tests/film/mode_agreement.h"
#include "tests/test_support.h"

int main(int argc, char** argv) {
    using namespace vesk;
    using namespace vesk::testing;
    const std::uint64_t passes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : REFERENCE_SEED;
    if (argc > 3 || passes < 2) {
        std::fprintf(stderr, "usage: mode_agreement_reference PASSES [SEED] (PASSES at least 2)\n");
        return 2;
    }
    SceneFixture scene;
    const Accelerator& accelerator = *CurrentAccelerator();
    const PassSample sample = ParallelModeSample(accelerator, seed);
    constexpr int PER_SIDE = 256 / BLOCK;
    std::vector<ReferenceBlock> out(PER_SIDE * PER_SIDE);
    std::atomic<int> next{0}, done{0};
    auto work = [&] {
        Accelerator::ThreadState state;
        for (int block; (block = next.fetch_add(1)) < PER_SIDE * PER_SIDE;) {
            const int top = block / PER_SIDE * BLOCK, left = block % PER_SIDE * BLOCK;
            // Sums of the block's means less its first pass's, so that a
            // mean far above its spread does not cancel in the squares.
            double shift[3] = {}, sum[3] = {}, products[3][3] = {};
            for (std::uint64_t pass = 1; pass <= passes; ++pass) {
                double m[3] = {};
                for (int row = top; row < top + BLOCK; ++row)
                    for (int column = left; column < left + BLOCK; ++column) {
                        const Rgb s = sample(state, row, column, pass);
                        m[0] += s.r, m[1] += s.g, m[2] += s.b;
                    }
                for (int c = 0; c < 3; ++c) {
                    m[c] /= BLOCK * BLOCK;
                    if (pass == 1) shift[c] = m[c];
                    m[c] -= shift[c];
                    sum[c] += m[c];
                }
                for (int c = 0; c < 3; ++c)
                    for (int k = c; k < 3; ++k) products[c][k] += m[c] * m[k];
            }
            const double n = double(passes);
            ReferenceBlock& r = out[block];
            for (int c = 0; c < 3; ++c) {
                r.mean[c] = shift[c] + sum[c] / n;
                // Of the mean: the passes' covariance over n.
                r.variance[c] = (products[c][c] - sum[c] * sum[c] / n) / (n - 1) / n;
            }
            const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
            for (int i = 0; i < 3; ++i) {
                const int a = pairs[i][0], b = pairs[i][1];
                r.covariance[i] = (products[a][b] - sum[a] * sum[b] / n) / (n - 1) / n;
            }
            const int finished = ++done;
            if (finished % 64 == 0) std::fprintf(stderr, "%d of %d blocks\n", finished, PER_SIDE * PER_SIDE);
        }
    };
    {
        std::vector<std::jthread> pool;
        for (int t = 1; t < film::UsableThreads(); ++t) pool.emplace_back(work);
        work();
    }
    std::printf("// Made by mode_agreement_reference %" PRIu64 " %" PRIu64
                " (make_exact_mode_reference.sh): the\n"
                "// path estimator's block means over %" PRIu64
                " passes of seed %" PRIu64 ", the variances of those means\n"
                "// and the covariances of their channels (r-g, r-b, g-b). Do not edit.\n"
                "#pragma once\n\n#include \"tests/film/mode_agreement.h\"\n\n"
                "namespace vesk::testing {\n\n"
                "inline constexpr std::uint64_t EXACT_MODE_REFERENCE_PASSES = %" PRIu64 ";\n"
                "inline constexpr ReferenceBlock EXACT_MODE_REFERENCE[] = {\n",
                passes, seed, passes, seed, passes);
    for (const ReferenceBlock& r : out)
        std::printf("    {{%.17g, %.17g, %.17g}, {%.6g, %.6g, %.6g}, {%.6g, %.6g, %.6g}},\n", r.mean[0], r.mean[1],
                    r.mean[2], r.variance[0], r.variance[1], r.variance[2], r.covariance[0], r.covariance[1],
                    r.covariance[2]);
    std::printf("};\n\n}  // namespace vesk::testing\n");
}
