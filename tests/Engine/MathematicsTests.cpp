// Vectors, matrices and the polygon test in 32-bit reals, row vectors, translation in row 4.

#include "Engine/Mathematics/Matrix.h"
#include "Engine/Mathematics/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace Corvane3D;

namespace {

// Float quarter turn, so the angles match the 32-bit reals the code under test works in;
// cos(HalfPi) in float is a tiny nonzero value, not exactly 0.
constexpr float HalfPi = std::numbers::pi_v<float> / 2.0f;

// Compares component by component with an absolute tolerance, because trigonometric results such
// as a quarter-turn rotation leave residues near 1e-8 instead of exact zeros.
void ExpectNear(const CVector3D& actual, const CVector3D& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void ExpectNear(const CMatrix4x4& actual, const CMatrix4x4& expected, float tolerance = 1e-5f)
{
    // Walks all 16 elements by flat index; the streamed text names the failing element.
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

// Interpolate clamps t into [-1, 1]: t = 2 gives 10 and t = -2 gives -10. Extrapolate computes
// from + (to - from)·t with no clamp: 20 and -20.
TEST(VectorBlends, InterpolationClampsItsFactorAndExtrapolationDoesNot)
{
    struct Case {
        float t;
        CVector3D interpolated;
        CVector3D extrapolated;
    };
    const Case cases[] = {
        {0.5f, {5, 0, 0}, {5, 0, 0}},
        {2.0f, {10, 0, 0}, {20, 0, 0}},
        {-2.0f, {-10, 0, 0}, {-20, 0, 0}},
    };
    // Starting at the origin makes each expected result simply to·t, or to·clamped t.
    const CVector3D from{0, 0, 0};
    const CVector3D to{10, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(from.Interpolate(to, c.t), c.interpolated);
        EXPECT_EQ(from.Extrapolate(to, c.t), c.extrapolated);
    }
    // The 2D types follow the same rule: t = 3 clamps to 1 and gives (0, 4), while extrapolation
    // gives (0, 12).
    EXPECT_EQ((CVector2D{0, 0}).Interpolate({0, 4}, 3.0f), (CVector2D{0, 4}));
    EXPECT_EQ((CVector2D{0, 0}).Extrapolate({0, 4}, 3.0f), (CVector2D{0, 12}));
}

TEST(VectorBlends, SphericalBlendsFollowTheArcOfTheDotProductAndClampOnlyWhenInterpolating)
{
    const CVector3D a{1, 0, 0};
    const CVector3D b{0.6f, 0.8f, 0};
    // θ = acos(0.6); R is the direction of (B − A)·0.6, i.e. of (−0.4, 0.8, 0).
    const double theta = std::acos(0.6);
    // sqrt(0.8) is the length of (−0.4, 0.8), so (rx, ry) is a unit vector.
    const double rx = -0.4 / std::sqrt(0.8);
    const double ry = 0.8 / std::sqrt(0.8);
    // expected(t) = cos(θt)·A + sin(θt)·R; A is the x axis, so only x carries the cosine term.
    auto expected = [&](double t) {
        return CVector3D{float(std::cos(theta * t) + rx * std::sin(theta * t)), float(ry * std::sin(theta * t)), 0};
    };
    ExpectNear(a.SphericalInterpolate(b, 0.5f), expected(0.5));
    // Interpolation clamps t = 2 down to 1, so the result is the t = 1 point of the arc.
    ExpectNear(a.SphericalInterpolate(b, 2.0f), expected(1.0));
    // Extrapolation keeps t = 2 and follows the arc to an angle of 2θ ≈ 1.85 rad.
    ExpectNear(a.SphericalExtrapolate(b, 2.0f), expected(2.0));
    // Perpendicular unit vectors: the scaled difference is zero, so only the cosine part remains.
    ExpectNear((CVector3D{1, 0, 0}).SphericalInterpolate({0, 1, 0}, 1.0f), {0, 0, 0});
    // The 2D extrapolation must match the x and y of the 3D result.
    const CVector2D flat = (CVector2D{1, 0}).SphericalExtrapolate({0.6f, 0.8f}, 2.0f);
    EXPECT_NEAR(flat.x, expected(2.0).x, 1e-5f);
    EXPECT_NEAR(flat.y, expected(2.0).y, 1e-5f);
}

TEST(VectorOperations, NormaliseReturnsTheLengthAndLeavesTheZeroVectorAlone)
{
    CVector3D zero{0, 0, 0};
    // The zero vector returns length 0 and is not divided, so it stays zero and does not become
    // NaN.
    EXPECT_EQ(zero.Normalise(), 0.0f);
    EXPECT_EQ(zero, (CVector3D{0, 0, 0}));
    CVector3D v{3, 4, 0};
    // The 3-4-5 vector returns its length 5 from before scaling and ends as (0.6, 0.8, 0).
    EXPECT_EQ(v.Normalise(), 5.0f);
    ExpectNear(v, {0.6f, 0.8f, 0});
}

TEST(VectorOperations, ProductsDistancesAndCoordinateConversions)
{
    const CVector3D a{1, -2, 3};
    const CVector3D b{4, 5, -6};
    // 1·4 + (−2)·5 + 3·(−6) = −24.
    EXPECT_EQ(a.DotProduct(b), 4.0f - 10.0f - 18.0f);
    // The sum of absolute products, |4| + |−10| + |−18| = 32, differs from |dot| = 24.
    EXPECT_EQ(a.AbsDotProduct(b), 32.0f);
    EXPECT_EQ((CVector3D{1, 0, 0}).CrossProduct({0, 1, 0}), (CVector3D{0, 0, 1}));
    // Swapping the operands negates the cross product.
    EXPECT_EQ((CVector3D{0, 1, 0}).CrossProduct({1, 0, 0}), (CVector3D{0, 0, -1}));
    EXPECT_EQ((CVector3D{0, 0, 0}).GetDistance({3, 4, 0}), 5.0f);
    // (3, 4, 0) squared gives 9 + 16 = 25, with no square root taken.
    EXPECT_EQ((CVector3D{1, 1, 1}).GetSquaredDistance({4, 5, 1}), 25.0f);
    EXPECT_EQ((CVector3D{0, 0, 0}).MidPoint({2, 4, 6}), (CVector3D{1, 2, 3}));
    // AddPolar adds r·cos and r·sin to x and y and leaves z alone; at a quarter turn, all 2 goes
    // to y.
    ExpectNear((CVector3D{1, 1, 1}).AddPolar(2, HalfPi), {1, 3, 1});
    // At θ = π/2 and φ = 0 the offset lies along x, and at θ = 0 it lies along z, so θ is measured
    // from the z axis.
    ExpectNear((CVector3D{1, 1, 1}).AddSpherical(2, HalfPi, 0), {3, 1, 1});
    ExpectNear((CVector3D{1, 1, 1}).AddSpherical(2, 0, 0), {1, 1, 3});
    // Gives (xy radius, atan2(y, x), z): sqrt(9 + 16) = 5, and z = 7 passes through.
    ExpectNear((CVector3D{3, 4, 7}).CartesianToPolar(), {5, std::atan2(4.0f, 3.0f), 7});
    ExpectNear((CVector3D{0, 0, 2}).CartesianToSpherical(), {2, 0, 0});
    // (0, 2, 0) lies a quarter turn from z and a quarter turn around from x.
    ExpectNear((CVector3D{0, 2, 0}).CartesianToSpherical(), {2, HalfPi, HalfPi});
    const CVector2D polar = (CVector2D{0, 2}).CartesianToPolar();
    EXPECT_EQ(polar.x, 2.0f);
    EXPECT_NEAR(polar.y, HalfPi, 1e-6f);
    const CVector2D moved = (CVector2D{1, 1}).AddPolar(2, 0);
    EXPECT_EQ(moved, (CVector2D{3, 1}));
}

TEST(MatrixTransforms, RowVectorsAreMovedByTheFourthRowAndTurnedByTheAxisRotations)
{
    // Translation sits in flat elements 12–14, the fourth row of 4-wide rows.
    const CMatrix4x4 translation = CMatrix4x4::Translation({1, 2, 3});
    EXPECT_EQ(translation.TransformCoordinate({0, 0, 0}), (CVector3D{1, 2, 3}));
    EXPECT_EQ(translation[12], 1.0f);
    EXPECT_EQ(translation[13], 2.0f);
    EXPECT_EQ(translation[14], 3.0f);
    EXPECT_EQ(CMatrix4x4::Scaling({2, 3, 4}).TransformCoordinate({1, 1, 1}), (CVector3D{2, 3, 4}));

    // Each positive quarter turn carries one axis to the next in cyclic order: X→Y about Z, Y→Z
    // about X, Z→X about Y.
    ExpectNear(CMatrix4x4::RotationZ(HalfPi).TransformCoordinate({1, 0, 0}), {0, 1, 0});
    ExpectNear(CMatrix4x4::RotationX(HalfPi).TransformCoordinate({0, 1, 0}), {0, 0, 1});
    ExpectNear(CMatrix4x4::RotationY(HalfPi).TransformCoordinate({0, 0, 1}), {1, 0, 0});
    // The combined rotation turns about X first, then Y, then Z.
    const CVector3D angles{0.3f, -0.7f, 1.1f};
    ExpectNear(CMatrix4x4::Rotation(angles),
               CMatrix4x4::RotationX(angles.x) * CMatrix4x4::RotationY(angles.y) * CMatrix4x4::RotationZ(angles.z));
    // The fourth column is ignored: no division by w.
    CMatrix4x4 projective = CMatrix4x4::Identity();
    // Element 3 is the fourth column of the first row, and element 15 is the w-w term.
    projective[3] = 5.0f;
    projective[15] = 9.0f;
    EXPECT_EQ(projective.TransformCoordinate({1, 2, 3}), (CVector3D{1, 2, 3}));
}

TEST(MatrixTransforms, AProductAppliesItsLeftFactorFirst)
{
    const CMatrix4x4 turnThenMove = CMatrix4x4::RotationZ(HalfPi) * CMatrix4x4::Translation({10, 0, 0});
    // Row vectors: (1, 0, 0) turns to (0, 1, 0), then moves by 10 along x, giving (10, 1, 0).
    ExpectNear(turnThenMove.TransformCoordinate({1, 0, 0}), {10, 1, 0});
    const CMatrix4x4 moveThenTurn = CMatrix4x4::Translation({10, 0, 0}) * CMatrix4x4::RotationZ(HalfPi);
    // Moving first gives (11, 0, 0), which the turn carries to (0, 11, 0).
    ExpectNear(moveThenTurn.TransformCoordinate({1, 0, 0}), {0, 11, 0});
}

TEST(MatrixInverse, TheScaledAdjugateInvertsAndASingularMatrixKeepsItsAdjugate)
{
    CMatrix4x4 doubled = CMatrix4x4::Identity();
    doubled[0] = 2.0f;
    CMatrix4x4 adjugate;
    // diag(2, 1, 1, 1) has determinant 2, and adjugate = determinant·inverse = diag(1, 2, 2, 2).
    EXPECT_EQ(CMatrix4x4::Adjugate(doubled, adjugate), 2.0f);
    CMatrix4x4 expected = CMatrix4x4::Identity();
    expected[5] = expected[10] = expected[15] = 2.0f;
    EXPECT_EQ(adjugate, expected);

    // Rotation and translation have determinant 1, so the determinant is the scale product 2·3·4 =
    // 24.
    const CMatrix4x4 transform = CMatrix4x4::Rotation({0.3f, 0.2f, 0.1f}) * CMatrix4x4::Scaling({2, 3, 4}) *
                                 CMatrix4x4::Translation({1, 2, 3});
    CMatrix4x4 inverse = transform;
    // The same matrix is passed as input and output; the adjugate must still come out right when
    // written in place.
    const float determinant = CMatrix4x4::Adjugate(inverse, inverse);
    EXPECT_NEAR(determinant, 24.0f, 1e-4f);
    // Dividing the adjugate by the determinant turns it into the inverse.
    for (float& element : inverse.m)
        element /= determinant;
    ExpectNear(inverse * transform, CMatrix4x4::Identity());

    // diag(A, I) with A = [1 2; 2 4] singular: the adjugate is diag(adj A, 0, 0).
    CMatrix4x4 singular = CMatrix4x4::Identity();
    // Rows are 4 wide, so elements 0, 1, 4 and 5 form the top-left 2×2 block [1 2; 2 4], whose
    // determinant is 4 − 4 = 0.
    singular[1] = 2.0f;
    singular[4] = 2.0f;
    singular[5] = 4.0f;
    EXPECT_EQ(CMatrix4x4::Adjugate(singular, adjugate), 0.0f);
    // Left at default construction; the test expects that to be all zeros except the four elements
    // set below.
    CMatrix4x4 singularAdjugate;
    singularAdjugate[0] = 4.0f;
    singularAdjugate[1] = -2.0f;
    singularAdjugate[4] = -2.0f;
    singularAdjugate[5] = 1.0f;
    EXPECT_EQ(adjugate, singularAdjugate);
    // An all-zero matrix has determinant 0 and an all-zero adjugate.
    EXPECT_EQ(CMatrix4x4::Adjugate(CMatrix4x4(), adjugate), 0.0f);
}

TEST(PointInPolygon, CountsCrossingsOfTheEdgesAboveThePoint)
{
    const std::vector<CVector2D> square = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    // The vertex at (2, 1) cuts a notch down from the top edge between the two upper corners.
    const std::vector<CVector2D> concave = {{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}};
    struct Case {
        const std::vector<CVector2D>* polygon;
        CVector2D point;
        bool inside;
    };
    // (2, 3) falls inside the notch and so lies outside; (3.5, 3) lies in the right arm beside it.
    const Case cases[] = {
        {&square, {1, 1}, true},     {&square, {3, 1}, false},   {&square, {1, 3}, false},
        {&square, {1, -1}, false},   {&concave, {1, 0.5f}, true}, {&concave, {2, 3}, false},
        {&concave, {3.5f, 3}, true}, {&concave, {-1, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
        EXPECT_EQ(IsPointInPolygon(c.point, c.polygon->data(), c.polygon->size()), c.inside);
    }
    // An empty vertex list, even with a null pointer, holds no point.
    EXPECT_FALSE(IsPointInPolygon({0, 0}, nullptr, 0));
    // A polygon of one vertex has no inside.
    const CVector2D single{1, 1};
    EXPECT_FALSE(IsPointInPolygon({1, 1}, &single, 1));
}

} // namespace
