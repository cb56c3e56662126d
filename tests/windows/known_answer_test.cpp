// The renderer core as cross-built for Windows: the picture after one pass
// from program start has the project's known hash, and the picture after 16
// passes is written out for the comparison with the native vesk-render.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "platform/random.h"
#include "render/engine.h"
#include "startup/startup.h"

namespace vesk {
namespace {

// From program start: generator state 1, pass count 0, the gradient.
void RenderPasses(int passes) {
    SetRandomState(1);
    FreeScene();
    InitScene();
    StartRender();
    for (int resolved = 0; resolved < passes;)
        if (RenderUnit() == Resolve) ++resolved;
}

// FNV-1a 64 over r, g, b of every pixel, the fourth byte left out.
std::uint64_t DisplayHash() {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const std::uint8_t* p = DisplayPixels();
    for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE; ++i, p += 4)
        for (int c = 0; c < 3; ++c) hash = (hash ^ p[c]) * 0x100000001b3ull;
    return hash;
}

// How many numbers the generator has given since state 1.
long DrawsSinceStart() {
    std::uint32_t state = 1;
    long draws = 0;
    while (state != RandomState()) {
        state = state * 214013u + 2531011u;
        ++draws;
    }
    return draws;
}

TEST(WindowsKnownAnswer, FirstPassHasTheKnownHash) {
    RenderPasses(1);
    // A different count means a path took another branch; the same count
    // with another hash, that a value was rounded differently.
    EXPECT_EQ(DrawsSinceStart(), 470875);
    EXPECT_EQ(DisplayHash(), 0xaf628caad198dcbbull);
    FreeScene();
}

TEST(WindowsKnownAnswer, WritesThePictureAfterSixteenPasses) {
    RenderPasses(16);
    // Binary PPM in the working directory, for the native comparison.
    std::FILE* out = std::fopen("wine-16.ppm", "wb");
    ASSERT_NE(out, nullptr);
    std::fprintf(out, "P6\n%d %d\n255\n", IMAGE_SIZE, IMAGE_SIZE);
    const std::uint8_t* p = DisplayPixels();
    for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE; ++i, p += 4) std::fwrite(p, 1, 3, out);
    EXPECT_EQ(std::fclose(out), 0);
    RecordProperty("hash_after_16_passes", std::to_string(DisplayHash()));
    FreeScene();
}

}  // namespace
}  // namespace vesk
