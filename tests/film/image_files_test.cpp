// The image files: the OpenEXR average holds the PFM's floats, and the
// readers give rows top to bottom whichever file they read.
#include <gtest/gtest.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "film/image_files.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class ImageFilesTest : public ::testing::Test {
protected:
    ImageFilesTest() {
        char pattern[] = "/tmp/vesk-image-files-XXXXXX";
        dir = mkdtemp(pattern);
    }
    ~ImageFilesTest() override { fs::remove_all(dir); }

    std::string Write(const char* name, bool (*writer)(std::FILE*, const AccumulationBuffer&, double),
                      const AccumulationBuffer& sums, double q) {
        const std::string path = (dir / name).string();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_TRUE(writer(file, sums, q));
        EXPECT_EQ(std::fclose(file), 0);
        return path;
    }

    fs::path dir;
};

// Every kind of float the average holds: zero, subnormal, tiny, ordinary, the
// light's large values, and each pixel different, so that a swapped channel,
// a flipped row or a rounding shows.
TEST_F(ImageFilesTest, TheExrAverageReadsBackAsThePfmsFloats) {
    auto sums = std::make_unique<AccumulationBuffer>();
    const float specials[] = {0.0f, std::numeric_limits<float>::denorm_min(), 1e-30f, 0.7f, 1.0f, 121.3f, 3e4f};
    for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE; ++i)
        for (int c = 0; c < 3; ++c)
            sums->sums[i][c] = i < 7 ? specials[(i + c) % 7] : float(i % 977) * 0.37f + float(c) + float(i / 256) * 1e-3f;
    const double q = 1.0 / 3.0;
    std::vector<float> fromPfm, fromExr;
    std::string error;
    ASSERT_TRUE(film::ReadPfm(Write("a.pfm", film::WritePfm, *sums, q), fromPfm, error)) << error;
    ASSERT_TRUE(film::ReadExr(Write("a.exr", film::WriteExr, *sums, q), fromExr, error)) << error;
    ASSERT_EQ(fromExr.size(), std::size_t(IMAGE_SIZE * IMAGE_SIZE * 3));
    EXPECT_EQ(std::memcmp(fromPfm.data(), fromExr.data(), fromPfm.size() * sizeof(float)), 0);
    // Top row first: pixel (0, 1) is element 1 of the buffer.
    EXPECT_EQ(fromExr[3], float(AverageOf(sums->sums[1][0], q)));
    EXPECT_EQ(fromExr[IMAGE_SIZE * 3 * 255], float(AverageOf(sums->sums[IMAGE_SIZE * 255][0], q)));
}

// A HALF file of another writer, its data window away from the origin: the
// values come as floats, in place.
TEST_F(ImageFilesTest, AHalfExrWithAnOffsetWindowReadsInPlace) {
    const Imath::Box2i window({-10, 40}, {-10 + IMAGE_SIZE - 1, 40 + IMAGE_SIZE - 1});
    Imf::Header header(window, window);
    std::vector<half> pixels(IMAGE_SIZE * IMAGE_SIZE * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = half(float(i % 1000) * 0.25f);
    pixels[0] = half(65504.0f);
    Imf::FrameBuffer frame;
    const char* names[3] = {"B", "G", "R"};  // stored in name order, whatever the order here
    for (int c = 0; c < 3; ++c) {
        header.channels().insert(names[c], Imf::Channel(Imf::HALF));
        char* base = reinterpret_cast<char*>(pixels.data() + (2 - c)) -
                     (std::ptrdiff_t(window.min.y) * IMAGE_SIZE + window.min.x) * 3 * sizeof(half);
        frame.insert(names[c], Imf::Slice(Imf::HALF, base, 3 * sizeof(half), IMAGE_SIZE * 3 * sizeof(half)));
    }
    const std::string path = (dir / "half.exr").string();
    {
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(IMAGE_SIZE);
    }
    std::vector<float> rgb;
    std::string error;
    ASSERT_TRUE(film::ReadPicture(path, rgb, error)) << error;
    ASSERT_EQ(rgb.size(), pixels.size());
    for (std::size_t i = 0; i < rgb.size(); ++i) ASSERT_EQ(rgb[i], float(pixels[i])) << i;
}

// A PFM is read as the format has it and within bounds: a header that never
// ends is refused at its first bytes, not read whole.
TEST_F(ImageFilesTest, APfmIsReadExactlyAsTheFormatHasIt) {
    const std::string header = "PF\n256 256\n-1.0";
    const std::string floats(256 * 256 * 12, '\0');
    std::string nan = floats, infinity = floats;
    std::memcpy(&nan[4000], "\x00\x00\xc0\x7f", 4);
    std::memcpy(&infinity[floats.size() - 4], "\x00\x00\x80\x7f", 4);
    const struct {
        const char* name;
        std::string bytes;
        const char* error;  // the end of the error line, or nullptr when it reads
    } cases[] = {
        {"good.pfm", header + "\n" + floats, nullptr},
        {"spaced.pfm", "PF \t256\n\n256 -1.0 " + floats, nullptr},
        {"crlf.pfm", header + "\r\n" + floats, " has bytes after its picture"},
        {"trailing.pfm", header + "\n" + floats + "\n", " has bytes after its picture"},
        {"short.pfm", header + "\n" + floats.substr(1), " is truncated"},
        {"nan.pfm", header + "\n" + nan, " holds a value that is not finite (float 1000)"},
        {"infinity.pfm", header + "\n" + infinity, " holds a value that is not finite (float 196607)"},
        {"endless.pfm", std::string(1 << 20, 'x'), " is not a colour PFM"},
        {"scale.pfm", "PF\n256 256\nnan\n" + floats, " is not a colour PFM"},
        {"width.pfm", "PF\n+256 256\n-1.0\n" + floats, " is not a colour PFM"},
        {"ppm.pfm", "P6\n256 256\n255\n" + std::string(256 * 256 * 3, '\0'), " is not a colour PFM"},
        {"small.pfm", "PF\n2 2\n-1.0\n" + std::string(2 * 2 * 12, '\0'), " is 2 x 2, not 256 x 256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
        std::fclose(file);
        std::vector<float> rgb;
        std::string error;
        EXPECT_EQ(film::ReadPfm(path, rgb, error), c.error == nullptr) << error;
        if (c.error) EXPECT_EQ(error, path + c.error);
        else EXPECT_EQ(rgb.size(), std::size_t(256 * 256 * 3));
    }
    std::vector<float> rgb;
    std::string error;
    EXPECT_FALSE(film::ReadPfm("/dev/zero", rgb, error));
    EXPECT_EQ(error, "/dev/zero is not a colour PFM");
    const std::string missing = (dir / "missing.pfm").string();
    EXPECT_FALSE(film::ReadPfm(missing, rgb, error));
    EXPECT_EQ(error, "cannot read " + missing + ": No such file or directory");
}

TEST(ImageFileNames, TheAverageIsExrByItsEndingInAnyCase) {
    for (const char* name : {"a.exr", "A.EXR", "dir.pfm/a.Exr", ".exr"}) EXPECT_TRUE(film::IsExrName(name)) << name;
    for (const char* name : {"a.pfm", "a.exr.pfm", "exr", "a.exrs", "-", ""}) EXPECT_FALSE(film::IsExrName(name)) << name;
}

}  // namespace
}  // namespace vesk
