/*
 * Writes pictures to a temporary file beside the target, which takes the target's name only at the
 * end. Open claims a slot in a table shared by the whole process, the caller writes through the
 * stream, and Commit renames the file and frees the slot. Without a successful Commit the
 * destructor deletes the file; RemovePendingFiles walks the same table. The PNG and PFM writers
 * only fill a stream that the caller has opened.
 */
#include "tools/image_files.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace vesk::tool {
namespace {

// Paths of the temporary files still open, for the signal handler. Plain
// char arrays: nothing in a handler may allocate.
constexpr int MAX_PENDING = 4;
char pendingPaths[MAX_PENDING][4096];
volatile bool pendingUsed[MAX_PENDING];

mode_t NewFileMode() {
    // umask reports the mask only by replacing it, so it is set to 0 and put back at once; a mask
    // of 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Reads errno, so it has to run before close or another call that may change it.
std::string Describe(const std::string& path) { return "cannot write " + path + ": " + std::strerror(errno); }

}  // namespace

void RemovePendingFiles() {
    for (int i = 0; i < MAX_PENDING; ++i)
        if (pendingUsed[i]) unlink(pendingPaths[i]);
}

bool PendingFile::Open(const std::string& target, std::string& error) {
    target_ = target;
    struct stat info;
    if (stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = "cannot write " + target + ": it is a folder";
        return false;
    }
    std::string pattern = target + ".tmp-XXXXXX";
    // Equal sizes are refused too, since the copy below needs one more byte for the terminating
    // zero.
    if (pattern.size() >= sizeof pendingPaths[0]) {
        error = "cannot write " + target + ": the name is too long";
        return false;
    }
    for (int i = 0; i < MAX_PENDING; ++i) {
        if (!pendingUsed[i]) {
            slot_ = i;
            break;
        }
    }
    if (slot_ < 0) {
        error = "too many files at once";
        return false;
    }
    std::memcpy(pendingPaths[slot_], pattern.c_str(), pattern.size() + 1);
    // mkstemp fills in the Xs within the slot itself, so the table then holds the real name.
    const int fd = mkstemp(pendingPaths[slot_]);
    if (fd < 0) {
        error = Describe(target);
        slot_ = -1;
        return false;
    }
    pendingUsed[slot_] = true;
    temporary_ = pendingPaths[slot_];
    fchmod(fd, NewFileMode());  // mkstemp's 0600 would be kept by the rename
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
        error = Describe(target);
        close(fd);
        // The slot stays claimed, so the destructor removes the file mkstemp made.
        return false;
    }
    return true;
}

bool PendingFile::Commit(std::string& error) {
    // ferror also catches a write that failed earlier, even when this last flush succeeds.
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const bool closed = std::fclose(stream_) == 0;
    // fclose ends the stream even when it fails, so the destructor must not close it again.
    stream_ = nullptr;
    if (!flushed || !closed) {
        error = Describe(target_);
        return false;
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = Describe(target_);
        return false;
    }
    // The rename used up the temporary name; with slot_ at -1 the destructor has nothing to
    // unlink.
    pendingUsed[slot_] = false;
    slot_ = -1;
    return true;
}

PendingFile::~PendingFile() {
    if (stream_) std::fclose(stream_);
    if (slot_ >= 0) {
        unlink(temporary_.c_str());
        pendingUsed[slot_] = false;
    }
}

bool WritePng(std::FILE* file, const DisplayImage& image, std::string& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "cannot start the PNG encoder";
        return false;
    }
    // Built before setjmp, so that the return after a libpng error still frees it.
    std::vector<png_byte> row(IMAGE_SIZE * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "the PNG could not be written";
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, IMAGE_SIZE, IMAGE_SIZE, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int r = 0; r < IMAGE_SIZE; ++r) {
        for (int c = 0; c < IMAGE_SIZE; ++c)
            std::memcpy(&row[c * 3], image.pixels[r * IMAGE_SIZE + c], 3);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool WritePfm(std::FILE* file, const AccumulationBuffer& sums, double reciprocalPasses, std::string& error) {
    std::fputs("PF\n256 256\n-1.0\n", file);
    std::vector<unsigned char> row(IMAGE_SIZE * 3 * 4);
    for (int r = IMAGE_SIZE - 1; r >= 0; --r) {
        unsigned char* out = row.data();
        for (int c = 0; c < IMAGE_SIZE; ++c) {
            for (int channel = 0; channel < 3; ++channel) {
                const float value = float(AverageOf(sums.sums[r * IMAGE_SIZE + c][channel], reciprocalPasses));
                const auto bits = std::bit_cast<std::uint32_t>(value);
                // Shifting puts the low byte first on any host: 1.0f, 0x3F800000, becomes 00 00 80
                // 3F.
                for (int byte = 0; byte < 4; ++byte) *out++ = (unsigned char)(bits >> (8 * byte));
            }
        }
        if (std::fwrite(row.data(), 1, row.size(), file) != row.size()) {
            error = std::string("the PFM could not be written: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace vesk::tool
