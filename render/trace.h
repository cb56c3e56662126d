// The reference estimate of a ray (Trace) and of a camera ray (TracePixel):
// the estimator (render/estimator.h) over the straightforward search of the
// program-wide scene's lists and each bounce's sine and cosine computed
// afresh by the project's own routine (platform/math/sine.h), drawing from
// the program-wide generator. This is the behaviour; the accelerator (accel/)
// gives the same bits faster.
#pragma once

#include <cstdint>

#include "platform/math/vec4.h"
#include "render/estimator.h"
#include "render/trace_constants.h"
#include "scene/objects.h"
#include "scene/scene.h"

namespace vesk {

// A search of one list with FindNearest's contract.
using NearestSearch = float (*)(const ObjectList& list, float best, Vec4& normalOut, Vec4& hitOut,
                                const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction);

// The reference Path policy: Search over the scene's lists in their order,
// each handing its best to the next, so a tie goes to the earlier list.
// Tests and benchmarks pass a search of their own to see every ray.
template <NearestSearch Search = FindNearest>
struct ListSearch {
    const Scene& scene;

    bool Nearest(const Vec4& origin, const Vec4& dir, Hit& out) const {
        const SceneObject* object = nullptr;  // not out.object: that may hold a caller's earlier hit
        float best = trace_constants::MAX_HIT_DISTANCE;
        for (const ObjectList* list : scene.SearchOrder())
            best = Search(*list, best, out.normal, out.point, object, origin, dir);
        if (object) out.object = object;
        return object != nullptr;
    }
    SineCosine Polar(int draw) const { return PolarAngle(draw); }
    SineCosine Azimuth(int draw) const { return vesk::Azimuth(draw); }
    template <class Draws>
    void Ahead(const Draws&) const {}
};

// Writes the estimate into out on every return. Returns false only when the
// depth guard refused the call (depth 3 or more); out is then black.
bool Trace(Rgb& out, const Vec4& origin, const Vec4& dir, std::int32_t depth);

// One radiance sample along the primary ray through image point (u, v) of
// the program-wide camera (PrimaryRay, render/camera.h).
Rgb* TracePixel(Rgb* result, float u, float v);

}  // namespace vesk
