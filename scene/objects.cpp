/*
 * Builds spheres and triangles from scene records, frees them, and tests rays against them.
 * BuildObjectList makes one heap object per record of a known kind; with no virtual destructor,
 * that kind code steers the deletion as well as FindNearest's choice of ray test. Where values are
 * rounded to float is part of the result, because the SIMD kernels repeat the same steps to reach
 * identical answers.
 */
#include "scene/objects.h"

#include <cmath>

#include "platform/math/matrix_ops.h"

namespace vesk {
namespace {

// Differences and cross products stay in double until a value is stored.
struct D3 {
    double x, y, z;
};

// The cast makes the subtraction run in double: 16777216 - 0.5 stays 16777215.5, where float would
// round it back to 16777216.
D3 Sub(const Vec4& a, const Vec4& b) { return {double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z}; }

D3 Cross(const D3& a, const D3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// n . v, as Dot3 sums it, with v's components already in double.
double Dot(const Vec4& n, const D3& v) { return double(n.x) * v.x + double(n.y) * v.y + double(n.z) * v.z; }

Vec4 Point(const Vec3f& p) { return {p.x, p.y, p.z, 1.0f}; }

// Only objects this file made are destroyed here, so the kind is one of the two.
void DestroyObject(SceneObject* object) {
    if (object->kind == KIND_SPHERE)
        delete static_cast<Sphere*>(object);
    else if (object->kind == KIND_TRIANGLE)
        delete static_cast<Triangle*>(object);
}

}  // namespace

ObjectList::~ObjectList() { ReleaseObjectList(*this); }

void BuildSphere(Sphere& sphere, const ObjectRecord& record) {
    sphere.kind = record.kind;
    sphere.material = record.material;
    sphere.center = Point(record.center);
    sphere.radiusSquared = float(double(record.radius) * record.radius);
}

void BuildTriangle(Triangle& triangle, const ObjectRecord& record) {
    triangle.kind = record.kind;
    triangle.material = record.material;
    triangle.vertex0 = Point(record.vertex0);
    triangle.vertex1 = Point(record.vertex1);
    triangle.vertex2 = Point(record.vertex2);
    const D3 e1 = Sub(triangle.vertex1, triangle.vertex0);
    const D3 e2 = Sub(triangle.vertex2, triangle.vertex0);
    // The order e2 x e1 sets the facing side: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,-1), so
    // only rays travelling towards +z can hit.
    const D3 n = Cross(e2, e1);
    const Vec4 stored{float(n.x), float(n.y), float(n.z), 0.0f};
    triangle.normal = Normalize3(stored);
    triangle.normal.w = 0.0f;
}

void BuildObjectList(ObjectList& list, const ObjectRecord* records, std::int32_t count) {
    if (count <= 0) return;
    list.count = count;
    // The trailing () nulls every entry, so a record of unknown kind leaves a null that searching
    // and releasing skip.
    list.items = new SceneObject*[count]();
    for (std::int32_t i = 0; i < count; ++i) {
        const ObjectRecord& record = records[i];
        if (record.kind == KIND_SPHERE) {
            auto* sphere = new Sphere;
            BuildSphere(*sphere, record);
            list.items[i] = sphere;
        } else if (record.kind == KIND_TRIANGLE) {
            auto* triangle = new Triangle;
            BuildTriangle(*triangle, record);
            list.items[i] = triangle;
        }
    }
}

void ReleaseObjectList(ObjectList& list) {
    if (list.items) {
        for (std::int32_t i = 0; i < list.count; ++i) {
            if (list.items[i]) {
                DestroyObject(list.items[i]);
                list.items[i] = nullptr;
            }
        }
        delete[] list.items;
        list.items = nullptr;
    }
    list.count = 0;
}

float IntersectSphere(const Sphere& sphere, Vec4& normalOut, Vec4& hitOut, const Vec4& origin,
                      const Vec4& direction) {
    const D3 l = Sub(origin, sphere.center);
    // The unit direction removes the quadratic's leading factor, and b is half the usual middle
    // term. For a unit sphere at the origin and a ray from (0,0,-3) along +z, b = -3, ll = 9 and
    // disc = 1, giving roots 2 and 4.
    const double b = double(direction.x) * l.x + double(direction.y) * l.y + double(direction.z) * l.z;
    const double ll = l.x * l.x + l.y * l.y + l.z * l.z;
    const double disc = (b * b - ll) + sphere.radiusSquared;
    if (disc < 0.0) return NO_HIT;
    const double s = std::sqrt(disc);
    const double nearRoot = -b - s;
    const double farRoot = s - b;
    double root;
    // The sign is judged in double, since a root just below 0 could become -0 as a float and pass
    // as a hit.
    if (nearRoot >= 0.0) {
        root = nearRoot;
    } else if (farRoot < 0.0) {
        return NO_HIT;
    } else {
        root = farRoot;  // the origin is inside: where the ray leaves
    }
    const float t = float(root);
    hitOut = PointAlong(origin, t, direction);
    const Vec4 outward{float(double(hitOut.x) - sphere.center.x), float(double(hitOut.y) - sphere.center.y),
                       float(double(hitOut.z) - sphere.center.z), float(double(hitOut.w) - sphere.center.w)};
    normalOut = Normalize3(outward);
    return t;
}

float IntersectTriangle(const Triangle& triangle, Vec4& normalOut, Vec4& hitOut, const Vec4& origin,
                        const Vec4& direction) {
    const Vec4& n = triangle.normal;
    const double d = Dot3(n, direction);
    // Written as a negation so that a NaN is rejected too; a degenerate triangle's zero normal
    // gives 0 and stops here, before the division.
    if (!(d < TRIANGLE_FACING_EPSILON)) return NO_HIT;  // from behind, or along the plane
    const float t = float(Dot(n, Sub(triangle.vertex0, origin)) / d);
    if (t < 0.0f) return NO_HIT;
    hitOut = PointAlong(origin, t, direction);
    normalOut = n;
    // The edge tests read the stored hit point; 0 (on an edge or corner) is inside.
    const Vec4& p = hitOut;
    // Inside points give zero or less because the normal is e2 x e1: with corners (0,0,0),
    // (1,0,0), (0,1,0) and p = (0.25,0.25,0), this first side is -0.25.
    if (Dot(n, Cross(Sub(triangle.vertex1, triangle.vertex0), Sub(p, triangle.vertex0))) > 0.0) return NO_HIT;
    if (Dot(n, Cross(Sub(triangle.vertex2, triangle.vertex1), Sub(p, triangle.vertex1))) > 0.0) return NO_HIT;
    if (Dot(n, Cross(Sub(triangle.vertex0, triangle.vertex2), Sub(p, triangle.vertex2))) > 0.0) return NO_HIT;
    return t;
}

float FindNearest(const ObjectList& list, float best, Vec4& normalOut, Vec4& hitOut,
                  const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction) {
    // The ray tests may write their outputs for a hit that is then rejected, so they get scratch
    // copies.
    Vec4 normal, hit;
    for (std::int32_t i = 0; i < list.count; ++i) {
        const SceneObject* object = list.items[i];
        if (!object) continue;
        float t;
        if (object->kind == KIND_SPHERE)
            t = IntersectSphere(*static_cast<const Sphere*>(object), normal, hit, origin, direction);
        else if (object->kind == KIND_TRIANGLE)
            t = IntersectTriangle(*static_cast<const Triangle*>(object), normal, hit, origin, direction);
        else
            continue;
        // NO_HIT fails the first comparison; with two hits at 5, the second fails 5 < 5 and the
        // first stays.
        if (t >= 0.0f && t < best) {
            best = t;
            normalOut = normal;
            hitOut = hit;
            objectOut = object;
        }
    }
    return best;
}

}  // namespace vesk
