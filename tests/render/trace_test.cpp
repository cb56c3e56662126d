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

// A light ball of radius 100 straight ahead, its front at z - 100.
constexpr ObjectRecord FarSphere(float z) { return {KIND_SPHERE, LIGHT, {}, {}, {}, {0, 0, z}, 100}; }

// One ray from a known state into lists of the test's own: whether Trace
// went ahead, the colour it gave and how many numbers it drew.
struct RayCase {
    const char* name;
    std::vector<ObjectRecord> room, glass, mirror;
    int next;  // the generator's next value, or FROM_START for state 1
    Vec4 origin, dir;
    std::int32_t depth;
    bool traced;
    Rgb colour;
    std::uint64_t draws;
};
constexpr int FROM_START = -1;
constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb LIGHT_COLOUR{100, 90, 50};

TEST_F(TraceTest, RaysGiveTheirColourAndDraws) {
    const Vec4 origin{0, 0, 0, 1}, up{0, 1, 0, 0}, down{0, -1, 0, 0}, ahead{0, 0, 1, 0};
    const ObjectRecord light = Plane(LIGHT, 100, true);
    std::vector<RayCase> cases = {
        {"a miss is the background, drawn without a draw", {light}, {}, {}, FROM_START, origin, down, 0, true,
         BACKGROUND_COLOR, 0},
        {"a hit at exactly 100000 is a miss", {}, {FarSphere(100100)}, {}, FROM_START, origin, ahead, 0, true,
         BACKGROUND_COLOR, 0},
        {"a hit just inside 100000 counts", {}, {}, {FarSphere(100099)}, FROM_START, origin, ahead, 0, true,
         LIGHT_COLOUR, 1},
        // The depth guard refuses before it searches or draws.
        {"depth 3", {light}, {}, {}, FROM_START, origin, up, 3, false, BLACK, 0},
        {"depth 4", {light}, {}, {}, FROM_START, origin, up, 4, false, BLACK, 0},
        {"depth 1000", {light}, {}, {}, FROM_START, origin, up, 1000, false, BLACK, 0},
        {"diffuse at the depth limit is black after the choice draw", {Plane(WHITE, 0, false), light}, {}, {},
         FROM_START, {0, 10, 0, 1}, down, 2, true, BLACK, 1},
        // The bounce is still traced (it leaves the scene): choice and two angles.
        {"all zero weights take the diffuse branch and give black", {Plane(NOTHING, 0, false)}, {}, {}, FROM_START,
         {0, 10, 0, 1}, down, 0, true, BLACK, 3},
        // Down onto a mirror floor and back up into the light; specular keeps the depth.
        {"a mirror reflects untinted", {Plane(MIRROR, 0, false), light}, {}, {}, FROM_START, {0, 50, 0, 1}, down, 2,
         true, LIGHT_COLOUR, 2},
        // Normal . direction exactly 0 counts as leaving glass, where
        // k = 1 - 2.25 < 0 refuses the refraction.
        {"a grazing refraction is black", {}, {GLASS_SPHERE_RECORDS[0]}, {}, 30000, {25.5f, 100, -800, 1}, ahead, 0,
         true, BLACK, 1},
    };
    // A light emits its colour at every depth and whatever the draw.
    for (int depth = 0; depth <= 2; ++depth)
        for (int draw : {0, 16384, 32767})
            cases.push_back({"a light", {light}, {}, {}, draw, origin, up, depth, true, LIGHT_COLOUR, 1});

    for (const RayCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << ", depth " << c.depth << ", next draw " << c.next);
        ObjectList lists[4];  // room, block (empty), glass, mirror
        BuildObjectList(lists[0], c.room.data(), std::int32_t(c.room.size()));
        BuildObjectList(lists[2], c.glass.data(), std::int32_t(c.glass.size()));
        BuildObjectList(lists[3], c.mirror.data(), std::int32_t(c.mirror.size()));
        gScene = {&lists[0], &lists[1], &lists[2], &lists[3]};
        if (c.next == FROM_START)
            SetRandomState(1);
        else
            SetNextRandom(c.next);
        const std::uint32_t before = RandomState();
        Rgb out{-1, -1, -1};
        EXPECT_EQ(Trace(out, c.origin, c.dir, c.depth), c.traced);
        EXPECT_EQ(out.r, c.colour.r);
        EXPECT_EQ(out.g, c.colour.g);
        EXPECT_EQ(out.b, c.colour.b);
        EXPECT_EQ(DrawsSince(before), c.draws);
    }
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

}  // namespace
}  // namespace vesk
