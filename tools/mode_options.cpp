/*
 * The checks run in a fixed order and stop at the first clash, so one problem is reported even
 * when several options are wrong.
 */
#include "tools/mode_options.h"

namespace vesk::tool {

std::string CheckModeOptions(RenderMode mode, const ModeOptions& options, std::int64_t passes) {
    if (mode == RenderMode::Exact) {
        const char* parallelOnly = options.threads     ? "--threads"
                                   : options.seed      ? "--seed"
                                   : options.firstPass ? "--first-pass"
                                   : options.estimator ? "--estimator"
                                   : options.partial   ? "--partial"
                                                       : nullptr;
        if (parallelOnly) return std::string(parallelOnly) + " needs --mode parallel";
    }
    if (options.report && !options.reference) return "--report needs --reference";
    // The passes are subtracted from the limit, not added to the first pass, since a sum beyond 64
    // bits would wrap and slip under it.
    if (options.firstPass && *options.firstPass > MAX_PASS_NUMBER - std::uint64_t(passes))
        return "--first-pass + --passes must stay below " + std::to_string(MAX_PASS_NUMBER);
    return {};
}

}  // namespace vesk::tool
