/*
 * Decides whether a camera can be served by a grid of precomputed rays and, if so, traces them
 * all. Make checks the matrix, NearFloats lists the near-plane floats each pixel column and row
 * can produce, and Fill traces one ray for each pair of them and then marks the pixels that see
 * nothing. The order matters: NearFloats holds only for a matrix that passed the check, and Fill
 * sizes the grid from the runs. Any failure gives a null grid, and callers then trace their rays.
 */
#include "accel/eye_grid.h"

#include <new>

#include "accel/scene_copy.h"
#include "render/trace_constants.h"

namespace vesk {

// The floats near-plane coordinate `lane` (0: x, 1: y) takes for image
// points in [cell / CELLS, (cell + 1) / CELLS); false when too many.
bool EyeGrid::NearFloats(const RayBasis& basis, int lane, int cell, FloatRun& run) {
    const float first = float(cell) / float(CELLS);
    // Cell 3 runs from 3 / CELLS to the float just below 4 / CELLS; the last cell includes 1.0, as
    // CellIndex does.
    const float last = cell == CELLS - 1 ? 1.0f : std::nextafter(float(cell + 1) / float(CELLS), 0.0f);
    float ends[2];
    for (int e = 0; e < 2; ++e) {
        const float coordinate = ImageCoordinate(e == 0 ? first : last);
        const NearPlanePoint p = NearPoint(basis, lane == 0 ? coordinate : 0.0f, lane == 1 ? coordinate : 0.0f);
        ends[e] = lane == 0 ? NearX(p) : NearY(p);
    }
    // ImageCoordinate falls as its argument rises and the matrix may flip the sign again, so
    // either end can be the lower.
    run.first = std::min(ends[0], ends[1]);
    const float high = std::max(ends[0], ends[1]);
    run.count = 0;
    for (float f = run.first; f <= high; f = std::nextafter(f, HUGE_VALF))
        if (++run.count > MOST_FLOATS) return false;
    return true;
}

std::unique_ptr<EyeGrid> EyeGrid::Make(const RayBasis& basis, const Packing& packing) {
    // Row 2 is multiplied by zero, but an infinity there would still make a NaN. Row 3 must be
    // nonzero so that adding it hides the sign of the zero products, which varies with x and y.
    const auto& m = basis.rows;
    bool separable = m[0][1] == 0.0 && m[0][2] == 0.0 && m[0][3] == 0.0 && m[1][0] == 0.0 && m[1][2] == 0.0 &&
                     m[1][3] == 0.0 && std::isfinite(m[0][0]) && std::isfinite(m[1][1]);
    for (int j = 0; j < 4; ++j)
        separable = separable && std::isfinite(m[2][j]) && std::isfinite(m[3][j]) && m[3][j] != 0.0;
    if (!separable) return nullptr;
    std::unique_ptr<EyeGrid> grid(new (std::nothrow) EyeGrid);
    if (!grid) return nullptr;
    for (int cell = 0; cell < CELLS; ++cell)
        if (!NearFloats(basis, 0, cell, grid->xs_[cell]) || !NearFloats(basis, 1, cell, grid->ys_[cell]))
            return nullptr;
    if (!grid->Fill(basis, packing)) return nullptr;
    return grid;
}

// Makes every cell of the grid, which spans every pixel's floats, and finds
// the pixels whose every combination of floats misses.
bool EyeGrid::Fill(const RayBasis& basis, const Packing& packing) {
    // Runs may overlap or descend across the image, hence the minimum and maximum. Keys 100 to 102
    // and 103 to 104 give first 100 and count 5.
    auto span = [](const FloatRun (&runs)[CELLS], std::uint32_t& first, std::uint32_t& count) {
        std::uint32_t low = ~0u, high = 0;
        for (const FloatRun& f : runs) {
            low = std::min(low, Key(f.first));
            high = std::max(high, Key(f.first) + std::uint32_t(f.count) - 1);
        }
        first = low;
        count = high - low + 1;
    };
    span(xs_, keyX_, columns_);
    span(ys_, keyY_, rows_);
    ahead_ = Key(xs_[CELLS - 1].first) >= Key(xs_[0].first) ? 4 : -4;  // grid columns per few pixels
    // Widened before multiplying, so that a huge grid is refused rather than wrapping to a small
    // size.
    const std::size_t size = std::size_t(columns_) * rows_;
    if (size > MOST_GRID_CELLS) return false;
    cells_.reset(new (std::nothrow) Cell[size]());
    if (!cells_) return false;
    cellCount_ = size;

    // Every point has the z and w of (0, 0), as the matrix is separable.
    NearPlanePoint p = NearPoint(basis, 0.0f, 0.0f);
    LastReciprocal last;
    // Undoes Key: 1.0f has bits 0x3F800000 and key 0xBF800000, and clearing the top bit restores
    // it. A key with the top bit clear came from a negative float, whose bits were all inverted.
    auto floatOf = [](std::uint32_t key) {
        return std::bit_cast<float>(key & 0x80000000u ? key & 0x7FFFFFFFu : ~key);
    };
    for (std::uint32_t iy = 0; iy < rows_; ++iy) {
        for (std::uint32_t ix = 0; ix < columns_; ++ix) {
            p.xy = Sse2::Of(floatOf(keyX_ + ix), floatOf(keyY_ + iy));
            Cell& cell = cells_[std::size_t(iy) * columns_ + ix];
            DirectionThrough(basis, p, last, cell.direction);
            // Search writes the object only on a hit, so null here is what marks a miss for the
            // pass below.
            cell.object = nullptr;
            Search(packing, trace_constants::MAX_HIT_DISTANCE, cell.normal, cell.hit, cell.object, basis.origin,
                   cell.direction);
        }
    }

    for (int row = 0; row < CELLS; ++row) {
        for (int column = 0; column < CELLS; ++column) {
            // Keys made relative to the grid's first ones are cell indices. The loops stop at the
            // first hit, since one is enough to keep the pixel from being plain background.
            const std::size_t x0 = Key(xs_[column].first) - keyX_, y0 = Key(ys_[row].first) - keyY_;
            bool misses = true;
            for (int j = 0; misses && j < ys_[row].count; ++j)
                for (int i = 0; misses && i < xs_[column].count; ++i)
                    misses = !cells_[(y0 + j) * columns_ + x0 + i].object;
            misses_[row * CELLS + column] = misses;
        }
    }
    return true;
}

}  // namespace vesk
