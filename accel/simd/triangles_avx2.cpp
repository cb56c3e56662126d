// The triangle kernel four lanes wide. This file alone is compiled with
// -mavx2 (and -mno-fma, -ffp-contract=off: the lanes must round as the scalar
// code does); it is called only after HasAvx2Kernel.
#include "accel/simd/triangle_kernel.h"

#ifndef __AVX2__
#error "compile this file with -mavx2"
#endif
#ifdef __FMA__
#error "a fused multiply-add would change the picture: compile with -mno-fma"
#endif

namespace vesk::simd {

VESK_KERNEL_ABI std::int32_t NearestTriangleAvx2(const TriangleBlock* blocks, std::int32_t blockCount,
                                                 const WideRay& ray, float reach, float& best) {
    return NearestTriangle<Avx>(blocks, blockCount, ray, reach, best);
}

}  // namespace vesk::simd
