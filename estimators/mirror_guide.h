// A mirror sphere's guide: a narrower cone about where the light's middle is
// mirrored, seen from a point. Mirrored in a convex sphere the light looks
// small, and a sample uniform over the sphere's whole cone seldom meets it;
// the sphere sample takes GUIDE_ODDS of a mirror's samples in its guide,
// and counts the guide's density (Cone, estimators/cone_sample.h) at those odds.
#pragma once

#include "estimators/cone_sample.h"
#include "platform/math/sine.h"
#include "platform/math/vec3d.h"

namespace vesk::film {

// The share of a mirror's samples taken in its guide, and the guide's
// half-angle against the whole cone's: about the size of the light's image
// in the mirror sphere from the room's walls (README, "Benchmarks", the light
// estimator's figures).
inline constexpr double GUIDE_ODDS = 0.75, GUIDE_SPAN = 0.4;

// Towards where the light's middle is mirrored in the sphere (centre c),
// seen from `from`: the point whose normal halves the directions to `from`
// and to the light, one step of the fixed point from the far-field guess.
// Further steps aimed no better (the guide is wide beside what they move
// it), for 3 % of a pass's time. False where it is not a number (from on the
// sphere).
inline bool MirrorGuide(const Vec3d& c, double radius, const Vec3d& light, const Vec3d& from, Vec3d& axis) {
    const Vec3d far = Unit(Unit(from - c) + Unit(light - c));
    const Vec3d s = c + radius * far;
    const Vec3d n = Unit(Unit(from - s) + Unit(light - s));
    axis = Unit(c + radius * n - from);
    return axis.x == axis.x && axis.y == axis.y && axis.z == axis.z;
}

// The guide of a mirror of squared radius r2 at centre c, at squared
// distance d2 from `from`, whose whole cone has the half-angle's cosine
// cosAlpha: false where it has none (from on or next to the mirror's
// surface, where the guess has no meaning).
inline bool GuideCone(const Vec3d& c, double r2, double d2, double cosAlpha, const Vec3d& light, const Vec3d& from,
                      Cone& guide) {
    Vec3d g;
    if (!(d2 > r2 * 1.01) || !MirrorGuide(c, std::sqrt(r2), light, from, g)) return false;
    // 1 - cos of the half-angle GUIDE_SPAN^2 times the whole cone's: about
    // GUIDE_SPAN times its angle.
    const double oneLess = GUIDE_SPAN * GUIDE_SPAN * (r2 / d2) / (1 + cosAlpha);
    guide = {g, 1 - oneLess, 1 / (2 * PI_D * oneLess)};
    return true;
}

}  // namespace vesk::film
