// Lanes of doubles for the triangle kernel: SSE2 (two lanes) always, AVX
// (four lanes) only where this header is compiled with -mavx2.
//
// Each operation is the IEEE double operation the scalar code does, lane by
// lane; narrowing rounds to float and back with the default rounding mode,
// as a float store does. No multiply-add exists here on purpose.
#pragma once

#include <immintrin.h>

// Internal linkage throughout: the AVX translation unit includes this header
// too, and an out-of-line copy of one of these compiled with AVX must never be
// the one the linker keeps for the SSE2 code.
namespace vesk::simd {
namespace {

struct Sse2 {
    static constexpr int WIDTH = 2;
    using Mask = __m128d;
    __m128d v;

    static Sse2 Load(const double* p) { return {_mm_load_pd(p)}; }
    static Sse2 Splat(double x) { return {_mm_set1_pd(x)}; }
    static Sse2 Of(double low, double high) { return {_mm_set_pd(high, low)}; }
    void Store(double* p) const { _mm_store_pd(p, v); }
    double Low() const { return _mm_cvtsd_f64(v); }
    double High() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
    // Both lanes of low, then of high, each narrowed to float, stored as four floats.
    friend void StoreFloats(Sse2 low, Sse2 high, float* p) {
        _mm_storeu_ps(p, _mm_movelh_ps(_mm_cvtpd_ps(low.v), _mm_cvtpd_ps(high.v)));
    }

    friend Sse2 operator+(Sse2 a, Sse2 b) { return {_mm_add_pd(a.v, b.v)}; }
    friend Sse2 operator-(Sse2 a, Sse2 b) { return {_mm_sub_pd(a.v, b.v)}; }
    friend Sse2 operator*(Sse2 a, Sse2 b) { return {_mm_mul_pd(a.v, b.v)}; }
    friend Sse2 operator/(Sse2 a, Sse2 b) { return {_mm_div_pd(a.v, b.v)}; }
    friend Sse2 operator-(Sse2 a) { return {_mm_xor_pd(a.v, _mm_set1_pd(-0.0))}; }  // the sign bit alone, as -x is
    friend Sse2 Sqrt(Sse2 a) { return {_mm_sqrt_pd(a.v)}; }

    // Ordered comparisons: false for NaN, as the scalar ones are.
    friend Mask Less(Sse2 a, Sse2 b) { return _mm_cmplt_pd(a.v, b.v); }
    friend Mask GreaterEqual(Sse2 a, Sse2 b) { return _mm_cmpge_pd(a.v, b.v); }
    friend Mask Greater(Sse2 a, Sse2 b) { return _mm_cmpgt_pd(a.v, b.v); }
    static Mask And(Mask a, Mask b) { return _mm_and_pd(a, b); }
    static Mask Or(Mask a, Mask b) { return _mm_or_pd(a, b); }
    static int Bits(Mask m) { return _mm_movemask_pd(m); }
    double Smallest() const { return _mm_cvtsd_f64(_mm_min_pd(v, _mm_unpackhi_pd(v, v))); }
    // Lanes of a where the mask is set, of b elsewhere.
    friend Sse2 Select(Mask m, Sse2 a, Sse2 b) { return {_mm_or_pd(_mm_and_pd(m, a.v), _mm_andnot_pd(m, b.v))}; }

    // float(x), held as a double.
    friend Sse2 ToFloat(Sse2 a) { return {_mm_cvtps_pd(_mm_cvtpd_ps(a.v))}; }
};

#ifdef __AVX2__
struct Avx {
    static constexpr int WIDTH = 4;
    using Mask = __m256d;
    __m256d v;

    static Avx Load(const double* p) { return {_mm256_load_pd(p)}; }
    static Avx Splat(double x) { return {_mm256_set1_pd(x)}; }
    void Store(double* p) const { _mm256_store_pd(p, v); }

    friend Avx operator+(Avx a, Avx b) { return {_mm256_add_pd(a.v, b.v)}; }
    friend Avx operator-(Avx a, Avx b) { return {_mm256_sub_pd(a.v, b.v)}; }
    friend Avx operator*(Avx a, Avx b) { return {_mm256_mul_pd(a.v, b.v)}; }
    friend Avx operator/(Avx a, Avx b) { return {_mm256_div_pd(a.v, b.v)}; }

    friend Mask Less(Avx a, Avx b) { return _mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ); }
    friend Mask GreaterEqual(Avx a, Avx b) { return _mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ); }
    friend Mask Greater(Avx a, Avx b) { return _mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ); }
    static Mask And(Mask a, Mask b) { return _mm256_and_pd(a, b); }
    static Mask Or(Mask a, Mask b) { return _mm256_or_pd(a, b); }
    static int Bits(Mask m) { return _mm256_movemask_pd(m); }
    double Smallest() const {
        const __m128d half = _mm_min_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        return _mm_cvtsd_f64(_mm_min_pd(half, _mm_unpackhi_pd(half, half)));
    }
    friend Avx Select(Mask m, Avx a, Avx b) { return {_mm256_blendv_pd(b.v, a.v, m)}; }

    friend Avx ToFloat(Avx a) { return {_mm256_cvtps_pd(_mm256_cvtpd_ps(a.v))}; }
};
#endif

}  // namespace
}  // namespace vesk::simd
