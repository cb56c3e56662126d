/*
 * Checks the rays that PrimaryRay makes from the built-in camera for picture coordinates u and v
 * in 0 to 1: where they start, which way they lean, and how finely their directions vary.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "render/camera.h"
#include "tests/test_support.h"

namespace vesk {
namespace {

class CameraTest : public ::testing::Test {
protected:
    // Runs once for the suite, so the tests share one camera and must leave it unchanged.
    static void SetUpTestSuite() {
        SetBuiltinCamera(camera);
        UpdateCamera(camera);
    }
    static Vec4 Direction(float u, float v) {
        Vec4 origin, direction;
        PrimaryRay(camera, u, v, origin, direction);
        return direction;
    }
    static inline Camera camera;
};

TEST_F(CameraTest, OriginIsTheEyeAndCentreRayLooksAlongTheSightLine) {
    Vec4 origin, direction;
    PrimaryRay(camera, 0.5f, 0.5f, origin, direction);
    EXPECT_EQ(origin.x, 278.0f);
    EXPECT_EQ(origin.y, 273.0f);
    EXPECT_EQ(origin.z, -800.0f);
    EXPECT_EQ(origin.w, 1.0f);
    EXPECT_NEAR(direction.x, 0, 1e-3);
    EXPECT_NEAR(direction.y, 0, 1e-3);
    EXPECT_NEAR(direction.z, 1, 1e-6);
}

TEST_F(CameraTest, EdgeRaysMirroredHorizontallyAndAboutHalfTheFieldOfView) {
    struct Case {
        float u, v;
        int sx, sy;  // expected sign of x and y
    } cases[] = {{0, 0.5f, +1, 0}, {1, 0.5f, -1, 0}, {0.5f, 0, 0, +1}, {0.5f, 1, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.u << "," << c.v);
        const Vec4 d = Direction(c.u, c.v);
        // One of sx and sy is 0, so the other picks the axis and their sum is the expected sign:
        // at u = 1, x must be negative for x * -1 to exceed 0.
        const double lateral = c.sx ? d.x : d.y;
        EXPECT_GT(lateral * (c.sx + c.sy), 0);
        const double degrees = std::atan2(std::fabs(lateral), double(d.z)) * 180 / M_PI;
        EXPECT_NEAR(degrees, 22.5, 0.3);
        EXPECT_NEAR(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z + double(d.w) * d.w, 1.0, 1e-6);
        EXPECT_NEAR(d.w, 0, 1e-6);
    }
}

// The near plane is 0.01 from an eye with coordinates in the hundreds: the
// directions come out of 32-bit differences and take few distinct values.
TEST_F(CameraTest, DirectionsAreCoarselyQuantised) {
    std::set<float> horizontal, vertical;
    for (int i = 0; i <= 4096; ++i) {
        horizontal.insert(Direction(i / 4096.0f, 0.5f).x);
        vertical.insert(Direction(0.5f, i / 4096.0f).y);
    }
    // Floats near 278 and 273 are 2^-15 apart, and the near plane is 2 x 0.01 x tan(22.5 degrees)
    // = 0.00828 wide, which makes about 271 steps. The 4097 samples put some 15 on each step, so
    // few are missed.
    EXPECT_GT(horizontal.size(), 200u);
    EXPECT_LT(horizontal.size(), 350u);
    EXPECT_GT(vertical.size(), 200u);
    EXPECT_LT(vertical.size(), 350u);
}

}  // namespace
}  // namespace vesk
