// The records the built-in scene is written in.
#pragma once

#include <cstdint>

#include "platform/math/vec4.h"

namespace vesk {

// A radiance or colour triple; r, g, b in that order everywhere.
struct Rgb {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

using ObjectKind = std::int32_t;
inline constexpr ObjectKind KIND_SPHERE = 0;
inline constexpr ObjectKind KIND_TRIANGLE = 1;

// The weights are relative odds of the four events, not normalised.
struct Material {
    float color[4] = {};  // r, g, b; the fourth is never read
    float reflectWeight = 0.0f;
    float refractWeight = 0.0f;
    float diffuseWeight = 0.0f;
    float emitWeight = 0.0f;
};

// One entry of a scene table; fields of the other kind are zero.
struct ObjectRecord {
    ObjectKind kind = KIND_SPHERE;
    Material material;
    Vec3f vertex0, vertex1, vertex2;  // corner order fixes the side a triangle faces
    Vec3f center;
    float radius = 0.0f;
};

// What a ray that meets nothing brings back.
inline constexpr Rgb BACKGROUND_COLOR{0.25f, 0.4f, 0.5f};

}  // namespace vesk
