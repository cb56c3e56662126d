// The nearest-triangle scan, written once over a lane type P (simd::Sse2 or
// simd::Avx) and instantiated per instruction set.
//
// Method: every lane runs exactly the operations of IntersectTriangle, in its
// order. First the plane distance t of all triangles of a run, P::WIDTH at a
// time; only a lane facing the ray with 0 <= t < best can be accepted. Then
// the groups are edge-tested nearest first, until no untested lane can beat
// the nearest hit found; the winner is the smallest (t, priority), which is
// what the scalar search's strict comparison in list order picks. In a room
// seen from inside the nearest plane is nearly always hit, and the packing
// puts triangles of parallel planes (a wall's two halves, a lamp under the
// ceiling) in one group, so most rays edge-test one group instead of every
// triangle. A run other than the first is searched only when the ray meets
// its box before that hit.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "scene/simd/pack.h"
#include "scene/simd/packed_triangles.h"

namespace vesk::simd {
namespace {

template <class P>
P Field(const TriangleBlock& block, TriangleField field, int offset) {
    return P::Load(&block.f[field][offset]);
}

// n . ((edge) x (p - corner)), the scalar test's order of products and sums.
template <class P>
P EdgeSide(P nx, P ny, P nz, P ex, P ey, P ez, P bx, P by, P bz) {
    const P cx = ey * bz - ez * by;
    const P cy = ez * bx - ex * bz;
    const P cz = ex * by - ey * bx;
    return nx * cx + ny * cy + nz * cz;
}

// Lanes whose hit point at distance t lies inside the triangle (a side of
// exactly 0, on an edge or a corner, is inside).
template <class P>
[[gnu::always_inline]] inline int Inside(const TriangleBlock& block, int offset, P t, const P (&o)[3],
                                        const P (&d)[3]) {
    const P zero = P::Splat(0.0);
    const P nx = Field<P>(block, NX, offset), ny = Field<P>(block, NY, offset), nz = Field<P>(block, NZ, offset);
    // The hit point as the scalar test stores it.
    const P px = ToFloat(o[0] + t * d[0]), py = ToFloat(o[1] + t * d[1]), pz = ToFloat(o[2] + t * d[2]);
    const P s0 = EdgeSide(nx, ny, nz, Field<P>(block, ABX, offset), Field<P>(block, ABY, offset),
                          Field<P>(block, ABZ, offset), px - Field<P>(block, AX, offset),
                          py - Field<P>(block, AY, offset), pz - Field<P>(block, AZ, offset));
    const P s1 = EdgeSide(nx, ny, nz, Field<P>(block, BCX, offset), Field<P>(block, BCY, offset),
                          Field<P>(block, BCZ, offset), px - Field<P>(block, BX, offset),
                          py - Field<P>(block, BY, offset), pz - Field<P>(block, BZ, offset));
    const P s2 = EdgeSide(nx, ny, nz, Field<P>(block, CAX, offset), Field<P>(block, CAY, offset),
                          Field<P>(block, CAZ, offset), px - Field<P>(block, CX, offset),
                          py - Field<P>(block, CY, offset), pz - Field<P>(block, CZ, offset));
    const typename P::Mask outside = P::Or(P::Or(Greater(s0, zero), Greater(s1, zero)), Greater(s2, zero));
    return ~P::Bits(outside) & ((1 << P::WIDTH) - 1);
}

// The smallest of the groups' distances and the first group holding it.
template <int GROUPS>
[[gnu::always_inline]] inline double NearestGroup(const double* nearest, int groups, int& at) {
    double t = nearest[0];
    at = 0;
#pragma GCC unroll 8
    for (int g = 1; g < (GROUPS ? GROUPS : groups); ++g) {
        const bool nearer = nearest[g] < t;
        t = nearer ? nearest[g] : t;
        at = nearer ? g : at;
    }
    return t;
}

// The nearest hit so far: found = -1 stands for whatever set the incoming
// best, which is earlier than every lane here.
struct Found {
    double t;
    std::int32_t lane = -1;
};

// GROUPS, when not 0, is laneCount / P::WIDTH known at compile time, so that
// the loops over the groups unroll for the common small runs.
template <class P, int GROUPS>
[[gnu::always_inline]] inline void NearestInRun(const TriangleBlock* blocks, const std::int32_t* priority, std::int32_t firstLane,
                  std::int32_t laneCount, const P (&o)[3], const P (&d)[3], float reach, Found& found) {
    constexpr int MAX_GROUPS = GROUPS ? GROUPS : MAX_RUN_LANES / P::WIDTH;
    const int groups = GROUPS ? GROUPS : laneCount / P::WIDTH;
    if (groups <= 0) return;
    const P infinity = P::Splat(HUGE_VAL);
    const P facingLimit = P::Splat(double(-0.00001f));  // TRIANGLE_FACING_EPSILON
    const P zero = P::Splat(0.0);
    const P limit = P::Splat(double(reach));

    // Plane distances; closed lanes hold infinity.
    P open[MAX_GROUPS];
#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g) {
        const int lane = firstLane + g * P::WIDTH;
        const TriangleBlock& block = blocks[lane / BLOCK_LANES];
        const int offset = lane % BLOCK_LANES;
        const P nx = Field<P>(block, NX, offset), ny = Field<P>(block, NY, offset), nz = Field<P>(block, NZ, offset);
        const P facingDot = nx * d[0] + ny * d[1] + nz * d[2];
        const P t = ToFloat((nx * (Field<P>(block, AX, offset) - o[0]) + ny * (Field<P>(block, AY, offset) - o[1]) +
                             nz * (Field<P>(block, AZ, offset) - o[2])) /
                            facingDot);
        const typename P::Mask accept =
            P::And(Less(facingDot, facingLimit), P::And(GreaterEqual(t, zero), Less(t, limit)));
        open[g] = Select(accept, t, infinity);
    }

    // Groups nearest first: edge-test the group holding the smallest open
    // distance (all its lanes at once), keep the nearest inside lane, stop when
    // every untested lane is farther. (distance, priority) is the scalar
    // search's order of preference.
    double foundT = found.t;
    std::int32_t foundLane = found.lane;
    double nearest[MAX_GROUPS];  // per group, its smallest open distance
#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g) nearest[g] = open[g].Smallest();
    int g;
    double t = NearestGroup<GROUPS>(nearest, groups, g);
    while (t < foundT || (t == foundT && foundLane >= 0)) {
        const int lane0 = firstLane + g * P::WIDTH;
        const P tested = open[g];
        nearest[g] = HUGE_VAL;
        // The next distance does not wait for the edge tests.
        t = NearestGroup<GROUPS>(nearest, groups, g);
        // Closed lanes are tested at 0 rather than infinity, to stay finite.
        const typename P::Mask live = Less(tested, infinity);
        int hits = P::Bits(live) &
                   Inside(blocks[lane0 / BLOCK_LANES], lane0 % BLOCK_LANES, Select(live, tested, zero), o, d);
        if (hits) {
            alignas(32) double distance[P::WIDTH];
            tested.Store(distance);
            do {
                const int lane = __builtin_ctz(unsigned(hits));
                hits &= hits - 1;
                if (distance[lane] < foundT ||
                    (distance[lane] == foundT && foundLane >= 0 && priority[lane0 + lane] < priority[foundLane])) {
                    foundT = distance[lane];
                    foundLane = lane0 + lane;
                }
            } while (hits);
        }
    }
    found.t = foundT;
    found.lane = foundLane;
}

// A run other than the first, when the ray may meet its box: the rarer
// case, so called rather than expanded in place.
template <class P>
[[gnu::noinline]] Found SearchLaterRun(const TriangleSet& set, const TriangleRun& run, const WideRay& ray,
                                       float reach, Found found) {
    const P o[3] = {P::Splat(ray.ox), P::Splat(ray.oy), P::Splat(ray.oz)};
    const P d[3] = {P::Splat(ray.dx), P::Splat(ray.dy), P::Splat(ray.dz)};
    const std::int32_t first = run.firstBlock * BLOCK_LANES;
    const std::int32_t count = run.blockCount * BLOCK_LANES;
    switch (count / P::WIDTH) {
        case 1: NearestInRun<P, 1>(set.blocks, set.priority, first, count, o, d, reach, found); break;
        case 2: NearestInRun<P, 2>(set.blocks, set.priority, first, count, o, d, reach, found); break;
        case 3: NearestInRun<P, 3>(set.blocks, set.priority, first, count, o, d, reach, found); break;
        case 4: NearestInRun<P, 4>(set.blocks, set.priority, first, count, o, d, reach, found); break;
        default: NearestInRun<P, 0>(set.blocks, set.priority, first, count, o, d, reach, found); break;
    }
    return found;
}

// False only when the ray provably stays out of the box up to distance
// bound (or behind its origin): x, y, z and a neutral fourth lane, in
// registers of P::WIDTH. A NaN (0 times an infinite reciprocal, a ray along
// a face of the box) never narrows the interval: a box's faces lie well
// outside every hit it holds.
template <class P>
[[gnu::always_inline]] inline bool MayEnter(const TriangleRun& run, const double (&origin)[4],
                                            const double (&reciprocal)[4], double bound) {
    P enter = P::Splat(-HUGE_VAL), leave = P::Splat(HUGE_VAL);
#pragma GCC unroll 2
    for (int i = 0; i < 4; i += P::WIDTH) {
        const P o = P::Load(&origin[i]), r = P::Load(&reciprocal[i]);
        const P a = (P::Load(&run.low[i]) - o) * r;
        const P b = (P::Load(&run.high[i]) - o) * r;
        const typename P::Mask ordered = Less(a, b);
        const P nearer = Select(ordered, a, b);
        const P farther = Select(ordered, b, a);
        enter = Select(Greater(nearer, enter), nearer, enter);
        leave = Select(Less(farther, leave), farther, leave);
    }
    const double in = enter.Largest(), out = leave.Smallest();
    return !(in > bound || out < 0.0 || in > out);
}

template <class P, int FIRST_GROUPS>
[[gnu::always_inline]] inline std::int32_t SearchRuns(const TriangleSet& set, const WideRay& ray, float reach, float& best) {
    Found found{best};
    {
        const P o[3] = {P::Splat(ray.ox), P::Splat(ray.oy), P::Splat(ray.oz)};
        const P d[3] = {P::Splat(ray.dx), P::Splat(ray.dy), P::Splat(ray.dz)};
        const TriangleRun& run = set.runs[0];
        NearestInRun<P, FIRST_GROUPS>(set.blocks, set.priority, run.firstBlock * BLOCK_LANES,
                                      run.blockCount * BLOCK_LANES, o, d, reach, found);
    }
    if (set.runCount > 1) {
        alignas(32) const double origin[4] = {ray.ox, ray.oy, ray.oz, 0.0};
        alignas(32) const double direction[4] = {ray.dx, ray.dy, ray.dz, 1.0};
        alignas(32) double reciprocal[4];
#pragma GCC unroll 2
        for (int i = 0; i < 4; i += P::WIDTH) (P::Splat(1.0) / P::Load(&direction[i])).Store(&reciprocal[i]);
        for (std::int32_t r = 1; r < set.runCount; ++r)
            if (MayEnter<P>(set.runs[r], origin, reciprocal, found.t))
                found = SearchLaterRun<P>(set, set.runs[r], ray, reach, found);
    }
    if (found.lane >= 0) best = float(found.t);
    return found.lane;
}

template <class P>
[[gnu::always_inline]] inline std::int32_t NearestTriangle(const TriangleSet& set, const WideRay& ray, float reach,
                                                           float& best) {
    if (set.runCount == 0) return -1;
    switch (set.runs[0].blockCount * BLOCK_LANES / P::WIDTH) {
        case 1: return SearchRuns<P, 1>(set, ray, reach, best);
        case 2: return SearchRuns<P, 2>(set, ray, reach, best);
        case 3: return SearchRuns<P, 3>(set, ray, reach, best);
        case 4: return SearchRuns<P, 4>(set, ray, reach, best);
        case 5: return SearchRuns<P, 5>(set, ray, reach, best);
        case 6: return SearchRuns<P, 6>(set, ray, reach, best);
        case 7: return SearchRuns<P, 7>(set, ray, reach, best);
        case 8: return SearchRuns<P, 8>(set, ray, reach, best);
        default: return SearchRuns<P, 0>(set, ray, reach, best);
    }
}

// The nearest sphere hit in [0, best), the earlier on a tie: IntersectSphere's
// distance on two lanes at once (in both instruction sets: the spheres are
// few). Returns its lane or -1.
[[gnu::always_inline]] inline std::int32_t NearestSphere(const SearchView& view, const Vec4& origin,
                                                         const Vec4& direction, float& best) {
    const Sse2 ox = Sse2::Splat(origin.x), oy = Sse2::Splat(origin.y), oz = Sse2::Splat(origin.z);
    const Sse2 dx = Sse2::Splat(direction.x), dy = Sse2::Splat(direction.y), dz = Sse2::Splat(direction.z);
    const Sse2 zero = Sse2::Splat(0.0);
    std::int32_t winner = -1;
    for (std::int32_t p = 0; p < view.spherePairCount; ++p) {
        const SpherePair& pair = view.spherePairs[p];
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
                winner = 2 * p + lane;
            }
        }
    }
    return winner;
}

inline int OctantOf(const Vec4& direction) {
    return int(std::bit_cast<std::uint32_t>(direction.x) >> 31 | std::bit_cast<std::uint32_t>(direction.y) >> 31 << 1 |
               std::bit_cast<std::uint32_t>(direction.z) >> 31 << 2);
}

template <class P>
Winner FindWinner(const SearchView& view, float best, const Vec4& origin, const Vec4& direction) {
    float sphereBest = best;
    const std::int32_t sphere = view.spherePairCount ? NearestSphere(view, origin, direction, sphereBest) : -1;

    // With the spheres ahead in the order, a triangle must be strictly nearer
    // than the sphere hit to win, so the sphere's distance bounds the scan.
    float triangleBest = view.spheresFirst ? sphereBest : best;
    std::int32_t triangle = -1;
    const int octant = OctantOf(direction);
    const TriangleSet& set = view.octants[octant];
    if (set.runCount) {
        const WideRay ray{origin.x, origin.y, origin.z, direction.x, direction.y, direction.z};
        const std::int32_t lane = NearestTriangle<P>(set, ray, best, triangleBest);
        if (lane >= 0) triangle = view.octantLanes[octant][lane];
    }

    if (sphere >= 0 &&
        (triangle < 0 || sphereBest < triangleBest ||
         (sphereBest == triangleBest && view.sphereOrder[sphere] < view.triangleOrder[triangle])))
        return {Winner::SPHERE, sphere, sphereBest};
    if (triangle >= 0) return {Winner::TRIANGLE, triangle, triangleBest};
    return {};
}

}  // namespace
}  // namespace vesk::simd
