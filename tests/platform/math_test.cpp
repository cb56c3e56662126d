/*
 * Checks the 4x4 matrix and vector operations against values worked out by hand, under the
 * row-vector convention: a vector multiplies from the left, so a translation sits in the last row.
 * Most inputs are small integers that floats hold exactly, which lets many checks demand equality;
 * looser comparisons serve where an inverse or a normalised vector has to round.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/math/matrix_ops.h"
#include "platform/math/sine.h"

namespace vesk {
namespace {

Matrix4 Sample() {
    return Matrix4{{{2, -1, 0, 3}, {1, 4, -2, 0}, {0, 5, 1, -1}, {7, 0, 2, 1}}};
}

void ExpectVec(const Vec4& v, float x, float y, float z, float w) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
    EXPECT_EQ(v.w, w);
}

// A tolerance of 0 demands equal elements, and a NaN on either side fails at any tolerance.
void ExpectNear(const Matrix4& a, const Matrix4& b, float tolerance) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tolerance) << i << "," << j;
}

const Matrix4 IDENTITY{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

TEST(LookAt, MapsEyeToOriginAndSightLineToPlusZ) {
    Matrix4 view;
    MatrixLookAtLH(view, {10, 20, 30}, {10, 20, 130}, {0, 1, 0});
    const Vec4 eye = Transform({10, 20, 30, 1}, view);
    const Vec4 ahead = Transform({10, 20, 80, 1}, view);
    const Vec4 above = Transform({10, 25, 30, 1}, view);
    const Vec4 right = Transform({13, 20, 30, 1}, view);
    ExpectVec(eye, 0, 0, 0, 1);
    EXPECT_EQ(ahead.z, 50);
    EXPECT_EQ(above.y, 5);
    EXPECT_EQ(right.x, 3);  // left-handed: +x stays +x when looking along +z
}

TEST(LookAt, BuiltInCameraIsAPureTranslation) {
    Matrix4 view;
    MatrixLookAtLH(view, {278, 273, -800}, {278, 273, 0}, {0, 1, 0});
    // The camera already looks along +z with +y up, so no rotation remains and the last row is the
    // negated eye position.
    const Matrix4 expected{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-278, -273, 800, 1}}};
    ExpectNear(view, expected, 0.0f);
}

TEST(Perspective, ScalesAndDepthTerms) {
    Matrix4 p;
    MatrixPerspectiveFovLH(p, 0.785398185f, 1.0f, 0.01f, 100.0f);
    // yScale is the cotangent of half the angle, and q = 100 / 99.99, about 1.0001. The last row's
    // -q x near gives a point at z = near the depth near x q - q x near = 0, and m[2][3] = 1
    // copies z into w.
    const SineCosine half = SineCosineOf(double(0.392699093f));
    const float yScale = float(half.cos / half.sin);
    const float q = float(100.0 / (100.0 - double(0.01f)));
    EXPECT_EQ(p.m[0][0], yScale);
    EXPECT_EQ(p.m[1][1], yScale);
    EXPECT_EQ(p.m[2][2], q);
    EXPECT_EQ(p.m[2][3], 1.0f);
    EXPECT_EQ(p.m[3][2], float(-double(q) * 0.01f));
    EXPECT_EQ(p.m[3][3], 0.0f);
    MatrixPerspectiveFovLH(p, 0.785398185f, 2.0f, 0.01f, 100.0f);
    EXPECT_EQ(p.m[0][0], float(double(yScale) / 2.0));
}

TEST(Multiply, ProductAndAliasedOutput) {
    const Matrix4 a = Sample();
    Matrix4 b = Sample();
    b.m[0][0] = -3;
    Matrix4 product;
    MatrixMultiply(product, a, b);
    EXPECT_EQ(product.m[0][0], 2 * -3 + -1 * 1 + 0 * 0 + 3 * 7);
    EXPECT_EQ(product.m[3][2], 7 * 0 + 0 * -2 + 2 * 1 + 1 * 2);
    // The output may be either operand: elements written straight into it would spoil values that
    // later ones still need.
    Matrix4 intoA = a, intoB = b;
    MatrixMultiply(intoA, intoA, b);
    MatrixMultiply(intoB, a, intoB);
    ExpectNear(intoA, product, 0.0f);
    ExpectNear(intoB, product, 0.0f);
}

TEST(Inverse, TimesOriginalIsIdentityAndMayAlias) {
    const Matrix4 a = Sample();
    Matrix4 inverse, product;
    ASSERT_TRUE(MatrixInverse(inverse, a));
    MatrixMultiply(product, a, inverse);
    ExpectNear(product, IDENTITY, 1e-6f);
    Matrix4 inPlace = a;
    ASSERT_TRUE(MatrixInverse(inPlace, inPlace));
    ExpectNear(inPlace, inverse, 0.0f);
}

TEST(Inverse, SingularLeavesOutputUntouched) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN compares unequal to 0, so testing the determinant against zero alone would let the third
    // matrix through.
    const Matrix4 cases[] = {
        Matrix4{},                                                       // all zero
        Matrix4{{{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 1, 0, 0}, {0, 0, 1, 0}}},  // two rows dependent
        Matrix4{{{nan, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},  // reciprocal not finite
    };
    for (const Matrix4& singular : cases) {
        // Filled beforehand, so that a partial write ahead of the failure shows.
        Matrix4 out = Sample();
        EXPECT_FALSE(MatrixInverse(out, singular));
        ExpectNear(out, Sample(), 0.0f);
    }
}

TEST(Transform, RowVectorTimesMatrix) {
    // Each component is the dot product with one column: x = 2 + 2 + 0 + 28 = 32. Taking rows
    // instead would give 2 - 2 + 0 + 12 = 12.
    const Vec4 v = Transform({1, 2, 3, 4}, Sample());
    EXPECT_EQ(v.x, 1 * 2 + 2 * 1 + 3 * 0 + 4 * 7);
    EXPECT_EQ(v.y, 1 * -1 + 2 * 4 + 3 * 5 + 4 * 0);
    EXPECT_EQ(v.z, 1 * 0 + 2 * -2 + 3 * 1 + 4 * 2);
    EXPECT_EQ(v.w, 1 * 3 + 2 * 0 + 3 * -1 + 4 * 1);
}

TEST(Normalize, FourAndThreeComponents) {
    const Vec4 four = Normalize4({0, 3, 0, 4});
    EXPECT_FLOAT_EQ(four.y, 0.6f);
    EXPECT_FLOAT_EQ(four.w, 0.8f);
    const Vec4 three = Normalize3({3, 0, 4, 7});
    EXPECT_FLOAT_EQ(three.x, 0.6f);
    EXPECT_FLOAT_EQ(three.z, 0.8f);
    EXPECT_EQ(three.w, 7.0f);  // w is left alone
    // A zero length must not be divided by, which would give NaN.
    const Vec4 zero4 = Normalize4({0, 0, 0, 0});
    const Vec4 zero3 = Normalize3({0, 0, 0, 5});
    ExpectVec(zero4, 0, 0, 0, 0);
    ExpectVec(zero3, 0, 0, 0, 5);
}

}  // namespace
}  // namespace vesk
