// The fast search against the straightforward one, bit for bit: every output
// (distance, normal, hit point, object) and whether it was written, on the
// rays of real paths, on hand-made hard cases and on dense random scenes,
// with each triangle kernel the processor can run, searched afresh and
// answered from the memory of winners. Then the other shortcuts of the fast
// path, and whole passes against the straightforward renderer.
#include "scene/fast_nearest.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/math/matrix_ops.h"
#include "platform/random.h"
#include "render/camera.h"
#include "render/trace.h"
#include "tests/test_support.h"

namespace vesk {
namespace {

std::vector<TriangleKernelChoice> Kernels() {
    std::vector<TriangleKernelChoice> kernels{TriangleKernelChoice::Sse2};
    if (SelectTriangleKernel(TriangleKernelChoice::Avx2)) kernels.push_back(TriangleKernelChoice::Avx2);
    SelectTriangleKernel(TriangleKernelChoice::Automatic);
    return kernels;
}

struct Outputs {
    float best;
    Vec4 normal, hit;
    const SceneObject* object;

    bool operator==(const Outputs& o) const {
        return std::memcmp(&best, &o.best, sizeof best) == 0 && std::memcmp(&normal, &o.normal, sizeof normal) == 0 &&
               std::memcmp(&hit, &o.hit, sizeof hit) == 0 && object == o.object;
    }
};

// Outputs that no search writes, so an untouched output shows.
Outputs Untouched(float best) {
    static const SceneObject markerObject;
    const Vec4 marker{-7.0f, -7.0f, -7.0f, -7.0f};
    return {best, marker, marker, &markerObject};
}

// The reference: FindNearest over the lists in turn.
Outputs Reference(const ObjectList* const* lists, int count, Outputs out, const Vec4& origin, const Vec4& direction) {
    for (int l = 0; l < count; ++l)
        out.best = FindNearest(*lists[l], out.best, out.normal, out.hit, out.object, origin, direction);
    return out;
}

// Empty when the fast searches (list by list, and over all lists at once)
// match the reference with every kernel; otherwise what differed.
std::string Mismatch(const ObjectList* const* lists, int count, float best, const Vec4& origin, const Vec4& direction) {
    const Outputs expected = Reference(lists, count, Untouched(best), origin, direction);
    std::string failure;
    for (const TriangleKernelChoice kernel : Kernels()) {
        SelectTriangleKernel(kernel);
        Outputs perList = Untouched(best);
        for (int l = 0; l < count; ++l)
            perList.best = FindNearestFast(*lists[l], perList.best, perList.normal, perList.hit, perList.object, origin,
                                           direction);
        Outputs all = Untouched(best);
        all.best = FindNearestInLists(lists, count, all.best, all.normal, all.hit, all.object, origin, direction);
        // Remembered: the first call searches, the second answers from memory.
        Outputs remembered[2] = {Untouched(best), Untouched(best)};
        const std::uint32_t hint = std::bit_cast<std::uint32_t>(direction.x) ^ std::bit_cast<std::uint32_t>(origin.y);
        for (Outputs& out : remembered)
            out.best = FindNearestInListsRemembered(lists, count, out.best, out.normal, out.hit, out.object, origin,
                                                    direction, hint);
        const char* name = kernel == TriangleKernelChoice::Sse2 ? "SSE2" : "AVX2";
        if (!(perList == expected)) failure += std::string(name) + " list by list; ";
        if (!(all == expected)) failure += std::string(name) + " all lists; ";
        if (!(remembered[0] == expected)) failure += std::string(name) + " remembered, first; ";
        if (!(remembered[1] == expected)) failure += std::string(name) + " remembered, again; ";
    }
    SelectTriangleKernel(TriangleKernelChoice::Automatic);
    if (failure.empty()) return failure;
    char ray[200];
    std::snprintf(ray, sizeof ray, "origin (%a %a %a) direction (%a %a %a) best %a", origin.x, origin.y, origin.z,
                  direction.x, direction.y, direction.z, best);
    return failure + ray;
}

// Lists built from records, as BuildObjectList builds the scene's.
struct Lists {
    std::vector<std::unique_ptr<ObjectList>> owned;
    std::vector<const ObjectList*> pointers;

    void Add(const std::vector<ObjectRecord>& records) {
        owned.push_back(std::make_unique<ObjectList>());
        BuildObjectList(*owned.back(), records.data(), std::int32_t(records.size()));
        pointers.push_back(owned.back().get());
    }
    const ObjectList* const* data() const { return pointers.data(); }
    int size() const { return int(pointers.size()); }
};

ObjectRecord Tri(Vec3f a, Vec3f b, Vec3f c) { return {KIND_TRIANGLE, {}, a, b, c, {}, 0.0f}; }
ObjectRecord Ball(Vec3f center, float radius) { return {KIND_SPHERE, {}, {}, {}, {}, center, radius}; }
Vec4 P(float x, float y, float z) { return {x, y, z, 1.0f}; }
Vec4 D(float x, float y, float z) { return Normalize3({x, y, z, 0.0f}); }

// Upward floor triangles: (0,0,0) (10,0,0) (0,0,10) and its partner sharing the long edge.
const ObjectRecord FLOOR = Tri({0, 0, 0}, {10, 0, 0}, {0, 0, 10});
const ObjectRecord PARTNER = Tri({0, 0, 10}, {10, 0, 0}, {10, 0, 10});
const ObjectRecord LIFTED = Tri({0, 10, 0}, {10, 10, 0}, {0, 10, 10});
const ObjectRecord BALL = Ball({5, 5, 5}, 5);  // its top (5, 10, 5) lies in LIFTED's plane
// Far larger triangles in the planes of FLOOR and LIFTED, covering them.
const ObjectRecord WIDE_FLOOR = Tri({-100, 0, -100}, {300, 0, -100}, {-100, 0, 300});
const ObjectRecord WIDE_LIFTED = Tri({-100, 10, -100}, {300, 10, -100}, {-100, 10, 300});

struct HardCase {
    const char* what;
    std::vector<std::vector<ObjectRecord>> lists;
    Vec4 origin, direction;
    float best;
};

TEST(FindNearestFast, HardCasesMatchTheReference) {
    std::vector<ObjectRecord> many;  // more than one kernel chunk; the winner and a tie in the second
    for (int i = 0; i < 70; ++i) many.push_back(Tri({0, 50.0f + i, 0}, {10, 50.0f + i, 0}, {0, 50.0f + i, 10}));
    many.push_back(FLOOR);
    many.push_back(FLOOR);
    const std::vector<ObjectRecord> unknownFirst = {{ObjectKind(7), {}, {}, {}, {}, {}, 0.0f}, FLOOR};
    const std::vector<HardCase> cases = {
        {"inside", {{FLOOR}}, P(2, 5, 2), D(0, -1, 0), 100000.0f},
        {"from behind", {{FLOOR}}, P(2, -5, 2), D(0, 1, 0), 100000.0f},
        {"on an edge", {{FLOOR}}, P(5, 5, 0), D(0, -1, 0), 100000.0f},
        {"at a corner", {{FLOOR}}, P(0, 5, 0), D(0, -1, 0), 100000.0f},
        {"just outside an edge", {{FLOOR}}, P(5, 5, -0.0001f), D(0, -1, 0), 100000.0f},
        {"shared edge: both inside, the earlier wins", {{FLOOR, PARTNER}}, P(5, 5, 5), D(0, -1, 0), 100000.0f},
        {"shared edge, later list order", {{PARTNER, FLOOR}}, P(5, 5, 5), D(0, -1, 0), 100000.0f},
        {"t = 0", {{FLOOR}}, P(2, 0, 2), D(0, -1, 0), 100000.0f},
        {"grazing the plane", {{FLOOR}}, P(2, 1e-5f, 2), D(1, -1e-6f, 0), 100000.0f},
        {"hit at exactly the incoming best", {{FLOOR}}, P(2, 5, 2), D(0, -1, 0), 5.0f},
        {"hit just below the incoming best", {{FLOOR}}, P(2, 5, 2), D(0, -1, 0), 5.0000005f},
        {"duplicate triangles", {{FLOOR, FLOOR}}, P(2, 5, 2), D(0, -1, 0), 100000.0f},
        {"nearer plane missed, farther hit", {{Tri({20, 3, 0}, {30, 3, 0}, {20, 3, 10}), FLOOR}}, P(2, 5, 2),
         D(0, -1, 0), 100000.0f},
        {"sphere and triangle tie, sphere first", {{BALL, LIFTED}}, P(5, 20, 5), D(0, -1, 0), 100000.0f},
        {"sphere and triangle tie, triangle first", {{LIFTED, BALL}}, P(5, 20, 5), D(0, -1, 0), 100000.0f},
        {"tie across lists", {{LIFTED}, {BALL}}, P(5, 20, 5), D(0, -1, 0), 100000.0f},
        {"tie across lists, sphere list first", {{BALL}, {LIFTED}}, P(5, 20, 5), D(0, -1, 0), 100000.0f},
        {"grazing sphere", {{BALL}}, P(0, 5, -20), D(0, 0, 1), 100000.0f},
        {"inside the sphere", {{BALL, FLOOR}}, P(5, 5, 5), D(0, -1, 0), 100000.0f},
        {"sphere behind", {{BALL}}, P(5, 5, 20), D(0, 0, 1), 100000.0f},
        {"sphere at t = 0", {{BALL}}, P(5, 10, 5), D(0, 1, 0), 100000.0f},
        {"zero-area triangle", {{Tri({0, 0, 0}, {5, 0, 5}, {10, 0, 10}), FLOOR}}, P(2, 5, 2), D(0, -1, 0), 100000.0f},
        {"unknown kind", {unknownFirst}, P(2, 5, 2), D(0, -1, 0), 100000.0f},
        {"empty list", {{}, {FLOOR}, {}}, P(2, 5, 2), D(0, -1, 0), 100000.0f},
        {"nothing hit", {{}}, P(2, 5, 2), D(0, 1, 0), 100000.0f},
        {"more than one chunk", {many}, P(2, 200, 2), D(0, -1, 0), 100000.0f},
        {"more than one chunk, from below", {many}, P(2, 0, 2), D(0, 1, 0), 100000.0f},
        // Lists of very different sizes: ties across them, and hits of the
        // smaller one missed, beyond the larger one's and nearer than it.
        {"tie with a larger later list: the earlier list wins", {{FLOOR}, {WIDE_FLOOR}}, P(2, 5, 2),
         D(0, -1, 0), 100000.0f},
        {"the smaller list missed, the larger hit", {{LIFTED}, {WIDE_FLOOR}}, P(30, 20, 5), D(0, -1, 0), 100000.0f},
        {"the smaller list beyond the larger one's hit", {{FLOOR}, {WIDE_LIFTED}}, P(2, 20, 2), D(0, -1, 0), 100000.0f},
        {"the smaller list reached late, its hit nearer", {{LIFTED}, {WIDE_FLOOR}}, P(-10, 20, 5),
         D(1, -1, 0), 100000.0f},
        {"from between the smaller list's planes", {{FLOOR, LIFTED}, {WIDE_FLOOR}}, P(2, 5, 2), D(0, 1, -0.0f),
         100000.0f},
    };
    for (const HardCase& c : cases) {
        Lists lists;
        for (const auto& records : c.lists) lists.Add(records);
        EXPECT_EQ(Mismatch(lists.data(), lists.size(), c.best, c.origin, c.direction), "") << c.what;
    }
}

// The memory of winners belongs to one packing of the lists: rebuilding them
// (the same records or others, perhaps at the same addresses) must not
// bring back an answer of the old ones. Rays from one eye, more of them than
// a context change clears one by one.
TEST(FindNearestFast, RememberedWinnersFollowTheLists) {
    const std::vector<std::vector<ObjectRecord>> scenes = {{FLOOR}, {LIFTED, BALL}, {FLOOR}, {}, {BALL}};
    const Vec4 eye = P(5, 30, 5);
    for (const auto& records : scenes) {
        Lists lists;
        lists.Add(records);
        for (int i = 0; i < 300; ++i) {
            const Vec4 direction = D(float(i % 20 - 10) * 0.05f, -1.0f, float(i / 20 - 7) * 0.05f);
            EXPECT_EQ(Mismatch(lists.data(), lists.size(), 100000.0f, eye, direction), "");
        }
    }
}

// The search scans only the triangles that can face the ray, chosen by the
// signs of its direction: a closed box of walls wound both ways (so each
// direction keeps a scattered few of them, in list order) with two tilted
// triangles among them, seen from inside, on a wall and from a corner, in
// directions of every sign, zeros of both signs and the axes included.
TEST(FindNearestFast, EveryDirectionKeepsTheTrianglesThatFaceIt) {
    std::vector<ObjectRecord> box;
    const float l = -10.0f, h = 10.0f;
    const Vec3f corners[8] = {{l, l, l}, {h, l, l}, {l, h, l}, {h, h, l}, {l, l, h}, {h, l, h}, {l, h, h}, {h, h, h}};
    const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        const Vec3f a = corners[f[0]], b = corners[f[1]], c = corners[f[2]], d = corners[f[3]];
        box.push_back(Tri(a, b, c));
        box.push_back(Tri(a, c, b));
        box.push_back(Tri(a, c, d));
        box.push_back(Tri(a, d, c));
    }
    box.insert(box.begin() + 5, Tri({-3, -4, 2}, {4, 1, -3}, {1, 5, 4}));
    box.insert(box.begin() + 17, Tri({-3, -4, 2}, {1, 5, 4}, {4, 1, -3}));
    Lists lists;
    lists.Add(box);
    const float components[] = {-1.0f, -0.7f, -0.0f, 0.0f, 0.3f, 1.0f};
    const Vec4 origins[] = {P(1, 2, 3), P(-9, 9.5f, 0), P(h, 0, 0), P(l, l, l)};
    for (const Vec4& origin : origins)
        for (const float x : components)
            for (const float y : components)
                for (const float z : components) {
                    if (x == 0.0f && y == 0.0f && z == 0.0f) continue;
                    const Vec4 direction = D(x, y, z);
                    EXPECT_EQ(Mismatch(lists.data(), lists.size(), 100000.0f, origin, direction), "");
                }
}

// The estimator's diffuse angles come from tables: every entry must be what
// SinCosOf gives for that draw, as the straightforward estimator computes it.
TEST(FastTrace, AngleTablesHoldTheValuesOfSinCosOf) {
    int wrong = 0;
    for (int draw = 0; draw <= RANDOM_MAX; ++draw) {
        const double theta = double(draw) * trace_constants::UNIFORM_SCALE * trace_constants::PI;
        const double phi = double(draw) * trace_constants::UNIFORM_SCALE * trace_constants::TWO_PI;
        const SinCos polar = PolarAngle(draw), azimuth = Azimuth(draw);
        const SinCos t = SinCosOf(theta), p = SinCosOf(phi);
        const double expected[4] = {t.sin, t.cos, p.sin, p.cos};
        const double table[4] = {polar.sin, polar.cos, azimuth.sin, azimuth.cos};
        if (std::memcmp(expected, table, sizeof table) != 0 && ++wrong <= 5) ADD_FAILURE() << "draw " << draw;
    }
    EXPECT_EQ(wrong, 0);
}

// Primary rays: the shared eye and widened matrix are remade when the camera
// changes, and every ray is PrimaryRay's to the bit, the image edges included.
TEST(FastTrace, PrimaryRaysMatchTheReference) {
    Camera cameras[3];
    SetBuiltinCamera(cameras[0]);
    cameras[1] = cameras[0];
    cameras[1].eye = {10.0f, -50.0f, 30.0f};
    cameras[1].at = {200.0f, 100.0f, 400.0f};
    cameras[1].fovY = 1.1f;
    cameras[1].aspect = 1.3f;
    cameras[2] = cameras[1];
    cameras[2].up = {0.3f, 0.9f, -0.2f};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 2; ++round) {
        for (Camera& camera : cameras) {
            UpdateCamera(camera);
            int wrong = 0;
            for (int i = 0; i < 20000; ++i) {
                const float u = i < 4 ? float(i & 1) : unit(random), v = i < 4 ? float(i >> 1) : unit(random);
                Vec4 o[2], d[2];
                PrimaryRay(camera, u, v, o[0], d[0]);
                PrimaryRayFast(camera, u, v, o[1], d[1]);
                if ((std::memcmp(&o[0], &o[1], sizeof o[0]) || std::memcmp(&d[0], &d[1], sizeof d[0])) && ++wrong <= 5)
                    ADD_FAILURE() << "u " << u << " v " << v;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// What primary rays share is remade for a camera whose eye alone differs:
// two cameras with one inverse view-projection, taken in turn.
TEST(FastTrace, SharedEyeFollowsTheCamera) {
    Camera cameras[2];
    SetBuiltinCamera(cameras[0]);
    UpdateCamera(cameras[0]);
    cameras[1] = cameras[0];
    cameras[1].inverseView.m[3][0] += 10.0f;  // the eye moved, the near plane kept
    int wrong = 0;
    for (int i = 0; i < 200; ++i) {
        const Camera& camera = cameras[i % 2];
        const float u = float(i / 2 % 10) * 0.1f, v = 0.5f;
        Vec4 o[2], d[2];
        PrimaryRay(camera, u, v, o[0], d[0]);
        PrimaryRayFast(camera, u, v, o[1], d[1]);
        if ((std::memcmp(&o[0], &o[1], sizeof o[0]) || std::memcmp(&d[0], &d[1], sizeof d[0])) && ++wrong <= 5)
            ADD_FAILURE() << "ray " << i;
    }
    EXPECT_EQ(wrong, 0);
}

// A pixel from which no camera ray can hit anything gives the background
// without making a ray; which pixels those are must follow the camera and the
// scene. Each sample, and the generator's state after it, is compared with
// the straightforward TracePixel's, at the pixels' edges and within, for the
// built-in camera, one turned away from the room (every pixel misses), the
// same with a ball put behind the eye and taken away again, the built-in one
// again, and a tilted one, whose matrix mixes x and y.
TEST(FastTrace, PixelsWithoutHitsFollowTheCameraAndTheScene) {
    FreeScene();
    InitScene();
    const Camera builtin = gCamera;
    Camera turned = builtin;
    turned.at = {builtin.eye.x, builtin.eye.y, builtin.eye.z - 1.0f};
    Camera tilted = builtin;
    tilted.up = {0.3f, 0.9f, -0.2f};
    ObjectList ballBehind;
    const ObjectRecord ball = Ball({builtin.eye.x, builtin.eye.y, builtin.eye.z - 500.0f}, 300.0f);
    BuildObjectList(ballBehind, &ball, 1);
    ObjectList* const mirrorSphere = gScene.mirrorSphereList;

    enum Misses { SOME, ALL, NONE };  // what the fixture shows, so that a step tests what it is meant to
    struct Step {
        const char* what;
        const Camera* camera;
        ObjectList* mirrorList;
        Misses misses;
    };
    const Step steps[] = {{"built-in", &builtin, mirrorSphere, SOME},
                          {"turned away", &turned, mirrorSphere, ALL},
                          {"turned, ball behind", &turned, &ballBehind, NONE},
                          {"turned, ball gone", &turned, mirrorSphere, ALL},
                          {"built-in again", &builtin, mirrorSphere, SOME},
                          {"tilted", &tilted, mirrorSphere, SOME}};
    auto trace = [](NearestSearch search, float u, float v, std::uint32_t state, std::uint32_t& after) {
        SetNearestSearch(search);
        SetRandomState(state);
        Rgb out;
        TracePixel(&out, u, v);
        after = RandomState();
        return out;
    };
    std::mt19937 random(3);
    for (const Step& step : steps) {
        gCamera = *step.camera;
        UpdateCamera(gCamera);
        gScene.mirrorSphereList = step.mirrorList;
        int wrong = 0, background = 0;
        for (int i = 0; i < 3000; ++i) {
            const int row = int(random() % 256), column = int(random() % 256);
            auto point = [&](int cell) {
                const float first = float(cell) / 256.0f, last = std::nextafter(float(cell + 1) / 256.0f, 0.0f);
                const int which = int(random() % 3);
                return which == 0 ? first : which == 1 ? last : first + (last - first) * float(random() % 1000) / 1000.0f;
            };
            float u = point(column), v = point(row);
            if (i == 0) u = 1.0f;  // just outside the image, and on its edge
            if (i == 1) v = 1.0f;
            if (i == 2) u = -0.0f;
            const std::uint32_t state = std::uint32_t(random());
            std::uint32_t afterReference, afterFast;
            const Rgb expected = trace(FindNearest, u, v, state, afterReference);
            const Rgb fast = trace(nullptr, u, v, state, afterFast);
            if (std::memcmp(&expected, &BACKGROUND_COLOR, sizeof expected) == 0) ++background;
            if ((std::memcmp(&expected, &fast, sizeof fast) != 0 || afterReference != afterFast) && ++wrong <= 5)
                ADD_FAILURE() << step.what << ": u " << std::hexfloat << u << " v " << v;
        }
        EXPECT_EQ(wrong, 0) << step.what;
        EXPECT_EQ(background == 0 ? NONE : background == 3000 ? ALL : SOME, step.misses) << step.what;
    }
    SetNearestSearch(nullptr);
    gScene.mirrorSphereList = mirrorSphere;
    gCamera = builtin;
    UpdateCamera(gCamera);
    FreeScene();
}

// Dense random scenes: many overlapping, coplanar and repeated triangles and
// spheres of both kinds in one list, rays in every direction, bounds that
// are sometimes exactly a hit's distance.
TEST(FindNearestFast, RandomScenesMatchTheReference) {
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> coordinate(-20.0f, 20.0f), unit(-1.0f, 1.0f);
    auto point = [&] { return Vec3f{std::round(coordinate(random)), std::round(coordinate(random)), coordinate(random)}; };
    int failures = 0;
    for (int scene = 0; scene < 40 && failures < 5; ++scene) {
        std::vector<ObjectRecord> records;
        const int count = 1 + int(random() % 40);
        for (int i = 0; i < count; ++i) {
            if (random() % 5 == 0) {
                records.push_back(Ball(point(), 1.0f + std::abs(unit(random)) * 8.0f));
            } else if (!records.empty() && random() % 4 == 0) {
                records.push_back(records[random() % records.size()]);  // a repeat: ties
            } else {
                records.push_back(Tri(point(), point(), point()));
            }
        }
        Lists lists;
        const std::size_t split = random() % (records.size() + 1);
        lists.Add({records.begin(), records.begin() + split});
        lists.Add({records.begin() + split, records.end()});
        for (int r = 0; r < 2000 && failures < 5; ++r) {
            const Vec4 origin = P(coordinate(random) * 0.5f, coordinate(random) * 0.5f, coordinate(random) * 0.5f);
            const Vec4 direction = D(unit(random), unit(random), unit(random));
            float best = 100000.0f;
            if (r % 3 == 0) best = Reference(lists.data(), lists.size(), Untouched(best), origin, direction).best;
            const std::string mismatch = Mismatch(lists.data(), lists.size(), best, origin, direction);
            if (!mismatch.empty()) {
                ++failures;
                ADD_FAILURE() << "scene " << scene << ": " << mismatch;
            }
        }
    }
}

// The rays of real paths: Trace searches through a checking search that
// compares every call with the fast searches and passes the reference's
// answer on, so the paths are the reference's own.
struct PathCheck {
    static inline long calls = 0;
    static inline int failures = 0;

    static float Search(const ObjectList& list, float best, Vec4& normalOut, Vec4& hitOut,
                        const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction) {
        ++calls;
        const ObjectList* one[] = {&list};
        std::string mismatch = Mismatch(one, 1, best, origin, direction);
        if (&list == gScene.glassSphereList && best == trace_constants::MAX_HIT_DISTANCE) {
            const ObjectList* all[] = {gScene.glassSphereList, gScene.mirrorSphereList, gScene.roomList,
                                       gScene.tallBlockList};
            mismatch += Mismatch(all, 4, best, origin, direction);
        }
        if (!mismatch.empty() && ++failures <= 5) ADD_FAILURE() << mismatch;
        return FindNearest(list, best, normalOut, hitOut, objectOut, origin, direction);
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

TEST(FindNearestFast, RaysOfRealPathsMatchTheReference) {
    FreeScene();
    InitScene();
    SetRandomState(1);
    SetNearestSearch(PathCheck::Search);
    StartRender();
    for (int traced = 0; traced < REAL_PATH_PIXELS;)
        if (RenderUnit() == Tracing) ++traced;
    SetNearestSearch(nullptr);
    EXPECT_GT(PathCheck::calls, REAL_PATH_SEARCHES);
    EXPECT_EQ(PathCheck::failures, 0);
    FreeScene();
}

// The whole estimator over the fast search draws the same numbers and sums
// the same bits as over the straightforward one.
TEST(FindNearestFast, PassesAreIdenticalToTheReference) {
    struct Result {
        std::uint64_t sums, display;
        std::uint32_t generator;
    };
    auto render = [](NearestSearch search) {
        FreeScene();
        InitScene();
        SetRandomState(1);
        SetNearestSearch(search);
        StartRender();
        for (int pass = 0; pass < 2; ++pass)
            while (RenderUnit() != Resolve) {
            }
        RenderUnit();  // the resolve
        SetNearestSearch(nullptr);
        const Result result{testing::Fnv1a(&gEngine.accumulation, sizeof gEngine.accumulation),
                            testing::DisplayHash(), RandomState()};
        FreeScene();
        return result;
    };
    const Result reference = render(FindNearest);
    for (const TriangleKernelChoice kernel : Kernels()) {
        SelectTriangleKernel(kernel);
        const Result fast = render(nullptr);
        EXPECT_EQ(fast.sums, reference.sums);
        EXPECT_EQ(fast.display, reference.display);
        EXPECT_EQ(fast.generator, reference.generator);
    }
    SelectTriangleKernel(TriangleKernelChoice::Automatic);
}

}  // namespace
}  // namespace vesk
