#include "estimators/sphere_chain.h"

#include <algorithm>
#include <cmath>

#include "platform/math/sine.h"
#include "render/trace_constants.h"

namespace vesk::film {
namespace {

using namespace trace_constants;

// Enough steps that two ways to one point seldom share a step (they do only
// near a fold of the way's map, where its density, and so what a missed one
// would have counted, goes to zero), and the light's small image in the
// mirror (one way) is always found.
constexpr int SCAN_STEPS = 24;
constexpr int REFINEMENTS = 40;
constexpr int GOLDEN_STEPS = 40;
// Where the scan looks, as a share of the radius: closer towards the rim,
// where the glass bends the most.
struct Scan {
    double at[SCAN_STEPS + 1];
    Scan() {
        for (int i = 0; i <= SCAN_STEPS; ++i) {
            const double s = 2.0 * i / SCAN_STEPS - 1;
            // sin(pi s / 2) to within 2e-4, in arithmetic alone, so that
            // every platform looks at the same bits.
            const double a = 0.5 * PI_D * s, a2 = a * a;
            at[i] = std::clamp(a * (1 - a2 / 6 * (1 - a2 / 20 * (1 - a2 / 42))), -1.0, 1.0);
        }
    }
    double operator[](int i) const { return at[i]; }
};
const Scan SCAN;

// The directions' step for the central differences: far above the rounding
// of points hundreds of units away, far below the light's image's size.
constexpr double STEP = 1e-6;

// The root of f between low and high, where f's signs differ: regula falsi
// with the Illinois step, so that the bracket's ends keep their signs and
// both close in. Stops when a step moves less than `tolerance`; false where
// f has no value on the way.
template <class F>
bool Refine(const F& f, double low, double high, double lowValue, double highValue, double tolerance, double& root) {
    int side = 0;
    double last = low;
    for (int step = 0; step < REFINEMENTS; ++step) {
        double middle = (low * highValue - high * lowValue) / (highValue - lowValue);
        if (!(middle > low && middle < high)) middle = 0.5 * (low + high);
        double value;
        if (!f(middle, value)) return false;
        root = middle;
        if (value == 0 || std::fabs(middle - last) < tolerance || high - low < tolerance) return true;
        last = middle;
        if ((value < 0) == (lowValue < 0)) {
            low = middle, lowValue = value;
            if (side == -1) highValue *= 0.5;
            side = -1;
        } else {
            high = middle, highValue = value;
            if (side == 1) lowValue *= 0.5;
            side = 1;
        }
    }
    return true;
}

// The least of sign x f between low and high by golden sections, where f has
// a value throughout; false where it has none somewhere on the way. It stops
// early once the least is known not to cross zero: when the parabola
// through the three best points, whose least the golden sections close in
// on, sees no more than half of the least so far left to fall (a smooth
// least sits within that by then; one that only touches zero, at a fold,
// stands for directions of density near zero).
template <class F>
bool Least(const F& f, double sign, double low, double high, double lowValue, double highValue, double& at,
           double& least) {
    constexpr double SHARE = 0.38196601125010515;  // (3 - sqrt 5) / 2
    constexpr int BEFORE_STOPPING = 6;
    double a = low + SHARE * (high - low), b = high - SHARE * (high - low), fa, fb;
    if (!f(a, fa) || !f(b, fb)) return false;
    for (int step = 0; step < GOLDEN_STEPS; ++step) {
        if (sign * fa < sign * fb) {
            high = b, highValue = fb, b = a, fb = fa, a = low + SHARE * (high - low);
            if (!f(a, fa)) return false;
        } else {
            low = a, lowValue = fa, a = b, fa = fb, b = high - SHARE * (high - low);
            if (!f(b, fb)) return false;
        }
        const double best = std::min(sign * fa, sign * fb);
        if (best < 0) break;  // already across: the brackets are found
        if (step < BEFORE_STOPPING) continue;
        // The best point and its neighbours: a, b and the bracket's end beside the better.
        double x1, f1, x2, f2, x3, f3;
        if (sign * fa < sign * fb) x1 = low, f1 = lowValue, x2 = a, f2 = fa, x3 = b, f3 = fb;
        else x1 = a, f1 = fa, x2 = b, f2 = fb, x3 = high, f3 = highValue;
        f1 *= sign, f2 *= sign, f3 *= sign;
        const double d1 = (f2 - f1) / (x2 - x1), d2 = (f3 - f2) / (x3 - x2), bent = (d2 - d1) / (x3 - x1);
        if (!(bent > 0)) continue;  // not yet a parabola opening upwards
        const double slope = d1 + bent * (x2 - x1), lowest = f2 - slope * slope / (4 * bent);
        if (lowest > 0.5 * f2) break;
    }
    if (sign * fa < sign * fb) at = a, least = fa;
    else at = b, least = fb;
    return true;
}

// Bounds on asin y over [-1, 1]: it lies between y and y + (pi/2 - 1) y^3
// on [0, 1] (its series' terms are all positive), and oddly so below. Both
// rise with y.
constexpr double ASIN_SLACK = 0.5 * PI_D - 1;
double AsinAtMost(double y) { return y >= 0 ? y : y + ASIN_SLACK * y * y * y; }
double AsinAtLeast(double y) { return y >= 0 ? y + ASIN_SLACK * y * y * y : y; }

// The second root of a ray from inside the sphere: where it leaves.
double Leaving(const Vec3d& from, const Vec3d& d, const Vec3d& centre) { return -2 * Dot(d, from - centre); }

}  // namespace

SphereChain::SphereChain(const Sphere& sphere, Way way, const LightRectangle& light, double reflect, double refract,
                         double j)
    : object_(&sphere),
      way_(way),
      centre_{sphere.center.x, sphere.center.y, sphere.center.z},
      radius_(std::sqrt(double(sphere.radiusSquared))),
      radiusSquared_(sphere.radiusSquared),
      light_(light) {
    constexpr Branch R = Branch::Reflect, T = Branch::Refract;
    struct Steps {
        int length;
        Branch branch[MAX_STEPS];
    };
    const Steps steps = [way]() -> Steps {
        switch (way) {
            case Way::Mirror: return {1, {R}};
            case Way::Glass: return {2, {T, T}};
            case Way::Inside: return {4, {T, R, T, T}};
            case Way::Twice: return {3, {T, R, R}};
            case Way::InsideTwice: return {6, {T, R, T, R, T, T}};
        }
        return {1, {R}};
    }();
    length_ = steps.length;
    for (int i = 0; i < length_; ++i) {
        branches_[i] = steps.branch[i];
        const double odds = branches_[i] == R ? reflect : refract;
        if (i > 0) chosenOdds_ *= odds;
        passedOn_ *= odds * j;
    }
    if (way != Way::Mirror) {
        // Each band's least and most, from a fine scan of its heights, with
        // a margin of the largest step between two of them (the map is
        // smooth within a band but for where it has no way out).
        constexpr int STEPS = 256;
        for (int k = 0; k < BANDS; ++k) {
            Band& band = bands_[k];
            band.h0 = radius_ * std::sin(0.5 * PI_D * k / BANDS), band.h1 = radius_ * std::sin(0.5 * PI_D * (k + 1) / BANDS);
            band.angle0 = band.offset0 = 1e300, band.angle1 = band.offset1 = -1e300;
            double lastAngle = 0, lastOffset = 0, pad = 0;
            bool last = false;
            for (int i = 0; i <= STEPS; ++i) {
                double angle, offset;
                if (!Leaves(std::min(band.h0 + (band.h1 - band.h0) * i / STEPS, radius_ * (1 - 1e-9)), angle, offset)) {
                    last = false;
                    continue;
                }
                // atan2's angles unwrapped along the band, where they pass pi.
                if (last) angle = lastAngle + std::remainder(angle - lastAngle, 2 * PI_D);
                if (last) pad = std::max({pad, std::fabs(angle - lastAngle), std::fabs(offset - lastOffset) / radius_});
                band.angle0 = std::min(band.angle0, angle), band.angle1 = std::max(band.angle1, angle);
                band.offset0 = std::min(band.offset0, offset), band.offset1 = std::max(band.offset1, offset);
                lastAngle = angle, lastOffset = offset, last = true;
            }
            pad += 1e-3;
            band.angle0 -= pad, band.angle1 += pad;
            band.offset0 -= pad * radius_, band.offset1 += pad * radius_;
        }
        whole_ = {0, radius_, 1e300, -1e300, 1e300, -1e300};
        for (const Band& band : bands_) {
            if (!(band.angle0 <= band.angle1)) continue;
            whole_.angle0 = std::min(whole_.angle0, band.angle0), whole_.angle1 = std::max(whole_.angle1, band.angle1);
            whole_.offset0 = std::min(whole_.offset0, band.offset0), whole_.offset1 = std::max(whole_.offset1, band.offset1);
        }
        // What the whole band's test asks of any point of the light, for
        // MayReachLight: the light's middle from the centre and how far from it the
        // light's corners (and so all of it, a convex shape) lie in angle,
        // and the least and most of the test's bounds over the light's
        // distances from the centre.
        const Vec3d corners[4] = {{light.x0, light.y, light.z0}, {light.x1, light.y, light.z0},
                                  {light.x0, light.y, light.z1}, {light.x1, light.y, light.z1}};
        const Vec3d middle{0.5 * (light.x0 + light.x1), light.y, 0.5 * (light.z0 + light.z1)};
        lightAxis_ = Unit(middle - centre_);
        double farthest = 0;
        for (const Vec3d& corner : corners) {
            const Vec3d v = corner - centre_;
            const double length = std::sqrt(Dot(v, v));
            lightSpread_ = std::max(lightSpread_, std::acos(std::clamp(Dot(lightAxis_, v) / length, -1.0, 1.0)));
            farthest = std::max(farthest, length);
        }
        const double dx = std::max({light.x0 - centre_.x, 0.0, centre_.x - light.x1}), dy = light.y - centre_.y,
                     dz = std::max({light.z0 - centre_.z, 0.0, centre_.z - light.z1});
        const double nearest = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double per[2] = {1 / farthest * (1 - 1e-9), 1 / nearest * (1 + 1e-9)};
        viewLeast_ = 1e300, viewMost_ = -1e300;
        for (const double p : per) {
            viewLeast_ = std::min(viewLeast_, whole_.angle0 - AsinAtLeast(std::min(1.0, whole_.offset1 * p)));
            viewMost_ = std::max(viewMost_, whole_.angle1 - AsinAtMost(std::max(-1.0, whole_.offset0 * p)));
        }
        // Only where the light is wholly above the sphere, well within a
        // half turn of its middle.
        viewable_ = whole_.angle0 <= whole_.angle1 && dy > radius_ && lightSpread_ < 1 && nearest > radius_;
    }
}

bool SphereChain::Continues(const SphereChain& other, int step, Branch b) const {
    if (other.object_ != object_ || step >= length_ || branches_[step] != b || step > other.length_) return false;
    for (int i = 0; i < step; ++i)
        if (branches_[i] != other.branches_[i]) return false;
    return true;
}

// Where a ray along +x at height h leaves the sphere on the way: its
// direction's angle and its line's signed distance from the centre (the
// cross product of where it leaves, from the centre, and its direction).
bool SphereChain::Leaves(double h, double& angle, double& offset) const {
    Vec3d at, out;
    if (!Through({centre_.x - 2 * radius_, centre_.y + h, centre_.z}, {1, 0, 0}, at, out)) return false;
    angle = std::atan2(out.y, out.x);
    offset = (at.x - centre_.x) * out.y - (at.y - centre_.y) * out.x;
    return true;
}

// Whether some way from x (at the distance from the centre, along -x from
// it) may end at the point (lx, ly) of the plane: a ray at height h turns
// by asin(h / distance) on its way to the centre's axis, leaves at the
// band's angle and offset, and reaches a point at angle
// asin(h / distance) + angle - asin(offset / |l|) from the axis. Bounding
// asin between y and y + (pi/2 - 1) y^3 on [0, 1] (its series' terms are
// all positive), a band whose angles cannot reach l's, either way round,
// has no way there.
bool SphereChain::MayReach(double distance, double lx, double ly) const {
    auto low = AsinAtMost, high = AsinAtLeast;
    const double toL = std::sqrt(lx * lx + ly * ly), target = std::fabs(std::atan2(ly, lx));
    const double perDistance = 1 / distance, perToL = 1 / toL;
    auto reaches = [&](const Band& band) {
        if (!(band.angle0 <= band.angle1)) return false;  // no way out in the band
        const double a = band.h0 * perDistance + band.angle0 - high(std::min(1.0, band.offset1 * perToL));
        const double b = high(band.h1 * perDistance) + band.angle1 - low(std::max(-1.0, band.offset0 * perToL));
        if (a >= 0 && b <= PI_D) return target >= a && target <= b;
        if (b <= 0 && a >= -PI_D) return target >= -b && target <= -a;
        // The least and most of |angle| folded into [0, pi] over [a, b].
        if (b - a >= 2 * PI_D) return true;
        auto fold = [](double t) { return std::fabs(t - 2 * PI_D * std::floor((t + PI_D) / (2 * PI_D))); };
        double least = std::min(fold(a), fold(b)), most = std::max(fold(a), fold(b));
        for (double k = std::ceil(a / PI_D); k * PI_D <= b; ++k) {
            const double kink = fold(k * PI_D);
            least = std::min(least, kink), most = std::max(most, kink);
        }
        return target >= least && target <= most;
    };
    // All the bands at once first: most vertices are refused there.
    if (!reaches(whole_)) return false;
    for (const Band& band : bands_)
        if (reaches(band)) return true;
    return false;
}

// Whether the whole band's test (MayReach) may let any point of the light
// through from x: false only where it refuses every one. A point l of the
// light is at angle |atan2(ly, lx)| from the axis, within lightSpread_ of the
// middle's angle theta, and the test's bounds for it lie within the least
// and most over the light's distances. theta is first bounded without its
// arc cosine, by its sine s and cosine c: it is at least 3 s / (2 + c)
// (Snell's bound) and at most pi less the same of pi - theta. Refused only
// by a margin far beyond the rounding of either side, so that no point the
// test itself lets through is refused here.
bool SphereChain::MayReachLight(const Vec3d& x) const {
    if (!viewable_) return true;
    const Vec3d toCentre = centre_ - x;
    const double distance = std::sqrt(Dot(toCentre, toCentre));
    if (!(distance > radius_)) return true;
    const double perDistance = 1 / distance;
    const double c = std::clamp(Dot(toCentre, lightAxis_) * perDistance, -1.0, 1.0), s = std::sqrt((1 - c) * (1 + c));
    const double a = viewLeast_, b = AsinAtLeast(radius_ * perDistance) + viewMost_;
    // The angles |t| for t in [a, b].
    double least, most;
    if (a >= 0 && b <= PI_D) least = a, most = b;
    else if (b <= 0 && a >= -PI_D) least = -b, most = -a;
    else if (a < 0 && b > 0 && a >= -PI_D && b <= PI_D) least = 0, most = std::max(-a, b);
    else return true;
    constexpr double MARGIN = 1e-6;
    const double above = most + lightSpread_ + MARGIN, below = least - lightSpread_ - MARGIN;
    if (3 * s > above * (2 + c) || 3 * s > (PI_D - below) * (2 - c)) return false;
    const double theta = std::acos(c);
    return theta <= above && theta >= below;
}

bool SphereChain::Through(const Vec3d& x, const Vec3d& w, Vec3d& at, Vec3d& out) const {
    const Vec3d l = x - centre_;
    const double b = Dot(w, l), disc = b * b - (Dot(l, l) - radiusSquared_);
    if (!(disc > 0)) return false;
    const double t = -b - std::sqrt(disc);
    if (!(t > 0)) return false;
    Vec3d p = x + t * w, d = w;
    if (way_ == Way::Mirror) {  // the loop's one step, for the way asked most
        const Vec3d n = (1 / radius_) * (p - centre_);
        at = p;
        out = d - (2 * Dot(n, d)) * n;
        return true;
    }
    for (int step = 0; step < length_; ++step) {
        const Vec3d n = (1 / radius_) * (p - centre_);
        const double mu = Dot(n, d);
        if (branches_[step] == Branch::Reflect) {
            d = d - (2 * mu) * n;  // reflected inside, it meets the sphere again here
        } else if (mu < 0) {
            const double k = 1 - ENTER_RATIO_SQ * ((1 + mu) * (1 + mu));
            if (k < 0) return false;
            d = Unit(ENTER_RATIO * d + (-ENTER_RATIO * mu - std::sqrt(k)) * n);
            p = p + Leaving(p, d, centre_) * d;
        } else {
            const double k = 1 - LEAVE_RATIO_SQ * ((1 - mu) * (1 - mu));
            if (k < 0) return false;
            d = Unit(LEAVE_RATIO * d + (std::sqrt(k) - LEAVE_RATIO * mu) * n);
        }
    }
    at = p;
    out = d;
    return true;
}

// Where w's way meets the light's plane from below, within the light.
bool SphereChain::OnLight(const Vec3d& x, const Vec3d& w, Vec3d& point) const {
    Vec3d at, out;
    if (!Through(x, w, at, out) || !(out.y > 0)) return false;
    point = at + ((light_.y - at.y) / out.y) * out;
    return point.x >= light_.x0 && point.x <= light_.x1 && point.z >= light_.z0 && point.z <= light_.z1;
}

double SphereChain::Density(const Vec3d& x, const Vec3d& w) const {
    Vec3d l;
    if (!OnLight(x, w, l)) return 0;
    // The plane's area the cone spreads over, from four neighbours of w;
    // they may fall just outside the light, but must have a way.
    const Frame frame(w);
    Vec3d ends[4];
    const double signs[2] = {1, -1};
    for (int i = 0; i < 4; ++i) {
        const Vec3d side = i < 2 ? frame.t : frame.b;
        const Vec3d v = Unit(w + (signs[i % 2] * STEP) * side);
        Vec3d at, out;
        if (!Through(x, v, at, out) || !(out.y > 0)) return 0;
        ends[i] = at + ((light_.y - at.y) / out.y) * out;
    }
    const Vec3d du = ends[0] - ends[1], dv = ends[2] - ends[3];
    const double spread = std::fabs(du.z * dv.x - du.x * dv.z) / (4 * STEP * STEP);
    return spread / light_.area;
}

// The way in the plane of x, l and the centre, in that plane's coordinates:
// the centre at the origin, x at (-distance, 0), the ray from x passing the
// centre at height h (its impact parameter, |h| < R). The same arithmetic as
// Through, in two dimensions and without an angle's sine or cosine, so that
// the scan is cheap; the miss is how far to the left of the way's last ray
// the point (lx, ly) lies (times its distance), false where the way does not
// come out towards it.
bool SphereChain::Miss(double distance, double h, double lx, double ly, double& miss) const {
    const double r = radius_, dy = h / distance, dx = std::sqrt(1 - dy * dy);
    const double depth = std::sqrt(std::max(0.0, radiusSquared_ - h * h));
    const double t = distance * dx - depth;
    double px = -distance + t * dx, py = t * dy, ox = dx, oy = dy;
    for (int step = 0; step < length_; ++step) {
        const double nx = px / r, ny = py / r, mu = nx * ox + ny * oy;
        if (branches_[step] == Branch::Reflect) {
            ox -= 2 * mu * nx, oy -= 2 * mu * ny;
        } else if (mu < 0) {
            const double k = 1 - ENTER_RATIO_SQ * ((1 + mu) * (1 + mu));
            if (k < 0) return false;
            const double m = -ENTER_RATIO * mu - std::sqrt(k);
            ox = ENTER_RATIO * ox + m * nx, oy = ENTER_RATIO * oy + m * ny;
            const double inverse = 1 / std::sqrt(ox * ox + oy * oy);
            ox *= inverse, oy *= inverse;
            const double across = -2 * (ox * px + oy * py);
            px += across * ox, py += across * oy;
        } else {
            const double k = 1 - LEAVE_RATIO_SQ * ((1 - mu) * (1 - mu));
            if (k < 0) return false;
            const double m = std::sqrt(k) - LEAVE_RATIO * mu;
            ox = LEAVE_RATIO * ox + m * nx, oy = LEAVE_RATIO * oy + m * ny;
        }
    }
    const double tx = lx - px, ty = ly - py;
    if (!(ox * tx + oy * ty > 0)) return false;
    miss = (ox * ty - oy * tx) / std::sqrt(ox * ox + oy * oy);
    return true;
}

// The mirror's one way: the point of the sphere whose normal halves the
// directions to x and to l lies on the arc between the centre's directions to
// them, where the tangent parts of those directions' sum (their difference
// from the normal) change sign once.
bool SphereChain::MirrorDirection(const Vec3d& x, const Vec3d& a, const Vec3d& b, double distance, double lx,
                                  double ly, Vec3d& found) const {
    const double r = radius_, toL = std::sqrt(lx * lx + ly * ly);
    if (!(toL > r)) return false;
    const double ex = lx / toL, ey = ly / toL;  // the centre's direction to l; to x it is (-1, 0)
    // The tangent part at the arc's point tau of the way there and back,
    // and its slope in tau.
    auto bend = [&](double tau, double& nx, double& ny, double& slope) {
        const double mx = -(1 - tau) + tau * ex, my = tau * ey;
        const double inverse = 1 / std::sqrt(mx * mx + my * my);
        nx = mx * inverse, ny = my * inverse;
        // The normal's change: m's, (ex + 1, ey), less its part along n, over |m|.
        const double gx = ex + 1, gy = ey, along = nx * gx + ny * gy;
        const double tx = (gx - along * nx) * inverse, ty = (gy - along * ny) * inverse;
        const double sx = r * nx, sy = r * ny;
        double ux = -distance - sx, uy = -sy, vx = lx - sx, vy = ly - sy;
        const double u = 1 / std::sqrt(ux * ux + uy * uy), v = 1 / std::sqrt(vx * vx + vy * vy);
        ux *= u, uy *= u, vx *= v, vy *= v;
        const double cu = nx * uy - ny * ux, cv = nx * vy - ny * vx, nt = nx * ty - ny * tx;
        // The unit directions to x and to l turn by -r (t - (t.u) u) / |u| as the point moves by r t.
        slope = (tx * uy - ty * ux) + (tx * vy - ty * vx) - r * u * (nt - (tx * ux + ty * uy) * cu) -
                r * v * (nt - (tx * vx + ty * vy) * cv);
        return cu + cv;
    };
    // At tau = 0 it is -ly / |l - s|, at tau = 1 it has ly's sign: one root
    // between, found by Newton's steps from the bisector (tau = 1/2, where
    // it lies when x and l are far), kept within a bracket that halves
    // wherever a step would leave it.
    if (!(ly != 0)) return false;  // x and l on one line from the centre
    const double below = ly > 0 ? 1 : -1;  // the sign of the bend past the root
    // Where the sphere hides every point of the arc from x or from l, no
    // solve is needed: a point at angle phi from x's side faces x for phi
    // below alpha = acos(r / distance), and l while the arc's angle theta
    // less phi is below beta = acos(r / |l|), so none faces both when theta
    // exceeds alpha + beta. Asked as cos(alpha + beta) - cos theta above
    // 1e-4 (times distance |l|, squared to spare the roots): then theta
    // exceeds alpha + beta by as much, and every point of the arc misses one
    // of the facing tests below by over 1e-9 of its distance, far beyond
    // their rounding. The arc's points are known that closely only where
    // its chord keeps away from the centre, so not where l lies nearly
    // straight behind the sphere.
    if (std::fabs(ey) > 1e-4) {
        const double past = radiusSquared_ + lx * distance - 1e-4 * distance * toL;
        if (past > 0 && past * past > (distance * distance - radiusSquared_) * (toL * toL - radiusSquared_))
            return false;
    }
    double low = 0, high = 1, nx, ny, slope;
    // The start: the bisector's point, moved once to halve the directions
    // from it to x and to l (where the root is to second order in the
    // sphere's size over the distances).
    double tau = 0.5;
    {
        const double mx = ex - 1, my = ey, inverse = 1 / std::sqrt(mx * mx + my * my);
        const double sx = r * mx * inverse, sy = r * my * inverse;
        const double ux = -distance - sx, uy = -sy, vx = lx - sx, vy = ly - sy;
        const double u = 1 / std::sqrt(ux * ux + uy * uy), v = 1 / std::sqrt(vx * vx + vy * vy);
        const double hx = ux * u + vx * v, hy = uy * u + vy * v;  // along the halving normal
        // tau where (1 - tau) (-1, 0) + tau (ex, ey) is along it.
        const double atX = -hy * -1 + 0, atL = hx * ey - hy * ex;  // the cross products h x (-1, 0), h x e
        const double guess = atX / (atX - atL);
        if (guess > 0 && guess < 1) tau = guess;
    }
    for (int step = 0; step < REFINEMENTS; ++step) {
        const double value = bend(tau, nx, ny, slope);
        if (value == 0) break;
        if ((value > 0) == (below > 0)) high = tau;
        else low = tau;
        double next = tau - value / slope;
        if (!(next > low && next < high)) next = 0.5 * (low + high);
        const bool done = std::fabs(next - tau) < 1e-6;  // so the step leaves it within about 1e-12
        tau = next;
        if (done) break;
    }
    const double mx = -(1 - tau) + tau * ex, my = tau * ey, inverse = 1 / std::sqrt(mx * mx + my * my);
    nx = mx * inverse, ny = my * inverse;
    // The point must face both: otherwise the sphere itself hides it.
    const double sx = r * nx, sy = r * ny;
    if (!(nx * (-distance - sx) + ny * -sy > 0) || !(nx * (lx - sx) + ny * (ly - sy) > 0)) return false;
    const Vec3d point = centre_ + r * (nx * a + ny * b);
    found = Unit(point - x);
    return true;
}

int SphereChain::Directions(const Vec3d& x, const Vec3d& l, Vec3d (&found)[MAX_DIRECTIONS]) const {
    const Vec3d toCentre = centre_ - x, toLight = l - x;
    const double d2 = Dot(toCentre, toCentre);
    if (!(d2 > radiusSquared_ * (1 + 1e-9))) return 0;
    const Vec3d normal = Cross(toCentre, toLight);
    const double size = std::sqrt(Dot(normal, normal));
    if (!(size > 1e-9 * std::sqrt(d2 * Dot(toLight, toLight)))) return 0;  // x, l and the centre in a line
    const Vec3d plane = (1 / size) * normal, a = Unit(toCentre), b = Cross(plane, a);
    const double distance = std::sqrt(d2);
    // The light's point in the plane's coordinates (x at (-distance, 0)).
    const Vec3d fromCentre = l - centre_;
    const double lx = Dot(fromCentre, a), ly = Dot(fromCentre, b);
    auto direction = [&](double h) {
        const double dy = h / distance;
        return std::sqrt(1 - dy * dy) * a + dy * b;
    };
    if (way_ == Way::Mirror) return MirrorDirection(x, a, b, distance, lx, ly, found[0]) ? 1 : 0;
    // Most vertices have no way to l: refused before the scan.
    if (!(lx * lx + ly * ly > radiusSquared_) || !MayReach(distance, lx, ly)) return 0;
    const double edge = radius_ * (1 - 1e-9);
    auto miss = [&](double t, double& value) { return Miss(distance, t, lx, ly, value); };
    double hs[SCAN_STEPS + 1], misses[SCAN_STEPS + 1];
    bool valid[SCAN_STEPS + 1];
    for (int i = 0; i <= SCAN_STEPS; ++i) {
        hs[i] = edge * SCAN[i];
        valid[i] = miss(hs[i], misses[i]);
    }
    int count = 0;
    auto refine = [&](double low, double high, double lowMiss, double highMiss) {
        double root;
        if (count < MAX_DIRECTIONS && Refine(miss, low, high, lowMiss, highMiss, 1e-10 * radius_, root))
            found[count++] = direction(root);
    };
    for (int i = 1; i <= SCAN_STEPS; ++i) {
        if (!valid[i - 1] || !valid[i]) continue;
        if ((misses[i] < 0) != (misses[i - 1] < 0)) refine(hs[i - 1], hs[i], misses[i - 1], misses[i]);
        // Two ways close together (near a fold of the way's map) leave the
        // miss one sign at every step: where it comes closest to zero
        // between two steps of the same sign, its least is sought, and a
        // least of the other sign splits the steps into two brackets.
        if (i == SCAN_STEPS || !valid[i + 1]) continue;
        const double sign = misses[i] < 0 ? -1 : 1;
        if (!(sign * misses[i - 1] > 0 && sign * misses[i + 1] > 0 && sign * misses[i] < sign * misses[i - 1] &&
              sign * misses[i] < sign * misses[i + 1]))
            continue;
        double least, leastMiss;
        if (Least(miss, sign, hs[i - 1], hs[i + 1], misses[i - 1], misses[i + 1], least, leastMiss) && sign * leastMiss < 0) {
            refine(hs[i - 1], least, misses[i - 1], leastMiss);
            refine(least, hs[i + 1], leastMiss, misses[i + 1]);
        }
    }
    return count;
}

}  // namespace vesk::film
