// The accelerator's copy of the scene's objects, laid out for the SIMD
// kernels (accel/simd/), and the nearest-hit search in it: FindNearest over
// the lists in turn, bit for bit, as one search over all their objects.
//
// A search takes the triangles a block at a time, skipping the edge tests
// wherever the plane distance cannot be accepted, runs the spheres' distance
// test alone, and writes the outputs once, for the winner. Ties go to the
// earlier entry of the earlier list, as in the sequence of FindNearest calls.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "accel/object_source.h"
#include "accel/simd/lanes.h"
#include "accel/simd/triangle_layout.h"
#include "platform/math/matrix_ops.h"
#include "scene/objects.h"

namespace vesk {

// Spheres two at a time, in the order of the lists; padding lanes have a
// radius squared of minus infinity, so every ray misses them.
struct alignas(16) SpherePair {
    double cx[2], cy[2], cz[2], radiusSquared[2];
};

// The triangles that can face a ray whose direction has the given signs
// (bit i set: component i has its sign bit set), packed on their own.
// n . d is a sum of products of floats, each exact in double; when no
// product can be negative, neither can the sum, and a triangle faces a ray
// only below TRIANGLE_FACING_EPSILON. So a triangle left out here never faces
// such a ray, and the scan never accepts it anyway: skipping it changes no
// answer. The lanes keep the list order, so ties still go to the earlier one.
struct DirectionOctant {
    std::vector<simd::TriangleBlock> blocks;
    std::vector<std::int32_t> lanes;  // the lane of the full packing, per lane here
};

struct Packing {
    // The objects, copied: what the search returns points here, never into
    // the lists, which may change or go after the packing is made.
    std::vector<Sphere> sphereCopies;
    std::vector<Triangle> triangleCopies;
    std::vector<ObjectSource> sphereSources, triangleSources;  // per copy

    std::vector<simd::TriangleBlock> blocks;
    std::vector<const Triangle*> triangles;   // per lane; null for padding
    std::vector<std::int32_t> triangleOrder;  // position in the searched sequence, for ties
    // In a closed room about half the triangles face away from any ray, and
    // never need their plane distance divided out.
    std::array<DirectionOctant, 8> octants;
    std::vector<SpherePair> spherePairs;
    std::vector<const Sphere*> spheres;  // per lane; null for padding
    std::vector<std::int32_t> sphereOrder;
    bool spheresFirst = true;  // every sphere comes before every triangle
    simd::TriangleKernel kernel = nullptr;
};

// Copies and packs the lists' objects (a null list counts as empty).
void Pack(Packing& packing, std::span<const ObjectList* const> lists, simd::TriangleKernel kernel);

// The entry FindNearest would accept last: a sphere or a triangle lane and
// its distance, or neither.
struct Winner {
    enum Kind : std::int32_t { NONE, SPHERE, TRIANGLE } kind = NONE;
    std::int32_t index = -1;
    float t = 0.0f;
};

namespace {  // the lane types are per translation unit (accel/simd/lanes.h)

inline int OctantOf(const Vec4& direction) {
    return int(std::bit_cast<std::uint32_t>(direction.x) >> 31 | std::bit_cast<std::uint32_t>(direction.y) >> 31 << 1 |
               std::bit_cast<std::uint32_t>(direction.z) >> 31 << 2);
}

// The nearest sphere hit in [0, best), the earlier on a tie: IntersectSphere's
// distance on two lanes at once. Returns its lane or -1.
[[gnu::always_inline]] inline std::int32_t NearestSphere(const Packing& packing, const Vec4& origin,
                                                         const Vec4& direction, float& best) {
    using simd::Sse2;
    const Sse2 ox = Sse2::Splat(origin.x), oy = Sse2::Splat(origin.y), oz = Sse2::Splat(origin.z);
    const Sse2 dx = Sse2::Splat(direction.x), dy = Sse2::Splat(direction.y), dz = Sse2::Splat(direction.z);
    const Sse2 zero = Sse2::Splat(0.0);
    std::int32_t winner = -1;
    for (std::size_t p = 0; p < packing.spherePairs.size(); ++p) {
        const SpherePair& pair = packing.spherePairs[p];
        const Sse2 lx = ox - Sse2::Load(pair.cx), ly = oy - Sse2::Load(pair.cy), lz = oz - Sse2::Load(pair.cz);
        const Sse2 b = dx * lx + dy * ly + dz * lz;
        const Sse2 ll = lx * lx + ly * ly + lz * lz;
        const Sse2 disc = (b * b - ll) + Sse2::Load(pair.radiusSquared);
        const Sse2 s = Sqrt(disc);
        const Sse2 nearRoot = -b - s;
        const Sse2 farRoot = s - b;
        // The near root where it is ahead, else the far one (the origin is inside).
        const Sse2 t = ToFloat(Select(GreaterEqual(nearRoot, zero), nearRoot, farRoot));
        // Decided on the doubles, as the scalar test does: a far root just
        // below 0 must not pass as a float -0.
        const int hits = Sse2::Bits(
            Sse2::And(GreaterEqual(disc, zero), Sse2::Or(GreaterEqual(nearRoot, zero), GreaterEqual(farRoot, zero))));
        if (!hits) continue;
        alignas(16) double distance[2];
        t.Store(distance);
        for (int lane = 0; lane < 2; ++lane) {
            if ((hits >> lane & 1) && distance[lane] < best) {
                best = float(distance[lane]);
                winner = std::int32_t(2 * p) + lane;
            }
        }
    }
    return winner;
}

// FindNearest's choice over everything packed, as if the lists were one.
[[gnu::always_inline]] inline Winner FindWinner(const Packing& packing, float best, const Vec4& origin,
                                                const Vec4& direction) {
    float sphereBest = best;
    const std::int32_t sphere =
        packing.spherePairs.empty() ? -1 : NearestSphere(packing, origin, direction, sphereBest);

    // With the spheres ahead in the order, a triangle must be strictly nearer
    // than the sphere hit to win, so the sphere's distance bounds the scan.
    float triangleBest = packing.spheresFirst ? sphereBest : best;
    std::int32_t triangle = -1;
    const DirectionOctant& octant = packing.octants[OctantOf(direction)];
    if (!octant.blocks.empty()) {
        const simd::WideRay ray{origin.x, origin.y, origin.z, direction.x, direction.y, direction.z};
        const std::int32_t lane =
            packing.kernel(octant.blocks.data(), std::int32_t(octant.blocks.size()), ray, best, triangleBest);
        if (lane >= 0) triangle = octant.lanes[lane];
    }

    if (sphere >= 0 &&
        (triangle < 0 || sphereBest < triangleBest ||
         (sphereBest == triangleBest && packing.sphereOrder[sphere] < packing.triangleOrder[triangle])))
        return {Winner::SPHERE, sphere, sphereBest};
    if (triangle >= 0) return {Winner::TRIANGLE, triangle, triangleBest};
    return {};
}

// FindNearest's outputs for the winner, written only now that it is known.
inline float WriteOutputs(const Packing& packing, const Winner& winner, float best, Vec4& normalOut, Vec4& hitOut,
                          const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction) {
    if (winner.kind == Winner::SPHERE) {
        // IntersectSphere's outputs from the distance it would find, which
        // NearestSphere found by the same operations: only the root's search
        // is not run again.
        const Sphere& object = *packing.spheres[winner.index];
        hitOut = PointAlong(origin, winner.t, direction);
        const Vec4& c = object.center;
        normalOut = Normalize3({float(double(hitOut.x) - c.x), float(double(hitOut.y) - c.y),
                                float(double(hitOut.z) - c.z), float(double(hitOut.w) - c.w)});
        objectOut = &object;
        return winner.t;
    }
    if (winner.kind == Winner::TRIANGLE) {
        const Triangle& object = *packing.triangles[winner.index];
        hitOut = PointAlong(origin, winner.t, direction);
        normalOut = object.normal;
        objectOut = &object;
        return winner.t;
    }
    return best;
}

// FindNearest over the lists in turn, from best.
[[gnu::always_inline]] inline float Search(const Packing& packing, float best, Vec4& normalOut, Vec4& hitOut,
                                           const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction) {
    return WriteOutputs(packing, FindWinner(packing, best, origin, direction), best, normalOut, hitOut, objectOut,
                        origin, direction);
}

}  // namespace
}  // namespace vesk
