#include "render/camera.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/math/matrix_ops.h"
#include "render/engine.h"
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
    std::uint64_t version = 0;  // counts the remakes, so a change of camera shows
    mutable double lastW = 1.0, lastReciprocal = 1.0;  // 1 / lastW
};

bool SameBits(const Matrix4& a, const Matrix4& b) {
    const __m128i* p = reinterpret_cast<const __m128i*>(a.m);
    const __m128i* q = reinterpret_cast<const __m128i*>(b.m);
    __m128i same = _mm_set1_epi32(-1);
    for (int i = 0; i < 4; ++i) same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_loadu_si128(p + i), _mm_loadu_si128(q + i)));
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// Out of line, so that BasisOf, called for every pixel, saves no vector
// registers on Win64 (see Angles in trace.cpp).
[[gnu::noinline]] void Remake(RayBasis& basis, const Camera& camera) {
    basis.inverseView = camera.inverseView;
    basis.inverseViewProjection = camera.inverseViewProjection;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) basis.rows[i][j] = camera.inverseViewProjection.m[i][j];
    basis.origin = Transform({0.0f, 0.0f, 0.0f, 1.0f}, camera.inverseView);
    const Vec4& o = basis.origin;
    basis.originWide[0] = o.x, basis.originWide[1] = o.y, basis.originWide[2] = o.z, basis.originWide[3] = o.w;
    basis.made = true;
    ++basis.version;
}

const RayBasis& BasisOf(const Camera& camera) {
    static RayBasis basis;
    if (!basis.made || !SameBits(basis.inverseView, camera.inverseView) ||
        !SameBits(basis.inverseViewProjection, camera.inverseViewProjection))
        Remake(basis, camera);
    return basis;
}

// float(x) of both lanes, held as doubles again.
__m128d Narrowed(__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }

// The image coordinate of u (or v) on the near plane's square.
float ImageCoordinate(float a) { return float(1.0 - 2.0 * a); }

// (x, y, 0, 1) x M, narrowed: the near-plane point, two columns per register,
// each sum in Transform's order.
void NearPoint(const RayBasis& basis, float x, float y, __m128d (&p)[2]) {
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
void DirectionThrough(const RayBasis& basis, const __m128d (&p)[2], Vec4& direction) {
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

void PrimaryRayFrom(const RayBasis& basis, float u, float v, Vec4& origin, Vec4& direction) {
    origin = basis.origin;
    __m128d p[2];
    NearPoint(basis, ImageCoordinate(u), ImageCoordinate(v), p);
    DirectionThrough(basis, p, direction);
}

// The near-plane point's x (lane 0) or y (lane 1), as the float it was narrowed to.
float NearCoordinate(const __m128d (&p)[2], int lane) {
    return float(_mm_cvtsd_f64(lane == 0 ? p[0] : _mm_unpackhi_pd(p[0], p[0])));
}

// The pixels of the image from which no camera ray can hit anything, whatever
// the jitter. Where the camera's matrix takes image x to near-plane x alone,
// y to y alone, and z and w to constants (a camera looking along an axis, as
// the built-in one does), a ray through a pixel has its near-plane x among
// the floats from that of the pixel's left edge to that of its right edge
// (every step from u to it rounds monotonically), its y likewise, and the
// fixed z and w. There are only a few such floats, as the near plane lies so
// close to the eye; when every combination of them is searched from the eye
// and misses, every ray through the pixel misses, and its sample is the
// background. Such a pixel then needs neither its ray nor a search.
//
// The other pixels' rays have their near-plane points on a grid of those
// floats, a few hundred each way, and a ray is a function of its point; so
// the ray of each point and its first hit are kept, cell by cell, and a
// pixel's ray costs its point and a lookup.
class EyeGrid {
public:
    bool EveryRayMisses(const RayBasis& basis, std::uint64_t scene, float u, float v) {
        if (!InImage(u, v)) return false;
        const int column = CellIndex(u), row = CellIndex(v);
        if (basis.version != basisVersion_ || scene != scene_) Reset(basis, scene);
        if (!separable_) return false;
        std::uint8_t& state = state_[row * CELLS + column];
        if (state == UNKNOWN) state = Search(basis, row, column) ? MISSES : MAY_HIT;
        return state == MISSES;
    }

    // A ray through a near-plane point, and its first hit.
    struct alignas(64) Cell {
        Vec4 direction, normal, hit;
        const SceneObject* object;
        std::uint32_t epoch;  // filled in this epoch of the grid's (0: never)
    };

    // The cell of the ray through (u, v), filled if need be; null where the
    // grid does not serve (call EveryRayMisses first, which keeps it current).
    const Cell* CellOf(const RayBasis& basis, float u, float v) {
        if (!gridded_ || !InImage(u, v)) return nullptr;
        __m128d p[2];
        NearPoint(basis, ImageCoordinate(u), ImageCoordinate(v), p);
        Cell* cell = GridCell(p);
        if (!cell) return nullptr;
        // The cells of the pixels after this one lie a few grid columns on, in
        // any of this pixel row's grid rows; which of them a jittered ray
        // takes is a toss, too irregular for the processor to fetch ahead.
        const std::ptrdiff_t at = cell - cells_.get(), row = Key(NearCoordinate(p, 1)) - keyY_;
        const Floats& ys = ys_[CellIndex(v)];
        for (int j = 0; j < ys.count; ++j) {
            const std::ptrdiff_t otherRow = std::ptrdiff_t(Key(ys.first) + std::uint32_t(j) - keyY_);
            const std::size_t ahead = std::size_t(at + (otherRow - row) * std::ptrdiff_t(columns_) + ahead_);
            if (ahead < cellCount_) __builtin_prefetch(&cells_[ahead]);
        }
        Fill(basis, p, *cell);
        return cell;
    }

private:
    static constexpr int CELLS = IMAGE_SIZE;
    static constexpr int MOST_FLOATS = 8;  // per coordinate; a pixel needing more is traced
    static constexpr std::uint32_t MOST_GRID_CELLS = 1u << 18;  // 16 MB
    enum : std::uint8_t { UNKNOWN, MISSES, MAY_HIT };

    // The image is [0, 1] each way: a jittered point of the last pixel may
    // round up to 1. Its cells are [i / CELLS, (i + 1) / CELLS), the last one
    // closed; a * CELLS is exact, so a point's cell is found without error.
    static bool InImage(float u, float v) { return u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f; }
    static int CellIndex(float a) { return std::min(int(a * float(CELLS)), CELLS - 1); }

    // The grid's cell for near-plane point p; null outside the grid.
    Cell* GridCell(const __m128d (&p)[2]) {
        const std::uint32_t ix = Key(NearCoordinate(p, 0)) - keyX_;
        const std::uint32_t iy = Key(NearCoordinate(p, 1)) - keyY_;
        return ix < columns_ && iy < rows_ ? &cells_[std::size_t(iy) * columns_ + ix] : nullptr;
    }

    void Fill(const RayBasis& basis, const __m128d (&p)[2], Cell& cell) const {
        if (cell.epoch == epoch_) return;
        DirectionThrough(basis, p, cell.direction);
        cell.object = EyeRayFirstHit(basis.origin, cell.direction, cell.normal, cell.hit);
        cell.epoch = epoch_;
    }

    // The first hit through near-plane point p, kept in the grid where there is one.
    const SceneObject* FirstHitThrough(const RayBasis& basis, const __m128d (&p)[2]) {
        if (Cell* cell = gridded_ ? GridCell(p) : nullptr) {
            Fill(basis, p, *cell);
            return cell->object;
        }
        Vec4 direction, normal, hit;
        DirectionThrough(basis, p, direction);
        return EyeRayFirstHit(basis.origin, direction, normal, hit);
    }

    // Consecutive floats have consecutive keys.
    static std::uint32_t Key(float f) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
        return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
    }

    void Reset(const RayBasis& basis, std::uint64_t scene) {
        basisVersion_ = basis.version;
        scene_ = scene;
        const auto& m = basis.rows;
        bool separable = scene != 0 && m[0][1] == 0.0 && m[0][2] == 0.0 && m[0][3] == 0.0 && m[1][0] == 0.0 &&
                         m[1][2] == 0.0 && m[1][3] == 0.0 && std::isfinite(m[0][0]) && std::isfinite(m[1][1]);
        for (int j = 0; j < 4; ++j)
            separable = separable && std::isfinite(m[2][j]) && std::isfinite(m[3][j]) && m[3][j] != 0.0;
        for (int cell = 0; separable && cell < CELLS; ++cell)
            separable = NearFloats(basis, 0, cell, xs_[cell]) && NearFloats(basis, 1, cell, ys_[cell]);
        separable_ = separable;
        std::fill_n(state_, CELLS * CELLS, UNKNOWN);
        gridded_ = false;
        if (!separable) return;
        // The grid spans every cell's floats.
        auto span = [](const Floats (&floats)[CELLS], std::uint32_t& first, std::uint32_t& count) {
            std::uint32_t low = ~0u, high = 0;
            for (const Floats& f : floats) {
                low = std::min(low, Key(f.first));
                high = std::max(high, Key(f.first) + std::uint32_t(f.count) - 1);
            }
            first = low;
            count = high - low + 1;
        };
        span(xs_, keyX_, columns_);
        span(ys_, keyY_, rows_);
        ahead_ = Key(xs_[CELLS - 1].first) >= Key(xs_[0].first) ? 4 : -4;  // grid columns per few pixels
        const std::size_t size = std::size_t(columns_) * rows_;
        if (size > MOST_GRID_CELLS) return;
        if (size > cellCount_) {
            // Without the memory for it the rays are made as for any camera.
            cells_.reset(new (std::nothrow) Cell[size]());
            cellCount_ = cells_ ? size : 0;
            epoch_ = 0;
            if (!cells_) return;
        }
        if (++epoch_ == 0) {  // after 2^32 changes of camera or scene: forget every cell
            std::fill_n(cells_.get(), cellCount_, Cell{});
            epoch_ = 1;
        }
        gridded_ = true;
    }

    // The floats a near-plane coordinate takes in a cell: from the first, up.
    struct Floats {
        float first = 0.0f;
        int count = 0;
    };

    // The floats near-plane coordinate `lane` (0: x, 1: y) takes for image
    // points in [cell / CELLS, (cell + 1) / CELLS); false when too many.
    static bool NearFloats(const RayBasis& basis, int lane, int cell, Floats& floats) {
        const float first = float(cell) / float(CELLS);
        const float last = cell == CELLS - 1 ? 1.0f : std::nextafter(float(cell + 1) / float(CELLS), 0.0f);
        float ends[2];
        for (int e = 0; e < 2; ++e) {
            const float coordinate = ImageCoordinate(e == 0 ? first : last);
            __m128d p[2];
            NearPoint(basis, lane == 0 ? coordinate : 0.0f, lane == 1 ? coordinate : 0.0f, p);
            ends[e] = NearCoordinate(p, lane);
        }
        floats.first = std::min(ends[0], ends[1]);
        const float high = std::max(ends[0], ends[1]);
        floats.count = 0;
        for (float f = floats.first; f <= high; f = std::nextafter(f, HUGE_VALF))
            if (++floats.count > MOST_FLOATS) return false;
        return true;
    }

    // True when every combination of the cell's near-plane coordinates misses.
    bool Search(const RayBasis& basis, int row, int column) {
        __m128d p[2];
        NearPoint(basis, 0.0f, 0.0f, p);  // z and w are the same for every point
        const Floats& xs = xs_[column];
        const Floats& ys = ys_[row];
        float x = xs.first;
        for (int i = 0; i < xs.count; ++i, x = std::nextafter(x, HUGE_VALF)) {
            float y = ys.first;
            for (int j = 0; j < ys.count; ++j, y = std::nextafter(y, HUGE_VALF)) {
                p[0] = _mm_set_pd(y, x);
                if (FirstHitThrough(basis, p)) return false;
            }
        }
        return true;
    }

    std::uint64_t basisVersion_ = 0;
    std::uint64_t scene_ = 0;
    bool separable_ = false;
    Floats xs_[CELLS], ys_[CELLS];  // per column, per row
    std::uint8_t state_[CELLS * CELLS] = {};
    bool gridded_ = false;
    std::uint32_t keyX_ = 0, keyY_ = 0, columns_ = 0, rows_ = 0;  // the grid's first keys and size
    std::ptrdiff_t ahead_ = 0;
    std::uint32_t epoch_ = 0;
    std::unique_ptr<Cell[]> cells_;
    std::size_t cellCount_ = 0;
};

EyeGrid gEye;

}  // namespace

void PrimaryRayFast(const Camera& camera, float u, float v, Vec4& origin, Vec4& direction) {
    PrimaryRayFrom(BasisOf(camera), u, v, origin, direction);
}

Rgb* TracePixel(Rgb* result, float u, float v) {
    Vec4 origin, direction;
    if (UsesStraightforwardPath()) {
        PrimaryRay(gCamera, u, v, origin, direction);
        Trace(*result, origin, direction, 0);
    } else {
        const std::uint64_t scene = BeginEyePath();
        const RayBasis& basis = BasisOf(gCamera);
        if (gEye.EveryRayMisses(basis, scene, u, v)) {
            *result = BACKGROUND_COLOR;
            return result;
        }
        if (const EyeGrid::Cell* cell = gEye.CellOf(basis, u, v)) {
            ShadeEyeHit(*result, cell->direction, cell->normal, cell->hit, cell->object);
            return result;
        }
        // The pixel, as the memory of first hits is best read in pixel order
        // (any number would do; NaN and out-of-range coordinates give an edge).
        auto index = [](float a) { return a > 0.0f ? std::uint32_t(std::min(a, 1.0f) * 255.99f) : 0u; };
        PrimaryRayFrom(basis, u, v, origin, direction);
        ContinueEyePath(*result, origin, direction, index(v) * 256 + index(u));
    }
    return result;
}

}  // namespace vesk
