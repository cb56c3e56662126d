// Which triangle kernel a search runs, on its own so that a caller who only
// chooses (the start-up, the program's options) sees none of the SIMD layout.
#pragma once

namespace vesk {

// Automatic picks AVX2 where the processor has it; tests and benchmarks force
// one to compare them.
enum class TriangleKernelChoice { Automatic, Sse2, Avx2 };

}  // namespace vesk
