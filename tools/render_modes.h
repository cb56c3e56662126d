// vesk-render's parallel mode, its merge of partial runs, and what the exact
// mode adds to its run (the note on its period, the convergence report).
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
// of pass 46,593 is the one at the start of pass 979, so every pass after
// 46,592 repeats one before it (scripts/measure-period.sh measures it).
inline constexpr std::int64_t EXACT_FIRST_REPEATED_PASS = 46'593;
inline constexpr std::int64_t EXACT_PERIOD = 45'614;

// Renders as the options say in the parallel mode and writes its files;
// returns the exit status.
int RunParallel(const RenderOptions& options);

// `vesk-render merge FILE... [--output FILE.png] [--average FILE.pfm]
// [--partial FILE] [--quiet]`; returns the exit status.
int RunMerge(const std::vector<std::string>& args);

// The exact mode's run, as RunParallel has them: Start before the first pass
// (prints the note, reads the reference, adds the report to the outputs),
// AfterPass after each.
class ExactModeExtras {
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
