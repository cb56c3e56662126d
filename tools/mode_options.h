// The options of vesk-render's parallel mode and convergence report, parsed
// apart from the others so that each set reads alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::tool {

enum class RenderMode { Exact, Parallel };

struct ModeOptions {
    RenderMode mode = RenderMode::Exact;
    std::optional<int> threads;            // parallel: default every hardware thread
    std::optional<std::uint64_t> seed;     // parallel: default 1
    std::optional<std::uint64_t> firstPass;  // parallel: default 1
    std::optional<std::string> partial;    // parallel: the run's sums
    std::optional<std::string> reference;  // PFM to measure the running average against
    std::optional<std::string> report;     // CSV of the measurements; needs --reference
};

inline constexpr std::uint64_t DEFAULT_SEED = 1;
inline constexpr int MAX_THREADS = 1024;

// True for the options parsed here; each takes a value.
bool IsModeOption(const std::string& name);

// Parses one of them into options; false with error set on a bad value.
bool ParseModeOption(const std::string& name, const std::string& value, ModeOptions& options, std::string& error);

// What the options say together, with the number of passes: an error line, or
// empty when they fit.
std::string CheckModeOptions(const ModeOptions& options, std::int64_t passes);

std::string ModeUsageText();

}  // namespace vesk::tool
