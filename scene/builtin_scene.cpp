/*
 * Lays the scene out as four constant tables, whose rows are built at compile time by Tri and Ball
 * from a shared set of materials. The header fixes each table's length, so a row and its count
 * must change together: one row too many fails to compile, but one too few compiles and leaves a
 * blank record at the end.
 */
#include "scene/builtin_scene.h"

namespace vesk {
namespace {

constexpr Material LIGHT{{100.0f, 90.0f, 50.0f, 0.0f}, 0.0f, 0.0f, 0.0f, 1.0f};
constexpr Material WHITE{{0.7f, 0.7f, 0.7f, 0.0f}, 0.0f, 0.0f, 1.0f, 0.0f};
constexpr Material RED{{0.7f, 0.15f, 0.15f, 0.0f}, 0.0f, 0.0f, 1.0f, 0.0f};
constexpr Material BLUE{{0.15f, 0.15f, 0.7f, 0.0f}, 0.0f, 0.0f, 1.0f, 0.0f};
constexpr Material GLASS{{0.1f, 0.1f, 0.1f, 0.0f}, 0.2f, 0.8f, 0.0f, 0.0f};
constexpr Material MIRROR{{0.05f, 0.05f, 0.05f, 0.0f}, 0.8f, 0.0f, 0.2f, 0.0f};

// Fields are filled by position; the centre and radius stay zero for a triangle.
constexpr ObjectRecord Tri(const Material& m, Vec3f v0, Vec3f v1, Vec3f v2) {
    return {KIND_TRIANGLE, m, v0, v1, v2, {}, 0.0f};
}

constexpr ObjectRecord Ball(const Material& m, Vec3f center, float radius) {
    return {KIND_SPHERE, m, {}, {}, {}, center, radius};
}

}  // namespace

// The light plane y = 548.799 lies 0.0009765625 under the ceiling plane,
// so a ray rising through the light always meets the light first.
const ObjectRecord ROOM_RECORDS[ROOM_RECORD_COUNT] = {
    Tri(LIGHT, {213, 548.799f, 227}, {213, 548.799f, 332}, {343, 548.799f, 227}),
    Tri(LIGHT, {343, 548.799f, 227}, {213, 548.799f, 332}, {343, 548.799f, 332}),
    Tri(RED, {552.8f, 0, 0}, {556, 548.8f, 0}, {549.6f, 0, 559.2f}),
    Tri(RED, {549.6f, 0, 559.2f}, {556, 548.8f, 0}, {556, 548.8f, 559.2f}),
    Tri(BLUE, {0, 0, 0}, {0, 0, 559.2f}, {0, 548.8f, 0}),
    Tri(BLUE, {0, 548.8f, 0}, {0, 0, 559.2f}, {0, 548.8f, 559.2f}),
    Tri(WHITE, {0, 0, 559.2f}, {549.6f, 0, 559.2f}, {0, 548.8f, 559.2f}),
    Tri(WHITE, {0, 548.8f, 559.2f}, {549.6f, 0, 559.2f}, {556, 548.8f, 559.2f}),
    Tri(WHITE, {0, 548.8f, 0}, {0, 548.8f, 559.2f}, {556, 548.8f, 0}),
    Tri(WHITE, {0, 548.8f, 559.2f}, {556, 548.8f, 559.2f}, {556, 548.8f, 0}),
    Tri(WHITE, {0, 0, 0}, {552.8f, 0, 0}, {0, 0, 559.2f}),
    Tri(WHITE, {0, 0, 559.2f}, {552.8f, 0, 0}, {549.6f, 0, 559.2f}),
    Tri(WHITE, {0, 0, 0}, {0, 548.8f, 0}, {549.6f, 0, 0}),
    Tri(WHITE, {0, 548.8f, 0}, {556, 548.8f, 0}, {549.6f, 0, 0}),
};

// Five faces of two triangles each: the underside is left out, as it would lie on the floor at y =
// 0. Vertex order matters: (v1 - v0) x (v2 - v0) points into the block in every row, and swapping
// two vertices would reverse it.
const ObjectRecord TALL_BLOCK_RECORDS[TALL_BLOCK_RECORD_COUNT] = {
    Tri(WHITE, {423, 330, 247}, {314, 330, 456}, {265, 330, 296}),
    Tri(WHITE, {423, 330, 247}, {472, 330, 406}, {314, 330, 456}),
    Tri(WHITE, {423, 0, 247}, {472, 0, 406}, {423, 330, 247}),
    Tri(WHITE, {423, 330, 247}, {472, 0, 406}, {472, 330, 406}),
    Tri(WHITE, {314, 0, 456}, {314, 330, 456}, {472, 0, 406}),
    Tri(WHITE, {314, 330, 456}, {472, 330, 406}, {472, 0, 406}),
    Tri(WHITE, {314, 0, 456}, {265, 0, 296}, {265, 330, 296}),
    Tri(WHITE, {314, 0, 456}, {265, 330, 296}, {314, 330, 456}),
    Tri(WHITE, {265, 0, 296}, {423, 0, 247}, {265, 330, 296}),
    Tri(WHITE, {265, 330, 296}, {423, 0, 247}, {423, 330, 247}),
};

// The centre's height equals the radius, so the sphere just touches the floor.
const ObjectRecord GLASS_SPHERE_RECORDS[GLASS_SPHERE_RECORD_COUNT] = {
    Ball(GLASS, {125.5f, 100, 169}, 100),
};

// Its lowest point, 430 - 100 = 330, is the height of the block's top.
const ObjectRecord MIRROR_SPHERE_RECORDS[MIRROR_SPHERE_RECORD_COUNT] = {
    Ball(MIRROR, {368.5f, 430, 351}, 100),
};

}  // namespace vesk
