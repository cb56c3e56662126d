#include "tools/render_modes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "accel/accelerator.h"
#include "startup/built_scene.h"
#include "film/image_files.h"
#include "film/parallel_render.h"
#include "film/partial_file.h"
#include "tools/messages.h"
#include "tools/progress.h"
#include "tools/stopwatch.h"

namespace vesk::tool {
using namespace vesk::film;
namespace {

// Reads the reference and adds the report to the outputs, for either mode.
bool StartReport(const ModeOptions& modes, std::uint64_t passes, std::optional<ConvergenceReport>& report,
                 OutputSet& outputs, std::string& error) {
    if (!modes.reference) return true;
    std::vector<float> reference;
    if (!outputs.AddInput(*modes.reference, error) || !ReadPicture(*modes.reference, reference, error)) return false;
    report.emplace(std::move(reference), passes);
    return !modes.report || outputs.Add(*modes.report, [&report](std::FILE* file) { return report->WriteCsv(file); },
                                        error);
}

// The picture, the average and the sums of a parallel run or a merge, as
// outputs of the set; run is read when the set is written. Returns the
// names for the summary, or nothing with error set.
std::optional<std::string> AddRunOutputs(OutputSet& outputs, const PartialRun& run, const std::string& output,
                                         const std::optional<std::string>& average,
                                         const std::optional<std::string>& partial, std::string& error) {
    auto png = [&run](std::FILE* file) {
        auto image = std::make_unique<DisplayImage>();
        run.sums.Picture(run.passes, *image);
        return WritePng(file, *image);
    };
    if (!outputs.Add(output, png, error)) return std::nullopt;
    std::string names = output;
    if (average) {
        auto write = [&run, name = *average](std::FILE* file) {
            auto averages = std::make_unique<AccumulationBuffer>();
            run.sums.Averages(run.passes, *averages);
            return WriteAverage(name, file, *averages, 1.0);
        };
        if (!outputs.Add(*average, write, error)) return std::nullopt;
        names += ", " + *average;
    }
    if (partial) {
        if (!outputs.Add(*partial, [&run](std::FILE* file) { return WritePartial(file, run); }, error))
            return std::nullopt;
        names += ", " + *partial;
    }
    return names;
}

}  // namespace

int RunParallel(const RenderOptions& options) {
    const ModeOptions& modes = options.modes;
    const auto passes = std::uint64_t(options.passes);
    const int threads = modes.threads.value_or(UsableThreads());
    PartialRun run;
    run.seed = modes.seed.value_or(DEFAULT_SEED);
    run.firstPass = modes.firstPass.value_or(1);
    run.passes = passes;
    run.estimator = modes.estimator.value_or(DEFAULT_ESTIMATOR);

    // Every output is checked before the render, and written only after it.
    std::string error;
    OutputSet outputs;
    std::optional<ConvergenceReport> report;
    const std::optional<std::string> names =
        AddRunOutputs(outputs, run, options.output, options.average, modes.partial, error);
    if (!names || !StartReport(modes, passes, report, outputs, error)) return Fail(2, "error: " + error);
    RemoveTemporariesOnSignals();

    // A scene of the run's own, not the program's globals, and its workers.
    auto scene = std::make_unique<BuiltScene>();
    std::unique_ptr<Workers> workers =
        Workers::Start(scene->GetAccelerator(), run.estimator, run.seed, threads, error);
    if (!workers) return Fail(1, "error: " + error);
    ProgressBar progress(options.passes, !options.quiet && isatty(STDERR_FILENO));
    const Stopwatch stopwatch;
    // Passes in chunks of about a fifth of a second, each ending where the
    // report measures.
    std::uint64_t done = 0, chunk = 1;
    while (done < passes) {
        std::uint64_t count = std::min(chunk, passes - done);
        if (report) count = std::min(count, report->NextWanted(done) - done);
        const double before = stopwatch.Seconds();
        workers->Render(run.firstPass + done, count, run.sums);
        done += count;
        const double seconds = stopwatch.Seconds();
        if (report && report->Wanted(done)) {
            const double q = 1.0 / double(done);
            report->Measure(done, seconds, [&](int i) { return run.sums.Average(i, q); });
        }
        progress.Update(std::int64_t(done), seconds);
        chunk = PassesLasting(0.2, (seconds - before) / double(count));
    }
    const double seconds = stopwatch.Seconds();
    workers.reset();
    scene.reset();

    char summary[256];
    std::snprintf(summary, sizeof summary,
                  "vesk-render: %llu parallel %s %llu..%llu (%s estimator, seed %llu, %d thread%s) in %.2f s "
                  "(%.1f passes/s), wrote ",
                  (unsigned long long)passes, passes == 1 ? "pass" : "passes", (unsigned long long)run.firstPass,
                  (unsigned long long)(run.firstPass + passes - 1), EstimatorName(run.estimator),
                  (unsigned long long)run.seed, threads,
                  threads == 1 ? "" : "s", seconds, seconds > 0 ? double(passes) / seconds : 0.0);
    std::string files = *names;
    if (modes.report) files += ", " + *modes.report;
    return FinishRun(outputs, summary + files + (report ? report->Summary() : std::string()));
}

int RunMerge(const std::vector<std::string>& args) {
    const MergeArguments parsed = ParseMergeArguments(args);
    if (!parsed.error.empty()) return Fail(2, "error: merge: " + parsed.error);
    const RenderOptions& options = parsed.options;
    const std::vector<std::string>& files = parsed.files;

    // The outputs are checked against each other and the inputs before any
    // file is read; then one file at a time into the merger: two runs' sums in
    // memory, however many files.
    std::string error;
    OutputSet outputs;
    for (const std::string& file : files)
        if (!outputs.AddInput(file, error)) return Fail(2, "error: " + error);
    auto merger = std::make_unique<RunMerger>();
    const PartialRun& merged = merger->Merged();
    const std::optional<std::string> names =
        AddRunOutputs(outputs, merged, options.output, options.average, options.modes.partial, error);
    if (!names) return Fail(2, "error: " + error);
    auto run = std::make_unique<PartialRun>();
    for (const std::string& file : files)
        if (!ReadPartial(file, *run, error) || !merger->Add(*run, file, error)) return Fail(2, "error: " + error);
    run.reset();
    if (options.modes.partial && !merger->Gapless())
        return Fail(2, "error: merge: the passes are not one range, so they cannot be written as one partial file");
    RemoveTemporariesOnSignals();
    char summary[160];
    std::snprintf(summary, sizeof summary, "vesk-render: merged %zu partial files, %llu passes of seed %llu (%s estimator), wrote ",
                  files.size(), (unsigned long long)merged.passes, (unsigned long long)merged.seed,
                  EstimatorName(merged.estimator));
    return FinishRun(outputs, summary + *names);
}

bool ExactRunReport::Start(const RenderOptions& options, OutputSet& outputs, std::string& error) {
    modes_ = options.modes;
    if (!StartReport(options.modes, std::uint64_t(options.passes), report_, outputs, error)) return false;
    if (options.passes >= EXACT_FIRST_REPEATED_PASS)
        std::fprintf(stderr,
                     "vesk-render: note: the exact mode's passes repeat from pass %lld on (period %lld): those after "
                     "%lld repeat earlier ones and sharpen nothing; --mode parallel has no such limit\n",
                     (long long)EXACT_FIRST_REPEATED_PASS, (long long)EXACT_PERIOD,
                     (long long)EXACT_FIRST_REPEATED_PASS - 1);
    return true;
}

void ExactRunReport::AfterPass(std::int64_t pass, double seconds) {
    if (!report_ || !report_->Wanted(std::uint64_t(pass))) return;
    const double q = 1.0 / gEngine.passCount;
    report_->Measure(std::uint64_t(pass), seconds,
                     [&](int i) { return float(AverageOf(gEngine.accumulation.sums[i / 3][i % 3], q)); });
}

std::string ExactRunReport::Files() const { return modes_.report ? ", " + *modes_.report : std::string(); }

}  // namespace vesk::tool
