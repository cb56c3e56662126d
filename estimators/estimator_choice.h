// Which estimator a parallel run renders, by name, for whoever records or
// asks for one (the workers, the partial file, the command line, the
// converge window) without the workers themselves. Both estimate the same
// picture.
#pragma once

#include <cstdint>

namespace vesk::film {

//   Path   the program's own: one random path per sample (render/estimator.h)
//   Light  light sampling combined with the bounce (light_estimator.h)
enum class Estimator { Path, Light };

// The estimator's name on the command line and in summaries.
inline const char* EstimatorName(Estimator estimator) { return estimator == Estimator::Path ? "path" : "light"; }

// What a run renders unless asked otherwise, the same for vesk-render's
// parallel mode and the converge window, so that the one draws what the
// other shows: seed 1, and the estimator with less noise per second, as both
// are there for a clean picture.
inline constexpr std::uint64_t DEFAULT_SEED = 1;
inline constexpr Estimator DEFAULT_ESTIMATOR = Estimator::Light;

}  // namespace vesk::film
