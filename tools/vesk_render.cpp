// vesk-render: the headless renderer. Renders whole passes through the same
// engine units a run of the program's slices would do, and writes the picture
// the program would show after them.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "render/engine.h"
#include "startup/startup.h"
#include "tools/image_files.h"
#include "tools/render_options.h"

namespace {

using namespace vesk;
using namespace vesk::tool;
using Clock = std::chrono::steady_clock;

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "vesk-render: %s\n", message.c_str());
    return status;
}

extern "C" void OnSignal(int signal) {
    RemovePendingFiles();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// One pass: units until the resolve that ends it.
void RenderWholePass() {
    while (RenderUnit() != Resolve) {
    }
}

std::string Duration(double seconds) {
    char text[32];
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
    ProgressBar(std::int64_t total, bool enabled) : total_(total), enabled_(enabled) {}

    void Update(std::int64_t done, double seconds) {
        if (!enabled_) return;
        const auto now = Clock::now();
        if (done != total_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
        lastDrawn_ = now;
        constexpr int WIDTH = 30;
        const int filled = int(WIDTH * done / total_);
        const double rate = seconds > 0 ? done / seconds : 0.0;
        const double left = rate > 0 ? (total_ - done) / rate : 0.0;
        std::fprintf(stderr, "\r[%s%s] %lld/%lld passes  %.1f passes/s  %s left   ",
                     std::string(filled, '#').c_str(), std::string(WIDTH - filled, '.').c_str(),
                     (long long)done, (long long)total_, rate, Duration(left).c_str());
        if (done == total_) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    std::int64_t total_;
    bool enabled_;
    Clock::time_point lastDrawn_{};
};

}  // namespace

int main(int argc, char** argv) {
    const ParseResult parsed = ParseRenderOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) return Fail(2, "error: " + parsed.error);
    const RenderOptions& options = parsed.options;
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::string error;
    PendingFile png, pfm;
    if (!png.Open(options.output, error)) return Fail(2, "error: " + error);
    if (options.average && !pfm.Open(*options.average, error)) return Fail(2, "error: " + error);

    InitScene();
    StartRender();
    ProgressBar progress(options.passes, !options.quiet && isatty(STDERR_FILENO));
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    for (std::int64_t pass = 1; pass <= options.passes; ++pass) {
        RenderWholePass();
        progress.Update(pass, elapsed());
    }
    const double seconds = elapsed();

    if (!WritePng(png.stream(), gEngine.display, error) || !png.Commit(error)) return Fail(1, error);
    std::string written = options.output;
    if (options.average) {
        if (!WritePfm(pfm.stream(), gEngine.accumulation, 1.0 / gEngine.passCount, error) || !pfm.Commit(error))
            return Fail(1, error);
        written += ", " + *options.average;
    }
    FreeScene();
    std::printf("vesk-render: %lld passes in %.2f s (%.1f passes/s), wrote %s\n", (long long)options.passes,
                seconds, seconds > 0 ? options.passes / seconds : 0.0, written.c_str());
    return 0;
}
