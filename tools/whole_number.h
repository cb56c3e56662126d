// The one rule of every number on a command line of this project (vesk-render's
// options, the benchmarks' arguments): digits alone, no sign, no spaces, no
// other base. Header-only and standard C++ alone, so that the benchmark
// cross-built for Windows shares it without the tools' native library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesk::tool {

// A whole number from low to limit, for option `name`; false with error set
// ("NAME needs a whole number, got 'TEXT'" or "NAME must be LOW to LIMIT, got
// TEXT") otherwise.
inline bool ParseWhole(const std::string& name, const std::string& text, std::uint64_t low, std::uint64_t limit,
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

// The same for a program's positional argument: "PROGRAM: " and the error on
// stderr, and exit status 2, when text is not a number from low to limit.
inline std::uint64_t WholeArgumentOrExit(const char* program, const char* name, const char* text, std::uint64_t low,
                                         std::uint64_t limit) {
    std::uint64_t value = 0;
    std::string error;
    if (!ParseWhole(name, text, low, limit, value, error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        std::exit(2);
    }
    return value;
}

}  // namespace vesk::tool
