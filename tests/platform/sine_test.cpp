// The project's sine and cosine against a 113-bit evaluation of their own
// (quadruple precision, pi from Machin's formula, the Taylor series after
// reduction by pi/2), and against the C library's within an ulp, for every
// angle the renderer takes them of: the diffuse bounce's polar angle and
// azimuth for each of the 32,768 draws, and the perspective's half angle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/math/sine.h"
#include "render/trace.h"

namespace vesk {
namespace {

using Quad = __float128;

// pi/2 as the nearest Quad, from Machin's formula pi = 16 atan(1/5) - 4 atan(1/239).
Quad HalfPi() {
    const auto atanOfInverse = [](int n) {
        const Quad x = Quad(1) / n, x2 = x * x;
        Quad sum = 0, power = x;
        for (int k = 0; k < 200; ++k, power *= x2) sum += (k % 2 ? -power : power) / (2 * k + 1);
        return sum;
    };
    return (16 * atanOfInverse(5) - 4 * atanOfInverse(239)) / 2;
}

struct QuadSineCosine {
    Quad sin, cos;
};

// About 110 good bits for |x| up to a few pi, still over 90 at 10^6.
QuadSineCosine Reference(double x) {
    static const Quad halfPi = HalfPi();
    const Quad q = x;
    const long k = std::lround(x / 1.5707963267948966);
    const Quad y = q - k * halfPi;
    Quad sine = 0, cosine = 0, term = 1;  // y^n / n!
    for (int n = 0; n < 40; ++n, term = term * y / n) (n % 2 ? sine : cosine) += (n / 2) % 2 ? -term : term;
    switch (((k % 4) + 4) % 4) {
        case 0: return {sine, cosine};
        case 1: return {cosine, -sine};
        case 2: return {-sine, -cosine};
        default: return {-cosine, sine};
    }
}

// The distance between a and b in units in the last place.
std::int64_t UlpsApart(double a, double b) {
    const auto ordered = [](double d) {
        std::int64_t i;
        std::memcpy(&i, &d, sizeof i);
        return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
    };
    return std::abs(ordered(a) - ordered(b));
}

// Every angle the renderer takes a sine and cosine of.
std::vector<double> RendererAngles() {
    using namespace trace_constants;
    std::vector<double> angles;
    for (int draw = 0; draw <= 0x7FFF; ++draw) {
        angles.push_back(double(draw) * UNIFORM_SCALE * PI);
        angles.push_back(double(draw) * UNIFORM_SCALE * TWO_PI);
    }
    angles.push_back(double(float(double(0.785398185f) * 0.5)));  // the built-in camera's half field of view
    return angles;
}

// Our result is the exact value rounded, and within an ulp of the C library's
// unless the library is itself further than that from the exact value (the
// Windows runtime's x87 sine is, near pi and 2 pi).
std::string Check(double x, int* libraryOff) {
    const SineCosine got = SineCosineOf(x);
    const QuadSineCosine exact = Reference(x);
    std::ostringstream fault;
    fault << std::hexfloat;
    if (got.sin != double(exact.sin) || got.cos != double(exact.cos))
        fault << "not correctly rounded at " << x << ": " << got.sin << ", " << got.cos << " for "
              << double(exact.sin) << ", " << double(exact.cos);
    const double library[2] = {std::sin(x), std::cos(x)}, ours[2] = {got.sin, got.cos};
    const double rounded[2] = {double(exact.sin), double(exact.cos)};
    for (int i = 0; i < 2; ++i) {
        if (UlpsApart(ours[i], library[i]) <= 1) continue;
        if (UlpsApart(rounded[i], library[i]) > 1)
            ++*libraryOff;
        else
            fault << (i ? " cos" : " sin") << " more than an ulp from the C library's at " << x;
    }
    return fault.str();
}

TEST(Sine, CorrectlyRoundedAndNearTheLibraryForEveryRendererAngle) {
    int faults = 0, libraryOff = 0;
    for (const double x : RendererAngles()) {
        const std::string fault = Check(x, &libraryOff);
        if (!fault.empty() && ++faults <= 5) ADD_FAILURE() << fault;
    }
    EXPECT_EQ(faults, 0);
    RecordProperty("angles_where_the_library_is_off_by_more_than_an_ulp", libraryOff);
}

TEST(Sine, SignsQuadrantsAndDomain) {
    struct Case {
        double x, sin, cos;
    } exact[] = {{0.0, 0.0, 1.0}, {-0.0, -0.0, 1.0}};
    for (const Case& c : exact) {
        const SineCosine got = SineCosineOf(c.x);
        EXPECT_EQ(std::signbit(got.sin), std::signbit(c.sin)) << c.x;
        EXPECT_EQ(got.sin, c.sin);
        EXPECT_EQ(got.cos, c.cos);
    }
    // Beyond the renderer's angles: both signs, every quadrant, large arguments.
    int libraryOff = 0;
    for (const double x : {1e-300, 0.5, 1.0, 2.0, 3.0, 3.1415926535897931, 4.0, 5.5, 7.0, 100.0, 12345.678, 1e6})
        for (const double sx : {x, -x}) EXPECT_EQ(Check(sx, &libraryOff), "");
    for (const double x : {0x1p20 * 1.0000001, 1e300, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_TRUE(std::isnan(SineCosineOf(x).sin)) << x;
        EXPECT_TRUE(std::isnan(SineCosineOf(-x).cos)) << x;
    }
}

}  // namespace
}  // namespace vesk
