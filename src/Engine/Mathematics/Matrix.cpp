#include "Engine/Mathematics/Matrix.h"

#include <cmath>

namespace Corvane3D {

CMatrix4x4 CMatrix4x4::Identity()
{
    CMatrix4x4 identity;
    identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
    return identity;
}

void CMatrix4x4::SetRotateX(float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    SetIdentity();
    m[5] = c;
    m[6] = s;
    m[9] = -s;
    m[10] = c;
}

void CMatrix4x4::SetRotateY(float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    SetIdentity();
    m[0] = c;
    m[2] = -s;
    m[8] = s;
    m[10] = c;
}

void CMatrix4x4::SetRotateZ(float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    SetIdentity();
    m[0] = c;
    m[1] = s;
    m[4] = -s;
    m[5] = c;
}

void CMatrix4x4::SetRotate(const CVector3D& angles)
{
    CMatrix4x4 x;
    CMatrix4x4 y;
    CMatrix4x4 z;
    x.SetRotateX(angles.x);
    y.SetRotateY(angles.y);
    z.SetRotateZ(angles.z);
    *this = x * y * z;
}

CMatrix4x4 operator*(const CMatrix4x4& left, const CMatrix4x4& right)
{
    CMatrix4x4 product;
    for (size_t row = 0; row < 4; ++row) {
        for (size_t column = 0; column < 4; ++column) {
            float sum = 0.0f;
            for (size_t k = 0; k < 4; ++k)
                sum += left.m[row * 4 + k] * right.m[k * 4 + column];
            product.m[row * 4 + column] = sum;
        }
    }
    return product;
}

} // namespace Corvane3D
