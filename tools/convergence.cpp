/*
 * Picks the pass counts at which a running average is measured, and turns the stored points into
 * CSV rows or a short text about the last one.
 */
#include "tools/convergence.h"

#include <bit>

namespace vesk::tool {

std::uint64_t ConvergenceReport::NextWanted(std::uint64_t passes) const {
    // The shift is the bit width of passes: 4 and 5 both give 8, and 0 gives 1.
    const std::uint64_t power = std::uint64_t{1} << (64 - std::countl_zero(passes));  // above passes
    return power < last_ ? power : last_;
}

bool ConvergenceReport::WriteCsv(std::FILE* file) const {
    if (std::fputs("passes,seconds,rmse,relmse\n", file) < 0) return false;
    for (const ConvergencePoint& p : points_)
        if (std::fprintf(file, "%llu,%.3f,%.9g,%.9g\n", (unsigned long long)p.passes, p.seconds, p.rmse, p.relmse) < 0)
            return false;
    return true;
}

std::string ConvergenceReport::Summary() const {
    if (points_.empty()) return {};
    char text[96];
    std::snprintf(text, sizeof text, ", rmse %.6g, relmse %.6g", points_.back().rmse, points_.back().relmse);
    return text;
}

}  // namespace vesk::tool
