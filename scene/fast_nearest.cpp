#include "scene/fast_nearest.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <emmintrin.h>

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

using simd::SpherePair;
using simd::Winner;

std::uint64_t gPackSerial = 0;

// The triangles that can face a ray whose direction has the given signs
// (bit i set: component i has its sign bit set), packed on their own.
// n . d is a sum of products of floats, each exact in double; when no
// product can be negative, neither can the sum, and a triangle faces a ray
// only below -0.00001. So a triangle left out here never faces such a ray,
// and the scan never accepts it anyway: skipping it changes no answer. Each
// list's triangles form runs of their own (see simd::TriangleRun), and a
// lane's priority is its lane in the full packing, which follows the order
// of the lists, so ties still go to the earlier triangle.
struct DirectionOctant {
    std::vector<simd::TriangleBlock> blocks;
    std::vector<std::int32_t> lanes;  // the lane of the full packing, per lane here; INT32_MAX for padding
    std::vector<simd::TriangleRun> runs;
};

}  // namespace

struct PackedObjects {
    PackedObjects() = default;
    PackedObjects(const PackedObjects&) = delete;  // the view points into the vectors
    PackedObjects& operator=(const PackedObjects&) = delete;
    PackedObjects& operator=(PackedObjects&&) = default;

    std::uint64_t serial = 0;  // unique over the run, so a repacked list is never mistaken for the old one
    // The list as it was packed; one whose array has changed since is searched by FindNearest.
    SceneObject* const* items = nullptr;
    std::int32_t count = 0;

    std::vector<simd::TriangleBlock> blocks;
    std::vector<const Triangle*> triangles;  // per lane; null for padding
    std::vector<std::int32_t> triangleOrder;  // position in the searched sequence, for ties
    std::vector<std::int32_t> triangleList;   // which of the packed lists, per lane
    // In a closed room about half the triangles face away from any ray, and
    // never need their plane distance divided out.
    std::array<DirectionOctant, 8> octants;
    std::vector<SpherePair> spherePairs;
    std::vector<const Sphere*> spheres;       // per lane; null for padding
    std::vector<std::int32_t> sphereOrder;
    bool spheresFirst = true;  // every sphere comes before every triangle
    simd::SearchView view;     // all of the above a search reads, made last
};

namespace {

simd::WinnerSearch ChooseKernel(TriangleKernelChoice choice) {
    if (choice == TriangleKernelChoice::Sse2) return simd::FindWinnerSse2;
    if (choice == TriangleKernelChoice::Avx2) return simd::HasAvx2Kernel() ? simd::FindWinnerAvx2 : nullptr;
    return simd::HasAvx2Kernel() ? simd::FindWinnerAvx2 : simd::FindWinnerSse2;
}

simd::WinnerSearch gFindWinner = ChooseKernel(TriangleKernelChoice::Automatic);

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

void AddTriangle(PackedObjects& packed, const Triangle& triangle, std::int32_t order, std::int32_t list) {
    const int lane = int(packed.triangles.size() % simd::BLOCK_LANES);
    if (lane == 0) {
        packed.blocks.emplace_back();
        for (auto& field : packed.blocks.back().f)
            for (double& value : field) value = 0.0;  // zero normal: never faces a ray
    }
    PackTriangle(packed.blocks.back(), lane, triangle);
    packed.triangles.push_back(&triangle);
    packed.triangleOrder.push_back(order);
    packed.triangleList.push_back(list);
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

// Triangles whose planes are parallel, or nearly, tend to be crossed one
// after the other (a lamp just under the ceiling, the two halves of a wall),
// so they share a group: then the nearer plane's miss and the farther one's
// hit are settled by one edge test. Returns the full-packing lanes in the
// order they are to be laid out, blocks of BLOCK_LANES, -1 for padding;
// pairs stay within one half of a block, the two-lane kernel's group.
std::vector<std::int32_t> LayOut(const PackedObjects& packed, const std::vector<std::int32_t>& lanes) {
    using simd::BLOCK_LANES;
    auto key = [&](std::int32_t lane) {
        const simd::TriangleBlock& block = packed.blocks[lane / BLOCK_LANES];
        std::array<long, 3> k{};
        for (int i = 0; i < 3; ++i) k[i] = std::lround(block.f[simd::NX + i][lane % BLOCK_LANES] * 4.0);
        return k;
    };
    std::vector<std::vector<std::int32_t>> clusters;
    std::vector<std::array<long, 3>> keys;
    for (const std::int32_t lane : lanes) {
        const auto k = key(lane);
        const auto at = std::find(keys.begin(), keys.end(), k);
        if (at == keys.end()) {
            keys.push_back(k);
            clusters.push_back({lane});
        } else {
            clusters[std::size_t(at - keys.begin())].push_back(lane);
        }
    }
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });

    std::vector<std::array<std::int32_t, BLOCK_LANES>> blocks;
    std::vector<int> used;
    auto place = [&](const std::int32_t* lane, int count) {
        std::size_t b = 0;
        for (; b < blocks.size(); ++b)
            if (BLOCK_LANES - used[b] >= count && (count != 2 || used[b] % 2 == 0)) break;
        if (b == blocks.size()) {
            blocks.push_back({-1, -1, -1, -1});
            used.push_back(0);
        }
        for (int i = 0; i < count; ++i) blocks[b][std::size_t(used[b]++)] = lane[i];
    };
    for (const auto& cluster : clusters) {
        const int size = int(cluster.size());
        int at = 0;
        for (; size - at >= BLOCK_LANES; at += BLOCK_LANES) place(&cluster[std::size_t(at)], BLOCK_LANES);
        if (at < size) place(&cluster[std::size_t(at)], size - at);
    }
    std::vector<std::int32_t> order;
    for (const auto& block : blocks) order.insert(order.end(), block.begin(), block.end());
    return order;
}

// A box holding the triangles' corners, widened well beyond what rounding
// can move an accepted hit point: the hit point is stored as floats, and
// the edge tests' doubles err by far less than a float's step.
void BoundRun(simd::TriangleRun& run, const PackedObjects& packed, const std::vector<std::int32_t>& lanes) {
    for (int i = 0; i < 3; ++i) {
        run.low[i] = HUGE_VAL;
        run.high[i] = -HUGE_VAL;
    }
    for (const std::int32_t lane : lanes) {
        const simd::TriangleBlock& block = packed.blocks[lane / simd::BLOCK_LANES];
        const int at = lane % simd::BLOCK_LANES;
        for (int corner = 0; corner < 3; ++corner) {
            for (int i = 0; i < 3; ++i) {
                const double value = block.f[simd::AX + 3 * corner + i][at];
                run.low[i] = std::min(run.low[i], value);
                run.high[i] = std::max(run.high[i], value);
            }
        }
    }
    double scale = 1.0;
    for (int i = 0; i < 3; ++i) scale = std::max({scale, std::fabs(run.low[i]), std::fabs(run.high[i])});
    const double margin = std::ldexp(scale, -12);
    for (int i = 0; i < 3; ++i) {
        run.low[i] -= margin;
        run.high[i] += margin;
    }
}

double Extent(const simd::TriangleRun& run) {
    return (run.high[0] - run.low[0]) + (run.high[1] - run.low[1]) + (run.high[2] - run.low[2]);
}

void PackOctant(PackedObjects& packed, int octant) {
    DirectionOctant& kept = packed.octants[octant];
    // The facing lanes of each list, in pieces small enough that their
    // layout, at most a third larger, fits a run.
    constexpr std::size_t MAX_PIECE_LANES = simd::MAX_RUN_LANES / 2;
    std::vector<std::vector<std::int32_t>> pieces;
    std::int32_t pieceList = -1;
    for (std::size_t lane = 0; lane < packed.triangles.size(); ++lane) {
        if (!packed.triangles[lane]) continue;
        if (!MayFace(packed.blocks[lane / simd::BLOCK_LANES], int(lane % simd::BLOCK_LANES), octant)) continue;
        if (pieces.empty() || packed.triangleList[lane] != pieceList ||
            pieces.back().size() == MAX_PIECE_LANES) {
            pieces.emplace_back();
            pieceList = packed.triangleList[lane];
        }
        pieces.back().push_back(std::int32_t(lane));
    }
    for (const auto& piece : pieces) {
        simd::TriangleRun run;
        run.firstBlock = std::int32_t(kept.blocks.size());
        BoundRun(run, packed, piece);
        const std::vector<std::int32_t> order = LayOut(packed, piece);
        for (std::size_t to = 0; to < order.size(); ++to) {
            if (to % simd::BLOCK_LANES == 0) {
                kept.blocks.emplace_back();
                for (auto& field : kept.blocks.back().f)
                    for (double& value : field) value = 0.0;  // zero normal: never faces a ray
            }
            const std::int32_t lane = order[to];
            kept.lanes.push_back(lane >= 0 ? lane : INT32_MAX);
            if (lane < 0) continue;
            const simd::TriangleBlock& from = packed.blocks[std::size_t(lane) / simd::BLOCK_LANES];
            for (int f = 0; f < simd::FIELD_COUNT; ++f)
                kept.blocks.back().f[f][to % simd::BLOCK_LANES] = from.f[f][lane % simd::BLOCK_LANES];
        }
        run.blockCount = std::int32_t(kept.blocks.size()) - run.firstBlock;
        kept.runs.push_back(run);
    }
    // The run likeliest to hold the hit first (the largest box: in a room,
    // the room), so that the others' boxes are tested against a near bound.
    std::stable_sort(kept.runs.begin(), kept.runs.end(),
                     [](const simd::TriangleRun& a, const simd::TriangleRun& b) { return Extent(a) > Extent(b); });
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
                AddTriangle(packed, *static_cast<const Triangle*>(object), order, l);
        }
    }
    packed.triangles.resize(packed.blocks.size() * simd::BLOCK_LANES, nullptr);
    packed.spheres.resize(packed.spherePairs.size() * 2, nullptr);
    for (int octant = 0; octant < 8; ++octant) PackOctant(packed, octant);

    simd::SearchView& view = packed.view;
    view.spherePairs = packed.spherePairs.data();
    view.spherePairCount = std::int32_t(packed.spherePairs.size());
    view.spheresFirst = packed.spheresFirst;
    view.sphereOrder = packed.sphereOrder.data();
    view.triangleOrder = packed.triangleOrder.data();
    for (int octant = 0; octant < 8; ++octant) {
        const DirectionOctant& kept = packed.octants[octant];
        view.octants[octant] = {kept.blocks.data(), kept.lanes.data(), kept.runs.data(),
                                std::int32_t(kept.runs.size())};
        view.octantLanes[octant] = kept.lanes.data();
    }
}

[[gnu::always_inline]] inline Winner FindWinner(const PackedObjects& packed, float best, const Vec4& origin,
                                               const Vec4& direction) {
    return gFindWinner(packed.view, best, origin, direction);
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
Winner FindWinnerAvx2(const SearchView& view, float best, const Vec4& origin, const Vec4& direction) {
    return FindWinnerSse2(view, best, origin, direction);  // never selected
}
#endif

}  // namespace simd

bool SelectTriangleKernel(TriangleKernelChoice choice) {
    const simd::WinnerSearch search = ChooseKernel(choice);
    if (!search) return false;
    gFindWinner = search;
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
// once). Null when some list cannot be packed. It is asked for once per
// path, so the usual answer (nothing was packed since, and every list still
// has the array and packing it had) is checked without a branch per list.
constexpr int MAX_COMBINED_LISTS = 8;
PackedObjects gCombined;
struct CombinedSource {
    int count = -1;
    std::uint64_t packSerial = 0;  // gPackSerial when last found current
    const PackedObjects* parts[MAX_COMBINED_LISTS];
    SceneObject* const* items[MAX_COMBINED_LISTS];
    std::int32_t counts[MAX_COMBINED_LISTS];
    std::uint64_t serials[MAX_COMBINED_LISTS];
} gCombinedSource;

[[gnu::noinline]] const PackedObjects* RecheckCombinedPacking(const ObjectList* const* lists, int listCount) {
    CombinedSource& made = gCombinedSource;
    bool current = listCount == made.count && listCount <= MAX_COMBINED_LISTS;
    for (int l = 0; current && l < listCount; ++l)
        current = lists[l]->packed == made.parts[l] && Current(made.parts[l], *lists[l]) &&
                  made.parts[l]->serial == made.serials[l];
    if (!current) {
        bool packable = listCount <= MAX_COMBINED_LISTS;
        for (int l = 0; packable && l < listCount; ++l) packable = Current(lists[l]->packed, *lists[l]);
        if (!packable) return nullptr;
        gCombined = PackedObjects{};
        Pack(gCombined, lists, listCount);
        made.count = listCount;
        for (int l = 0; l < listCount; ++l) {
            made.parts[l] = lists[l]->packed;
            made.serials[l] = made.parts[l]->serial;
        }
    }
    for (int l = 0; l < listCount; ++l) {
        made.items[l] = lists[l]->items;
        made.counts[l] = lists[l]->count;
    }
    made.packSerial = gPackSerial;
    return &gCombined;
}

const PackedObjects* CombinedPacking(const ObjectList* const* lists, int listCount) {
    const CombinedSource& made = gCombinedSource;
    if (listCount == made.count && gPackSerial == made.packSerial) {
        // With no packing made since, a list whose packing pointer is the
        // same still holds that very packing, of the same array.
        bool same = true;
        for (int l = 0; l < listCount; ++l)
            same &= (lists[l]->packed == made.parts[l]) & (lists[l]->items == made.items[l]) &
                    (lists[l]->count == made.counts[l]);
        if (same) return &gCombined;
    }
    return RecheckCombinedPacking(lists, listCount);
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
        if (Same(context, context_)) return true;
        Clear();
        context_ = context;
        return true;
    }

    // Sets way to where the direction would go, or to -1 when there is no room.
    bool Find(std::uint32_t hint, const Vec4& direction, Winner& winner, int& way) const {
        const Bucket& bucket = buckets_[hint % BUCKETS];
        const __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&direction));
        for (way = 0; way < WAYS; ++way) {
            if (bucket.code[way] == EMPTY) return false;
            const __m128i stored = _mm_load_si128(reinterpret_cast<const __m128i*>(&bucket.keys[way]));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(stored, key)) == 0xFFFF) {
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
    // Context equality without a branch per member: it is asked once a ray.
    static bool Same(const Context& a, const Context& b) {
        const __m128i origins = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.origin.data())),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.origin.data())));
        return ((a.serial ^ b.serial) | (a.best ^ b.best) | unsigned(_mm_movemask_epi8(origins) ^ 0xFFFF)) == 0;
    }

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
