#include "scene/fast_nearest.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/math/matrix_ops.h"
#include "scene/simd/pack.h"
#include "scene/simd/packed_triangles.h"

namespace vesk {

namespace {

// Spheres two at a time, in the order of the lists; padding lanes have a
// radius squared of minus infinity, so every ray misses them.
struct alignas(16) SpherePair {
    double cx[2], cy[2], cz[2], radiusSquared[2];
};

std::uint64_t gPackSerial = 0;

}  // namespace

struct PackedObjects {
    std::uint64_t serial = 0;  // unique over the run, so a repacked list is never mistaken for the old one
    // The list as it was packed; one whose array has changed since is searched by FindNearest.
    SceneObject* const* items = nullptr;
    std::int32_t count = 0;

    std::vector<simd::TriangleBlock> blocks;
    std::vector<const Triangle*> triangles;  // per lane; null for padding
    std::vector<std::int32_t> triangleOrder;  // position in the searched sequence, for ties
    std::vector<SpherePair> spherePairs;
    std::vector<const Sphere*> spheres;       // per lane; null for padding
    std::vector<std::int32_t> sphereOrder;
    bool spheresFirst = true;  // every sphere comes before every triangle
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

void AddTriangle(PackedObjects& packed, const Triangle& triangle, std::int32_t order) {
    const int lane = int(packed.triangles.size() % simd::BLOCK_LANES);
    if (lane == 0) {
        packed.blocks.emplace_back();
        for (auto& field : packed.blocks.back().f)
            for (double& value : field) value = 0.0;  // zero normal: never faces a ray
    }
    PackTriangle(packed.blocks.back(), lane, triangle);
    packed.triangles.push_back(&triangle);
    packed.triangleOrder.push_back(order);
}

void AddSphere(PackedObjects& packed, const Sphere& sphere, std::int32_t order) {
    const int lane = int(packed.spheres.size() % 2);
    if (lane == 0) packed.spherePairs.push_back({{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {-HUGE_VAL, -HUGE_VAL}});
    SpherePair& pair = packed.spherePairs.back();
    pair.cx[lane] = sphere.center.x;
    pair.cy[lane] = sphere.center.y;
    pair.cz[lane] = sphere.center.z;
    pair.radiusSquared[lane] = sphere.radiusSquared;
    packed.spheres.push_back(&sphere);
    packed.sphereOrder.push_back(order);
    if (!packed.triangles.empty()) packed.spheresFirst = false;
}

void Pack(PackedObjects& packed, const ObjectList* const* lists, int listCount) {
    packed.serial = ++gPackSerial;
    std::int32_t order = 0;
    for (int l = 0; l < listCount; ++l) {
        const ObjectList& list = *lists[l];
        for (std::int32_t i = 0; i < list.count; ++i, ++order) {
            const SceneObject* object = list.items[i];
            if (!object) continue;
            if (object->kind == KIND_SPHERE)
                AddSphere(packed, *static_cast<const Sphere*>(object), order);
            else
                AddTriangle(packed, *static_cast<const Triangle*>(object), order);
        }
    }
    packed.triangles.resize(packed.blocks.size() * simd::BLOCK_LANES, nullptr);
    packed.spheres.resize(packed.spherePairs.size() * 2, nullptr);
}

// The nearest sphere hit in [0, best), the earlier on a tie: IntersectSphere's
// distance on two lanes at once. Returns its lane or -1.
std::int32_t NearestSphere(const PackedObjects& packed, const Vec4& origin, const Vec4& direction, float& best) {
    using simd::Sse2;
    const Sse2 ox = Sse2::Splat(origin.x), oy = Sse2::Splat(origin.y), oz = Sse2::Splat(origin.z);
    const Sse2 dx = Sse2::Splat(direction.x), dy = Sse2::Splat(direction.y), dz = Sse2::Splat(direction.z);
    const Sse2 zero = Sse2::Splat(0.0);
    std::int32_t winner = -1;
    for (std::size_t p = 0; p < packed.spherePairs.size(); ++p) {
        const SpherePair& pair = packed.spherePairs[p];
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

// The entry FindNearest would accept last: a sphere or a triangle lane and
// its distance, or neither.
struct Winner {
    enum Kind : std::int32_t { NONE, SPHERE, TRIANGLE } kind = NONE;
    std::int32_t index = -1;
    float t = 0.0f;
};

// FindNearest's choice over everything packed, as if the lists were one.
Winner FindWinner(const PackedObjects& packed, float best, const Vec4& origin, const Vec4& direction) {
    float sphereBest = best;
    const std::int32_t sphere =
        packed.spherePairs.empty() ? -1 : NearestSphere(packed, origin, direction, sphereBest);

    // With the spheres ahead in the order, a triangle must be strictly nearer
    // than the sphere hit to win, so the sphere's distance bounds the scan.
    float triangleBest = packed.spheresFirst ? sphereBest : best;
    std::int32_t triangle = -1;
    if (!packed.blocks.empty()) {
        const simd::WideRay ray{origin.x, origin.y, origin.z, direction.x, direction.y, direction.z};
        triangle = gKernel(packed.blocks.data(), std::int32_t(packed.blocks.size()), ray, best, triangleBest);
    }

    if (sphere >= 0 &&
        (triangle < 0 || sphereBest < triangleBest ||
         (sphereBest == triangleBest && packed.sphereOrder[sphere] < packed.triangleOrder[triangle])))
        return {Winner::SPHERE, sphere, sphereBest};
    if (triangle >= 0) return {Winner::TRIANGLE, triangle, triangleBest};
    return {};
}

// FindNearest's outputs for the winner, written only now that it is known.
float WriteOutputs(const PackedObjects& packed, const Winner& winner, float best, Vec4& normalOut, Vec4& hitOut,
                   const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction) {
    if (winner.kind == Winner::SPHERE) {
        const Sphere& object = *packed.spheres[winner.index];
        IntersectSphere(object, normalOut, hitOut, origin, direction);
        objectOut = &object;
        return winner.t;
    }
    if (winner.kind == Winner::TRIANGLE) {
        const Triangle& object = *packed.triangles[winner.index];
        const double t = winner.t;
        hitOut = {float(origin.x + t * direction.x), float(origin.y + t * direction.y),
                  float(origin.z + t * direction.z), float(origin.w + t * direction.w)};
        normalOut = object.normal;
        objectOut = &object;
        return winner.t;
    }
    return best;
}

float Search(const PackedObjects& packed, float best, Vec4& normalOut, Vec4& hitOut, const SceneObject*& objectOut,
             const Vec4& origin, const Vec4& direction) {
    return WriteOutputs(packed, FindWinner(packed, best, origin, direction), best, normalOut, hitOut, objectOut,
                        origin, direction);
}

bool Current(const PackedObjects* packed, const ObjectList& list) {
    return packed && packed->items == list.items && packed->count == list.count;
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
                                 float reach, float& best) {
    return NearestTriangleSse2(blocks, blockCount, ray, reach, best);  // never selected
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
    const ObjectList* lists[] = {&list};
    Pack(*packed, lists, 1);
    packed->items = list.items;
    packed->count = list.count;
    return packed;
}

void FreePackedObjects(PackedObjects* packed) { delete packed; }

float FindNearestFast(const ObjectList& list, float best, Vec4& normalOut, Vec4& hitOut,
                      const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction) {
    if (!Current(list.packed, list)) return FindNearest(list, best, normalOut, hitOut, objectOut, origin, direction);
    return Search(*list.packed, best, normalOut, hitOut, objectOut, origin, direction);
}

namespace {

// The packing of the last sequence of lists searched, rebuilt when any list
// is not the one it was made from (lists are built once, so in practice
// once). Null when some list cannot be packed.
const PackedObjects* CombinedPacking(const ObjectList* const* lists, int listCount) {
    static constexpr int MAX_LISTS = 8;
    static PackedObjects combined;
    static int combinedCount = -1;
    static const PackedObjects* parts[MAX_LISTS];
    static std::uint64_t serials[MAX_LISTS];

    bool current = listCount == combinedCount && listCount <= MAX_LISTS;
    for (int l = 0; current && l < listCount; ++l)
        current = lists[l]->packed == parts[l] && Current(parts[l], *lists[l]) && parts[l]->serial == serials[l];
    if (current) return &combined;
    bool packable = listCount <= MAX_LISTS;
    for (int l = 0; packable && l < listCount; ++l) packable = Current(lists[l]->packed, *lists[l]);
    if (!packable) return nullptr;
    combined = PackedObjects{};
    Pack(combined, lists, listCount);
    combinedCount = listCount;
    for (int l = 0; l < listCount; ++l) {
        parts[l] = lists[l]->packed;
        serials[l] = parts[l]->serial;
    }
    return &combined;
}

float ListByList(const ObjectList* const* lists, int listCount, float best, Vec4& normalOut, Vec4& hitOut,
                 const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction) {
    for (int l = 0; l < listCount; ++l)
        best = FindNearestFast(*lists[l], best, normalOut, hitOut, objectOut, origin, direction);
    return best;
}

// Winners by direction, for one packing, one origin and one incoming best.
// Open addressing with linear probing; it stops taking entries when three
// quarters full, so a probe always ends at an empty slot.
class WinnerMemo {
public:
    static constexpr int SLOT_BITS = 17;  // 4 MB: room for the camera's ~73k directions
    static constexpr std::uint32_t SLOTS = 1u << SLOT_BITS;

    // Forgets everything unless the context is the one remembered. False
    // when there is no memory for the table (every ray is then searched).
    bool Use(std::uint64_t serial, const Vec4& origin, float best) {
        const Context context{serial, Bits(origin), std::bit_cast<std::uint32_t>(best)};
        if (!slots_) {
            slots_.reset(NewSlots());
            if (!slots_) return false;
            used_ = SLOTS;  // fresh memory: cleared in full below
        }
        if (context == context_) return true;
        Clear();
        context_ = context;
        return true;
    }

    const Winner* Find(const Vec4& direction, std::uint32_t& slot) const {
        const Key key = Bits(direction);
        for (slot = Hash(key);; slot = (slot + 1) & (SLOTS - 1)) {
            const Slot& s = slots_[slot];
            if (!s.full) return nullptr;
            if (s.key == key) return &s.winner;
        }
    }

    // slot: where Find ended for this direction.
    void Add(const Vec4& direction, std::uint32_t slot, const Winner& winner) {
        if (used_ >= SLOTS / 4 * 3) return;
        slots_[slot] = {Bits(direction), true, winner};
        if (used_ < FEW) filled_[used_] = slot;
        ++used_;
    }

private:
    using Key = std::array<std::uint32_t, 4>;
    struct Slot {
        Key key{};
        bool full = false;
        Winner winner;
    };
    struct Context {
        std::uint64_t serial = 0;
        Key origin{};
        std::uint32_t best = 0;
        bool operator==(const Context&) const = default;
    };

    // Random probes over megabytes: on large pages where the system offers
    // them, so that a lookup costs one cache miss and not a page walk besides.
    static Slot* NewSlots() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;
        constexpr std::size_t bytes = sizeof(Slot) * SLOTS;
        static_assert(bytes % LARGE_PAGE == 0);
        if (void* memory = std::aligned_alloc(LARGE_PAGE, bytes)) {
            madvise(memory, bytes, MADV_HUGEPAGE);
            return static_cast<Slot*>(memory);
        }
#endif
        return static_cast<Slot*>(std::malloc(sizeof(Slot) * SLOTS));
    }
    struct FreeSlots {
        void operator()(Slot* slots) const { std::free(slots); }
    };

    // A change of context empties only the slots it filled when they are few,
    // so that searches from ever new origins (as in tests) stay cheap.
    static constexpr std::uint32_t FEW = 64;
    void Clear() {
        if (used_ <= FEW) {
            for (std::uint32_t i = 0; i < used_; ++i) slots_[filled_[i]] = Slot{};
        } else {
            std::fill_n(slots_.get(), SLOTS, Slot{});
        }
        used_ = 0;
    }

    static Key Bits(const Vec4& v) { return std::bit_cast<Key>(v); }
    static std::uint32_t Hash(const Key& k) {
        const std::uint64_t h = (k[0] * 0x9E3779B97F4A7C15ull) ^ (k[1] * 0xC2B2AE3D27D4EB4Full) ^
                                (k[2] * 0x165667B19E3779F9ull) ^ (k[3] * 0xD6E8FEB86659FD93ull);
        return std::uint32_t((h ^ (h >> 29)) * 0x94D049BB133111EBull >> (64 - SLOT_BITS));
    }

    std::unique_ptr<Slot[], FreeSlots> slots_;
    std::uint32_t used_ = 0;
    std::uint32_t filled_[FEW];
    Context context_;
};

}  // namespace

float FindNearestInLists(const ObjectList* const* lists, int listCount, float best, Vec4& normalOut, Vec4& hitOut,
                         const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction) {
    const PackedObjects* packed = CombinedPacking(lists, listCount);
    if (!packed) return ListByList(lists, listCount, best, normalOut, hitOut, objectOut, origin, direction);
    return Search(*packed, best, normalOut, hitOut, objectOut, origin, direction);
}

float FindNearestInListsRemembered(const ObjectList* const* lists, int listCount, float best, Vec4& normalOut,
                                   Vec4& hitOut, const SceneObject*& objectOut, const Vec4& origin,
                                   const Vec4& direction) {
    static WinnerMemo memo;
    const PackedObjects* packed = CombinedPacking(lists, listCount);
    if (!packed) return ListByList(lists, listCount, best, normalOut, hitOut, objectOut, origin, direction);
    if (!memo.Use(packed->serial, origin, best)) return Search(*packed, best, normalOut, hitOut, objectOut, origin, direction);
    std::uint32_t slot;
    Winner winner;
    if (const Winner* known = memo.Find(direction, slot)) {
        winner = *known;
    } else {
        winner = FindWinner(*packed, best, origin, direction);
        memo.Add(direction, slot, winner);
    }
    return WriteOutputs(*packed, winner, best, normalOut, hitOut, objectOut, origin, direction);
}

}  // namespace vesk
