// The accelerator's search against the straightforward one, bit for bit:
// every output (distance, normal, hit point, object) and whether it was
// written, on hand-made hard cases and on dense random scenes, with each
// triangle kernel the processor can run, searched afresh, answered from the
// memory of winners and as the estimator's policy; and after the lists
// change, by a new accelerator.
#include "accel/accelerator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/math/matrix_ops.h"
#include "tests/accel/accel_support.h"

namespace vesk {
namespace {

using testing::Ball;
using testing::D;
using testing::Kernels;
using testing::Lists;
using testing::Outputs;
using testing::Reference;
using testing::Searched;
using testing::P;
using testing::Tri;

// An accelerator of the lists per kernel, with a state of its own.
struct Accelerated {
    const Lists& lists;
    std::vector<std::unique_ptr<Accelerator>> accelerators;
    Accelerator::ThreadState own;
    Accelerator::ThreadState& state;

    explicit Accelerated(const Lists& lists, Accelerator::ThreadState* shared = nullptr)
        : lists(lists), state(shared ? *shared : own) {
        for (const TriangleKernelChoice kernel : Kernels())
            accelerators.push_back(std::make_unique<Accelerator>(std::span(lists.data(), lists.size()), kernel));
    }
};

// Empty when every accelerator's search (afresh, and remembered: the first
// call searches, the second answers from memory) matches the reference;
// otherwise what differed.
std::string Mismatch(Accelerated& accelerated, float best, const Vec4& origin, const Vec4& direction) {
    const Outputs expected = Reference(accelerated.lists.data(), accelerated.lists.size(), best, origin, direction);
    std::string failure;
    for (std::size_t k = 0; k < accelerated.accelerators.size(); ++k) {
        const Accelerator& accelerator = *accelerated.accelerators[k];
        const std::string name = k == 0 ? "SSE2" : "AVX2";
        if (!(Searched(accelerator, best, origin, direction, nullptr) == expected)) failure += name + " afresh; ";
        if (!(Searched(accelerator, best, origin, direction, &accelerated.state) == expected))
            failure += name + " remembered, first; ";
        if (!(Searched(accelerator, best, origin, direction, &accelerated.state) == expected))
            failure += name + " remembered, again; ";
        // The estimator's policy searches from MAX_HIT_DISTANCE alone.
        if (best == trace_constants::MAX_HIT_DISTANCE) {
            Hit found = testing::Unwritten();
            const bool met = accelerator.Nearest(origin, direction, found);
            if (!testing::OutputsOf(accelerator, best, found).SameRecord(expected) ||
                met != (expected.source.list >= 0))
                failure += name + " as the estimator's policy; ";
        }
    }
    if (failure.empty()) return failure;
    char ray[200];
    std::snprintf(ray, sizeof ray, "origin (%a %a %a) direction (%a %a %a) best %a", origin.x, origin.y, origin.z,
                  direction.x, direction.y, direction.z, best);
    return failure + ray;
}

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

TEST(AcceleratorSearch, HardCasesMatchTheReference) {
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
        Accelerated accelerated(lists);
        EXPECT_EQ(Mismatch(accelerated, c.best, c.origin, c.direction), "") << c.what;
    }
}

// The memory of winners belongs to one accelerator: one thread's state
// handed on to the accelerator of other lists (the same records or others,
// perhaps at the same addresses) must not bring back an answer of the old
// ones. Rays from one eye, more of them than a context change clears one by one.
TEST(AcceleratorSearch, RememberedWinnersFollowTheAccelerator) {
    const std::vector<std::vector<ObjectRecord>> scenes = {{FLOOR}, {LIFTED, BALL}, {FLOOR}, {}, {BALL}};
    Accelerator::ThreadState state;
    const Vec4 eye = P(5, 30, 5);
    for (const auto& records : scenes) {
        Lists lists;
        lists.Add(records);
        Accelerated accelerated(lists, &state);
        for (int i = 0; i < 300; ++i) {
            const Vec4 direction = D(float(i % 20 - 10) * 0.05f, -1.0f, float(i / 20 - 7) * 0.05f);
            EXPECT_EQ(Mismatch(accelerated, 100000.0f, eye, direction), "");
        }
    }
}

// A change of context empties one by one the buckets filled since the last,
// while they are few, and all of them otherwise: the bound between the two
// is where a stale bucket would hide. Directions that hit the floor from one
// origin and miss it from another, one bucket each.
TEST(AcceleratorSearch, RememberedWinnersAreForgottenWhateverTheBucketsFilled) {
    Lists lists;
    lists.Add({FLOOR});
    for (const int buckets : {1, 63, 64, 65, 300}) {
        for (const TriangleKernelChoice kernel : Kernels()) {
            const Accelerator accelerator(std::span(lists.data(), lists.size()), kernel);
            Accelerator::ThreadState state;
            int wrong = 0;
            for (const Vec4& origin : {P(2, 5, 2), P(50, 5, 50), P(2, 5, 2)}) {
                for (int i = 0; i < buckets; ++i) {
                    const Vec4 direction = D(float(i % 16) * 0.004f, -1.0f, float(i / 16) * 0.004f);
                    const float best = 100000.0f;
                    const Outputs expected = Reference(lists.data(), lists.size(), best, origin, direction);
                    Hit found = testing::Unwritten();
                    const float distance =
                        accelerator.FindNearestRemembered(state, best, origin, direction, std::uint32_t(i), found);
                    const Outputs out = testing::OutputsOf(accelerator, distance, found);
                    if (!(out == expected) && ++wrong <= 3)
                        ADD_FAILURE() << buckets << " buckets, origin x " << origin.x << ", bucket " << i;
                }
            }
            EXPECT_EQ(wrong, 0) << buckets << " buckets";
        }
    }
}

// The search scans only the triangles that can face the ray, chosen by the
// signs of its direction: a closed box of walls wound both ways (so each
// direction keeps a scattered few of them, in list order) with two tilted
// triangles among them, seen from inside, on a wall and from a corner, in
// directions of every sign, zeros of both signs and the axes included.
TEST(AcceleratorSearch, EveryDirectionKeepsTheTrianglesThatFaceIt) {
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
    Accelerated accelerated(lists);
    const float components[] = {-1.0f, -0.7f, -0.0f, 0.0f, 0.3f, 1.0f};
    const Vec4 origins[] = {P(1, 2, 3), P(-9, 9.5f, 0), P(h, 0, 0), P(l, l, l)};
    for (const Vec4& origin : origins)
        for (const float x : components)
            for (const float y : components)
                for (const float z : components) {
                    if (x == 0.0f && y == 0.0f && z == 0.0f) continue;
                    const Vec4 direction = D(x, y, z);
                    EXPECT_EQ(Mismatch(accelerated, 100000.0f, origin, direction), "");
                }
}

// Dense random scenes: many overlapping, coplanar and repeated triangles and
// spheres of both kinds in one list, rays in every direction, bounds that
// are sometimes exactly a hit's distance.
TEST(AcceleratorSearch, RandomScenesMatchTheReference) {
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
        Accelerated accelerated(lists);
        for (int r = 0; r < 2000 && failures < 5; ++r) {
            const Vec4 origin = P(coordinate(random) * 0.5f, coordinate(random) * 0.5f, coordinate(random) * 0.5f);
            const Vec4 direction = D(unit(random), unit(random), unit(random));
            float best = 100000.0f;
            if (r % 3 == 0) best = Reference(lists.data(), lists.size(), best, origin, direction).best;
            const std::string mismatch = Mismatch(accelerated, best, origin, direction);
            if (!mismatch.empty()) {
                ++failures;
                ADD_FAILURE() << "scene " << scene << ": " << mismatch;
            }
        }
    }
}

// A list changed in place (a ball moved from z 10 to 50) is not seen by the
// accelerator built before: it answers for the lists as they were, all its
// outputs of the one ball it copied (distance 9 and its hit point, never a
// mix of the two balls), and the accelerator built afterwards answers for
// the list as it is.
TEST(AcceleratorSearch, ListsChangedInPlaceNeedANewAccelerator) {
    Lists lists, before;
    lists.Add({Ball({0, 0, 10}, 1)});
    before.Add({Ball({0, 0, 10}, 1)});
    Accelerated built(lists);
    static_cast<Sphere*>(lists.owned[0]->items[0])->center.z = 50.0f;
    const Vec4 origin = P(0, 0, 0), direction = D(0, 0, 1);

    EXPECT_EQ(Reference(lists.data(), lists.size(), 100000.0f, origin, direction).best, 49.0f);
    Accelerated asBuilt(before);
    EXPECT_EQ(Mismatch(asBuilt, 100000.0f, origin, direction), "");
    for (const auto& accelerator : built.accelerators) {
        const Outputs old = Searched(*accelerator, 100000.0f, origin, direction, nullptr);
        EXPECT_TRUE(old == Reference(before.data(), before.size(), 100000.0f, origin, direction));
        EXPECT_EQ(old.best, 9.0f);
        EXPECT_EQ(old.hit.z, 9.0f);
    }
    Accelerated rebuilt(lists);
    EXPECT_EQ(Mismatch(rebuilt, 100000.0f, origin, direction), "");
}

}  // namespace
}  // namespace vesk
