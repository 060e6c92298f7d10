/*
 * Vector arithmetic in 2D and 3D: lengths, products, linear and spherical blends between two
 * vectors, conversions to polar, cylindrical and spherical coordinates, and a point-in-polygon
 * test. Each Interpolate method clamps t through ClampUnit and hands it to the matching
 * Extrapolate method, which applies t unclamped. Both spherical variants share the SphericalBlend
 * template. Angles are in radians, as the standard trigonometric functions take them.
 */
#include "Engine/Mathematics/Vector.h"

#include <algorithm>
#include <cmath>

namespace Corvane3D {

namespace {

// Limits t to [−1, 1], not [0, 1]: −0.5 passes through unchanged and 2 becomes 1.
float ClampUnit(float t)
{
    return std::clamp(t, -1.0f, 1.0f);
}

// A·cos(θt) + R·sin(θt), with θ = acos(A·B) and R the direction of (B − A)·(A·B). The dot
// product is not clamped, so vectors that are not unit length give what acos makes of it.
template <typename V>
V SphericalBlend(const V& from, const V& to, float t)
{
    const float dot = from.DotProduct(to);
    const float theta = std::acos(dot);
    // When the dot product is 0 or the two vectors coincide, this is the zero vector, so only the
    // cosine term remains.
    V direction = (to - from) * dot;
    const float length = direction.GetLength();
    if (length > 0.0f) {
        // A V the size of CVector3D is rebuilt with three components, any other with two.
        if constexpr (sizeof(V) == sizeof(CVector3D))
            direction = V{direction.x / length, direction.y / length, direction.z / length};
        else
            direction = V{direction.x / length, direction.y / length};
    }
    return from * std::cos(theta * t) + direction * std::sin(theta * t);
}

} // namespace

float CVector2D::GetLength() const
{
    return std::sqrt(GetSquaredLength());
}

CVector2D CVector2D::AddPolar(float distance, float angle) const
{
    return {x + distance * std::cos(angle), y + distance * std::sin(angle)};
}

CVector2D CVector2D::Interpolate(const CVector2D& to, float t) const
{
    return Extrapolate(to, ClampUnit(t));
}

CVector2D CVector2D::Extrapolate(const CVector2D& to, float t) const
{
    return *this + (to - *this) * t;
}

CVector2D CVector2D::SphericalInterpolate(const CVector2D& to, float t) const
{
    return SphericalBlend(*this, to, ClampUnit(t));
}

CVector2D CVector2D::SphericalExtrapolate(const CVector2D& to, float t) const
{
    return SphericalBlend(*this, to, t);
}

CVector2D CVector2D::CartesianToPolar() const
{
    return {GetLength(), std::atan2(y, x)};
}

// Sums the absolute products rather than taking the absolute value of the sum: (1, −1, 0) with (1,
// 1, 0) gives 2, where the dot product is 0.
float CVector3D::AbsDotProduct(const CVector3D& other) const
{
    return std::fabs(x * other.x) + std::fabs(y * other.y) + std::fabs(z * other.z);
}

CVector3D CVector3D::CrossProduct(const CVector3D& other) const
{
    return {y * other.z - z * other.y, z * other.x - x * other.z, x * other.y - y * other.x};
}

float CVector3D::GetLength() const
{
    return std::sqrt(GetSquaredLength());
}

CVector3D CVector3D::MidPoint(const CVector3D& other) const
{
    return {(x + other.x) / 2.0f, (y + other.y) / 2.0f, (z + other.z) / 2.0f};
}

// Returns the length before scaling; a zero vector is left unchanged and 0 is returned.
float CVector3D::Normalise()
{
    const float length = GetLength();
    if (length > 0.0f) {
        x /= length;
        y /= length;
        z /= length;
    }
    return length;
}

CVector3D CVector3D::AddPolar(float distance, float angle) const
{
    return {x + distance * std::cos(angle), y + distance * std::sin(angle), z};
}

// Inclination is measured from +z and azimuth from +x in the xy plane, so an inclination of 0
// moves straight up by distance.
CVector3D CVector3D::AddSpherical(float distance, float inclination, float azimuth) const
{
    const float sinInclination = std::sin(inclination);
    return {x + distance * sinInclination * std::cos(azimuth), y + distance * sinInclination * std::sin(azimuth),
            z + distance * std::cos(inclination)};
}

CVector3D CVector3D::Interpolate(const CVector3D& to, float t) const
{
    return Extrapolate(to, ClampUnit(t));
}

CVector3D CVector3D::Extrapolate(const CVector3D& to, float t) const
{
    return *this + (to - *this) * t;
}

CVector3D CVector3D::SphericalInterpolate(const CVector3D& to, float t) const
{
    return SphericalBlend(*this, to, ClampUnit(t));
}

CVector3D CVector3D::SphericalExtrapolate(const CVector3D& to, float t) const
{
    return SphericalBlend(*this, to, t);
}

// Cylindrical: distance from the z axis, angle in the xy plane, and z unchanged.
CVector3D CVector3D::CartesianToPolar() const
{
    return {std::sqrt(x * x + y * y), std::atan2(y, x), z};
}

// Returns (radius, inclination, azimuth), the values AddSpherical takes to reach this point from
// the origin.
CVector3D CVector3D::CartesianToSpherical() const
{
    const float radius = GetLength();
    return {radius, std::acos(z / radius), std::atan2(y, x)};
}

// Even-odd crossing test against the closed polygon: edge k runs from vertex k to vertex k+1, and
// the last edge runs back to vertex 0. A null array or a zero count gives false.
bool IsPointInPolygon(const CVector2D& point, const CVector2D* vertices, size_t count)
{
    if (!vertices || count == 0)
        return false;
    // A vertical edge gets a slope so steep that the point is below it wherever it counts.
    constexpr float VerticalSlope = 4294967296.0f;
    bool inside = false;
    for (size_t k = 0; k < count; ++k) {
        const CVector2D& a = vertices[k];
        const CVector2D& b = vertices[(k + 1) % count];
        // The x range (min, max] is half open, so where the boundary passes through a vertex only
        // one of its two edges counts.
        if (!(point.x > std::min(a.x, b.x) && point.x <= std::max(a.x, b.x)))
            continue;
        // Skips an edge lying wholly at or below the point's height, which an upward ray cannot
        // cross.
        if (!(point.y < a.y || point.y <= b.y))
            continue;
        const float dx = b.x - a.x;
        const float slope = std::fabs(dx) < 0.000001f ? VerticalSlope : (b.y - a.y) / dx;
        // Toggles when the edge at point.x lies at or above the point, so the count is of edges
        // crossed by an upward ray.
        if (point.y <= a.y + (point.x - a.x) * slope)
            inside = !inside;
    }
    return inside;
}

} // namespace Corvane3D
