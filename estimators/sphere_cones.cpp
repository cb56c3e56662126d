/*
 * Weighs each sphere by the light that may reach it, builds cones around the spheres as seen from
 * one point, and samples directions from the mixture of those cones. From fills the aims that
 * Density and Direction then read. Both must split the odds alike, or a sample would be weighed by
 * a density it was not drawn with.
 */
#include "estimators/sphere_cones.h"

#include <algorithm>
#include <cmath>

#include "estimators/mirror_guide.h"
#include "platform/math/sine.h"

namespace vesk::film {

double ShareOf(const Sphere& sphere, const LightRectangle& light) {
    constexpr int STEPS = 8;
    double solid = 0;
    for (int i = 0; i < STEPS; ++i)
        for (int k = 0; k < STEPS; ++k) {
            const double dx = light.x0 + (light.x1 - light.x0) * (i + 0.5) / STEPS - sphere.center.x,
                         dy = light.y - sphere.center.y,
                         dz = light.z0 + (light.z1 - light.z0) * (k + 0.5) / STEPS - sphere.center.z;
            // For a light facing straight down dy / d is the cosine at the light, so cos / d^2 is
            // dy / d^3. Grid points level with the centre or below it add nothing.
            const double d2 = dx * dx + dy * dy + dz * dz;
            if (dy > 0) solid += dy / (d2 * std::sqrt(d2));
        }
    solid *= light.area / (STEPS * STEPS);
    // The root flattens the shares: four times the weighted solid angle gives twice the share.
    return std::sqrt((double(sphere.material.reflectWeight) + sphere.material.refractWeight) * solid);
}

SphereCones SphereCones::From(const SphereTarget* spheres, int sphereCount, const Vec4& point, const Vec3d& light) {
    SphereCones cones;
    for (int i = 0; i < sphereCount; ++i) {
        const SphereTarget& sphere = spheres[i];
        if (!(sphere.share > 0)) continue;
        const double dx = sphere.x - point.x, dy = sphere.y - point.y, dz = sphere.z - point.z;
        const double d2 = dx * dx + dy * dy + dz * dz, r2 = sphere.radiusSquared;
        if (!(d2 > r2)) continue;  // on or in the sphere: it has no cone from here
        const double d = std::sqrt(d2), cosAlpha = std::sqrt(1 - r2 / d2);
        const double solid = 2 * PI_D * (r2 / d2) / (1 + cosAlpha);  // 2 pi (1 - cos alpha), without cancelling
        // At most MAX_SPHERES spheres may get this far, the room in aims. guideOdds stays 0 unless
        // GuideCone succeeds, which keeps Density and Direction off an unset guide.
        Aim& aim = cones.aims[cones.count++];
        aim = {{{dx / d, dy / d, dz / d}, cosAlpha, 1 / solid}, {}, sphere.share, 0};
        cones.shares += sphere.share;
        if (sphere.mirror &&
            GuideCone({sphere.x, sphere.y, sphere.z}, r2, d2, cosAlpha, light, {point.x, point.y, point.z}, aim.guide))
            aim.guideOdds = GUIDE_ODDS;
    }
    return cones;
}

double SphereCones::Density(const Vec4& w, bool guideUncounted) const {
    double p = 0;
    for (int i = 0; i < count; ++i) {
        const Aim& aim = aims[i];
        double q = 0;
        if (aim.whole.Holds(w)) q += (1 - aim.guideOdds) * aim.whole.density;
        // guideUncounted drops the guide's part, while the whole cone keeps its reduced odds.
        if (aim.guideOdds > 0 && aim.guide.Holds(w) && !guideUncounted) q += aim.guideOdds * aim.guide.density;
        p += aim.share * q;
    }
    return count ? p / shares : 0.0;
}

Vec4 SphereCones::Direction(double u, double v) const {
    // One number makes both choices. With shares 1 and 3, u = 0.4 gives pick 1.6, which passes the
    // first sphere and leaves 0.6 of the second's 3, so within is 0.2.
    double pick = u * shares;
    int i = 0;
    while (i + 1 < count && pick >= aims[i].share) pick -= aims[i].share, ++i;
    const Aim& aim = aims[i];
    double within = std::min(pick / aim.share, 1.0);
    const bool guided = within < aim.guideOdds;
    within = guided ? within / aim.guideOdds : (within - aim.guideOdds) / (1 - aim.guideOdds);
    return (guided ? aim.guide : aim.whole).Direction(within, v);
}

}  // namespace vesk::film
