#include "platform/clock.h"

#include "platform/mmtimer.h"

#ifndef _WIN32
#include <chrono>

std::uint32_t timeGetTime() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}
std::uint32_t timeBeginPeriod(std::uint32_t) { return 0; }
std::uint32_t timeEndPeriod(std::uint32_t) { return 0; }
#endif

namespace vesk {
namespace {

std::uint32_t Now() { return timeGetTime(); }
void BeginPeriod(std::uint32_t ms) { timeBeginPeriod(ms); }
void EndPeriod(std::uint32_t ms) { timeEndPeriod(ms); }

const SliceClock systemClock{Now, BeginPeriod, EndPeriod};
const SliceClock* activeClock = &systemClock;

}  // namespace

const SliceClock& SystemClock() { return systemClock; }
const SliceClock& ActiveClock() { return *activeClock; }
void SetSliceClock(const SliceClock* clock) { activeClock = clock ? clock : &systemClock; }

std::uint32_t UnitsBeforeNextReading(std::uint32_t unitsDone, std::uint32_t elapsedMs) {
    // Two whole-millisecond readings elapsedMs apart lie less than
    // elapsedMs + 1 ms apart in time: the pace is taken as no faster than that.
    const std::uint64_t units = unitsDone / (std::uint64_t(BATCHES_PER_MS) * (std::uint64_t(elapsedMs) + 1));
    return units > 1 ? std::uint32_t(units) : 1;
}

}  // namespace vesk
