// The path radiance estimator: one Monte-Carlo estimate of the radiance
// arriving along a ray, written once over two policies.
//
// At each hit one draw picks exactly one of reflection, refraction, emission
// or a diffuse bounce by the material's weights, so a camera ray unfolds into
// a single random path. Only diffuse bounces count towards the depth limit.
// The draw order is fixed: the choice first, then a bounce's two angles, then
// everything the child call draws.
//
// The policies, so that one text serves the reference and the accelerator,
// and the program's generator and any other source of draws:
//   Path   bool Nearest(origin, dir, Hit& out) const
//              the nearest hit in [0, MAX_HIT_DISTANCE): true and out written
//              for a hit; false and out untouched for none
//          SineCosine Polar(int draw) const, SineCosine Azimuth(int draw) const
//              PolarAngle(draw) and Azimuth(draw), to the bit
//          void Ahead(const Draws&) const
//              called before each search; a hint that changes nothing
//   Draws  int Next(): the next draw, in 0..32767
// The reference Path is ListSearch (render/trace.h); the accelerated one is
// Accelerator (accel/accelerator.h). The program's Draws is ProgramDraws
// (render/program_draws.h).
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/math/matrix_ops.h"
#include "platform/math/sine.h"
#include "platform/math/vec4.h"
#include "render/scattering.h"
#include "render/trace_constants.h"
#include "scene/objects.h"
#include "scene/scene_types.h"

namespace vesk {

// The sine and cosine of a diffuse bounce's polar angle (draw × k × π) and
// azimuth (draw × k × 2π), each from the project's own SineCosineOf
// (platform/math/sine.h), so that they are the same bits on every processor
// and C library.
SineCosine PolarAngle(int draw);
SineCosine Azimuth(int draw);

// What a search found: the object, the point on it and its normal there.
// Searches write it only when they find something, so a record made here
// (object null) still says "nothing" after a miss.
struct Hit {
    const SceneObject* object = nullptr;
    Vec4 point, normal;
};

template <class Path, class Draws>
bool Shade(Rgb& out, const Path& path, Draws& draws, const Vec4& dir, std::int32_t depth, const Vec4& normal,
           const Vec4& hit, const SceneObject* object);

// Writes the estimate into out on every return. Returns false only when the
// depth guard refused the call (depth 3 or more); out is then black.
// Always inlined, into the caller and into each of Shade's three branches
// that go on, so that a path is one function (Shade) per depth: with the
// accelerator's Nearest inlined as well, a depth pays one set of Win64
// register saves, not three (README, "Under Wine"). Speed only: the
// arithmetic is the same either way.
template <class Path, class Draws>
[[gnu::always_inline]] inline bool Estimate(Rgb& out, const Path& path, Draws& draws, const Vec4& origin,
                                            const Vec4& dir, std::int32_t depth) {
    if (depth > trace_constants::MAX_DIFFUSE_DEPTH) {
        out = {};
        return false;
    }
    path.Ahead(draws);
    Hit found;
    path.Nearest(origin, dir, found);
    return Shade(out, path, draws, dir, depth, found.normal, found.point, found.object);
}

// What the ray along dir brings back from the hit the search found (none
// when object is null): Estimate after its search, for a caller that knows
// the first hit already.
template <class Path, class Draws>
bool Shade(Rgb& out, const Path& path, Draws& draws, const Vec4& dir, std::int32_t depth, const Vec4& normal,
           const Vec4& hit, const SceneObject* object) {
    using namespace trace_constants;
    if (!object) {
        out = BACKGROUND_COLOR;
        return true;
    }

    const Material& material = object->material;
    double reflectWeight = material.reflectWeight;
    double refractWeight = material.refractWeight;
    const double diffuseWeight = material.diffuseWeight;

    const BranchChoice choice(material);
    const double x = double(draws.Next()) * UNIFORM_SCALE * choice.total;

    Rgb incoming;  // black unless a secondary ray is traced
    switch (choice.Of(x)) {
        case Branch::Reflect:
            // Off the side the normal points to, whichever side the ray came from.
            if (!Estimate(incoming, path, draws, PointAlong(hit, SURFACE_OFFSET, normal), Reflected(dir, normal),
                          depth))
                reflectWeight = 0.0;
            break;
        case Branch::Refract: {
            Refraction through;
            if (!Refract(dir, normal, hit, through) ||
                !Estimate(incoming, path, draws, through.start, Normalize3(through.direction), depth))
                refractWeight = 0.0;  // total internal reflection, or past the depth guard
            break;
        }
        case Branch::Emit:
            out = EmittedBy(material);
            return true;
        case Branch::Diffuse:
            if (depth < MAX_DIFFUSE_DEPTH) {
                const SineCosine theta = path.Polar(draws.Next());
                const SineCosine phi = path.Azimuth(draws.Next());
                double mu;
                const Vec4 bounce = BounceDirection(theta, phi, normal, mu);
                // The offset runs along the new direction, not the normal.
                Estimate(incoming, path, draws, PointAlong(hit, SURFACE_OFFSET, bounce), bounce, depth + 1);
                incoming = {float(incoming.r * double(material.color[0]) * mu * HALF_PI),
                            float(incoming.g * double(material.color[1]) * mu * HALF_PI),
                            float(incoming.b * double(material.color[2]) * mu * HALF_PI)};
            }
            break;
    }

    const double j = reflectWeight + refractWeight + diffuseWeight;
    out = {float(j * incoming.r), float(j * incoming.g), float(j * incoming.b)};
    return true;
}

}  // namespace vesk
