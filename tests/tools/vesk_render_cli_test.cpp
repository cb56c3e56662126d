// vesk-render as a script uses it: exit status, messages, and the files it
// leaves behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// The bytes the program shows after `passes` passes from program start, and
// into `averages`, when given, the floats of its running average.
std::vector<std::uint8_t> ExpectedPicture(int passes, std::vector<float>* averages = nullptr) {
    testing::SceneFixture scene;
    StartRender();
    for (int p = 0; p < passes; ++p) RenderWholePass();
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE; ++i) {
        rgb.insert(rgb.end(), DisplayPixels() + 4 * i, DisplayPixels() + 4 * i + 3);
        for (int c = 0; averages && c < 3; ++c)
            averages->push_back(float(AverageOf(gEngine.accumulation.sums[i][c], 1.0 / gEngine.passCount)));
    }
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
    std::vector<float> averages;
    const auto expected = ExpectedPicture(2, &averages);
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
    int wrong = 0;
    for (int i = 0; i < 256 * 256 * 3; ++i)
        if (value(i / 768, i / 3 % 256, i % 3) != averages[i] && ++wrong <= 5) ADD_FAILURE() << "average " << i;
    EXPECT_EQ(wrong, 0);
    // Channels of this picture whose average and byte are known: nothing, the
    // light (unclamped in the file), 1 just past it (256 without the clamp),
    // just past the step into 255, and just below a step that a scale of 256
    // would already have taken.
    const struct {
        int row, column, channel;
        float average;
        int byte;
    } known[] = {{20, 37, 0, 0.0f, 0},
                 {44, 111, 0, 100.0f, 255},
                 {190, 98, 1, 0x1.0019400p+0f, 255},
                 {75, 109, 1, 0x1.fe39680p-1f, 255},
                 {53, 106, 1, 0x1.a425000p-2f, 104}};
    for (const auto& k : known) {
        EXPECT_EQ(value(k.row, k.column, k.channel), k.average) << k.row << " " << k.column << " " << k.channel;
        EXPECT_EQ(png[(k.row * 256 + k.column) * 3 + k.channel], k.byte) << k.row << " " << k.column << " " << k.channel;
    }
}

TEST_F(VeskRenderTest, DefaultsToVeskPngInTheCurrentFolder) {
    const Outcome run = Start("--passes=1 --quiet");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("vesk-render: 1 pass in ", 0), 0u) << run.out;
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
        const Outcome run = RunHere(args);  // refused before any render: in this process
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("vesk-render: error: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(VeskRenderTest, HelpAndVersion) {
    const Outcome help = Start("-h");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: vesk-render", 0), 0u);
    EXPECT_NE(help.out.find("-h, --help"), std::string::npos) << help.out;
    const Outcome version = Start("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vesk-render 1.", 0), 0u) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
    EXPECT_TRUE(Leftovers().empty());
}

std::string Mode(const fs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(info.st_mode & 0777));
    return text;
}

// A new file takes the umask as any new file does; a replaced one keeps its mode.
TEST_F(VeskRenderTest, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode) {
    struct Case {
        const char* umask;
        int existingMode;  // 0: the outputs do not exist yet
        const char* expected;
    } cases[] = {{"022", 0, "0644"}, {"077", 0, "0600"}, {"022", 0600, "0600"}, {"077", 0664, "0664"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("umask ") + c.umask + ", existing " + std::to_string(c.existingMode));
        for (const char* name : {"pic.png", "avg.pfm"}) {
            fs::remove(dir / name);
            if (c.existingMode) {
                std::ofstream(dir / name) << "earlier";
                chmod((dir / name).c_str(), mode_t(c.existingMode));
            }
        }
        const Outcome run = Start("--passes 1 --output pic.png --average avg.pfm", std::string("umask ") + c.umask + " &&");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Mode(dir / "pic.png"), c.expected);
        EXPECT_EQ(Mode(dir / "avg.pfm"), c.expected);
    }
}

TEST_F(VeskRenderTest, SymlinksAreFollowedAndSpecialFilesWrittenThrough) {
    fs::create_directory(dir / "sub");
    { std::ofstream(dir / "sub" / "real.png") << "earlier"; }
    fs::create_symlink("sub/real.png", dir / "link.png");
    fs::create_symlink("made.png", dir / "dangling.png");
    fs::create_symlink("/dev/null", dir / "null.pfm");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

    // The FIFO's reader, and a writer of the test's own held open while the run
    // writes, so that the reader ends even if the run never opens the FIFO.
    const std::string copy = (dir / "from-fifo.png").string();
    const std::string reader = "cat '" + (dir / "fifo").string() + "' >'" + copy + "'";
    FILE* cat = popen(reader.c_str(), "r");
    ASSERT_NE(cat, nullptr);
    const int held = open((dir / "fifo").c_str(), O_WRONLY);
    const Outcome toFifo = Start("--passes 1 --output fifo --average null.pfm");
    close(held);
    pclose(cat);
    ASSERT_EQ(toFifo.status, 0) << toFifo.err;
    const Outcome throughLinks = Start("--passes 1 --output link.png --average dangling.png");
    ASSERT_EQ(throughLinks.status, 0) << throughLinks.err;

    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "fifo")));
    for (const char* link : {"link.png", "dangling.png", "null.pfm"})
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / link))) << link;
    EXPECT_TRUE(fs::is_character_file(fs::status("/dev/null")));
    EXPECT_EQ(Leftovers(), (std::vector<std::string>{"dangling.png", "fifo", "from-fifo.png", "link.png", "made.png",
                                                     "null.pfm", "sub"}));
    int width = 0, height = 0;
    const auto expected = ExpectedPicture(1);
    for (const fs::path& file : {fs::path(copy), dir / "sub" / "real.png"})
        EXPECT_TRUE(ReadPng(file, width, height) == expected) << file;
    EXPECT_EQ(Read("made.png").substr(0, 3), "PF\n");
}

TEST_F(VeskRenderTest, DashIsStandardOutput) {
    const Outcome run = Start("--passes 1 --output - --average avg.pfm");
    ASSERT_EQ(run.status, 0) << run.err;
    int width = 0, height = 0;
    EXPECT_TRUE(ReadPng(dir / "out.txt", width, height) == ExpectedPicture(1));
    EXPECT_NE(run.err.find("wrote -, avg.pfm"), std::string::npos) << run.err;  // the summary moves to stderr

    // A terminal takes no picture, however it is named; /dev/tty without a
    // controlling terminal is refused at the start, not after the render.
    const struct {
        const char* output;
        const char* message;
    } terminals[] = {{"-", "cannot write -: standard output is a terminal"},
                     {"/dev/stdout", "cannot write /dev/stdout: it is a terminal"},
                     {"/dev/tty", "cannot write /dev/tty: it is a terminal"}};
    for (const auto& t : terminals) {
        SCOPED_TRACE(t.output);
        const Outcome terminal =
            Run("script -qec '" VESK_RENDER_PATH " --passes 1 --average a.pfm --output " + std::string(t.output) +
                "' /dev/null >out.txt");
        EXPECT_EQ(terminal.status, 2);
        EXPECT_NE(terminal.out.find(t.message), std::string::npos) << terminal.out;
    }
    const Outcome noTerminal = Start("--passes 1 --average a.pfm --output /dev/tty", "setsid -w");
    EXPECT_EQ(noTerminal.status, 2);
    EXPECT_EQ(noTerminal.err, "vesk-render: error: cannot write /dev/tty: No such device or address\n");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"avg.pfm"});  // from the first run alone
}
TEST_F(VeskRenderTest, OneFileUnderTwoNamesIsRefused) {
    fs::create_directory(dir / "sub");
    fs::create_symlink("o.png", dir / "link.png");  // dangling until o.png exists
    for (const bool exists : {false, true}) {
        if (exists) std::ofstream(dir / "o.png") << "earlier";
        // out.txt is where the standard output goes.
        for (const char* args : {"--output o.png --average ./o.png", "--output o.png --average sub/../o.png",
                                 "--output link.png --average o.png", "--output - --average -",
                                 "--output - --average out.txt"}) {
            SCOPED_TRACE(std::string(args) + (exists ? ", o.png exists" : ""));
            const Outcome run = Start("--passes 1 " + std::string(args));
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err.rfind("vesk-render: error: ", 0), 0u) << run.err;
            EXPECT_EQ(Read("o.png"), exists ? "earlier" : "");
            const std::vector<std::string> before = exists ? std::vector<std::string>{"link.png", "o.png", "sub"}
                                                           : std::vector<std::string>{"link.png", "sub"};
            EXPECT_EQ(Leftovers(), before);
        }
    }
}

// A failed write replaces nothing: whatever the targets held stays.
TEST_F(VeskRenderTest, AFailedWriteKeepsTheOldFiles) {
    fs::create_symlink("/dev/full", dir / "full");
    struct Case {
        const char* before;
        const char* args;
        const char* message;
    } cases[] = {
        {"", "--output keep.png --average full", "vesk-render: cannot write full: No space left on device\n"},
        {"", "--output full --average keep.pfm", "vesk-render: cannot write full: No space left on device\n"},
        // Room for the PNG, not for the PFM.
        {"ulimit -f 64 &&", "--output keep.png --average keep.pfm", "vesk-render: cannot write keep.pfm: File too large\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        for (const char* name : {"keep.png", "keep.pfm"}) std::ofstream(dir / name) << "earlier";
        const Outcome run = Start("--passes 1 " + std::string(c.args), c.before);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(Read("keep.png"), "earlier");
        EXPECT_EQ(Read("keep.pfm"), "earlier");
        EXPECT_EQ(Leftovers(), (std::vector<std::string>{"full", "keep.pfm", "keep.png"}));
    }
}

TEST_F(VeskRenderTest, ASummaryThatCannotBeWrittenIsAFailure) {
    for (const char* streams : {">/dev/full", ">&-"}) {
        SCOPED_TRACE(streams);
        const Outcome run = Start("--passes 1", "", streams);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("vesk-render: cannot write the summary to standard output: ", 0), 0u) << run.err;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{"vesk.png"});  // the picture itself is written
    }
    // A reader that has gone: a failed write of one line, not death by SIGPIPE.
    for (const char* mode : {"", "--mode parallel"}) {
        SCOPED_TRACE(mode);
        Run("{ " VESK_RENDER_PATH " --passes 20 " + std::string(mode) + " 2>err2.txt; echo $? >rc.txt; } | true");
        EXPECT_EQ(Read("rc.txt"), "1\n");
        EXPECT_EQ(Read("err2.txt"), "vesk-render: cannot write the summary to standard output: Broken pipe\n");
    }
}

TEST_F(VeskRenderTest, LongNamesUpToTheFoldersLimit) {
    for (const std::size_t length : {245, 255}) {
        const std::string name = std::string(length - 4, 'n') + ".png";
        const Outcome run = Start("--passes 1 --output " + name);
        EXPECT_EQ(run.status, 0) << length << ": " << run.err;
        EXPECT_TRUE(fs::exists(dir / name)) << length;
        fs::remove(dir / name);
    }
    const Outcome tooLong = Start("--passes 1 --output " + std::string(256, 'n'));
    EXPECT_EQ(tooLong.status, 2);
    EXPECT_NE(tooLong.err.find("File name too long"), std::string::npos) << tooLong.err;
    EXPECT_TRUE(Leftovers().empty());
}

// Root may write anywhere, so it runs as nobody to meet a folder it cannot write.
TEST_F(VeskRenderTest, AFolderThatCannotBeWrittenIsRefusedAtStart) {
    fs::create_directory(dir / "locked");
    fs::permissions(dir, fs::perms(0755));
    fs::permissions(dir / "locked", fs::perms(0555));
    const std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    const Outcome run = Start("--passes 1 --output locked/x.png", as);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "vesk-render: error: cannot write locked/x.png: Permission denied\n");
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

// The start check sees what the rename will meet: in a sticky folder a file
// of another user's, writable by all, still cannot be replaced by anyone but
// its owner, the folder's or root. Seen too late, the PNG was replaced and the
// PFM stayed old.
TEST_F(VeskRenderTest, AStickyFoldersFileOfAnotherUserIsRefusedAtStart) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the files to another user";
    fs::create_directory(dir / "sticky");
    for (const char* name : {"pic.png", "sticky/avg.pfm"}) {
        std::ofstream(dir / name) << "earlier";
        chmod((dir / name).c_str(), 0666);
    }
    chmod(dir.c_str(), 0777);
    chmod((dir / "sticky").c_str(), 01777);
    const Outcome run = Start("--passes 1 --output pic.png --average sticky/avg.pfm",
                              "setpriv --reuid=65534 --regid=65534 --clear-groups");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "vesk-render: error: cannot write sticky/avg.pfm: it is another user's, in a sticky folder: "
                       "only its owner may replace it\n");
    EXPECT_EQ(Read("pic.png"), "earlier");
    EXPECT_EQ(Read("sticky/avg.pfm"), "earlier");
}

// The temporary files beside the targets, the targets not counted.
std::vector<std::string> Temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("vesk-", 0) == 0) names.push_back(e.path().filename().string());
    return names;
}

// A set is replaced whole or not at all: a rename that fails (here, the
// report's target made a folder while a FIFO holds the run before its
// renames) puts back those made before it.
TEST_F(VeskRenderTest, ARenameThatFailsPutsBackTheOnesBefore) {
    ASSERT_EQ(Start("--passes 1 --output ref.png --average ref.pfm").status, 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* name : {"pic.png", "r.csv"}) std::ofstream(dir / name) << "earlier";
    const pid_t child = Spawn("--passes 1 --quiet --output pic.png --average fifo --reference ref.pfm --report r.csv "
                              ">/dev/null 2>err.txt");
    for (int i = 0; i < 3000 && Temporaries(dir).size() < 2; ++i) usleep(10000);
    ASSERT_EQ(Temporaries(dir).size(), 2u);
    fs::remove(dir / "r.csv");
    fs::create_directory(dir / "r.csv");
    const std::string reader = "cat '" + (dir / "fifo").string() + "' >/dev/null";
    ASSERT_EQ(std::system(reader.c_str()), 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(Read("err.txt"), "vesk-render: cannot replace r.csv: Is a directory\n");
    EXPECT_EQ(Read("pic.png"), "earlier");
    EXPECT_TRUE(Temporaries(dir).empty());
}

// Two runs writing one set commit one after the other: a run waits for the
// lock another holds on the folder (the test holds it here), and can be
// stopped while it waits, keeping the old set.
TEST_F(VeskRenderTest, ARunCommitsOnlyUnderTheFoldersLock) {
    const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped while it waits" : "let go");
        for (const char* name : {"pic.png", "avg.pfm"}) std::ofstream(dir / name) << "earlier";
        ASSERT_EQ(flock(folder, LOCK_EX), 0);
        const pid_t child = Spawn("--passes 1 --quiet --output pic.png --average avg.pfm >/dev/null");
        for (int i = 0; i < 3000 && Temporaries(dir).size() < 2; ++i) usleep(10000);
        usleep(300000);  // long enough for the renames, were they not waiting
        EXPECT_EQ(Temporaries(dir).size(), 2u);
        EXPECT_EQ(Read("pic.png"), "earlier");
        EXPECT_EQ(Read("avg.pfm"), "earlier");
        if (stopped) kill(child, SIGTERM);
        flock(folder, LOCK_UN);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(stopped ? WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM : WIFEXITED(status) && !WEXITSTATUS(status),
                  true)
            << status;
        EXPECT_EQ(Read("pic.png") == "earlier", stopped);
        EXPECT_EQ(Read("avg.pfm") == "earlier", stopped);
        EXPECT_TRUE(Temporaries(dir).empty());
    }
    close(folder);
}

// A signal that comes during the renames is held until they are all made:
// the first rename is delayed (by strace) and SIGTERM sent meanwhile. Taken
// between two renames, it left a new PNG beside an old PFM.
TEST_F(VeskRenderTest, ASignalDuringTheRenamesDoesNotSplitTheSet) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) FAIL() << "needs strace: scripts/setup-deps.sh test installs it";
    for (const char* name : {"pic.png", "avg.pfm"}) std::ofstream(dir / name) << "earlier";
    const pid_t tracer = Spawn("--passes 1 --quiet --output pic.png --average avg.pfm >/dev/null 2>/dev/null",
                               "strace -o /dev/null -e trace=rename,renameat,renameat2 "
                               "-e inject=rename,renameat,renameat2:delay_enter=1500000:when=1");
    for (int i = 0; i < 3000 && Temporaries(dir).size() < 2; ++i) usleep(10000);
    ASSERT_EQ(Temporaries(dir).size(), 2u);
    usleep(400000);  // the temporary files written and synced: in the first rename's delay
    std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
    pid_t run = 0;
    ASSERT_TRUE(children >> run) << "no process under strace";
    kill(run, SIGTERM);
    waitpid(tracer, nullptr, 0);
    EXPECT_NE(Read("pic.png"), "earlier");
    EXPECT_NE(Read("avg.pfm"), "earlier");
    EXPECT_TRUE(Temporaries(dir).empty());
}

// The temporary files exist only while the outputs are written: the run is
// held there by a FIFO that nobody reads, with the PNG's temporary file beside
// its target, and every terminating signal must remove that file.
TEST_F(VeskRenderTest, TerminatingSignalsLeaveNothingBehind) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t child = Spawn("--passes 1 --quiet --output pic.png --average fifo");
        AwaitLeftovers(2);
        EXPECT_EQ(Leftovers().size(), 2u);
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{"fifo"});
    }
    // Nothing is created before the end: even SIGKILL during the render leaves nothing.
    const pid_t child = Spawn("--passes 100000 --quiet --output pic.png");
    usleep(300000);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"fifo"});
}

}  // namespace
}  // namespace vesk
