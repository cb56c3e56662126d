// The program's diffuse bounce, as a sample for the light estimator's
// combination: theta uniform in [0, pi] and phi in [0, 2 pi] about the world
// z axis, folded to the normal's side, and its density over directions,
// p_b = 1 / (pi^2 sin theta_z), side by side.
#pragma once

#include <algorithm>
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

// The light estimator's own bounce: drawn in proportion to what the
// program's bounce passes on, mu x p_b, rather than to p_b, so that a bounce
// off a wall facing an axis carries the same weight in every direction
// instead of one that swings with mu from 0 to pi/2 (for the floor that swing
// alone is half again the noise of the light it brings back).
//
// Over (theta, phi) about the z axis, where p_b is uniform, mu is
// |n . w|, bounded by the sum over the axes of |n_i| |w_i|; each term is a
// draw of its own in closed form (x and y: cos theta uniform and phi from
// sin phi or cos phi uniform; z: sin theta uniform), and the terms are mixed
// in proportion to their integrals (8 |n_x|, 8 |n_y|, 4 pi |n_z|). Where
// the normal lies along an axis, the weight is exactly constant; elsewhere
// (the tall block's sides, the red wall's slight lean) the sum bounds mu and
// the weight stays within a small range. Each draw covers one half of the
// sphere of directions, which the fold to the normal's side then carries to
// both, as every term is even in w. The density over the normal's side is
// p = 2 sum_i |n_i| |w_i| / (S sin theta_z), S the three integrals' sum.
struct WeightedBounce {
    static Vec4 Direction(double u, double v, const Vec4& normal, double& mu) {
        const double ax = 8 * std::fabs(double(normal.x)), ay = 8 * std::fabs(double(normal.y));
        const double az = 4 * PI_D * std::fabs(double(normal.z));
        // Kept off both ends, where a direction on the z axis would make
        // p_b and this density infinite: a set of draws of measure 2^-32.
        auto open = [](double t) { return std::clamp(t, 0x1p-33, 1 - 0x1p-33); };
        double t = u * (ax + ay + az);
        double x, y, z;
        if (t < ax || (ay == 0 && az == 0)) {
            const double cosTheta = 1 - 2 * open(t / ax), sinTheta = std::sqrt(1 - cosTheta * cosTheta);
            const double sinPhi = 2 * open(v) - 1, cosPhi = std::sqrt(1 - sinPhi * sinPhi);
            x = sinTheta * cosPhi, y = sinTheta * sinPhi, z = cosTheta;
        } else if ((t -= ax) < ay || az == 0) {
            const double cosTheta = 1 - 2 * open(t / ay), sinTheta = std::sqrt(1 - cosTheta * cosTheta);
            const double cosPhi = 1 - 2 * open(v), sinPhi = std::sqrt(1 - cosPhi * cosPhi);
            x = sinTheta * cosPhi, y = sinTheta * sinPhi, z = cosTheta;
        } else {
            const double sinTheta = 1 - open((t - ay) / az), cosTheta = std::sqrt(1 - sinTheta * sinTheta);
            const SineCosine phi = QuickSineCosine(v * (2 * PI_D));
            x = sinTheta * phi.cos, y = sinTheta * phi.sin, z = cosTheta;
        }
        Vec4 w{float(x), float(y), float(z), 0.0f};
        mu = Dot3(normal, w);
        if (mu < 0.0) {
            w = {-w.x, -w.y, -w.z, 0.0f};
            mu = -mu;
        }
        return w;
    }

    // Over the directions on the normal's side.
    static double Density(const Vec4& normal, const Vec4& d) {
        const double nx = std::fabs(double(normal.x)), ny = std::fabs(double(normal.y)), nz = std::fabs(double(normal.z));
        const double sum = nx * std::fabs(double(d.x)) + ny * std::fabs(double(d.y)) + nz * std::fabs(double(d.z));
        const double sinZ = std::sqrt(double(d.x) * d.x + double(d.y) * d.y);
        return 2 * sum / ((8 * (nx + ny) + 4 * PI_D * nz) * sinZ);
    }
};

}  // namespace vesk::film
