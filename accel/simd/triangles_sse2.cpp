// The triangle kernel at the SSE2 baseline, which every x86-64 processor has;
// the choice between it and the AVX2 one is accel/simd/kernel_dispatch.cpp.
#include "accel/simd/triangle_kernel.h"

namespace vesk::simd {

VESK_KERNEL_ABI std::int32_t NearestTriangleSse2(const TriangleBlock* blocks, std::int32_t blockCount,
                                                 const WideRay& ray, float reach, float& best) {
    return NearestTriangle<Sse2>(blocks, blockCount, ray, reach, best);
}

}  // namespace vesk::simd
