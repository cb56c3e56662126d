// How the triangles of all the lists, packed as one in list order
// (accel/scene_copy.h), are laid out for the SIMD kernels, and the kernels'
// signature. The layout: structure of arrays in 32-byte aligned blocks of
// four, every value already widened to the double the scalar test would
// compute from the stored floats.
//
// Only what does not depend on the ray is kept (the normal, the corners and
// the three edge vectors, each a double difference of two floats, so exact
// as the scalar test forms it). Padding lanes have a zero normal, which the
// facing test rejects.
#pragma once

#include <cstdint>

// The kernels keep a dozen vectors live, and under the Win64 convention
// xmm6-xmm15 are the callee's to save: each search paid ten saves and ten
// restores in the kernel on top of the caller's own. With the System V
// convention, where every vector register is the caller's, the callers' one
// set of saves covers it. The type of TriangleKernel carries it, so no call
// can miss it; natively it is the convention already. The same arithmetic.
#if defined(_WIN64) && defined(__x86_64__)
#define VESK_KERNEL_ABI __attribute__((sysv_abi))
#else
#define VESK_KERNEL_ABI
#endif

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

// Returns the lane (block * 4 + lane) of the first triangle hit nearest
// below best, lowering best to its distance; -1 and best unchanged when none
// is. reach >= best bounds the plane distances worth keeping; passing the
// incoming bound there, not a best found just before, lets that first part
// run before best is known.
using TriangleKernel = VESK_KERNEL_ABI std::int32_t (*)(const TriangleBlock* blocks, std::int32_t blockCount,
                                                        const WideRay& ray, float reach, float& best);

VESK_KERNEL_ABI std::int32_t NearestTriangleSse2(const TriangleBlock* blocks, std::int32_t blockCount,
                                                 const WideRay& ray, float reach, float& best);
// Only to be called where the processor has AVX2 (HasAvx2Kernel,
// accel/simd/kernel_dispatch.h).
VESK_KERNEL_ABI std::int32_t NearestTriangleAvx2(const TriangleBlock* blocks, std::int32_t blockCount,
                                                 const WideRay& ray, float reach, float& best);

}  // namespace vesk::simd
