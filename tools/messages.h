// vesk-render's one-line messages: every failure is one line on stderr,
// named after the program, and the caller's exit status.
#pragma once

#include <cstdio>
#include <string>

namespace vesk::tool {

// "vesk-render: message" on stderr; returns status.
inline int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "vesk-render: %s\n", message.c_str());
    return status;
}

}  // namespace vesk::tool
