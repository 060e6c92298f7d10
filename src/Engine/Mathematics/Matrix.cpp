/*
 * Builds and combines 4x4 float matrices for row vectors: a point is multiplied on the left, so
 * translation sits in row 3 and A * B applies A first, then B. The factories start from an
 * identity or a diagonal and set a few cells. TransformCoordinate applies the upper 3x4 part to a
 * point with an implied w of 1 and ignores the fourth column. Adjugate returns the determinant
 * with the unscaled adjugate and leaves the division for an inverse to its callers.
 */
#include "Engine/Mathematics/Matrix.h"

#include <cmath>

namespace Corvane3D {

CMatrix4x4 CMatrix4x4::Identity()
{
    CMatrix4x4 result;
    result.m[0] = result.m[5] = result.m[10] = result.m[15] = 1.0f;
    return result;
}

CMatrix4x4 CMatrix4x4::Translation(const CVector3D& offset)
{
    CMatrix4x4 result = Identity();
    result.At(3, 0) = offset.x;
    result.At(3, 1) = offset.y;
    result.At(3, 2) = offset.z;
    return result;
}

CMatrix4x4 CMatrix4x4::Scaling(const CVector3D& scale)
{
    CMatrix4x4 result;
    result.At(0, 0) = scale.x;
    result.At(1, 1) = scale.y;
    result.At(2, 2) = scale.z;
    result.At(3, 3) = 1.0f;
    return result;
}

// For a row vector, 90° turns (0, 1, 0) into (0, 0, 1), since y' = y·c − z·s and z' = y·s + z·c.
CMatrix4x4 CMatrix4x4::RotationX(float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    CMatrix4x4 result = Identity();
    result.At(1, 1) = c;
    result.At(1, 2) = s;
    result.At(2, 1) = -s;
    result.At(2, 2) = c;
    return result;
}

CMatrix4x4 CMatrix4x4::RotationY(float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    CMatrix4x4 result = Identity();
    result.At(0, 0) = c;
    result.At(0, 2) = -s;
    result.At(2, 0) = s;
    result.At(2, 2) = c;
    return result;
}

CMatrix4x4 CMatrix4x4::RotationZ(float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    CMatrix4x4 result = Identity();
    result.At(0, 0) = c;
    result.At(0, 1) = s;
    result.At(1, 0) = -s;
    result.At(1, 1) = c;
    return result;
}

// With row vectors this rotates about X first, then Y, then Z.
CMatrix4x4 CMatrix4x4::Rotation(const CVector3D& angles)
{
    return RotationX(angles.x) * RotationY(angles.y) * RotationZ(angles.z);
}

// Cell (i, j) is the dot product of this matrix's row i with other's column j; the order matters,
// as A * B and B * A differ in general.
CMatrix4x4 CMatrix4x4::operator*(const CMatrix4x4& other) const
{
    CMatrix4x4 result;
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (size_t k = 0; k < 4; ++k)
                sum += At(i, k) * other.At(k, j);
            result.At(i, j) = sum;
        }
    }
    return result;
}

CVector3D CMatrix4x4::TransformCoordinate(const CVector3D& point) const
{
    return {point.x * At(0, 0) + point.y * At(1, 0) + point.z * At(2, 0) + At(3, 0),
            point.x * At(0, 1) + point.y * At(1, 1) + point.z * At(2, 1) + At(3, 1),
            point.x * At(0, 2) + point.y * At(1, 2) + point.z * At(2, 2) + At(3, 2)};
}

namespace {

// The determinant of the 3x3 minor of `source` without row `skipRow` and column `skipColumn`.
float Minor(const CMatrix4x4& source, size_t skipRow, size_t skipColumn)
{
    size_t rows[3];
    size_t columns[3];
    // Collects the three surviving indices: skipping row 1 leaves rows 0, 2 and 3.
    for (size_t i = 0, r = 0, c = 0; i < 4; ++i) {
        if (i != skipRow)
            rows[r++] = i;
        if (i != skipColumn)
            columns[c++] = i;
    }
    auto at = [&](size_t r, size_t c) { return source.At(rows[r], columns[c]); };
    // The 3x3 determinant, expanded along its first row.
    return at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
           at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
           at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
}

} // namespace

float CMatrix4x4::Adjugate(const CMatrix4x4& source, CMatrix4x4& out)
{
    // Built aside: `out` may be `source`.
    CMatrix4x4 adjugate;
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            // The sign alternates like a chessboard: (0,0) is +, (0,1) is −, (1,1) is + again.
            const float cofactor = ((i + j) % 2 == 0 ? 1.0f : -1.0f) * Minor(source, i, j);
            // Stored transposed, which yields the adjugate rather than the cofactor matrix.
            adjugate.At(j, i) = cofactor;
        }
    }
    // Expansion along the first row: its cofactors are the adjugate's first column.
    const float determinant = source.At(0, 0) * adjugate.At(0, 0) + source.At(0, 1) * adjugate.At(1, 0) +
                              source.At(0, 2) * adjugate.At(2, 0) + source.At(0, 3) * adjugate.At(3, 0);
    // For diag(2, 2, 2, 1) the adjugate is diag(4, 4, 4, 8) and the determinant 8; dividing gives
    // the inverse diag(0.5, 0.5, 0.5, 1).
    out = adjugate;
    return determinant;
}

} // namespace Corvane3D
