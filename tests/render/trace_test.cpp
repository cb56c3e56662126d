#include <gtest/gtest.h>

#include <vector>

#include "render/trace.h"
#include "scene/builtin_scene.h"
#include "tests/test_support.h"

namespace vesk {
namespace {

using testing::DrawsSince;
using testing::SetNextRandom;

constexpr Material LIGHT{{100, 90, 50, 0}, 0, 0, 0, 1};
constexpr Material WHITE{{0.7f, 0.7f, 0.7f, 0}, 0, 0, 1, 0};
constexpr Material NOTHING{{0.7f, 0.7f, 0.7f, 0}, 0, 0, 0, 0};
constexpr Material MIRROR{{0.05f, 0.05f, 0.05f, 0}, 1, 0, 0, 0};

ObjectRecord Plane(const Material& m, float y, bool facingDown) {
    // A large square at height y made of one triangle, facing down or up.
    const Vec3f a{-1000, y, -1000}, b{3000, y, -1000}, c{-1000, y, 3000};
    return facingDown ? ObjectRecord{KIND_TRIANGLE, m, a, c, b, {}, 0} : ObjectRecord{KIND_TRIANGLE, m, a, b, c, {}, 0};
}

// Replaces the scene's four lists by lists of the test's own.
class TraceTest : public ::testing::Test {
protected:
    TraceTest() {
        saved = gScene;
        gScene = {&room, &block, &glass, &mirror};
    }
    ~TraceTest() override { gScene = saved; }

    void Use(ObjectList& list, const std::vector<ObjectRecord>& records) {
        BuildObjectList(list, records.data(), std::int32_t(records.size()));
    }

    Scene saved;
    ObjectList room, block, glass, mirror;
    Rgb out{-1, -1, -1};
};

void ExpectRgb(const Rgb& c, float r, float g, float b) {
    EXPECT_EQ(c.r, r);
    EXPECT_EQ(c.g, g);
    EXPECT_EQ(c.b, b);
}

TEST_F(TraceTest, MissGivesBackgroundWithoutDrawing) {
    Use(room, {Plane(LIGHT, 100, true)});
    SetRandomState(1);
    EXPECT_TRUE(Trace(out, {0, 0, 0, 1}, {0, -1, 0, 0}, 0));
    ExpectRgb(out, 0.25f, 0.4f, 0.5f);
    EXPECT_EQ(DrawsSince(1), 0u);
}

TEST_F(TraceTest, HitAtOneHundredThousandOrMoreIsAMiss) {
    Use(glass, {{KIND_SPHERE, LIGHT, {}, {}, {}, {0, 0, 100100}, 100}});  // front at exactly 100000
    EXPECT_TRUE(Trace(out, {0, 0, 0, 1}, {0, 0, 1, 0}, 0));
    ExpectRgb(out, 0.25f, 0.4f, 0.5f);
    Use(mirror, {{KIND_SPHERE, LIGHT, {}, {}, {}, {0, 0, 100099}, 100}});
    EXPECT_TRUE(Trace(out, {0, 0, 0, 1}, {0, 0, 1, 0}, 0));
    ExpectRgb(out, 100, 90, 50);
}

TEST_F(TraceTest, LightEmitsItsColourAtEveryDepthAndDraw) {
    Use(room, {Plane(LIGHT, 100, true)});
    for (int depth = 0; depth <= 2; ++depth) {
        for (int draw : {0, 16384, 32767}) {
            SCOPED_TRACE(::testing::Message() << "depth " << depth << " draw " << draw);
            SetNextRandom(draw);
            const std::uint32_t before = RandomState();
            EXPECT_TRUE(Trace(out, {0, 0, 0, 1}, {0, 1, 0, 0}, depth));
            ExpectRgb(out, 100, 90, 50);
            EXPECT_EQ(DrawsSince(before), 1u);
        }
    }
}

TEST_F(TraceTest, DepthGuardRefusesWithoutSearchingOrDrawing) {
    Use(room, {Plane(LIGHT, 100, true)});
    SetRandomState(1);
    for (int depth : {3, 4, 1000}) {
        EXPECT_FALSE(Trace(out, {0, 0, 0, 1}, {0, 1, 0, 0}, depth));
        ExpectRgb(out, 0, 0, 0);
    }
    EXPECT_EQ(DrawsSince(1), 0u);
}

TEST_F(TraceTest, DiffuseAtTheDepthLimitIsBlackAfterTheChoiceDraw) {
    Use(room, {Plane(WHITE, 0, false), Plane(LIGHT, 100, true)});
    SetRandomState(1);
    EXPECT_TRUE(Trace(out, {0, 10, 0, 1}, {0, -1, 0, 0}, 2));
    ExpectRgb(out, 0, 0, 0);
    EXPECT_EQ(DrawsSince(1), 1u);
}

TEST_F(TraceTest, DiffuseBounceSeesTheLightAboveAndIsScaledByColourAndCosine) {
    // A white floor just under a wide light: the bounce, whichever way it
    // goes up, finds the light.
    Use(room, {Plane(WHITE, 0, false), Plane(LIGHT, 1, true)});
    SetRandomState(1);
    EXPECT_TRUE(Trace(out, {0, 0.5f, 0, 1}, {0, -1, 0, 0}, 1));
    EXPECT_EQ(DrawsSince(1), 4u);  // choice, two angles, the light's choice
    EXPECT_GT(out.r, 0);
    EXPECT_LE(out.r, float(100 * 0.7 * 1.5707964));
    EXPECT_FLOAT_EQ(out.r / out.g, 100.0f / 90.0f);
}

TEST_F(TraceTest, AllZeroWeightsTakeTheDiffuseBranchAndGiveBlack) {
    Use(room, {Plane(NOTHING, 0, false)});
    SetRandomState(1);
    EXPECT_TRUE(Trace(out, {0, 10, 0, 1}, {0, -1, 0, 0}, 0));
    ExpectRgb(out, 0, 0, 0);
    // The bounce is still traced (it leaves the scene): choice and two angles.
    EXPECT_EQ(DrawsSince(1), 3u);
}

TEST_F(TraceTest, MirrorReflectsUntinted) {
    // A ray down onto a mirror floor comes back up into a light.
    Use(room, {Plane(MIRROR, 0, false), Plane(LIGHT, 100, true)});
    EXPECT_TRUE(Trace(out, {0, 50, 0, 1}, {0, -1, 0, 0}, 2));  // specular keeps the depth
    ExpectRgb(out, 100, 90, 50);
}

class GlassTest : public TraceTest {
protected:
    GlassTest() { Use(glass, {GLASS_SPHERE_RECORDS[0]}); }
};

// Head on, entering and leaving, the ray passes straight through the sphere.
TEST_F(GlassTest, HeadOnRefractionPassesStraightThrough) {
    Use(room, {{KIND_TRIANGLE, LIGHT, {120, 95, 400}, {131, 95, 400}, {125.5f, 106, 400}, {}, 0}});
    // Choice draws inside the refraction band, at the entry and at the exit.
    std::uint32_t state = 0;
    for (std::uint32_t s = 1;; ++s) {
        SetRandomState(s);
        const int first = Rand(), second = Rand();
        if (first > 16000 && second > 16000) {
            state = s;
            break;
        }
    }
    SetRandomState(state);
    EXPECT_TRUE(Trace(out, {125.5f, 100, -800, 1}, {0, 0, 1, 0}, 0));
    const float j = float(double(0.2f) + double(0.8f));
    EXPECT_NEAR(out.r, 100 * j * j, 1e-4);
    EXPECT_NEAR(out.b, 50 * j * j, 1e-4);
}

// A grazing ray meets the sphere with normal . direction exactly 0: that
// counts as leaving glass, where k = 1 - 2.25 < 0 refuses the refraction.
TEST_F(GlassTest, GrazingRefractionIsBlack) {
    SetNextRandom(30000);
    const std::uint32_t before = RandomState();
    EXPECT_TRUE(Trace(out, {25.5f, 100, -800, 1}, {0, 0, 1, 0}, 0));
    ExpectRgb(out, 0, 0, 0);
    EXPECT_EQ(DrawsSince(before), 1u);
}

}  // namespace
}  // namespace vesk
