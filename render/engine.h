// The progressive render engine: passes of one jittered sample per pixel,
// summed in a float accumulation buffer and resolved to 8-bit colour after
// every pass, worked in time slices of about one second.
//
// A slice works units of work (one pixel, a whole resolve, or the start of a
// pass) until its clock (platform/clock.h) shows SLICE_MS have passed,
// reading it between short batches of units (BATCHES_PER_MS below), and
// always finishes the unit it began.
#pragma once

#include <cstdint>

#include "render/image.h"
#include "scene/scene_types.h"

namespace vesk {

inline constexpr std::uint32_t SLICE_MS = 1000;
inline constexpr std::uint32_t TIMER_PERIOD_MS = 500;

// How often a slice reads its clock. Under Wine one reading of timeGetTime
// costs about 0.1 us, a third of an average pixel, so a slice does not read it
// before every unit of work: it runs batches of units, each planned to take
// a quarter of a millisecond at the pace the slice has kept so far, and reads
// the clock between batches. The slice still ends only once the clock shows
// its time is up, after the batch in progress; that batch is what it may run
// late by, well under a millisecond unless the units suddenly become four
// times slower. Until the pace is known (a unit begun at 999 ms, the first
// units of a slice) the batch is one unit, so those boundaries are as exact
// as with a reading before every unit.
inline constexpr std::uint32_t BATCHES_PER_MS = 4;

// The units to run before the next reading, after `unitsDone` units in the
// slice's first `elapsedMs` milliseconds as the clock counts them; at least 1.
std::uint32_t UnitsBeforeNextReading(std::uint32_t unitsDone, std::uint32_t elapsedMs);

enum class RenderState : std::int32_t { Idle = 0, NewPass = 1, Tracing = 2, Resolve = 3 };

struct AccumulationBuffer {
    float sums[IMAGE_SIZE * IMAGE_SIZE][4];  // r, g, b; the fourth is never written
};

struct DisplayImage {
    std::uint8_t pixels[IMAGE_SIZE * IMAGE_SIZE][4];  // red, green, blue; the fourth is never written
};

// The engine's program-wide state; zero at program start.
struct RenderEngine {
    RenderState state = RenderState::Idle;
    std::int32_t currentColumn = 0;
    std::int32_t currentRow = 0;
    float passCount = 0.0f;  // passes begun; a whole number, exact up to 2^24
    AccumulationBuffer accumulation;
    DisplayImage display;
};

inline RenderEngine gEngine;

// What the engine adds for pixel (row, column), drawing from the program-wide
// generator: SamplePixel (render/sample.h) in one form or another.
using PixelSampler = Rgb (*)(std::int32_t row, std::int32_t column);

// The reference: SamplePixel of the program-wide camera and scene.
Rgb ReferenceSample(std::int32_t row, std::int32_t column);

// The sampler of every pixel from now on; null restores the reference. The
// program's start-up sets the accelerated one (startup/startup.h).
void SetPixelSampler(PixelSampler sampler);

// Pass count 0, sums 0 and the placeholder gradient (red 255, green = column,
// blue = row). The state and the pixel position are left as they are.
void InitRenderBuffers();

// Begins a new pass at the next unit, whatever the state; the sums stay.
void StartRender();

// Works one slice of SLICE_MS milliseconds; returns 0 at once while Idle,
// otherwise -1.
std::int32_t RenderStep();

// Works one unit of the current state and returns the state it worked in.
// RenderStep is a clock-bounded run of these; the headless renderer uses them
// directly to render whole passes.
RenderState RenderUnit();

// Works units up to and including the next resolve: from NewPass, one whole
// pass, leaving the engine at NewPass. A pass begun is finished, so that the
// picture always ends a pass. Nothing while Idle, where no resolve would come.
void RenderWholePass();

// The number of the pass in progress.
std::int32_t PassNumber();

// Element (row 0, column 0) of the display image; 256 x 256 elements of four
// bytes, row-major.
const std::uint8_t* DisplayPixels();

// The resolve's average of one channel before the clamp: sum x (1 / passes).
double AverageOf(float sum, double reciprocalPasses);

// The byte one channel's average shows, for every picture made from sums (the
// engine's resolve and the progressive layer's accumulator alike): clamped at
// 1, scaled by 255.9 and truncated. 255.9 is the program's own rule, not a
// slip for 255 or 256: 1.0 lands in 255 with no second clamp, byte n covers
// averages [n / 255.9, (n + 1) / 255.9), and so 255 is reached only from
// 255 / 255.9 (about 0.9965) up. The display's known answers are these bytes,
// so neither another scale nor rounding would do. Inline, as the resolve runs
// it for every channel of every pass.
inline std::uint8_t DisplayByte(double average) {
    if (average > 1.0) average = 1.0;
    return std::uint8_t(int(average * 255.9));
}

}  // namespace vesk
