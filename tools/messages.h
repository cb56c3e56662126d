// vesk-render's one-line messages: every failure is one line on stderr,
// named after the program, and the caller's exit status.
#pragma once

#include <cstdio>
#include <string>

namespace vesk::tool {

// The text with each control character (a newline, a tab, an escape, ...)
// written as \n, \t or \xHH, so that a file name that holds one stays on
// its line and cannot drive the terminal. Other bytes (UTF-8 too) are kept.
inline std::string EscapeControls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = (unsigned char)c;
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
    }
    return out;
}

// "vesk-render: message" on stderr, on one line whatever names it quotes; returns status.
inline int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "vesk-render: %s\n", EscapeControls(message).c_str());
    return status;
}

}  // namespace vesk::tool
