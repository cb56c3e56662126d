/*
 * Builds the camera's view and projection matrices and supplies the products, inverse and vector
 * transforms used with them. Vectors are rows, so a transform sums down the matrix's columns and
 * translation sits in the last row. The look-at builder chains the normalising, cross and dot
 * helpers, while the inverse gets its cofactors from the 3x3 minors. No state is kept between
 * calls.
 */
#include "platform/math/matrix_ops.h"

#include <cmath>

#include "platform/math/sine.h"

namespace vesk {
namespace {

// Unit vector of (x, y, z) with the length taken in double; zero stays zero.
Vec3f Normalized(double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0) return {};
    return {float(x / length), float(y / length), float(z / length)};
}

Vec3f Cross(const Vec3f& a, const Vec3f& b) {
    // A product of two floats fits a double exactly, so rounding starts only at the subtraction.
    return {float(double(a.y) * b.z - double(a.z) * b.y),
            float(double(a.z) * b.x - double(a.x) * b.z),
            float(double(a.x) * b.y - double(a.y) * b.x)};
}

double Dot(const Vec3f& a, const Vec3f& b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

// Determinant of the 3x3 minor of m without row `row` and column `col`,
// remaining rows and columns in increasing order.
double Minor(const Matrix4& m, int row, int col) {
    double a[3][3];
    for (int i = 0, r = 0; i < 4; ++i) {
        if (i == row) continue;
        for (int j = 0, c = 0; j < 4; ++j) {
            if (j == col) continue;
            a[r][c++] = m.m[i][j];
        }
        // Advances only for a kept row, so a[][] fills without a gap: with row 1 left out, source
        // rows 0, 2, 3 land in 0, 1, 2.
        ++r;
    }
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

}  // namespace

void MatrixLookAtLH(Matrix4& out, const Vec3f& eye, const Vec3f& at, const Vec3f& up) {
    const Vec3f zaxis = Normalized(double(at.x) - eye.x, double(at.y) - eye.y, double(at.z) - eye.z);
    const Vec3f upCrossZ = Cross(up, zaxis);
    // If up is parallel to the view direction the cross product is zero; xaxis and yaxis are then
    // zero too, and the matrix has no inverse.
    const Vec3f xaxis = Normalized(upCrossZ.x, upCrossZ.y, upCrossZ.z);
    // Needs no normalising: zaxis and xaxis are already perpendicular unit vectors, up to
    // rounding.
    const Vec3f yaxis = Cross(zaxis, xaxis);
    out = Matrix4{{
        {xaxis.x, yaxis.x, zaxis.x, 0.0f},
        {xaxis.y, yaxis.y, zaxis.y, 0.0f},
        {xaxis.z, yaxis.z, zaxis.z, 0.0f},
        {float(-Dot(xaxis, eye)), float(-Dot(yaxis, eye)), float(-Dot(zaxis, eye)), 1.0f},
    }};
}

void MatrixPerspectiveFovLH(Matrix4& out, float fovY, float aspect, float zNear, float zFar) {
    const float h = float(double(fovY) * 0.5);
    const SineCosine angle = SineCosineOf(double(h));  // the project's own, the same on every build
    const float yScale = float(angle.cos / angle.sin);
    const float xScale = float(double(yScale) / aspect);
    // Depth after the divide by w runs from 0 at zNear to 1 at zFar. With planes 1 and 2, q is 2:
    // z = 1 gives 2 - 2 = 0, z = 2 gives (4 - 2) / 2 = 1.
    const float q = float(double(zFar) / (double(zFar) - zNear));
    out = Matrix4{{
        {xScale, 0.0f, 0.0f, 0.0f},
        {0.0f, yScale, 0.0f, 0.0f},
        {0.0f, 0.0f, q, 1.0f},
        {0.0f, 0.0f, float(-double(q) * zNear), 0.0f},
    }};
}

void MatrixMultiply(Matrix4& out, const Matrix4& a, const Matrix4& b) {
    // Collected apart from out, which may be a or b and would otherwise be overwritten while still
    // being read.
    Matrix4 product;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double sum = double(a.m[i][0]) * b.m[0][j];
            for (int k = 1; k < 4; ++k) sum += double(a.m[i][k]) * b.m[k][j];
            product.m[i][j] = float(sum);
        }
    }
    out = product;
}

bool MatrixInverse(Matrix4& out, const Matrix4& in) {
    double cofactor[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const double minor = Minor(in, i, j);
            cofactor[i][j] = (i + j) % 2 == 0 ? minor : -minor;
        }
    }
    // Expands along row 0, reusing the cofactors already computed.
    double det = double(in.m[0][0]) * cofactor[0][0];
    for (int j = 1; j < 4; ++j) det += double(in.m[0][j]) * cofactor[0][j];
    const double r = 1.0 / det;
    // The finite test also rejects a NaN determinant and one so small that its reciprocal
    // overflows.
    if (det == 0.0 || !std::isfinite(r)) return false;
    Matrix4 inverse;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) inverse.m[j][i] = float(cofactor[i][j] * r);
    out = inverse;
    return true;
}

Vec4 Transform(const Vec4& v, const Matrix4& m) {
    const double in[4] = {v.x, v.y, v.z, v.w};
    float result[4];
    for (int j = 0; j < 4; ++j) {
        double sum = in[0] * m.m[0][j];
        for (int i = 1; i < 4; ++i) sum += in[i] * m.m[i][j];
        result[j] = float(sum);
    }
    // w is returned as computed; any perspective divide is left to the caller.
    return {result[0], result[1], result[2], result[3]};
}

Vec4 Normalize4(const Vec4& v) {
    // Squares of finite floats neither overflow nor vanish in double, so a finite vector has
    // length 0 only when all four components are 0.
    const double length =
        std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z + double(v.w) * v.w);
    if (length == 0.0) return {};
    return {float(v.x / length), float(v.y / length), float(v.z / length), float(v.w / length)};
}

}  // namespace vesk
