#include "estimators/light_estimator.h"

#include <algorithm>
#include <cmath>

#include "estimators/bounce_sample.h"
#include "sampling/sample_numbers.h"
#include "platform/math/sine.h"
#include "platform/math/vec3d.h"
#include "render/image.h"
#include "render/scattering.h"
#include "render/trace_constants.h"

namespace vesk::film {
namespace {

using namespace trace_constants;
using Radiance = LightEstimator::Radiance;

Radiance Scaled(const Radiance& a, double k) { return {a.r * k, a.g * k, a.b * k}; }
void AddTo(Radiance& sum, const Radiance& a) {
    sum.r += a.r;
    sum.g += a.g;
    sum.b += a.b;
}

bool Emits(const SceneObject* object) { return object->material.emitWeight > 0.0f; }

// The refracted direction made of unit length, in the estimator's arithmetic.
Vec4 UnitDirection(const Refraction& through) {
    const double tx = through.direction.x, ty = through.direction.y, tz = through.direction.z;
    const double inverse = 1 / std::sqrt(tx * tx + ty * ty + tz * tz);
    return {float(tx * inverse), float(ty * inverse), float(tz * inverse), 0.0f};
}

Vec3d Of(const Vec4& v) { return {v.x, v.y, v.z}; }

// What an emitting surface sends, as the program's estimate computes it.
Radiance EmittedRadiance(const Material& m) {
    const Rgb e = EmittedBy(m);
    return {e.r, e.g, e.b};
}

// The odds of the four branches as the program's choice (BranchChoice,
// render/scattering.h) gives them for a uniform number in [0, 1). (The
// program's choice takes 15-bit draws; its odds differ from these by less
// than 2^-15.)
struct Odds {
    double reflect, refract, emit, diffuse;
};

Odds OddsOf(const BranchChoice& choice) {
    if (!(choice.total > 0)) return {0, 0, 0, 1};  // every weight 0: x = 0 is never below one, so the bounce
    auto at = [&](double threshold) { return std::clamp(threshold / choice.total, 0.0, 1.0); };
    const double c1 = at(choice.toReflect), c2 = std::max(c1, at(choice.toRefract)),
                 c3 = std::max(c2, at(choice.toEmit));
    return {c1, c2 - c1, c3 - c2, 1 - c3};
}

}  // namespace

LightEstimator::LightEstimator(const Accelerator& accelerator) : accelerator_(accelerator) {
    bool found = false;
    double area = 0;
    for (const Sphere& sphere : accelerator.Spheres())
        if (Emits(&sphere)) problem_ = "an emitting sphere";
    for (const Triangle& t : accelerator.Triangles()) {
        if (!Emits(&t)) continue;
        const Material& m = t.material;
        if (m.reflectWeight != 0 || m.refractWeight != 0 || m.diffuseWeight != 0)
            problem_ = "a light that does more than emit";
        const Radiance emitted = EmittedRadiance(m);
        if (t.vertex0.y != t.vertex1.y || t.vertex0.y != t.vertex2.y || !(t.normal.y < 0))
            problem_ = "a light that is not level or does not face down";
        const double xs[] = {t.vertex0.x, t.vertex1.x, t.vertex2.x}, zs[] = {t.vertex0.z, t.vertex1.z, t.vertex2.z};
        const double lowX = *std::min_element(xs, xs + 3), highX = *std::max_element(xs, xs + 3);
        const double lowZ = *std::min_element(zs, zs + 3), highZ = *std::max_element(zs, zs + 3);
        if (!found) {
            found = true;
            light_.x0 = lowX, light_.x1 = highX, light_.z0 = lowZ, light_.z1 = highZ, light_.y = t.vertex0.y, emitted_ = emitted;
        } else {
            if (t.vertex0.y != light_.y || emitted.r != emitted_.r || emitted.g != emitted_.g || emitted.b != emitted_.b)
                problem_ = "lights at two heights or of two colours";
            light_.x0 = std::min(light_.x0, lowX), light_.x1 = std::max(light_.x1, highX);
            light_.z0 = std::min(light_.z0, lowZ), light_.z1 = std::max(light_.z1, highZ);
        }
        area += 0.5 * std::fabs((xs[1] - xs[0]) * (zs[2] - zs[0]) - (xs[2] - xs[0]) * (zs[1] - zs[0]));
    }
    light_.area = (light_.x1 - light_.x0) * (light_.z1 - light_.z0);
    lightX_ = (light_.x0 + light_.x1) / 2, lightZ_ = (light_.z0 + light_.z1) / 2;
    if (!found) light_.area = 0;
    // Past the last vertex that may bounce, a surface whose only branch is
    // the bounce is black (the depth rule refuses it): where every surface
    // but the spheres and the light is such a one, a ray meeting neither
    // first needs no search to be known black. (Inside the closed box every
    // ray meets something; one that left through a crack between two
    // triangles, of measure zero, would have found the background.)
    darkPastLastBounce_ = true;
    for (const Triangle& t : accelerator.Triangles()) {
        const Material& m = t.material;
        if (!Emits(&t) && (m.reflectWeight != 0 || m.refractWeight != 0)) darkPastLastBounce_ = false;
    }
    for (const Sphere& sphere : accelerator.Spheres()) {
        if (sphereCount_ == SphereCones::MAX_SPHERES) {
            problem_ = "more spheres than the cone sample handles";
            break;
        }
        spheres_[sphereCount_++] = {sphere.center.x, sphere.center.y, sphere.center.z, sphere.radiusSquared,
                                    ShareOf(sphere, light_), sphere.material.reflectWeight > 0 && sphere.material.refractWeight == 0};
        // Its ways for the chain sample: off it where it reflects; through
        // it where it refracts, and where it does both, through it with
        // reflections inside (sphere_chain.h).
        const Material& m = sphere.material;
        const double j = double(m.reflectWeight) + m.refractWeight + m.diffuseWeight;
        const Odds odds = OddsOf(BranchChoice(m));
        if (!found) continue;
        if (odds.refract > 0) chains_.emplace_back(sphere, SphereChain::Way::Glass, light_, odds.reflect, odds.refract, j);
        if (odds.refract > 0 && odds.reflect > 0) {
            chains_.emplace_back(sphere, SphereChain::Way::Inside, light_, odds.reflect, odds.refract, j);
            chains_.emplace_back(sphere, SphereChain::Way::Twice, light_, odds.reflect, odds.refract, j);
            chains_.emplace_back(sphere, SphereChain::Way::InsideTwice, light_, odds.reflect, odds.refract, j);
        }
        if (odds.reflect > 0) chains_.emplace_back(sphere, SphereChain::Way::Mirror, light_, odds.reflect, odds.refract, j);
    }
    if (!found) problem_ = "no light";
    // The triangles must tile their bounding rectangle, or points of it
    // would be aimed at where no light is (harmless but wasted) and the
    // density would be wrong where it is.
    else if (!(std::fabs(area - light_.area) <= 1e-6 * light_.area))
        problem_ = "lights that do not form one rectangle";
}

bool LightEstimator::PastLastBounce(std::int32_t depth) const {
    return darkPastLastBounce_ && depth >= MAX_DIFFUSE_DEPTH;
}

bool LightEstimator::Meets(std::int32_t depth, const Vec4& origin, const Vec4& dir, Hit& found) const {
    if (PastLastBounce(depth)) return NearestWithin(ReachOfLightOrSphere(origin, dir), origin, dir, found);
    accelerator_.Nearest(origin, dir, found);
    return true;
}

// How far along dir the light or a sphere may be met, generously (every hit
// the search can find on them lies within it); 0 where neither can be.
double LightEstimator::ReachOfLightOrSphere(const Vec4& o, const Vec4& d) const {
    constexpr double EDGE = 0.01;  // far more than the search's rounding at the light's edges
    double reach = 0;
    if (d.y > 0.0f) {
        const double t = (light_.y - o.y) / double(d.y), x = o.x + t * d.x, z = o.z + t * d.z;
        if (t > 0 && x >= light_.x0 - EDGE && x <= light_.x1 + EDGE && z >= light_.z0 - EDGE && z <= light_.z1 + EDGE) reach = t;
    }
    for (int i = 0; i < sphereCount_; ++i) {
        const double lx = o.x - spheres_[i].x, ly = o.y - spheres_[i].y, lz = o.z - spheres_[i].z;
        const double b = d.x * lx + d.y * ly + d.z * lz, ll = lx * lx + ly * ly + lz * lz;
        const double disc = b * b - ll + spheres_[i].radiusSquared * (1 + 1e-6);
        if (disc < 0) continue;
        const double farRoot = (faults_.nearRootReach ? -std::sqrt(disc) : std::sqrt(disc)) - b;  // the far hit bounds the near one
        if (farRoot >= 0) reach = std::max(reach, farRoot);
    }
    return reach;
}

// The search's answer wherever its nearest hit lies within reach; nothing
// (black, past the last bounce) where it lies beyond or where reach is 0.
// As the accelerator's searches, out is written only for a hit.
bool LightEstimator::NearestWithin(double reach, const Vec4& origin, const Vec4& dir, Hit& out) const {
    if (!(reach > 0)) return false;
    const float bound = float(reach * 1.001 + 0.01);
    return accelerator_.FindNearest(bound, origin, dir, out) < bound;  // a hit is nearer than the bound
}

Rgb LightEstimator::Sample(Accelerator::ThreadState& state, std::int32_t row, std::int32_t column,
                           std::uint64_t pass, std::uint64_t seed) const {
    SampleNumbers numbers(seed, std::uint32_t(row * IMAGE_SIZE + column), pass);
    const SampleNumbers::Pair jitter = numbers.Next2D();
    const float v = float((jitter.y + row) * PIXEL_STEP);  // as JitteredPoint (render/sample.h)
    const float u = float((jitter.x + column) * PIXEL_STEP);
    const Accelerator::CameraHit first = accelerator_.FirstHit(state, u, v);
    const Radiance l =
        Shade(first.direction, first.normal, first.point, first.object, 0, CAMERA_SPLITS, numbers, Watch{});
    return {float(l.r), float(l.g), float(l.b)};
}

// The radiance along dir from the hit found (none when object is null): the
// program's estimate in expectation. The next `splits` hits of the path, this
// one first, take every branch at its odds.
Radiance LightEstimator::Shade(const Vec4& dir, const Vec4& normal, const Vec4& point, const SceneObject* object,
                               std::int32_t depth, int splits, SampleNumbers& numbers, const Watch& watch) const {
    if (!object) return {BACKGROUND_COLOR.r, BACKGROUND_COLOR.g, BACKGROUND_COLOR.b};
    const Material& m = object->material;
    const BranchChoice choice(m);
    // Reflection, refraction and the bounce pass their radiance on times J;
    // a refraction with no way out passes nothing, whatever J is.
    const double j = double(m.reflectWeight) + m.refractWeight + m.diffuseWeight;
    // On a watched way, a branch that keeps to it passes the watch on; a
    // light at its end counts at the way's share.
    const bool onWay = watch.chain && watch.step < watch.chain->Length() && object == watch.chain->Object();
    const bool wayEnds = watch.chain && watch.step == watch.chain->Length();
    auto next = [&](Branch b) {
        if (!onWay) return Watch{};
        Watch on = watch;
        if (b != watch.chain->BranchAt(watch.step)) {
            // Another way through this sphere may go on where this one stops.
            on.chain = nullptr;
            if (!faults_.waysNotFollowedAcross)
                for (const SphereChain& chain : chains_)
                    if (chain.Continues(*watch.chain, watch.step, b)) on.chain = &chain;
            if (!on.chain) return Watch{};
        }
        ++on.step;
        return on;
    };

    const int later = splits > 0 ? splits - 1 : 0;
    auto branch = [&](Branch b) -> Radiance {
        switch (b) {
            case Branch::Reflect:
                return Scaled(Follow(PointAlong(point, SURFACE_OFFSET, normal), Reflected(dir, normal), depth,
                                     later, numbers, false, next(b)),
                              j);
            case Branch::Refract: {
                Refraction through;
                if (!Refract(dir, normal, point, through)) return {};
                return Scaled(Follow(through.start, UnitDirection(through), depth, later, numbers, true, next(b)), j);
            }
            case Branch::Emit:
                return wayEnds ? Scaled(EmittedRadiance(m), ShareOfWay(watch)) : EmittedRadiance(m);
            case Branch::Diffuse:
                if (depth >= MAX_DIFFUSE_DEPTH) return {};
                return Scaled(Diffuse(normal, point, m.color, depth, numbers), j);
        }
        return {};
    };

    if (splits <= 0) {
        // Past the last bounce the bounce brings nothing: the choice is made
        // among the other branches alone, and the result scaled by their
        // odds, so that no sample is lost to a branch known to be black.
        const double diffuse = depth >= MAX_DIFFUSE_DEPTH ? OddsOf(choice).diffuse : 0.0;  // its quotients only here
        if (diffuse > 0) {
            const double live = 1 - diffuse;
            if (!(live > 0)) return {};
            return Scaled(branch(choice.Of(numbers.Next1D() * live * choice.total)),
                          faults_.lastChoiceUnscaled ? 1.0 : live);
        }
        return branch(choice.Of(numbers.Next1D() * choice.total));
    }
    Radiance sum;
    Weighted taken[4];
    const int count = SplitOf(m, taken);
    for (int i = 0; i < count; ++i) {
        if (faults_.splitDropsDiffuse && depth > 0 && taken[i].branch == Branch::Diffuse) continue;
        AddTo(sum, Scaled(branch(taken[i].branch), faults_.splitUnweighted && depth > 0 ? 1.0 : taken[i].odds));
    }
    return sum;
}

int LightEstimator::SplitOf(const Material& m, Weighted (&taken)[4]) {
    const Odds odds = OddsOf(BranchChoice(m));
    const Weighted all[] = {{Branch::Reflect, odds.reflect},
                            {Branch::Refract, odds.refract},
                            {Branch::Emit, odds.emit},
                            {Branch::Diffuse, odds.diffuse}};
    int count = 0;
    for (const Weighted& w : all)
        if (w.odds > 0) taken[count++] = w;
    return count;
}

// A specular segment: whatever it meets counts in full, a light too.
Radiance LightEstimator::Follow(const Vec4& origin, const Vec4& dir, std::int32_t depth, int splits,
                                SampleNumbers& numbers, bool refracted, const Watch& watch) const {
    Hit found;
    if (!Meets(depth, origin, dir, found)) return {};
    const Radiance l = Shade(dir, found.normal, found.point, found.object, depth, splits, numbers, watch);
    return faults_.glassToLightTwice && refracted && found.object && Emits(found.object) ? Scaled(l, 2) : l;
}

double LightEstimator::Density(const Vec4& normal, const Vec4& direction) const {
    return faults_.lambertianDensity ? Dot3(normal, direction) / PI_D : BounceSample::Density(direction);
}

double LightEstimator::SphereDensity(const Vec4& from, const Vec4& direction) const {
    return ConesFrom(from).Density(direction, faults_.guideUncounted);
}

SphereCones LightEstimator::ConesFrom(const Vec4& point) const {
    return SphereCones::From(spheres_, sphereCount_, point, {lightX_, light_.y, lightZ_});
}

bool LightEstimator::SphereDirection(const Vec4& from, double u, double v, Vec4& direction) const {
    const SphereCones cones = ConesFrom(from);
    if (cones.count) direction = cones.Direction(u, v);
    return cones.count > 0;
}

// A diffuse vertex as the three samples see it, and the sum of their terms:
// colour x mu x pi/2 x L x weight each, in the order they are taken.
struct LightEstimator::Vertex {
    const Vec4& normal;
    const Vec4& point;
    const float (&color)[4];
    std::int32_t depth;
    SphereCones cones;
    bool chains;  // takes the chain samples, and shares what their ways bring with them
    int bounces = 1;
    double chainOdds[MAX_CHAINS]{};  // how often each way's chain sample is taken here (ChainOdds)
    // The vertex's numbers, drawn before any sample follows its path on, so
    // that each sample takes the same pair in every pass and stays
    // stratified across passes whatever the paths before it met. The first
    // vertex's bounces share one pair, stratified among themselves too:
    // 8 % less noise at 64 passes than a pair each.
    SampleNumbers::Pair onLight{}, angles[FIRST_BOUNCES]{}, towardSphere{};
    SampleNumbers::Later chainPoint[MAX_CHAINS]{};  // made only for a way that is solved
    double chainCoin[MAX_CHAINS]{};
    Radiance sum{};

    void Add(double mu, const Radiance& incoming, double weight) {
        const double k = mu * HALF_PI * weight;
        sum.r += incoming.r * color[0] * k;
        sum.g += incoming.g * color[1] * k;
        sum.b += incoming.b * color[2] * k;
    }
};

// The bounces' density in the balance heuristic: each bounce's, times how
// many the vertex takes.
double LightEstimator::BounceDensity(const Vertex& at, const Vec4& direction) const {
    return (faults_.bouncesCountedOnce ? 1 : at.bounces) * WeightedBounce::Density(at.normal, direction);
}

// The bounce's expected value, colour x mu x pi/2 x L in the program's
// terms, from up to three strategies: a light sample, the bounce and a
// sample aimed at a sphere, one sample each but FIRST_BOUNCES bounces at the
// first vertex. A sample towards w of value L counts g(w) / sum_t n_t p_t(w),
// g = colour x mu x pi/2 x p_b x L, the sum over the strategies that can make
// w, n_t the samples each takes: the balance heuristic. The light sample and
// the bounce share the light met first, by the power heuristic instead
// (each counts g(w) n_t p_t(w) / sum_t (n_t p_t(w))^2), as the light sample
// is far the better of the two nearly wherever the bounce finds the light;
// the bounce and the sphere sample share everything else. Every vertex
// takes all three samples, though they multiply past the first: fewer cost
// more noise than they saved time (README, "Benchmarks", the light
// estimator's figures).
Radiance LightEstimator::Diffuse(const Vec4& normal, const Vec4& point, const float (&color)[4],
                                 std::int32_t depth, SampleNumbers& numbers) const {
    const bool shallow = depth < CONE_DEPTH;
    Vertex at{normal, point, color, depth, shallow ? ConesFrom(point) : SphereCones{}, shallow && !chains_.empty()};
    at.onLight = numbers.Next2D();
    at.bounces = depth == 0 ? FIRST_BOUNCES : 1;
    if (at.bounces == 1) {
        at.angles[0] = numbers.Next2D();
    } else {
        const SampleNumbers::Later bounces = numbers.Reserve();
        for (int i = 0; i < at.bounces; ++i) at.angles[i] = numbers.InGroup(bounces, i, at.bounces);
    }
    if (shallow) at.towardSphere = numbers.Next2D();
    if (at.chains)
        for (std::size_t i = 0; i < chains_.size(); ++i) {
            const double odds = at.chainOdds[i] = ChainOdds(chains_[i], depth);
            if (!(odds > 0)) continue;
            at.chainPoint[i] = numbers.Reserve();
            at.chainCoin[i] = odds < 1 ? numbers.Next1D() : 0.0;
        }
    TakeLightSample(at);
    for (int i = 0; i < at.bounces; ++i) TakeBounce(at, at.angles[i], numbers);
    if (at.cones.count) TakeSphereSample(at, numbers);
    if (at.chains) TakeChainSamples(at, numbers);
    return at.sum;
}

// Only whether the light is met first counts, so nothing past it is
// searched; at p_b p_l / (p_n^2 + p_l^2) of the program's value.
void LightEstimator::TakeLightSample(Vertex& at) const {
    const SampleNumbers::Pair onLight = at.onLight;
    double length;
    const Vec4 toLight = light_.Toward(at.point, onLight.x, onLight.y, length);
    const double mu = Dot3(at.normal, toLight);
    const double pl = mu > 0 ? light_.Density(at.point, toLight) : 0.0;
    if (!(pl > 0)) return;
    Hit found;
    if (NearestWithin(length, PointAlong(at.point, SURFACE_OFFSET, toLight), toLight, found) && Emits(found.object)) {
        const double pb = Density(at.normal, toLight), pn = BounceDensity(at, toLight);
        at.Add(mu, Scaled(emitted_, faults_.lightScale), pb * pl / (pn * pn + pl * pl));
    }
}

// The bounce, as the program makes it: a light it meets first at
// p_b p_n / (p_n^2 + p_l^2), anything else shared with the sphere sample.
void LightEstimator::TakeBounce(Vertex& at, const SampleNumbers::Pair& angles, SampleNumbers& numbers) const {
    double mu;
    const Vec4 w = WeightedBounce::Direction(angles.x, angles.y, at.normal, mu);
    Hit found;
    if (!Meets(at.depth + 1, PointAlong(at.point, SURFACE_OFFSET, w), w, found)) return;
    if (found.object && Emits(found.object)) {
        const double pb = Density(at.normal, w), pn = BounceDensity(at, w);
        const double pl = light_.Density(at.point, w);
        at.Add(mu, emitted_, faults_.bounceHitsInFull ? pb / pn : pb * pn / (pn * pn + pl * pl));
    } else {
        AddUnlit(at, w, mu, found, numbers);
    }
}

// A light met first is the light sample's and the bounce's to count; the
// bounce makes no direction below the surface.
void LightEstimator::TakeSphereSample(Vertex& at, SampleNumbers& numbers) const {
    const SampleNumbers::Pair u = at.towardSphere;
    const Vec4 w = at.cones.Direction(u.x, u.y);
    const double mu = Dot3(at.normal, w);
    if (!(mu > 0)) return;
    Hit found;
    if (Meets(at.depth + 1, PointAlong(at.point, SURFACE_OFFSET, w), w, found) &&
        !(found.object && Emits(found.object)))
        AddUnlit(at, w, mu, found, numbers);
}

// What a direction w that meets no light first brings back, at
// p_b / (p_n + p_c). A sphere met here takes every branch at its odds, as
// the first hit does: its reflection and refraction no longer flicker with
// each other (or with the mirror's bounce), for a quarter more time a pass.
void LightEstimator::AddUnlit(Vertex& at, const Vec4& w, double mu, const Hit& found,
                              SampleNumbers& numbers) const {
    const double pb = Density(at.normal, w), pn = BounceDensity(at, w);
    const double pc = at.cones.Density(w, faults_.guideUncounted);
    const bool split = found.object && found.object->kind == KIND_SPHERE;
    // A light at the end of a way through this sphere is the chain sample's
    // too: it counts p_b / (p_n + p_c + p_w / q) of the program's value
    // (TakeChainSamples).
    Watch watch;
    if (at.chains && split && !faults_.chainUncountedByTheBounce)
        for (const SphereChain& chain : chains_)
            if (found.object == chain.Object()) watch = {&chain, 0, &at.point, w, pn + pc, at.depth};
    at.Add(mu, Shade(w, found.normal, found.point, found.object, at.depth + 1, split ? 1 : 0, numbers, watch),
           pb / (pn + pc));
}

// (p_n + p_c) / (p_n + p_c + p_w / q): what the bounce's or the sphere
// sample's share of a light at the end of a way becomes beside the chain
// sample's.
double LightEstimator::ShareOfWay(const Watch& watch) const {
    const double odds = ChainOdds(*watch.chain, watch.depth);
    if (!(odds > 0)) return 1;  // no chain sample there to share with
    const double pw = odds * ChainDensity(*watch.chain, *watch.from, Of(watch.w));
    return watch.others / (watch.others + pw / watch.chain->ChosenOdds());
}

// How often a vertex takes a way's chain sample: always at the first
// vertex, but for the way with a reflection inside the glass at a quarter
// of them, and with two at an eighth (their light is weak, and found at
// many vertices by a scan that costs; the two reflections' light comes
// rarely and bright to the bounce, so the eighth is most of what it
// gains). Past the first, where a chain sample costs four times over and
// the light it finds is spread wide and cheaper found by the other samples
// than solved for: a reflection's at half the vertices, the way through
// the glass at three in four, and the ways with reflections inside at none
// (README, "Benchmarks"). The balance heuristic counts the chain sample's
// density times these odds, taken or not.
double LightEstimator::ChainOdds(const SphereChain& chain, std::int32_t depth) const {
    const bool first = depth == 0;
    switch (chain.Kind()) {
        case SphereChain::Way::Mirror: return first ? 1.0 : 0.5;
        case SphereChain::Way::Glass: return first ? 1.0 : 0.75;
        case SphereChain::Way::Inside: return first ? 0.25 : 0.0;
        case SphereChain::Way::Twice: return first ? 1.0 : 0.0;
        case SphereChain::Way::InsideTwice: return first ? 0.125 : 0.0;
    }
    return 1.0;
}

double LightEstimator::ChainDensity(const SphereChain& chain, const Vec4& point, const Vec3d& w) const {
    return chain.Density(Of(point), w) * faults_.chainDensityScale;
}

// From the light's side: for each way through a sphere, a point on the light
// and every direction whose way ends there, each counted as the program's
// value g x PassedOn x L over p_w, at the balance heuristic's
// p_w / (q (p_n + p_c) + p_w), where q is the chance that the bounce's path,
// once at the sphere, keeps to the way (ChosenOdds). Together with the bounce's
// and the sphere sample's shares (AddUnlit), every way's light counts once.
void LightEstimator::TakeChainSamples(Vertex& at, const SampleNumbers& numbers) const {
    const Vec3d x = Of(at.point);
    for (std::size_t c = 0; c < chains_.size(); ++c) {
        const SphereChain& chain = chains_[c];
        const double odds = at.chainOdds[c];
        if (!(odds > 0) || (odds < 1 && !(at.chainCoin[c] < odds))) continue;
        // A sphere wholly below the vertex's plane, by a margin far beyond
        // the float direction's rounding, gives only directions that the
        // cosine below refuses: not solved for.
        const Sphere& sphere = *static_cast<const Sphere*>(chain.Object());
        const double cx = sphere.center.x - x.x, cy = sphere.center.y - x.y, cz = sphere.center.z - x.z;
        const double below = -(at.normal.x * cx + at.normal.y * cy + at.normal.z * cz);
        if (below > 0 && below * below > sphere.radiusSquared &&
            below - std::sqrt(double(sphere.radiusSquared)) > 1e-4 * std::sqrt(cx * cx + cy * cy + cz * cz))
            continue;
        // Most vertices have no glass way to any point of the light: not
        // solved for, nor their point on the light made.
        if (!chain.MayReachLight(x)) continue;
        const SampleNumbers::Pair onLight = numbers.At(at.chainPoint[c]);
        const Vec3d l{light_.x0 + (light_.x1 - light_.x0) * onLight.x, light_.y,
                      light_.z0 + (light_.z1 - light_.z0) * onLight.y};
        Vec3d ways[SphereChain::MAX_DIRECTIONS];
        const int count = chain.Directions(x, l, ways);
        for (int i = 0; i < count; ++i) {
            const Vec4 w{float(ways[i].x), float(ways[i].y), float(ways[i].z), 0.0f};
            const double mu = Dot3(at.normal, w);
            if (!(mu > 0)) continue;
            // The search first: it refuses about one direction in nine (the
            // way is blocked), the density about one in a thousand.
            if (!Retraces(chain, at.point, w)) continue;
            const double pw = odds * ChainDensity(chain, at.point, ways[i]);
            if (!(pw > 0)) continue;
            const double pb = Density(at.normal, w), pn = BounceDensity(at, w);
            const double pc = at.cones.Density(w, faults_.guideUncounted);
            const double passedOn =
                faults_.chainOddsLeftOut ? chain.PassedOn() / chain.ChosenOdds() : chain.PassedOn();
            at.Add(mu, Scaled(emitted_, passedOn), pb / (chain.ChosenOdds() * (pn + pc) + pw));
        }
    }
}

// Whether the program's own arithmetic takes w from point through the chain's
// way to the light, as a bounce along w keeping to the way would go.
// Each ray is searched only as far as the light or a sphere may be met: the
// full search's answer wherever that answer is one of them, and something
// else (nearer) or nothing where it is not, which fails the way alike.
bool LightEstimator::Retraces(const SphereChain& chain, const Vec4& point, const Vec4& w) const {
    auto meets = [&](const Vec4& origin, const Vec4& dir, Hit& out) {
        return NearestWithin(ReachOfLightOrSphere(origin, dir), origin, dir, out);
    };
    Hit found;
    const Vec4 start = PointAlong(point, SURFACE_OFFSET, w);
    if (!meets(start, w, found) || found.object != chain.Object()) return false;
    Vec4 dir = w;
    for (int step = 1;; ++step) {
        Vec4 origin, next;
        if (chain.BranchAt(step - 1) == Branch::Reflect) {
            origin = PointAlong(found.point, SURFACE_OFFSET, found.normal);
            next = Reflected(dir, found.normal);
        } else {
            Refraction through;
            if (!Refract(dir, found.normal, found.point, through)) return false;
            origin = through.start;
            next = UnitDirection(through);
        }
        Hit again;
        if (!meets(origin, next, again) || !again.object) return false;
        if (step == chain.Length()) return Emits(again.object);
        if (again.object != chain.Object()) return false;
        found = again;
        dir = next;
    }
}

}  // namespace vesk::film
