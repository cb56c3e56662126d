// The pictures after whole passes from program start, pinned by their hashes and
// by the number of generator values the passes draw. A different draw count
// means some path took another branch or hit; the same count with another
// hash means a value was rounded differently. The Windows build runs this
// file too, so each build stands on its own rather than on the other.
#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace vesk {
namespace {

TEST(KnownAnswer, PicturesFromProgramStart) {
    struct Case {
        int passes;
        std::uint64_t draws, hash;
    };
    const Case cases[] = {
        {1, 470'875u, 0xaf628caad198dcbbull},
        {10, 4'708'171u, 0x6c5b3fb24e2f3ee2ull},  // not a power of two: 1 / passes is rounded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passes);
        testing::SceneFixture scene;
        StartRender();
        for (int resolved = 0; resolved < c.passes;)
            if (RenderUnit() == RenderState::Resolve) ++resolved;
        EXPECT_EQ(testing::DrawsSince(1), c.draws);
        EXPECT_EQ(testing::DisplayHash(), c.hash);
    }
}

}  // namespace
}  // namespace vesk
