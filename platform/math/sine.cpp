#include "platform/math/sine.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace vesk {
namespace {

// A double-double: the unevaluated sum hi + lo with |lo| at most half an ulp of hi.
struct Dd {
    double hi, lo;
};

// a + b exactly, for any a and b (Knuth).
Dd TwoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b exactly, when |a| >= |b| or a is 0.
Dd FastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a × b exactly (Dekker, with Veltkamp's split; no fused multiply-add, which
// the build leaves out anyway).
Dd TwoProduct(double a, double b) {
    constexpr double SPLIT = 134217729.0;  // 2^27 + 1
    const double ta = SPLIT * a, tb = SPLIT * b;
    const double ah = ta - (ta - a), al = a - ah;
    const double bh = tb - (tb - b), bl = b - bh;
    const double p = a * b;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

Dd Add(Dd a, Dd b) {
    const Dd s = TwoSum(a.hi, b.hi);
    const Dd t = TwoSum(a.lo, b.lo);
    const Dd u = FastTwoSum(s.hi, s.lo + t.hi);
    return FastTwoSum(u.hi, u.lo + t.lo);
}

Dd Multiply(Dd a, Dd b) {
    const Dd p = TwoProduct(a.hi, b.hi);
    return FastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// (-1)^j / (2j + 1)! and (-1)^j / (2j)!, each the nearest double-double.
// Enough terms for |y| <= pi/4: the first left out is below 2^-110 of the sum.
constexpr Dd SINE_TERMS[] = {
    {0x1.0000000000000p+0, 0x0.0p+0},             // +1/1!
    {-0x1.5555555555555p-3, -0x1.5555555555555p-57},  // -1/3!
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},    // +1/5!
    {-0x1.a01a01a01a01ap-13, -0x1.a01a01a01a01ap-73},  // -1/7!
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},   // +1/9!
    {-0x1.ae64567f544e4p-26, 0x1.c062e06d1f209p-80},   // -1/11!
    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},    // +1/13!
    {-0x1.ae7f3e733b81fp-41, -0x1.1d8656b0ee8cbp-97},  // -1/15!
    {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},   // +1/17!
    {-0x1.2f49b46814157p-57, -0x1.2650f61dbdcb4p-112}, // -1/19!
    {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},  // +1/21!
    {-0x1.761b41316381ap-75, 0x1.3423c7d91404fp-130},  // -1/23!
    {0x1.3f3ccdd165fa9p-84, -0x1.58ddadf344487p-139},  // +1/25!
    {-0x1.d1ab1c2dccea3p-94, -0x1.054d0c78aea14p-149}, // -1/27!
};
constexpr Dd COSINE_TERMS[] = {
    {0x1.0000000000000p+0, 0x0.0p+0},              // +1/0!
    {-0x1.0000000000000p-1, 0x0.0p+0},             // -1/2!
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},     // +1/4!
    {-0x1.6c16c16c16c17p-10, 0x1.f49f49f49f49fp-65},   // -1/6!
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},    // +1/8!
    {-0x1.27e4fb7789f5cp-22, -0x1.cbbc05b4fa99ap-76},  // -1/10!
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},   // +1/12!
    {-0x1.93974a8c07c9dp-37, -0x1.05d6f8a2efd1fp-92},  // -1/14!
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},   // +1/16!
    {-0x1.6827863b97d97p-53, -0x1.eec01221a8b0bp-107}, // -1/18!
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},   // +1/20!
    {-0x1.0ce396db7f853p-70, 0x1.aebcdbd20331cp-124},  // -1/22!
    {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},  // +1/24!
    {-0x1.88e85fc6a4e5ap-89, 0x1.71c37ebd16540p-143},  // -1/26!
    {0x1.0a18a2635085dp-98, 0x1.b9e2e28e1aa54p-153},   // +1/28!
};

// Horner's scheme in z over the terms, from the last.
template <std::size_t N>
Dd Series(const Dd (&terms)[N], Dd z) {
    Dd sum = terms[N - 1];
    for (std::size_t j = N - 1; j-- > 0;) sum = Add(Multiply(sum, z), terms[j]);
    return sum;
}

// Horner's scheme in plain double over terms[first..N), for the small tail
// of a series.
template <std::size_t N>
double Tail(const Dd (&terms)[N], std::size_t first, double z) {
    double sum = terms[N - 1].hi;
    for (std::size_t j = N - 1; j-- > first;) sum = sum * z + terms[j].hi;
    return sum;
}

// sin y for |y| <= pi/4: y (1 - y^2/3! + y^4/5!) in double-double, the rest
// (below 5e-5 of the sum) in double, which errs by less than 2^-64 of it.
Dd QuickSine(Dd y) {
    const Dd y2 = Multiply(y, y);
    const Dd head = Multiply(y, Add(Multiply(Add(Multiply(SINE_TERMS[2], y2), SINE_TERMS[1]), y2), SINE_TERMS[0]));
    const double z = y.hi * y.hi;
    return FastTwoSum(head.hi, head.lo + y.hi * (z * z * z) * Tail(SINE_TERMS, 3, z));
}

// cos y for |y| <= pi/4: the terms to y^6/6! in double-double, the rest
// (below 4e-6 of the sum) in double.
Dd QuickCosine(Dd y) {
    const Dd y2 = Multiply(y, y);
    Dd head = COSINE_TERMS[3];
    for (int j = 2; j >= 0; --j) head = Add(Multiply(head, y2), COSINE_TERMS[j]);
    const double z = y.hi * y.hi;
    return FastTwoSum(head.hi, head.lo + (z * z) * (z * z) * Tail(COSINE_TERMS, 4, z));
}

// Whether hi is the correctly rounded value of every number within
// bound x |hi| of hi + lo.
bool Settled(Dd r, double bound) {
    const double e = bound * (r.hi < 0 ? -r.hi : r.hi);
    return r.hi + (r.lo + e) == r.hi && r.hi + (r.lo - e) == r.hi;
}

// pi/2 in three parts (Cody and Waite): the first two have 33 significant
// bits, so k times either is exact for k below 2^20, and together they carry
// 119 bits of pi/2.
constexpr double HALF_PI_1 = 0x1.921fb54400000p+0;
constexpr double HALF_PI_2 = 0x1.0b4611a600000p-34;
constexpr double HALF_PI_3 = 0x1.3198a2e037073p-69;
constexpr double TWO_OVER_PI = 0x1.45f306dc9c883p-1;
constexpr double LIMIT = 0x1p20;

}  // namespace

SineCosine SineCosineOf(double x) {
    const bool negative = std::signbit(x);  // -0 too: sin(-0) is -0
    const double a = negative ? -x : x;
    if (!(a <= LIMIT)) return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};

    // y = a - k pi/2 with |y| about pi/4 at most, as a double-double.
    const std::int64_t k = std::int64_t(a * TWO_OVER_PI + 0.5);
    const double kd = double(k);
    Dd y = TwoSum(a - kd * HALF_PI_1, -(kd * HALF_PI_2));  // a - k HALF_PI_1 is exact (Sterbenz)
    const Dd tail = TwoProduct(kd, HALF_PI_3);
    y = Add(y, {-tail.hi, -tail.lo});

    // Ziv's way: a quick evaluation first, good to about 2^-64, kept when its
    // error bound cannot move it across a rounding boundary (for all but 181
    // of the renderer's 65,536 angles); otherwise the whole series in
    // double-double.
    Dd s = QuickSine(y), c = QuickCosine(y);
    if (!Settled(s, 0x1p-62) || !Settled(c, 0x1p-65)) {
        const Dd z = Multiply(y, y);
        s = Multiply(y, Series(SINE_TERMS, z));
        c = Series(COSINE_TERMS, z);
    }
    // The one rounding: a normalised hi is already the nearest double to hi + lo.
    const double sine = s.hi, cosine = c.hi;

    SineCosine r;
    switch (k & 3) {
        case 0: r = {sine, cosine}; break;
        case 1: r = {cosine, -sine}; break;
        case 2: r = {-sine, -cosine}; break;
        default: r = {-cosine, sine}; break;
    }
    if (negative) r.sin = -r.sin;
    return r;
}

}  // namespace vesk
