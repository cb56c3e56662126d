#include "tools/mode_options.h"


namespace vesk::tool {

bool ParseWhole(const std::string& name, const std::string& text, std::uint64_t low, std::uint64_t limit,
                std::uint64_t& out, std::string& error) {
    std::uint64_t value = 0;
    bool tooLarge = false;
    for (char c : text) {
        if (c < '0' || c > '9') {
            error = name + " needs a whole number, got '" + text + "'";
            return false;
        }
        if (value > (limit - std::uint64_t(c - '0')) / 10) tooLarge = true;
        if (!tooLarge) value = value * 10 + std::uint64_t(c - '0');
    }
    if (text.empty()) {
        error = name + " needs a whole number, got ''";
        return false;
    }
    if (tooLarge || value < low) {
        error = name + " must be " + std::to_string(low) + " to " + std::to_string(limit) + ", got " + text;
        return false;
    }
    out = value;
    return true;
}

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
    if (options.firstPass && *options.firstPass > MAX_PASS_NUMBER - std::uint64_t(passes))
        return "--first-pass + --passes must stay below " + std::to_string(MAX_PASS_NUMBER);
    return {};
}

}  // namespace vesk::tool
