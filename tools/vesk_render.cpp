// vesk-render: the headless renderer. Renders whole passes through the same
// engine units a run of the program's slices would do, and writes the picture
// the program would show after them.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "render/engine.h"
#include "startup/startup.h"
#include "film/image_files.h"
#include "tools/output_set.h"
#include "tools/messages.h"
#include "tools/progress.h"
#include "tools/stopwatch.h"
#include "tools/temporary_files.h"
#include "tools/render_modes.h"
#include "tools/render_options.h"

namespace {

using namespace vesk;
using namespace vesk::tool;
using namespace vesk::film;

int Main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "merge") return RunMerge(std::vector<std::string>(argv + 2, argv + argc));
    const ParseResult parsed = ParseRenderOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) return Fail(2, "error: " + parsed.error);
    const RenderOptions& options = parsed.options;
    if (options.help || options.version) {
        const std::string text = options.help ? UsageText() : "vesk-render " VESK_VERSION "\n";
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
            return Fail(1, std::string("cannot write to standard output: ") + std::strerror(errno));
        return 0;
    }

    if (options.mode == RenderMode::Parallel) return RunParallel(options);

    // Every output is checked before the render, and written only after it.
    std::string error;
    OutputSet outputs;
    if (!outputs.Add(options.output, [](std::FILE* file) { return WritePng(file, gEngine.display); }, error))
        return Fail(2, "error: " + error);
    if (options.average) {
        auto average = [name = *options.average](std::FILE* file) {
            return WriteAverage(name, file, gEngine.accumulation, 1.0 / gEngine.passCount);
        };
        if (!outputs.Add(*options.average, average, error)) return Fail(2, "error: " + error);
    }
    ExactRunReport report;
    if (!report.Start(options, outputs, error)) return Fail(2, "error: " + error);
    RemoveTemporariesOnSignals();

    InitScene();
    StartRender();
    ProgressBar progress(options.passes, !options.quiet && isatty(STDERR_FILENO));
    const Stopwatch stopwatch;
    for (std::int64_t pass = 1; pass <= options.passes; ++pass) {
        RenderWholePass();
        report.AfterPass(pass, stopwatch.Seconds());
        progress.Update(pass, stopwatch.Seconds());
    }
    const double seconds = stopwatch.Seconds();
    // The outputs are the engine's buffers, not the scene's.
    FreeScene();

    std::string files = options.output;
    if (options.average) files += ", " + *options.average;
    files += report.Files();
    char line[160];
    std::snprintf(line, sizeof line, "vesk-render: %lld %s in %.2f s (%.1f passes/s), wrote ", (long long)options.passes,
                  options.passes == 1 ? "pass" : "passes", seconds, seconds > 0 ? options.passes / seconds : 0.0);
    return FinishRun(outputs, line + files + report.Summary());
}

}  // namespace

int main(int argc, char** argv) {
    OccupyClosedStandardStreams();
    // A limit met on the way (memory, a thread) is one line and exit 1, as a
    // failed write is; the outputs are written only at the end, so the old
    // ones stay.
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        return Fail(1, "out of memory");
    } catch (const std::exception& e) {
        return Fail(1, e.what());
    }
}
