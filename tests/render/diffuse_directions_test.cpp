// The C libraries' sin and cos are not the same everywhere: glibc and the
// Windows runtime disagree in the last bits for about 150 of the 65,536
// angles a diffuse bounce can take. What reaches the picture is the bounce
// direction narrowed to floats, and that must not differ, or vesk-render and
// Vesk.exe would draw different pictures. This test pins a hash of every one
// of the 2^30 directions, so that each build shows it draws the same ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "render/trace.h"

namespace vesk {
namespace {

std::uint64_t Mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::uint32_t Bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

TEST(DiffuseDirections, EveryBuildDrawsTheSameOnes) {
    constexpr int DRAWS = 32768;
    std::vector<double> azimuthSin(DRAWS), azimuthCos(DRAWS);
    for (int r = 0; r < DRAWS; ++r) {
        const SineCosine a = Azimuth(r);
        azimuthSin[r] = a.sin;
        azimuthCos[r] = a.cos;
    }
    std::uint64_t hash = 0;
    for (int polar = 0; polar < DRAWS; ++polar) {
        const SineCosine t = PolarAngle(polar);
        std::uint64_t row = 0;
        for (int azimuth = 0; azimuth < DRAWS; ++azimuth) {
            const float x = float(t.sin * azimuthCos[azimuth]);
            const float y = float(t.sin * azimuthSin[azimuth]);
            row += Mix((std::uint64_t(Bits(x)) << 32 | Bits(y)) + std::uint64_t(azimuth) * 0x9E3779B97F4A7C15ull);
        }
        hash += Mix(row ^ (std::uint64_t(Bits(float(t.cos))) << 32 | std::uint32_t(polar)));
    }
    EXPECT_EQ(hash, 0x8d2e10e859ae8acbull);
}

}  // namespace
}  // namespace vesk
