// The program's command line: `/converge` (or `-converge`, in any case)
// starts it with the converge item of the system menu checked. Nothing else
// is taken, so that a mistyped switch is told rather than ignored.
//
// The line is read in UTF-16 as typed: in the ANSI code page, `/convergë`
// would arrive as `/converge` and be taken. Only ASCII letters match in any
// case; an accented letter never stands for its plain one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct StartOptions {
    bool converge = false;
};

// How many characters of a refused word the error quotes; a longer word is
// cut there, with "…" after it, so that the message box stays narrow.
inline constexpr std::size_t MAX_QUOTED_CHARACTERS = 40;

// The options the command line names (the program's name not included), or
// nothing with one line in error, which quotes the refused word as typed.
std::optional<StartOptions> ParseCommandLine(std::wstring_view commandLine, std::wstring& error);

}  // namespace vesk
