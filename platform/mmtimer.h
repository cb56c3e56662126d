// The multimedia timer calls the engine's slices are measured with.
//
// Windows has them in winmm; elsewhere this layer provides the same three
// calls over a monotonic clock, so that the engine code is one on both.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>
#else
#include <cstdint>

// Milliseconds of a monotonic clock, truncated to 32 bits so that it wraps
// like the Windows counter does after 49.7 days.
std::uint32_t timeGetTime();
// Timer resolution requests; there is nothing to request here. Return 0 (success).
std::uint32_t timeBeginPeriod(std::uint32_t periodMs);
std::uint32_t timeEndPeriod(std::uint32_t periodMs);
#endif
