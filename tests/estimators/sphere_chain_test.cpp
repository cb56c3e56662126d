// The light seen in a sphere: the directions the chain sample finds end
// where they should, and its density is the density of what it finds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "estimators/sphere_chain.h"
#include "platform/math/sine.h"

namespace vesk::film {
namespace {

// The built-in scene's light and its two spheres, as the estimator finds them.
LightRectangle Light() {
    LightRectangle light;
    light.x0 = 213, light.x1 = 343, light.z0 = 227, light.z1 = 332, light.y = 548.799f;
    light.area = (light.x1 - light.x0) * (light.z1 - light.z0);
    return light;
}
Sphere Ball(float x, float y, float z) {
    Sphere sphere;
    sphere.kind = KIND_SPHERE;
    sphere.center = {x, y, z, 1};
    sphere.radiusSquared = 10000;
    return sphere;
}
const Sphere GLASS = Ball(125.5f, 100, 169), MIRROR = Ball(368.5f, 430, 351);

struct Case {
    const char* name;
    const Sphere* sphere;
    SphereChain::Way way;
    Vec3d from;
    bool lit;  // some way from here ends on the light
};
const Case CASES[] = {
    {"floor in the glass's caustic", &GLASS, SphereChain::Way::Glass, {91, 0, 144}, true},
    {"floor at the caustic's edge, two ways to some points", &GLASS, SphereChain::Way::Glass, {70, 0, 120}, true},
    {"blue wall in the glass's shadow", &GLASS, SphereChain::Way::Glass, {0, 30, 150}, false},
    {"ceiling over the glass", &GLASS, SphereChain::Way::Glass, {120, 548.8, 170}, false},
    {"ceiling over the mirror", &MIRROR, SphereChain::Way::Mirror, {420, 548.8, 420}, true},
    {"ceiling far from the mirror", &MIRROR, SphereChain::Way::Mirror, {60, 548.8, 500}, true},
    {"red wall", &MIRROR, SphereChain::Way::Mirror, {552, 300, 300}, true},
    {"floor under the mirror, the light behind it", &MIRROR, SphereChain::Way::Mirror, {300, 0, 300}, true},
    {"floor beside the glass, off its outside", &GLASS, SphereChain::Way::Mirror, {200, 0, 200}, true},
    {"back wall, off the glass's outside", &GLASS, SphereChain::Way::Mirror, {125, 300, 0}, true},
    {"ceiling over the glass, reflected inside it", &GLASS, SphereChain::Way::Inside, {120, 548.8, 170}, true},
    {"ceiling by the light, reflected inside the glass", &GLASS, SphereChain::Way::Inside, {300, 548.8, 300}, true},
    {"floor in the caustic, reflected twice inside the glass", &GLASS, SphereChain::Way::Twice, {91, 0, 144}, true},
    {"floor at that caustic's edge", &GLASS, SphereChain::Way::Twice, {70, 0, 120}, true},
    {"floor in the glass's caustic, reflected inside it", &GLASS, SphereChain::Way::Inside, {91, 0, 144}, false},
    {"floor in the caustic, reflected inside the glass twice over", &GLASS, SphereChain::Way::InsideTwice, {91, 0, 144}, true},
    {"floor beside the glass, reflected inside it twice over", &GLASS, SphereChain::Way::InsideTwice, {250, 0, 100}, true},
    {"ceiling over the glass, reflected inside it twice over", &GLASS, SphereChain::Way::InsideTwice, {120, 548.8, 170}, false},
};

// Each direction found takes its way to the light's point it was found for.
TEST(SphereChainTest, EachDirectionFoundEndsAtItsPointOnTheLight) {
    const LightRectangle light = Light();
    for (const Case& c : CASES) {
        const SphereChain chain(*c.sphere, c.way, light, 0.2, 0.8, 1);
        int found = 0;
        for (int i = 0; i < 40; ++i)
            for (int k = 0; k < 40; ++k) {
                const Vec3d l{light.x0 + (light.x1 - light.x0) * (i + 0.5) / 40, light.y,
                              light.z0 + (light.z1 - light.z0) * (k + 0.5) / 40};
                Vec3d ways[SphereChain::MAX_DIRECTIONS];
                const int count = chain.Directions(c.from, l, ways);
                for (int n = 0; n < count; ++n) {
                    Vec3d at, out;
                    ASSERT_TRUE(chain.Through(c.from, ways[n], at, out)) << c.name;
                    const Vec3d end = at + ((light.y - at.y) / out.y) * out;
                    EXPECT_NEAR(end.x, l.x, 1e-6) << c.name;
                    EXPECT_NEAR(end.z, l.z, 1e-6) << c.name;
                    ++found;
                }
            }
        EXPECT_EQ(found > 0, c.lit) << c.name;
    }
}

// Calls f(w) for n x n directions of the sphere's cone from c.from, on a grid
// of (cos, turn) uniform in solid angle; returns the cone's solid angle.
template <class F>
double OverTheCone(const Case& c, int n, const F& f) {
    const Vec3d centre{c.sphere->center.x, c.sphere->center.y, c.sphere->center.z};
    const double d2 = Dot(centre - c.from, centre - c.from), cosAlpha = std::sqrt(1 - 10000 / d2);
    const Frame frame(Unit(centre - c.from));
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            const double cosT = 1 - (i + 0.5) / n * (1 - cosAlpha), sinT = std::sqrt(1 - cosT * cosT);
            const double turn = 2 * PI_D * (k + 0.5) / n;
            f(frame.ToWorld(sinT * std::cos(turn), sinT * std::sin(turn), cosT));
        }
    return 2 * PI_D * (1 - cosAlpha);
}

// The solve finds every way: from the point on the light where a
// direction's way ends, it finds that direction again, for directions
// spread over each sphere's cone, two ways close together near a fold of
// the glass's map among them (a scan of the impact heights alone missed 1.2 %
// of the directions at the caustic's edge, and so of their light).
TEST(SphereChainTest, FromTheEndOfAnyWayItFindsThatWayAgain) {
    const LightRectangle light = Light();
    for (const Case& c : CASES) {
        const SphereChain chain(*c.sphere, c.way, light, 0.2, 0.8, 1);
        int ending = 0, lost = 0;
        OverTheCone(c, 300, [&](const Vec3d& w) {
            if (!(chain.Density(c.from, w) > 0)) return;
            ++ending;
            Vec3d at, out;
            ASSERT_TRUE(chain.Through(c.from, w, at, out));
            const Vec3d end = at + ((light.y - at.y) / out.y) * out;
            Vec3d found[SphereChain::MAX_DIRECTIONS];
            const int count = chain.Directions(c.from, end, found);
            bool again = false;
            for (int n = 0; n < count; ++n) again = again || Dot(found[n], w) > 1 - 1e-10;
            lost += !again;
        });
        EXPECT_LE(lost, ending / 1000) << c.name << ": " << lost << " of " << ending << " directions not found";
    }
}

// The scan is skipped wherever a bound on the way's turns says no way can
// end at the light's point: from points all over the box's walls, every
// way traced to the light is found again from its end (a bound too tight
// would lose the light of every vertex it refuses wrongly).
TEST(SphereChainTest, FromAnywhereInTheRoomEachWayToTheLightIsFoundAgain) {
    const LightRectangle light = Light();
    for (const SphereChain::Way way : {SphereChain::Way::Glass, SphereChain::Way::Inside, SphereChain::Way::Twice,
                                       SphereChain::Way::InsideTwice}) {
        const SphereChain chain(GLASS, way, light, 0.2, 0.8, 1);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> u(0, 1);
        int ending = 0, lost = 0, refused = 0;
        for (int n = 0; n < 20000; ++n) {
            const double a = u(random), b = u(random);
            const Vec3d walls[] = {{a * 555, 0, b * 559}, {a * 555, 548.8, b * 559}, {0, a * 548.8, b * 559},
                                   {555, a * 548.8, b * 559}, {a * 555, b * 548.8, 559}, {a * 555, b * 548.8, 0}};
            const Case c{"", &GLASS, way, walls[n % 6], true};
            OverTheCone(c, 4, [&](const Vec3d& w) {
                Vec3d l;
                Vec3d at, out;
                if (!(chain.Density(c.from, w) > 0) || !chain.Through(c.from, w, at, out)) return;
                l = at + ((light.y - at.y) / out.y) * out;
                ++ending;
                Vec3d found[SphereChain::MAX_DIRECTIONS];
                const int count = chain.Directions(c.from, l, found);
                bool again = false;
                for (int k = 0; k < count; ++k) again = again || Dot(found[k], w) > 1 - 1e-10;
                lost += !again;
                // The cheap test for the whole light refuses no vertex with a way.
                refused += !chain.MayReachLight(c.from);
            });
        }
        EXPECT_GT(ending, 100) << int(way);
        EXPECT_LE(lost, ending / 1000) << int(way) << ": " << lost << " of " << ending << " ways not found";
        EXPECT_EQ(refused, 0) << int(way) << ": " << refused << " ways from vertices refused for the whole light";
    }
}

// Each direction found, counted at 1 / its density, and averaged over the
// light's points, gives the solid angle of every direction whose way ends
// on the light (where the density is above zero, as the weights see it), as
// a scan of the directions measures it: a density off by
// a factor, or ways the solve misses, fail here. (Weighted so, a missed way
// counts as much as the directions it stands for, which is what its light
// would have counted.)
TEST(SphereChainTest, TheWaysFoundCoverEveryDirectionThatEndsOnTheLight) {
    const LightRectangle light = Light();
    for (const Case& c : CASES) {
        const SphereChain chain(*c.sphere, c.way, light, 0.2, 0.8, 1);
        // The directions in the sphere's cone whose way ends on the light, on
        // a fine grid.
        constexpr int N = 1500;
        int ending = 0;
        const double cone = OverTheCone(c, N, [&](const Vec3d& w) { ending += chain.Density(c.from, w) > 0; });
        const double solid = cone * ending / (double(N) * N);
        constexpr int M = 400;
        double covered = 0;
        for (int i = 0; i < M; ++i)
            for (int k = 0; k < M; ++k) {
                const Vec3d l{light.x0 + (light.x1 - light.x0) * (i + 0.5) / M, light.y,
                              light.z0 + (light.z1 - light.z0) * (k + 0.5) / M};
                Vec3d found[SphereChain::MAX_DIRECTIONS];
                const int count = chain.Directions(c.from, l, found);
                for (int n = 0; n < count; ++n) {
                    const double p = chain.Density(c.from, found[n]);
                    if (p > 0) covered += 1 / p;
                }
            }
        covered /= double(M) * M;
        // The scans' own error is below 0.2 %, but where two ways meet (at a
        // fold) a scan of points on the light undercounts: 1.2 % at the
        // caustic's edge, the same with a solve of 3,000 steps.
        EXPECT_NEAR(covered, solid, 0.02 * solid) << c.name;
    }
}

}  // namespace
}  // namespace vesk::film
