#include "ui/command_line.h"

#include <cwchar>

namespace vesk {
namespace {

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; }

bool SameIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The word for the one-line error: its first characters as typed (a pair of
// surrogates counts as one and is never split), then "…" if there is more;
// a control character, which would break the line, as \xNN.
std::wstring Quoted(std::wstring_view word) {
    std::wstring quoted;
    std::size_t at = 0;
    for (std::size_t characters = 0; at < word.size() && characters < MAX_QUOTED_CHARACTERS; ++characters) {
        const wchar_t c = word[at++];
        if (c < 0x20 || c == 0x7F) {
            wchar_t escaped[8];
            std::swprintf(escaped, 8, L"\\x%02X", unsigned(c));
            quoted += escaped;
            continue;
        }
        quoted += c;
        if (IsHighSurrogate(c) && at < word.size() && IsLowSurrogate(word[at])) quoted += word[at++];
    }
    if (at < word.size()) quoted += L'\u2026';
    return quoted;
}

}  // namespace

std::optional<StartOptions> ParseCommandLine(std::wstring_view commandLine, std::wstring& error) {
    StartOptions options;
    std::size_t at = 0;
    while (true) {
        while (at < commandLine.size() && (commandLine[at] == L' ' || commandLine[at] == L'\t')) ++at;
        if (at == commandLine.size()) return options;
        // A quoted word runs to its closing quote, as the shell quotes one.
        std::wstring word;
        bool quoted = false;
        for (; at < commandLine.size() && (quoted || (commandLine[at] != L' ' && commandLine[at] != L'\t')); ++at) {
            if (commandLine[at] == L'"') quoted = !quoted;
            else word += commandLine[at];
        }
        if (SameIgnoringAsciiCase(word, L"/converge") || SameIgnoringAsciiCase(word, L"-converge")) {
            options.converge = true;
        } else {
            error = L"unknown option \"" + Quoted(word) + L"\": the one option is /converge";
            return std::nullopt;
        }
    }
}

}  // namespace vesk
