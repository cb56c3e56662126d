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

}  // namespace vesk
