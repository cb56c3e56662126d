// What vesk-render's parallel mode and convergence report are asked to do
// (their options are entries of the table in render_options.cpp), and the
// checks of those options together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "film/accumulator.h"
#include "workers/parallel_render.h"

namespace vesk::tool {

enum class RenderMode { Exact, Parallel };

struct ModeOptions {
    std::optional<int> threads;            // parallel: default UsableThreads()
    std::optional<std::uint64_t> seed;     // parallel: default DEFAULT_SEED
    std::optional<std::uint64_t> firstPass;  // parallel: default 1
    std::optional<film::Estimator> estimator;  // parallel: default DEFAULT_ESTIMATOR
    std::optional<std::string> partial;    // parallel: the run's sums
    std::optional<std::string> reference;  // PFM or OpenEXR to measure the running average against
    std::optional<std::string> report;     // CSV of the measurements (and in the parallel mode, of the noise estimate)
    std::optional<std::string> noise;      // parallel and merge: a picture of the noise estimate's terms
    std::optional<double> noiseTarget;     // parallel: stop where the noise estimate reaches it
    std::optional<double> timeLimit;       // parallel: seconds, then stop at a whole pass
    std::optional<std::string> continueFrom;  // parallel: the partial file of a run to add passes to
};

using film::DEFAULT_ESTIMATOR;
using film::DEFAULT_SEED;
inline constexpr int MAX_THREADS = 1024;

using film::MAX_FIRST_PASS;
using film::MAX_PASS_NUMBER;

// What the options say together, with the mode and the number of passes: an
// error line, or empty when they fit.
std::string CheckModeOptions(RenderMode mode, const ModeOptions& options, std::int64_t passes);

}  // namespace vesk::tool
