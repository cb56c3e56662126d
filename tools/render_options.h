// Command line of vesk-render. The options are one table (render_options.cpp):
// an option is one entry there, its help line included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    bool version = false;
};

struct ParseResult {
    RenderOptions options;
    std::string error;  // empty on success; otherwise one line naming the problem
};

// Parses the arguments after the program name. Accepts "--opt VALUE" and
// "--opt=VALUE"; an option given twice is refused.
ParseResult ParseRenderOptions(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace vesk::tool
