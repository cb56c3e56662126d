#include "tools/render_options.h"

namespace vesk::tool {
namespace {

// Strict decimal: digits only, optionally signed, so that "12abc" or "1e3" is refused.
std::optional<std::int64_t> ParseCount(const std::string& text, std::string& error) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) {
        error = "--passes needs a whole number, got '" + text + "'";
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            error = "--passes needs a whole number, got '" + text + "'";
            return std::nullopt;
        }
        if (value <= MAX_PASSES) value = value * 10 + (text[i] - '0');  // stops growing once too large
    }
    if (negative && value != 0) {
        error = "--passes must be positive, got " + text;
        return std::nullopt;
    }
    if (value == 0) {
        error = "--passes must be at least 1, got " + text;
        return std::nullopt;
    }
    if (value > MAX_PASSES) {
        error = "--passes must be at most " + std::to_string(MAX_PASSES) + ", got " + text;
        return std::nullopt;
    }
    return value;
}

}  // namespace

ParseResult ParseRenderOptions(const std::vector<std::string>& args) {
    ParseResult result;
    RenderOptions& o = result.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const bool takesValue = name == "--passes" || name == "--output" || name == "--average" || IsModeOption(name);
        if (takesValue && !value) {
            if (i + 1 == args.size()) {
                result.error = name + " needs a value";
                return result;
            }
            value = args[++i];
        }
        if (!takesValue && value) {
            result.error = name + " takes no value";
            return result;
        }
        if (name == "--passes") {
            const auto passes = ParseCount(*value, result.error);
            if (!passes) return result;
            o.passes = *passes;
        } else if (name == "--output" || name == "--average") {
            if (value->empty()) {
                result.error = name + " needs a file name";
                return result;
            }
            (name == "--output" ? o.output : o.average.emplace()) = *value;
        } else if (name == "--quiet") {
            o.quiet = true;
        } else if (IsModeOption(name)) {
            if (!ParseModeOption(name, *value, o.modes, result.error)) return result;
        } else if (name == "--help" || name == "-h") {
            o.help = true;
        } else {
            result.error = "unknown option '" + args[i] + "' (see --help)";
            return result;
        }
    }
    if (o.average && *o.average == o.output) result.error = "--output and --average name the same file";
    if (result.error.empty()) result.error = CheckModeOptions(o.modes, o.passes);
    return result;
}

std::string UsageText() {
    return "usage: vesk-render [--passes N] [--output FILE.png] [--average FILE.pfm] [--quiet]\n"
           "\n"
           "Renders N whole passes of the Vesk scene and writes the picture the program\n"
           "shows after them, byte for byte, as a 256 x 256 RGB PNG.\n"
           "\n"
           "  --passes N         passes to render, 1 to 16777216 (default 64)\n"
           "  --output FILE      the PNG to write (default vesk.png)\n"
           "  --average FILE     also write the running average, unclamped, as a PFM\n"
           "  --quiet            no progress bar\n"
           "  --help             this text\n"
           + ModeUsageText() +
           "\n"
           "Options also take the form --passes=N. Bad arguments exit with status 2.\n";
}

}  // namespace vesk::tool
