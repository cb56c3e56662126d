// vesk-render's parallel mode, merge and convergence report, run as a script
// runs them.
#include <gtest/gtest.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <sys/stat.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "film/image_files.h"
#include "film/noise_estimate.h"
#include "workers/parallel_render.h"
#include "film/partial_file.h"
#include "startup/startup.h"
#include "tests/test_support.h"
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
    // no file beyond those there before. Returns the line. In this process:
    // the refusals come before any render.
    std::string ExpectRefused(const std::string& args) {
        SCOPED_TRACE(args);
        const auto before = Leftovers();
        const Outcome run = RunHere(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("vesk-render: error: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(Leftovers(), before);
        return run.err;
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

// The bytes of the partial file of passes first .. first + count - 1, rendered here.
std::string PartialOf(film::Estimator estimator, std::uint64_t seed, std::uint64_t first, std::uint64_t count) {
    testing::SceneFixture scene;
    film::PartialRun run;
    run.seed = seed;
    run.firstPass = first;
    run.passes = count;
    run.estimator = estimator;
    std::string error;
    const auto workers = film::Workers::Start(*CurrentAccelerator(), estimator, seed, 2, error);
    EXPECT_TRUE(workers) << error;
    if (workers) workers->Render(first, count, run.sums, &run.oddSums);
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&data, &size);
    EXPECT_TRUE(film::WritePartial(memory, run));
    std::fclose(memory);
    std::string bytes(data, size);
    std::free(data);
    return bytes;
}

// Sets the CRC at the end to match the bytes before it.
void Reseal(std::string& bytes) {
    const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
    const auto crc = std::uint32_t(crc32(crc32(0, nullptr, 0), data, uInt(bytes.size() - 4)));
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = char(crc >> (8 * i));
}

// The bytes with another pass range, resealed.
std::string WithRange(std::string bytes, std::uint64_t first, std::uint64_t passes) {
    for (int i = 0; i < 8; ++i) {
        bytes[16 + i] = char(first >> (8 * i));
        bytes[24 + i] = char(passes >> (8 * i));
    }
    Reseal(bytes);
    return bytes;
}

// A partial file as the second version wrote it: no odd passes' sums.
std::string AsVersion2(std::string bytes) {
    bytes[7] = '2';
    bytes.erase(40 + 65536 * 3 * 16, 65536 * 3 * 16);
    Reseal(bytes);
    return bytes;
}

// A partial file as the first version wrote it: no estimator field.
std::string AsVersion1(std::string bytes) {
    bytes = AsVersion2(bytes);
    bytes[7] = '1';
    bytes.erase(32, 8);
    Reseal(bytes);
    return bytes;
}

// Each choice reaches the render and the file: the run's sums are those of
// RenderPasses with that estimator, and the summary names it.
TEST_F(ParallelModeTest, TheEstimatorChosenIsTheOneRenderedAndRecorded) {
    struct Case {
        const char* option;
        film::Estimator estimator;
    } cases[] = {{"--estimator path", film::Estimator::Path},
                 {"--estimator=light", film::Estimator::Light},
                 {"", film::Estimator::Light}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const Outcome run = Start(std::string("--mode parallel --seed 5 --first-pass 3 --passes 2 --partial p.sum ") +
                                  c.option);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string name = film::EstimatorName(c.estimator);
        EXPECT_NE(run.out.find("parallel passes 3..4 (" + name + " estimator, seed 5, "), std::string::npos) << run.out;
        EXPECT_TRUE(Read("p.sum") == PartialOf(c.estimator, 5, 3, 2));
        EXPECT_EQ(Read("p.sum").substr(0, 8), "VESKSUM3");
    }
}

TEST_F(ParallelModeTest, MergeReadsVersion1AsPathAndRefusesMixedEstimators) {
    Run("--mode parallel --estimator path --seed 7 --passes 3 --output path.png --partial path.sum");
    Run("--mode parallel --estimator path --seed 7 --passes 2 --output early.png --partial early.sum");
    Run("--mode parallel --estimator path --seed 7 --first-pass 3 --passes 1 --output late.png --partial late.sum");
    Run("--mode parallel --estimator light --seed 7 --first-pass 3 --passes 1 --output light.png --partial light.sum");
    std::ofstream(dir / "old.sum", std::ios::binary) << AsVersion1(Read("early.sum"));

    const Outcome old = Start("merge old.sum --output old.png");
    ASSERT_EQ(old.status, 0) << old.err;
    EXPECT_NE(old.out.find("2 passes of seed 7 (path estimator)"), std::string::npos) << old.out;
    ExpectSameFile("old.png", "early.png");
    // Merged, a version 1 file is written again as version 2, of the path
    // estimator: without odd passes' sums, so without a noise estimate.
    const Outcome both = Start("merge late.sum old.sum --output both.png --partial both.sum");
    ASSERT_EQ(both.status, 0) << both.err;
    ExpectSameFile("both.png", "path.png");
    EXPECT_TRUE(Read("both.sum") == AsVersion2(Read("path.sum")));
    EXPECT_EQ(both.out.find("noise"), std::string::npos) << both.out;
    EXPECT_EQ(ExpectRefused("merge late.sum old.sum --noise n.exr"),
              "vesk-render: error: cannot write n.exr: the noise estimate needs partial files of version 3\n");
    // Version 2 reads as such, and with version 3 beside it merges to the bytes of one run.
    std::ofstream(dir / "v2.sum", std::ios::binary) << AsVersion2(Read("early.sum"));
    Run("merge late.sum v2.sum --output v2.png");
    ExpectSameFile("v2.png", "path.png");
    const Outcome new3 = Start("merge late.sum early.sum --output new.png --partial new.sum");
    ASSERT_EQ(new3.status, 0) << new3.err;
    ExpectSameFile("new.sum", "path.sum");

    for (const char* args : {"merge old.sum light.sum --output mixed.png", "merge light.sum early.sum"}) {
        const std::string err = ExpectRefused(args);
        EXPECT_NE(err.find("different estimators"), std::string::npos) << err;
        EXPECT_NE(err.find("light.sum: light"), std::string::npos) << err;
        EXPECT_NE(err.find(".sum: path"), std::string::npos) << err;
    }

    std::string unknown = Read("light.sum");
    unknown[32] = 2;
    Reseal(unknown);
    std::ofstream(dir / "unknown.sum", std::ios::binary) << unknown;
    std::string truncated = AsVersion1(Read("early.sum"));
    truncated.pop_back();
    std::ofstream(dir / "truncated-old.sum", std::ios::binary) << truncated;
    for (const char* args : {"merge unknown.sum", "merge truncated-old.sum", "merge light.sum --estimator light"})
        ExpectRefused(args);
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
    // A flip anywhere the checksum covers (the odd passes' sums too), its last
    // byte included, and in the checksum itself.
    const std::size_t flips[] = {1000, 40 + 65536 * 3 * 16 + 1000, whole.size() - 5, whole.size() - 1};
    for (const std::size_t at : flips) {
        std::string flipped = whole;
        flipped[at] ^= 1;
        write("flipped-" + std::to_string(at) + ".sum", flipped);
    }
    // Sealed, but not what a run writes: a range past the last pass there is
    // (whose end wraps around 2^64), and a sum larger than two passes can give.
    write("wrapping.sum", WithRange(whole, UINT64_MAX, 2));
    write("beyond.sum", WithRange(whole, film::MAX_PASS_NUMBER - 1, 2));
    std::string large = whole;
    large[40 + 16 * 5 + 15] = 1;  // 2^120 in channel 5
    Reseal(large);
    write("large.sum", large);
    write("not-a-partial.sum", "PF\n256 256\n-1.0\n");

    for (const std::size_t at : flips) {
        const std::string args = "merge flipped-" + std::to_string(at) + ".sum";
        EXPECT_NE(ExpectRefused(args).find("its checksum does not match"), std::string::npos) << args;
    }
    EXPECT_EQ(RunHere("merge wrapping.sum").err, "vesk-render: error: wrapping.sum is damaged: its pass range is impossible\n");
    EXPECT_EQ(RunHere("merge large.sum").err,
              "vesk-render: error: large.sum is damaged: a sum is larger than 2 passes can give\n");
    for (const char* args : {"merge a.sum b.sum", "merge a.sum c.sum", "merge a.sum a.sum", "merge truncated.sum",
                             "merge header.sum", "merge longer.sum", "merge wrapping.sum", "merge beyond.sum",
                             "merge large.sum", "merge not-a-partial.sum",
                             "merge missing.sum", "merge", "merge a.sum --colour red", "merge a.sum --output",
                             "merge a.sum --output x.png --average x.png", "merge a.sum d.sum --partial gap.sum"})
        ExpectRefused(args);
    Run("merge a.sum d.sum --output gap.png");  // passes 1, 2 and 4: a picture, but no one range
}

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers reserve far more address space than these limits
// A merge holds two runs' sums whatever the number of files (thirty partials
// held at once would need ~100 MB), and memory it cannot have is one line.
TEST_F(ParallelModeTest, MergeMemoryDoesNotGrowWithTheFiles) {
    Run("--mode parallel --estimator path --passes 1 --partial one.sum --output one.png");
    const std::string one = Read("one.sum");
    std::string files;
    for (int i = 0; i < 30; ++i) {
        const std::string name = "p" + std::to_string(i) + ".sum";
        std::ofstream(dir / name, std::ios::binary) << WithRange(one, std::uint64_t(i) + 1, 1);
        files += " " + name;
    }
    const Outcome merged = Start("merge" + files + " --output m.png", "ulimit -v 48000 &&");
    EXPECT_EQ(merged.status, 0) << merged.err;
    std::ofstream(dir / "keep.png") << "earlier";
    const Outcome starved = Start("merge" + files + " --output keep.png", "ulimit -v 18000 &&");
    EXPECT_EQ(starved.status, 1);
    EXPECT_EQ(starved.err, "vesk-render: out of memory\n");
    EXPECT_EQ(Read("keep.png"), "earlier");
}
#endif

// No output may be one of the run's inputs, however it is named: refused
// before any work, and the input is as it was.
TEST_F(ParallelModeTest, AnOutputThatIsAnInputIsRefused) {
    Run("--mode parallel --seed 7 --passes 1 --partial a.sum --output ref.png --average ref.pfm");
    Run("--mode parallel --seed 7 --first-pass 2 --passes 1 --partial b.sum --output b.png");
    fs::create_symlink("a.sum", dir / "link.sum");
    fs::create_directory(dir / "sub");
    const std::string a = Read("a.sum"), b = Read("b.sum"), ref = Read("ref.pfm");
    for (const char* args : {"merge a.sum b.sum --output a.sum", "merge a.sum b.sum --average sub/../b.sum",
                             "merge a.sum b.sum --partial ./a.sum", "merge link.sum b.sum --partial a.sum",
                             "merge a.sum b.sum --output link.sum", "--passes 1 --reference ref.pfm --output ref.pfm",
                             "--passes 1 --reference ref.pfm --average ./ref.pfm",
                             "--passes 1 --reference ref.pfm --report ref.pfm",
                             "--mode parallel --passes 1 --reference ref.pfm --partial ref.pfm"})
        EXPECT_NE(ExpectRefused(args).find(": it is the input "), std::string::npos) << args;
    EXPECT_TRUE(Read("a.sum") == a && Read("b.sum") == b && Read("ref.pfm") == ref);
}

// Each refusal and its line are the parser's and the reader's, tested in
// process (render_options_test, image_files_test); here one of each, through
// the whole command line: status 2 and that line alone.
TEST_F(ParallelModeTest, BadModeOptionsAreRefused) {
    { std::ofstream(dir / "small.pfm") << "PF\n2 2\n-1.0\n" << std::string(48, '\0'); }
    EXPECT_EQ(ExpectRefused("--mode parallel --threads 0"), "vesk-render: error: --threads must be 1 to 1024, got 0\n");
    EXPECT_EQ(ExpectRefused("--mode parallel --reference small.pfm"),
              "vesk-render: error: small.pfm is 2 x 2, not 256 x 256\n");
}

TEST_F(ParallelModeTest, ReportMeasuresAtPowersOfTwoAndTheLastPass) {
    Run("--mode parallel --passes 4 --output ref.png --average ref.pfm");
    // The same draws as the reference: no difference after pass 4.
    const Outcome parallel = Start("--mode parallel --passes 5 --reference ref.pfm --report p.csv");
    ASSERT_EQ(parallel.status, 0) << parallel.err;
    const std::string csv = Read("p.csv");
    EXPECT_EQ(csv.rfind("passes,seconds,rmse,relmse,noise\n", 0), 0u) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5) << csv;
    EXPECT_NE(csv.find("\n4,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n4,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",0,0,", csv.find("\n4,")), std::string::npos) << "pass 4 equals the reference:\n" << csv;
    EXPECT_NE(parallel.out.find("wrote vesk.png, p.csv, rmse "), std::string::npos) << parallel.out;

    const Outcome exact = Start("--passes 3 --reference ref.pfm --report e.csv --output e.png");
    ASSERT_EQ(exact.status, 0) << exact.err;
    const std::string rows = Read("e.csv");
    EXPECT_EQ(rows.rfind("passes,seconds,rmse,relmse\n", 0), 0u) << rows;  // no estimate in the exact mode
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4) << rows;  // 1, 2, 3
    EXPECT_NE(rows.find("\n3,"), std::string::npos) << rows;
    EXPECT_NE(exact.out.find(", rmse "), std::string::npos) << exact.out;
}

// scripts/report_of_averages.py measures running averages saved by runs that
// wrote no report, so it has the report's formula a second time: the two
// must agree, row for row (the seconds aside, and to the last digits the
// order of a sum may change).
TEST_F(ParallelModeTest, SavedAveragesMeasureAsTheReportDoes) {
    Run("--mode parallel --passes 4 --output ref.png --average ref.pfm");
    fs::create_directory(dir / "saved");
    Run("--passes 1 --output e.png --average saved/e1.pfm");
    Run("--passes 2 --output e.png --average saved/e2.pfm --reference ref.pfm --report e.csv");
    const Outcome script = VeskRenderTest::Run(VESK_REPORT_OF_AVERAGES " saved ref.pfm >s.csv");
    ASSERT_EQ(script.status, 0) << script.err;
    const auto table = [](const std::string& csv) {
        std::vector<std::vector<double>> rows;
        std::istringstream lines(csv);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "passes,seconds,rmse,relmse");
        while (std::getline(lines, line)) {
            std::vector<double>& row = rows.emplace_back();
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, ',');) row.push_back(std::strtod(field.c_str(), nullptr));
        }
        return rows;
    };
    const auto report = table(Read("e.csv")), saved = table(Read("s.csv"));
    ASSERT_EQ(report.size(), 2u);
    ASSERT_EQ(saved.size(), report.size());
    for (std::size_t r = 0; r < report.size(); ++r) {
        ASSERT_EQ(saved[r].size(), 4u);
        EXPECT_EQ(saved[r][0], report[r][0]);
        for (const std::size_t column : {2, 3}) {
            EXPECT_GT(report[r][column], 0.0);
            EXPECT_NEAR(saved[r][column], report[r][column], 1e-7 * report[r][column]) << "row " << r << " column " << column;
        }
    }
}

// The floats of a picture file, as the report reads them.
std::vector<float> FloatsOf(const fs::path& path) {
    std::vector<float> rgb;
    std::string error;
    EXPECT_TRUE(film::ReadPicture(path.string(), rgb, error)) << error;
    return rgb;
}

// The report's rows without their seconds.
std::string Measurements(const std::string& csv) {
    std::string rows;
    std::size_t start = 0;
    for (std::size_t end; (end = csv.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string row = csv.substr(start, end - start);
        const std::size_t first = row.find(','), second = row.find(',', first + 1);
        rows += row.substr(0, first) + row.substr(second) + "\n";
    }
    return rows;
}

TEST_F(ParallelModeTest, AnExrAverageIsThePfmsFloatsAndMeasuresAsItDoes) {
    for (const char* mode : {"", "--mode parallel --estimator path --threads 2"}) {
        SCOPED_TRACE(mode);
        Run(std::string(mode) + " --passes 4 --output a.png --average a.pfm");
        Run(std::string(mode) + " --passes 4 --output b.png --average b.Exr");
        ExpectSameFile("a.png", "b.png");
        EXPECT_EQ(Read("b.Exr").substr(0, 4), "v/1\x01");
        const auto pfm = FloatsOf(dir / "a.pfm"), exr = FloatsOf(dir / "b.Exr");
        EXPECT_TRUE(!exr.empty() && pfm == exr);

        const Outcome byPfm = Start(std::string(mode) + " --passes 5 --reference a.pfm --report p.csv");
        const Outcome byExr = Start(std::string(mode) + " --passes 5 --reference=b.Exr --report e.csv");
        ASSERT_EQ(byPfm.status, 0) << byPfm.err;
        ASSERT_EQ(byExr.status, 0) << byExr.err;
        const std::string pfmCsv = Read("p.csv"), exrCsv = Read("e.csv");
        const std::string row4 = pfmCsv.substr(pfmCsv.find("\n4,") + 1, pfmCsv.find("\n5,") - pfmCsv.find("\n4,"));
        EXPECT_TRUE(row4.find(",0,0\n") != std::string::npos || row4.find(",0,0,") != std::string::npos)
            << "pass 4 equals the reference:\n" << pfmCsv;
        EXPECT_EQ(Measurements(pfmCsv), Measurements(exrCsv));
        EXPECT_EQ(byPfm.out.substr(byPfm.out.find(", rmse ")), byExr.out.substr(byExr.out.find(", rmse ")));
    }
    // Merge writes the same way.
    Run("--mode parallel --passes 2 --partial p.sum --average p.pfm");
    Run("merge p.sum --average m.EXR");
    EXPECT_TRUE(FloatsOf(dir / "p.pfm") == FloatsOf(dir / "m.EXR"));
}

// An OpenEXR file of the given size, with these channels of this type, every value 0.5.
void WriteExr(const fs::path& path, int width, int height, std::vector<const char*> channels, Imf::PixelType type) {
    Imf::Header header(width, height);
    std::vector<float> floats(std::size_t(width) * height, 0.5f);
    std::vector<unsigned> words(floats.size(), 1);
    Imf::FrameBuffer frame;
    for (const char* name : channels) {
        header.channels().insert(name, Imf::Channel(type));
        char* base = type == Imf::UINT ? reinterpret_cast<char*>(words.data()) : reinterpret_cast<char*>(floats.data());
        frame.insert(name, Imf::Slice(type, base, 4, std::size_t(width) * 4));
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(frame);
    file.writePixels(height);
}

// A bad reference is refused before the render, in either mode, and the old
// outputs stay; an OpenEXR average that cannot be written keeps the old one.
TEST_F(ParallelModeTest, BadExrReferencesAreRefusedAndOldOutputsSurvive) {
    WriteExr(dir / "small.exr", 128, 256, {"R", "G", "B"}, Imf::FLOAT);
    WriteExr(dir / "grey.exr", 256, 256, {"Y"}, Imf::HALF);
    WriteExr(dir / "words.exr", 256, 256, {"R", "G", "B"}, Imf::UINT);
    WriteExr(dir / "good.exr", 256, 256, {"R", "G", "B", "A"}, Imf::FLOAT);
    const std::string good = Read("good.exr");
    std::ofstream(dir / "cut.exr", std::ios::binary) << good.substr(0, good.size() / 2);
    std::ofstream(dir / "garbage.exr", std::ios::binary) << std::string(5000, '\x7f');
    std::ofstream(dir / "version.exr", std::ios::binary) << "v/1\x01" << std::string(5000, '\x7f');
    Run("--passes 1 --average pfm.exr.pfm");  // a PFM, whatever the name holds
    std::ofstream(dir / "keep.png") << "earlier";
    std::ofstream(dir / "keep.exr") << "earlier";
    for (const char* file : {"small.exr", "grey.exr", "words.exr", "cut.exr", "garbage.exr", "version.exr",
                             "missing.exr", "pfm.exr.pfm.exr"}) {
        for (const char* mode : {"", "--mode parallel "}) {
            ExpectRefused(std::string(mode) + "--passes 1 --output keep.png --average keep.exr --reference " + file);
            EXPECT_EQ(Read("keep.png"), "earlier");
            EXPECT_EQ(Read("keep.exr"), "earlier");
        }
    }
    const Outcome small = RunHere("--reference small.exr");
    EXPECT_EQ(small.err, "vesk-render: error: small.exr is 128 x 256, not 256 x 256\n");
    Run("--passes 1 --reference good.exr --output good.png");  // extra channels are no matter
    Run("--passes 1 --reference pfm.exr.pfm --output pfm.png");

    // Room for the PNG, not for the OpenEXR file.
    const Outcome full = Start("--passes 1 --output keep.png --average keep.exr", "ulimit -f 24 &&");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "vesk-render: cannot write keep.exr: File too large\n");
    EXPECT_EQ(Read("keep.png"), "earlier");
    EXPECT_EQ(Read("keep.exr"), "earlier");
}

// The passes a parallel run's summary line says it rendered ("N parallel passes").
std::uint64_t RenderedPasses(const std::string& summary) {
    const std::size_t at = summary.find(" parallel pass");
    return at == std::string::npos ? 0 : std::stoull(summary.substr(summary.rfind(' ', at - 1) + 1));
}

// The noise figure of a summary line (", noise X"), or -1.
double NoiseOf(const std::string& summary) {
    const std::size_t at = summary.find(", noise ");
    return at == std::string::npos ? -1.0 : std::stod(summary.substr(at + 8));
}

// A noise target stops at the first checkpoint where the estimate has
// reached it: the same pass, and so the same bytes, on one thread and on
// several, and for a run stopped short (by --passes) and continued.
TEST_F(ParallelModeTest, ANoiseTargetStopsAtTheFirstCheckpointReachedOnAnyThreadsAndSplit) {
    const std::string target = "--mode parallel --estimator path --seed 3 --noise-target 1.2 ";
    const Outcome one = Start(target + "--threads 1 --output one.png --partial one.sum");
    ASSERT_EQ(one.status, 0) << one.err;
    const std::uint64_t passes = RenderedPasses(one.out);
    EXPECT_TRUE(film::IsNoiseCheckpoint(passes)) << one.out;
    EXPECT_NE(one.out.find(", at the noise target 1.2, wrote "), std::string::npos) << one.out;
    EXPECT_LE(NoiseOf(one.out), 1.2) << one.out;

    // On several threads, stopped short by --passes at the checkpoint before
    // (which had not reached the target) and continued: the same stop, the
    // same bytes.
    std::uint64_t earlier = film::FIRST_NOISE_CHECKPOINT;
    while (film::NextNoiseCheckpoint(earlier) < passes) earlier = film::NextNoiseCheckpoint(earlier);
    ASSERT_LT(earlier, passes) << "the target is reached at the first checkpoint: make it smaller";
    const Outcome first =
        Start(target + "--threads 4 --passes " + std::to_string(earlier) + " --output short.png --partial split.sum");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_GT(NoiseOf(first.out), 1.2) << first.out;
    const Outcome rest = Start(target + "--threads 3 --continue split.sum --output split.png");
    ASSERT_EQ(rest.status, 0) << rest.err;
    EXPECT_NE(rest.out.find(", " + std::to_string(passes) + " in all with the " + std::to_string(earlier) +
                            " of split.sum"),
              std::string::npos)
        << rest.out;
    ExpectSameFile("split.png", "one.png");
    ExpectSameFile("split.sum", "one.sum");
}

// --continue adds the passes after the last one its partial file holds, to
// the bytes of one run, and refuses what does not continue that run.
TEST_F(ParallelModeTest, AContinuedRunHasTheBytesOfOneRun) {
    Run("--mode parallel --seed 4 --estimator path --passes 7 --output whole.png --average whole.pfm --partial whole.sum");
    Run("--mode parallel --seed 4 --estimator path --passes 3 --output part.png --partial part.sum");
    std::ofstream(dir / "old.sum", std::ios::binary) << AsVersion2(Read("part.sum"));
    const Outcome more = Start("--mode parallel --continue part.sum --passes 7 --output more.png --average more.pfm");
    ASSERT_EQ(more.status, 0) << more.err;
    EXPECT_EQ(more.out.rfind("vesk-render: 4 parallel passes 4..7 (path estimator, seed 4, ", 0), 0u) << more.out;
    ExpectSameFile("more.png", "whole.png");
    ExpectSameFile("more.pfm", "whole.pfm");
    ExpectSameFile("part.sum", "whole.sum");  // its own partial, by default
    // Another partial named, the same seed and estimator restated: the same.
    Run("--mode parallel --continue old.sum --seed 4 --estimator path --passes 7 --partial new.sum --output new.png");
    ExpectSameFile("new.png", "whole.png");
    EXPECT_TRUE(Read("new.sum") == AsVersion2(Read("whole.sum")));

    const std::string cont = "--mode parallel --continue whole.sum ";
    EXPECT_EQ(ExpectRefused(cont + "--passes 7"),
              "vesk-render: error: whole.sum holds 7 passes already; --passes counts the whole run's\n");
    EXPECT_EQ(ExpectRefused(cont + "--passes 9 --seed 5"),
              "vesk-render: error: --seed 5 is not the seed of whole.sum (4)\n");
    EXPECT_EQ(ExpectRefused(cont + "--passes 9 --estimator light"),
              "vesk-render: error: --estimator light is not that of whole.sum (path)\n");
    EXPECT_EQ(ExpectRefused("--mode parallel --continue old.sum --noise-target 1"),
              "vesk-render: error: --noise-target needs the odd passes' sums, which old.sum (written before version 3) "
              "has not\n");
    ExpectRefused("--mode parallel --continue missing.sum --passes 9");
    ExpectRefused(cont + "--passes 9 --output x.png --average whole.sum");
}

// A time limit stops at a whole pass, as many as fit: the files are those of
// a run of that many passes, and the summary says how many.
TEST_F(ParallelModeTest, ATimeLimitStopsAtAWholePass) {
    const Outcome run = Start("--mode parallel --estimator path --seed 2 --time-limit 0.3 --output t.png --partial t.sum");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(", stopped at the time limit (0.3 s), wrote t.png, t.sum"), std::string::npos) << run.out;
    const std::uint64_t passes = RenderedPasses(run.out);
    ASSERT_GE(passes, 1u) << run.out;
    Run("--mode parallel --estimator path --seed 2 --output p.png --partial p.sum --passes " + std::to_string(passes));
    ExpectSameFile("t.png", "p.png");
    ExpectSameFile("t.sum", "p.sum");
    // --passes first, when it comes first.
    const Outcome capped = Start("--mode parallel --estimator path --time-limit 600 --passes 2 --output c.png");
    EXPECT_EQ(capped.status, 0) << capped.err;
    EXPECT_EQ(RenderedPasses(capped.out), 2u) << capped.out;
    EXPECT_EQ(capped.out.find("stopped"), std::string::npos) << capped.out;
}

// Waits until the run's handlers are in place (SIGHUP's is set after the stop
// signals'), so that a signal sent then is the run's to take.
void AwaitHandlers(pid_t run) {
    for (int i = 0; i < 3000; ++i) {
        std::ifstream status("/proc/" + std::to_string(run) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("SigCgt:", 0) == 0 && std::stoull(line.substr(7), nullptr, 16) & 1) return;
        usleep(10000);
    }
    ADD_FAILURE() << "the run's handlers never came";
}

// The first SIGINT or SIGTERM stops the run at a whole pass and writes every
// output for the passes done, exit status 3; it can then be continued to the
// bytes of one run. A second signal ends it, writing nothing: here it comes
// while a FIFO that nobody reads holds the run in its writes.
TEST_F(ParallelModeTest, AFirstSignalStopsAtAWholePassAndASecondEndsTheRun) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t child = Spawn("--mode parallel --estimator path --seed 6 --passes 16777216 --quiet --output s.png "
                                  "--partial s.sum --report s.csv >out.txt 2>err.txt");
        AwaitHandlers(child);
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << Read("err.txt");
        const std::string out = Read("out.txt");
        EXPECT_NE(out.find(std::string(", stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ", wrote s.png"),
                  std::string::npos)
            << out;
        const std::uint64_t passes = RenderedPasses(out);
        ASSERT_GE(passes, 1u) << out;
        EXPECT_NE(Read("s.csv").find("\n" + std::to_string(passes) + ","), std::string::npos) << Read("s.csv");
        Run("--mode parallel --estimator path --seed 6 --output p.png --passes " + std::to_string(passes));
        ExpectSameFile("s.png", "p.png");
        Run("--mode parallel --continue s.sum --passes " + std::to_string(passes + 2) + " --output s.png");
        Run("--mode parallel --estimator path --seed 6 --output p.png --passes " + std::to_string(passes + 2));
        ExpectSameFile("s.png", "p.png");
    }

    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::ofstream(dir / "keep.png") << "earlier";
    const pid_t child = Spawn("--mode parallel --estimator path --passes 16777216 --quiet --output keep.png "
                              "--average fifo >out.txt 2>err.txt");
    const auto before = Leftovers();
    AwaitHandlers(child);
    kill(child, SIGINT);
    AwaitLeftovers(before.size() + 1);  // the PNG's temporary file: the run is in its writes
    ASSERT_EQ(Leftovers().size(), before.size() + 1);
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(Read("keep.png"), "earlier");
    EXPECT_EQ(Leftovers(), before);
}

// The estimate reaches every place it is shown: the summary, the report
// (beside the measured relmse, or alone), the noise picture, whose mean it
// is, and a merge of partial runs, which estimates as one run does.
TEST_F(ParallelModeTest, TheEstimateIsInTheSummaryTheReportThePictureAndAMerge) {
    const std::string run = "--mode parallel --estimator path --seed 9 ";
    const Outcome whole = Start(run + "--passes 70 --output w.png --average w.pfm --noise w.exr --report w.csv");
    ASSERT_EQ(whole.status, 0) << whole.err;
    const double noise = NoiseOf(whole.out);
    ASSERT_GT(noise, 0.0) << whole.out;
    std::vector<float> terms;
    std::string error;
    ASSERT_TRUE(film::ReadPicture((dir / "w.exr").string(), terms, error)) << error;
    double mean = 0.0;
    for (const float term : terms) mean += term;
    EXPECT_NEAR(mean / double(terms.size()), noise, noise * 2e-3);  // the summary's three digits
    const std::string alone = Read("w.csv");
    EXPECT_EQ(alone.rfind("passes,seconds,noise\n1,", 0), 0u) << alone;
    const std::size_t row64 = alone.find("\n64,");
    ASSERT_NE(row64, std::string::npos) << alone;
    EXPECT_NE(alone[alone.find('\n', row64 + 1) - 1], ',') << "an estimate at 64 passes:\n" << alone;
    EXPECT_NE(alone.find("\n70,"), std::string::npos) << alone;

    // Split in two, the second measured against the whole run's average: the
    // noise beside the measured relmse; merged, the whole run's estimate.
    Run(run + "--passes 30 --output a.png --partial a.sum");
    Run(run + "--first-pass 31 --passes 40 --output b.png --partial b.sum --reference w.pfm --report b.csv");
    EXPECT_EQ(Read("b.csv").rfind("passes,seconds,rmse,relmse,noise\n", 0), 0u) << Read("b.csv");
    const Outcome merged = Start("merge b.sum a.sum --output m.png --noise m.exr");
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(NoiseOf(merged.out), noise) << merged.out;
    ExpectSameFile("m.exr", "w.exr");
    // Too few passes for an estimate: no figure, and a noise picture refused.
    const Outcome few = Start(run + "--passes 1 --output f.png --noise f.exr");
    EXPECT_EQ(few.status, 1);
    EXPECT_EQ(few.err, "vesk-render: cannot write f.exr: the noise estimate needs passes of both halves (more than 32)\n");
    // One partial file, one pass: the words in the singular.
    Run(run + "--passes 1 --output one.png --partial one.sum");
    const Outcome single = Start("merge one.sum --output single.png");
    EXPECT_EQ(single.out, "vesk-render: merged 1 partial file, 1 pass of seed 9 (path estimator), wrote single.png\n");
}

// A name with a control character in it stays on its line, escaped, in the
// summary and in an error.
TEST_F(ParallelModeTest, ControlCharactersInANameAreEscapedInEveryLine) {
    const Outcome run = Start("--mode parallel --passes 1 --output \"$(printf 'a\\nb\\033.png')\"");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("wrote a\\nb\\x1b.png\n"), std::string::npos) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    const Outcome merge = Start("merge \"$(printf 'x\\ty.sum')\"");
    EXPECT_EQ(merge.status, 2);
    EXPECT_EQ(merge.err, "vesk-render: error: cannot read x\\ty.sum: No such file or directory\n");
}

// The note on the exact mode's period (render_modes_test) reaches the run,
// and before its render: the run is stopped as soon as the line is out,
// which would take many minutes if it came after the passes.
TEST_F(ParallelModeTest, ExactModeSaysWhenItsPassesWouldRepeat) {
    const pid_t run = Spawn("--passes 23786 --quiet 2>err.txt");
    std::string err;
    for (int i = 0; i < 3000 && (err = Read("err.txt")).find('\n') == std::string::npos; ++i) usleep(10000);
    kill(run, SIGINT);
    int status = 0;
    waitpid(run, &status, 0);
    EXPECT_EQ(err.rfind("vesk-render: note: the exact mode's passes repeat from pass 23786 on ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace vesk
