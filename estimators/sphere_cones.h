// The sphere sample: from a diffuse vertex, a direction aimed at a sphere
// chosen by its share, uniform in the sphere's cone (or, for a mirror, mostly
// in its guide, estimators/mirror_guide.h), and that sample's density, side by side.
// Where a sphere is small as seen from the vertex, the bounce seldom meets
// it, and the light it focuses or mirrors comes as rare bright samples;
// aimed at the sphere, it comes every pass.
#pragma once

#include "estimators/cone_sample.h"
#include "estimators/light_rectangle.h"
#include "platform/math/vec3d.h"
#include "platform/math/vec4.h"
#include "scene/objects.h"

namespace vesk::film {

// A sphere as the sample sees it, the same from every point.
struct SphereTarget {
    double x, y, z, radiusSquared;
    double share;  // how often its cone is chosen, against the others'
    bool mirror;   // reflects, and lets nothing through
};

// A sphere's cone is worth aiming at in proportion to the light it can pass
// on: its mirror and glass weights times the light's solid angle seen from
// its centre. Any positive shares give the same mean; these put the samples
// where the bright focused and mirrored light comes from.
double ShareOf(const Sphere& sphere, const LightRectangle& light);

// The spheres' cones from one point: the directions that meet each sphere,
// and a mirror's guide.
struct SphereCones {
    static constexpr int MAX_SPHERES = 4;
    struct Aim {
        Cone whole, guide;
        double share, guideOdds;
    };
    Aim aims[MAX_SPHERES];
    int count = 0;
    double shares = 0;

    // From point, of the spheres with a share above zero; light is the
    // light's middle, that a mirror's guide aims at.
    static SphereCones From(const SphereTarget* spheres, int sphereCount, const Vec4& point, const Vec3d& light);

    // The density of one sample towards w (a sphere chosen by its share,
    // then a direction uniform in its cone or its guide).
    double Density(const Vec4& w, bool guideUncounted) const;

    // The sample's direction for two uniform numbers (count above zero): a
    // cone chosen by its share, then the whole cone or the guide by its
    // odds, and the rest of the number, still uniform, for the angle within it.
    Vec4 Direction(double u, double v) const;
};

}  // namespace vesk::film
