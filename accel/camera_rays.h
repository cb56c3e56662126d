// PrimaryRay (render/camera.h) bit for bit, with what every ray of one camera
// shares made once: the eye, and the inverse view-projection widened to
// double; two lanes per operation.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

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

// float(x) of both lanes, held as doubles again.
inline __m128d Narrowed(__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }

// The image coordinate of u (or v) on the near plane's square.
inline float ImageCoordinate(float a) { return float(1.0 - 2.0 * a); }

// (x, y, 0, 1) x M, narrowed: the near-plane point, two columns per register,
// each sum in Transform's order.
inline void NearPoint(const RayBasis& basis, float x, float y, __m128d (&p)[2]) {
    const __m128d in0 = _mm_set1_pd(x), in1 = _mm_set1_pd(y), in2 = _mm_set1_pd(0.0), in3 = _mm_set1_pd(1.0);
    for (int h = 0; h < 2; ++h) {
        __m128d sum = _mm_mul_pd(in0, _mm_load_pd(&basis.rows[0][2 * h]));
        sum = _mm_add_pd(sum, _mm_mul_pd(in1, _mm_load_pd(&basis.rows[1][2 * h])));
        sum = _mm_add_pd(sum, _mm_mul_pd(in2, _mm_load_pd(&basis.rows[2][2 * h])));
        sum = _mm_add_pd(sum, _mm_mul_pd(in3, _mm_load_pd(&basis.rows[3][2 * h])));
        p[h] = Narrowed(sum);
    }
}

// The unit direction from the eye through near-plane point p.
inline void DirectionThrough(const RayBasis& basis, const __m128d (&p)[2], LastReciprocal& last, Vec4& direction) {
    // s = 1 / p.w in double; every product, then every difference, stored.
    const __m128d s = _mm_set1_pd(last.Of(_mm_cvtsd_f64(_mm_unpackhi_pd(p[1], p[1]))));
    __m128d d[2];
    for (int h = 0; h < 2; ++h)
        d[h] = Narrowed(_mm_sub_pd(Narrowed(_mm_mul_pd(p[h], s)), _mm_load_pd(&basis.originWide[2 * h])));
    // Normalize4: the squares summed x, y, z, w in turn, each component divided.
    const __m128d sq0 = _mm_mul_pd(d[0], d[0]), sq1 = _mm_mul_pd(d[1], d[1]);
    const double length = std::sqrt(((_mm_cvtsd_f64(sq0) + _mm_cvtsd_f64(_mm_unpackhi_pd(sq0, sq0))) +
                                     _mm_cvtsd_f64(sq1)) +
                                    _mm_cvtsd_f64(_mm_unpackhi_pd(sq1, sq1)));
    if (length == 0.0) {
        direction = {};
        return;
    }
    const __m128d l = _mm_set1_pd(length);
    const __m128 unit = _mm_movelh_ps(_mm_cvtpd_ps(_mm_div_pd(d[0], l)), _mm_cvtpd_ps(_mm_div_pd(d[1], l)));
    _mm_storeu_ps(&direction.x, unit);
}

inline void PrimaryRayFrom(const RayBasis& basis, float u, float v, LastReciprocal& last, Vec4& origin,
                           Vec4& direction) {
    origin = basis.origin;
    __m128d p[2];
    NearPoint(basis, ImageCoordinate(u), ImageCoordinate(v), p);
    DirectionThrough(basis, p, last, direction);
}

// The near-plane point's x (lane 0) or y (lane 1), as the float it was narrowed to.
inline float NearCoordinate(const __m128d (&p)[2], int lane) {
    return float(_mm_cvtsd_f64(lane == 0 ? p[0] : _mm_unpackhi_pd(p[0], p[0])));
}

}  // namespace vesk
