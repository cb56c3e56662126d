// vesk-render's progress bar on a terminal, shared by its modes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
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

// A line on stderr redrawn as a run goes: a bar when the run has a pass
// count to reach, and with the parallel mode's stops the noise estimate, its
// target and the time left to whichever stop comes first.
class ProgressBar {
public:
    ProgressBar(std::int64_t total, bool enabled) : total_(total), enabled_(enabled) {}
    // A run that stops by noise or time alone has no bar.
    void SetStops(bool barred, double noiseTarget, double timeLimit) {
        barred_ = barred;
        noiseTarget_ = noiseTarget;
        timeLimit_ = timeLimit;
    }
    bool Enabled() const { return enabled_; }

    // `done` of the total after `seconds`; `noise` NaN when there is no estimate.
    void Update(std::int64_t done, double seconds, double noise = NAN, bool last = false) {
        if (!enabled_) return;
        last = last || done == total_;
        const auto now = std::chrono::steady_clock::now();
        if (!last && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
        lastDrawn_ = now;
        constexpr int WIDTH = 30;
        const double rate = seconds > 0 ? done / seconds : 0.0;
        double left = rate > 0 ? (total_ - done) / rate : 0.0;
        if (timeLimit_ > 0) left = std::min(left, std::max(0.0, timeLimit_ - seconds));
        // The noise falls as 1 / passes.
        if (noiseTarget_ > 0 && noise > 0 && rate > 0)
            left = std::min(left, std::max(0.0, done * (noise / noiseTarget_ - 1.0) / rate));
        std::string line = "\r";
        if (barred_) {
            const int filled = int(WIDTH * done / total_);
            line += "[" + std::string(filled, '#') + std::string(WIDTH - filled, '.') + "] ";
        }
        char text[160];
        if (barred_)
            std::snprintf(text, sizeof text, "%lld/%lld passes  %.1f passes/s", (long long)done, (long long)total_, rate);
        else
            std::snprintf(text, sizeof text, "%lld passes  %.1f passes/s", (long long)done, rate);
        line += text;
        if (!std::isnan(noise)) {
            std::snprintf(text, sizeof text, "  noise %.3g", noise);
            line += text;
            if (noiseTarget_ > 0) {
                std::snprintf(text, sizeof text, " (target %.3g)", noiseTarget_);
                line += text;
            }
        }
        line += "  " + Duration(left) + " left   ";
        std::fputs(line.c_str(), stderr);
        if (last) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    std::int64_t total_;
    bool enabled_;
    bool barred_ = true;
    double noiseTarget_ = 0, timeLimit_ = 0;
    std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace vesk::tool
