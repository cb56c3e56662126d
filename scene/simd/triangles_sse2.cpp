// The winner search at the SSE2 baseline, which every x86-64 processor has.
#include "scene/simd/triangle_kernel.h"

namespace vesk::simd {

Winner FindWinnerSse2(const SearchView& view, float best, const Vec4& origin, const Vec4& direction) {
    return FindWinner<Sse2>(view, best, origin, direction);
}

}  // namespace vesk::simd
