#include "render/trace.h"

#include <cmath>

#include "platform/random.h"

namespace vesk {

SinCos SinCosOf(double angle) { return {std::sin(angle), std::cos(angle)}; }

SinCos PolarAngle(int draw) { return SinCosOf(double(draw) * trace_constants::UNIFORM_SCALE * trace_constants::PI); }
SinCos Azimuth(int draw) { return SinCosOf(double(draw) * trace_constants::UNIFORM_SCALE * trace_constants::TWO_PI); }

bool Trace(Rgb& out, const Vec4& origin, const Vec4& dir, std::int32_t depth) {
    ProgramDraws draws;
    return Estimate(out, ListSearch<>{gScene}, draws, origin, dir, depth);
}

}  // namespace vesk
