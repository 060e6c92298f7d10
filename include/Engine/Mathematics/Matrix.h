#pragma once
// A 4x4 matrix of 32-bit reals stored row by row; points are rows, so the translation sits in
// the fourth row. Element (row i, column j), both from 0, is at index 4i + j. All arithmetic is in
// 32-bit floats.

#include "Engine/Mathematics/Vector.h"

#include <cstddef>

namespace Corvane3D {

struct CMatrix4x4 {
    float m[16] = {};

    float& operator[](size_t index) { return m[index]; }
    float operator[](size_t index) const { return m[index]; }
    bool operator==(const CMatrix4x4&) const = default;

    float& At(size_t row, size_t column) { return m[4 * row + column]; }
    float At(size_t row, size_t column) const { return m[4 * row + column]; }

    static CMatrix4x4 Identity();
    // The identity with (x, y, z) in the fourth row.
    static CMatrix4x4 Translation(const CVector3D& offset);
    // The diagonal (x, y, z, 1).
    static CMatrix4x4 Scaling(const CVector3D& scale);
    // Rotations by an angle in radians about one axis, for row vectors.
    static CMatrix4x4 RotationX(float angle);
    static CMatrix4x4 RotationY(float angle);
    static CMatrix4x4 RotationZ(float angle);
    // RotationX(x) × RotationY(y) × RotationZ(z).
    static CMatrix4x4 Rotation(const CVector3D& angles);

    // (this × other)(i, j) = sum over k of this(i, k)·other(k, j).
    CMatrix4x4 operator*(const CMatrix4x4& other) const;

    // (x, y, z, 1) times the matrix, without the fourth column and without division by w.
    CVector3D TransformCoordinate(const CVector3D& point) const;
    // The first three elements of a row (0 to 3).
    CVector3D GetRow3(size_t row) const { return {At(row, 0), At(row, 1), At(row, 2)}; }

    // Writes the adjugate of `source` (its transposed cofactors) into `out` and returns the
    // determinant of `source`. `out` may be `source`.
    static float Adjugate(const CMatrix4x4& source, CMatrix4x4& out);
};

} // namespace Corvane3D
