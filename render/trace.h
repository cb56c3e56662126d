// The path radiance estimator: one Monte-Carlo estimate of the radiance
// arriving along a ray.
//
// At each hit one generator draw picks exactly one of reflection, refraction,
// emission or a diffuse bounce by the material's weights, so a camera ray
// unfolds into a single random path. Only diffuse bounces count towards the
// depth limit. The draw order is fixed: the choice first, then a bounce's two
// angles, then everything the child call draws.
#pragma once

#include <bit>
#include <cstdint>

#include "platform/math/vec4.h"
#include "scene/objects.h"
#include "scene/scene_types.h"

namespace vesk {

namespace trace_constants {
constexpr float F(std::uint32_t bits) { return std::bit_cast<float>(bits); }
inline constexpr float MAX_HIT_DISTANCE = F(0x47C35000);   // 100000
inline constexpr float SURFACE_OFFSET = F(0x3C23D70A);     // 0.01
inline constexpr float PI = F(0x40490FDB);
inline constexpr float TWO_PI = F(0x40C90FDB);
inline constexpr float HALF_PI = F(0x3FC90FDB);
inline constexpr float ENTER_RATIO = F(0x3F2AAAAB);        // 2/3
inline constexpr float ENTER_RATIO_NEG = F(0xBF2AAAAB);    // -2/3
inline constexpr float ENTER_RATIO_SQ = F(0x3EE38E39);     // 4/9
inline constexpr float LEAVE_RATIO = F(0x3FC00000);        // 1.5
inline constexpr float LEAVE_RATIO_SQ = F(0x40100000);     // 2.25
inline constexpr float UNIFORM_SCALE = F(0x38000100);      // just below 1/32767
inline constexpr int MAX_DIFFUSE_DEPTH = 2;
}  // namespace trace_constants

using trace_constants::SURFACE_OFFSET;

// The nearest-hit search Trace runs over each list: FindNearestFast unless
// set otherwise. FindNearest (the straightforward search) gives the same
// picture; benchmarks set it to compare, tests to record the rays of real
// paths. nullptr restores the fast search.
using NearestSearch = float (*)(const ObjectList& list, float best, Vec4& normalOut, Vec4& hitOut,
                                const SceneObject*& objectOut, const Vec4& origin, const Vec4& direction);
void SetNearestSearch(NearestSearch search);

// The sine and cosine of a diffuse bounce's polar angle (draw × k × π) and
// azimuth (draw × k × 2π), correctly rounded by the project's own sine and
// cosine (platform/math/sine.h), so that they are the same bits on every
// processor and C library; the estimator reads them from tables built once
// with SinCosOf.
struct SinCos {
    double sin, cos;
};
SinCos SinCosOf(double angle);
SinCos PolarAngle(int draw);
SinCos Azimuth(int draw);

// Writes the estimate into out on every return. Returns false only when the
// depth guard refused the call (depth 3 or more); out is then black.
bool Trace(Rgb& out, const Vec4& origin, const Vec4& dir, std::int32_t depth);

// Trace at depth 0 for a camera ray, in two steps, so that a pixel whose
// every ray misses need not make its ray. BeginEyePath looks up the scene a
// camera path is searched in and returns a number naming it (0 when there is
// none to name, and with any search but the fast one); ContinueEyePath then
// traces. With the fast search the first hit of each direction from the eye
// is remembered (FindNearestInPackingRemembered, which hint is handed to),
// since the camera's directions repeat from pass to pass.
std::uint64_t BeginEyePath();
bool ContinueEyePath(Rgb& out, const Vec4& origin, const Vec4& dir, std::uint32_t hint);

// For a caller that keeps camera rays' first hits, after BeginEyePath: the
// first hit of the ray from origin along dir in the scene of the path (null
// for none; normal and hit are then left as they are), and the rest of a
// camera path from such a hit, as ContinueEyePath would trace it.
const SceneObject* EyeRayFirstHit(const Vec4& origin, const Vec4& dir, Vec4& normal, Vec4& hit);
bool ShadeEyeHit(Rgb& out, const Vec4& dir, const Vec4& normal, const Vec4& hit, const SceneObject* object);

// True when a search other than the fast one is set: the renderer then runs
// the straightforward code throughout, the reference for tests and benchmarks.
bool UsesStraightforwardPath();

}  // namespace vesk
