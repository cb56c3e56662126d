// A direction uniform in a cone, and its density, 1 / the cone's solid
// angle, side by side: what the sphere sample and the mirror's guide draw
// from.
#pragma once

#include <algorithm>
#include <cmath>

#include "platform/math/sine.h"
#include "platform/math/vec3d.h"
#include "platform/math/vec4.h"

namespace vesk::film {

struct Cone {
    Vec3d axis;         // unit
    double cosAlpha;    // of the half-angle
    double density;     // 1 / solid angle

    bool Holds(const Vec4& w) const { return axis.x * w.x + axis.y * w.y + axis.z * w.z >= cosAlpha; }

    // The direction for two uniform numbers in [0, 1): the first for the
    // angle from the axis (uniform in its cosine), the second for the turn.
    Vec4 Direction(double within, double v) const {
        const double cosT = 1 - within * (1 - cosAlpha), sinT = std::sqrt(std::max(0.0, 1 - cosT * cosT));
        const SineCosine turn = QuickSineCosine(v * (2 * PI_D));
        const Vec3d w = Frame(axis).ToWorld(sinT * turn.cos, sinT * turn.sin, cosT);
        return {float(w.x), float(w.y), float(w.z), 0.0f};
    }
};

}  // namespace vesk::film
