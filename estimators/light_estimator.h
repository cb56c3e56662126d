// The light-sampling estimator: the same picture as the program's estimator
// (the same integral: its branch odds, depth rule, refraction, offsets and
// background), with far less noise per second.
//
// The program's estimator finds light only where a path happens to run into
// the small light under the ceiling. This one also aims at the light from
// every diffuse vertex that may still bounce, and combines the two ways of
// reaching it by multiple importance sampling:
//   - the program's bounce is theta uniform in [0, pi] and phi in [0, 2 pi]
//     about the world z axis, folded to the normal's side, whose density
//     over directions is p_b = 1 / (pi^2 sin theta_z); its value
//     colour x mu x pi/2 x L is L times mu x colour / (2 pi sin theta_z) over
//     p_b, so the surface reflects as colour / (2 pi sin theta_z), not as a
//     Lambertian colour / pi. This estimator's own bounce is drawn in
//     proportion to mu x p_b instead (WeightedBounce, bounce_sample.h), with
//     density p_n, and its value is the program's times p_b / p_n;
//   - the light sample is a point uniform on the light rectangle, with the
//     density p_l = d^2 / (cos_l A) over directions; it counts only where
//     the nearest hit along it, under the usual rules, is the light.
// The two share the light by the power heuristic: a light found by the
// bounce counts p_n^2 / (p_n^2 + p_l^2) of its value, a light sample
// p_l^2 / (p_n^2 + p_l^2) of its value over p_l, that is the program's value
// x p_b p_n / (p_n^2 + p_l^2) and x p_b p_l / (p_n^2 + p_l^2): the light
// sample is far the better nearly wherever the bounce finds the light, and
// the squares leave it more of it. A path that reaches the light through
// glass or the mirror keeps weight 1, as no light sample can make it, so
// every path counts exactly once. Where a vertex takes n bounces, p_n counts
// n times in every sum of densities, and each bounce a 1/n share.
//
// At the camera ray's first two hits every branch is taken, each weighted by
// its odds, instead of one chosen (splitting): the glass and mirror spheres'
// reflections no longer flicker with their other branch, nor the glass's far
// side with its reflection inside.
//
// From the same vertices, below CONE_DEPTH, a third sample is aimed at a
// sphere, chosen by a share that grows with the light it can pass on (the
// mirror far more often than the glass), and combined with the bounce by
// the same heuristic: light focused or mirrored by a sphere comes every pass
// instead of as rare bright samples. A mirror's samples mostly fall in a
// narrower cone about where the light's middle is mirrored, as the light's
// image in a convex mirror is small.
//
// From the first two vertices a fourth sample comes from the light's side
// (sphere_chain.h): a point on the light, and the directions whose way
// ends there: off the mirror or the glass, into the glass and out, or into
// it and out after one or two reflections inside (one way per sphere and
// kind). It
// finds what the other three find only by luck: the glass's caustics on the
// floor and the light the mirror sends up to the ceiling and on into the
// room. A path keeps to a way while its branches are the way's; one that
// leaves a way where another way through that sphere goes on is on that
// one. A light at the end of such a way, found by the bounce or the sphere
// sample, counts
// p_b / (p_n + p_c + p_w / q) of the program's value (q: the odds that the
// path keeps to the way where the program chooses), the chain sample
// p_w / (q (p_n + p_c) + p_w) of its value over p_w, where p_w is its
// density times the odds the vertex takes it at; every other path's
// weights stay as they are.
//
// Past the last vertex that may bounce, where every surface but the light
// and the spheres is black, a ray is only searched for those (and not at all
// where it can meet neither), and a sphere's bounce, black there, is never
// chosen: the other branches are, their value scaled by their odds.
//
// Every number a sample uses comes from SampleNumbers (stratified across
// passes, keyed by seed, pixel and pass), so a sample is a pure function of
// (seed, pixel, pass), as the sums need.
#pragma once

#include <cstdint>
#include <vector>

#include "accel/accelerator.h"
#include "estimators/bounce_sample.h"
#include "estimators/light_rectangle.h"
#include "estimators/pixel_estimator.h"
#include "estimators/sphere_chain.h"
#include "estimators/sphere_cones.h"
#include "render/scattering.h"
#include "sampling/sample_numbers.h"
#include "scene/scene_types.h"

namespace vesk::film {

class LightEstimator final : public PixelEstimator {
public:
    // Diffuse vertices below this depth aim a sample at the spheres too.
    static constexpr int CONE_DEPTH = 2;
    // The first diffuse vertex of a path sends this many bounces, each on
    // its own path: most of the noise left is the light a first bounce
    // brings back from the room, and the costliest samples (the chain
    // samples, the camera ray) are then shared by four (README,
    // "Benchmarks").
    static constexpr int FIRST_BOUNCES = 4;
    static_assert((FIRST_BOUNCES & (FIRST_BOUNCES - 1)) == 0,
                  "the bounces share a pair's points a power of two at a time");
    // The camera ray's first two hits take every branch at its odds: the
    // glass sphere's far side, seen through its near one, flickers with its
    // inner reflection otherwise.
    static constexpr int CAMERA_SPLITS = 2;

    // Finds the light among the accelerator's objects: every emitting object
    // must be a triangle of one downward-facing axis-aligned rectangle in a
    // plane y = const, emitting alone (no other weight) and all alike, as the
    // built-in scene's light is. Otherwise Usable() is false, and the reason
    // is in Problem().
    explicit LightEstimator(const Accelerator& accelerator);

    // Faults to plant, for the agreement test to show it sees them; none in
    // any other use.
    struct Faults {
        double lightScale = 1;            // the light sample's radiance times this
        bool lambertianDensity = false;   // the bounce's density taken as mu / pi
        bool bounceHitsInFull = false;    // a light the bounce finds counted at weight 1
        bool glassToLightTwice = false;   // a light seen through a refraction counted twice
        bool guideUncounted = false;      // a mirror's guide left out of the sphere sample's density
        bool splitUnweighted = false;     // a sphere met after a bounce takes every branch at weight 1
        bool nearRootReach = false;       // past the last bounce, searched only as far as a sphere's near root
        bool splitDropsDiffuse = false;   // a sphere met after a bounce splits without its diffuse branch
        bool lastChoiceUnscaled = false;  // the choice past the last bounce not scaled by the odds it keeps
        double chainDensityScale = 1;     // the way through a sphere's density times this
        bool chainUncountedByTheBounce = false;  // a way through a sphere the bounce finds at its old weight
        bool chainOddsLeftOut = false;    // the way's branch odds left out of what it passes on
        bool waysNotFollowedAcross = false;  // a path leaving a way where another goes on taken as on none
        bool bouncesCountedOnce = false;     // the first vertex's bounces counted as one in the densities
    };
    LightEstimator(const Accelerator& accelerator, const Faults& faults) : LightEstimator(accelerator) {
        faults_ = faults;
    }

    bool Usable() const { return problem_ == nullptr; }
    const char* Problem() const { return problem_; }

    // One sample of pixel (row, column) in pass `pass` (from 1) with this seed.
    Rgb Sample(Accelerator::ThreadState& state, std::int32_t row, std::int32_t column, std::uint64_t pass,
               std::uint64_t seed) const override;

    // The parts, exposed for tests: the densities over directions of the
    // bounce and of the light sample seen from point p (zero where the
    // light sample cannot reach).
    static double BounceDensity(const Vec4& direction) { return BounceSample::Density(direction); }
    double LightDensity(const Vec4& from, const Vec4& direction) const { return light_.Density(from, direction); }
    // The same of the sample aimed at the spheres (zero outside their cones),
    // and that sample's direction for two uniform numbers in [0, 1); false
    // where no sphere has a cone from there.
    double SphereDensity(const Vec4& from, const Vec4& direction) const;
    bool SphereDirection(const Vec4& from, double u, double v, Vec4& direction) const;

    // What a ray of a path at this depth meets: false only where it is known
    // to bring back black (past the last vertex that may bounce, meeting
    // neither the light nor a sphere first, where only as far as those is
    // searched); otherwise true, with found as the accelerator's full search
    // gives it (a null object for the background).
    bool Meets(std::int32_t depth, const Vec4& origin, const Vec4& dir, Hit& found) const;

    // The branches a split takes at a surface of material m, each weighted by
    // its odds, the program's choice's: every branch whose odds are above
    // zero, in this order. Returns how many.
    using Branch = vesk::Branch;
    struct Weighted {
        Branch branch;
        double odds;
    };
    static int SplitOf(const Material& m, Weighted (&taken)[4]);

    struct Radiance {
        double r = 0, g = 0, b = 0;
    };

private:
    // Where a path stands on a way through a sphere (sphere_chain.h) that a
    // bounce or a sphere sample began, and what a light at its end counts:
    // the chain sample shares it.
    struct Watch {
        const SphereChain* chain = nullptr;  // null: on no such way
        int step = 0;                        // the way's vertices passed
        // Where the way began and its first direction, and p_n + p_c there:
        // the light's share is worked out only where a way reaches it.
        const Vec4* from = nullptr;
        Vec4 w{};
        double others = 0;
        std::int32_t depth = 0;
    };
    double ShareOfWay(const Watch& watch) const;
    SphereCones ConesFrom(const Vec4& point) const;
    Radiance Shade(const Vec4& dir, const Vec4& normal, const Vec4& point, const SceneObject* object,
                   std::int32_t depth, int splits, SampleNumbers& numbers, const Watch& watch) const;
    Radiance Follow(const Vec4& origin, const Vec4& dir, std::int32_t depth, int splits, SampleNumbers& numbers,
                    bool refracted, const Watch& watch) const;
    double Density(const Vec4& normal, const Vec4& direction) const;
    bool NearestWithin(double reach, const Vec4& origin, const Vec4& dir, Hit& out) const;
    bool PastLastBounce(std::int32_t depth) const;
    double ReachOfLightOrSphere(const Vec4& origin, const Vec4& dir) const;
    Radiance Diffuse(const Vec4& normal, const Vec4& point, const float (&color)[4], std::int32_t depth,
                     SampleNumbers& numbers) const;
    struct Vertex;
    void TakeLightSample(Vertex& at) const;
    void TakeBounce(Vertex& at, const SampleNumbers::Pair& angles, SampleNumbers& numbers) const;
    double BounceDensity(const Vertex& at, const Vec4& direction) const;
    void TakeSphereSample(Vertex& at, SampleNumbers& numbers) const;
    void TakeChainSamples(Vertex& at, const SampleNumbers& numbers) const;
    bool Retraces(const SphereChain& chain, const Vec4& point, const Vec4& w) const;
    double ChainDensity(const SphereChain& chain, const Vec4& point, const Vec3d& w) const;
    double ChainOdds(const SphereChain& chain, std::int32_t depth) const;
    void AddUnlit(Vertex& at, const Vec4& w, double mu, const Hit& found, SampleNumbers& numbers) const;

    const Accelerator& accelerator_;
    const char* problem_ = nullptr;
    // The light, its middle and what it sends.
    LightRectangle light_;
    double lightX_ = 0, lightZ_ = 0;
    Radiance emitted_;
    // The spheres, for the sphere sample.
    SphereTarget spheres_[SphereCones::MAX_SPHERES];
    int sphereCount_ = 0;
    // The ways through the spheres that the chain sample takes: at most five
    // a sphere (sphere_chain.h).
    static constexpr int MAX_CHAINS = 5 * SphereCones::MAX_SPHERES;
    std::vector<SphereChain> chains_;
    // Every surface but the light and the spheres only bounces, so a ray
    // from the last vertex that may bounce, or past it, brings back nothing
    // unless it meets the light or a sphere first.
    bool darkPastLastBounce_ = false;
    Faults faults_;
};

}  // namespace vesk::film
