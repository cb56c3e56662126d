// The light sample: a point uniform on the light, a level rectangle facing
// down, and its density over directions, side by side.
#pragma once

#include <cmath>

#include "platform/math/vec4.h"

namespace vesk::film {

struct LightRectangle {
    // x in [x0, x1], z in [z0, z1], at height y.
    double x0 = 0, x1 = 0, z0 = 0, z1 = 0, y = 0, area = 0;

    // The unit direction from `from` to the rectangle's point at (u, v) in
    // [0, 1)^2, and how far that point is.
    Vec4 Toward(const Vec4& from, double u, double v, double& length) const {
        const double px = x0 + (x1 - x0) * u - from.x, py = y - from.y, pz = z0 + (z1 - z0) * v - from.z;
        length = std::sqrt(px * px + py * py + pz * pz);
        return {float(px / length), float(py / length), float(pz / length), 0.0f};
    }

    // p_l = d^2 / (cos_l A) towards the unit direction d, zero where d
    // misses the rectangle.
    double Density(const Vec4& from, const Vec4& d) const {
        if (!(d.y > 0.0f)) return 0;
        const double t = (y - from.y) / double(d.y);  // along d to the light's plane
        const double x = from.x + t * d.x, z = from.z + t * d.z;
        if (!(t > 0) || x < x0 || x > x1 || z < z0 || z > z1) return 0;
        // d^2 / (cos_l A), with d = t and cos_l = d.y for a unit direction.
        return t * t / (double(d.y) * area);
    }
};

}  // namespace vesk::film
