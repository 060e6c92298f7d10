#pragma once
// A 4x4 matrix of 32-bit reals stored row by row; points are rows, so the translation sits in
// the fourth row. Element (row i, column j), both from 0, is at index 4i + j.

#include "Engine/Mathematics/Vector.h"

#include <cstddef>

namespace Corvane3D {

struct CMatrix4x4 {
    float m[16] = {};

    float& operator[](size_t index) { return m[index]; }
    float operator[](size_t index) const { return m[index]; }
    bool operator==(const CMatrix4x4&) const = default;

    static CMatrix4x4 Identity();
    void SetIdentity() { *this = Identity(); }

    // Rotations by an angle in radians about one axis; every other element as in the identity.
    void SetRotateX(float angle);
    void SetRotateY(float angle);
    void SetRotateZ(float angle);
    // X(angles.x) * Y(angles.y) * Z(angles.z).
    void SetRotate(const CVector3D& angles);

    // The fourth row's first three elements.
    CVector3D GetTranslation() const { return {m[12], m[13], m[14]}; }
    void SetTranslation(const CVector3D& position)
    {
        m[12] = position.x;
        m[13] = position.y;
        m[14] = position.z;
    }
};

// Row-by-column product in single precision.
CMatrix4x4 operator*(const CMatrix4x4& left, const CMatrix4x4& right);

} // namespace Corvane3D
