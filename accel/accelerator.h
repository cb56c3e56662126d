// The exact fast path as one object: the same samples and searches as the
// reference (render/sample.h, render/trace.h), bit for bit, several times
// faster. Read this header first; the parts are beside it.
//
// An Accelerator is built from a view of object lists (in search order) and
// a camera, and copies what it needs of them: the objects, packed for the
// SIMD kernels (scene_copy.h, simd/), with their materials; the camera's eye
// and matrix (camera_rays.h); the grid of camera rays with their first hits
// and the pixels whose rays all miss, all made at once (eye_grid.h); the
// tables of the diffuse angles. It answers for what it was built from and
// nothing else: a list or the camera changed afterwards is not seen, so a
// new Accelerator is built for them (stale state cannot answer, and no
// sample re-checks anything). Built, it is never written again, so any
// number of threads may use one at once; what a caller's queries remember
// from one to the next (the memory of first hits, for cameras the grid does
// not serve) lives in a ThreadState the caller owns, one per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "accel/camera_rays.h"
#include "accel/eye_grid.h"
#include "accel/kernel_choice.h"
#include "accel/object_source.h"
#include "accel/simd/triangle_layout.h"
#include "platform/random.h"
#include "render/camera.h"
#include "render/estimator.h"
#include "render/program_draws.h"
#include "render/sample.h"
#include "scene/objects.h"
#include "scene/scene.h"

namespace vesk {

struct Packing;
class WinnerMemo;

class Accelerator {
public:
    // What one thread's queries keep between calls. One per thread; it may be
    // handed from one Accelerator to another (it then starts afresh).
    class ThreadState {
    public:
        ThreadState();
        ~ThreadState();
        ThreadState(ThreadState&&) noexcept;
        ThreadState& operator=(ThreadState&&) noexcept;

    private:
        friend class Accelerator;
        std::unique_ptr<WinnerMemo> memo_;  // made on first use
        LastReciprocal last_;
    };

    // For searches and samples; kernel must be one this processor can run
    // (CanRun), or Automatic.
    Accelerator(std::span<const ObjectList* const> lists, const Camera& camera,
                TriangleKernelChoice kernel = TriangleKernelChoice::Automatic);
    Accelerator(const Scene& scene, const Camera& camera, TriangleKernelChoice kernel = TriangleKernelChoice::Automatic)
        : Accelerator(scene.SearchOrder(), camera, kernel) {}
    // For searches alone: no camera, so no SamplePixel and no PrimaryRay.
    explicit Accelerator(std::span<const ObjectList* const> lists,
                         TriangleKernelChoice kernel = TriangleKernelChoice::Automatic)
        : Accelerator(lists, Camera{}, kernel) {}
    ~Accelerator();
    Accelerator(const Accelerator&) = delete;
    Accelerator& operator=(const Accelerator&) = delete;

    static bool CanRun(TriangleKernelChoice kernel);

    // The sample of pixel (row, column) with these draws: the reference
    // SamplePixel of the camera and lists this was built from, to the bit,
    // drawing the same draws. Instantiated here for ProgramDraws.
    template <class Draws>
    Rgb SamplePixel(ThreadState& state, std::int32_t row, std::int32_t column, Draws& draws) const;

    // FindNearest over the lists in turn from best, as one search: the
    // distance of a hit below best, with out written, or best itself, with
    // out untouched (object and all), when there is none. A caller that
    // starts from a fresh Hit can therefore test out.object afterwards.
    float FindNearest(float best, const Vec4& origin, const Vec4& direction, Hit& out) const;
    // The same for rays that come again and again: the winner of each
    // direction is remembered in state, for one origin and one incoming best
    // (any other starts the memory afresh). hint places the entry (rays with
    // the same hint are kept together) and never changes an answer.
    float FindNearestRemembered(ThreadState& state, float best, const Vec4& origin, const Vec4& direction,
                                std::uint32_t hint, Hit& out) const;
    // PrimaryRay of the camera this was built from.
    void PrimaryRay(ThreadState& state, float u, float v, Vec4& origin, Vec4& direction) const;
    // The list and entry an object that a search returned was copied from.
    ObjectSource SourceOf(const SceneObject* object) const;
    // Whether the grid of camera rays serves this camera (for tests).
    bool HasCameraGrid() const { return bool(grid_); }

    // The first hit of the camera ray through image point (u, v), found as
    // SamplePixel finds it, for estimators of their own.
    struct CameraHit {
        Vec4 direction, normal, point;
        const SceneObject* object = nullptr;  // null: the ray meets nothing
    };
    CameraHit FirstHit(ThreadState& state, float u, float v) const;
    // The objects searches return, copied from the lists.
    std::span<const Sphere> Spheres() const;
    std::span<const Triangle> Triangles() const;

    // The estimator's Path policy (render/estimator.h): FindNearest from
    // MAX_HIT_DISTANCE, true when it wrote out. Inlined into every depth's
    // Shade (accelerator.cpp); the record is filled in place rather than
    // returned, as Win64 returns a struct through memory.
    bool Nearest(const Vec4& origin, const Vec4& dir, Hit& out) const;
    SineCosine Polar(int draw) const { return angles_->polar[draw]; }
    SineCosine Azimuth(int draw) const { return angles_->azimuth[draw]; }
    // A diffuse bounce's angles are the second and third draws from here on
    // (the branch choice comes first). The tables are a megabyte, so their
    // entries are fetched while the search runs, where the draws can be seen
    // ahead; the draws themselves are left as they are.
    template <class Draws>
    void Ahead(const Draws& draws) const {
        if constexpr (requires { draws.Peek(1); }) {
            __builtin_prefetch(&angles_->polar[draws.Peek(1)]);
            __builtin_prefetch(&angles_->azimuth[draws.Peek(2)]);
        }
    }

private:
    // Every diffuse angle is a draw times a constant, so there are only
    // 32,768 of each: PolarAngle and Azimuth of every draw.
    struct AngleTables {
        SineCosine polar[RANDOM_MAX + 1];
        SineCosine azimuth[RANDOM_MAX + 1];
    };

    std::uint64_t serial_;  // no other Accelerator of the run has it
    std::unique_ptr<const Packing> packing_;
    std::unique_ptr<const AngleTables> angles_;
    RayBasis basis_;
    std::unique_ptr<const EyeGrid> grid_;  // null where it does not serve
};

template <class Draws>
Rgb Accelerator::SamplePixel(ThreadState& state, std::int32_t row, std::int32_t column, Draws& draws) const {
    float u, v;
    JitteredPoint(row, column, draws, u, v);
    Ahead(draws);  // as early as can be: a camera ray's first hit is often known at once
    Rgb sample;
    if (grid_) {
        if (grid_->EveryRayMisses(u, v)) return BACKGROUND_COLOR;
        if (const EyeGrid::Cell* cell = grid_->CellOf(basis_, u, v)) {
            Shade(sample, *this, draws, cell->direction, 0, cell->normal, cell->hit, cell->object);
            return sample;
        }
    }
    // The pixel, as the memory of first hits is best read in pixel order (any
    // number would do; NaN and out-of-range coordinates give an edge). 255.99
    // rather than 256: a point at the image's far edge (1.0) is still pixel
    // 255, not a 257th; row x 256 + column is one bucket per pixel
    // (WinnerMemo::BUCKETS). The hint only places an entry, so this rounding
    // changes no answer.
    auto index = [](float a) { return a > 0.0f ? std::uint32_t(std::min(a, 1.0f) * 255.99f) : 0u; };
    Vec4 origin, direction;
    PrimaryRay(state, u, v, origin, direction);
    Hit found;
    FindNearestRemembered(state, trace_constants::MAX_HIT_DISTANCE, origin, direction, index(v) * 256 + index(u),
                          found);
    Shade(sample, *this, draws, direction, 0, found.normal, found.point, found.object);
    return sample;
}

extern template Rgb Accelerator::SamplePixel<ProgramDraws>(ThreadState&, std::int32_t, std::int32_t,
                                                           ProgramDraws&) const;

}  // namespace vesk
