// The wall time of a run, as the summary line and the report give it.
#pragma once

#include <chrono>

namespace vesk::tool {

class Stopwatch {
public:
    // Seconds since the stopwatch was made.
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point start_ = Clock::now();
};

}  // namespace vesk::tool
