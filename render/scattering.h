// What a surface does to light, written once for every estimator: the choice
// among a material's four branches, the mirror and glass directions, what
// an emitter sends and the diffuse bounce's direction.
//
// Each is the exact mode's arithmetic to the bit (the same operations in the
// same order, the same float narrowings), so that an estimator built on
// these estimates the same picture and the path estimator keeps its bytes.
#pragma once

#include <cmath>

#include "platform/math/matrix_ops.h"
#include "platform/math/sine.h"
#include "platform/math/vec4.h"
#include "render/trace_constants.h"
#include "scene/scene_types.h"

namespace vesk {

// The four branches of a hit, in the order the choice tries them.
enum class Branch { Reflect, Refract, Emit, Diffuse };

// The choice among a material's branches: x = u (S + Wdiff) for a uniform u
// in [0, 1), against Wrefl, Wrefl + Wrefr and S in turn, with
// S = float(Wemit + Wrefr + Wrefl). The sum stays in double: the largest
// draw gives u = 1 - 2^-30, so x never reaches S + Wdiff and a zero weight
// is never chosen.
struct BranchChoice {
    double toReflect, toRefract, toEmit;  // the thresholds
    double total;                         // the scale of x

    explicit BranchChoice(const Material& m)
        : toReflect(m.reflectWeight),
          toRefract(double(m.reflectWeight) + m.refractWeight),
          toEmit(float(double(m.emitWeight) + m.refractWeight + m.reflectWeight)),
          total(toEmit + m.diffuseWeight) {}

    Branch Of(double x) const {
        if (x < toReflect) return Branch::Reflect;
        if (x < toRefract) return Branch::Refract;
        if (x < toEmit) return Branch::Emit;
        return Branch::Diffuse;
    }
};

// dir mirrored about the normal.
inline Vec4 Reflected(const Vec4& dir, const Vec4& normal) {
    const double sn = Dot3(normal, dir);
    return {float(dir.x - 2.0 * sn * normal.x), float(dir.y - 2.0 * sn * normal.y), float(dir.z - 2.0 * sn * normal.z),
            0.0f};
}

// The ray through the glass at hit: where it starts (just past the surface,
// on the side it goes to) and its direction, not yet of unit length (each
// estimator makes it so in its own arithmetic). False on total internal
// reflection, with out untouched.
struct Refraction {
    Vec4 start, direction;
};
inline bool Refract(const Vec4& dir, const Vec4& normal, const Vec4& hit, Refraction& out) {
    using namespace trace_constants;
    const double mu = Dot3(normal, dir);
    const bool entering = mu < 0.0;
    // (1 +- mu)^2 rather than the textbook 1 - mu^2: this is the renderer's look.
    const double k = entering ? 1.0 - ENTER_RATIO_SQ * ((1.0 + mu) * (1.0 + mu))
                              : 1.0 - LEAVE_RATIO_SQ * ((1.0 - mu) * (1.0 - mu));
    if (k < 0.0) return false;
    const double ratio = entering ? ENTER_RATIO : LEAVE_RATIO;
    const double m = entering ? ENTER_RATIO_NEG * mu - std::sqrt(k) : std::sqrt(k) - LEAVE_RATIO * mu;
    out.start = PointAlong(hit, entering ? -double(SURFACE_OFFSET) : SURFACE_OFFSET, normal);
    out.direction = {float(ratio * dir.x + m * normal.x), float(ratio * dir.y + m * normal.y),
                     float(ratio * dir.z + m * normal.z), 0.0f};
    return true;
}

// What an emitting surface sends.
inline Rgb EmittedBy(const Material& m) {
    return {float(m.color[0] * double(m.emitWeight)), float(m.color[1] * double(m.emitWeight)),
            float(m.color[2] * double(m.emitWeight))};
}

// The diffuse bounce's direction for its polar angle theta and azimuth phi
// about the world z axis, folded to the normal's side; mu is its cosine with
// the normal.
inline Vec4 BounceDirection(const SineCosine& theta, const SineCosine& phi, const Vec4& normal, double& mu) {
    Vec4 bounce{float(theta.sin * phi.cos), float(theta.sin * phi.sin), float(theta.cos), 0.0f};
    mu = Dot3(normal, bounce);
    if (mu < 0.0) {
        bounce = {-bounce.x, -bounce.y, -bounce.z, 0.0f};
        mu = -mu;
    }
    return bounce;
}

}  // namespace vesk
