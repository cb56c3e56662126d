// The project's own sine and cosine, so that the renderer's angles come out
// the same on every processor and with every C library.
//
// C libraries disagree in the last bit of sin and cos for some arguments
// (glibc picks one of two variants by processor; the Windows runtime uses the
// x87 fsincos instruction, whose results depend on the processor). These are
// computed in plain double arithmetic only (additions, multiplications and
// Dekker's exact products), which every IEEE-754 build evaluates alike: a
// quick evaluation good to about 64 bits, and where that cannot decide the
// rounding, one of about 100 bits, rounded once. The result is the correctly
// rounded sine and cosine unless the exact value lies within about 2^-45 of
// an ulp of a rounding boundary, and it is the same bits on every build
// either way.
// The tests check every angle the renderer uses against a 113-bit evaluation.
#pragma once

#include <cmath>

namespace vesk {

struct SineCosine {
    double sin, cos;
};

inline constexpr double PI_D = 3.14159265358979323846;

// For |x| up to 2^20 (the argument reduction is exact up to there); beyond
// that the result is NaN.
SineCosine SineCosineOf(double x);

// Sine and cosine of an angle in [0, 2 pi], to about 1e-10 (far below the
// float a direction is stored in), for the estimators beyond the exact
// mode, which need the same bits on every build but not correct rounding:
// plain double arithmetic alone, a quarter turn taken off, then Taylor
// series on [-pi/4, pi/4].
inline SineCosine QuickSineCosine(double x) {
    constexpr double QUARTER_HIGH = 1.5707963267948966, QUARTER_LOW = 6.123233995736766e-17;
    const double q = std::floor(x * (2 / PI_D) + 0.5);
    const double r = (x - q * QUARTER_HIGH) - q * QUARTER_LOW, r2 = r * r;
    const double sinR =
        r * (1 + r2 * (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 + r2 * (-1.0 / 39916800))))));
    const double cosR =
        1 + r2 * (-0.5 + r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320 + r2 * (-1.0 / 3628800)))));
    switch (int(q) & 3) {
        case 0: return {sinR, cosR};
        case 1: return {cosR, -sinR};
        case 2: return {-sinR, -cosR};
        default: return {-cosR, sinR};
    }
}

}  // namespace vesk
