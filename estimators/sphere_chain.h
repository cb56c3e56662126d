// The light seen in a sphere, sampled from the light's side: from a diffuse
// vertex, a point uniform on the light, and the directions whose way through
// the sphere (off the mirror, or into the glass and out again) ends there,
// with that sample's density over directions, side by side.
//
// The bounce and the sphere sample find the light in a sphere only by
// luck: the mirror's image of the light is small and the glass's is smaller
// still, so a vertex under the glass (its caustic) or on the ceiling (lit
// mostly by the mirror) sees it as rare bright samples. Picking the point
// on the light first and solving for the way to it makes every such vertex
// see it every pass.
//
// A way through a sphere lies in the plane of the vertex, the light's point
// and the sphere's centre (reflection and refraction keep a ray in the
// plane of its direction and the normal), so the solve is over one angle in
// that plane: a scan for sign changes of how far the way misses the point,
// each refined by regula falsi. The density is the light's 1 / A times how
// much of the light's plane a small cone of directions spreads over at the
// end of the way (central differences), which any direction, however
// found, is given the same way: the combination's weights need it for the
// bounce's and the sphere sample's directions too.
#pragma once

#include "estimators/light_rectangle.h"
#include "platform/math/sine.h"
#include "platform/math/vec3d.h"
#include "render/scattering.h"
#include "scene/objects.h"

namespace vesk::film {

class SphereChain {
public:
    // The ways a sample can take: once off a mirror, or through a glass.
    enum class Way { Mirror, Glass };
    static constexpr int MAX_DIRECTIONS = 8;

    // odds: the program's odds of the way's branch at this sphere (Reflect
    // for a mirror, Refract for a glass); j: what each of its branches
    // passes on.
    SphereChain(const Sphere& sphere, Way way, const LightRectangle& light, double odds, double j);

    const SceneObject* Object() const { return object_; }
    Way Kind() const { return way_; }
    // The branches a path takes at the sphere's vertices in turn: Reflect
    // once, or Refract twice.
    int Length() const { return way_ == Way::Mirror ? 1 : 2; }
    Branch BranchAt(int) const { return way_ == Way::Mirror ? Branch::Reflect : Branch::Refract; }
    // The chance the program's choice takes those branches at the vertices
    // that are chosen rather than split (every one after the first), and
    // what the whole way passes on in expectation: the product of each
    // branch's odds and the material's J.
    double ChosenOdds() const { return chosenOdds_; }
    double PassedOn() const { return passedOn_; }

    // The directions from x whose way ends at the light's point l, at most
    // MAX_DIRECTIONS; how many.
    int Directions(const Vec3d& x, const Vec3d& l, Vec3d (&out)[MAX_DIRECTIONS]) const;

    // The density over directions at x of the sample towards the unit
    // direction w: zero where w's way misses the sphere or the light.
    double Density(const Vec3d& x, const Vec3d& w) const;

    // Where w's way from x leaves the sphere for the last time, and its
    // direction there (unit): false where it misses the sphere or the glass
    // holds it (no way out).
    bool Through(const Vec3d& x, const Vec3d& w, Vec3d& at, Vec3d& out) const;

private:
    bool OnLight(const Vec3d& x, const Vec3d& w, Vec3d& point) const;
    bool Miss(double distance, double h, double lx, double ly, double& miss) const;
    bool MirrorDirection(const Vec3d& x, const Vec3d& a, const Vec3d& b, double distance, double lx, double ly,
                         Vec3d& found) const;

    const SceneObject* object_;
    Way way_;
    Vec3d centre_;
    double radius_, radiusSquared_;
    LightRectangle light_;
    double chosenOdds_ = 1, passedOn_ = 1;
    double turn_ = PI_D;  // the most the way turns a ray
};

}  // namespace vesk::film
