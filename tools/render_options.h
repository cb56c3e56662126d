// Command line of vesk-render. The options are one table (render_options.cpp):
// an option is one entry there, its help line included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/mode_options.h"

namespace vesk::tool {

// Above this the float pass count no longer counts every pass exactly.
inline constexpr std::int64_t MAX_PASSES = 16'777'216;
inline constexpr std::int64_t DEFAULT_PASSES = 64;

struct RenderOptions {
    std::int64_t passes = DEFAULT_PASSES;  // with --continue, the whole run's
    bool passesGiven = false;  // without it, a run with a stop of its own has MAX_PASSES
    std::string output = "vesk.png";
    std::optional<std::string> average;  // PFM or OpenEXR of the running average
    bool quiet = false;
    bool help = false;
    bool version = false;
    RenderMode mode = RenderMode::Exact;
    ModeOptions modes;  // what the parallel mode and the convergence report are asked
};

struct ParseResult {
    RenderOptions options;
    std::string error;  // empty on success; otherwise one line naming the problem
};

// Parses the arguments after the program name. Accepts "--opt VALUE" and
// "--opt=VALUE"; an option given twice is refused, and so are options that
// do not fit together (CheckModeOptions).
ParseResult ParseRenderOptions(const std::vector<std::string>& args);

// The arguments after `vesk-render merge`: the partial files, and of the
// table's options only those a merge writes by (--output, --average,
// --partial, --quiet), each once.
struct MergeArguments {
    std::vector<std::string> files;
    RenderOptions options;
    std::string error;
};
MergeArguments ParseMergeArguments(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace vesk::tool
