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
#elif defined(_WIN32)
#include <malloc.h>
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

// The triangles that can face a ray whose direction has the given signs
// (bit i set: component i has its sign bit set), packed on their own.
// n . d is a sum of products of floats, each exact in double; when no
// product can be negative, neither can the sum, and a triangle faces a ray
// only below -0.00001. So a triangle left out here never faces such a ray,
// and the scan never accepts it anyway: skipping it changes no answer. The
// lanes keep the list order, so ties still go to the earlier triangle.
struct DirectionOctant {
    std::vector<simd::TriangleBlock> blocks;
    std::vector<std::int32_t> lanes;  // the lane of the full packing, per lane here
};

}  // namespace

struct PackedObjects {
    std::uint64_t serial = 0;  // unique over the run, so a repacked list is never mistaken for the old one
    // The list as it was packed; one whose array has changed since is searched by FindNearest.
    SceneObject* const* items = nullptr;
    std::int32_t count = 0;

    std::vector<simd::TriangleBlock> blocks;
    std::vector<const Triangle*> triangles;  // per lane; null for padding
    std::vector<std::int32_t> triangleOrder;  // position in the searched sequence, for ties
    // In a closed room about half the triangles face away from any ray, and
    // never need their plane distance divided out.
    std::array<DirectionOctant, 8> octants;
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

// Whether some product n[i] * d[i] of the facing test can be negative for a
// direction in the octant. A NaN component never counts: it makes the test
// false on its own.
bool MayFace(const simd::TriangleBlock& block, int lane, int octant) {
    for (int i = 0; i < 3; ++i) {
        const double n = block.f[simd::NX + i][lane];
        if ((octant >> i & 1) ? n > 0.0 : n < 0.0) return true;
    }
    return false;
}

void PackOctant(PackedObjects& packed, int octant) {
    DirectionOctant& kept = packed.octants[octant];
    for (std::size_t lane = 0; lane < packed.triangles.size(); ++lane) {
        if (!packed.triangles[lane]) continue;
        const simd::TriangleBlock& from = packed.blocks[lane / simd::BLOCK_LANES];
        const int fromLane = int(lane % simd::BLOCK_LANES);
        if (!MayFace(from, fromLane, octant)) continue;
        const int to = int(kept.lanes.size() % simd::BLOCK_LANES);
        if (to == 0) {
            kept.blocks.emplace_back();
            for (auto& field : kept.blocks.back().f)
                for (double& value : field) value = 0.0;  // zero normal: never faces a ray
        }
        for (int f = 0; f < simd::FIELD_COUNT; ++f) kept.blocks.back().f[f][to] = from.f[f][fromLane];
        kept.lanes.push_back(std::int32_t(lane));
    }
}

int OctantOf(const Vec4& direction) {
    return int(std::bit_cast<std::uint32_t>(direction.x) >> 31 | std::bit_cast<std::uint32_t>(direction.y) >> 31 << 1 |
               std::bit_cast<std::uint32_t>(direction.z) >> 31 << 2);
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
    for (int octant = 0; octant < 8; ++octant) PackOctant(packed, octant);
}

// The nearest sphere hit in [0, best), the earlier on a tie: IntersectSphere's
// distance on two lanes at once. Returns its lane or -1.
[[gnu::always_inline]] inline std::int32_t NearestSphere(const PackedObjects& packed, const Vec4& origin, const Vec4& direction, float& best) {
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
[[gnu::always_inline]] inline Winner FindWinner(const PackedObjects& packed, float best, const Vec4& origin, const Vec4& direction) {
    float sphereBest = best;
    const std::int32_t sphere =
        packed.spherePairs.empty() ? -1 : NearestSphere(packed, origin, direction, sphereBest);

    // With the spheres ahead in the order, a triangle must be strictly nearer
    // than the sphere hit to win, so the sphere's distance bounds the scan.
    float triangleBest = packed.spheresFirst ? sphereBest : best;
    std::int32_t triangle = -1;
    const DirectionOctant& octant = packed.octants[OctantOf(direction)];
    if (!octant.blocks.empty()) {
        const simd::WideRay ray{origin.x, origin.y, origin.z, direction.x, direction.y, direction.z};
        const std::int32_t lane =
            gKernel(octant.blocks.data(), std::int32_t(octant.blocks.size()), ray, best, triangleBest);
        if (lane >= 0) triangle = octant.lanes[lane];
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

// Winners by direction, for one packing, one origin and one incoming best,
// in buckets chosen by the caller's hint. The camera's rays through one
// pixel take only a handful of directions, and pixels are traced in order,
// so with the pixel as the hint the buckets are read one after another
// (the processor fetches them ahead) instead of at random. The hint only
// places an entry: an answer is given only for the very same direction.
class WinnerMemo {
public:
    static constexpr std::uint32_t BUCKETS = 1u << 16;  // 8 MB: one per pixel
    static constexpr int WAYS = 5;

    // Forgets everything unless the context is the one remembered. False
    // when there is no memory for the table (every ray is then searched).
    bool Use(std::uint64_t serial, const Vec4& origin, float best) {
        const Context context{serial, Bits(origin), std::bit_cast<std::uint32_t>(best)};
        if (!buckets_) {
            buckets_.reset(NewBuckets());
            if (!buckets_) return false;
            touched_ = BUCKETS;  // fresh memory: cleared in full below
        }
        if (context == context_) return true;
        Clear();
        context_ = context;
        return true;
    }

    // Sets way to where the direction would go, or to -1 when there is no room.
    bool Find(std::uint32_t hint, const Vec4& direction, Winner& winner, int& way) const {
        const Bucket& bucket = buckets_[hint % BUCKETS];
        const Key key = Bits(direction);
        for (way = 0; way < WAYS; ++way) {
            if (bucket.code[way] == EMPTY) return false;
            if (bucket.keys[way] == key) {
                winner = Decode(bucket.code[way], bucket.t[way]);
                return true;
            }
        }
        way = -1;
        return false;
    }

    void Add(std::uint32_t hint, int way, const Vec4& direction, const Winner& winner) {
        if (way < 0 || (winner.kind != Winner::NONE && winner.index >= MAX_INDEX)) return;
        Bucket& bucket = buckets_[hint % BUCKETS];
        if (way == 0 && touched_ < FEW) touchedBuckets_[touched_] = hint % BUCKETS;
        if (way == 0) ++touched_;
        bucket.keys[way] = Bits(direction);
        bucket.t[way] = winner.t;
        bucket.code[way] = Encode(winner);
    }

private:
    using Key = std::array<std::uint32_t, 4>;
    // code: EMPTY, NOTHING (no hit), or 2 + 2 * index + (1 for a triangle).
    static constexpr std::uint16_t EMPTY = 0, NOTHING = 1;
    static constexpr std::int32_t MAX_INDEX = (0xFFFF - 2) / 2;
    struct alignas(128) Bucket {
        Key keys[WAYS];
        float t[WAYS];
        std::uint16_t code[WAYS];
    };
    static_assert(sizeof(Bucket) == 128);
    struct Context {
        std::uint64_t serial = 0;
        Key origin{};
        std::uint32_t best = 0;
        bool operator==(const Context&) const = default;
    };

    static std::uint16_t Encode(const Winner& w) {
        if (w.kind == Winner::NONE) return NOTHING;
        return std::uint16_t(2 + 2 * w.index + (w.kind == Winner::TRIANGLE ? 1 : 0));
    }
    static Winner Decode(std::uint16_t code, float t) {
        if (code == NOTHING) return {};
        return {code & 1 ? Winner::TRIANGLE : Winner::SPHERE, std::int32_t((code - 2) / 2), t};
    }

    // On large pages where the system offers them: 8 MB of 4 kB pages
    // would cost a page walk every few rays.
    static Bucket* NewBuckets() {
        constexpr std::size_t bytes = sizeof(Bucket) * BUCKETS;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;
        static_assert(bytes % LARGE_PAGE == 0);
        if (void* memory = std::aligned_alloc(LARGE_PAGE, bytes)) {
            madvise(memory, bytes, MADV_HUGEPAGE);
            return static_cast<Bucket*>(memory);
        }
        return nullptr;
#elif defined(_WIN32)
        return static_cast<Bucket*>(_aligned_malloc(bytes, alignof(Bucket)));
#else
        return static_cast<Bucket*>(std::aligned_alloc(alignof(Bucket), bytes));
#endif
    }
    struct FreeBuckets {
        void operator()(Bucket* buckets) const {
#if defined(_WIN32)
            _aligned_free(buckets);
#else
            std::free(buckets);
#endif
        }
    };

    // A change of context empties only the buckets it filled when they are
    // few, so that searches from ever new origins (as in tests) stay cheap.
    static constexpr std::uint32_t FEW = 64;
    void Clear() {
        if (touched_ <= FEW) {
            for (std::uint32_t i = 0; i < touched_; ++i)
                std::fill_n(buckets_[touchedBuckets_[i]].code, WAYS, EMPTY);
        } else {
            for (std::uint32_t b = 0; b < BUCKETS; ++b) std::fill_n(buckets_[b].code, WAYS, EMPTY);
        }
        touched_ = 0;
    }

    static Key Bits(const Vec4& v) { return std::bit_cast<Key>(v); }

    std::unique_ptr<Bucket[], FreeBuckets> buckets_;
    std::uint32_t touched_ = 0;  // buckets given a first entry since the last clear
    std::uint32_t touchedBuckets_[FEW];
    Context context_;
};

WinnerMemo gMemo;

}  // namespace

float FindNearestInLists(const ObjectList* const* lists, int listCount, float best, Vec4& normalOut, Vec4& hitOut,
                         const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction) {
    const PackedObjects* packed = CombinedPacking(lists, listCount);
    if (!packed) return ListByList(lists, listCount, best, normalOut, hitOut, objectOut, origin, direction);
    return Search(*packed, best, normalOut, hitOut, objectOut, origin, direction);
}

const PackedObjects* PackingOf(const ObjectList* const* lists, int listCount) {
    return CombinedPacking(lists, listCount);
}

float FindNearestInPacking(const PackedObjects& packed, float best, Vec4& normalOut, Vec4& hitOut,
                           const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction) {
    return Search(packed, best, normalOut, hitOut, objectOut, origin, direction);
}

std::uint64_t PackingSerial(const PackedObjects& packed) { return packed.serial; }

float FindNearestInListsRemembered(const ObjectList* const* lists, int listCount, float best, Vec4& normalOut,
                                   Vec4& hitOut, const SceneObject*& objectOut, const Vec4& origin,
                                   const Vec4& direction, std::uint32_t hint) {
    const PackedObjects* packed = CombinedPacking(lists, listCount);
    if (!packed) return ListByList(lists, listCount, best, normalOut, hitOut, objectOut, origin, direction);
    return FindNearestInPackingRemembered(*packed, best, normalOut, hitOut, objectOut, origin, direction, hint);
}

float FindNearestInPackingRemembered(const PackedObjects& packed, float best, Vec4& normalOut, Vec4& hitOut,
                                     const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction,
                                     std::uint32_t hint) {
    if (!gMemo.Use(packed.serial, origin, best))
        return Search(packed, best, normalOut, hitOut, objectOut, origin, direction);
    Winner winner;
    int way;
    if (!gMemo.Find(hint, direction, winner, way)) {
        winner = FindWinner(packed, best, origin, direction);
        gMemo.Add(hint, way, direction, winner);
    }
    return WriteOutputs(packed, winner, best, normalOut, hitOut, objectOut, origin, direction);
}

}  // namespace vesk
