// The triangles of one object list laid out for the SIMD kernels: structure
// of arrays in 32-byte aligned blocks of four, every value already widened to
// the double the scalar test would compute from the stored floats.
//
// Only what does not depend on the ray is kept (the normal, the corners and
// the three edge vectors, each a double difference of two floats, so exact
// as the scalar test forms it). Padding lanes have a zero normal, which the
// facing test rejects.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/math/vec4.h"

namespace vesk::simd {

inline constexpr int BLOCK_LANES = 4;  // a multiple of every kernel width

enum TriangleField : int {
    NX, NY, NZ,        // unit normal
    AX, AY, AZ,        // vertex0
    BX, BY, BZ,        // vertex1
    CX, CY, CZ,        // vertex2
    ABX, ABY, ABZ,     // vertex1 - vertex0
    BCX, BCY, BCZ,     // vertex2 - vertex1
    CAX, CAY, CAZ,     // vertex0 - vertex2
    FIELD_COUNT
};

struct alignas(32) TriangleBlock {
    double f[FIELD_COUNT][BLOCK_LANES];
};

// A ray with its x, y, z widened to double.
struct WideRay {
    double ox, oy, oz;
    double dx, dy, dz;
};

// A run of whole blocks searched together, with a box that holds every
// point at which one of its triangles can be hit (with room to spare for
// rounding). Only the first run of a search is entered unconditionally; the
// others are skipped when the ray cannot reach their box before the nearest
// hit found so far.
inline constexpr int MAX_RUN_LANES = 64;  // bounds what the kernel keeps on the stack
struct alignas(32) TriangleRun {
    // x, y, z, and a fourth lane that never narrows the box
    double low[4] = {0.0, 0.0, 0.0, -HUGE_VAL};
    double high[4] = {0.0, 0.0, 0.0, HUGE_VAL};
    std::int32_t firstBlock = 0;
    std::int32_t blockCount = 0;
};

// The triangles to search for one ray: blocks, runs of them, and per lane
// its priority on a tie (lower wins: the position in the searched sequence;
// padding lanes never hit, whatever theirs).
struct TriangleSet {
    const TriangleBlock* blocks = nullptr;
    const std::int32_t* priority = nullptr;
    const TriangleRun* runs = nullptr;
    std::int32_t runCount = 0;
};

// Spheres two at a time, in the order of the lists; padding lanes have a
// radius squared of minus infinity, so every ray misses them.
struct alignas(16) SpherePair {
    double cx[2], cy[2], cz[2], radiusSquared[2];
};

// Everything one search reads, as plain pointers into the packing, so that
// the code compiled for each instruction set touches nothing but this.
struct SearchView {
    const SpherePair* spherePairs = nullptr;
    std::int32_t spherePairCount = 0;
    bool spheresFirst = true;                     // every sphere comes before every triangle
    const std::int32_t* sphereOrder = nullptr;    // position in the searched sequence, per sphere lane
    const std::int32_t* triangleOrder = nullptr;  // the same per lane of the full packing
    TriangleSet octants[8];                       // by the signs of the direction
    const std::int32_t* octantLanes[8] = {};      // full-packing lane, per lane of an octant
};

// The entry FindNearest would accept last: a sphere or a triangle lane of
// the full packing and its distance, or neither.
struct Winner {
    enum Kind : std::int32_t { NONE, SPHERE, TRIANGLE } kind = NONE;
    std::int32_t index = -1;
    float t = 0.0f;
};

// FindNearest's choice over everything packed, as if the lists were one:
// the spheres two lanes at a time, then the triangles that can face the ray.
// Within the triangles, the lane of the triangle hit nearest below the
// bound, the one of lowest priority on a tie, wins.
using WinnerSearch = Winner (*)(const SearchView& view, float best, const Vec4& origin, const Vec4& direction);

Winner FindWinnerSse2(const SearchView& view, float best, const Vec4& origin, const Vec4& direction);
// Only to be called where the processor has AVX2 (see HasAvx2Kernel).
Winner FindWinnerAvx2(const SearchView& view, float best, const Vec4& origin, const Vec4& direction);

// True when the AVX2 kernel was compiled in and the processor and the
// operating system support it.
bool HasAvx2Kernel();

}  // namespace vesk::simd
