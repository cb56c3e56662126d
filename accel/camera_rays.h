// PrimaryRay (render/camera.h) bit for bit, with what every ray of one camera
// shares made once: the eye, and the inverse view-projection widened to
// double; two lanes per operation (simd::Sse2).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "accel/simd/lanes.h"
#include "platform/math/matrix_ops.h"
#include "render/camera.h"

namespace vesk {

struct RayBasis {
    alignas(16) double rows[4][4];  // inverseViewProjection as doubles
    Vec4 origin;
    alignas(16) double originWide[4];

    explicit RayBasis(const Camera& camera) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) rows[i][j] = camera.inverseViewProjection.m[i][j];
        origin = Transform({0.0f, 0.0f, 0.0f, 1.0f}, camera.inverseView);
        originWide[0] = origin.x, originWide[1] = origin.y, originWide[2] = origin.z, originWide[3] = origin.w;
    }
};

// 1 / w for the last w seen: the rays of a camera looking along an axis all
// have one p.w, and the same bits give the same s. A caller's, per thread.
struct LastReciprocal {
    double w = 1.0, reciprocal = 1.0;
    double Of(double x) {
        if (std::bit_cast<std::uint64_t>(x) != std::bit_cast<std::uint64_t>(w)) w = x, reciprocal = 1.0 / x;
        return reciprocal;
    }
};

namespace {  // over the lane type, which is per translation unit (accel/simd/lanes.h)

using simd::Sse2;

// A point of the near plane: x and y in one register, z and w in the other.
struct NearPlanePoint {
    Sse2 xy, zw;
};

// The image coordinate of u (or v) on the near plane's square.
inline float ImageCoordinate(float a) { return float(1.0 - 2.0 * a); }

// (x, y, 0, 1) x M, narrowed: the near-plane point, two columns per register,
// each sum in Transform's order.
inline NearPlanePoint NearPoint(const RayBasis& basis, float x, float y) {
    const Sse2 in0 = Sse2::Splat(x), in1 = Sse2::Splat(y), in2 = Sse2::Splat(0.0), in3 = Sse2::Splat(1.0);
    Sse2 p[2];
    for (int h = 0; h < 2; ++h)
        p[h] = ToFloat(in0 * Sse2::Load(&basis.rows[0][2 * h]) + in1 * Sse2::Load(&basis.rows[1][2 * h]) +
                       in2 * Sse2::Load(&basis.rows[2][2 * h]) + in3 * Sse2::Load(&basis.rows[3][2 * h]));
    return {p[0], p[1]};
}

// The unit direction from the eye through near-plane point p.
inline void DirectionThrough(const RayBasis& basis, const NearPlanePoint& p, LastReciprocal& last, Vec4& direction) {
    // s = 1 / p.w in double; every product, then every difference, stored.
    const Sse2 s = Sse2::Splat(last.Of(p.zw.High()));
    const Sse2 dxy = ToFloat(ToFloat(p.xy * s) - Sse2::Load(&basis.originWide[0]));
    const Sse2 dzw = ToFloat(ToFloat(p.zw * s) - Sse2::Load(&basis.originWide[2]));
    // Normalize4: the squares summed x, y, z, w in turn, each component divided.
    const Sse2 sxy = dxy * dxy, szw = dzw * dzw;
    const double length = std::sqrt(((sxy.Low() + sxy.High()) + szw.Low()) + szw.High());
    if (length == 0.0) {
        direction = {};
        return;
    }
    const Sse2 l = Sse2::Splat(length);
    StoreFloats(dxy / l, dzw / l, &direction.x);
}

inline void PrimaryRayFrom(const RayBasis& basis, float u, float v, LastReciprocal& last, Vec4& origin,
                           Vec4& direction) {
    origin = basis.origin;
    DirectionThrough(basis, NearPoint(basis, ImageCoordinate(u), ImageCoordinate(v)), last, direction);
}

// The near-plane point's x or y, as the float it was narrowed to.
inline float NearX(const NearPlanePoint& p) { return float(p.xy.Low()); }
inline float NearY(const NearPlanePoint& p) { return float(p.xy.High()); }

}  // namespace

}  // namespace vesk
