#include "render/camera.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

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
    std::uint64_t serial = 0;  // counts the cameras the basis was made for
};

// Directions by near-plane point, for the rays of one basis. The near-plane
// point (the image point through the inverse view-projection, stored as
// floats) takes only a handful of values per pixel, far fewer than the
// jittered image points that lead to it, and the direction is a function of
// it alone: from it on, the difference, the square root and the divisions
// need not wait. hint places an entry (the camera passes the pixel) and
// never changes an answer.
class DirectionMemo {
public:
    static constexpr std::uint32_t BUCKETS = 1u << 16;  // 4 MB: one per pixel

    struct alignas(64) Bucket {
        __m128i keys[2];
        Vec4 directions[2];
    };

    // The bucket for hint, emptied first if the basis is not the one the
    // memory holds; null when there is no memory for the table.
    Bucket* Use(std::uint64_t serial, std::uint32_t hint, std::uint8_t*& filled) {
        if (!table_) {
            table_.reset(new (std::nothrow) Table);
            if (!table_) return nullptr;
        }
        if (serial != serial_) {
            std::memset(table_->filled, 0, sizeof table_->filled);
            serial_ = serial;
        }
        filled = &table_->filled[hint % BUCKETS];
        return &table_->buckets[hint % BUCKETS];
    }
    static bool Find(const Bucket& bucket, int filled, __m128i key, Vec4& direction) {
        for (int way = 0; way < filled; ++way) {
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(bucket.keys[way], key)) == 0xFFFF) {
                direction = bucket.directions[way];
                return true;
            }
        }
        return false;
    }
    // The newest first; the oldest of two gives way.
    static void Add(Bucket& bucket, std::uint8_t& filled, __m128i key, const Vec4& direction) {
        bucket.keys[1] = bucket.keys[0];
        bucket.directions[1] = bucket.directions[0];
        bucket.keys[0] = key;
        bucket.directions[0] = direction;
        filled = filled < 2 ? std::uint8_t(filled + 1) : std::uint8_t(2);
    }

private:
    struct Table {
        Bucket buckets[BUCKETS];
        std::uint8_t filled[BUCKETS];  // ways in use per bucket
    };
    std::unique_ptr<Table> table_;
    std::uint64_t serial_ = 0;  // no basis has serial 0, so a new table starts empty
};

DirectionMemo gDirections;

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
    ++basis.serial;
    return basis;
}

void DirectionFromNearPoint(const RayBasis& basis, const __m128d (&p)[2], Vec4& direction);

// float(x) of both lanes, held as doubles again.
__m128d Narrowed(__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }

}  // namespace

void PrimaryRayFast(const Camera& camera, float u, float v, Vec4& origin, Vec4& direction, std::uint32_t hint) {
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
    const __m128i nearPoint = _mm_castps_si128(_mm_movelh_ps(_mm_cvtpd_ps(p[0]), _mm_cvtpd_ps(p[1])));
    std::uint8_t* filled = nullptr;
    DirectionMemo::Bucket* remembered = gDirections.Use(basis.serial, hint, filled);
    if (remembered && DirectionMemo::Find(*remembered, *filled, nearPoint, direction)) return;
    DirectionFromNearPoint(basis, p, direction);
    if (remembered) DirectionMemo::Add(*remembered, *filled, nearPoint, direction);
}

namespace {

void DirectionFromNearPoint(const RayBasis& basis, const __m128d (&p)[2], Vec4& direction) {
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

}  // namespace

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
        PrimaryRayFast(gCamera, u, v, origin, direction, pixel);
        TraceFromEye(*result, origin, direction, pixel);
    }
    return result;
}

}  // namespace vesk
