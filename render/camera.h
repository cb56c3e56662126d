// The pinhole camera and its primary rays.
//
// Rays are built on the near plane by mapping an image point back through the
// inverse view-projection. The near plane is 0.01 in front of an eye whose
// coordinates are in the hundreds, so with 32-bit storage the directions are
// coarsely quantised (about 270 distinct values across the image); that is
// part of the picture and is kept.
#pragma once

#include "platform/math/vec4.h"
#include "scene/scene_types.h"

namespace vesk {

struct Camera {
    Matrix4 view;
    Matrix4 projection;
    Matrix4 viewProjection;
    Matrix4 inverseViewProjection;
    Matrix4 inverseView;
    Vec3f eye;
    Vec3f at;
    Vec3f up;
    float fovY = 0.0f;
    float aspect = 0.0f;
    float zNear = 0.0f;
    float zFar = 0.0f;
};

inline Camera gCamera;

// Stores the built-in eye, target, up, field of view, aspect and clip planes.
void SetBuiltinCamera(Camera& camera);

// Recomputes the five matrices from the parameters.
void UpdateCamera(Camera& camera);

// The ray through image point (u, v): u = 0 is the left edge, v = 0 the top.
// The picture is mirrored left to right against the left-handed view (u = 0
// looks toward +x).
void PrimaryRay(const Camera& camera, float u, float v, Vec4& origin, Vec4& direction);

}  // namespace vesk
