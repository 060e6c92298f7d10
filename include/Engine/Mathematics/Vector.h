#pragma once
// Plain vector types; three 32-bit reals travel as three Singles on the wire. All arithmetic is in
// 32-bit floats, as scripts see it.

#include <cstddef>

namespace Corvane3D {

struct CVector2D {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const CVector2D&) const = default;

    CVector2D operator+(const CVector2D& other) const { return {x + other.x, y + other.y}; }
    CVector2D operator-(const CVector2D& other) const { return {x - other.x, y - other.y}; }
    CVector2D operator*(float scale) const { return {x * scale, y * scale}; }

    float DotProduct(const CVector2D& other) const { return x * other.x + y * other.y; }
    float GetSquaredLength() const { return DotProduct(*this); }
    float GetLength() const;

    // (x + distance·cos angle, y + distance·sin angle).
    CVector2D AddPolar(float distance, float angle) const;
    // this + (to − this)·t; Interpolate clamps t to −1..1, Extrapolate does not.
    CVector2D Interpolate(const CVector2D& to, float t) const;
    CVector2D Extrapolate(const CVector2D& to, float t) const;
    // Along the arc from this towards `to` (see SphericalBlend); the first clamps t to −1..1.
    CVector2D SphericalInterpolate(const CVector2D& to, float t) const;
    CVector2D SphericalExtrapolate(const CVector2D& to, float t) const;
    // (radius, angle): (sqrt(x² + y²), atan2(y, x)).
    CVector2D CartesianToPolar() const;
};

struct CVector3D {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    bool operator==(const CVector3D&) const = default;

    CVector3D operator+(const CVector3D& other) const { return {x + other.x, y + other.y, z + other.z}; }
    CVector3D operator-(const CVector3D& other) const { return {x - other.x, y - other.y, z - other.z}; }
    CVector3D operator*(float scale) const { return {x * scale, y * scale, z * scale}; }

    float DotProduct(const CVector3D& other) const { return x * other.x + y * other.y + z * other.z; }
    // abs(x·vx) + abs(y·vy) + abs(z·vz).
    float AbsDotProduct(const CVector3D& other) const;
    CVector3D CrossProduct(const CVector3D& other) const;
    float GetSquaredLength() const { return DotProduct(*this); }
    float GetLength() const;
    float GetSquaredDistance(const CVector3D& other) const { return (other - *this).GetSquaredLength(); }
    float GetDistance(const CVector3D& other) const { return (other - *this).GetLength(); }
    CVector3D MidPoint(const CVector3D& other) const;
    // Divides by the length when it is above 0; returns the length it had.
    float Normalise();

    // (x + distance·cos angle, y + distance·sin angle, z).
    CVector3D AddPolar(float distance, float angle) const;
    // Distance d, inclination p, azimuth q: (x + d·sin p·cos q, y + d·sin p·sin q, z + d·cos p).
    CVector3D AddSpherical(float distance, float inclination, float azimuth) const;
    CVector3D Interpolate(const CVector3D& to, float t) const;
    CVector3D Extrapolate(const CVector3D& to, float t) const;
    CVector3D SphericalInterpolate(const CVector3D& to, float t) const;
    CVector3D SphericalExtrapolate(const CVector3D& to, float t) const;
    // (sqrt(x² + y²), atan2(y, x), z).
    CVector3D CartesianToPolar() const;
    // (r, acos(z / r), atan2(y, x)) with r the length.
    CVector3D CartesianToSpherical() const;
};

// Whether the point lies inside the polygon whose vertices are given in order (the last joined to
// the first), by counting the edges a ray from the point crosses. No vertex: false.
bool IsPointInPolygon(const CVector2D& point, const CVector2D* vertices, size_t count);

} // namespace Corvane3D
