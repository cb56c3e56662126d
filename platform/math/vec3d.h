// A 3-vector of doubles, for the arithmetic between stores that the float
// Vec4 (platform/math/vec4.h) does not hold: the light-sampling estimator's
// geometry of the light and the spheres.
#pragma once

#include <cmath>

namespace vesk {

struct Vec3d {
    double x = 0, y = 0, z = 0;
};

inline Vec3d operator+(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3d operator-(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3d operator*(double k, const Vec3d& a) { return {k * a.x, k * a.y, k * a.z}; }
inline double Dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3d Unit(const Vec3d& a) { return (1 / std::sqrt(Dot(a, a))) * a; }
inline Vec3d Cross(const Vec3d& a, const Vec3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// An orthonormal frame about a unit axis n: tangent t and bitangent b with
// n. Duff et al.'s, without a branch on the axis' size.
struct Frame {
    Vec3d t, b, n;

    explicit Frame(const Vec3d& axis) : n(axis) {
        const double sign = std::copysign(1.0, n.z), a = -1 / (sign + n.z), c = n.x * n.y * a;
        t = {1 + sign * n.x * n.x * a, sign * c, -sign * n.x};
        b = {c, sign + n.y * n.y * a, -n.y};
    }

    // x t + y b + z n, each component summed in that order.
    Vec3d ToWorld(double x, double y, double z) const {
        return {t.x * x + b.x * y + n.x * z, t.y * x + b.y * y + n.y * z, t.z * x + b.z * y + n.z * z};
    }
};

}  // namespace vesk
