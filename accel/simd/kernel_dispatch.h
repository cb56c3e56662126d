// Which triangle kernel a search runs: the widest the processor can run, or
// the one a caller forces (accel/kernel_choice.h).
#pragma once

#include "accel/kernel_choice.h"
#include "accel/simd/triangle_layout.h"

namespace vesk::simd {

// True when the AVX2 kernel was compiled in and the processor and the
// operating system support it.
bool HasAvx2Kernel();

}  // namespace vesk::simd

namespace vesk {

// The kernel of that choice; null for one this processor cannot run.
simd::TriangleKernel KernelFor(TriangleKernelChoice choice);

}  // namespace vesk
