// The render engine's clock: a millisecond counter and the timer-period
// request that brackets each working slice.
//
// By default these are the multimedia timer calls of platform/mmtimer.h
// (winmm on Windows, a monotonic counter elsewhere). Tests install a scripted
// clock so that slices can be driven, and the pairing checked, without waiting.
#pragma once

#include <cstdint>

namespace vesk {

struct SliceClock {
    std::uint32_t (*now)();            // milliseconds, unsigned, wraps
    void (*beginPeriod)(std::uint32_t);
    void (*endPeriod)(std::uint32_t);
};

// The clock of the platform.
const SliceClock& SystemClock();

// The clock the engine reads; the system clock unless a test installed one.
const SliceClock& ActiveClock();

// Installs `clock` (which must outlive its use); nullptr restores the system clock.
void SetSliceClock(const SliceClock* clock);

}  // namespace vesk
