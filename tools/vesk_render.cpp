// vesk-render: the headless renderer. Renders whole passes through the same
// engine units a run of the program's slices would do, and writes the picture
// the program would show after them.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "render/engine.h"
#include "startup/startup.h"
#include "tools/image_files.h"
#include "tools/output_set.h"
#include "tools/render_options.h"

namespace {

using namespace vesk;
using namespace vesk::tool;
using Clock = std::chrono::steady_clock;

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "vesk-render: %s\n", message.c_str());
    return status;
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
    OccupyClosedStandardStreams();
    const ParseResult parsed = ParseRenderOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) return Fail(2, "error: " + parsed.error);
    const RenderOptions& options = parsed.options;
    if (options.help || options.version) {
        const std::string text = options.help ? UsageText() : "vesk-render " VESK_VERSION "\n";
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
            return Fail(1, std::string("cannot write to standard output: ") + std::strerror(errno));
        return 0;
    }

    // Every output is checked before the render, and written only after it.
    std::string error;
    OutputSet outputs;
    if (!outputs.Add(options.output, [](std::FILE* file) { return WritePng(file, gEngine.display); }, error))
        return Fail(2, "error: " + error);
    if (options.average) {
        auto average = [](std::FILE* file) {
            return WritePfm(file, gEngine.accumulation, 1.0 / gEngine.passCount);
        };
        if (!outputs.Add(*options.average, average, error)) return Fail(2, "error: " + error);
    }
    RemoveTemporariesOnSignals();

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

    const bool written = outputs.Write(error);
    FreeScene();
    if (!written) return Fail(1, error);
    // With a picture on standard output, the summary goes beside the progress bar.
    std::FILE* summary = outputs.UsesStandardOutput() ? stderr : stdout;
    std::string files = options.output;
    if (options.average) files += ", " + *options.average;
    std::fprintf(summary, "vesk-render: %lld %s in %.2f s (%.1f passes/s), wrote %s\n", (long long)options.passes,
                 options.passes == 1 ? "pass" : "passes", seconds, seconds > 0 ? options.passes / seconds : 0.0,
                 files.c_str());
    if (summary == stdout && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        return Fail(1, std::string("cannot write the summary to standard output: ") + std::strerror(errno));
    return 0;
}
