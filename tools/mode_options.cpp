/*
 * Refuses options that do not fit the mode or each other, returning at the first conflict, so one
 * error line names one problem.
 */
#include "tools/mode_options.h"

namespace vesk::tool {

std::string CheckModeOptions(RenderMode mode, const ModeOptions& options, std::int64_t passes) {
    if (mode == RenderMode::Exact) {
        // Tests presence, not value, so a seed of 0 counts as given; with several set, the
        // earliest here is named.
        const char* parallelOnly = options.threads     ? "--threads"
                                   : options.seed      ? "--seed"
                                   : options.firstPass ? "--first-pass"
                                   : options.estimator ? "--estimator"
                                   : options.partial   ? "--partial"
                                   : options.noise     ? "--noise"
                                   : options.noiseTarget ? "--noise-target"
                                   : options.timeLimit   ? "--time-limit"
                                   : options.continueFrom ? "--continue"
                                                       : nullptr;
        if (parallelOnly) return std::string(parallelOnly) + " needs --mode parallel";
        // The exact mode keeps no odd sums: its report measures against a reference alone.
        if (options.report && !options.reference) return "--report needs --reference in the exact mode";
    }
    // The exact mode gets here with neither option set.
    if (options.continueFrom && options.firstPass) return "--first-pass comes from the partial file with --continue";
    // Subtracting avoids the overflow that adding passes to a huge first pass could cause; it
    // relies on passes being from 0 to MAX_PASS_NUMBER.
    if (options.firstPass && *options.firstPass > MAX_PASS_NUMBER - std::uint64_t(passes))
        return "--first-pass + --passes must stay below " + std::to_string(MAX_PASS_NUMBER);
    return {};
}

}  // namespace vesk::tool
