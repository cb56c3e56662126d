// The light seen in a sphere, sampled from the light's side: from a diffuse
// vertex, a point uniform on the light, and the directions whose way through
// the sphere (a fixed list of its branches: off it, or into the glass and
// out, with or without reflections inside) ends there, with that sample's
// density over directions, side by side.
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
// that plane: for a reflection off the outside, Newton's steps along the
// arc of normals between the centre's directions to the two; through the
// glass, a scan for sign changes of how far the way misses the point, each
// refined by regula falsi, after a bound on the way's turns (per band of
// impact heights) has refused the most vertices, which have no way to the
// point. The density is the light's 1 / A times how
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
    // The ways a sample can take: once off the outside (the mirror, or the
    // glass's reflection); into the glass and out; into the glass, reflected
    // at its far side, into it again and out; into the glass and reflected
    // at its far side twice; or into the glass, reflected and in again
    // twice over, and out. (The program's offset puts a ray reflected inside
    // just outside the surface, where it meets the sphere again at once, at
    // the same point: refracted in there, it crosses the glass again;
    // reflected there too, it leaves as it came to that point, unbent.)
    enum class Way { Mirror, Glass, Inside, Twice, InsideTwice };
    static constexpr int MAX_DIRECTIONS = 8;
    static constexpr int MAX_STEPS = 6;

    // reflect, refract: the program's odds of those branches at this
    // sphere; j: what each of its branches passes on.
    SphereChain(const Sphere& sphere, Way way, const LightRectangle& light, double reflect, double refract, double j);

    const SceneObject* Object() const { return object_; }
    Way Kind() const { return way_; }
    // The branches a path takes at the sphere's vertices in turn.
    int Length() const { return length_; }
    Branch BranchAt(int step) const { return branches_[step]; }
    // Whether another way's branches are this one's up to (not including)
    // its step `step`, and this one takes b there: where a path that left
    // the other way at that step is on this one.
    bool Continues(const SphereChain& other, int step, Branch b) const;
    // The chance the program's choice takes those branches at the vertices
    // that are chosen rather than split (every one after the first), and
    // what the whole way passes on in expectation: the product of each
    // branch's odds and the material's J.
    double ChosenOdds() const { return chosenOdds_; }
    double PassedOn() const { return passedOn_; }

    // The directions from x whose way ends at the light's point l, at most
    // MAX_DIRECTIONS; how many.
    int Directions(const Vec3d& x, const Vec3d& l, Vec3d (&out)[MAX_DIRECTIONS]) const;

    // Whether some way from x may end somewhere on the light: false only
    // where Directions finds none for any of its points, far cheaper than
    // it (the whole band's bound on the glass's turns, for all the light at
    // once). Always true for the mirror's way.
    bool MayReachLight(const Vec3d& x) const;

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
    bool Leaves(double h, double& angle, double& offset) const;
    bool MirrorDirection(const Vec3d& x, const Vec3d& a, const Vec3d& b, double distance, double lx, double ly,
                         Vec3d& found) const;

    const SceneObject* object_;
    Way way_;
    Vec3d centre_;
    double radius_, radiusSquared_;
    LightRectangle light_;
    int length_ = 1;
    Branch branches_[MAX_STEPS] = {};
    double chosenOdds_ = 1, passedOn_ = 1;
    // The way's map from a ray's impact height to where it leaves, in bands
    // of heights: the least and most angle of the leaving ray's direction,
    // and of its signed distance from the centre, for a ray along +x.
    struct Band {
        double h0, h1;
        double angle0, angle1;
        double offset0, offset1;
    };
    static constexpr int BANDS = 16;
    Band bands_[BANDS] = {}, whole_ = {};
    bool MayReach(double distance, double lx, double ly) const;
    // The light as the whole band sees it from any point (MayReachLight).
    Vec3d lightAxis_;
    double lightSpread_ = 0, viewLeast_ = 0, viewMost_ = 0;
    bool viewable_ = false;
};

}  // namespace vesk::film
