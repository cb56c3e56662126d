// The vector and matrix routines the camera and the ray tests rely on.
//
// Each is the textbook operation with a fixed evaluation order: products and
// sums in double, left to right, narrowed to float once per stored component.
// Keeping the order fixed is what makes the picture identical on every build.
#pragma once

#include <cmath>

#include "platform/math/vec4.h"

namespace vesk {

// Left-handed look-at view matrix (row vectors).
void MatrixLookAtLH(Matrix4& out, const Vec3f& eye, const Vec3f& at, const Vec3f& up);

// Left-handed perspective projection from a vertical field of view in radians.
void MatrixPerspectiveFovLH(Matrix4& out, float fovY, float aspect, float zNear, float zFar);

// out = a x b; out may be a or b.
void MatrixMultiply(Matrix4& out, const Matrix4& a, const Matrix4& b);

// General inverse by cofactors. Returns false and leaves out untouched when
// the determinant is 0 or its reciprocal is not finite. out may be in.
bool MatrixInverse(Matrix4& out, const Matrix4& in);

// out[j] = sum over i of v[i] * m[i][j], all four components.
Vec4 Transform(const Vec4& v, const Matrix4& m);

// Unit length over all four components; a zero vector stays zero.
Vec4 Normalize4(const Vec4& v);

// Unit length over x, y, z; w is left as it is; a zero vector stays zero.
// Inline: every sphere hit a search returns makes its normal with it.
inline Vec4 Normalize3(const Vec4& v) {
    const double x = v.x, y = v.y, z = v.z;
    const double length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0) return {0.0f, 0.0f, 0.0f, v.w};
    return {float(x / length), float(y / length), float(z / length), v.w};
}

}  // namespace vesk
