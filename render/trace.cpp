/*
 * Binds the general estimator to the program-wide scene, camera and generator, and turns each
 * bounce's integer draws into angles.
 */
#include "render/trace.h"

#include "platform/random.h"
#include "render/camera.h"
#include "render/program_draws.h"

namespace vesk {

// Worked in double, so the largest draw, 32767, stays just under PI.
SineCosine PolarAngle(int draw) {
    return SineCosineOf(double(draw) * trace_constants::UNIFORM_SCALE * trace_constants::PI);
}
SineCosine Azimuth(int draw) {
    return SineCosineOf(double(draw) * trace_constants::UNIFORM_SCALE * trace_constants::TWO_PI);
}

bool Trace(Rgb& out, const Vec4& origin, const Vec4& dir, std::int32_t depth) {
    // Holds no state: each call carries on the program-wide sequence.
    ProgramDraws draws;
    return Estimate(out, ListSearch<>{gScene}, draws, origin, dir, depth);
}

Rgb* TracePixel(Rgb* result, float u, float v) {
    Vec4 origin, direction;
    PrimaryRay(gCamera, u, v, origin, direction);
    Trace(*result, origin, direction, 0);
    return result;
}

}  // namespace vesk
