#include "render/trace.h"

#include <cmath>

#include "platform/math/matrix_ops.h"
#include "platform/math/sine.h"
#include "platform/random.h"
#include "scene/fast_nearest.h"
#include "scene/scene.h"

namespace vesk {

using namespace trace_constants;

namespace {

Vec4 Offset(const Vec4& p, double distance, const Vec4& along) {
    return {float(p.x + distance * along.x), float(p.y + distance * along.y), float(p.z + distance * along.z),
            float(p.w + distance * along.w)};
}

NearestSearch gSearch = FindNearestFast;

// Every diffuse angle is a draw times a constant, so there are only 32,768 of
// each; their sines and cosines come from the very same library calls on the
// very same doubles, made once instead of twice per bounce.
struct AngleTables {
    SinCos polar[RANDOM_MAX + 1];
    SinCos azimuth[RANDOM_MAX + 1];
};

// Out of line, so that Angles(), called for every path, saves no vector
// registers (the Win64 convention makes a function that uses xmm6-15 save
// them on every call, the path that does not use them included).
[[gnu::noinline]] const AngleTables* BuildAngleTables() {
    auto* t = new AngleTables;
    for (int r = 0; r <= RANDOM_MAX; ++r) {
        t->polar[r] = SinCosOf(double(r) * UNIFORM_SCALE * PI);
        t->azimuth[r] = SinCosOf(double(r) * UNIFORM_SCALE * TWO_PI);
    }
    return t;
}

const AngleTables& Angles() {
    static const AngleTables* const tables = BuildAngleTables();
    return *tables;
}

// Any other search, through the pointer (tests record rays this way).
float IndirectSearch(const ObjectList& list, float best, Vec4& normalOut, Vec4& hitOut, const SceneObject*& objectOut,
                     const Vec4& origin, const Vec4& direction) {
    return gSearch(list, best, normalOut, hitOut, objectOut, origin, direction);
}

// The four lists in their fixed order, each search handing its best to the
// next: a tie goes to the earlier list.
template <NearestSearch Search>
struct EachList {
    static constexpr bool STRAIGHTFORWARD = true;  // the reference the fast path is measured against
    static void Find(Vec4& normal, Vec4& hit, const SceneObject*& object, const Vec4& origin, const Vec4& dir) {
        float best = Search(*gScene.glassSphereList, MAX_HIT_DISTANCE, normal, hit, object, origin, dir);
        best = Search(*gScene.mirrorSphereList, best, normal, hit, object, origin, dir);
        best = Search(*gScene.roomList, best, normal, hit, object, origin, dir);
        Search(*gScene.tallBlockList, best, normal, hit, object, origin, dir);
    }
};

struct SceneLists {
    const ObjectList* lists[4] = {gScene.glassSphereList, gScene.mirrorSphereList, gScene.roomList,
                                  gScene.tallBlockList};
};

// The packing of the scene's lists for the path being traced: looked up
// once per path, since nothing changes the lists while one is traced.
const PackedObjects* gPathPacking = nullptr;

void BeginPath() { gPathPacking = PackingOf(SceneLists{}.lists, 4); }

// The same sequence as one search over all their objects.
struct AllLists {
    static constexpr bool STRAIGHTFORWARD = false;
    static void Find(Vec4& normal, Vec4& hit, const SceneObject*& object, const Vec4& origin, const Vec4& dir) {
        if (gPathPacking)
            FindNearestInPacking(*gPathPacking, MAX_HIT_DISTANCE, normal, hit, object, origin, dir);
        else
            FindNearestInLists(SceneLists{}.lists, 4, MAX_HIT_DISTANCE, normal, hit, object, origin, dir);
    }
};

void FetchAnglesAhead();

template <class Nearest>
bool Shade(Rgb& out, const Vec4& dir, std::int32_t depth, const Vec4& normal, const Vec4& hit,
           const SceneObject* object);

// The estimator, instantiated per search so that the searches the renderer
// has are called directly.
template <class Nearest>
bool TraceWith(Rgb& out, const Vec4& origin, const Vec4& dir, std::int32_t depth) {
    if (depth > MAX_DIFFUSE_DEPTH) {
        out = {};
        return false;
    }

    if constexpr (!Nearest::STRAIGHTFORWARD) FetchAnglesAhead();
    Vec4 normal, hit;
    const SceneObject* object = nullptr;
    Nearest::Find(normal, hit, object, origin, dir);
    return Shade<Nearest>(out, dir, depth, normal, hit, object);
}

// What the ray brings back from the hit the search found (none when object
// is null).
template <class Nearest>
bool Shade(Rgb& out, const Vec4& dir, std::int32_t depth, const Vec4& normal, const Vec4& hit,
           const SceneObject* object) {
    if (!object) {
        out = BACKGROUND_COLOR;
        return true;
    }

    const Material& material = object->material;
    double reflectWeight = material.reflectWeight;
    double refractWeight = material.refractWeight;
    const double diffuseWeight = material.diffuseWeight;
    const double emitWeight = material.emitWeight;

    // The choice stays in double: the largest draw gives 1 - 2^-30, so x
    // never reaches S + Wdiff and a zero weight is never chosen.
    const float s = float(emitWeight + refractWeight + reflectWeight);
    const double x = double(Rand()) * UNIFORM_SCALE * (double(s) + diffuseWeight);

    Rgb incoming;  // black unless a secondary ray is traced
    if (x < reflectWeight) {
        const double sn = Dot3(normal, dir);
        const Vec4 reflected{float(dir.x - 2.0 * sn * normal.x), float(dir.y - 2.0 * sn * normal.y),
                             float(dir.z - 2.0 * sn * normal.z), 0.0f};
        // Off the side the normal points to, whichever side the ray came from.
        if (!TraceWith<Nearest>(incoming, Offset(hit, SURFACE_OFFSET, normal), reflected, depth)) reflectWeight = 0.0;
    } else if (x < reflectWeight + refractWeight) {
        const double mu = Dot3(normal, dir);
        double ratio, m, k;
        Vec4 start;
        // (1 +- mu)^2 rather than the textbook 1 - mu^2: this is the renderer's look.
        if (mu < 0.0) {
            k = 1.0 - ENTER_RATIO_SQ * ((1.0 + mu) * (1.0 + mu));
            ratio = ENTER_RATIO;
            m = ENTER_RATIO_NEG * mu - std::sqrt(k);
            start = Offset(hit, -double(SURFACE_OFFSET), normal);
        } else {
            k = 1.0 - LEAVE_RATIO_SQ * ((1.0 - mu) * (1.0 - mu));
            ratio = LEAVE_RATIO;
            m = std::sqrt(k) - LEAVE_RATIO * mu;
            start = Offset(hit, SURFACE_OFFSET, normal);
        }
        if (k < 0.0) {
            refractWeight = 0.0;  // total internal reflection
        } else {
            const Vec4 refracted = Normalize3({float(ratio * dir.x + m * normal.x), float(ratio * dir.y + m * normal.y),
                                               float(ratio * dir.z + m * normal.z), 0.0f});
            if (!TraceWith<Nearest>(incoming, start, refracted, depth)) refractWeight = 0.0;
        }
    } else if (x < s) {
        out = {float(material.color[0] * emitWeight), float(material.color[1] * emitWeight),
               float(material.color[2] * emitWeight)};
        return true;
    } else if (depth < MAX_DIFFUSE_DEPTH) {
        SinCos theta, phi;
        if constexpr (Nearest::STRAIGHTFORWARD) {
            theta = SinCosOf(double(Rand()) * UNIFORM_SCALE * PI);
            phi = SinCosOf(double(Rand()) * UNIFORM_SCALE * TWO_PI);
        } else {
            const AngleTables& angles = Angles();
            theta = angles.polar[Rand()];
            phi = angles.azimuth[Rand()];
        }
        Vec4 bounce{float(theta.sin * phi.cos), float(theta.sin * phi.sin), float(theta.cos), 0.0f};
        double mu = Dot3(normal, bounce);
        if (mu < 0.0) {
            bounce = {-bounce.x, -bounce.y, -bounce.z, 0.0f};
            mu = -mu;
        }
        // The offset runs along the new direction, not the normal.
        TraceWith<Nearest>(incoming, Offset(hit, SURFACE_OFFSET, bounce), bounce, depth + 1);
        incoming = {float(incoming.r * double(material.color[0]) * mu * HALF_PI),
                    float(incoming.g * double(material.color[1]) * mu * HALF_PI),
                    float(incoming.b * double(material.color[2]) * mu * HALF_PI)};
    }

    const double j = reflectWeight + refractWeight + diffuseWeight;
    out = {float(j * incoming.r), float(j * incoming.g), float(j * incoming.b)};
    return true;
}

// A diffuse bounce's angles are the second and third draws from here on (the
// branch choice comes first). The tables are a megabyte, so their entries
// are fetched while the search runs; the sequence itself is left as it is.
void FetchAnglesAhead() {
    const std::uint32_t state = RandomState();
    Rand();
    const int polar = Rand();
    const int azimuth = Rand();
    SetRandomState(state);
    const AngleTables& angles = Angles();
    __builtin_prefetch(&angles.polar[polar]);
    __builtin_prefetch(&angles.azimuth[azimuth]);
}

}  // namespace

SinCos SinCosOf(double angle) {
    const SineCosine sc = SineCosineOf(angle);
    return {sc.sin, sc.cos};
}

SinCos PolarAngle(int draw) { return Angles().polar[draw]; }
SinCos Azimuth(int draw) { return Angles().azimuth[draw]; }

void SetNearestSearch(NearestSearch search) { gSearch = search ? search : FindNearestFast; }

bool Trace(Rgb& out, const Vec4& origin, const Vec4& dir, std::int32_t depth) {
    if (gSearch == FindNearestFast) {
        BeginPath();
        return TraceWith<AllLists>(out, origin, dir, depth);
    }
    if (gSearch == FindNearest) return TraceWith<EachList<FindNearest>>(out, origin, dir, depth);
    return TraceWith<EachList<IndirectSearch>>(out, origin, dir, depth);
}

bool ContinueEyePath(Rgb& out, const Vec4& origin, const Vec4& dir, std::uint32_t hint) {
    if (gSearch != FindNearestFast) return Trace(out, origin, dir, 0);
    Vec4 normal, hit;
    const SceneObject* object = nullptr;
    if (gPathPacking)
        FindNearestInPackingRemembered(*gPathPacking, MAX_HIT_DISTANCE, normal, hit, object, origin, dir, hint);
    else
        FindNearestInListsRemembered(SceneLists{}.lists, 4, MAX_HIT_DISTANCE, normal, hit, object, origin, dir, hint);
    return Shade<AllLists>(out, dir, 0, normal, hit, object);
}

std::uint64_t BeginEyePath() {
    if (gSearch != FindNearestFast) return 0;
    BeginPath();
    // As early as can be: a camera ray's first hit is often known at once.
    FetchAnglesAhead();
    return gPathPacking ? PackingSerial(*gPathPacking) : 0;
}

const SceneObject* EyeRayFirstHit(const Vec4& origin, const Vec4& dir, Vec4& normal, Vec4& hit) {
    const SceneObject* object = nullptr;
    if (gPathPacking)
        FindNearestInPacking(*gPathPacking, MAX_HIT_DISTANCE, normal, hit, object, origin, dir);
    else
        FindNearestInLists(SceneLists{}.lists, 4, MAX_HIT_DISTANCE, normal, hit, object, origin, dir);
    return object;
}

bool ShadeEyeHit(Rgb& out, const Vec4& dir, const Vec4& normal, const Vec4& hit, const SceneObject* object) {
    return Shade<AllLists>(out, dir, 0, normal, hit, object);
}

bool UsesStraightforwardPath() { return gSearch != FindNearestFast; }

}  // namespace vesk
