// Compiled for the SSE2 baseline, like every file but the AVX2 kernel's: the
// question whether the processor has AVX2 must be asked without it.
#include "accel/simd/kernel_dispatch.h"

namespace vesk::simd {

bool HasAvx2Kernel() {
#ifdef VESK_AVX2_KERNEL
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

#ifndef VESK_AVX2_KERNEL
VESK_KERNEL_ABI std::int32_t NearestTriangleAvx2(const TriangleBlock* blocks, std::int32_t blockCount,
                                                 const WideRay& ray, float reach, float& best) {
    return NearestTriangleSse2(blocks, blockCount, ray, reach, best);  // never chosen
}
#endif

}  // namespace vesk::simd

namespace vesk {

simd::TriangleKernel KernelFor(TriangleKernelChoice choice) {
    if (choice == TriangleKernelChoice::Sse2) return simd::NearestTriangleSse2;
    if (choice == TriangleKernelChoice::Avx2) return simd::HasAvx2Kernel() ? simd::NearestTriangleAvx2 : nullptr;
    return simd::HasAvx2Kernel() ? simd::NearestTriangleAvx2 : simd::NearestTriangleSse2;
}

}  // namespace vesk
