// The text boundary between the program and Win32.
//
// The program's own narrow texts are code page 932 (Shift-JIS) on every
// system, whatever its ANSI code page is. They reach Win32 as UTF-16 through
// the wide entry points, converted here with code page 932, and UTF-16 from
// resources is narrowed the same way. Going through the ANSI entry points
// instead would reinterpret the bytes in the system's code page and show "?"
// or mojibake wherever that is not 932.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vesk::fw {

inline constexpr UINT TEXT_CODE_PAGE = 932;

// Code-page-932 text to UTF-16.
std::wstring WidenText(std::string_view text);

// UTF-16 to code-page-932 text; characters without a Shift-JIS form become the
// code page's default character.
std::string NarrowText(std::wstring_view text);

}  // namespace vesk::fw
