// Helpers shared by the native tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>

#include "platform/clock.h"
#include "platform/random.h"
#include "render/engine.h"
#include "scene/scene.h"
#include "startup/startup.h"

namespace vesk::testing {

// 64-bit FNV-1a.
inline std::uint64_t Fnv1a(const void* data, std::size_t size, std::uint64_t hash = 0xcbf29ce484222325ull) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

// The hash that pins a picture: FNV-1a of each pixel's r, g, b bytes, row 0
// first, the fourth byte left out (tests/packages/picture_hash.py gives the
// same of a PNG).
// `pixels` holds four bytes a pixel, as DisplayImage does.
inline std::uint64_t PictureHash(const std::uint8_t* pixels) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE; ++i) hash = Fnv1a(pixels + 4 * i, 3, hash);
    return hash;
}
inline std::uint64_t PictureHash(const DisplayImage& image) { return PictureHash(image.pixels[0]); }

// The picture hash of the engine's display.
inline std::uint64_t DisplayHash() { return PictureHash(DisplayPixels()); }

// How many values the generator has drawn to get from `from` to its current state.
inline std::uint64_t DrawsSince(std::uint32_t from, std::uint64_t limit = 100'000'000) {
    std::uint64_t n = 0;
    for (std::uint32_t s = from; s != RandomState() && n <= limit; ++n) s = s * 214013u + 2531011u;
    return n;
}

// Sets the generator so that its next value is `value` (0..32767).
inline void SetNextRandom(int value) {
    // The step is invertible: 214013 is odd, so it has an inverse mod 2^32.
    std::uint32_t inverse = 1;
    for (int i = 0; i < 5; ++i) inverse *= 2u - 214013u * inverse;  // Newton's iteration
    const std::uint32_t next = std::uint32_t(value) << 16;
    SetRandomState((next - 2531011u) * inverse);
}

// A clock whose readings come from a script; counts the period calls.
struct ScriptedClock {
    static inline std::deque<std::uint32_t> readings;
    static inline int reads = 0, begins = 0, ends = 0;
    static inline std::uint32_t lastBegin = 0, lastEnd = 0;

    static inline std::uint32_t first = 0;

    // Past the end of the script, far past any slice, so a wrong loop cannot run away.
    static std::uint32_t Now() {
        ++reads;
        if (readings.empty()) return first + 0x7FFFFFFFu;
        const std::uint32_t value = readings.front();
        readings.pop_front();
        return value;
    }
    static void Begin(std::uint32_t ms) { ++begins, lastBegin = ms; }
    static void End(std::uint32_t ms) { ++ends, lastEnd = ms; }

    ScriptedClock(std::initializer_list<std::uint32_t> script) {
        readings = script;
        first = script.size() ? *script.begin() : 0;
        reads = begins = ends = 0;
        static const SliceClock clock{Now, Begin, End};
        SetSliceClock(&clock);
    }
    ~ScriptedClock() { SetSliceClock(nullptr); }
};

// The scene, camera and buffers as at program start; released afterwards.
struct SceneFixture {
    SceneFixture() {
        FreeScene();
        gEngine.state = RenderState::Idle;
        gEngine.currentColumn = gEngine.currentRow = 0;
        SetRandomState(1);
        InitScene();
    }
    ~SceneFixture() { FreeScene(); }
};

}  // namespace vesk::testing
