// The light-sampling estimator's parts: its densities, its bounded search,
// its split, the scenes it refuses, and its picture pinned by a hash. (That
// it estimates the exact mode's picture is the agreement test's to show.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "estimators/bounce_sample.h"
#include "estimators/light_estimator.h"
#include "workers/parallel_render.h"
#include "sampling/sample_numbers.h"
#include "render/trace_constants.h"
#include "scene/builtin_scene.h"
#include "startup/built_scene.h"
#include "tests/film/known_answers.h"
#include "tests/test_support.h"

namespace vesk::film {
namespace {

using trace_constants::MAX_DIFFUSE_DEPTH;
using trace_constants::UNIFORM_SCALE;

struct V3d {
    double x, y, z;
};

// Integrates a density over the sphere of directions on a (theta, phi) grid.
template <int N = 2000, class Density>
double OverTheSphere(Density density) {
    constexpr double PI = 3.14159265358979323846;
    double sum = 0;
    for (int i = 0; i < N; ++i) {
        const double theta = (i + 0.5) * PI / N;
        for (int j = 0; j < 2 * N; ++j) {
            const double phi = (j + 0.5) * PI / N;
            const Vec4 d{float(std::sin(theta) * std::cos(phi)), float(std::cos(theta)),
                         float(std::sin(theta) * std::sin(phi)), 0.0f};
            sum += density(d) * std::sin(theta);
        }
    }
    return sum * (PI / N) * (PI / N);
}

// Each density integrates to one over the directions it makes: the bounce's
// over the hemisphere of the normal (it folds theta_z's sphere onto it), the
// light sample's over the light as seen from a point below it, the sphere
// sample's over the spheres' cones. A density off by a cosine, a factor 2 or
// a squared distance fails.
TEST(LightEstimatorTest, ItsDensitiesIntegrateToOne) {
    const BuiltScene scene;
    const LightEstimator estimator(scene.GetAccelerator());
    ASSERT_TRUE(estimator.Usable()) << estimator.Problem();
    const Vec4 up{0, 1, 0, 0};
    EXPECT_NEAR(OverTheSphere([&](const Vec4& d) { return Dot3(up, d) > 0 ? LightEstimator::BounceDensity(d) : 0; }),
                1.0, 2e-2);  // its 1 / sin(theta_z) peak makes the grid coarse
    for (const Vec4 from : {Vec4{278, 0, 280, 1}, Vec4{20, 300, 500, 1}}) {
        EXPECT_NEAR(OverTheSphere([&](const Vec4& d) { return estimator.LightDensity(from, d); }), 1.0, 1e-2)
            << from.x << " " << from.y << " " << from.z;
    }
    // The sphere sample's, from points around the room: its integral, and
    // over its own directions the mean of 1 / density where they fall in a
    // sphere's cone, which is the cones' solid angle if and only if it makes
    // them with that density: a share, a guide or a cone's angle taken one
    // way by the sample and another by the density fails. (A mirror's guide
    // may reach past its cone, so the directions outside are left out.)
    const auto spheres = scene.GetAccelerator().Spheres();
    for (const Vec4 from : {Vec4{0.5f, 200, 300, 1}, Vec4{278, 0.5f, 100, 1}, Vec4{450, 300, 559, 1}}) {
        SCOPED_TRACE(::testing::Message() << "from " << from.x << " " << from.y << " " << from.z);
        EXPECT_NEAR(OverTheSphere<800>([&](const Vec4& d) { return estimator.SphereDensity(from, d); }), 1.0, 5e-3);
        double covered = 0;
        std::vector<std::pair<V3d, double>> cones;  // axis, cos of the half-angle
        for (const Sphere& sphere : spheres) {
            const V3d to{sphere.center.x - from.x, sphere.center.y - from.y, sphere.center.z - from.z};
            const double d = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
            const double cosAlpha = std::sqrt(1 - sphere.radiusSquared / (d * d));
            covered += 2 * 3.14159265358979323846 * (1 - cosAlpha);
            cones.push_back({{to.x / d, to.y / d, to.z / d}, cosAlpha});
        }
        auto inACone = [&](const Vec4& w) {
            for (const auto& [a, c] : cones)
                if (a.x * w.x + a.y * w.y + a.z * w.z >= c) return true;
            return false;
        };
        for (std::size_t i = 0; i < cones.size(); ++i)
            for (std::size_t k = i + 1; k < cones.size(); ++k) {
                const auto& [a, ca] = cones[i];
                const auto& [b, cb] = cones[k];
                ASSERT_GT(std::acos(a.x * b.x + a.y * b.y + a.z * b.z), std::acos(ca) + std::acos(cb))
                    << "cones that overlap";
            }
        constexpr int GRID = 512;
        double inverse = 0;
        for (int i = 0; i < GRID; ++i)
            for (int k = 0; k < GRID; ++k) {
                Vec4 w;
                ASSERT_TRUE(estimator.SphereDirection(from, (i + 0.5) / GRID, (k + 0.5) / GRID, w));
                const double p = estimator.SphereDensity(from, w);
                ASSERT_GT(p, 0) << "a direction it makes has no density";
                if (inACone(w)) inverse += 1 / p;
            }
        EXPECT_NEAR(inverse / (GRID * GRID) / covered, 1.0, 6e-3);
    }

    // Nothing from above the light, nor upwards past it.
    EXPECT_EQ(estimator.LightDensity({278, 548.8f, 280, 1}, {0, -1, 0, 0}), 0.0);
    EXPECT_EQ(estimator.LightDensity({20, 300, 500, 1}, {0, 1, 0, 0}), 0.0);
}

// The estimator's own bounce, drawn in proportion to mu x p_b, must bring
// back on average what the program's bounce does for any light: over a fine
// grid of both draws, the mean of mu x h for the program's and of
// mu x p_b / p x h for its own agree, for every diffuse surface of the room
// (walls along the axes, the red wall's lean, the block's turned sides) and
// an h that varies with the direction, smoothly or weighing the directions
// along x or along z, where the mixture's terms lie. A mixture's share, a
// draw's half of the sphere or a density off by its factor 2 or an integral
// fails.
TEST(LightEstimatorTest, ItsBounceEstimatesWhatTheProgramsBounceDoes) {
    const BuiltScene scene;
    std::vector<Vec4> normals;
    for (const Triangle& t : scene.GetAccelerator().Triangles()) {
        const Vec4& n = t.normal;
        auto same = [&](const Vec4& m) { return m.x == n.x && m.y == n.y && m.z == n.z; };
        if (t.material.diffuseWeight > 0 && std::none_of(normals.begin(), normals.end(), same)) normals.push_back(n);
    }
    ASSERT_GE(normals.size(), 9u);
    using H = double (*)(const Vec4&);
    const H hs[] = {[](const Vec4& w) { return 1 + 0.5 * w.x + 2 * double(w.y) * w.y - 0.7 * w.z * w.x; },
                    [](const Vec4& w) { return std::pow(double(w.x), 4); },
                    [](const Vec4& w) { return std::pow(double(w.z), 4); }};
    constexpr int GRID = 1200;  // its own error is within 1.6e-3; a share 2 % off is 7e-3 off
    for (const Vec4& n : normals)
        for (int which = 0; which < 3; ++which) {
            SCOPED_TRACE(::testing::Message() << "normal " << n.x << " " << n.y << " " << n.z << ", h " << which);
            const H h = hs[which];
            double program = 0, own = 0;
            for (int i = 0; i < GRID; ++i)
                for (int k = 0; k < GRID; ++k) {
                    const double u = (i + 0.5) / GRID, v = (k + 0.5) / GRID;
                    double mu;
                    const Vec4 b = BounceSample::Direction(u, v, n, mu);
                    program += mu * h(b);
                    const Vec4 w = WeightedBounce::Direction(u, v, n, mu);
                    const double p = WeightedBounce::Density(n, w);
                    ASSERT_GE(Dot3(n, w), 0.0f);
                    ASSERT_GT(p, 0);
                    own += mu * BounceSample::Density(w) / p * h(w);
                }
            EXPECT_NEAR(own / program, 1.0, 3e-3);
        }
}

// Past the last vertex that may bounce, a ray is searched only as far as the
// light or a sphere may lie along it; wherever the full search meets one of
// them first, the bounded one must meet the same at the same point, and
// wherever the bounded one meets anything, it is what the full search meets.
// Rays from inside the glass sphere (as every refracted ray starts), where
// the sphere's near root lies behind the origin, and from anywhere in the room.
TEST(LightEstimatorTest, PastTheLastBounceItsBoundedSearchMeetsWhatTheFullSearchMeets) {
    const BuiltScene scene;
    const Accelerator& accelerator = scene.GetAccelerator();
    const LightEstimator estimator(accelerator);
    const Sphere* glass = nullptr;
    for (const Sphere& sphere : accelerator.Spheres())
        if (sphere.material.refractWeight > 0) glass = &sphere;
    ASSERT_NE(glass, nullptr);
    std::mt19937 random(20261225);
    auto uniform = [&] { return double(random()) / 4294967296.0; };
    auto direction = [&] {
        const double z = 2 * uniform() - 1, phi = 2 * 3.14159265358979323846 * uniform(), r = std::sqrt(1 - z * z);
        return Vec4{float(r * std::cos(phi)), float(r * std::sin(phi)), float(z), 0.0f};
    };
    const double radius = std::sqrt(glass->radiusSquared);
    int fromGlass = 0, metGlassFromInside = 0, metLightOrSphere = 0, notSearched = 0;
    for (int i = 0; i < 40000; ++i) {
        const bool inside = i % 2 == 0;
        Vec4 origin;
        if (inside) {
            // Uniform in the sphere out to just under its surface.
            const Vec4 d = direction();
            const double at = radius * (i % 4 == 0 ? 0.999 : std::cbrt(uniform()) * 0.999);
            origin = {float(glass->center.x + at * d.x), float(glass->center.y + at * d.y),
                      float(glass->center.z + at * d.z), 1.0f};
            ++fromGlass;
        } else {
            origin = {float(5 + 545 * uniform()), float(5 + 540 * uniform()), float(5 + 550 * uniform()), 1.0f};
        }
        const Vec4 dir = direction();
        Hit full, bounded;
        accelerator.Nearest(origin, dir, full);
        const bool met = estimator.Meets(MAX_DIFFUSE_DEPTH, origin, dir, bounded);
        const bool wanted = full.object && (full.object->kind == KIND_SPHERE || full.object->material.emitWeight > 0);
        SCOPED_TRACE(::testing::Message() << (inside ? "inside the glass, " : "") << "ray " << i << " from " << origin.x
                                          << " " << origin.y << " " << origin.z << " along " << dir.x << " " << dir.y
                                          << " " << dir.z);
        if (wanted) {
            ++metLightOrSphere;
            metGlassFromInside += inside && full.object == glass;
            ASSERT_TRUE(met) << "the full search meets the light or a sphere";
        }
        notSearched += !met;
        if (met) {
            ASSERT_EQ(bounded.object, full.object);
            ASSERT_EQ(std::memcmp(&bounded.point, &full.point, sizeof full.point), 0);
        }
    }
    EXPECT_GT(metGlassFromInside, fromGlass * 9 / 10);  // the rest through the floor it stands on, or the light
    EXPECT_GT(metLightOrSphere, 20000);
    EXPECT_GT(notSearched, 5000);  // the bound does leave the rest unsearched
}

// A split takes every branch whose odds, the program's choice's, are above
// zero (however small), at those odds: over every draw the program's choice
// can take, for each material of the scene and a few of every kind.
TEST(LightEstimatorTest, ASplitTakesEveryBranchWithOddsAboveZero) {
    const BuiltScene scene;
    std::vector<Material> materials;
    for (const Sphere& sphere : scene.GetAccelerator().Spheres()) materials.push_back(sphere.material);
    for (const Triangle& triangle : scene.GetAccelerator().Triangles()) materials.push_back(triangle.material);
    auto weights = [](float reflect, float refract, float diffuse, float emit) {
        Material m;
        m.color[0] = m.color[1] = m.color[2] = 0.5f;
        m.reflectWeight = reflect, m.refractWeight = refract, m.diffuseWeight = diffuse, m.emitWeight = emit;
        return m;
    };
    for (const Material& m : {weights(0, 0, 0, 0), weights(1, 0, 0, 0), weights(0, 1, 0, 0), weights(0, 0, 1, 0),
                              weights(0, 0, 0, 1), weights(0.25f, 0.25f, 0.25f, 0.25f), weights(0.1f, 0.9f, 0, 0),
                              weights(1, 0, 1e-4f, 0), weights(0.3f, 0.5f, 0.2f, 0), weights(0, 0, 0.7f, 2)})
        materials.push_back(m);
    for (const Material& m : materials) {
        // The program's choice (render/estimator.h) over every draw.
        double frequency[4] = {};
        const float s = float(double(m.emitWeight) + m.refractWeight + m.reflectWeight);
        for (int draw = 0; draw <= RANDOM_MAX; ++draw) {
            const double x = double(draw) * UNIFORM_SCALE * (double(s) + m.diffuseWeight);
            const int b = x < m.reflectWeight ? 0 : x < double(m.reflectWeight) + m.refractWeight ? 1 : x < s ? 2 : 3;
            frequency[b] += 1.0 / (RANDOM_MAX + 1);
        }
        LightEstimator::Weighted taken[4];
        const int count = LightEstimator::SplitOf(m, taken);
        double odds[4] = {}, total = 0;
        for (int i = 0; i < count; ++i) {
            EXPECT_GT(taken[i].odds, 0);
            odds[int(taken[i].branch)] += taken[i].odds;
            total += taken[i].odds;
        }
        SCOPED_TRACE(::testing::Message() << "weights " << m.reflectWeight << " " << m.refractWeight << " "
                                          << m.diffuseWeight << " " << m.emitWeight);
        EXPECT_NEAR(total, 1.0, 1e-12);
        for (int b = 0; b < 4; ++b) {
            if (frequency[b] > 0) {
                EXPECT_GT(odds[b], 0) << "branch " << b;
            }
            EXPECT_NEAR(odds[b], frequency[b], 2.0 / (RANDOM_MAX + 1)) << "branch " << b;
        }
    }
}

// A scene whose light it cannot sample is refused, not rendered wrongly.
TEST(LightEstimatorTest, ASceneWhoseLightIsNotOneRectangleIsRefused) {
    const struct {
        const char* name;
        int first, count;  // the room's records taken
        const char* problem;
    } cases[] = {
        {"the room without its light", 2, ROOM_RECORD_COUNT - 2, "no light"},
        {"half the light", 1, ROOM_RECORD_COUNT - 1, "lights that do not form one rectangle"},
        {"the room as it is", 0, ROOM_RECORD_COUNT, nullptr},
    };
    for (const auto& c : cases) {
        ObjectList room;
        BuildObjectList(room, ROOM_RECORDS + c.first, c.count);
        const ObjectList* lists[] = {&room};
        const Accelerator accelerator(lists);
        const LightEstimator estimator(accelerator);
        EXPECT_EQ(estimator.Usable(), c.problem == nullptr) << c.name;
        if (c.problem) {
            EXPECT_STREQ(estimator.Problem(), c.problem) << c.name;
        }
    }
}

// The pictures of both estimators after a few passes, pinned: a change that
// moves one sample of either shows here (the path estimator's must never
// change; the light estimator's only with a change meant to).
TEST(LightEstimatorTest, KnownAnswers) {
    const BuiltScene scene;
    const struct {
        Estimator estimator;
        std::uint64_t hash;
    } cases[] = {{Estimator::Path, testing::PATH_ESTIMATOR_4_PASSES}, {Estimator::Light, testing::LIGHT_ESTIMATOR_4_PASSES}};
    for (const auto& c : cases) {
        std::string error;
        const auto workers = Workers::Start(scene.GetAccelerator(), c.estimator, 1, 4, error);
        ASSERT_NE(workers, nullptr) << error;
        FixedSums sums;
        workers->Render(1, 4, sums);
        auto image = std::make_unique<DisplayImage>();
        sums.Picture(4, *image);
        const std::uint64_t hash = testing::PictureHash(*image);
        EXPECT_EQ(hash, c.hash) << std::hex << "estimator " << int(c.estimator) << ": 0x" << hash;
    }
}

}  // namespace
}  // namespace vesk::film
