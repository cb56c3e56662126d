// Command line of vesk-render.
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
    std::int64_t passes = DEFAULT_PASSES;
    std::string output = "vesk.png";
    std::optional<std::string> average;  // PFM of the running average
    bool quiet = false;
    bool help = false;
    ModeOptions modes;
};

struct ParseResult {
    RenderOptions options;
    std::string error;  // empty on success; otherwise one line naming the problem
};

// Parses the arguments after the program name. Accepts "--opt VALUE" and "--opt=VALUE".
ParseResult ParseRenderOptions(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace vesk::tool
