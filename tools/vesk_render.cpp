// vesk-render: the headless renderer. Renders whole passes through the same
// engine units a run of the program's slices would do, and writes the picture
// the program would show after them.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "render/engine.h"
#include "scene/scene.h"
#include "tools/image_files.h"
#include "tools/progress.h"
#include "tools/render_modes.h"
#include "tools/render_options.h"

namespace {

using namespace vesk;
using namespace vesk::tool;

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

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "merge") return RunMerge(std::vector<std::string>(argv + 2, argv + argc));
    const ParseResult parsed = ParseRenderOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) return Fail(2, "error: " + parsed.error);
    const RenderOptions& options = parsed.options;
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (options.modes.mode == RenderMode::Parallel) return RunParallel(options);
    std::string error;
    PendingFile png, pfm;
    if (!png.Open(options.output, error)) return Fail(2, "error: " + error);
    if (options.average && !pfm.Open(*options.average, error)) return Fail(2, "error: " + error);

    ExactModeExtras extras;
    if (!extras.Start(options, error)) return Fail(2, "error: " + error);
    InitScene();
    StartRender();
    ProgressBar progress(options.passes, !options.quiet && isatty(STDERR_FILENO));
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    for (std::int64_t pass = 1; pass <= options.passes; ++pass) {
        RenderWholePass();
        extras.AfterPass(pass, elapsed());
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
    if (!extras.Finish(written, error)) return Fail(1, error);
    FreeScene();
    std::printf("vesk-render: %lld passes in %.2f s (%.1f passes/s), wrote %s%s\n", (long long)options.passes,
                seconds, seconds > 0 ? options.passes / seconds : 0.0, written.c_str(), extras.Summary().c_str());
    return 0;
}
