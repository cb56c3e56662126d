// The nearest-triangle scan, written once over a lane type P (simd::Sse2 or
// simd::Avx) and instantiated per instruction set.
//
// Method: every lane runs exactly the operations of IntersectTriangle, in its
// order. First the plane distance t of all triangles, P::WIDTH at a time;
// only a lane facing the ray with 0 <= t < best can be accepted. Then the
// groups are edge-tested nearest first, until no untested lane can beat the
// nearest hit found; the winner is the smallest (t, list index), which is
// what the scalar search's strict comparison in list order picks. In a room
// seen from inside the nearest plane is nearly always hit, and the two
// triangles of a wall share a group, so most rays edge-test one group
// instead of every triangle.
#pragma once

#include <cmath>
#include <cstdint>

#include "accel/simd/lanes.h"
#include "accel/simd/triangle_layout.h"
#include "scene/objects.h"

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

// Of the lanes in `live`, those whose hit point at distance t lies inside the
// triangle (a side of exactly 0, on an edge or a corner, is inside). A lane
// is outside when any one side is positive, so once every live lane is
// outside by the sides so far, the others cannot change the answer and are
// not computed. The sides are taken in the order that settled groups soonest
// in the light estimator's passes (counted: the first corner's edge alone
// settles a group about one time in forty, the other two one in ten each,
// and those two together one in three).
template <class P>
[[gnu::always_inline]] inline int Inside(const TriangleBlock& block, int offset, P t, const P (&o)[3],
                                        const P (&d)[3], int live) {
    const P zero = P::Splat(0.0);
    const P nx = Field<P>(block, NX, offset), ny = Field<P>(block, NY, offset), nz = Field<P>(block, NZ, offset);
    // The hit point as the scalar test stores it.
    const P px = ToFloat(o[0] + t * d[0]), py = ToFloat(o[1] + t * d[1]), pz = ToFloat(o[2] + t * d[2]);
    const P s1 = EdgeSide(nx, ny, nz, Field<P>(block, BCX, offset), Field<P>(block, BCY, offset),
                          Field<P>(block, BCZ, offset), px - Field<P>(block, BX, offset),
                          py - Field<P>(block, BY, offset), pz - Field<P>(block, BZ, offset));
    live &= ~P::Bits(Greater(s1, zero));
    if (!live) return 0;
    const P s2 = EdgeSide(nx, ny, nz, Field<P>(block, CAX, offset), Field<P>(block, CAY, offset),
                          Field<P>(block, CAZ, offset), px - Field<P>(block, CX, offset),
                          py - Field<P>(block, CY, offset), pz - Field<P>(block, CZ, offset));
    live &= ~P::Bits(Greater(s2, zero));
    if (!live) return 0;
    const P s0 = EdgeSide(nx, ny, nz, Field<P>(block, ABX, offset), Field<P>(block, ABY, offset),
                          Field<P>(block, ABZ, offset), px - Field<P>(block, AX, offset),
                          py - Field<P>(block, AY, offset), pz - Field<P>(block, AZ, offset));
    return live & ~P::Bits(Greater(s0, zero));
}

// Groups of P::WIDTH lanes handled in one go; longer lists run in chunks,
// each handing its best to the next as FindNearest does between lists.
inline constexpr int MAX_CHUNK_LANES = 64;  // bounds the distances kept on the stack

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

// GROUPS, when not 0, is laneCount / P::WIDTH known at compile time, so that
// the loops over the groups unroll for the common small lists. blocks is the
// chunk's first, and the lane returned is the chunk's own (from 0), so that
// every block's place is known at compile time in the unrolled loop.
template <class P, int GROUPS>
std::int32_t NearestInChunk(const TriangleBlock* blocks, std::int32_t laneCount, const P (&o)[3], const P (&d)[3],
                            float reach, float& best) {
    constexpr int MAX_GROUPS = GROUPS ? GROUPS : MAX_CHUNK_LANES / P::WIDTH;
    const int groups = GROUPS ? GROUPS : laneCount / P::WIDTH;
    if (groups <= 0) return -1;  // never, as chunks are whole blocks; says so to the compiler
    const P infinity = P::Splat(HUGE_VAL);
    const P facingLimit = P::Splat(double(TRIANGLE_FACING_EPSILON));
    const P zero = P::Splat(0.0);
    const P limit = P::Splat(double(reach));

    // Plane distances; closed lanes hold infinity.
    P open[MAX_GROUPS];
#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g) {
        const int lane = g * P::WIDTH;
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
    // every untested lane is farther. Lanes are numbered in list order, so
    // (distance, lane) is the scalar search's order of preference; found = -1
    // stands for whatever set best, which is earlier than every lane here.
    double foundT = best;
    int found = -1;
    double nearest[MAX_GROUPS];  // per group, its smallest open distance
#pragma GCC unroll 8
    for (int g = 0; g < groups; ++g) nearest[g] = open[g].Smallest();
    int g;
    double t = NearestGroup<GROUPS>(nearest, groups, g);
    while (t < foundT || (t == foundT && found >= 0)) {
        const int lane0 = g * P::WIDTH;
        const P tested = open[g];
        nearest[g] = HUGE_VAL;
        // The next distance does not wait for the edge tests.
        t = NearestGroup<GROUPS>(nearest, groups, g);
        // Closed lanes are tested at 0 rather than infinity, to stay finite.
        const typename P::Mask live = Less(tested, infinity);
        int hits = Inside(blocks[lane0 / BLOCK_LANES], lane0 % BLOCK_LANES, Select(live, tested, zero), o, d,
                          P::Bits(live));
        if (hits) {
            alignas(32) double distance[P::WIDTH];
            tested.Store(distance);
            do {
                const int lane = __builtin_ctz(unsigned(hits));
                hits &= hits - 1;
                if (distance[lane] < foundT || (distance[lane] == foundT && found >= 0 && lane0 + lane < found)) {
                    foundT = distance[lane];
                    found = lane0 + lane;
                }
            } while (hits);
        }
    }
    if (found >= 0) best = float(foundT);
    return found;
}

// Inlined into each kernel entry, so that the whole scan has the entry's
// calling convention (see VESK_KERNEL_ABI).
template <class P>
[[gnu::always_inline]] inline std::int32_t NearestTriangle(const TriangleBlock* blocks, std::int32_t blockCount,
                                                           const WideRay& ray, float reach, float& best) {
    const P o[3] = {P::Splat(ray.ox), P::Splat(ray.oy), P::Splat(ray.oz)};
    const P d[3] = {P::Splat(ray.dx), P::Splat(ray.dy), P::Splat(ray.dz)};
    const std::int32_t lanes = blockCount * BLOCK_LANES;
    std::int32_t winner = -1;
    for (std::int32_t first = 0; first < lanes; first += MAX_CHUNK_LANES) {
        const std::int32_t count = lanes - first < MAX_CHUNK_LANES ? lanes - first : MAX_CHUNK_LANES;
        const TriangleBlock* chunk = blocks + first / BLOCK_LANES;
        std::int32_t lane;
        switch (count / P::WIDTH) {
            case 1: lane = NearestInChunk<P, 1>(chunk, count, o, d, reach, best); break;
            case 2: lane = NearestInChunk<P, 2>(chunk, count, o, d, reach, best); break;
            case 3: lane = NearestInChunk<P, 3>(chunk, count, o, d, reach, best); break;
            case 4: lane = NearestInChunk<P, 4>(chunk, count, o, d, reach, best); break;
            case 5: lane = NearestInChunk<P, 5>(chunk, count, o, d, reach, best); break;
            case 6: lane = NearestInChunk<P, 6>(chunk, count, o, d, reach, best); break;
            case 7: lane = NearestInChunk<P, 7>(chunk, count, o, d, reach, best); break;
            case 8: lane = NearestInChunk<P, 8>(chunk, count, o, d, reach, best); break;
            default: lane = NearestInChunk<P, 0>(chunk, count, o, d, reach, best); break;
        }
        if (lane >= 0) winner = first + lane;
    }
    return winner;
}

}  // namespace
}  // namespace vesk::simd
