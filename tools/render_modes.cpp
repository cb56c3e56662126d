/*
 * Carries a parsed command line through to an exit status, as an exact run, a parallel run or a
 * merge. Each one registers its outputs in an OutputSet as callbacks before the long work, then
 * renders or merges, and hands the set to FinishRun with a summary line. The callbacks read the
 * engine's globals, the PartialRun or the merger only when they are called, so that state must
 * stay alive and in place until then. The exact run works on the global engine, while the parallel
 * run owns its scene, workers and sums. Refused arguments and inputs end with status 2.
 */
#include "tools/render_modes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "accel/accelerator.h"
#include "render/engine.h"
#include "startup/startup.h"
#include "startup/built_scene.h"
#include "film/image_files.h"
#include "workers/parallel_render.h"
#include "film/partial_file.h"
#include "tools/messages.h"
#include "tools/progress.h"
#include "tools/stopwatch.h"
#include "tools/temporary_files.h"

namespace vesk::tool {
using namespace vesk::film;
namespace {

// Reads the reference and adds the report to the outputs, for either mode:
// with `noise` (the parallel mode), the report has the noise estimate's
// column, and needs no reference.
bool StartReport(const ModeOptions& modes, std::uint64_t passes, bool noise, std::optional<ConvergenceReport>& report,
                 OutputSet& outputs, std::string& error) {
    // With neither a reference nor a report that can stand on its noise column, report stays
    // empty, and the callers take that as nothing to measure.
    if (!modes.reference && !(noise && modes.report)) return true;
    std::vector<float> reference;
    if (modes.reference &&
        (!outputs.AddInput(*modes.reference, error) || !ReadPicture(*modes.reference, reference, error)))
        return false;
    // The reference is still an empty vector here when only the noise column was asked for.
    report.emplace(std::move(reference), passes, noise);
    // The callback refers to the caller's optional, not to a copy, so the CSV holds the points
    // measured after this call; the optional has to outlive the writing of the set.
    return !modes.report || outputs.Add(*modes.report, [&report](std::FILE* file) { return report->WriteCsv(file); },
                                        error);
}

// The picture, the average, the sums and the noise picture of a parallel run
// or a merge, as outputs of the set; run and noise are read when the set is
// written. Returns the names for the summary, or nothing with error set.
std::optional<std::string> AddRunOutputs(OutputSet& outputs, const PartialRun& run, const std::function<NoiseSums()>& noise,
                                         const RenderOptions& options, const std::optional<std::string>& partial,
                                         std::string& error) {
    // Captured by reference because the run has no sums yet when this is registered; run.passes is
    // likewise read at writing time, so a run stopped early is averaged over the passes it really
    // did.
    auto png = [&run](std::FILE* file) {
        auto image = std::make_unique<DisplayImage>();
        run.sums.Picture(run.passes, *image);
        return WritePng(file, *image);
    };
    if (!outputs.Add(options.output, png, error)) return std::nullopt;
    std::string names = options.output;
    if (options.average) {
        // The name is copied into the callback because WriteAverage needs it again at writing
        // time. Averages has already divided by the passes, hence the reciprocal of 1.0.
        auto write = [&run, name = *options.average](std::FILE* file) {
            auto averages = std::make_unique<AccumulationBuffer>();
            run.sums.Averages(run.passes, *averages);
            return WriteAverage(name, file, *averages, 1.0);
        };
        if (!outputs.Add(*options.average, write, error)) return std::nullopt;
        names += ", " + *options.average;
    }
    if (partial) {
        if (!outputs.Add(*partial, [&run](std::FILE* file) { return WritePartial(file, run); }, error))
            return std::nullopt;
        names += ", " + *partial;
    }
    // The noise function is copied, but what it refers to is not: calling it inside the callback
    // gives the estimate of the finished sums, not of the sums at registration.
    if (options.modes.noise) {
        // Checked to be there before the set is written (NoiseMissing).
        auto write = [noise, name = *options.modes.noise](std::FILE* file) {
            const std::vector<double> terms = noise().Terms();
            auto picture = std::make_unique<AccumulationBuffer>();
            // Terms are laid out pixel by pixel with three channels each: term 7 goes to pixel 2,
            // channel 1.
            for (std::size_t i = 0; i < terms.size(); ++i) picture->sums[i / 3][i % 3] = float(terms[i]);
            return WriteAverage(name, file, *picture, 1.0);
        };
        if (!outputs.Add(*options.modes.noise, write, error)) return std::nullopt;
        names += ", " + *options.modes.noise;
    }
    return names;
}

// The error of a run asked for a noise picture it has no estimate for, or empty.
std::string NoiseMissing(const RenderOptions& options, const PartialRun& run, const NoiseSums& noise) {
    // An empty string means the run may go on to write. Of the two causes, absent odd sums come
    // from the partial file that was read, while present ones that cannot be estimated yet only
    // need more passes.
    if (!options.modes.noise || noise.Estimable()) return {};
    const bool old = !run.hasOddSums;
    return "cannot write " + *options.modes.noise + ": the noise estimate needs " +
           (old ? std::string("partial files of version 3")
                : "passes of both halves (more than " + std::to_string(NOISE_BLOCK) + ")");
}

// The format must take exactly one double; text beyond 63 characters is cut.
std::string Figure(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Compares device and inode rather than spelling, so "run.sum", "./run.sum" and a link to it are
// one file. If either path cannot be examined, for instance because it does not exist yet, the
// answer is false.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Why a parallel run stopped; a first signal gives exit status 3.
enum class Stop { None, Passes, NoiseTarget, TimeLimit, Signal };

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, const std::string& version) {
    // "merge" counts only as the first argument; anywhere else it reaches the option parser as an
    // unexpected argument.
    if (!args.empty() && args[0] == "merge") return RunMerge(std::vector<std::string>(args.begin() + 1, args.end()));
    const ParseResult parsed = ParseRenderOptions(args);
    // Comes before the help, so a bad option beside --help gives the error and status 2.
    if (!parsed.error.empty()) return Fail(2, "error: " + parsed.error);
    const RenderOptions& options = parsed.options;
    if (options.help || options.version) {
        const std::string text = options.help ? UsageText() : "vesk-render " + version + "\n";
        // Standard output may be buffered, so fputs can succeed with nothing written yet; the
        // flush is what brings out a full disk or a closed pipe.
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
            return Fail(1, std::string("cannot write to standard output: ") + std::strerror(errno));
        return 0;
    }
    return options.mode == RenderMode::Parallel ? RunParallel(options) : RunExact(options);
}

int RunExact(const RenderOptions& options) {
    // Every output is checked before the render, and written only after it.
    std::string error;
    OutputSet outputs;
    // Nothing is captured, since the picture is the engine's global buffer as it stands after the
    // last pass.
    if (!outputs.Add(options.output, [](std::FILE* file) { return WritePng(file, gEngine.display); }, error))
        return Fail(2, "error: " + error);
    if (options.average) {
        auto average = [name = *options.average](std::FILE* file) {
            // The reciprocal is taken inside the callback because passCount is final only once the
            // render is over.
            return WriteAverage(name, file, gEngine.accumulation, 1.0 / gEngine.passCount);
        };
        if (!outputs.Add(*options.average, average, error)) return Fail(2, "error: " + error);
    }
    ExactRunReport report;
    // Must come before the first pass: it reads the reference that AfterPass measures against, and
    // a bad one then costs no rendering.
    if (!report.Start(options, outputs, error)) return Fail(2, "error: " + error);
    RemoveTemporariesOnSignals();

    InitScene();
    StartRender();
    // Without a terminal on stderr the bar is off, so logs and pipes do not fill with redrawn
    // lines.
    ProgressBar progress(options.passes, !options.quiet && isatty(STDERR_FILENO));
    const Stopwatch stopwatch;
    // Passes count from 1, so pass is also the number of passes in the sums when AfterPass
    // measures them.
    for (std::int64_t pass = 1; pass <= options.passes; ++pass) {
        RenderWholePass();
        report.AfterPass(pass, stopwatch.Seconds());
        progress.Update(pass, stopwatch.Seconds());
    }
    // Taken before the scene is freed, so the reported rate covers rendering and measuring but no
    // teardown.
    const double seconds = stopwatch.Seconds();
    // The outputs are the engine's buffers, not the scene's.
    FreeScene();

    std::string files = options.output;
    if (options.average) files += ", " + *options.average;
    files += report.Files();
    // Only the figures go through the fixed buffer; file names can be of any length and are
    // appended as strings.
    char line[160];
    std::snprintf(line, sizeof line, "vesk-render: %lld %s in %.2f s (%.1f passes/s), wrote ", (long long)options.passes,
                  options.passes == 1 ? "pass" : "passes", seconds, seconds > 0 ? options.passes / seconds : 0.0);
    return FinishRun(outputs, line + files + report.Summary());
}

bool ExactRunReport::Start(const RenderOptions& options, OutputSet& outputs, std::string& error) {
    // Kept for Files, which is called after the render and needs the report's name.
    modes_ = options.modes;
    if (!StartReport(options.modes, std::uint64_t(options.passes), false, report_, outputs, error)) return false;
    // A run of exactly 23,786 passes already gets the note, because its last pass repeats pass 979
    // (979 + 22,807 = 23,786); one of 23,785 does not. The run goes ahead either way.
    if (options.passes >= EXACT_FIRST_REPEATED_PASS)
        std::fprintf(stderr,
                     "vesk-render: note: the exact mode's passes repeat from pass %lld on (period %lld): those after "
                     "%lld repeat earlier ones and sharpen nothing; --mode parallel has no such limit\n",
                     (long long)EXACT_FIRST_REPEATED_PASS, (long long)EXACT_PERIOD,
                     (long long)EXACT_FIRST_REPEATED_PASS - 1);
    return true;
}

void ExactRunReport::AfterPass(std::int64_t pass, double seconds) {
    // Most of the cost is in Measure, so passes the report does not want return at once.
    if (!report_ || !report_->Wanted(std::uint64_t(pass))) return;
    const double q = 1.0 / gEngine.passCount;
    // Index i runs over channels within pixels: 5 is pixel 1, channel 2.
    report_->Measure(std::uint64_t(pass), seconds,
                     [&](int i) { return float(AverageOf(gEngine.accumulation.sums[i / 3][i % 3], q)); });
}

std::string ExactRunReport::Files() const { return modes_.report ? ", " + *modes_.report : std::string(); }

int RunParallel(const RenderOptions& options) {
    const ModeOptions& modes = options.modes;
    const auto cap = std::uint64_t(options.passes);  // the whole run's, --continue's file's included
    const int threads = modes.threads.value_or(UsableThreads());
    auto run = std::make_unique<PartialRun>();
    // Starting values for a fresh run. With --continue, ReadPartial puts the file's own values in
    // their place, and --seed or --estimator can then only confirm them.
    run->seed = modes.seed.value_or(DEFAULT_SEED);
    run->firstPass = modes.firstPass.value_or(1);
    run->passes = 0;
    run->estimator = modes.estimator.value_or(DEFAULT_ESTIMATOR);

    // Every output is checked before the render, and written only after it.
    // A continued run's partial file is its input, and by default its output
    // too, replaced as any output is, at the end.
    std::string error;
    OutputSet outputs;
    const std::optional<std::string> partial = modes.partial ? modes.partial : modes.continueFrom;
    if (modes.continueFrom) {
        // A file that is both continued and replaced is registered once, as an output by
        // AddRunOutputs, and not as an input as well. When --partial names another file, the
        // continued one is registered here so that outputs are checked against it.
        if (!SameFile(*modes.continueFrom, *partial) && !outputs.AddInput(*modes.continueFrom, error))
            return Fail(2, "error: " + error);
        const std::string& name = *modes.continueFrom;
        if (!ReadPartial(name, *run, error)) return Fail(2, "error: " + error);
        if (modes.seed && *modes.seed != run->seed)
            return Fail(2, "error: --seed " + std::to_string(*modes.seed) + " is not the seed of " + name + " (" +
                               std::to_string(run->seed) + ")");
        if (modes.estimator && *modes.estimator != run->estimator)
            return Fail(2, std::string("error: --estimator ") + EstimatorName(*modes.estimator) + " is not that of " +
                               name + " (" + EstimatorName(run->estimator) + ")");
        if (modes.noiseTarget && !run->hasOddSums)
            return Fail(2, "error: --noise-target needs the odd passes' sums, which " + name +
                               " (written before version 3) has not");
        // With a noise target a file that has reached the cap is still accepted: stopNow then ends
        // the run before its first pass, and the outputs are written from the file's sums.
        if (run->passes >= cap && !modes.noiseTarget)
            return Fail(2, "error: " + name + " holds " + std::to_string(run->passes) +
                               " passes already; --passes counts the whole run's");
        // The run's last possible pass is firstPass + cap - 1. Subtracting on the right tests that
        // bound without forming a sum of the file's number.
        if (run->firstPass > MAX_PASS_NUMBER - cap)
            return Fail(2, "error: the passes of " + name + " and --passes must stay below " +
                               std::to_string(MAX_PASS_NUMBER));
    }
    // Passes that came from the file; the bar, the rate and the summary's range count only those
    // beyond it.
    const std::uint64_t before = run->passes;
    auto noise = [&run] { return run->Noise(); };
    std::optional<ConvergenceReport> report;
    const std::optional<std::string> names = AddRunOutputs(outputs, *run, noise, options, partial, error);
    if (!names || !StartReport(modes, cap, true, report, outputs, error)) return Fail(2, "error: " + error);
    // From here a first Ctrl+C or SIGTERM is noticed by stopNow through StopSignal, between
    // chunks, so the sums always hold whole passes.
    StopOnFirstInterrupt();
    RemoveTemporariesOnSignals();

    // A scene of the run's own, not the program's globals, and its workers.
    auto scene = std::make_unique<BuiltScene>();
    std::unique_ptr<Workers> workers =
        Workers::Start(scene->GetAccelerator(), run->estimator, run->seed, threads, error);
    if (!workers) return Fail(1, "error: " + error);
    // The bar counts this run's passes; the noise is the whole run's.
    ProgressBar progress(std::int64_t(cap - before), !options.quiet && isatty(STDERR_FILENO));
    // The bar needs a pass count that means something: one given by the user, or the default when
    // no other stop is set. A zero tells the bar that the noise target or the time limit is
    // absent.
    progress.SetStops(options.passesGiven || !(modes.noiseTarget || modes.timeLimit), modes.noiseTarget.value_or(0),
                      modes.timeLimit.value_or(0));
    const Stopwatch stopwatch;
    // The stops, in this order where several fall on one pass. Time and
    // signals stop only a run that has rendered something.
    auto stopNow = [&](double seconds) {
        const std::uint64_t done = run->passes;
        // Tested before the cap, so a run that gets there on its last pass reports the noise
        // target. An estimate of NaN compares false and stops nothing.
        if (modes.noiseTarget && IsNoiseCheckpoint(done) && run->Noise().Estimate() <= *modes.noiseTarget)
            return Stop::NoiseTarget;
        if (done >= cap) return Stop::Passes;
        // A limit shorter than the first chunk, or an early signal, therefore still leaves at
        // least one new pass.
        if (done == before) return Stop::None;
        if (modes.timeLimit && seconds >= *modes.timeLimit) return Stop::TimeLimit;
        return StopSignal() ? Stop::Signal : Stop::None;
    };
    // Passes in chunks of about a fifth of a second, each ending where the
    // report measures and where the noise target may stop.
    std::uint64_t chunk = 1;
    // Asked once before rendering, since a continued run may already be at its target or its cap;
    // the loop is then skipped and no pass is added.
    Stop stop = stopNow(0.0);
    while (stop == Stop::None) {
        const std::uint64_t done = run->passes;
        // The smallest bound wins: with 96 passes done, a cap of 100 and a chunk of 10, count is
        // 4, and a measurement wanted at 98 makes it 2. Here done is below cap, and both
        // next-checkpoint functions must return more than done, or count would be 0 and the loop
        // would not advance.
        std::uint64_t count = std::min(chunk, cap - done);
        if (report) count = std::min(count, report->NextWanted(done) - done);
        if (modes.noiseTarget) count = std::min(count, NextNoiseCheckpoint(done) - done);
        const double start = stopwatch.Seconds();
        // Pass numbers follow on from the run's own first pass: with firstPass 1 and 4 passes
        // done, a count of 4 renders passes 5 to 8. A file without odd sums passes null, as sums
        // missing its earlier odd passes would be wrong.
        workers->Render(run->firstPass + done, count, run->sums, run->hasOddSums ? &run->oddSums : nullptr);
        // Advanced only after Render has added the samples, because every average and estimate
        // below divides by it.
        run->passes += count;
        const double seconds = stopwatch.Seconds();
        const bool measure = report && report->Wanted(run->passes);
        // The estimate is worked out only for a report row or a visible bar; NaN makes the bar
        // leave the noise out.
        const double estimate = measure || progress.Enabled() ? run->Noise().Estimate() : NAN;
        if (measure) {
            const double q = 1.0 / double(run->passes);
            report->Measure(run->passes, seconds, [&](int i) { return run->sums.Average(i, q); }, estimate);
        }
        // Decided before the bar is drawn, so the last update is known to be the last and ends its
        // line.
        stop = stopNow(seconds);
        progress.Update(std::int64_t(run->passes - before), seconds, estimate, stop != Stop::None);
        // The time covers Render alone, not the measuring. If 4 passes took 0.1 s, one takes 0.025
        // s, and 0.2 s is worth about 8.
        chunk = PassesLasting(0.2, (seconds - start) / double(count));
    }
    const double seconds = stopwatch.Seconds();
    // The workers go first, as they render through the scene's accelerator.
    workers.reset();
    scene.reset();
    const double estimate = run->Noise().Estimate();
    // Gives the report a last row for the passes really done, as when a time limit stops the run
    // between two wanted passes; a run that ended on a wanted pass already has it.
    if (report && (report->Points().empty() || report->Points().back().passes != run->passes)) {
        const double q = 1.0 / double(run->passes);
        report->Measure(run->passes, seconds, [&](int i) { return run->sums.Average(i, q); }, estimate);
    }
    // Can be known only now, since it depends on how many passes were done; failing here comes
    // before any output is written.
    if (const std::string missing = NoiseMissing(options, *run, run->Noise()); !missing.empty()) return Fail(1, missing);

    // With firstPass 1, 100 passes from the file and 50 new ones, the summary names passes
    // 101..150.
    const std::uint64_t rendered = run->passes - before, first = run->firstPass + before;
    char summary[256];
    std::snprintf(summary, sizeof summary,
                  "vesk-render: %llu parallel %s %llu..%llu (%s estimator, seed %llu, %d thread%s) in %.2f s "
                  "(%.1f passes/s)",
                  (unsigned long long)rendered, rendered == 1 ? "pass" : "passes", (unsigned long long)first,
                  (unsigned long long)(first + rendered - 1), EstimatorName(run->estimator),
                  (unsigned long long)run->seed, threads, threads == 1 ? "" : "s", seconds,
                  seconds > 0 ? double(rendered) / seconds : 0.0);
    std::string line = summary;
    // With nothing rendered the range would end before it starts, so the line is replaced whole.
    if (rendered == 0) line = "vesk-render: no pass added (" + std::string(EstimatorName(run->estimator)) +
                              " estimator, seed " + std::to_string(run->seed) + ")";
    if (modes.continueFrom)
        line += ", " + std::to_string(run->passes) + " in all with the " + std::to_string(before) + " of " +
                *modes.continueFrom;
    if (!std::isnan(estimate)) line += Figure(", noise %.3g", estimate);
    switch (stop) {
        case Stop::NoiseTarget: line += Figure(", at the noise target %g", *modes.noiseTarget); break;
        case Stop::TimeLimit: line += Figure(", stopped at the time limit (%g s)", *modes.timeLimit); break;
        case Stop::Signal: line += std::string(", stopped by ") + (StopSignal() == SIGINT ? "SIGINT" : "SIGTERM"); break;
        // Reaching the pass count is the ordinary end and adds no words.
        default: break;
    }
    std::string files = *names;
    if (modes.report) files += ", " + *modes.report;
    return FinishRun(outputs, line + ", wrote " + files + (report ? report->Summary() : std::string()),
                     stop == Stop::Signal ? INTERRUPTED : 0);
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
    // Inputs are registered before the outputs, so that each output is checked against all of
    // them.
    for (const std::string& file : files)
        if (!outputs.AddInput(file, error)) return Fail(2, "error: " + error);
    auto merger = std::make_unique<RunMerger>();
    // A reference into the merger, seen by the output callbacks too: it follows each Add, and the
    // merger must live until FinishRun returns.
    const PartialRun& merged = merger->Merged();
    auto noise = [&merger] { return merger->Noise(); };
    const std::optional<std::string> names =
        AddRunOutputs(outputs, merged, noise, options, options.modes.partial, error);
    if (!names) return Fail(2, "error: " + error);
    auto run = std::make_unique<PartialRun>();
    // One buffer is reused for every file. A file that cannot be read is not added, and the first
    // failure ends the merge with no output written.
    for (const std::string& file : files)
        if (!ReadPartial(file, *run, error) || !merger->Add(*run, file, error)) return Fail(2, "error: " + error);
    run.reset();
    // A partial run records only a first pass and a count, which cannot describe passes 1..100
    // with 201..300. The pictures need just the sums and the total, so a merge with gaps is
    // refused only when --partial asks for a file.
    if (options.modes.partial && !merger->Gapless())
        return Fail(2, "error: merge: the passes are not one range, so they cannot be written as one partial file");
    // Status 2, where RunParallel gives 1: here the given files alone decide whether there is an
    // estimate.
    if (const std::string missing = NoiseMissing(options, merged, merger->Noise()); !missing.empty())
        return Fail(2, "error: " + missing);
    RemoveTemporariesOnSignals();
    char summary[192];
    std::snprintf(summary, sizeof summary, "vesk-render: merged %zu partial %s, %llu %s of seed %llu (%s estimator)",
                  files.size(), files.size() == 1 ? "file" : "files", (unsigned long long)merged.passes,
                  merged.passes == 1 ? "pass" : "passes", (unsigned long long)merged.seed,
                  EstimatorName(merged.estimator));
    const double estimate = merger->Noise().Estimate();
    return FinishRun(outputs, summary + (std::isnan(estimate) ? std::string() : Figure(", noise %.3g", estimate)) +
                                  ", wrote " + *names);
}

}  // namespace vesk::tool
