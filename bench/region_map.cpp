// Which part of the scene each pixel shows, for telling where an estimator's
// error lies (bench/estimator_efficiency.py --regions): the caustic (the floor
// and the blue wall where the line to the light's centre passes through the
// glass sphere: the glass's shadow, lit only through it), the ceiling (which
// never sees the light), the spheres seen directly, the light, the background
// (the camera sees past the box's edges; no error there) and the walls
// (everything else). A pixel is labelled by what the camera ray through its
// centre meets first, found by the accelerator's first hit as the estimators
// find it; every surface is recognised from the scene's own objects, so the
// map follows the scene if it moves.
//
// Writes a binary PGM, rows top to bottom as the PNG has them (the image's
// row 0 first), one grey level per region, the legend in its header comments
// ("# region GREY NAME", which the script reads) and on standard output.
//
//   region_map FILE.pgm
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "accel/accelerator.h"
#include "render/image.h"
#include "startup/built_scene.h"

namespace {

using namespace vesk;

enum Region { BACKGROUND, WALLS, CEILING, CAUSTIC, SPHERES, LIGHT, REGION_COUNT };
constexpr const char* NAMES[REGION_COUNT] = {"background", "walls", "ceiling", "caustic", "spheres", "light"};
// Far apart, so that the map can be looked at as a picture too.
constexpr unsigned char GREYS[REGION_COUNT] = {0, 48, 96, 144, 200, 255};

bool Emits(const SceneObject& object) { return object.material.emitWeight > 0.0f; }
bool Level(const Triangle& t) { return t.vertex0.y == t.vertex1.y && t.vertex0.y == t.vertex2.y; }

// The surfaces the regions are made of, from the accelerator's copies of the
// objects (the pointers its searches return).
struct Surfaces {
    double floorY = std::numeric_limits<double>::infinity(), ceilingY = -std::numeric_limits<double>::infinity();
    double blueWallX = std::numeric_limits<double>::infinity();  // the room's lowest x: its wall there
    double lightX = 0, lightY = 0, lightZ = 0;                    // the light's centre
    const Sphere* glass = nullptr;
    std::string problem;

    explicit Surfaces(const Accelerator& accelerator) {
        double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, z0 = x0, z1 = -x0;
        bool lit = false;
        for (const Triangle& t : accelerator.Triangles()) {
            for (const Vec4* v : {&t.vertex0, &t.vertex1, &t.vertex2}) blueWallX = std::min(blueWallX, double(v->x));
            if (Emits(t)) {
                // As the light estimator takes it: the bounding rectangle of the
                // emitting triangles, at their height.
                for (const Vec4* v : {&t.vertex0, &t.vertex1, &t.vertex2}) {
                    x0 = std::min(x0, double(v->x)), x1 = std::max(x1, double(v->x));
                    z0 = std::min(z0, double(v->z)), z1 = std::max(z1, double(v->z));
                }
                lightY = t.vertex0.y, lit = true;
            } else if (Level(t)) {
                floorY = std::min(floorY, double(t.vertex0.y));
                ceilingY = std::max(ceilingY, double(t.vertex0.y));
            }
        }
        lightX = (x0 + x1) / 2, lightZ = (z0 + z1) / 2;
        for (const Sphere& s : accelerator.Spheres())
            if (s.material.refractWeight > 0) glass = glass ? glass : &s;
        if (!lit) problem = "the scene has no light";
        else if (!glass) problem = "the scene has no glass sphere";
        else if (!(floorY < ceilingY)) problem = "the scene has no level floor and ceiling";
    }

    bool OnFloor(const Triangle& t) const { return Level(t) && t.vertex0.y == floorY; }
    bool OnCeiling(const Triangle& t) const { return Level(t) && t.vertex0.y == ceilingY; }
    bool OnBlueWall(const Triangle& t) const {
        return t.vertex0.x == blueWallX && t.vertex1.x == blueWallX && t.vertex2.x == blueWallX;
    }

    // Whether the segment from p to the light's centre meets the glass ball.
    bool BehindGlass(const Vec4& p) const {
        const double dx = lightX - p.x, dy = lightY - p.y, dz = lightZ - p.z;
        const double cx = glass->center.x - p.x, cy = glass->center.y - p.y, cz = glass->center.z - p.z;
        const double along = std::clamp((dx * cx + dy * cy + dz * cz) / (dx * dx + dy * dy + dz * dz), 0.0, 1.0);
        const double ex = cx - along * dx, ey = cy - along * dy, ez = cz - along * dz;
        return ex * ex + ey * ey + ez * ez < glass->radiusSquared;
    }

    Region Of(const Accelerator::CameraHit& hit) const {
        if (!hit.object) return BACKGROUND;  // past the box's edges: the same colour in every pass
        if (hit.object->kind == KIND_SPHERE) return SPHERES;
        if (Emits(*hit.object)) return LIGHT;
        const auto& t = *static_cast<const Triangle*>(hit.object);
        if (OnCeiling(t)) return CEILING;
        if ((OnFloor(t) || OnBlueWall(t)) && BehindGlass(hit.point)) return CAUSTIC;
        return WALLS;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: region_map FILE.pgm\n");
        return 2;
    }
    const std::string path = argv[1];
    const BuiltScene scene;
    const Accelerator& accelerator = scene.GetAccelerator();
    const Surfaces surfaces(accelerator);
    if (!surfaces.problem.empty()) {
        std::fprintf(stderr, "region_map: %s\n", surfaces.problem.c_str());
        return 1;
    }

    Accelerator::ThreadState state;
    std::vector<unsigned char> grey(std::size_t(IMAGE_SIZE) * IMAGE_SIZE);
    int counts[REGION_COUNT] = {};
    for (int row = 0; row < IMAGE_SIZE; ++row) {
        for (int column = 0; column < IMAGE_SIZE; ++column) {
            // The pixel's centre, where the estimators' jitter is one half.
            const float v = float((0.5 + row) * PIXEL_STEP), u = float((0.5 + column) * PIXEL_STEP);
            const Region region = surfaces.Of(accelerator.FirstHit(state, u, v));
            grey[std::size_t(row) * IMAGE_SIZE + column] = GREYS[region];
            ++counts[region];
        }
    }

    // Written beside and renamed over, so that a failed run leaves an old map as it was.
    const std::string temporary = path + ".partial";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    bool written = file != nullptr;
    if (written) {
        std::string header = "P5\n";
        for (int r = 0; r < REGION_COUNT; ++r)
            header += "# region " + std::to_string(GREYS[r]) + " " + NAMES[r] + "\n";
        header += std::to_string(IMAGE_SIZE) + " " + std::to_string(IMAGE_SIZE) + "\n255\n";
        written = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
                  std::fwrite(grey.data(), 1, grey.size(), file) == grey.size();
        written = std::fclose(file) == 0 && written;
    }
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int cause = errno;
        std::remove(temporary.c_str());
        std::fprintf(stderr, "region_map: cannot write %s: %s\n", path.c_str(), std::strerror(cause));
        return 1;
    }
    std::printf("%-10s %5s %7s %6s\n", "region", "grey", "pixels", "share");
    for (int r = 0; r < REGION_COUNT; ++r)
        std::printf("%-10s %5d %7d %5.1f%%\n", NAMES[r], GREYS[r], counts[r],
                    100.0 * counts[r] / (IMAGE_SIZE * IMAGE_SIZE));
    return 0;
}
