// vesk-render as a script uses it: exit status, messages, and the files it
// leaves behind.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "render/engine.h"
#include "tests/test_support.h"
#include "tests/tools/cli_fixture.h"

namespace vesk {
namespace {

// The bytes the program shows after `passes` passes from program start.
std::vector<std::uint8_t> ExpectedPicture(int passes) {
    testing::SceneFixture scene;
    StartRender();
    for (int p = 0; p < passes; ++p)
        while (RenderUnit() != Resolve) {
        }
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE; ++i) rgb.insert(rgb.end(), DisplayPixels() + 4 * i, DisplayPixels() + 4 * i + 3);
    return rgb;
}

std::vector<std::uint8_t> ReadPng(const fs::path& path, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    width = int(image.width);
    height = int(image.height);
    return rgb;
}

TEST_F(VeskRenderTest, WritesTheProgramsPictureAndTheAverage) {
    const Outcome run = Start("--passes 2 --output pic.png --average=avg.pfm");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // not a terminal: no progress bar
    EXPECT_NE(run.out.find("2 passes"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("wrote pic.png, avg.pfm"), std::string::npos) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
    EXPECT_EQ(Leftovers(), (std::vector<std::string>{"avg.pfm", "pic.png"}));

    int width = 0, height = 0;
    const auto png = ReadPng(dir / "pic.png", width, height);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 256);
    const auto expected = ExpectedPicture(2);
    EXPECT_TRUE(png == expected) << "the PNG differs from the display image";

    // The average: header, then rows bottom to top of little-endian floats,
    // each the unclamped sum x (1 / passes).
    const std::string pfm = Read("avg.pfm");
    const std::string header = "PF\n256 256\n-1.0\n";
    ASSERT_EQ(pfm.size(), header.size() + 256 * 256 * 12);
    EXPECT_EQ(pfm.substr(0, header.size()), header);
    auto value = [&](int row, int column, int channel) {
        float f;
        std::memcpy(&f, pfm.data() + header.size() + ((255 - row) * 256 + column) * 12 + channel * 4, 4);
        return f;
    };
    bool anyAboveOne = false;
    for (int i = 0; i < 256 * 256; ++i) {
        for (int c = 0; c < 3; ++c) {
            const double a = value(i / 256, i % 256, c);
            anyAboveOne |= a > 1;
            ASSERT_EQ(expected[i * 3 + c], int((a > 1 ? 1 : a) * 255.9)) << i;
        }
    }
    EXPECT_TRUE(anyAboveOne);  // the light: the average is not clamped
}

TEST_F(VeskRenderTest, DefaultsToVeskPngInTheCurrentFolder) {
    const Outcome run = Start("--passes=1 --quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"vesk.png"});
}

TEST_F(VeskRenderTest, BadInputExitsTwoWithOneLineAndWritesNothing) {
    const char* cases[] = {
        "--passes",       "--passes abc",       "--passes 0",
        "--passes -3",    "--passes 16777217",  "--colour red",
        "--output no-such-folder/x.png",        "--passes 1 --average no-such-folder/a.pfm",
        "--output .",
    };
    for (const char* args : cases) {
        SCOPED_TRACE(args);
        const Outcome run = Start(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("vesk-render: error: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(VeskRenderTest, InterruptedRunLeavesNoPartialFile) {
    { std::ofstream(dir / "keep.png") << "earlier"; }
    const std::string command = "cd '" + dir.string() + "' && exec " VESK_RENDER_PATH " --passes 100000 --output keep.png --average a.pfm";
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
        _exit(127);
    }
    // Wait until it has opened its temporary files, then interrupt it.
    for (int i = 0; i < 500 && Leftovers().size() < 3; ++i) usleep(10000);
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"keep.png"});
    EXPECT_EQ(Read("keep.png"), "earlier");
}

TEST_F(VeskRenderTest, HelpPrintsUsage) {
    const Outcome run = Start("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: vesk-render", 0), 0u);
}

}  // namespace
}  // namespace vesk
