// The picture after the first pass from program start, pinned by its hash and
// by the number of generator values the pass draws. A different draw count
// means some path took another branch or hit; the same count with another
// hash means a value was rounded differently.
#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace vesk {
namespace {

TEST(KnownAnswer, FirstPassFromProgramStart) {
    testing::SceneFixture scene;
    StartRender();
    while (RenderUnit() != Resolve) {
    }
    EXPECT_EQ(testing::DrawsSince(1), 470'875u);
    EXPECT_EQ(testing::DisplayHash(), 0xaf628caad198dcbbull);
}

}  // namespace
}  // namespace vesk
