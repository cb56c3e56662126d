#include "tools/mode_options.h"

#include "tools/parallel_render.h"

namespace vesk::tool {
namespace {

// Digits only, at most `limit`.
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

}  // namespace

bool IsModeOption(const std::string& name) {
    return name == "--mode" || name == "--threads" || name == "--seed" || name == "--first-pass" ||
           name == "--partial" || name == "--reference" || name == "--report";
}

bool ParseModeOption(const std::string& name, const std::string& value, ModeOptions& options, std::string& error) {
    std::uint64_t number = 0;
    if (name == "--mode") {
        if (value != "exact" && value != "parallel") {
            error = "--mode must be exact or parallel, got '" + value + "'";
            return false;
        }
        options.mode = value == "exact" ? RenderMode::Exact : RenderMode::Parallel;
    } else if (name == "--threads") {
        if (!ParseWhole(name, value, 1, MAX_THREADS, number, error)) return false;
        options.threads = int(number);
    } else if (name == "--seed") {
        if (!ParseWhole(name, value, 0, UINT64_MAX, number, error)) return false;
        options.seed = number;
    } else if (name == "--first-pass") {
        if (!ParseWhole(name, value, 1, MAX_PASS_NUMBER - 1, number, error)) return false;
        options.firstPass = number;
    } else {
        if (value.empty()) {
            error = name + " needs a file name";
            return false;
        }
        (name == "--partial" ? options.partial : name == "--reference" ? options.reference : options.report) = value;
    }
    return true;
}

std::string CheckModeOptions(const ModeOptions& options, std::int64_t passes) {
    if (options.mode == RenderMode::Exact) {
        const char* parallelOnly = options.threads     ? "--threads"
                                   : options.seed      ? "--seed"
                                   : options.firstPass ? "--first-pass"
                                   : options.partial   ? "--partial"
                                                       : nullptr;
        if (parallelOnly) return std::string(parallelOnly) + " needs --mode parallel";
    }
    if (options.report && !options.reference) return "--report needs --reference";
    if (options.firstPass && *options.firstPass > MAX_PASS_NUMBER - std::uint64_t(passes))
        return "--first-pass + --passes must stay below " + std::to_string(MAX_PASS_NUMBER);
    return {};
}

std::string ModeUsageText() {
    return "  --mode MODE        exact (default): the program's own sequence of draws;\n"
           "                     parallel: draws of its own from a seed, on every core\n"
           "  --threads N        parallel: threads (default: every hardware thread)\n"
           "  --seed S           parallel: the draws' seed, 0 to 2^64-1 (default 1)\n"
           "  --first-pass K     parallel: render passes K .. K+N-1 (default 1)\n"
           "  --partial FILE     parallel: also write the run's sums, for merge\n"
           "  --reference FILE   measure the running average against this PFM at\n"
           "                     1, 2, 4, 8, ... and the last pass\n"
           "  --report FILE      write those measurements as CSV\n"
           "\n"
           "vesk-render merge FILE... [--output FILE.png] [--average FILE.pfm] [--partial FILE]\n"
           "adds partial files of one seed and disjoint passes and writes their union.\n";
}

}  // namespace vesk::tool
