// vesk-render's parallel mode, merge and convergence report, run as a script
// runs them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/cli_fixture.h"

namespace vesk {
namespace {

class ParallelModeTest : public VeskRenderTest {
protected:
    void Run(const std::string& args) {
        const Outcome run = Start(args);
        ASSERT_EQ(run.status, 0) << args << ": " << run.err;
    }
    void ExpectSameFile(const std::string& a, const std::string& b) {
        EXPECT_FALSE(Read(a).empty()) << a;
        EXPECT_TRUE(Read(a) == Read(b)) << a << " and " << b << " differ";
    }
    // A refused run: status 2, one line on stderr, nothing on stdout, and
    // no file beyond those there before.
    void ExpectRefused(const std::string& args) {
        SCOPED_TRACE(args);
        const auto before = Leftovers();
        const Outcome run = Start(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("vesk-render: error: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(Leftovers(), before);
    }
};

TEST_F(ParallelModeTest, BytesDoNotDependOnThreadsAndMergedPartialsEqualOneRun) {
    Run("--mode parallel --seed 7 --passes 6 --threads 1 --output one.png --average one.pfm --partial one.sum");
    Run("--mode parallel --seed 7 --passes 6 --threads 3 --output three.png --average three.pfm --partial three.sum");
    ExpectSameFile("one.png", "three.png");
    ExpectSameFile("one.pfm", "three.pfm");
    ExpectSameFile("one.sum", "three.sum");

    Run("--mode parallel --seed 7 --passes 4 --partial a.sum --output a.png");
    Run("--mode parallel --seed 7 --first-pass 5 --passes 2 --threads 2 --partial b.sum --output b.png");
    const Outcome merge = Start("merge b.sum a.sum --output m.png --average=m.pfm --partial m.sum");
    ASSERT_EQ(merge.status, 0) << merge.err;
    EXPECT_NE(merge.out.find("merged 2 partial files, 6 passes of seed 7"), std::string::npos) << merge.out;
    ExpectSameFile("m.png", "one.png");
    ExpectSameFile("m.pfm", "one.pfm");
    ExpectSameFile("m.sum", "one.sum");

    // Draws of its own: neither another seed's picture nor the exact mode's.
    Run("--mode parallel --seed 8 --passes 6 --output other.png");
    Run("--passes 6 --output exact.png");
    EXPECT_NE(Read("other.png"), Read("one.png"));
    EXPECT_NE(Read("exact.png"), Read("one.png"));
}

TEST_F(ParallelModeTest, MergeRefusesWhatIsNotOneRunsPasses) {
    Run("--mode parallel --seed 7 --passes 2 --partial a.sum --output a.png");
    Run("--mode parallel --seed 7 --first-pass 2 --passes 2 --partial b.sum --output b.png");
    Run("--mode parallel --seed 8 --first-pass 3 --passes 1 --partial c.sum --output c.png");
    Run("--mode parallel --seed 7 --first-pass 4 --passes 1 --partial d.sum --output d.png");
    const std::string whole = Read("a.sum");
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    };
    write("truncated.sum", whole.substr(0, whole.size() - 1));
    write("header.sum", whole.substr(0, 20));
    write("longer.sum", whole + "x");
    std::string flipped = whole;
    flipped[1000] ^= 1;
    write("flipped.sum", flipped);
    write("not-a-partial.sum", "PF\n256 256\n-1.0\n");

    for (const char* args : {"merge a.sum b.sum", "merge a.sum c.sum", "merge a.sum a.sum", "merge truncated.sum",
                             "merge header.sum", "merge longer.sum", "merge flipped.sum", "merge not-a-partial.sum",
                             "merge missing.sum", "merge", "merge a.sum --colour red", "merge a.sum --output",
                             "merge a.sum --output x.png --average x.png", "merge a.sum d.sum --partial gap.sum"})
        ExpectRefused(args);
    Run("merge a.sum d.sum --output gap.png");  // passes 1, 2 and 4: a picture, but no one range
}

TEST_F(ParallelModeTest, BadModeOptionsAreRefused) {
    { std::ofstream(dir / "bad.pfm") << "P6\n256 256\n255\n"; }
    { std::ofstream(dir / "small.pfm") << "PF\n2 2\n-1.0\n" << std::string(48, '\0'); }
    { std::ofstream(dir / "short.pfm") << "PF\n256 256\n-1.0\n" << std::string(100, '\0'); }
    for (const char* args :
         {"--threads 2", "--seed 3", "--first-pass 2", "--partial p.sum", "--mode fast", "--mode",
          "--mode parallel --threads 0", "--mode parallel --threads 1025", "--mode parallel --threads two",
          "--mode parallel --seed -1", "--mode parallel --seed 18446744073709551616", "--mode parallel --first-pass 0",
          "--mode parallel --first-pass 1099511627776", "--report r.csv", "--reference missing.pfm",
          "--reference bad.pfm", "--reference small.pfm", "--reference short.pfm", "--mode parallel --partial="})
        ExpectRefused(args);
}

TEST_F(ParallelModeTest, ReportMeasuresAtPowersOfTwoAndTheLastPass) {
    Run("--mode parallel --passes 4 --output ref.png --average ref.pfm");
    // The same draws as the reference: no difference after pass 4.
    const Outcome parallel = Start("--mode parallel --passes 5 --reference ref.pfm --report p.csv");
    ASSERT_EQ(parallel.status, 0) << parallel.err;
    const std::string csv = Read("p.csv");
    EXPECT_EQ(csv.rfind("passes,seconds,rmse,relmse\n", 0), 0u) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5) << csv;
    EXPECT_NE(csv.find("\n4,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",0,0\n5,"), std::string::npos) << "pass 4 equals the reference:\n" << csv;
    EXPECT_NE(parallel.out.find("wrote vesk.png, p.csv, rmse "), std::string::npos) << parallel.out;

    const Outcome exact = Start("--passes 3 --reference ref.pfm --report e.csv --output e.png");
    ASSERT_EQ(exact.status, 0) << exact.err;
    const std::string rows = Read("e.csv");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4) << rows;  // 1, 2, 3
    EXPECT_NE(rows.find("\n3,"), std::string::npos) << rows;
    EXPECT_NE(exact.out.find(", rmse "), std::string::npos) << exact.out;
}

TEST_F(ParallelModeTest, ExactModeSaysWhenItsPassesWouldRepeat) {
    // Stopped after its start: the note comes before the first pass.
    const Outcome repeating = Start("--passes 46593 --quiet", "timeout -s INT 2");
    EXPECT_NE(repeating.err.find("repeat"), std::string::npos) << repeating.err;
    EXPECT_NE(repeating.err.find("--mode parallel"), std::string::npos) << repeating.err;
    EXPECT_EQ(std::count(repeating.err.begin(), repeating.err.end(), '\n'), 1) << repeating.err;
    const Outcome within = Start("--passes 46592 --quiet", "timeout -s INT 2");
    EXPECT_EQ(within.err, "");
    EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace vesk
