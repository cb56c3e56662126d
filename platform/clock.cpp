#include "platform/clock.h"

#include "platform/mmtimer.h"

#ifndef _WIN32
#include <chrono>

std::uint32_t timeGetTime() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so the counter wraps after about 49.7 days; unsigned
    // subtraction still gives correct shorter intervals.
    return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}
std::uint32_t timeBeginPeriod(std::uint32_t) { return 0; }
std::uint32_t timeEndPeriod(std::uint32_t) { return 0; }
#endif

namespace vesk {
namespace {

std::uint32_t Now() { return timeGetTime(); }
// Drops the timer call's return value to fit the table's void signature.
void BeginPeriod(std::uint32_t ms) { timeBeginPeriod(ms); }
void EndPeriod(std::uint32_t ms) { timeEndPeriod(ms); }

const SliceClock systemClock{Now, BeginPeriod, EndPeriod};
const SliceClock* activeClock = &systemClock;

}  // namespace

const SliceClock& SystemClock() { return systemClock; }
const SliceClock& ActiveClock() { return *activeClock; }
void SetSliceClock(const SliceClock* clock) { activeClock = clock ? clock : &systemClock; }

}  // namespace vesk
