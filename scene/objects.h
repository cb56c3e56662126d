// Runtime scene objects, their ray tests and the nearest-hit search.
//
// Objects are plain records with a kind code; there are no virtual calls.
// The search is exhaustive and in list order, so that ties go to the earlier
// object: the picture depends on which of two equal hits wins.
#pragma once

#include <cstdint>

#include "platform/math/vec4.h"
#include "scene/scene_types.h"

namespace vesk {

// Distance both ray tests report for a miss; negative, so never accepted.
inline constexpr float NO_HIT = -100000.0f;
// A triangle is hit only by a ray with normal . direction below this.
inline constexpr float TRIANGLE_FACING_EPSILON = -0.00001f;

// The header both kinds begin with, so a pointer to either is one to this.
struct SceneObject {
    ObjectKind kind = KIND_SPHERE;
    Material material;
};

struct Sphere : SceneObject {
    Vec4 center;  // w is 1
    float radiusSquared = 0.0f;
};

struct Triangle : SceneObject {
    Vec4 vertex0, vertex1, vertex2;  // w = 1
    Vec4 normal;                     // unit over x, y, z (zero for a degenerate triangle), w = 0
};

// Owns an array of objects in table order. An entry may be null: a record of
// a kind the renderer does not know yields no object and is never hit (nor
// is an object of another kind put in by hand: only the two kinds are read).
class ObjectList {
public:
    ObjectList() = default;
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;
    ~ObjectList();

    SceneObject** items = nullptr;
    std::int32_t count = 0;
};

// Fills an empty list from `count` records (a count of 0 or less builds nothing).
void BuildObjectList(ObjectList& list, const ObjectRecord* records, std::int32_t count);
// Frees every object and the array; the list is empty afterwards.
void ReleaseObjectList(ObjectList& list);

void BuildSphere(Sphere& sphere, const ObjectRecord& record);
void BuildTriangle(Triangle& triangle, const ObjectRecord& record);

// Ray tests. The direction must have unit length over x, y, z. They return
// the distance t or NO_HIT; on a miss the outputs are meaningless (the sphere
// test and the early triangle rejections leave them untouched).
float IntersectSphere(const Sphere& sphere, Vec4& normalOut, Vec4& hitOut, const Vec4& origin,
                      const Vec4& direction);
float IntersectTriangle(const Triangle& triangle, Vec4& normalOut, Vec4& hitOut, const Vec4& origin,
                        const Vec4& direction);

// Nearest object of the list hit at a distance in [0, best). The outputs are
// written only when an entry is accepted; the new best is returned. Searching
// several lists in turn with one set of outputs gives the nearest over all.
float FindNearest(const ObjectList& list, float best, Vec4& normalOut, Vec4& hitOut,
                  const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction);

}  // namespace vesk
