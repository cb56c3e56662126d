/*
 * Turns command-line arguments into options, driven by one table that the parser and the help text
 * share. Parse splits each argument into a name and a value, finds its table row and calls the
 * row's apply function, which checks the value and stores it. ParseRenderOptions and
 * ParseMergeArguments run that loop, then make the checks that need the whole command line. The
 * first error ends the parsing and is returned as text in the result; options stored before it
 * remain set, so callers must look at the error first.
 */
#include "tools/render_options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "tools/whole_number.h"

namespace vesk::tool {
namespace {

// Callers pass a freshly emplaced optional as into, so after a failure the option is set but
// empty; the error returned keeps it from being used.
bool FileName(const char* option, const std::string& value, std::string& into, std::string& error) {
    if (value.empty()) {
        error = std::string(option) + " needs a file name";
        return false;
    }
    into = value;
    return true;
}

// A positive decimal number ("0.001", "1e-3", "30"): no sign, no spaces,
// nothing after it, finite.
bool ParsePositive(const char* option, const std::string& value, std::optional<double>& into, std::string& error) {
    // Stays null when the first character rules the text out, so that case and a failed conversion
    // share one error below.
    char* end = nullptr;
    // strtod itself would skip leading spaces and accept a sign, "inf" or "nan"; looking at the
    // first character keeps these out. The cast matters because isdigit is undefined for negative
    // char values.
    const double number = value.empty() || !(std::isdigit((unsigned char)value[0]) || value[0] == '.')
                              ? 0.0
                              : std::strtod(value.c_str(), &end);
    // "30s" stops at the s, "." converts nothing and leaves end at the start, "1e999" becomes
    // infinite and "0" is not above 0: all are refused.
    if (!end || *end != '\0' || !std::isfinite(number) || !(number > 0)) {
        error = std::string(option) + " needs a number above 0, got '" + value + "'";
        return false;
    }
    into = number;
    return true;
}

// One row of the table. Whether value is null decides if Parse demands a value or refuses one. The
// apply functions are plain function pointers, so their lambdas can capture nothing and work only
// on the options passed in.
struct Option {
    const char* name;
    const char* shortName;  // or nullptr
    const char* value;      // its value as the help names it; nullptr for an option without one
    const char* help;
    // Stores the option (the value is empty for one without); false with error set when the value is bad.
    bool (*apply)(RenderOptions& options, const std::string& value, std::string& error);
    // Off unless a row says otherwise, so a new option is refused by merge until it is marked.
    bool merge = false;  // also an option of `vesk-render merge`
};

// The order here is the order of the help, and a row's position is its index in Parse's seen
// array. A new row is parsed and listed with no other change, but the merge synopsis in UsageText
// is written by hand. The flags without a value return the assignment itself, which is true and so
// also reports success.
const Option OPTIONS[] = {
    {"--passes", nullptr, "N", "passes to render, 1 to 16777216 (default 64)",
     [](RenderOptions& o, const std::string& value, std::string& error) {
         std::uint64_t passes;
         if (!ParseWhole("--passes", value, 1, MAX_PASSES, passes, error)) return false;
         o.passes = std::int64_t(passes);
         // Tells an explicit --passes 64 from the default 64, which ParseRenderOptions and the
         // progress bar treat differently.
         o.passesGiven = true;
         return true;
     }},
    {"--output", nullptr, "FILE.png", "the PNG to write (default vesk.png; - for standard output)",
     [](RenderOptions& o, const std::string& value, std::string& error) {
         return FileName("--output", value, o.output, error);
     },
     true},
    {"--average", nullptr, "FILE.pfm", "also the unclamped running average (PFM; OpenEXR for .exr)",
     [](RenderOptions& o, const std::string& value, std::string& error) {
         return FileName("--average", value, o.average.emplace(), error);
     },
     true},
    {"--mode", nullptr, "MODE", "exact (default), or parallel: own draws, every core",
     [](RenderOptions& o, const std::string& value, std::string& error) {
         if (value != "exact" && value != "parallel") {
             error = "--mode must be exact or parallel, got '" + value + "'";
             return false;
         }
         o.mode = value == "exact" ? RenderMode::Exact : RenderMode::Parallel;
         return true;
     }},
    {"--threads", nullptr, "N", "parallel: 1 to 1024 (default, and most useful: every CPU this process may use)",
     [](RenderOptions& o, const std::string& value, std::string& error) {
         // Parsed at 64 bits and narrowed only after the range check, so a huge number is refused
         // rather than wrapped into range.
         std::uint64_t n;
         if (!ParseWhole("--threads", value, 1, MAX_THREADS, n, error)) return false;
         o.modes.threads = int(n);
         return true;
     }},
    {"--seed", nullptr, "S", "parallel: the draws' seed, 0 to 2^64-1 (default 1)",
     [](RenderOptions& o, const std::string& value, std::string& error) {
         // The full 64-bit range is allowed, 0 included, so whether a seed was given is told by
         // the optional and not by a special value.
         return ParseWhole("--seed", value, 0, UINT64_MAX, o.modes.seed.emplace(), error);
     }},
    {"--first-pass", nullptr, "K", "parallel: render passes K .. K+N-1 (default 1)",
     [](RenderOptions& o, const std::string& value, std::string& error) {
         return ParseWhole("--first-pass", value, 1, MAX_FIRST_PASS, o.modes.firstPass.emplace(), error);
     }},
    {"--estimator", nullptr, "E", "parallel: light (default, less noise) or path (program's)",
     [](RenderOptions& o, const std::string& value, std::string& error) {
         // Names come from EstimatorName, so the option accepts the same spelling that summaries
         // and errors print. An estimator left out of this list cannot be chosen.
         for (const film::Estimator estimator : {film::Estimator::Path, film::Estimator::Light}) {
             if (value == film::EstimatorName(estimator)) {
                 o.modes.estimator = estimator;
                 return true;
             }
         }
         error = "--estimator must be path or light, got '" + value + "'";
         return false;
     }},
    {"--partial", nullptr, "FILE", "parallel and merge: also write the run's sums, for merge",
     [](RenderOptions& o, const std::string& value, std::string& error) {
         return FileName("--partial", value, o.modes.partial.emplace(), error);
     },
     true},
    {"--noise", nullptr, "FILE.exr", "parallel, merge: also a picture of the noise (PFM; .exr)",
     [](RenderOptions& o, const std::string& value, std::string& error) {
         return FileName("--noise", value, o.modes.noise.emplace(), error);
     },
     true},
    {"--noise-target", nullptr, "X", "parallel: stop when the noise estimate is X or less",
     [](RenderOptions& o, const std::string& value, std::string& error) {
         return ParsePositive("--noise-target", value, o.modes.noiseTarget, error);
     }},
    {"--time-limit", nullptr, "S", "parallel: stop at a whole pass after S seconds",
     [](RenderOptions& o, const std::string& value, std::string& error) {
         return ParsePositive("--time-limit", value, o.modes.timeLimit, error);
     }},
    {"--continue", nullptr, "FILE", "parallel: add passes to partial FILE's run (--passes: all)",
     [](RenderOptions& o, const std::string& value, std::string& error) {
         return FileName("--continue", value, o.modes.continueFrom.emplace(), error);
     }},
    {"--reference", nullptr, "FILE", "measure the average against it (PFM, .exr) at 1, 2, 4, ...",
     [](RenderOptions& o, const std::string& value, std::string& error) {
         return FileName("--reference", value, o.modes.reference.emplace(), error);
     }},
    {"--report", nullptr, "FILE.csv", "write them as CSV (parallel: and the noise estimate)",
     [](RenderOptions& o, const std::string& value, std::string& error) {
         return FileName("--report", value, o.modes.report.emplace(), error);
     }},
    {"--quiet", nullptr, nullptr, "no progress bar",
     [](RenderOptions& o, const std::string&, std::string&) { return o.quiet = true; }, true},
    {"--version", nullptr, nullptr, "print the version and exit",
     [](RenderOptions& o, const std::string&, std::string&) { return o.version = true; }},
    {"--help", "-h", nullptr, "this text",
     [](RenderOptions& o, const std::string&, std::string&) { return o.help = true; }},
};

// Matches whole names only, with no abbreviations. The pointer returned is into OPTIONS, which
// Parse relies on to get the row's index.
const Option* Find(const std::string& name) {
    for (const Option& option : OPTIONS)
        if (name == option.name || (option.shortName && name == option.shortName)) return &option;
    return nullptr;
}

// The loop of both command lines: options from the table (those of a merge
// alone when files is given), anything else an error or, for a merge, a file.
void Parse(const std::vector<std::string>& args, RenderOptions& options, std::vector<std::string>* files,
           std::string& error) {
    // One flag per table row, for refusing repeats.
    bool seen[std::size(OPTIONS)] = {};
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        // Only names starting with "--" are split, at the first '=': "--output=a=b.png" gives the
        // value "a=b.png". "--output=" gives an empty value, not a missing one, so the next
        // argument is not taken and FileName refuses it.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // A lone "-" is not an option: a merge takes it as a file, a render reports it as
        // unexpected.
        const bool looksLikeOption = name.size() > 1 && name[0] == '-';
        if (files && !looksLikeOption) {
            files->push_back(args[i]);
            continue;
        }
        const Option* option = Find(name);
        if (!option || (files && !option->merge)) {
            // Quotes args[i] rather than name, which may have lost its "=value" part.
            const char* what = !looksLikeOption ? "unexpected argument '" : files ? "not an option of merge: '" : "unknown option '";
            error = what + args[i] + "' (see --help)";
            return;
        }
        // The next argument is taken whatever it looks like, which lets "--output -" through; it
        // also means "--output --quiet" names a file "--quiet".
        if (option->value && !value) {
            if (i + 1 == args.size()) {
                error = name + " needs a value";
                return;
            }
            value = args[++i];
        }
        // Catches "--quiet=1", and "--quiet=" too, since an empty value is still a value.
        if (!option->value && value) {
            error = name + " takes no value";
            return;
        }
        // Indexed by row and not by spelling, so -h and --help together count as a repeat.
        bool& given = seen[option - OPTIONS];
        if (given) {
            error = std::string(option->name) + " is given more than once";
            return;
        }
        given = true;
        if (!option->apply(options, value.value_or(""), error)) return;
    }
}

}  // namespace

ParseResult ParseRenderOptions(const std::vector<std::string>& args) {
    ParseResult result;
    // A null file list makes any argument that is not an option an error.
    Parse(args, result.options, nullptr, result.error);
    RenderOptions& o = result.options;
    const bool ownStop = o.modes.noiseTarget || o.modes.timeLimit;
    // Without this a run asked to stop by noise or time would end at the default 64 passes; the
    // largest count leaves the decision to the stop that was given.
    if (!o.passesGiven && ownStop) o.passes = MAX_PASSES;
    // A continued run has no pass count of its own to fall back on.
    if (result.error.empty() && o.modes.continueFrom && !o.passesGiven && !ownStop)
        result.error = "--continue needs --passes (the whole run's), --noise-target or --time-limit";
    // Runs last, so that it sees the pass count as adjusted above, and only if no earlier error
    // would be overwritten.
    if (result.error.empty()) result.error = CheckModeOptions(result.options.mode, result.options.modes, result.options.passes);
    return result;
}

MergeArguments ParseMergeArguments(const std::vector<std::string>& args) {
    MergeArguments result;
    Parse(args, result.options, &result.files, result.error);
    // Options alone are not enough for a merge, but a single file is accepted here.
    if (result.error.empty() && result.files.empty()) result.error = "no partial file given (vesk-render merge FILE... [--output FILE.png] ...)";
    return result;
}

std::string UsageText() {
    std::string usage = "usage: vesk-render";
    std::string lines;
    // Where the current line of usage begins; its length so far is usage.size() - lineStart.
    std::size_t lineStart = 0;
    for (const Option& option : OPTIONS) {
        std::string synopsis = option.name;
        if (option.value) synopsis += std::string(" ") + option.value;
        // The 3 is the space and the two brackets put around the synopsis. The first line starts
        // at 18 characters, and " [--passes N]" adds 13 to make 31; an option that would pass 79
        // starts a new line.
        if (usage.size() - lineStart + synopsis.size() + 3 > 79) {  // wrapped under the first option
            usage += "\n                  ";
            // The 18 spaces just added match the width of "usage: vesk-render" and belong to the
            // new line, so its start lies before them.
            lineStart = usage.size() - 18;
        }
        usage += " [" + synopsis + "]";
        // Added after the usage line was built, so the short form shows only in the list, as "-h,
        // --help".
        if (option.shortName) synopsis = std::string(option.shortName) + ", " + synopsis;
        // Pads to a column of 20 with at least two spaces before the help. "--average FILE.pfm"
        // has 18 characters and just fits; a longer synopsis would push its own help text to the
        // right.
        synopsis.resize(std::max<std::size_t>(synopsis.size() + 2, 20), ' ');
        lines += "  " + synopsis + option.help + "\n";
    }
    return usage + "\n\n"
           "Renders N whole passes of the Vesk scene and writes the picture the program\n"
           "shows after them, byte for byte, as a 256 x 256 RGB PNG.\n\n" +
           lines +
           "\n"
           "vesk-render merge FILE... [--output FILE.png] [--average FILE.pfm]\n"
           "                         [--partial FILE] [--noise FILE.exr] [--quiet]\n"
           "adds partial files of one seed, one estimator and disjoint passes and\n"
           "writes their union (the options as above).\n"
           "\n"
           "Options also take the form --passes=N; each may be given once. Numbers are\n"
           "digits alone (no sign). Threads beyond the hardware's only share its cores.\n"
           "\n"
           "The parallel mode stops at the first of --passes, --noise-target and\n"
           "--time-limit, or at a whole pass after the first Ctrl+C or SIGTERM (a second\n"
           "ends it, writing nothing), and writes every output for the passes done. A\n"
           "stopped run goes on where it stopped, to the bytes of one run:\n"
           "  vesk-render --mode parallel --noise-target 1e-4 --partial run.sum\n"
           "  (Ctrl+C: exit status 3, vesk.png and run.sum of the passes done)\n"
           "  vesk-render --mode parallel --noise-target 1e-4 --continue run.sum\n"
           "\n"
           "Exit status: 0 done, 1 an output could not be written, 2 bad usage,\n"
           "3 stopped by a signal (every output written for the passes done).\n";
}

}  // namespace vesk::tool
