// Vec4 and Matrix4: the storage types of the renderer.
//
// Every stored value is a 32-bit float. Arithmetic between stores is done in
// double by the callers, narrowed where a value is stored; the helpers here
// follow the same rule so that every build draws the same bytes.
#pragma once

namespace vesk {

struct Vec4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};

// A point or direction of three floats, as the scene tables and the camera
// parameters hold them.
struct Vec3f {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// Row-major, used with row vectors: a point p transforms as p x M.
struct Matrix4 {
    float m[4][4] = {};
};

// x*y + ... over x, y, z only, in double, summed left to right.
inline double Dot3(const Vec4& a, const Vec4& b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

// p + distance x along, all four components, each narrowed once.
inline Vec4 PointAlong(const Vec4& p, double distance, const Vec4& along) {
    return {float(p.x + distance * along.x), float(p.y + distance * along.y), float(p.z + distance * along.z),
            float(p.w + distance * along.w)};
}

}  // namespace vesk
