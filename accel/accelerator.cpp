/*
 * Builds the copies and tables in the constructor and answers every query from them. A search has
 * two halves, choosing a winner and writing its outputs. Nearest and FindNearest run both through
 * Search, while FindNearestRemembered puts the memo between them, so that a remembered winner
 * skips the scan. FirstHit reads the grid of camera rays where it can and searches otherwise. The
 * query methods are const and write only to the caller's ThreadState and output arguments, and the
 * objects they return point into the packing, so they live as long as the Accelerator.
 */
#include "accel/accelerator.h"

#include <atomic>
#include <functional>

#include "accel/scene_copy.h"
#include "accel/simd/kernel_dispatch.h"
#include "accel/winner_memo.h"
#include "render/program_draws.h"
#include "render/trace.h"

namespace vesk {
namespace {

// Incremented before use, so the first serial is 1. Atomic, so that Accelerators built on several
// threads at once still get different ones; the memo relies on that to tell whose winners it
// holds.
std::atomic<std::uint64_t> gSerials{0};

}  // namespace

// Defaulted here rather than in the header, where WinnerMemo is only declared: destroying or
// moving the unique_ptr needs the complete type.
Accelerator::ThreadState::ThreadState() = default;
Accelerator::ThreadState::~ThreadState() = default;
Accelerator::ThreadState::ThreadState(ThreadState&&) noexcept = default;
Accelerator::ThreadState& Accelerator::ThreadState::operator=(ThreadState&&) noexcept = default;

bool Accelerator::CanRun(TriangleKernelChoice kernel) { return KernelFor(kernel) != nullptr; }

Accelerator::Accelerator(std::span<const ObjectList* const> lists, const Camera& camera, TriangleKernelChoice kernel)
    : serial_(++gSerials), basis_(camera) {
    auto packing = std::make_unique<Packing>();
    simd::TriangleKernel chosen = KernelFor(kernel);
    // A kernel this processor cannot run comes back null, and the SSE2 one takes its place.
    Pack(*packing, lists, chosen ? chosen : KernelFor(TriangleKernelChoice::Sse2));
    packing_ = std::move(packing);
    auto angles = std::make_unique<AngleTables>();
    for (int r = 0; r <= RANDOM_MAX; ++r) {
        angles->polar[r] = PolarAngle(r);
        // Qualified because inside the class the plain name finds the member Azimuth, which reads
        // the table being filled here.
        angles->azimuth[r] = vesk::Azimuth(r);
    }
    angles_ = std::move(angles);
    // Last, as making the grid searches the finished packing with rays from basis_.
    grid_ = EyeGrid::Make(basis_, *packing_);
}

Accelerator::~Accelerator() = default;

// Inlined into the estimator's per-depth Shade (instantiated below), so that
// a depth is one call, not three: under the Win64 convention every call that
// uses xmm6-xmm15 saves and restores them. Still emitted for other callers;
// the attribute on a function not declared inline draws a warning that says
// only that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
[[gnu::always_inline]] bool Accelerator::Nearest(const Vec4& origin, const Vec4& dir, Hit& out) const {
    const SceneObject* object = nullptr;  // not out.object: that may hold a caller's earlier hit
    Search(*packing_, trace_constants::MAX_HIT_DISTANCE, out.normal, out.point, object, origin, dir);
    if (object) out.object = object;
    return object != nullptr;
}
#pragma GCC diagnostic pop

float Accelerator::FindNearest(float best, const Vec4& origin, const Vec4& direction, Hit& out) const {
    return Search(*packing_, best, out.normal, out.point, out.object, origin, direction);
}

float Accelerator::FindNearestRemembered(ThreadState& state, float best, const Vec4& origin, const Vec4& direction,
                                         std::uint32_t hint, Hit& out) const {
    if (!state.memo_) state.memo_ = std::make_unique<WinnerMemo>();
    WinnerMemo& memo = *state.memo_;
    // When the memo declines this origin and best, the ray gets a plain search and nothing is
    // remembered.
    if (!memo.Use(serial_, origin, best))
        return Search(*packing_, best, out.normal, out.point, out.object, origin, direction);
    Winner winner;
    int way;
    // On a failed Find, way carries the place for the new entry to Add, so the two calls belong
    // together, with the same hint and direction.
    if (!memo.Find(hint, direction, winner, way)) {
        winner = FindWinner(*packing_, best, origin, direction);
        memo.Add(hint, way, direction, winner);
    }
    // Only the winner is remembered; point and normal are worked out again from it. A remembered
    // miss has kind NONE, which returns best and leaves out untouched.
    return WriteOutputs(*packing_, winner, best, out.normal, out.point, out.object, origin, direction);
}

void Accelerator::PrimaryRay(ThreadState& state, float u, float v, Vec4& origin, Vec4& direction) const {
    PrimaryRayFrom(basis_, u, v, state.last_, origin, direction);
}

Accelerator::CameraHit Accelerator::FirstHit(ThreadState& state, float u, float v) const {
    CameraHit result;
    if (grid_) {
        // Null for points outside the image, which then take the search below like cameras without
        // a grid.
        if (const EyeGrid::Cell* cell = grid_->CellOf(basis_, u, v)) {
            result = {cell->direction, cell->normal, cell->hit, cell->object};
            return result;
        }
    }
    Vec4 origin;
    PrimaryRay(state, u, v, origin, result.direction);
    Search(*packing_, trace_constants::MAX_HIT_DISTANCE, result.normal, result.point, result.object, origin,
           result.direction);
    return result;
}

std::span<const Sphere> Accelerator::Spheres() const { return packing_->sphereCopies; }
std::span<const Triangle> Accelerator::Triangles() const { return packing_->triangleCopies; }

ObjectSource Accelerator::SourceOf(const SceneObject* object) const {
    const Packing& p = *packing_;
    // std::less orders pointers into different arrays, which the built-in < does not promise. The
    // end is exclusive; a pointer to the third sphere copy gives index 2, hence sphereSources[2].
    auto within = [object](const auto& copies) {
        return !copies.empty() && !std::less<const void*>()(object, copies.data()) &&
               std::less<const void*>()(object, copies.data() + copies.size());
    };
    if (within(p.sphereCopies)) return p.sphereSources[static_cast<const Sphere*>(object) - p.sphereCopies.data()];
    if (within(p.triangleCopies))
        return p.triangleSources[static_cast<const Triangle*>(object) - p.triangleCopies.data()];
    return {};
}

template Rgb Accelerator::SamplePixel<ProgramDraws>(ThreadState&, std::int32_t, std::int32_t, ProgramDraws&) const;

}  // namespace vesk
