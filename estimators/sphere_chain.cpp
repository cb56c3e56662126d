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
// a value throughout; false where it has none somewhere on the way.
template <class F>
bool Least(const F& f, double sign, double low, double high, double& at, double& least) {
    constexpr double SHARE = 0.38196601125010515;  // (3 - sqrt 5) / 2
    double a = low + SHARE * (high - low), b = high - SHARE * (high - low), fa, fb;
    if (!f(a, fa) || !f(b, fb)) return false;
    for (int step = 0; step < GOLDEN_STEPS; ++step) {
        if (sign * fa < sign * fb) {
            high = b, b = a, fb = fa, a = low + SHARE * (high - low);
            if (!f(a, fa)) return false;
        } else {
            low = a, a = b, fa = fb, b = high - SHARE * (high - low);
            if (!f(b, fb)) return false;
        }
        if (std::min(sign * fa, sign * fb) < 0) break;  // already across: the brackets are found
    }
    if (sign * fa < sign * fb) at = a, least = fa;
    else at = b, least = fb;
    return true;
}

// The second root of a ray from inside the sphere: where it leaves.
double Leaving(const Vec3d& from, const Vec3d& d, const Vec3d& centre) { return -2 * Dot(d, from - centre); }

}  // namespace

SphereChain::SphereChain(const Sphere& sphere, Way way, const LightRectangle& light, double odds, double j)
    : object_(&sphere),
      way_(way),
      centre_{sphere.center.x, sphere.center.y, sphere.center.z},
      radius_(std::sqrt(double(sphere.radiusSquared))),
      radiusSquared_(sphere.radiusSquared),
      light_(light) {
    chosenOdds_ = way == Way::Mirror ? 1 : odds;
    if (way == Way::Glass) {
        // The most a way through the glass turns a ray, over every angle it
        // may meet the glass at (the turn depends on that alone), with a
        // margin for the steps between.
        double most = 0;
        constexpr int STEPS = 4096;
        for (int i = 1; i < STEPS; ++i) {
            const double h = radius_ * i / STEPS, distance = 1e9 * radius_;
            Vec3d at, out;
            const Vec3d x{centre_.x - distance, centre_.y + h, centre_.z};
            if (Through(x, {1, 0, 0}, at, out)) most = std::max(most, std::acos(std::clamp(out.x, -1.0, 1.0)));
        }
        turn_ = std::min(PI_D, most + 0.02);
    }
    passedOn_ = way == Way::Mirror ? odds * j : odds * j * odds * j;
}

// The program's reflection and refraction (render/scattering.h) in doubles,
// without the offsets that keep a float ray off the surface it left.
bool SphereChain::Through(const Vec3d& x, const Vec3d& w, Vec3d& at, Vec3d& out) const {
    const Vec3d l = x - centre_;
    const double b = Dot(w, l), disc = b * b - (Dot(l, l) - radiusSquared_);
    if (!(disc > 0)) return false;
    const double t = -b - std::sqrt(disc);
    if (!(t > 0)) return false;
    const Vec3d p = x + t * w, n = (1 / radius_) * (p - centre_);
    const double mu = Dot(n, w);
    if (way_ == Way::Mirror) {
        at = p;
        out = w - (2 * mu) * n;
        return true;
    }
    const double enter = ENTER_RATIO, enterSq = ENTER_RATIO_SQ, leave = LEAVE_RATIO, leaveSq = LEAVE_RATIO_SQ;
    const double k = 1 - enterSq * ((1 + mu) * (1 + mu));
    if (k < 0) return false;
    const Vec3d in = Unit(enter * w + (-enter * mu - std::sqrt(k)) * n);
    const Vec3d q = p + Leaving(p, in, centre_) * in, m = (1 / radius_) * (q - centre_);
    const double nu = Dot(m, in);
    const double k2 = 1 - leaveSq * ((1 - nu) * (1 - nu));
    if (k2 < 0) return false;
    at = q;
    out = Unit(leave * in + (std::sqrt(k2) - leave * nu) * m);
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
    double px = -distance + t * dx, py = t * dy;
    double nx = px / r, ny = py / r, ox, oy;
    const double mu = nx * dx + ny * dy;
    if (way_ == Way::Mirror) {
        ox = dx - 2 * mu * nx, oy = dy - 2 * mu * ny;
    } else {
        const double enter = ENTER_RATIO, enterSq = ENTER_RATIO_SQ, leave = LEAVE_RATIO, leaveSq = LEAVE_RATIO_SQ;
        const double k = 1 - enterSq * ((1 + mu) * (1 + mu));
        if (k < 0) return false;
        const double m = -enter * mu - std::sqrt(k);
        double ix = enter * dx + m * nx, iy = enter * dy + m * ny;
        const double inverse = 1 / std::sqrt(ix * ix + iy * iy);
        ix *= inverse, iy *= inverse;
        const double across = -2 * (ix * px + iy * py);
        px += across * ix, py += across * iy;
        nx = px / r, ny = py / r;
        const double nu = nx * ix + ny * iy, k2 = 1 - leaveSq * ((1 - nu) * (1 - nu));
        if (k2 < 0) return false;
        const double m2 = std::sqrt(k2) - leave * nu;
        ox = leave * ix + m2 * nx, oy = leave * iy + m2 * ny;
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
    // The tangent part at the arc's point tau of the way there and back.
    auto bend = [&](double tau, double& nx, double& ny) {
        nx = -(1 - tau) + tau * ex, ny = tau * ey;
        const double inverse = 1 / std::sqrt(nx * nx + ny * ny);
        nx *= inverse, ny *= inverse;
        const double sx = r * nx, sy = r * ny;
        double ux = -distance - sx, uy = -sy, vx = lx - sx, vy = ly - sy;
        const double u = 1 / std::sqrt(ux * ux + uy * uy), v = 1 / std::sqrt(vx * vx + vy * vy);
        ux *= u, uy *= u, vx *= v, vy *= v;
        return nx * (uy + vy) - ny * (ux + vx);
    };
    double nx, ny;
    const double atX = bend(0, nx, ny), atL = bend(1, nx, ny);
    if (!((atX < 0) != (atL < 0))) return false;  // x and l on one line from the centre
    double tau;
    Refine([&](double t, double& value) { return value = bend(t, nx, ny), true; }, 0, 1, atX, atL, 1e-10, tau);
    bend(tau, nx, ny);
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
    // No way where the turn from x's direction to the centre to the
    // centre's direction to l is more than the glass can turn a ray, given
    // the sphere's size as seen from both.
    const double toL = std::sqrt(lx * lx + ly * ly);
    if (!(toL > radius_)) return 0;
    const double between = std::acos(std::clamp(lx / toL, -1.0, 1.0));
    if (between > turn_ + std::asin(radius_ / distance) + std::asin(radius_ / toL)) return 0;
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
        if (Least(miss, sign, hs[i - 1], hs[i + 1], least, leastMiss) && sign * leastMiss < 0) {
            refine(hs[i - 1], least, misses[i - 1], leastMiss);
            refine(least, hs[i + 1], leastMiss, misses[i + 1]);
        }
    }
    return count;
}

}  // namespace vesk::film
