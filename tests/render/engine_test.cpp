#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "render/engine.h"
#include "tests/test_support.h"

namespace vesk {
namespace {

using testing::ScriptedClock;

// The engine over a stub sampler instead of the scene: a pass takes
// microseconds and what it adds is known. The stub's sample names the pixel
// it was asked for (red row / 256, green column / 256) and the pass it came
// in (blue pass / 8), and the stub keeps the order of its calls, so that a
// pixel skipped, sampled twice or summed into another's place, and a pass
// counted twice or resolved with the wrong count, all show in the sums and
// the bytes.
class EngineTest : public ::testing::Test {
protected:
    EngineTest() {
        gEngine.state = RenderState::Idle;
        gEngine.currentColumn = gEngine.currentRow = 0;
        InitRenderBuffers();
        calls.clear();
        SetPixelSampler(Stub);
    }
    ~EngineTest() override { SetPixelSampler(nullptr); }

    static Rgb Stub(std::int32_t row, std::int32_t column) {
        calls.push_back(row * IMAGE_SIZE + column);
        return {float(row) / 256, float(column) / 256, float(PassNumber()) / 8};
    }
    static inline std::vector<int> calls;  // row * IMAGE_SIZE + column of each sample, in order

    static const std::uint8_t* Pixel(int row, int column) { return DisplayPixels() + 4 * (row * IMAGE_SIZE + column); }

    // Every pixel sampled once in each of passes 1 .. passes, in row-major
    // order, and its sums those of the stub's samples.
    static void ExpectWholePasses(int passes) {
        ASSERT_EQ(calls.size(), std::size_t(passes) * IMAGE_SIZE * IMAGE_SIZE);
        int wrong = 0;
        for (std::size_t k = 0; k < calls.size(); ++k)
            if (calls[k] != int(k % (IMAGE_SIZE * IMAGE_SIZE)) && ++wrong <= 5) ADD_FAILURE() << "call " << k;
        const float blue = float(passes * (passes + 1) / 2) / 8;
        for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE; ++i) {
            const float* sum = gEngine.accumulation.sums[i];
            if ((sum[0] != float(passes * (i / IMAGE_SIZE)) / 256 || sum[1] != float(passes * (i % IMAGE_SIZE)) / 256 ||
                 sum[2] != blue) &&
                ++wrong <= 10)
                ADD_FAILURE() << "the sums of pixel " << i;
        }
        EXPECT_EQ(wrong, 0);
    }
};

TEST_F(EngineTest, IdleStepOrPassDoesNothingAndLeavesTheTimerAlone) {
    ScriptedClock clock{0, 0, 0};
    EXPECT_EQ(RenderStep(), 0);
    RenderWholePass();  // returns: no resolve comes while Idle
    EXPECT_EQ(gEngine.state, RenderState::Idle);
    EXPECT_EQ(ScriptedClock::reads, 0);
    EXPECT_EQ(ScriptedClock::begins, 0);
    EXPECT_EQ(ScriptedClock::ends, 0);
    EXPECT_EQ(PassNumber(), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Pixel(255, 0)[2], 255);  // still the placeholder
}

// Each script: the clock's readings, the first being the slice's start. The
// slice has no pace to go by yet, so it reads the clock before every unit.
TEST_F(EngineTest, SliceEndsAtTheFirstUnitPastItsTime) {
    struct Case {
        const char* name;
        std::initializer_list<std::uint32_t> readings;
        int units;
    } cases[] = {
        {"already over at the first test", {5, 1005}, 0},
        {"one unit", {5, 5, 1005}, 1},
        {"a unit begun at 999 ms", {0, 0, 999, 1000}, 2},
        {"the counter wraps", {0xFFFFFF00u, 0xFFFFFFF0u, 0x000002E7u, 0x000002E8u}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gEngine.state = RenderState::Idle;
        gEngine.passCount = 0;
        StartRender();
        ScriptedClock clock{c.readings};
        EXPECT_EQ(RenderStep(), -1);
        EXPECT_EQ(ScriptedClock::reads, int(c.readings.size()));
        EXPECT_EQ(ScriptedClock::begins, 1);
        EXPECT_EQ(ScriptedClock::ends, 1);
        EXPECT_EQ(ScriptedClock::lastBegin, 500u);
        EXPECT_EQ(ScriptedClock::lastEnd, 500u);
        // Unit 1 begins pass 1; unit 2 traces pixel (0, 0).
        EXPECT_EQ(PassNumber(), c.units >= 1 ? 1 : 0);
        EXPECT_EQ(gEngine.currentColumn, c.units >= 2 ? 1 : 0);
        EXPECT_EQ(calls.size(), c.units >= 2 ? 1u : 0u);
        calls.clear();
    }
}

// The batch before the next reading: a quarter millisecond of units at the
// pace kept so far, the elapsed time taken as up to a millisecond more than
// the clock shows, and never none. The figures are written out.
TEST(SliceBatch, UnitsBeforeNextReading) {
    struct Case {
        std::uint32_t unitsDone, elapsedMs, batch;
    } cases[] = {
        {0, 0, 1},       // nothing known yet
        {3, 0, 1},       // too few for a quarter millisecond
        {1000, 0, 250},  // within the first millisecond: as if one had passed
        {8000, 1, 1000}, // 1 ms on the clock is taken as 2
        {40000, 9, 1000},
        {999, 999, 1},
        {4000000, 999, 1000},
        {0xFFFFFFFFu, 0, 0x3FFFFFFFu},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1},  // elapsedMs + 1 must not wrap to 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnitsBeforeNextReading(c.unitsDone, c.elapsedMs), c.batch)
            << c.unitsDone << " units in " << c.elapsedMs << " ms";
}

// Once a slice knows its pace it reads the clock between batches of units:
// it must still end no earlier than at the first unit that completes at
// 1000 ms, and less than a millisecond after it. Here the clock is driven by
// the units themselves, each taking a given number of microseconds.
TEST_F(EngineTest, SliceReadsTheClockRarelyAndEndsWithinAMillisecond) {
    struct Case {
        const char* name;
        double firstUs, laterUs;  // a unit's cost before and after unit 25,000
    } cases[] = {
        {"a steady pace", 20, 20},
        {"units four times slower halfway", 10, 40},
        {"units three times faster halfway", 30, 10},
    };
    static const Case* current;
    static std::uint32_t reads;
    // The simulated time after `units` units, in microseconds.
    static constexpr auto Elapsed = [](double units) {
        const double first = std::min(units, 25000.0);
        return first * current->firstUs + (units - first) * current->laterUs;
    };
    // Units done: NewPass, then one per traced pixel; every case ends inside pass 1.
    static constexpr auto UnitsDone = [] {
        return gEngine.state == RenderState::NewPass ? 0.0
                                                     : 1.0 + gEngine.currentRow * IMAGE_SIZE + gEngine.currentColumn;
    };
    static const SliceClock paced{[]() -> std::uint32_t { return ++reads, std::uint32_t(Elapsed(UnitsDone()) / 1000); },
                                  [](std::uint32_t) {}, [](std::uint32_t) {}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        reads = 0;
        gEngine.state = RenderState::Idle;
        gEngine.passCount = 0;
        StartRender();
        SetSliceClock(&paced);
        RenderStep();
        SetSliceClock(nullptr);
        ASSERT_EQ(PassNumber(), 1);
        const double units = UnitsDone();
        // The first unit to complete at 1000 ms (the clock counting whole ms).
        double due = 0;
        while (Elapsed(due) < 1e6) ++due;
        EXPECT_GE(units, due);
        EXPECT_LT(Elapsed(units) - Elapsed(due), 1000.0);
        // A few readings a millisecond (four batches planned per ms), however
        // many units there are; written out, not in terms of BATCHES_PER_MS,
        // so that a change of it shows.
        EXPECT_LT(reads, 8000u) << "readings " << reads;
        EXPECT_GT(reads, 2000u) << "readings " << reads;
    }
}

TEST_F(EngineTest, ResolveBegunAtTheEndOfASliceIsFinished) {
    StartRender();
    RenderWholePass();
    gEngine.state = RenderState::Resolve;
    std::memset(gEngine.display.pixels, 9, sizeof gEngine.display.pixels);
    ScriptedClock clock{0, 999, 1000};
    RenderStep();
    EXPECT_EQ(gEngine.state, RenderState::NewPass);
    EXPECT_EQ(PassNumber(), 1);
    // Averages 255 / 256 (row 255) and 1 / 8 (pass 1).
    EXPECT_EQ(Pixel(255, 255)[0], 254);
    EXPECT_EQ(Pixel(255, 255)[2], 31);
}

// Fixed bytes for fixed averages, so that another rule (a scale of 256 or
// 255, rounding, a clamp moved or gone) fails here. Byte n covers averages
// [n / 255.9, (n + 1) / 255.9): the pairs straddle the steps into 1 and into
// 255, where a scale of 256 steps earlier.
TEST_F(EngineTest, ResolveConvertsTheAverageToBytes) {
    struct Case {
        float sum;
        std::uint8_t byte;
    } cases[] = {{0.0f, 0},     {0.003907f, 0}, {0.003909f, 1},   {0.25f, 63},     {0.5f, 127}, {0.9964f, 254},
                 {0.99648f, 254}, {0.99649f, 255}, {0.9965f, 255}, {1.0f, 255},     {1.5f, 255}, {7.0f, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sum);
        for (int pass : {1, 4}) {
            gEngine.passCount = float(pass);
            for (auto& element : gEngine.accumulation.sums)
                element[0] = element[1] = element[2] = c.sum * pass;
            gEngine.accumulation.sums[3][1] = 0;  // channels are converted one by one
            gEngine.state = RenderState::Resolve;
            RenderUnit();
            EXPECT_EQ(Pixel(0, 0)[0], c.byte);
            EXPECT_EQ(Pixel(255, 255)[2], c.byte);
            EXPECT_EQ(Pixel(0, 3)[1], 0);
            EXPECT_EQ(Pixel(0, 3)[0], c.byte);
        }
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(EngineTest, PassesRunInRowMajorOrderAndCountUp) {
    StartRender();
    EXPECT_EQ(RenderUnit(), RenderState::NewPass);
    EXPECT_EQ(PassNumber(), 1);
    for (int i = 0; i < IMAGE_SIZE + 3; ++i) EXPECT_EQ(RenderUnit(), RenderState::Tracing);
    EXPECT_EQ(gEngine.currentRow, 1);
    EXPECT_EQ(gEngine.currentColumn, 3);
    EXPECT_EQ(calls.size(), std::size_t(IMAGE_SIZE + 3));
    EXPECT_EQ(gEngine.accumulation.sums[IMAGE_SIZE + 2][1], 2.0f / 256);  // the last pixel traced
    EXPECT_EQ(gEngine.accumulation.sums[IMAGE_SIZE + 3][2], 0.0f);        // the next
    EXPECT_EQ(Pixel(0, 0)[1], 0);  // no resolve yet: the placeholder stays
    EXPECT_EQ(Pixel(1, 2)[1], 2);
    RenderWholePass();
    EXPECT_EQ(gEngine.currentRow, IMAGE_SIZE);
    EXPECT_EQ(gEngine.currentColumn, 0);
    EXPECT_EQ(gEngine.state, RenderState::NewPass);
    EXPECT_EQ(PassNumber(), 1);
    ExpectWholePasses(1);
    EXPECT_EQ(Pixel(128, 64)[0], 127);  // resolved: 0.5, 0.25 and 1 / 8
    EXPECT_EQ(Pixel(128, 64)[1], 63);
    EXPECT_EQ(Pixel(128, 64)[2], 31);

    RenderWholePass();
    RenderWholePass();
    EXPECT_EQ(PassNumber(), 3);
    ExpectWholePasses(3);
    EXPECT_EQ(Pixel(128, 64)[2], 63);  // the blue samples 1, 2 and 3 eighths average 2 / 8
}

// Restarting mid-pass keeps every sum: the pixels already traced in the
// abandoned pass have one sample more than the rest at the next resolve.
TEST_F(EngineTest, RestartMidPassKeepsTheSums) {
    StartRender();
    RenderWholePass();
    RenderUnit();  // begin pass 2
    constexpr int DONE = 1000;
    for (int i = 0; i < DONE; ++i) RenderUnit();
    auto before = std::make_unique<AccumulationBuffer>(gEngine.accumulation);
    StartRender();
    StartRender();  // twice is the same as once
    EXPECT_EQ(RenderUnit(), RenderState::NewPass);
    EXPECT_EQ(PassNumber(), 3);
    EXPECT_EQ(gEngine.currentRow, 0);
    EXPECT_EQ(gEngine.currentColumn, 0);
    EXPECT_EQ(std::memcmp(before.get(), &gEngine.accumulation, sizeof *before), 0);
    RenderWholePass();
    std::vector<int> count(IMAGE_SIZE * IMAGE_SIZE);
    for (int i : calls) ++count[i];
    EXPECT_EQ(std::count(count.begin(), count.begin() + DONE, 3), DONE);
    EXPECT_EQ(std::count(count.begin() + DONE, count.end(), 2), IMAGE_SIZE * IMAGE_SIZE - DONE);
    // Each resolved with 1 / 3: pixels 0 and 999 (row 3, column 231) from
    // passes 1, 2 and 3, pixels 1000 (row 3, column 232) and 65535 from 1 and 3.
    const struct {
        int pixel;
        std::uint8_t rgb[3];
    } expected[] = {{0, {0, 0, 63}}, {DONE - 1, {2, 230, 63}}, {DONE, {1, 154, 42}}, {65535, {169, 169, 42}}};
    for (const auto& e : expected)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(DisplayPixels()[4 * e.pixel + c], e.rgb[c]) << e.pixel << " " << c;
}

TEST_F(EngineTest, RestartDuringResolveSkipsTheConversion) {
    StartRender();
    RenderWholePass();
    RenderUnit();  // pass 2
    RenderWholePass();
    RenderUnit();  // pass 3 begins
    while (gEngine.state != RenderState::Resolve) RenderUnit();
    auto shown = std::make_unique<DisplayImage>(gEngine.display);  // the picture of pass 2
    EXPECT_EQ(Pixel(0, 0)[2], 47);  // blue 1.5 / 8; pass 3's would be 2 / 8, byte 63
    StartRender();
    RenderUnit();
    EXPECT_EQ(PassNumber(), 4);
    EXPECT_EQ(std::memcmp(shown.get(), &gEngine.display, sizeof *shown), 0);
}

}  // namespace
}  // namespace vesk
