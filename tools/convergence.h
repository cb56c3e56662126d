// The convergence report of vesk-render (--reference, --report): how far the
// running average is from a reference picture at pass counts 1, 2, 4, 8, ...
// and the last, and in the parallel mode the run's own noise estimate
// (film/noise_estimate.h) beside it, or alone without a reference.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "film/noise_estimate.h"
#include "render/engine.h"

namespace vesk::tool {

struct ConvergencePoint {
    std::uint64_t passes;
    double seconds;
    double rmse;    // over every pixel and channel
    double relmse;  // mean of (a - r)^2 / (r^2 + RELMSE_EPSILON)
    double noise;   // the run's estimate of relmse; NaN where there is none
};

// Keeps relmse finite where the reference is black. The measures are written
// once more in scripts/report_of_averages.py, for averages saved by runs
// without a report; a test holds the two to the same figures.
using film::RELMSE_EPSILON;

class ConvergenceReport {
public:
    // An empty reference measures nothing but the noise estimate; `noise`
    // gives the report its column.
    ConvergenceReport(std::vector<float> reference, std::uint64_t lastPass, bool noise = false)
        : reference_(std::move(reference)), last_(lastPass), noise_(noise) {}

    // True when the average after `passes` passes is to be measured.
    bool Wanted(std::uint64_t passes) const { return passes == last_ || (passes & (passes - 1)) == 0; }
    // The next pass count that is wanted after `passes`.
    std::uint64_t NextWanted(std::uint64_t passes) const;
    // Measures the running average, whose channel i (as film::ReadPicture orders
    // them) is average(i), with the run's noise estimate then.
    template <class Average>
    void Measure(std::uint64_t passes, double seconds, Average average, double noise = NAN) {
        if (reference_.empty()) {
            points_.push_back({passes, seconds, NAN, NAN, noise});
            return;
        }
        double squares = 0.0, relative = 0.0;
        for (std::size_t i = 0; i < reference_.size(); ++i) {
            const double r = reference_[i], d = double(average(int(i))) - r;
            squares += d * d;
            relative += d * d / (r * r + RELMSE_EPSILON);
        }
        const double n = double(reference_.size());
        points_.push_back({passes, seconds, std::sqrt(squares / n), relative / n, noise});
    }
    const std::vector<ConvergencePoint>& Points() const { return points_; }

    // A writer for an OutputSet: false with errno set when the bytes could not be written.
    bool WriteCsv(std::FILE* file) const;
    // ", rmse X, relmse Y after N passes" for the summary line.
    std::string Summary() const;

private:
    std::vector<float> reference_;
    std::uint64_t last_;
    bool noise_;
    std::vector<ConvergencePoint> points_;
};

}  // namespace vesk::tool
