/*
 * Renders progressively as a state machine that RenderUnit advances: NewPass begins a pass,
 * Tracing adds one sample per unit, and Resolve turns the sums into bytes and goes back to
 * NewPass. Position, sums and state live in gEngine, so a pass can stop after a unit and go on in
 * a later slice. InitRenderBuffers clears the sums and StartRender leaves Idle; RenderStep then
 * runs units by the clock, RenderWholePass up to a resolve.
 */
#include "render/engine.h"

#include "platform/clock.h"
#include "platform/random.h"
#include "render/program_draws.h"
#include "render/sample.h"
#include "render/trace.h"

namespace vesk {
namespace {

// Never null: SetPixelSampler swaps null for the reference, so TraceCurrentPixel calls it
// unchecked.
PixelSampler gSampler = ReferenceSample;

void BeginPass() {
    // Counted as the pass begins, so that its own resolve divides by a number that includes it: 1
    // for the first pass.
    gEngine.passCount = float(double(gEngine.passCount) + 1.0);
    gEngine.currentColumn = 0;
    gEngine.currentRow = 0;
    gEngine.state = RenderState::Tracing;
}

void TraceCurrentPixel() {
    const std::int32_t row = gEngine.currentRow;
    const std::int32_t column = gEngine.currentColumn;
    const Rgb sample = gSampler(row, column);
    float* sum = gEngine.accumulation.sums[row * IMAGE_SIZE + column];
    sum[0] += sample.r;
    sum[1] += sample.g;
    sum[2] += sample.b;
    if (++gEngine.currentColumn == IMAGE_SIZE) {
        gEngine.currentColumn = 0;
        // The row stays at IMAGE_SIZE, past the end, until BeginPass resets it before the next
        // pixel is traced.
        if (++gEngine.currentRow == IMAGE_SIZE) gEngine.state = RenderState::Resolve;
    }
}

void ResolveImage() {
    const double q = 1.0 / gEngine.passCount;
    // A sum of 2 after 4 passes averages 0.5, and 0.5 x 255.9 = 127.95 shows as 127.
    for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE; ++i)
        for (int c = 0; c < 3; ++c)
            gEngine.display.pixels[i][c] = DisplayByte(AverageOf(gEngine.accumulation.sums[i][c], q));
    gEngine.state = RenderState::NewPass;
}

}  // namespace

Rgb ReferenceSample(std::int32_t row, std::int32_t column) {
    ProgramDraws draws;
    return SamplePixel(gCamera, ListSearch<>{gScene}, row, column, draws);
}

void SetPixelSampler(PixelSampler sampler) { gSampler = sampler ? sampler : ReferenceSample; }

double AverageOf(float sum, double reciprocalPasses) { return sum * reciprocalPasses; }

void InitRenderBuffers() {
    gEngine.passCount = 0.0f;
    for (int row = 0; row < IMAGE_SIZE; ++row) {
        for (int column = 0; column < IMAGE_SIZE; ++column) {
            const int i = row * IMAGE_SIZE + column;
            gEngine.display.pixels[i][0] = 255;
            gEngine.display.pixels[i][1] = std::uint8_t(column);
            gEngine.display.pixels[i][2] = std::uint8_t(row);
            for (int c = 0; c < 3; ++c) gEngine.accumulation.sums[i][c] = 0.0f;
        }
    }
}

void StartRender() { gEngine.state = RenderState::NewPass; }

RenderState RenderUnit() {
    // Read before the work, which may change the state: RenderWholePass stops on the state a unit
    // worked in.
    const RenderState worked = gEngine.state;
    switch (worked) {
        case RenderState::NewPass: BeginPass(); break;
        case RenderState::Tracing: TraceCurrentPixel(); break;
        case RenderState::Resolve: ResolveImage(); break;
        case RenderState::Idle: break;
    }
    return worked;
}

void RenderWholePass() {
    // An Idle unit changes nothing, so the loop below would never end.
    if (gEngine.state == RenderState::Idle) return;
    while (RenderUnit() != RenderState::Resolve) {
    }
}

std::uint32_t UnitsBeforeNextReading(std::uint32_t unitsDone, std::uint32_t elapsedMs) {
    // Two whole-millisecond readings elapsedMs apart lie less than
    // elapsedMs + 1 ms apart in time: the pace is taken as no faster than that.
    const std::uint64_t units = unitsDone / (std::uint64_t(BATCHES_PER_MS) * (std::uint64_t(elapsedMs) + 1));
    // 3000 units in 10 ms give 3000 / (4 x 11) = 68; with none done the quotient is 0, and the
    // batch of 1 keeps the slice moving.
    return units > 1 ? std::uint32_t(units) : 1;
}

std::int32_t RenderStep() {
    if (gEngine.state == RenderState::Idle) return 0;
    // Fetched once, so that the period is begun and ended on the same clock.
    const SliceClock& clock = ActiveClock();
    clock.beginPeriod(TIMER_PERIOD_MS);
    const std::uint32_t start = clock.now();
    std::uint32_t units = 0;
    for (;;) {
        // Unsigned difference: a wrap of the counter inside the slice does no harm.
        const std::uint32_t elapsed = clock.now() - start;
        if (elapsed >= SLICE_MS) break;
        const std::uint32_t batch = UnitsBeforeNextReading(units, elapsed);
        for (std::uint32_t i = 0; i < batch; ++i) RenderUnit();
        units += batch;
    }
    clock.endPeriod(TIMER_PERIOD_MS);
    return -1;
}

std::int32_t PassNumber() { return std::int32_t(double(gEngine.passCount) + 0.5); }

const std::uint8_t* DisplayPixels() { return gEngine.display.pixels[0]; }

}  // namespace vesk
