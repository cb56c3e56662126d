#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "render/engine.h"
#include "tests/test_support.h"

namespace vesk {
namespace {

using testing::ScriptedClock;

class EngineTest : public ::testing::Test {
protected:
    testing::SceneFixture scene;

    static const std::uint8_t* Pixel(int row, int column) { return DisplayPixels() + 4 * (row * IMAGE_SIZE + column); }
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
    EXPECT_NE(Pixel(255, 255)[0], 9);
}

TEST_F(EngineTest, ResolveConvertsTheAverageToBytes) {
    struct Case {
        float sum;
        std::uint8_t byte;
    } cases[] = {{0.0f, 0}, {0.25f, 63}, {0.5f, 127}, {0.9964f, 254}, {0.9965f, 255}, {1.0f, 255}, {7.0f, 255}};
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
}

TEST_F(EngineTest, PassesRunInRowMajorOrderAndCountUp) {
    StartRender();
    EXPECT_EQ(RenderUnit(), RenderState::NewPass);
    EXPECT_EQ(PassNumber(), 1);
    for (int i = 0; i < IMAGE_SIZE + 3; ++i) EXPECT_EQ(RenderUnit(), RenderState::Tracing);
    EXPECT_EQ(gEngine.currentRow, 1);
    EXPECT_EQ(gEngine.currentColumn, 3);
    EXPECT_EQ(gEngine.accumulation.sums[IMAGE_SIZE + 3][0], 0.0f);  // the next pixel
    EXPECT_EQ(Pixel(0, 0)[1], 0);  // no resolve yet: the placeholder stays
    RenderWholePass();
    EXPECT_EQ(gEngine.currentRow, IMAGE_SIZE);
    EXPECT_EQ(gEngine.currentColumn, 0);
    EXPECT_EQ(gEngine.state, RenderState::NewPass);
    EXPECT_EQ(PassNumber(), 1);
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
    for (int i : {0, DONE - 1, DONE, 65535}) {
        for (int c = 0; c < 3; ++c) {
            double a = gEngine.accumulation.sums[i][c] * (1.0 / 3.0);
            EXPECT_EQ(DisplayPixels()[4 * i + c], int((a > 1 ? 1 : a) * 255.9)) << i;
        }
    }
}

TEST_F(EngineTest, RestartDuringResolveSkipsTheConversion) {
    StartRender();
    RenderWholePass();
    RenderUnit();  // pass 2
    RenderWholePass();
    RenderUnit();  // pass 3 begins
    while (gEngine.state != RenderState::Resolve) RenderUnit();
    auto shown = std::make_unique<DisplayImage>(gEngine.display);  // the picture of pass 2
    StartRender();
    RenderUnit();
    EXPECT_EQ(PassNumber(), 4);
    EXPECT_EQ(std::memcmp(shown.get(), &gEngine.display, sizeof *shown), 0);
}

}  // namespace
}  // namespace vesk
