// What the render engine's clock costs under Wine: one timeGetTime reading,
// timed over two million calls with QueryPerformanceCounter, and how many
// readings a slice of the real engine makes for each pass it renders (the
// engine's own clock, counted on the way through). Run under Wine with
// bench/windows/run-pass-timing.sh's prefix, or any other.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/clock.h"
#include "render/engine.h"
#include "startup/startup.h"

namespace {

long gReadings = 0;

std::uint32_t CountedNow() {
    ++gReadings;
    return vesk::SystemClock().now();
}
void BeginPeriod(std::uint32_t ms) { vesk::SystemClock().beginPeriod(ms); }
void EndPeriod(std::uint32_t ms) { vesk::SystemClock().endPeriod(ms); }

}  // namespace

int main() {
    constexpr int CALLS = 2'000'000;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    std::uint32_t sink = 0;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < CALLS; ++i) sink = sink + timeGetTime();
    QueryPerformanceCounter(&end);
    std::printf("timeGetTime: %.1f ns a reading (sink %u)\n",
                double(end.QuadPart - start.QuadPart) * 1e9 / double(frequency.QuadPart) / CALLS, sink & 1);

    vesk::InitScene();
    static const vesk::SliceClock counted{CountedNow, BeginPeriod, EndPeriod};
    vesk::SetSliceClock(&counted);
    vesk::StartRender();
    vesk::RenderStep();  // builds the tables and caches
    for (int slice = 1; slice <= 3; ++slice) {
        gReadings = 0;
        const float before = vesk::gEngine.passCount;
        const std::uint32_t begun = timeGetTime();
        vesk::RenderStep();
        const std::uint32_t ended = timeGetTime();
        const double passes = double(vesk::gEngine.passCount - before);
        std::printf("slice %d: %u ms, %.0f passes begun, %ld readings, %.1f readings a pass\n", slice, ended - begun,
                    passes, gReadings, double(gReadings) / passes);
    }
    vesk::SetSliceClock(nullptr);
    vesk::FreeScene();
    std::fflush(stdout);
    return 0;
}
