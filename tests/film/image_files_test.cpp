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

TEST(ImageFileNames, TheAverageIsExrByItsEndingInAnyCase) {
    for (const char* name : {"a.exr", "A.EXR", "dir.pfm/a.Exr", ".exr"}) EXPECT_TRUE(film::IsExrName(name)) << name;
    for (const char* name : {"a.pfm", "a.exr.pfm", "exr", "a.exrs", "-", ""}) EXPECT_FALSE(film::IsExrName(name)) << name;
}

}  // namespace
}  // namespace vesk
