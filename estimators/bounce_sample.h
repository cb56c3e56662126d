// The program's diffuse bounce, as a sample for the light estimator's
// combination: theta uniform in [0, pi] and phi in [0, 2 pi] about the world
// z axis, folded to the normal's side, and its density over directions,
// p_b = 1 / (pi^2 sin theta_z), side by side.
#pragma once

#include <cmath>

#include "platform/math/sine.h"
#include "platform/math/vec4.h"
#include "render/scattering.h"

namespace vesk::film {

struct BounceSample {
    // The direction for two uniform numbers in [0, 1); mu is its cosine
    // with the normal.
    static Vec4 Direction(double u, double v, const Vec4& normal, double& mu) {
        const SineCosine theta = QuickSineCosine(u * PI_D), phi = QuickSineCosine(v * (2 * PI_D));
        return BounceDirection(theta, phi, normal, mu);
    }

    static double Density(const Vec4& d) {
        const double sinZ = std::sqrt(double(d.x) * d.x + double(d.y) * d.y);
        return 1.0 / (PI_D * PI_D * sinZ);
    }
};

}  // namespace vesk::film
