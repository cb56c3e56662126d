// vesk-render's runs, one per mode: the exact run, the parallel run and the
// merge of partial runs, and what the exact mode adds to its run (the note on
// its period, the convergence report).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/convergence.h"
#include "tools/output_set.h"
#include "tools/render_options.h"

namespace vesk::tool {

// The exact sequence of draws comes back: the generator's state at the start
// of pass 23,786 has the low 31 bits of the one at the start of pass 979, and
// a draw is made of those bits alone (bit 31 never reaches one), so every
// pass after 23,785 repeats one before it, draw for draw (the whole state
// comes back only at pass 46,593; scripts/measure-period.sh measures it).
inline constexpr std::int64_t EXACT_FIRST_REPEATED_PASS = 23'786;
inline constexpr std::int64_t EXACT_PERIOD = 22'807;

// The exit status of a parallel run stopped by its first SIGINT or SIGTERM,
// every output written for the passes done.
inline constexpr int INTERRUPTED = 3;

// vesk-render's command line after the program's name: the help or the
// version text (which is `version`), a merge, or a run in the mode it names;
// returns the exit status.
int RunCommandLine(const std::vector<std::string>& args, const std::string& version);

// Renders whole passes through the same engine units a run of the program's
// slices would do, and writes the picture the program would show after them;
// returns the exit status.
int RunExact(const RenderOptions& options);

// Renders as the options say in the parallel mode and writes its files;
// returns the exit status: 0 when it stopped at --passes, --noise-target or
// --time-limit, INTERRUPTED when a signal stopped it.
int RunParallel(const RenderOptions& options);

// `vesk-render merge FILE... [--output FILE.png] [--average FILE.pfm]
// [--partial FILE] [--noise FILE.exr] [--quiet]`; returns the exit status.
int RunMerge(const std::vector<std::string>& args);

// What the exact mode's run reports beside its picture, as RunParallel does:
// the note on its period and the convergence report. Start before the first
// pass (prints the note, reads the reference, adds the report to the
// outputs), AfterPass after each.
class ExactRunReport {
public:
    bool Start(const RenderOptions& options, OutputSet& outputs, std::string& error);
    void AfterPass(std::int64_t pass, double seconds);
    // ", FILE.csv" when there is a report, for the summary's list of files.
    std::string Files() const;
    std::string Summary() const { return report_ ? report_->Summary() : std::string(); }

private:
    std::optional<ConvergenceReport> report_;
    ModeOptions modes_;
};

}  // namespace vesk::tool
