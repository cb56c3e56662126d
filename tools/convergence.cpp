/*
 * Chooses the pass counts at which to measure, and prints the points Measure stored as CSV rows or
 * as a phrase for the summary.
 */
#include "tools/convergence.h"

#include <bit>

namespace vesk::tool {

std::uint64_t ConvergenceReport::NextWanted(std::uint64_t passes) const {
    // The shift is the bit width of passes: 5 gives 1 << 3 = 8, 4 also gives 8, and 0 gives 1.
    const std::uint64_t power = std::uint64_t{1} << (64 - std::countl_zero(passes));  // above passes
    return power < last_ ? power : last_;
}

bool ConvergenceReport::WriteCsv(std::FILE* file) const {
    const bool measured = !reference_.empty();
    // The rows test the same two flags, so the fields stay under their headings.
    const std::string header = std::string("passes,seconds") + (measured ? ",rmse,relmse" : "") + (noise_ ? ",noise" : "");
    if (std::fprintf(file, "%s\n", header.c_str()) < 0) return false;
    for (const ConvergencePoint& p : points_) {
        if (std::fprintf(file, "%llu,%.3f", (unsigned long long)p.passes, p.seconds) < 0) return false;
        if (measured && std::fprintf(file, ",%.9g,%.9g", p.rmse, p.relmse) < 0) return false;
        // No estimate yet (a single pass): an empty field.
        if (noise_ && (std::fputc(',', file) < 0 || (!std::isnan(p.noise) && std::fprintf(file, "%.9g", p.noise) < 0)))
            return false;
        if (std::fputc('\n', file) < 0) return false;
    }
    return true;
}

std::string ConvergenceReport::Summary() const {
    // Without a reference Measure stores NaN for both figures.
    if (points_.empty() || reference_.empty()) return {};
    char text[96];
    std::snprintf(text, sizeof text, ", rmse %.6g, relmse %.6g", points_.back().rmse, points_.back().relmse);
    return text;
}

}  // namespace vesk::tool
