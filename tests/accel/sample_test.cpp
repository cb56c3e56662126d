// The accelerator's samples against the reference's, bit for bit: the angle
// tables and the primary rays it is made of, the sample of a pixel (and the
// draws it took) for cameras the grid of camera rays serves and for ones it
// does not, after the camera or the lists change, with the program's draws
// and with draws of another source; then the rays of real paths, and whole
// passes of the engine.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "accel/accelerator.h"
#include "platform/random.h"
#include "render/camera.h"
#include "render/engine.h"
#include "render/program_draws.h"
#include "render/sample.h"
#include "render/trace.h"
#include "startup/startup.h"
#include "tests/accel/accel_support.h"
#include "tests/test_support.h"

namespace vesk {
namespace {

using testing::Ball;
using testing::Kernels;

// The estimator's diffuse angles come from tables: every entry must be the
// reference's PolarAngle and Azimuth of that draw, bit for bit. A few are
// written out, so that another scale, another pi or another sine fails here
// rather than moving the reference and the tables together.
TEST(AcceleratorSample, AngleTablesHoldTheReferencesAngles) {
    const Accelerator accelerator(std::span<const ObjectList* const>{});
    const auto bits = [](const SineCosine& polar, const SineCosine& azimuth) {
        return std::array<std::uint64_t, 4>{std::bit_cast<std::uint64_t>(polar.sin), std::bit_cast<std::uint64_t>(polar.cos),
                                            std::bit_cast<std::uint64_t>(azimuth.sin),
                                            std::bit_cast<std::uint64_t>(azimuth.cos)};
    };
    int wrong = 0;
    for (int draw = 0; draw <= RANDOM_MAX; ++draw)
        if (bits(accelerator.Polar(draw), accelerator.Azimuth(draw)) != bits(PolarAngle(draw), Azimuth(draw)) &&
            ++wrong <= 5)
            ADD_FAILURE() << "draw " << draw;
    EXPECT_EQ(wrong, 0);

    // Draw 16384 lands just past pi / 2 (polar) and pi (azimuth), 32767 just
    // past pi and 2 pi.
    const struct {
        int draw;
        SineCosine polar, azimuth;
    } known[] = {
        {0, {0, 1}, {0, 1}},
        {1, {0x1.9222da3515e38p-14, 0x1.ffffffd884e86p-1}, {0x1.9222da16138dfp-13, 0x1.ffffff6213a18p-1}},
        {12345, {0x1.da18d3dac5bbap-1, 0x1.82a86155861efp-2}, {0x1.6608a1fe584e9p-1, -0x1.6dfff2ee8c923p-1}},
        {16384, {0x1.fffffff61cc57p-1, -0x1.927d9494a683fp-15}, {-0x1.927d948ce0ae2p-14, -0x1.ffffffd87315cp-1}},
        {32767, {-0x1.6ae95f372cec7p-24, -0x1.fffffffffffep-1}, {0x1.6ae95f372cebp-23, 0x1.fffffffffff7fp-1}},
    };
    for (const auto& k : known)
        EXPECT_EQ(bits(accelerator.Polar(k.draw), accelerator.Azimuth(k.draw)), bits(k.polar, k.azimuth))
            << "draw " << k.draw;
}

Camera Updated(Camera camera) {
    UpdateCamera(camera);
    return camera;
}

// Cameras: the built-in one, one turned away from the room (every ray
// misses), a tilted one (its matrix mixes x and y: no grid), one of another
// field of view and aspect, and one whose eye alone moved (the near plane kept).
struct Cameras {
    Camera builtin, turned, tilted, other, eyeMoved;
    Cameras() {
        SetBuiltinCamera(builtin);
        builtin = Updated(builtin);
        turned = builtin;
        turned.at = {builtin.eye.x, builtin.eye.y, builtin.eye.z - 1.0f};
        turned = Updated(turned);
        tilted = builtin;
        tilted.up = {0.3f, 0.9f, -0.2f};
        tilted = Updated(tilted);
        other = builtin;
        other.eye = {10.0f, -50.0f, 30.0f};
        other.at = {200.0f, 100.0f, 400.0f};
        other.fovY = 1.1f;
        other.aspect = 1.3f;
        other = Updated(other);
        eyeMoved = builtin;
        eyeMoved.inverseView.m[3][0] += 10.0f;
    }
};

// Every ray is PrimaryRay's to the bit, the image edges included.
TEST(AcceleratorSample, PrimaryRaysMatchTheReference) {
    const Cameras cameras;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const Camera* camera : {&cameras.builtin, &cameras.tilted, &cameras.other, &cameras.eyeMoved}) {
        const Accelerator accelerator(std::span<const ObjectList* const>{}, *camera);
        Accelerator::ThreadState state;
        int wrong = 0;
        for (int i = 0; i < 20000; ++i) {
            const float u = i < 4 ? float(i & 1) : unit(random), v = i < 4 ? float(i >> 1) : unit(random);
            Vec4 o[2], d[2];
            PrimaryRay(*camera, u, v, o[0], d[0]);
            accelerator.PrimaryRay(state, u, v, o[1], d[1]);
            if ((std::memcmp(&o[0], &o[1], sizeof o[0]) || std::memcmp(&d[0], &d[1], sizeof d[0])) && ++wrong <= 5)
                ADD_FAILURE() << "u " << u << " v " << v;
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Draws of a source other than the program's generator, and without a look
// ahead: the accelerator must take them exactly where the reference does.
// The jitter draws may be set, to reach the pixels' edges.
struct OtherDraws {
    std::uint64_t state;
    int jitter[2] = {-1, -1};
    int taken = 0;
    int Next() {
        if (taken < 2 && jitter[taken] >= 0) return jitter[taken++];
        ++taken;
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return int(state >> 49);  // 0..32767
    }
};

struct Step {
    const char* what;
    const Camera* camera;
    ObjectList* mirrorList;
    bool grid;  // whether the grid of camera rays serves, so that a step tests what it is meant to
    enum Misses { SOME, ALL, NONE } misses;
};

// Pixels at random, their jitter draws often at the ends (the pixel's edges),
// each sample and the draws after it compared with the reference's.
void ExpectSamplesMatch(const Step& step, const Accelerator& accelerator, const Scene& scene, std::mt19937& random) {
    Accelerator::ThreadState state;
    int wrong = 0, background = 0;
    for (int i = 0; i < 3000; ++i) {
        const int row = int(random() % 256), column = int(random() % 256);
        const std::uint32_t seed = std::uint32_t(random());
        Rgb expected, accelerated;
        bool sameDraws;
        if (i % 2 == 0) {
            SetRandomState(seed);
            ProgramDraws draws;
            expected = SamplePixel(*step.camera, ListSearch<>{scene}, row, column, draws);
            const std::uint32_t after = RandomState();
            SetRandomState(seed);
            accelerated = accelerator.SamplePixel(state, row, column, draws);
            sameDraws = RandomState() == after;
        } else {
            OtherDraws reference{seed};
            if (i % 4 == 1) reference.jitter[0] = seed & 1 ? RANDOM_MAX : 0, reference.jitter[1] = seed & 2 ? RANDOM_MAX : 0;
            OtherDraws other = reference;
            expected = SamplePixel(*step.camera, ListSearch<>{scene}, row, column, reference);
            accelerated = accelerator.SamplePixel(state, row, column, other);
            sameDraws = reference.state == other.state;
        }
        if (std::memcmp(&expected, &BACKGROUND_COLOR, sizeof expected) == 0) ++background;
        if ((std::memcmp(&expected, &accelerated, sizeof expected) != 0 || !sameDraws) && ++wrong <= 5)
            ADD_FAILURE() << step.what << ": row " << row << " column " << column << " sample " << i;
    }
    EXPECT_EQ(wrong, 0) << step.what;
    EXPECT_EQ(background == 0 ? Step::NONE : background == 3000 ? Step::ALL : Step::SOME, step.misses) << step.what;
    EXPECT_EQ(accelerator.HasCameraGrid(), step.grid) << step.what;
}

// Which pixels give the background without a ray, and the grid's first hits,
// follow the camera and the scene an accelerator is built from: the built-in
// camera, one turned away from the room, the same with a ball put behind the
// eye and taken away again, the built-in one again, and a tilted one.
TEST(AcceleratorSample, SamplesMatchTheReferenceForEachCameraAndScene) {
    testing::SceneFixture fixture;
    const Cameras cameras;
    ObjectList ballBehind;
    const ObjectRecord ball = Ball({cameras.builtin.eye.x, cameras.builtin.eye.y, cameras.builtin.eye.z - 500.0f}, 300.0f);
    BuildObjectList(ballBehind, &ball, 1);
    ObjectList* const mirrorSphere = gScene.mirrorSphereList;
    const Step steps[] = {{"built-in", &cameras.builtin, mirrorSphere, true, Step::SOME},
                          {"turned away", &cameras.turned, mirrorSphere, true, Step::ALL},
                          {"turned, ball behind", &cameras.turned, &ballBehind, true, Step::NONE},
                          {"turned, ball gone", &cameras.turned, mirrorSphere, true, Step::ALL},
                          {"built-in again", &cameras.builtin, mirrorSphere, true, Step::SOME},
                          {"tilted", &cameras.tilted, mirrorSphere, false, Step::SOME}};
    std::mt19937 random(3);
    for (const Step& step : steps) {
        Scene scene = gScene;
        scene.mirrorSphereList = step.mirrorList;
        for (const TriangleKernelChoice kernel : Kernels())
            ExpectSamplesMatch(step, Accelerator(scene, *step.camera, kernel), scene, random);
    }
}

// A jittered point of the last column (or row) with the largest draw lies on
// u (or v) = 1 exactly, the one point of its pixel on that near-plane float.
// A triangle beyond the image that only its ray meets, its edge halfway
// between that ray and the ray of the point just inside, must be seen there:
// the pixel is not one whose every ray misses.
TEST(AcceleratorSample, ThePointOnTheImagesFarEdgeIsTraced) {
    const Cameras cameras;
    const float inside = std::nextafter(1.0f, 0.0f);
    for (const bool alongU : {true, false}) {
        // The built-in camera's point at 1 shares its float with the one just
        // inside. The near-plane scale decides where between two floats the
        // edge's point falls: step it, an ulp at a time, until they part.
        Camera camera = cameras.builtin;
        float& scale = camera.inverseViewProjection.m[alongU ? 0 : 1][alongU ? 0 : 1];
        Vec4 o, edge, in;
        for (int step = 0;; ++step) {
            ASSERT_LT(step, 1 << 18) << "no camera parts the two rays";
            scale = std::nextafter(scale, HUGE_VALF);
            PrimaryRay(camera, alongU ? 1.0f : 0.5f, alongU ? 0.5f : 1.0f, o, edge);
            PrimaryRay(camera, alongU ? inside : 0.5f, alongU ? 0.5f : inside, o, in);
            if (std::memcmp(&edge, &in, sizeof edge) != 0) break;
        }
        // The plane 100 units along the axis the camera looks down.
        const float e[3] = {edge.x, edge.y, edge.z}, n[3] = {in.x, in.y, in.z}, origin[3] = {o.x, o.y, o.z};
        int forward = 0, side = 0;
        for (int a = 1; a < 3; ++a) {
            if (std::abs(e[a]) > std::abs(e[forward])) forward = a;
        }
        const float plane = origin[forward] + (e[forward] > 0 ? 100.0f : -100.0f);
        float hitEdge[3], hitIn[3];
        for (int a = 0; a < 3; ++a) {
            hitEdge[a] = origin[a] + (plane - origin[forward]) / e[forward] * e[a];
            hitIn[a] = origin[a] + (plane - origin[forward]) / n[forward] * n[a];
        }
        for (int a = 0; a < 3; ++a)
            if (a != forward && std::abs(hitEdge[a] - hitIn[a]) > std::abs(hitEdge[side] - hitIn[side])) side = a;
        const int third = 3 - forward - side;
        const float middle = 0.5f * (hitEdge[side] + hitIn[side]), away = hitEdge[side] > hitIn[side] ? 50.0f : -50.0f;
        ASSERT_TRUE(middle != hitEdge[side] && middle != hitIn[side]) << "the two rays are too close to part";
        auto point = [&](float s, float t) {
            float p[3];
            p[forward] = plane, p[side] = s, p[third] = t;
            return Vec3f{p[0], p[1], p[2]};
        };
        const Vec3f a = point(middle, hitEdge[third] - 50.0f), b = point(middle, hitEdge[third] + 50.0f),
                    c = point(middle + away, hitEdge[third]);
        const std::vector<ObjectRecord> beyond = {testing::Tri(a, b, c), testing::Tri(a, c, b)};
        ObjectList wall, none;
        BuildObjectList(wall, beyond.data(), std::int32_t(beyond.size()));
        BuildObjectList(none, nullptr, 0);
        const Scene scene{&wall, &none, &none, &none};
        const Accelerator accelerator(scene, camera);
        ASSERT_TRUE(accelerator.HasCameraGrid());
        Accelerator::ThreadState state;
        // The pixel of the edge, and the one beside it, whose rays all miss.
        for (const int draw : {RANDOM_MAX, RANDOM_MAX - 1}) {
            OtherDraws reference{7};
            reference.jitter[0] = alongU ? 0 : draw;
            reference.jitter[1] = alongU ? draw : 0;
            OtherDraws other = reference;
            const std::int32_t row = alongU ? 128 : IMAGE_SIZE - 1, column = alongU ? IMAGE_SIZE - 1 : 128;
            const Rgb expected = SamplePixel(camera, ListSearch<>{scene}, row, column, reference);
            const Rgb accelerated = accelerator.SamplePixel(state, row, column, other);
            EXPECT_EQ(std::memcmp(&expected, &BACKGROUND_COLOR, sizeof expected) == 0, draw != RANDOM_MAX)
                << (alongU ? "u" : "v") << " draw " << draw << ": the triangle is not where it is meant to be";
            EXPECT_EQ(std::memcmp(&expected, &accelerated, sizeof expected), 0) << (alongU ? "u" : "v") << " draw " << draw;
        }
    }
}

// The camera and a list changed in place: the accelerator built before
// answers for what it was built from, the one built after for the change.
TEST(AcceleratorSample, ChangesInPlaceReachOnlyANewAccelerator) {
    testing::SceneFixture fixture;
    const Cameras cameras;
    Camera camera = cameras.builtin;
    const Accelerator before(gScene, camera);
    Sphere& mirror = *static_cast<Sphere*>(gScene.mirrorSphereList->items[0]);
    const Sphere unmoved = mirror;
    camera.eye.x += 40.0f;  // and the target: still along the axis
    camera.at.x += 40.0f;
    camera = Updated(camera);
    mirror.center.y += 60.0f;  // the mirror sphere lifted off the block
    std::mt19937 random(5);
    const Sphere moved = mirror;
    mirror = unmoved;  // for the reference of what `before` was built from
    ExpectSamplesMatch({"before the change", &cameras.builtin, gScene.mirrorSphereList, true, Step::SOME}, before,
                       gScene, random);
    mirror = moved;
    ExpectSamplesMatch({"rebuilt after the change", &camera, gScene.mirrorSphereList, true, Step::SOME},
                       Accelerator(gScene, camera), gScene, random);
}

// The rays of real paths: the reference renders through a checking search
// that compares the start of every segment (the first list, from the
// largest distance) with each accelerator's search over all the lists, and
// every call with one list's own accelerator, and passes the reference's
// answer on, so the paths are the reference's own.
struct PathCheck {
    static inline long calls = 0;
    static inline int failures = 0;
    static inline std::vector<std::unique_ptr<Accelerator>> all, single[Scene::LIST_COUNT];

    static void Check(const Accelerator& accelerator, const ObjectList* const* lists, int count, float best,
                      const Vec4& origin, const Vec4& direction) {
        const testing::Outputs expected = testing::Reference(lists, count, best, origin, direction);
        if (!(testing::Searched(accelerator, best, origin, direction, nullptr) == expected) && ++failures <= 5)
            ADD_FAILURE() << "lists " << count << " origin " << origin.x << " " << origin.y << " " << origin.z;
    }

    static float Search(const ObjectList& list, float best, Vec4& normalOut, Vec4& hitOut,
                        const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction) {
        ++calls;
        const auto order = gScene.SearchOrder();
        for (int l = 0; l < Scene::LIST_COUNT; ++l) {
            if (order[l] != &list) continue;
            for (const auto& accelerator : single[l]) Check(*accelerator, &order[l], 1, best, origin, direction);
            if (l == 0 && best == trace_constants::MAX_HIT_DISTANCE)
                for (const auto& accelerator : all)
                    Check(*accelerator, order.data(), Scene::LIST_COUNT, best, origin, direction);
        }
        return FindNearest(list, best, normalOut, hitOut, objectOut, origin, direction);
    }

    static Rgb Sample(std::int32_t row, std::int32_t column) {
        ProgramDraws draws;
        return SamplePixel(gCamera, ListSearch<Search>{gScene}, row, column, draws);
    }
};

// Four passes; under AddressSanitizer, which runs many times slower and
// finds a memory fault in a few rows as well as in four passes, the first
// 32 rows of one.
#ifdef __SANITIZE_ADDRESS__
constexpr int REAL_PATH_PIXELS = 32 * IMAGE_SIZE;
constexpr long REAL_PATH_SEARCHES = 50'000;
#else
constexpr int REAL_PATH_PIXELS = 4 * IMAGE_SIZE * IMAGE_SIZE;
constexpr long REAL_PATH_SEARCHES = 2'800'000;
#endif

TEST(AcceleratorSample, RaysOfRealPathsMatchTheReference) {
    testing::SceneFixture fixture;
    const auto order = gScene.SearchOrder();
    for (const TriangleKernelChoice kernel : Kernels()) {
        PathCheck::all.push_back(std::make_unique<Accelerator>(std::span(order), kernel));
        for (int l = 0; l < Scene::LIST_COUNT; ++l)
            PathCheck::single[l].push_back(std::make_unique<Accelerator>(std::span(&order[l], 1), kernel));
    }
    SetPixelSampler(PathCheck::Sample);
    StartRender();
    for (int traced = 0; traced < REAL_PATH_PIXELS;)
        if (RenderUnit() == RenderState::Tracing) ++traced;
    SetPixelSampler(nullptr);
    PathCheck::all.clear();
    for (auto& accelerators : PathCheck::single) accelerators.clear();
    EXPECT_GT(PathCheck::calls, REAL_PATH_SEARCHES);
    EXPECT_EQ(PathCheck::failures, 0);
}

// The engine through the accelerator draws the same numbers and sums the
// same bits as through the reference: two passes of the built-in camera,
// which the grid serves, and one of a tilted camera, which it does not
// (its first hits come from the memory of winners).
TEST(AcceleratorSample, PassesAreIdenticalToTheReference) {
    struct Result {
        std::uint64_t sums, display;
        std::uint32_t generator;
    };
    const Cameras cameras;
    auto render = [](const Camera& camera, int passes, bool accelerated, TriangleKernelChoice kernel) {
        testing::SceneFixture fixture;
        gCamera = camera;
        if (accelerated)
            RebuildAccelerator(kernel);
        else
            UseSampling(Sampling::Reference);
        StartRender();
        for (int pass = 0; pass < passes; ++pass) RenderWholePass();
        return Result{testing::Fnv1a(&gEngine.accumulation, sizeof gEngine.accumulation), testing::DisplayHash(),
                      RandomState()};
    };
    const struct {
        const char* what;
        const Camera* camera;
        int passes;
    } cases[] = {{"built-in", &cameras.builtin, 2}, {"tilted", &cameras.tilted, 1}};
    for (const auto& c : cases) {
        const Result reference = render(*c.camera, c.passes, false, TriangleKernelChoice::Automatic);
        for (const TriangleKernelChoice kernel : Kernels()) {
            const Result accelerated = render(*c.camera, c.passes, true, kernel);
            EXPECT_EQ(accelerated.sums, reference.sums) << c.what;
            EXPECT_EQ(accelerated.display, reference.display) << c.what;
            EXPECT_EQ(accelerated.generator, reference.generator) << c.what;
        }
    }
}

}  // namespace
}  // namespace vesk
