#include "film/image_files.h"

#include <png.h>

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace vesk::film {
namespace {

// libpng's own handlers print to stderr; the caller reports the failure in
// one line from errno, which the failed write has set.
extern "C" void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace

bool WritePng(std::FILE* file, const DisplayImage& image) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        errno = ENOMEM;
        return false;
    }
    std::vector<png_byte> row(IMAGE_SIZE * 3);
    if (setjmp(png_jmpbuf(png))) {
        const int cause = errno;
        png_destroy_write_struct(&png, &info);
        errno = cause;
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

bool WritePfm(std::FILE* file, const AccumulationBuffer& sums, double reciprocalPasses) {
    if (std::fputs("PF\n256 256\n-1.0\n", file) < 0) return false;
    std::vector<unsigned char> row(IMAGE_SIZE * 3 * 4);
    for (int r = IMAGE_SIZE - 1; r >= 0; --r) {
        unsigned char* out = row.data();
        for (int c = 0; c < IMAGE_SIZE; ++c) {
            for (int channel = 0; channel < 3; ++channel) {
                const float value = float(AverageOf(sums.sums[r * IMAGE_SIZE + c][channel], reciprocalPasses));
                const auto bits = std::bit_cast<std::uint32_t>(value);
                for (int byte = 0; byte < 4; ++byte) *out++ = (unsigned char)(bits >> (8 * byte));
            }
        }
        if (std::fwrite(row.data(), 1, row.size(), file) != row.size()) return false;
    }
    return true;
}

}  // namespace vesk::film
