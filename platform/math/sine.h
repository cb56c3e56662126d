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

namespace vesk {

struct SineCosine {
    double sin, cos;
};

// For |x| up to 2^20 (the argument reduction is exact up to there); beyond
// that the result is NaN.
SineCosine SineCosineOf(double x);

}  // namespace vesk
