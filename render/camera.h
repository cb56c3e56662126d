// The pinhole camera and its primary rays.
//
// Rays are built on the near plane by mapping an image point back through the
// inverse view-projection. The near plane is 0.01 in front of an eye whose
// coordinates are in the hundreds, so with 32-bit storage the directions are
// coarsely quantised (about 270 distinct values across the image); that is
// part of the picture and is kept.
#pragma once

#include <cstdint>

#include "platform/math/vec4.h"
#include "render/trace.h"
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

// One radiance sample along the ray through image point (u, v) of the
// program-wide camera: u = 0 is the left edge, v = 0 the top. The picture is
// mirrored left to right against the left-handed view (u = 0 looks toward +x).
Rgb* TracePixel(Rgb* result, float u, float v);
inline Rgb* TracePixel(Rgb* result, float u, float v, ProgramDraws&) { return TracePixel(result, u, v); }
// The same with the caller's draws, through the straightforward code.
Rgb* TracePixel(Rgb* result, float u, float v, DrawBlock& draws);

// One sample of pixel (row, column), the unit of a pass: the row's jitter
// draw, the column's, then the path through the jittered point.
template <class Draws>
Rgb SamplePixel(std::int32_t row, std::int32_t column, Draws& draws) {
    const int rowDraw = draws.Next();  // the row's draw comes first
    const int columnDraw = draws.Next();
    const double k = trace_constants::UNIFORM_SCALE;
    const float v = float((rowDraw * k + row) * 0.00390625);
    const float u = float((columnDraw * k + column) * 0.00390625);
    Rgb sample;
    TracePixel(&sample, u, v, draws);
    return sample;
}

// The primary ray TracePixel traces, for tests and benchmarks.
void PrimaryRay(const Camera& camera, float u, float v, Vec4& origin, Vec4& direction);

// PrimaryRay bit for bit, with what every ray of the camera shares made
// once (the eye, the matrix widened to double) and two lanes per operation.
void PrimaryRayFast(const Camera& camera, float u, float v, Vec4& origin, Vec4& direction);

}  // namespace vesk
