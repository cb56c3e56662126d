/*
 * Copies the objects out of the lists and lays them out in SIMD lanes for the search. Pack goes
 * over the lists twice, first to copy and then to fill lanes through AddSphere and AddTriangle,
 * and finally sorts the triangles into the eight direction octants. Lane numbers tie the parallel
 * arrays together: a lane found by a search indexes both the object pointers and their order in
 * the sequence.
 */
#include "accel/scene_copy.h"

#include <cmath>

namespace vesk {
namespace {

// The initialisers must follow the order of the field indices: normal, three vertices, then the
// edges b - a, c - b and a - c. The edges are subtracted in double and never narrowed to float.
void PackTriangle(simd::TriangleBlock& block, int lane, const Triangle& triangle) {
    using namespace simd;
    const Vec4& n = triangle.normal;
    const Vec4& a = triangle.vertex0;
    const Vec4& b = triangle.vertex1;
    const Vec4& c = triangle.vertex2;
    const double values[FIELD_COUNT] = {
        n.x, n.y, n.z, a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z,
        double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z,
        double(c.x) - b.x, double(c.y) - b.y, double(c.z) - b.z,
        double(a.x) - c.x, double(a.y) - c.y, double(a.z) - c.z,
    };
    for (int f = 0; f < FIELD_COUNT; ++f) block.f[f][lane] = values[f];
}

void NewBlock(std::vector<simd::TriangleBlock>& blocks) {
    blocks.emplace_back();
    for (auto& field : blocks.back().f)
        for (double& value : field) value = 0.0;  // zero normal: never faces a ray
}

void AddTriangle(Packing& packing, const Triangle& triangle, std::int32_t order) {
    // The count before the push gives the lane, so the null padding may only be added after the
    // last triangle.
    const int lane = int(packing.triangles.size() % simd::BLOCK_LANES);
    if (lane == 0) NewBlock(packing.blocks);
    PackTriangle(packing.blocks.back(), lane, triangle);
    packing.triangles.push_back(&triangle);
    packing.triangleOrder.push_back(order);
}

void AddSphere(Packing& packing, const Sphere& sphere, std::int32_t order) {
    const int lane = int(packing.spheres.size() % 2);
    // Both lanes start as misses, and a second sphere overwrites the other one. The third sphere
    // opens pair 1 at lane 0, index 2, which is the 2 * p + lane that NearestSphere returns.
    if (lane == 0) packing.spherePairs.push_back({{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {-HUGE_VAL, -HUGE_VAL}});
    SpherePair& pair = packing.spherePairs.back();
    pair.cx[lane] = sphere.center.x;
    pair.cy[lane] = sphere.center.y;
    pair.cz[lane] = sphere.center.z;
    pair.radiusSquared[lane] = sphere.radiusSquared;
    packing.spheres.push_back(&sphere);
    packing.sphereOrder.push_back(order);
    // One sphere after a triangle clears this for good. FindWinner then no longer bounds the
    // triangle scan by the sphere's distance, as an equally distant triangle may come earlier.
    if (!packing.triangles.empty()) packing.spheresFirst = false;
}

// Whether some product n[i] * d[i] of the facing test can be negative for a
// direction in the octant. A NaN component never counts: it makes the test
// false on its own.
bool MayFace(const simd::TriangleBlock& block, int lane, int octant) {
    for (int i = 0; i < 3; ++i) {
        const double n = block.f[simd::NX + i][lane];
        // Strict, as a zero component gives no negative product. Normal (0, -1, 0) is kept in the
        // four octants whose bit 1 is clear and left out of the other four.
        if ((octant >> i & 1) ? n > 0.0 : n < 0.0) return true;
    }
    return false;
}

void PackOctant(Packing& packing, int octant) {
    DirectionOctant& kept = packing.octants[octant];
    for (std::size_t lane = 0; lane < packing.triangles.size(); ++lane) {
        if (!packing.triangles[lane]) continue;
        const simd::TriangleBlock& from = packing.blocks[lane / simd::BLOCK_LANES];
        const int fromLane = int(lane % simd::BLOCK_LANES);
        if (!MayFace(from, fromLane, octant)) continue;
        const int to = int(kept.lanes.size() % simd::BLOCK_LANES);
        if (to == 0) NewBlock(kept.blocks);
        for (int f = 0; f < simd::FIELD_COUNT; ++f) kept.blocks.back().f[f][to] = from.f[f][fromLane];
        // Pushed in step with the block lanes, so that FindWinner can turn the kernel's lane back
        // into one of the full packing.
        kept.lanes.push_back(std::int32_t(lane));
    }
}

}  // namespace

// The packing must start empty, since the second pass counts copies from 0, and the lists must not
// change between the passes. The lanes hold pointers into the copy vectors, so nothing may be
// added to those later.
void Pack(Packing& packing, std::span<const ObjectList* const> lists, simd::TriangleKernel kernel) {
    packing.kernel = kernel;
    // The copies first, in full, so that nothing moves once it is pointed at.
    for (int l = 0; l < int(lists.size()); ++l) {
        if (!lists[l]) continue;
        for (std::int32_t i = 0; i < lists[l]->count; ++i) {
            const SceneObject* object = lists[l]->items[i];
            if (!object) continue;
            if (object->kind == KIND_SPHERE) {
                packing.sphereCopies.push_back(*static_cast<const Sphere*>(object));
                packing.sphereSources.push_back({l, i});
            } else if (object->kind == KIND_TRIANGLE) {
                packing.triangleCopies.push_back(*static_cast<const Triangle*>(object));
                packing.triangleSources.push_back({l, i});
            }
        }
    }
    // Then the lanes, in the searched sequence.
    std::size_t sphere = 0, triangle = 0;
    // Counts null entries and other kinds too, but not null lists: after a list of 3, the next
    // list's first entry is 3. Gaps do no harm, as orders are only compared.
    std::int32_t order = 0;
    for (int l = 0; l < int(lists.size()); ++l) {
        if (!lists[l]) continue;
        for (std::int32_t i = 0; i < lists[l]->count; ++i, ++order) {
            const SceneObject* object = lists[l]->items[i];
            if (!object) continue;
            if (object->kind == KIND_SPHERE)
                AddSphere(packing, packing.sphereCopies[sphere++], order);
            else if (object->kind == KIND_TRIANGLE)
                AddTriangle(packing, packing.triangleCopies[triangle++], order);
        }
    }
    packing.triangles.resize(packing.blocks.size() * simd::BLOCK_LANES, nullptr);
    packing.spheres.resize(packing.spherePairs.size() * 2, nullptr);
    for (int octant = 0; octant < 8; ++octant) PackOctant(packing, octant);
}

}  // namespace vesk
