/*
 * Checks how objects are built from records and how rays meet them, going from one triangle, to
 * one sphere, to the nearest-hit search over a list, and last to the built-in scene tables. Output
 * vectors start at a sentinel value, so a miss can be shown to have written nothing as well as to
 * have returned the right distance. Most distances are compared exactly, so the scenes use
 * coordinates whose expected results can be written down to the last bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scene/builtin_scene.h"
#include "scene/objects.h"

namespace vesk {
namespace {

// No expected normal or hit point has a component of -7, so an output still equal to this was not
// written.
const Vec4 SENTINEL{-7, -7, -7, -7};

void ExpectVec(const Vec4& v, float x, float y, float z, float w) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
    EXPECT_EQ(v.w, w);
}

void ExpectUntouched(const Vec4& v) { ExpectVec(v, -7, -7, -7, -7); }

ObjectRecord TriangleRecord(Vec3f v0, Vec3f v1, Vec3f v2) {
    return {KIND_TRIANGLE, {{0.7f, 0.7f, 0.7f, 0}, 0, 0, 1, 0}, v0, v1, v2, {}, 0};
}

// The room's floor, facing up into the box.
Triangle Floor() {
    Triangle t;
    BuildTriangle(t, ROOM_RECORDS[10]);
    return t;
}

Sphere Glass() {
    Sphere s;
    BuildSphere(s, GLASS_SPHERE_RECORDS[0]);
    return s;
}

TEST(BuildTriangle, UnitNormalFromCornerOrder) {
    const Triangle floor = Floor();
    ExpectVec(floor.normal, 0, 1, 0, 0);
    // Points carry w = 1 and directions w = 0, as the normal above does.
    ExpectVec(floor.vertex1, 552.8f, 0, 0, 1);
    Triangle degenerate;
    // The corners lie on one line, so the edges are parallel and their cross product has no
    // length. The normal must come out as zero, not as the NaN that dividing by that length would
    // give.
    BuildTriangle(degenerate, TriangleRecord({1, 1, 1}, {2, 2, 2}, {3, 3, 3}));
    ExpectVec(degenerate.normal, 0, 0, 0, 0);
}

// Edges, corners and a start in the plane itself all count as hits. The rays have unit length, so
// falling from y = 100 to y = 0 gives t = 100.
TEST(IntersectTriangle, FloorCases) {
    struct Case {
        const char* name;
        Vec4 origin, direction;
        float t;      // NO_HIT for a miss
        Vec3f point;  // for a hit
    } cases[] = {
        {"straight down", {100, 100, 100, 1}, {0, -1, 0, 0}, 100, {100, 0, 100}},
        {"on an edge", {100, 100, 0, 1}, {0, -1, 0, 0}, 100, {100, 0, 0}},
        {"at a corner", {0, 100, 0, 1}, {0, -1, 0, 0}, 100, {0, 0, 0}},
        {"starting in the plane", {100, 0, 100, 1}, {0, -1, 0, 0}, 0, {100, 0, 100}},
        {"outside the edges", {600, 100, 600, 1}, {0, -1, 0, 0}, NO_HIT, {}},
        {"behind the origin", {100, -100, 100, 1}, {0, -1, 0, 0}, NO_HIT, {}},
    };
    const Triangle floor = Floor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec4 normal = SENTINEL, hit = SENTINEL;
        EXPECT_EQ(IntersectTriangle(floor, normal, hit, c.origin, c.direction), c.t);
        if (c.t != NO_HIT) {
            ExpectVec(hit, c.point.x, c.point.y, c.point.z, 1);
            ExpectVec(normal, 0, 1, 0, 0);
        }
    }
}

TEST(IntersectTriangle, FacingRejectionLeavesOutputsUntouched) {
    const Triangle floor = Floor();
    struct Case {
        const char* name;
        // The floor's normal is (0, 1, 0), so the dot product is dy alone. The last two cases
        // bracket the cut-off: -0.000005 is rejected and -0.00002 accepted.
        float dy;  // normal . direction
        bool hits;
    } cases[] = {
        {"from the back side", 1.0f, false},
        {"parallel", 0.0f, false},
        {"above the facing threshold", -0.000005f, false},
        {"below the facing threshold", -0.00002f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Completes a unit direction: dy = 1 gives dx = 0, and the tiny values of dy give a dx
        // that rounds to 1.
        const float dx = float(std::sqrt(1.0 - double(c.dy) * c.dy));
        // Starts just off the plane, on the side that puts it ahead of a sloping ray, so a
        // rejection comes from the facing and not from a negative distance. With dy = -0.00002 the
        // ray meets the floor after 0.001 / 0.00002 = 50 units, near x = 150.
        const Vec4 origin{100, c.dy > 0 ? -0.001f : 0.001f, 100, 1};
        Vec4 normal = SENTINEL, hit = SENTINEL;
        const float t = IntersectTriangle(floor, normal, hit, origin, {dx, c.dy, 0, 0});
        // Relies on NO_HIT being negative; a distance of 0 would count as a hit.
        EXPECT_EQ(t >= 0, c.hits) << t;
        if (!c.hits) {
            ExpectUntouched(normal);
            ExpectUntouched(hit);
        }
    }
}

// The sphere spans z = 69 to 269 around (125.5, 100, 169), so a ray from z = -800 enters at 69 +
// 800 = 869. From inside, the far side is returned and the normal still points outwards. A ray
// that only touches the sphere is a hit.
TEST(IntersectSphere, GlassSphereCases) {
    struct Case {
        const char* name;
        Vec4 origin;
        float t;
        Vec3f point, normal;
    } cases[] = {
        {"head on", {125.5f, 100, -800, 1}, 869, {125.5f, 100, 69}, {0, 0, -1}},
        {"from the centre: the exit point", {125.5f, 100, 169, 1}, 100, {125.5f, 100, 269}, {0, 0, 1}},
        {"starting on the surface", {125.5f, 100, 69, 1}, 0, {125.5f, 100, 69}, {0, 0, -1}},
        {"grazing", {25.5f, 100, -800, 1}, 969, {25.5f, 100, 169}, {-1, 0, 0}},
        {"beside it", {0, 100, -800, 1}, NO_HIT, {}, {}},
        {"behind the origin", {125.5f, 100, 400, 1}, NO_HIT, {}, {}},
    };
    const Sphere glass = Glass();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec4 normal = SENTINEL, hit = SENTINEL;
        EXPECT_EQ(IntersectSphere(glass, normal, hit, c.origin, {0, 0, 1, 0}), c.t);
        if (c.t == NO_HIT) {
            ExpectUntouched(normal);
            ExpectUntouched(hit);
        } else {
            ExpectVec(hit, c.point.x, c.point.y, c.point.z, 1);
            EXPECT_EQ(normal.x, c.normal.x);
            EXPECT_EQ(normal.y, c.normal.y);
            EXPECT_EQ(normal.z, c.normal.z);
        }
    }
}

class FindNearestTest : public ::testing::Test {
protected:
    void Build(const std::vector<ObjectRecord>& records) {
        BuildObjectList(list, records.data(), std::int32_t(records.size()));
    }

    // The outputs are members and keep their values between calls, so a test that searches twice
    // must reset whatever it wants to check again.
    float Search(float best, const Vec4& origin, const Vec4& direction) {
        return FindNearest(list, best, normal, hit, object, origin, direction);
    }

    ObjectList list;
    Vec4 normal = SENTINEL, hit = SENTINEL;
    // An address that belongs to no list entry, used only for comparison. Unlike nullptr, it tells
    // an object pointer left alone from one that was cleared.
    const SceneObject* marker = reinterpret_cast<const SceneObject*>(&list);
    const SceneObject* object = marker;
};

// Both triangles face up, as a downward ray needs. From (1, 10, 1) they lie at distances 10 and 5.
const ObjectRecord FLOOR_AT_0 = TriangleRecord({0, 0, 0}, {10, 0, 0}, {0, 0, 10});
const ObjectRecord FLOOR_AT_5 = TriangleRecord({0, 5, 0}, {10, 5, 0}, {0, 5, 10});
const Vec4 DOWN_FROM_10{1, 10, 1, 1};
const Vec4 DOWN{0, -1, 0, 0};

TEST_F(FindNearestTest, EmptyListChangesNothing) {
    EXPECT_EQ(Search(42.0f, DOWN_FROM_10, DOWN), 42.0f);
    ExpectUntouched(normal);
    ExpectUntouched(hit);
    EXPECT_EQ(object, marker);
}

TEST_F(FindNearestTest, NearestWinsWhateverTheOrder) {
    // The farther triangle comes first, so stopping at the first hit would return 10.
    Build({FLOOR_AT_0, FLOOR_AT_5});
    EXPECT_EQ(Search(100000, DOWN_FROM_10, DOWN), 5.0f);
    EXPECT_EQ(object, list.items[1]);
    ExpectVec(hit, 1, 5, 1, 1);
}

TEST_F(FindNearestTest, TiesGoToTheEarlierEntryAndToTheIncomingBest) {
    ObjectRecord second = FLOOR_AT_5;
    second.material.diffuseWeight = 0.5f;
    // The two triangles coincide, both at distance 5, so a later entry may replace the best only
    // when strictly nearer.
    Build({FLOOR_AT_5, second});
    EXPECT_EQ(Search(100000, DOWN_FROM_10, DOWN), 5.0f);
    EXPECT_EQ(object, list.items[0]);

    object = marker;
    normal = hit = SENTINEL;
    EXPECT_EQ(Search(5.0f, DOWN_FROM_10, DOWN), 5.0f);  // exactly the incoming best: not nearer
    EXPECT_EQ(object, marker);
    ExpectUntouched(hit);
}

TEST_F(FindNearestTest, HitAtDistanceZeroIsAccepted) {
    Build({FLOOR_AT_0});
    // The ray starts in the triangle's plane, so a search that demanded t > 0 would lose this hit.
    EXPECT_EQ(Search(100000, {1, 0, 1, 1}, DOWN), 0.0f);
    EXPECT_EQ(object, list.items[0]);
}

TEST_F(FindNearestTest, ZeroAreaTriangleIsNeverHit) {
    // Three corners on a line, then three equal corners on the ray's own path. A zero normal makes
    // the facing product 0, which is rejected like a parallel ray.
    Build({TriangleRecord({0, 5, 0}, {10, 5, 0}, {20, 5, 0}), TriangleRecord({1, 5, 1}, {1, 5, 1}, {1, 5, 1})});
    EXPECT_EQ(Search(100000, DOWN_FROM_10, DOWN), 100000.0f);
    EXPECT_EQ(object, marker);
}

TEST_F(FindNearestTest, RecordOfUnknownKindIsKeptAsAnEmptySlot) {
    ObjectRecord unknown = FLOOR_AT_5;
    unknown.kind = 7;
    Build({unknown, FLOOR_AT_0});
    ASSERT_EQ(list.count, 2);
    // The null slot keeps list indices in step with record indices, so code that walks the items
    // must check for null.
    EXPECT_EQ(list.items[0], nullptr);
    EXPECT_EQ(Search(100000, DOWN_FROM_10, DOWN), 10.0f);
    EXPECT_EQ(object, list.items[1]);
    ReleaseObjectList(list);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0);
}

// An object of another kind put into a list by hand is passed over, never
// read as a triangle (which its memory is too small to be).
TEST_F(FindNearestTest, ObjectOfUnknownKindIsNeverHit) {
    Build({FLOOR_AT_5, FLOOR_AT_0});
    SceneObject* const floor = list.items[0];
    SceneObject stranger;
    stranger.kind = 7;
    list.items[0] = &stranger;
    EXPECT_EQ(Search(100000, DOWN_FROM_10, DOWN), 10.0f);
    EXPECT_EQ(object, list.items[1]);
    // Puts the list's own object back before the local one goes out of scope, so the list is not
    // left with a dangling pointer.
    list.items[0] = floor;
}

TEST_F(FindNearestTest, NonPositiveCountBuildsAnEmptyList) {
    BuildObjectList(list, &FLOOR_AT_0, -3);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0);
}

// The built-in room: what a few characteristic rays meet first.
TEST_F(FindNearestTest, BuiltInRoom) {
    Build(std::vector<ObjectRecord>(ROOM_RECORDS, ROOM_RECORDS + ROOM_RECORD_COUNT));
    // Rising through the light, which sits just under the ceiling.
    EXPECT_EQ(Search(100000, {250, 300, 250, 1}, {0, 1, 0, 0}), float(double(548.799f) - 300.0));
    EXPECT_EQ(object, list.items[0]);
    // From the camera the front wall is seen from behind: the ray enters the box.
    object = marker;
    // The wall at z = 0 is passed and the one at z = 559.2 is hit. The sum is made in double and
    // rounded to float once.
    EXPECT_EQ(Search(100000, {278, 273, -800, 1}, {0, 0, 1, 0}), float(800 + double(559.2f)));
    // The wall is two triangles, and either may be reported for this ray.
    EXPECT_TRUE(object == list.items[6] || object == list.items[7]);
    // Inside the box, going back towards the camera, the front wall stops the ray.
    object = marker;
    EXPECT_EQ(Search(100000, {278, 273, 100, 1}, {0, 0, -1, 0}), 100.0f);
    EXPECT_TRUE(object == list.items[12] || object == list.items[13]);
}

TEST(BuiltInScene, EveryMaterialWeighsOneAndHasNoFourthColour) {
    const std::pair<const ObjectRecord*, int> tables[] = {{ROOM_RECORDS, ROOM_RECORD_COUNT},
                                                          {TALL_BLOCK_RECORDS, TALL_BLOCK_RECORD_COUNT},
                                                          {GLASS_SPHERE_RECORDS, GLASS_SPHERE_RECORD_COUNT},
                                                          {MIRROR_SPHERE_RECORDS, MIRROR_SPHERE_RECORD_COUNT}};
    for (const auto& [records, count] : tables) {
        for (int i = 0; i < count; ++i) {
            const Material& m = records[i].material;
            // Widening the first weight makes the whole sum run in double; the tolerance absorbs
            // the rounding of the stored float weights.
            EXPECT_NEAR(double(m.reflectWeight) + m.refractWeight + m.diffuseWeight + m.emitWeight, 1.0, 1e-7);
            EXPECT_EQ(m.color[3], 0.0f);
        }
    }
}

}  // namespace
}  // namespace vesk
