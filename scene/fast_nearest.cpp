#include "scene/fast_nearest.h"

#include <cmath>
#include <vector>

#include "platform/math/matrix_ops.h"
#include "scene/simd/packed_triangles.h"

namespace vesk {

struct PackedObjects {
    // The list as it was packed; a list whose array has changed since is searched by FindNearest.
    SceneObject* const* items = nullptr;
    std::int32_t count = 0;
    std::vector<simd::TriangleBlock> blocks;
    std::vector<std::int32_t> triangleEntry;  // list index of each lane; -1 for padding
    std::vector<std::int32_t> sphereEntry;    // list indices of the spheres, in order
};

namespace {

simd::TriangleKernel ChooseKernel(TriangleKernelChoice choice) {
    if (choice == TriangleKernelChoice::Sse2) return simd::NearestTriangleSse2;
    if (choice == TriangleKernelChoice::Avx2) return simd::HasAvx2Kernel() ? simd::NearestTriangleAvx2 : nullptr;
    return simd::HasAvx2Kernel() ? simd::NearestTriangleAvx2 : simd::NearestTriangleSse2;
}

simd::TriangleKernel gKernel = ChooseKernel(TriangleKernelChoice::Automatic);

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

// IntersectSphere's distance, without the outputs.
float SphereDistance(const Sphere& sphere, const Vec4& origin, const Vec4& direction) {
    const double lx = double(origin.x) - sphere.center.x;
    const double ly = double(origin.y) - sphere.center.y;
    const double lz = double(origin.z) - sphere.center.z;
    const double b = double(direction.x) * lx + double(direction.y) * ly + double(direction.z) * lz;
    const double ll = lx * lx + ly * ly + lz * lz;
    const double disc = (b * b - ll) + sphere.radiusSquared;
    if (disc < 0.0) return NO_HIT;
    const double s = std::sqrt(disc);
    const double nearRoot = -b - s;
    if (nearRoot >= 0.0) return float(nearRoot);
    const double farRoot = s - b;
    if (farRoot < 0.0) return NO_HIT;
    return float(farRoot);
}

}  // namespace

namespace simd {

bool HasAvx2Kernel() {
#ifdef VESK_AVX2_KERNEL
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

#ifndef VESK_AVX2_KERNEL
std::int32_t NearestTriangleAvx2(const TriangleBlock* blocks, std::int32_t blockCount, const WideRay& ray,
                                 float& best) {
    return NearestTriangleSse2(blocks, blockCount, ray, best);  // never selected
}
#endif

}  // namespace simd

bool SelectTriangleKernel(TriangleKernelChoice choice) {
    const simd::TriangleKernel kernel = ChooseKernel(choice);
    if (!kernel) return false;
    gKernel = kernel;
    return true;
}

TriangleKernelChoice SelectedTriangleKernel() {
    return gKernel == simd::NearestTriangleSse2 ? TriangleKernelChoice::Sse2 : TriangleKernelChoice::Avx2;
}

PackedObjects* PackObjects(const ObjectList& list) {
    auto* packed = new PackedObjects;
    packed->items = list.items;
    packed->count = list.count;
    for (std::int32_t i = 0; i < list.count; ++i) {
        const SceneObject* object = list.items[i];
        if (!object) continue;
        if (object->kind == KIND_SPHERE) {
            packed->sphereEntry.push_back(i);
            continue;
        }
        const int lane = int(packed->triangleEntry.size() % simd::BLOCK_LANES);
        if (lane == 0) {
            packed->blocks.emplace_back();
            for (auto& field : packed->blocks.back().f)
                for (double& value : field) value = 0.0;  // zero normal: never faces a ray
        }
        PackTriangle(packed->blocks.back(), lane, *static_cast<const Triangle*>(object));
        packed->triangleEntry.push_back(i);
    }
    packed->triangleEntry.resize(packed->blocks.size() * simd::BLOCK_LANES, -1);
    return packed;
}

void FreePackedObjects(PackedObjects* packed) { delete packed; }

float FindNearestFast(const ObjectList& list, float best, Vec4& normalOut, Vec4& hitOut,
                      const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction) {
    const PackedObjects* packed = list.packed;
    if (!packed || packed->items != list.items || packed->count != list.count)
        return FindNearest(list, best, normalOut, hitOut, objectOut, origin, direction);

    // Triangles.
    float triangleBest = best;
    std::int32_t triangle = -1;
    if (!packed->blocks.empty()) {
        const simd::WideRay ray{origin.x, origin.y, origin.z, direction.x, direction.y, direction.z};
        const std::int32_t lane =
            gKernel(packed->blocks.data(), std::int32_t(packed->blocks.size()), ray, triangleBest);
        if (lane >= 0) triangle = packed->triangleEntry[lane];
    }

    // Spheres, in order, strictly nearer only.
    float sphereBest = best;
    std::int32_t sphere = -1;
    for (const std::int32_t entry : packed->sphereEntry) {
        const float t = SphereDistance(*static_cast<const Sphere*>(list.items[entry]), origin, direction);
        if (t >= 0.0f && t < sphereBest) {
            sphereBest = t;
            sphere = entry;
        }
    }

    // The nearer of the two, the earlier entry on a tie; outputs for it alone.
    if (sphere >= 0 && (triangle < 0 || sphereBest < triangleBest || (sphereBest == triangleBest && sphere < triangle))) {
        const auto& object = *static_cast<const Sphere*>(list.items[sphere]);
        IntersectSphere(object, normalOut, hitOut, origin, direction);
        objectOut = &object;
        return sphereBest;
    }
    if (triangle >= 0) {
        const auto& object = *static_cast<const Triangle*>(list.items[triangle]);
        const double t = triangleBest;
        hitOut = {float(origin.x + t * direction.x), float(origin.y + t * direction.y),
                  float(origin.z + t * direction.z), float(origin.w + t * direction.w)};
        normalOut = object.normal;
        objectOut = &object;
        return triangleBest;
    }
    return best;
}

}  // namespace vesk
