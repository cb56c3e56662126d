// vesk-render's progress bar on a terminal, shared by its modes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vesk::tool {

// A time left, to the second under a minute and coarser above.
inline std::string Duration(double seconds) {
    char text[32];
    // Rounded before the form is chosen, so that 59.6 becomes 1m00s and not 60 s; 3725 gives
    // 1h02m.
    const long whole = long(seconds + 0.5);
    if (whole < 60)
        std::snprintf(text, sizeof text, "%ld s", whole);
    else if (whole < 3600)
        std::snprintf(text, sizeof text, "%ldm%02lds", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ldh%02ldm", whole / 3600, whole / 60 % 60);
    return text;
}

class ProgressBar {
public:
    // The total must be above zero, since Update divides by it.
    ProgressBar(std::int64_t total, bool enabled) : total_(total), enabled_(enabled) {}

    void Update(std::int64_t done, double seconds) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        // The last update is drawn however soon it comes, because it fills the bar and ends the
        // line.
        if (done != total_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
        lastDrawn_ = now;
        constexpr int WIDTH = 30;
        // Multiplied first, since done / total_ in integers would be 0 until the end: 16 of 64
        // passes fill 7 of 30 places.
        const int filled = int(WIDTH * done / total_);
        const double rate = seconds > 0 ? done / seconds : 0.0;
        // With 8 of 64 passes done in 2 s the rate is 4 passes/s, so 14 s are left.
        const double left = rate > 0 ? (total_ - done) / rate : 0.0;
        // The carriage return writes over the previous bar, and the spaces at the end cover what a
        // longer text left behind.
        std::fprintf(stderr, "\r[%s%s] %lld/%lld passes  %.1f passes/s  %s left   ",
                     std::string(filled, '#').c_str(), std::string(WIDTH - filled, '.').c_str(),
                     (long long)done, (long long)total_, rate, Duration(left).c_str());
        if (done == total_) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    std::int64_t total_;
    bool enabled_;
    std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace vesk::tool
