/*
 * Derives the camera's matrices from its parameters and maps image points back through them to
 * rays. Parameters come first, then UpdateCamera, then PrimaryRay. Rays read just the two
 * inverses, so a changed parameter has no effect on them until UpdateCamera runs again.
 */
#include "render/camera.h"

#include <bit>
#include <cstdint>

#include "platform/math/matrix_ops.h"

namespace vesk {

void SetBuiltinCamera(Camera& camera) {
    camera.eye = {278.0f, 273.0f, -800.0f};
    camera.at = {278.0f, 273.0f, 0.0f};
    camera.up = {0.0f, 1.0f, 0.0f};
    camera.fovY = std::bit_cast<float>(std::uint32_t{0x3F490FDB});  // pi/4
    camera.aspect = 1.0f;
    camera.zNear = 0.01f;
    camera.zFar = 100.0f;
}

void UpdateCamera(Camera& camera) {
    MatrixLookAtLH(camera.view, camera.eye, camera.at, camera.up);
    MatrixPerspectiveFovLH(camera.projection, camera.fovY, camera.aspect, camera.zNear, camera.zFar);
    MatrixMultiply(camera.viewProjection, camera.view, camera.projection);
    MatrixInverse(camera.inverseView, camera.view);
    MatrixInverse(camera.inverseViewProjection, camera.viewProjection);
}

void PrimaryRay(const Camera& camera, float u, float v, Vec4& origin, Vec4& direction) {
    // u = 0 gives x = 1 and u = 1 gives -1; v = 0 gives y = 1.
    const float x = float(1.0 - 2.0 * u);
    const float y = float(1.0 - 2.0 * v);
    origin = Transform({0.0f, 0.0f, 0.0f, 1.0f}, camera.inverseView);
    // Depth 0 is the near plane; dividing by w below brings p.w to about 1, so that p - origin has
    // w about 0.
    Vec4 p = Transform({x, y, 0.0f, 1.0f}, camera.inverseViewProjection);
    const double s = 1.0 / p.w;
    p = {float(p.x * s), float(p.y * s), float(p.z * s), float(p.w * s)};
    const Vec4 d{float(double(p.x) - origin.x), float(double(p.y) - origin.y), float(double(p.z) - origin.z),
                 float(double(p.w) - origin.w)};
    direction = Normalize4(d);
}

}  // namespace vesk
