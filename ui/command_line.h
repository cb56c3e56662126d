// The program's command line: `/converge` (or `-converge`, in any case)
// starts it with the converge item of the system menu checked. Nothing else
// is taken, so that a mistyped switch is told rather than ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct StartOptions {
    bool converge = false;
};

// The options the command line names (the program's name not included), or
// nothing with one line in error.
std::optional<StartOptions> ParseCommandLine(std::string_view commandLine, std::string& error);

}  // namespace vesk
