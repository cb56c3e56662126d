// The nearest-triangle scan, written once over a lane type P (simd::Sse2 or
// simd::Avx) and instantiated per instruction set.
//
// Method: every lane runs exactly the operations of IntersectTriangle, in its
// order. First the plane distance t of all triangles, P::WIDTH at a time;
// only a lane facing the ray with 0 <= t < best can be accepted. Then the
// open lanes are taken nearest first: the edge tests run for the lanes at the
// smallest open t, and the first of them (in list order) that passes wins:
// it is the nearest hit, and the earliest of equal ones, which is what the
// scalar search's strict comparison in list order picks. Lanes that fail are
// closed and the next distance tried. In a room seen from inside the nearest
// plane is nearly always hit, so most rays run one round of edge tests
// instead of one per triangle.
#pragma once

#include <cmath>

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
int Inside(const TriangleBlock& block, int offset, P t, const P (&o)[3], const P (&d)[3]) {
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

// Groups of P::WIDTH lanes handled in one go; longer lists run in chunks,
// each handing its best to the next as FindNearest does between lists.
inline constexpr int MAX_CHUNK_LANES = 64;

template <class P>
std::int32_t NearestInChunk(const TriangleBlock* blocks, std::int32_t firstLane, std::int32_t laneCount,
                            const P (&o)[3], const P (&d)[3], float& best) {
    constexpr int MAX_GROUPS = MAX_CHUNK_LANES / P::WIDTH;
    const int groups = laneCount / P::WIDTH;
    const P infinity = P::Splat(HUGE_VAL);
    const P facingLimit = P::Splat(double(-0.00001f));  // TRIANGLE_FACING_EPSILON
    const P zero = P::Splat(0.0);
    const P limit = P::Splat(double(best));

    // Plane distances; closed lanes hold infinity.
    P open[MAX_GROUPS];
    P nearest = infinity;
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
        nearest = Min(nearest, open[g]);
    }

    // Nearest open distance first; the first lane there that is inside wins.
    for (;;) {
        const double t = nearest.Smallest();
        if (t == HUGE_VAL) return -1;
        const P at = P::Splat(t);
        nearest = infinity;
        for (int g = 0; g < groups; ++g) {
            const typename P::Mask here = Equal(open[g], at);
            const int tried = P::Bits(here);
            if (tried) {
                const int lane = firstLane + g * P::WIDTH;
                const int hits = tried & Inside(blocks[lane / BLOCK_LANES], lane % BLOCK_LANES, at, o, d);
                if (hits) {
                    best = float(t);
                    return lane + __builtin_ctz(unsigned(hits));
                }
                open[g] = Select(here, infinity, open[g]);
            }
            nearest = Min(nearest, open[g]);
        }
    }
}

template <class P>
std::int32_t NearestTriangle(const TriangleBlock* blocks, std::int32_t blockCount, const WideRay& ray, float& best) {
    const P o[3] = {P::Splat(ray.ox), P::Splat(ray.oy), P::Splat(ray.oz)};
    const P d[3] = {P::Splat(ray.dx), P::Splat(ray.dy), P::Splat(ray.dz)};
    const std::int32_t lanes = blockCount * BLOCK_LANES;
    std::int32_t winner = -1;
    for (std::int32_t first = 0; first < lanes; first += MAX_CHUNK_LANES) {
        const std::int32_t count = lanes - first < MAX_CHUNK_LANES ? lanes - first : MAX_CHUNK_LANES;
        const std::int32_t lane = NearestInChunk<P>(blocks, first, count, o, d, best);
        if (lane >= 0) winner = lane;
    }
    return winner;
}

}  // namespace
}  // namespace vesk::simd
