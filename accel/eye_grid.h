// The grid of camera rays, and the pixels from which no camera ray can hit
// anything, for a camera looking along an axis; both made in full when the
// grid is made, and only read afterwards.
//
// Where the camera's matrix takes image x to near-plane x alone, y to y
// alone, and z and w to constants (as the built-in camera's does), a ray
// through a pixel has its near-plane x among the floats from that of the
// pixel's left edge to that of its right edge (every step from u to it
// rounds monotonically), its y likewise, and the fixed z and w. There are
// only a few such floats, as the near plane lies so close to the eye, and a
// ray is a function of its point: so the ray of each point of the grid of
// those floats (a few hundred each way) and its first hit are made once, and
// a pixel's ray costs its point and a lookup. A pixel all of whose points'
// rays miss gives the background whatever its jitter, without a ray.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "accel/camera_rays.h"
#include "render/image.h"
#include "scene/objects.h"

namespace vesk {

struct Packing;

class EyeGrid {
public:
    // Null for a camera the grid does not serve (not looking along an axis,
    // too many floats a pixel, too large a grid, or no memory for it).
    static std::unique_ptr<EyeGrid> Make(const RayBasis& basis, const Packing& packing);

    // A ray through a near-plane point, and its first hit.
    struct alignas(64) Cell {
        Vec4 direction, normal, hit;
        const SceneObject* object;
    };

    bool EveryRayMisses(float u, float v) const {
        return InImage(u, v) && misses_[CellIndex(v) * CELLS + CellIndex(u)];
    }

    // The cell of the ray through (u, v); null outside the image.
    const Cell* CellOf(const RayBasis& basis, float u, float v) const {
        if (!InImage(u, v)) return nullptr;
        const NearPlanePoint p = NearPoint(basis, ImageCoordinate(u), ImageCoordinate(v));
        const Cell* cell = GridCell(p);
        if (!cell) return nullptr;
        // The cells of the pixels after this one lie a few grid columns on, in
        // any of this pixel row's grid rows; which of them a jittered ray
        // takes is a toss, too irregular for the processor to fetch ahead.
        const std::ptrdiff_t at = cell - cells_.get(), row = Key(NearY(p)) - keyY_;
        const FloatRun& ys = ys_[CellIndex(v)];
        for (int j = 0; j < ys.count; ++j) {
            const std::ptrdiff_t otherRow = std::ptrdiff_t(Key(ys.first) + std::uint32_t(j) - keyY_);
            const std::size_t ahead = std::size_t(at + (otherRow - row) * std::ptrdiff_t(columns_) + ahead_);
            if (ahead < cellCount_) __builtin_prefetch(&cells_[ahead]);
        }
        return cell;
    }

private:
    static constexpr int CELLS = IMAGE_SIZE;
    static constexpr int MOST_FLOATS = 8;  // per coordinate; a camera needing more has no grid
    static constexpr std::uint32_t MOST_GRID_CELLS = 1u << 18;  // 16 MB

    // The image is [0, 1] each way: a jittered point of the last pixel may
    // round up to 1. Its cells are [i / CELLS, (i + 1) / CELLS), the last one
    // closed; a * CELLS is exact, so a point's cell is found without error.
    static bool InImage(float u, float v) { return u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f; }
    static int CellIndex(float a) { return std::min(int(a * float(CELLS)), CELLS - 1); }

    // Consecutive floats have consecutive keys.
    static std::uint32_t Key(float f) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
        return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
    }

    // The grid's cell for near-plane point p; null outside the grid.
    const Cell* GridCell(const NearPlanePoint& p) const {
        const std::uint32_t ix = Key(NearX(p)) - keyX_;
        const std::uint32_t iy = Key(NearY(p)) - keyY_;
        return ix < columns_ && iy < rows_ ? &cells_[std::size_t(iy) * columns_ + ix] : nullptr;
    }

    // Consecutive floats, count of them from first up: those a near-plane
    // coordinate takes in a cell.
    struct FloatRun {
        float first = 0.0f;
        int count = 0;
    };
    static bool NearFloats(const RayBasis& basis, int lane, int cell, FloatRun& run);
    bool Fill(const RayBasis& basis, const Packing& packing);

    FloatRun xs_[CELLS], ys_[CELLS];  // per column, per row
    bool misses_[CELLS * CELLS] = {};
    std::uint32_t keyX_ = 0, keyY_ = 0, columns_ = 0, rows_ = 0;  // the grid's first keys and size
    std::ptrdiff_t ahead_ = 0;
    std::unique_ptr<Cell[]> cells_;
    std::size_t cellCount_ = 0;
};

}  // namespace vesk
