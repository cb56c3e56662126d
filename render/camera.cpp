#include "render/camera.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "platform/math/matrix_ops.h"
#include "render/trace.h"

namespace vesk {

void SetBuiltinCamera(Camera& camera) {
    camera.eye = {278.0f, 273.0f, -800.0f};
    camera.at = {278.0f, 273.0f, 0.0f};
    camera.up = {0.0f, 1.0f, 0.0f};
    camera.fovY = std::bit_cast<float>(std::uint32_t{0x3F490FDB});  // pi/4
    camera.aspect = 1.0f;
    camera.zNear = 0.01f;
    camera.zFar = 100.0f;
}

void UpdateCamera(Camera& camera) {
    MatrixLookAtLH(camera.view, camera.eye, camera.at, camera.up);
    MatrixPerspectiveFovLH(camera.projection, camera.fovY, camera.aspect, camera.zNear, camera.zFar);
    MatrixMultiply(camera.viewProjection, camera.view, camera.projection);
    MatrixInverse(camera.inverseView, camera.view);
    MatrixInverse(camera.inverseViewProjection, camera.viewProjection);
}

void PrimaryRay(const Camera& camera, float u, float v, Vec4& origin, Vec4& direction) {
    const float x = float(1.0 - 2.0 * u);
    const float y = float(1.0 - 2.0 * v);
    origin = Transform({0.0f, 0.0f, 0.0f, 1.0f}, camera.inverseView);
    Vec4 p = Transform({x, y, 0.0f, 1.0f}, camera.inverseViewProjection);
    const double s = 1.0 / p.w;
    p = {float(p.x * s), float(p.y * s), float(p.z * s), float(p.w * s)};
    const Vec4 d{float(double(p.x) - origin.x), float(double(p.y) - origin.y), float(double(p.z) - origin.z),
                 float(double(p.w) - origin.w)};
    direction = Normalize4(d);
}

namespace {

// What the primary rays of one camera share: the eye, and the inverse
// view-projection widened to double, remade whenever the matrices differ
// from the ones they were made from.
struct RayBasis {
    Matrix4 inverseView, inverseViewProjection;
    alignas(16) double rows[4][4];  // inverseViewProjection as doubles
    Vec4 origin;
    alignas(16) double originWide[4];
    bool made = false;
    mutable double lastW = 1.0, lastReciprocal = 1.0;  // 1 / lastW
};

bool SameBits(const Matrix4& a, const Matrix4& b) {
    const __m128i* p = reinterpret_cast<const __m128i*>(a.m);
    const __m128i* q = reinterpret_cast<const __m128i*>(b.m);
    __m128i same = _mm_set1_epi32(-1);
    for (int i = 0; i < 4; ++i) same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_loadu_si128(p + i), _mm_loadu_si128(q + i)));
    return _mm_movemask_epi8(same) == 0xFFFF;
}

const RayBasis& BasisOf(const Camera& camera) {
    static RayBasis basis;
    if (basis.made && SameBits(basis.inverseView, camera.inverseView) &&
        SameBits(basis.inverseViewProjection, camera.inverseViewProjection))
        return basis;
    basis.inverseView = camera.inverseView;
    basis.inverseViewProjection = camera.inverseViewProjection;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) basis.rows[i][j] = camera.inverseViewProjection.m[i][j];
    basis.origin = Transform({0.0f, 0.0f, 0.0f, 1.0f}, camera.inverseView);
    const Vec4& o = basis.origin;
    basis.originWide[0] = o.x, basis.originWide[1] = o.y, basis.originWide[2] = o.z, basis.originWide[3] = o.w;
    basis.made = true;
    return basis;
}

// float(x) of both lanes, held as doubles again.
__m128d Narrowed(__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }

}  // namespace

void PrimaryRayFast(const Camera& camera, float u, float v, Vec4& origin, Vec4& direction) {
    const RayBasis& basis = BasisOf(camera);
    const float x = float(1.0 - 2.0 * u);
    const float y = float(1.0 - 2.0 * v);
    origin = basis.origin;
    // (x, y, 0, 1) x M, two columns per register, each sum in Transform's order.
    const __m128d in0 = _mm_set1_pd(x), in1 = _mm_set1_pd(y), in2 = _mm_set1_pd(0.0), in3 = _mm_set1_pd(1.0);
    __m128d p[2];
    for (int h = 0; h < 2; ++h) {
        __m128d sum = _mm_mul_pd(in0, _mm_load_pd(&basis.rows[0][2 * h]));
        sum = _mm_add_pd(sum, _mm_mul_pd(in1, _mm_load_pd(&basis.rows[1][2 * h])));
        sum = _mm_add_pd(sum, _mm_mul_pd(in2, _mm_load_pd(&basis.rows[2][2 * h])));
        sum = _mm_add_pd(sum, _mm_mul_pd(in3, _mm_load_pd(&basis.rows[3][2 * h])));
        p[h] = Narrowed(sum);
    }
    // s = 1 / p.w in double; every product, then every difference, stored.
    // Every ray of this camera's has the same p.w, so the reciprocal is kept
    // for the last p.w seen: the same bits give the same s.
    const double w = _mm_cvtsd_f64(_mm_unpackhi_pd(p[1], p[1]));
    if (std::bit_cast<std::uint64_t>(w) != std::bit_cast<std::uint64_t>(basis.lastW)) {
        basis.lastW = w;
        basis.lastReciprocal = 1.0 / w;
    }
    const __m128d s = _mm_set1_pd(basis.lastReciprocal);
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

Rgb* TracePixel(Rgb* result, float u, float v) {
    Vec4 origin, direction;
    if (UsesStraightforwardPath()) {
        PrimaryRay(gCamera, u, v, origin, direction);
        Trace(*result, origin, direction, 0);
    } else {
        // The pixel, as the memory of first hits is best read in pixel order
        // (any number would do; NaN and out-of-range coordinates give an edge).
        auto cell = [](float a) { return a > 0.0f ? std::uint32_t(std::min(a, 1.0f) * 255.99f) : 0u; };
        const std::uint32_t pixel = cell(v) * 256 + cell(u);
        PrimaryRayFast(gCamera, u, v, origin, direction);
        TraceFromEye(*result, origin, direction, pixel);
    }
    return result;
}

}  // namespace vesk
