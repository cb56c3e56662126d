/*
 * Writes the picture as PNG, PFM or OpenEXR to a stream the caller has opened, and reads PFM and
 * OpenEXR back from a path into one float array. That array is interleaved r g b with rows top to
 * bottom, whatever order the file uses. Writers return false and leave the cause in errno; readers
 * return false with a finished sentence in error. Readers take only a picture of the program's own
 * size whose values are finite. The name's ending chooses between PFM and OpenEXR in both
 * directions.
 */
#include "film/image_files.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfVersion.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>

namespace vesk::film {
namespace {

// libpng's own handlers print to stderr; the caller reports the failure in
// one line from errno, which the failed write has set.
extern "C" void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void OnPngWarning(png_structp, png_const_charp) {}

constexpr std::size_t PICTURE_FLOATS = std::size_t(IMAGE_SIZE) * IMAGE_SIZE * 3;

// OpenEXR's file, whole in memory: its writer seeks back to fill in the table
// of line offsets, which a FIFO or standard output could not take, so the
// bytes reach the output set's stream in one write at the end.
class MemoryStream : public Imf::OStream {
public:
    MemoryStream() : Imf::OStream("memory") {}
    void write(const char c[], int n) override {
        // Grows only when the write passes the end, so bytes rewritten after a seek back replace
        // the old ones and leave what follows them in place.
        if (at_ + std::size_t(n) > bytes_.size()) bytes_.resize(at_ + std::size_t(n));
        std::memcpy(bytes_.data() + at_, c, std::size_t(n));
        at_ += std::size_t(n);
    }
    std::uint64_t tellp() override { return at_; }
    void seekp(std::uint64_t at) override { at_ = std::size_t(at); }
    const std::vector<char>& Bytes() const { return bytes_; }

private:
    std::vector<char> bytes_;
    std::size_t at_ = 0;
};

// One line of OpenEXR's message, which may run over several.
std::string OneLine(std::string text) {
    // Line breaks become spaces, and the spaces left at the end are dropped, so the text can end
    // the caller's one-line message.
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}


}  // namespace

bool WritePng(std::FILE* file, const DisplayImage& image) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A null info covers both failures, since it is also null when png could not be created.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        errno = ENOMEM;
        return false;
    }
    // Allocated before setjmp: a longjmp out of libpng must not skip the destructor of a vector
    // created after it, and the vector object itself is not changed afterwards.
    std::vector<png_byte> row(IMAGE_SIZE * 3);
    if (setjmp(png_jmpbuf(png))) {
        // Freeing libpng's structures may change errno, so the failed write's cause is kept across
        // it.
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
    // The negative scale declares little-endian floats. The size is spelled out here, so it has to
    // stay equal to IMAGE_SIZE, which the loops below use.
    if (std::fputs("PF\n256 256\n-1.0\n", file) < 0) return false;
    std::vector<unsigned char> row(IMAGE_SIZE * 3 * 4);
    // PFM stores the bottom row first; ReadPfm turns the rows back.
    for (int r = IMAGE_SIZE - 1; r >= 0; --r) {
        unsigned char* out = row.data();
        for (int c = 0; c < IMAGE_SIZE; ++c) {
            for (int channel = 0; channel < 3; ++channel) {
                const float value = float(AverageOf(sums.sums[r * IMAGE_SIZE + c][channel], reciprocalPasses));
                const auto bits = std::bit_cast<std::uint32_t>(value);
                // Shifting puts the low byte first whatever the machine's own order: 1.0f is
                // 0x3F800000 and goes out as 00 00 80 3F.
                for (int byte = 0; byte < 4; ++byte) *out++ = (unsigned char)(bits >> (8 * byte));
            }
        }
        if (std::fwrite(row.data(), 1, row.size(), file) != row.size()) return false;
    }
    return true;
}

bool WriteExr(std::FILE* file, const AccumulationBuffer& sums, double reciprocalPasses) {
    std::vector<float> rgb(PICTURE_FLOATS);
    // i / 3 is the pixel and i % 3 the channel: with 256 pixels a row, i = 770 is pixel 256,
    // channel 2, the blue of the second row's first pixel.
    for (std::size_t i = 0; i < PICTURE_FLOATS; ++i)
        rgb[i] = float(AverageOf(sums.sums[i / 3][i % 3], reciprocalPasses));
    // Declared outside the try so that it outlives the OutputFile, which still writes to it while
    // being destroyed. The bytes are complete only once that block has ended.
    MemoryStream stream;
    try {
        Imf::Header header(IMAGE_SIZE, IMAGE_SIZE);
        header.compression() = Imf::ZIP_COMPRESSION;
        Imf::FrameBuffer frame;
        const char* names[3] = {"R", "G", "B"};
        for (int c = 0; c < 3; ++c) {
            header.channels().insert(names[c], Imf::Channel(Imf::FLOAT));
            // The three slices share one interleaved array: each starts one float after the last,
            // steps 12 bytes to the next pixel and 3072 to the next row.
            frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(rgb.data() + c), 3 * sizeof(float),
                                              IMAGE_SIZE * 3 * sizeof(float)));
        }
        Imf::OutputFile exr(stream, header);  // its destructor writes the line offsets
        exr.setFrameBuffer(frame);
        exr.writePixels(IMAGE_SIZE);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    } catch (const std::exception&) {
        errno = 0;  // nothing of the system's to give
        return false;
    }
    const std::vector<char>& bytes = stream.Bytes();
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool IsExrName(const std::string& name) {
    if (name.size() < 4) return false;
    std::string end = name.substr(name.size() - 4);
    // The cast matters because tolower is undefined for a negative char, which a byte of a
    // non-ASCII name can be.
    for (char& c : end) c = char(std::tolower((unsigned char)c));
    return end == ".exr";
}

// The name only selects the format; the bytes go to file, which need not be a file of that name.
bool WriteAverage(const std::string& name, std::FILE* file, const AccumulationBuffer& sums, double reciprocalPasses) {
    return IsExrName(name) ? WriteExr(file, sums, reciprocalPasses) : WritePfm(file, sums, reciprocalPasses);
}

bool ReadPfm(const std::string& path, std::vector<float>& rgb, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // The header is read from a bounded buffer, so that a file without
    // whitespace (or /dev/zero) is refused at its first bytes rather than
    // read whole: "PF", the width, the height and the scale, separated by
    // whitespace, and then exactly one whitespace byte before the floats.
    constexpr std::size_t HEADER_LIMIT = 256;
    // 256 x 256 x 3 floats of 4 bytes make 786432 bytes.
    const std::size_t dataSize = PICTURE_FLOATS * 4;
    std::vector<char> bytes(HEADER_LIMIT);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // Only a real read error stops here. A file shorter than the buffer sets eof and fail but not
    // bad, and is judged by its byte count instead.
    if (in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const auto headSize = std::size_t(in.gcount());
    std::size_t at = 0;
    auto space = [&](std::size_t i) { return i < headSize && std::isspace((unsigned char)bytes[i]); };
    // Leaves at on the whitespace byte that ended the token, which the start of the floats is
    // counted from. A token that runs to the end of what was read is refused, as it may have been
    // cut off.
    auto token = [&](std::string& out) {
        while (space(at)) ++at;
        const std::size_t begin = at;
        while (at < headSize && !space(at)) ++at;
        out.assign(bytes.data() + begin, at - begin);
        return at < headSize && !out.empty();  // ends in whitespace within the bound
    };
    // Nine digits at most keep stol within a 32-bit long, so it cannot throw; signs are refused as
    // well.
    auto whole = [](const std::string& text, long& out) {
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
        out = std::stol(text);
        return true;
    };
    std::string magic, widthText, heightText, scaleText;
    long width = 0, height = 0;
    double scale = 0.0;
    const bool header = token(magic) && token(widthText) && token(heightText) && token(scaleText);
    if (header) {
        char* end = nullptr;
        scale = std::strtod(scaleText.c_str(), &end);
        // The whole token must be a number, so "-1.0x" is refused too. Zero serves as the mark for
        // a bad scale, as it has no sign to give the byte order.
        if (end != scaleText.c_str() + scaleText.size() || !std::isfinite(scale)) scale = 0.0;
    }
    if (!header || magic != "PF" || !whole(widthText, width) || !whole(heightText, height) || scale == 0.0) {
        error = path + " is not a colour PFM";
        return false;
    }
    if (width != IMAGE_SIZE || height != IMAGE_SIZE) {
        error = path + " is " + std::to_string(width) + " x " + std::to_string(height) + ", not 256 x 256";
        return false;
    }
    // The floats start after the one whitespace byte that ends the scale; one
    // byte past them is enough to tell a longer file.
    const std::size_t start = at + 1;
    // Drops the header so that float i begins at byte i * 4. After the 16-byte header WritePfm
    // writes, 240 of the first 256 bytes are already floats and only the rest is read below.
    bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(start));
    const std::size_t have = headSize - start;
    bytes.resize(dataSize + 1);
    // If the first read already met the end of the file, this one takes nothing and gcount is 0,
    // so the size check below still sees the true length.
    in.read(bytes.data() + have, std::streamsize(bytes.size() - have));
    if (in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::size_t size = have + std::size_t(in.gcount());
    if (size != dataSize) {
        error = path + (size < dataSize ? " is truncated" : " has bytes after its picture");
        return false;
    }
    // Refusals up to here leave rgb as it was; one for a value that is not finite leaves it partly
    // filled.
    rgb.assign(PICTURE_FLOATS, 0.0f);
    // Only the sign of the scale is used, for the byte order; its magnitude is not applied to the
    // values.
    const bool little = scale < 0.0;
    const std::size_t rowFloats = std::size_t(IMAGE_SIZE) * 3;
    for (std::size_t i = 0; i < PICTURE_FLOATS; ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(&bytes[i * 4]);
        // The top byte is widened to unsigned before its shift by 24, which could overflow an int;
        // the lower three fit.
        const std::uint32_t bits = little ? b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24
                                          : b[3] | b[2] << 8 | b[1] << 16 | std::uint32_t(b[0]) << 24;
        const float value = std::bit_cast<float>(bits);
        // A reference with NaN or infinity would make every measurement NaN.
        if (!std::isfinite(value)) {
            error = path + " holds a value that is not finite (float " + std::to_string(i) + ")";
            return false;
        }
        // PFM rows run bottom to top.
        const std::size_t row = IMAGE_SIZE - 1 - i / rowFloats;
        // The file's float 0 belongs to row 255 and lands at 255 * 768 = 195840.
        rgb[row * rowFloats + i % rowFloats] = value;
    }
    return true;
}

bool ReadExr(const std::string& path, std::vector<float>& rgb, std::string& error) {
    // Opened here first, for the system's reason when it cannot be.
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    if (!in || (!in.read(magic, 4) && in.bad())) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // A file of fewer than four bytes gets this message, not the read error above.
    if (in.gcount() < 4 || !Imf::isImfMagic(magic)) {
        error = path + " is not an OpenEXR file";
        return false;
    }
    in.close();
    try {
        Imf::InputFile exr(path.c_str());
        const Imath::Box2i window = exr.header().dataWindow();
        // The data window includes both its corners, hence the + 1: 0 to 255 is 256 pixels. It
        // need not begin at 0.
        const long width = long(window.max.x) - window.min.x + 1, height = long(window.max.y) - window.min.y + 1;
        if (width != IMAGE_SIZE || height != IMAGE_SIZE) {
            error = path + " is " + std::to_string(width) + " x " + std::to_string(height) + ", not 256 x 256";
            return false;
        }
        const char* names[3] = {"R", "G", "B"};
        for (const char* name : names) {
            const Imf::Channel* channel = exr.header().channels().findChannel(name);
            // Checked before reading because OpenEXR fills a channel the file lacks with a default
            // value instead of failing. HALF is accepted since the library converts it to the
            // FLOAT of the slices.
            if (!channel || (channel->type != Imf::HALF && channel->type != Imf::FLOAT) || channel->xSampling != 1 ||
                channel->ySampling != 1) {
                error = path + " has no " + (channel ? "full-resolution HALF or FLOAT " : "") + name + " channel";
                return false;
            }
        }
        rgb.assign(PICTURE_FLOATS, 0.0f);
        // OpenEXR addresses pixel (x, y) of the data window as base + x * xStride + y * yStride.
        const std::ptrdiff_t origin = (std::ptrdiff_t(window.min.y) * IMAGE_SIZE + window.min.x) * 3;
        Imf::FrameBuffer frame;
        // The base is moved back so that the window's first pixel lands on rgb[0]. With a window
        // starting at (10, 20), origin is (20 * 256 + 10) * 3 = 15390 floats, or 61560 bytes.
        for (int c = 0; c < 3; ++c)
            frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(rgb.data() + c) - origin * 4,
                                              3 * sizeof(float), IMAGE_SIZE * 3 * sizeof(float)));
        exr.setFrameBuffer(frame);
        // Rows arrive with the smallest y first, which is the array's own order, so nothing is
        // flipped as it is for PFM.
        exr.readPixels(window.min.y, window.max.y);
    } catch (const std::exception& e) {
        error = path + " is a damaged OpenEXR file: " + OneLine(e.what());
        return false;
    }
    for (std::size_t i = 0; i < rgb.size(); ++i)
        if (!std::isfinite(rgb[i])) {
            // The index here counts from the top row of the array, while ReadPfm reports the
            // position in the file, which counts from the bottom row.
            error = path + " holds a value that is not finite (float " + std::to_string(i) + ")";
            return false;
        }
    return true;
}

// The same test of the name as in WriteAverage, so a picture written under a name is read back in
// the same format.
bool ReadPicture(const std::string& path, std::vector<float>& rgb, std::string& error) {
    return IsExrName(path) ? ReadExr(path, rgb, error) : ReadPfm(path, rgb, error);
}

}  // namespace vesk::film
