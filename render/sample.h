// One sample of one pixel, the unit every renderer of the picture takes: the
// pixel's jitter draws first (the row's, then the column's), then its path.
// This is the reference form, over any camera, Path and Draws (see
// render/estimator.h); Accelerator::SamplePixel (accel/accelerator.h) gives
// the same bits faster.
#pragma once

#include <cstdint>

#include "render/camera.h"
#include "render/estimator.h"
#include "render/image.h"
#include "render/trace_constants.h"

namespace vesk {

// Image point (u, v) of a jittered sample of pixel (row, column).
template <class Draws>
void JitteredPoint(std::int32_t row, std::int32_t column, Draws& draws, float& u, float& v) {
    const int rowDraw = draws.Next();  // the row's draw comes first
    const int columnDraw = draws.Next();
    const double k = trace_constants::UNIFORM_SCALE;
    // k keeps a draw's share of the pixel below 1 in double (the largest
    // draw gives 1 - 2^-30); the float stored may still round up onto the
    // pixel's far edge, which the camera takes as any other point.
    v = float((rowDraw * k + row) * PIXEL_STEP);
    u = float((columnDraw * k + column) * PIXEL_STEP);
}

// The sample of pixel (row, column) of the camera's picture with these draws.
template <class Path, class Draws>
Rgb SamplePixel(const Camera& camera, const Path& path, std::int32_t row, std::int32_t column, Draws& draws) {
    float u, v;
    JitteredPoint(row, column, draws, u, v);
    Vec4 origin, direction;
    PrimaryRay(camera, u, v, origin, direction);
    Rgb sample;
    Estimate(sample, path, draws, origin, direction, 0);
    return sample;
}

}  // namespace vesk
