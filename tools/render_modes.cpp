#include "tools/render_modes.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "scene/scene.h"
#include "tools/parallel_render.h"
#include "tools/partial_file.h"
#include "tools/progress.h"

namespace vesk::tool {
namespace {

// Reads the reference and opens the report's file, for either mode.
bool StartReport(const ModeOptions& modes, std::uint64_t passes, std::optional<ConvergenceReport>& report,
                 PendingFile& file, std::string& error) {
    if (!modes.reference) return true;
    std::vector<float> reference;
    if (!ReadReferencePfm(*modes.reference, reference, error)) return false;
    report.emplace(std::move(reference), passes);
    return !modes.report || file.Open(*modes.report, error);
}

bool FinishReport(const ModeOptions& modes, const std::optional<ConvergenceReport>& report, PendingFile& file,
                  std::string& written, std::string& error) {
    if (!report || !modes.report) return true;
    if (!report->WriteCsv(file.stream(), error) || !file.Commit(error)) return false;
    written += ", " + *modes.report;
    return true;
}

// The picture, the average and the sums of a parallel run or a merge.
struct Outputs {
    PendingFile png, pfm, partial;
    std::string written;

    bool Open(const std::string& output, const std::optional<std::string>& average,
              const std::optional<std::string>& partialPath, std::string& error) {
        return png.Open(output, error) && (!average || pfm.Open(*average, error)) &&
               (!partialPath || partial.Open(*partialPath, error));
    }

    bool Write(const PartialRun& run, const std::string& output, const std::optional<std::string>& average,
               const std::optional<std::string>& partialPath, std::string& error) {
        auto image = std::make_unique<DisplayImage>();
        run.sums.Picture(run.passes, *image);
        if (!WritePng(png.stream(), *image, error) || !png.Commit(error)) return false;
        written = output;
        if (average) {
            auto averages = std::make_unique<AccumulationBuffer>();
            run.sums.Averages(run.passes, *averages);
            if (!WritePfm(pfm.stream(), *averages, 1.0, error) || !pfm.Commit(error)) return false;
            written += ", " + *average;
        }
        if (partialPath) {
            if (!WritePartial(partial.stream(), run, error) || !partial.Commit(error)) return false;
            written += ", " + *partialPath;
        }
        return true;
    }
};

}  // namespace

int RunParallel(const RenderOptions& options) {
    const ModeOptions& modes = options.modes;
    const auto passes = std::uint64_t(options.passes);
    const int threads = modes.threads.value_or(HardwareThreads());
    PartialRun run;
    run.seed = modes.seed.value_or(DEFAULT_SEED);
    run.firstPass = modes.firstPass.value_or(1);
    run.passes = passes;

    std::string error;
    Outputs outputs;
    std::optional<ConvergenceReport> report;
    PendingFile reportFile;
    if (!outputs.Open(options.output, options.average, modes.partial, error) ||
        !StartReport(modes, passes, report, reportFile, error))
        return Fail(2, "error: " + error);

    InitScene();
    ProgressBar progress(options.passes, !options.quiet && isatty(STDERR_FILENO));
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    // Passes in chunks of about a fifth of a second, each ending where the
    // report measures.
    std::uint64_t done = 0, chunk = 1;
    while (done < passes) {
        std::uint64_t count = std::min(chunk, passes - done);
        if (report) count = std::min(count, report->NextWanted(done) - done);
        const double before = elapsed();
        RenderPasses(run.seed, run.firstPass + done, count, threads, run.sums);
        done += count;
        const double seconds = elapsed();
        if (report && report->Wanted(done)) {
            const double q = 1.0 / double(done);
            report->Measure(done, seconds, [&](int i) { return run.sums.Average(i, q); });
        }
        progress.Update(std::int64_t(done), seconds);
        const double perPass = (seconds - before) / double(count);
        chunk = perPass > 0 ? std::clamp(std::uint64_t(0.2 / perPass), std::uint64_t{1}, std::uint64_t{1024}) : 1024;
    }
    const double seconds = elapsed();
    FreeScene();

    if (!outputs.Write(run, options.output, options.average, modes.partial, error) ||
        !FinishReport(modes, report, reportFile, outputs.written, error))
        return Fail(1, error);
    std::printf("vesk-render: %llu parallel passes %llu..%llu (seed %llu, %d thread%s) in %.2f s (%.1f passes/s), "
                "wrote %s%s\n",
                (unsigned long long)passes, (unsigned long long)run.firstPass,
                (unsigned long long)(run.firstPass + passes - 1), (unsigned long long)run.seed, threads, threads == 1 ? "" : "s", seconds,
                seconds > 0 ? double(passes) / seconds : 0.0, outputs.written.c_str(),
                report ? report->Summary().c_str() : "");
    return 0;
}

int RunMerge(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string output = "vesk.png";
    std::optional<std::string> average, partialPath;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (name.rfind("--", 0) != 0) {
            files.push_back(name);
            continue;
        }
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name == "--quiet" && !value) continue;
        if (name != "--output" && name != "--average" && name != "--partial")
            return Fail(2, "error: merge: unknown option '" + args[i] + "'");
        if (!value) {
            if (i + 1 == args.size()) return Fail(2, "error: merge: " + name + " needs a value");
            value = args[++i];
        }
        if (value->empty()) return Fail(2, "error: merge: " + name + " needs a file name");
        (name == "--output" ? output : name == "--average" ? average.emplace() : partialPath.emplace()) = *value;
    }
    if (files.empty()) return Fail(2, "error: merge needs at least one partial file");
    if ((average && *average == output) || (partialPath && (*partialPath == output || partialPath == average)))
        return Fail(2, "error: merge: two outputs name the same file");

    std::vector<PartialRun> runs(files.size());
    std::string error;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!ReadPartial(files[i], runs[i], error)) return Fail(2, "error: " + error);
    PartialRun merged;
    bool gapless = false;
    if (!MergeRuns(runs, merged, gapless, error)) return Fail(2, "error: " + error);
    if (partialPath && !gapless)
        return Fail(2, "error: merge: the passes are not one range, so they cannot be written as one partial file");
    Outputs outputs;
    if (!outputs.Open(output, average, partialPath, error)) return Fail(2, "error: " + error);
    if (!outputs.Write(merged, output, average, partialPath, error)) return Fail(1, error);
    std::printf("vesk-render: merged %zu partial files, %llu passes of seed %llu, wrote %s\n", files.size(),
                (unsigned long long)merged.passes, (unsigned long long)merged.seed, outputs.written.c_str());
    return 0;
}

bool ExactModeExtras::Start(const RenderOptions& options, std::string& error) {
    if (options.passes >= EXACT_FIRST_REPEATED_PASS)
        std::fprintf(stderr,
                     "vesk-render: note: the exact mode's passes repeat from pass %lld on (period %lld): those after "
                     "%lld repeat earlier ones and sharpen nothing; --mode parallel has no such limit\n",
                     (long long)EXACT_FIRST_REPEATED_PASS, (long long)EXACT_PERIOD,
                     (long long)EXACT_FIRST_REPEATED_PASS - 1);
    modes_ = options.modes;
    return StartReport(options.modes, std::uint64_t(options.passes), report_, reportFile_, error);
}

void ExactModeExtras::AfterPass(std::int64_t pass, double seconds) {
    if (!report_ || !report_->Wanted(std::uint64_t(pass))) return;
    const double q = 1.0 / gEngine.passCount;
    report_->Measure(std::uint64_t(pass), seconds,
                     [&](int i) { return float(AverageOf(gEngine.accumulation.sums[i / 3][i % 3], q)); });
}

bool ExactModeExtras::Finish(std::string& written, std::string& error) {
    return FinishReport(modes_, report_, reportFile_, written, error);
}

}  // namespace vesk::tool
