#include "render/trace.h"

#include "platform/math/sine.h"
#include "platform/random.h"

namespace vesk {

SinCos SinCosOf(double angle) {
    const SineCosine sc = SineCosineOf(angle);
    return {sc.sin, sc.cos};
}

SinCos PolarAngle(int draw) { return SinCosOf(double(draw) * trace_constants::UNIFORM_SCALE * trace_constants::PI); }
SinCos Azimuth(int draw) { return SinCosOf(double(draw) * trace_constants::UNIFORM_SCALE * trace_constants::TWO_PI); }

bool Trace(Rgb& out, const Vec4& origin, const Vec4& dir, std::int32_t depth) {
    ProgramDraws draws;
    return Estimate(out, ListSearch<>{gScene}, draws, origin, dir, depth);
}

}  // namespace vesk
