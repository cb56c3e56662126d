// Helpers of the accelerator's tests: the kernels to compare, and lists
// built from records.
#pragma once

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "accel/accelerator.h"
#include "platform/math/matrix_ops.h"

namespace vesk::testing {

// Every triangle kernel this processor can run.
inline std::vector<TriangleKernelChoice> Kernels() {
    std::vector<TriangleKernelChoice> kernels{TriangleKernelChoice::Sse2};
    if (Accelerator::CanRun(TriangleKernelChoice::Avx2)) kernels.push_back(TriangleKernelChoice::Avx2);
    return kernels;
}

// Lists built from records, as BuildObjectList builds the scene's.
struct Lists {
    std::vector<std::unique_ptr<ObjectList>> owned;
    std::vector<const ObjectList*> pointers;

    void Add(const std::vector<ObjectRecord>& records) {
        owned.push_back(std::make_unique<ObjectList>());
        BuildObjectList(*owned.back(), records.data(), std::int32_t(records.size()));
        pointers.push_back(owned.back().get());
    }
    const ObjectList* const* data() const { return pointers.data(); }
    int size() const { return int(pointers.size()); }
};

inline ObjectRecord Tri(Vec3f a, Vec3f b, Vec3f c) { return {KIND_TRIANGLE, {}, a, b, c, {}, 0.0f}; }
inline ObjectRecord Ball(Vec3f center, float radius) { return {KIND_SPHERE, {}, {}, {}, {}, center, radius}; }
inline Vec4 P(float x, float y, float z) { return {x, y, z, 1.0f}; }
inline Vec4 D(float x, float y, float z) { return Normalize3({x, y, z, 0.0f}); }

// The outputs of a search.
struct Outputs {
    float best;
    Vec4 normal, hit;
    ObjectSource source;  // which list and entry the object is, for either search

    // Everything but the distance, which the estimator's policy does not give.
    bool SameRecord(const Outputs& o) const {
        return std::memcmp(&normal, &o.normal, sizeof normal) == 0 && std::memcmp(&hit, &o.hit, sizeof hit) == 0 &&
               source.list == o.source.list && source.index == o.source.index;
    }
    bool operator==(const Outputs& o) const {
        return std::memcmp(&best, &o.best, sizeof best) == 0 && SameRecord(o);
    }
};

// Outputs that no search writes, so an untouched output shows.
inline const Vec4 MARKER{-7.0f, -7.0f, -7.0f, -7.0f};
inline Outputs Untouched(float best) { return {best, MARKER, MARKER, {-2, -2}}; }

// A record of the accelerator's searches that none of them writes, object
// included: a search that clears it on a miss shows as well.
inline const Sphere MARKER_OBJECT{};
inline Hit Unwritten() { return {&MARKER_OBJECT, MARKER, MARKER}; }
// The outputs of a search that returned distance and left found.
inline Outputs OutputsOf(const Accelerator& accelerator, float distance, const Hit& found) {
    Outputs out = Untouched(distance);
    out.normal = found.normal;
    out.hit = found.point;
    if (found.object != &MARKER_OBJECT) out.source = accelerator.SourceOf(found.object);
    return out;
}

// The reference: FindNearest over the lists in turn.
inline Outputs Reference(const ObjectList* const* lists, int count, float best, const Vec4& origin, const Vec4& direction) {
    Outputs out = Untouched(best);
    const SceneObject* object = nullptr;
    for (int l = 0; l < count; ++l)
        out.best = FindNearest(*lists[l], out.best, out.normal, out.hit, object, origin, direction);
    for (int l = 0; object && l < count; ++l)
        for (std::int32_t i = 0; i < lists[l]->count; ++i)
            if (lists[l]->items[i] == object) out.source = {l, i};
    return out;
}

// The accelerator's search afresh, or remembered in a state.
inline Outputs Searched(const Accelerator& accelerator, float best, const Vec4& origin, const Vec4& direction,
                 Accelerator::ThreadState* remembering) {
    Hit found = Unwritten();
    const std::uint32_t hint = std::bit_cast<std::uint32_t>(direction.x) ^ std::bit_cast<std::uint32_t>(origin.y);
    const float distance = remembering ? accelerator.FindNearestRemembered(*remembering, best, origin, direction,
                                                                           hint, found)
                                       : accelerator.FindNearest(best, origin, direction, found);
    return OutputsOf(accelerator, distance, found);
}

}  // namespace vesk::testing
