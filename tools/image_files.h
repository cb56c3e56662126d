// The files vesk-render writes, each written beside its target under a
// temporary name and renamed into place only when complete, so that an
// interrupted or failed run never leaves a partial picture behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "render/engine.h"

namespace vesk::tool {

class PendingFile {
public:
    // Opens a temporary file in the target's folder; this is also the check
    // that the target can be written. On failure error holds one line.
    bool Open(const std::string& target, std::string& error);
    std::FILE* stream() { return stream_; }
    // Closes the temporary file and renames it over the target.
    bool Commit(std::string& error);
    // Removes the temporary file unless committed.
    ~PendingFile();

    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

private:
    std::string target_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
    int slot_ = -1;
};

// Removes every temporary file still pending; safe inside a signal handler.
void RemovePendingFiles();

// 256 x 256 8-bit RGB, row 0 at the top, from the display image's elements.
bool WritePng(std::FILE* file, const DisplayImage& image, std::string& error);

// The running average as little-endian floats, rows bottom to top: each value
// float(sum x reciprocalPasses), as the resolve computes it before the clamp.
bool WritePfm(std::FILE* file, const AccumulationBuffer& sums, double reciprocalPasses, std::string& error);

}  // namespace vesk::tool
