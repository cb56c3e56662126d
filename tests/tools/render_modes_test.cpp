// What the exact mode adds to its run before the first pass: the note on its
// period, decided here in process; the run's own wiring of it is one
// process-level check (parallel_mode_cli_test).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tools/render_modes.h"

namespace vesk::tool {
namespace {

// From the first pass that repeats an earlier one on, and not below it; the
// figures written out, so that a changed period shows.
TEST(ExactRunReport, SaysWhenThePassesWouldRepeat) {
    const std::string note =
        "vesk-render: note: the exact mode's passes repeat from pass 23786 on (period 22807): those after 23785 "
        "repeat earlier ones and sharpen nothing; --mode parallel has no such limit\n";
    const struct {
        std::int64_t passes;
        bool noted;
    } cases[] = {{1, false}, {23785, false}, {23786, true}, {MAX_PASSES, true}};
    for (const auto& c : cases) {
        RenderOptions options;
        options.passes = c.passes;
        OutputSet outputs;
        ExactRunReport report;
        std::string error;
        ::testing::internal::CaptureStderr();
        const bool started = report.Start(options, outputs, error);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.noted ? note : "") << c.passes << " passes";
        EXPECT_TRUE(started) << error;
    }
}

}  // namespace
}  // namespace vesk::tool
