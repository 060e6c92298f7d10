// The classes "Vec2" and "Vec3". Results that are vectors go back to scripts as vector values,
// which the engines turn into new objects; only "normalise" and the component setters change the
// object they are called on.

#include "BuiltinNatives.h"

#include "Engine/NativeBinder.h"
#include "Engine/ObjectValue.h"

#include <cstdio>
#include <string>

namespace Corvane3D {

namespace {

// Script vector objects keep their CVector2D or CVector3D inside CObjectValue, reached through
// Value().
template <typename V>
using CVectorObject = CObjectValue<V>;

// To-string output longer than this fails.
constexpr size_t MaxTextSize = 128;

// Tags the new object with cls, so constructor and clone results belong to the script class they
// were registered with.
template <typename V>
Strong<CVectorObject<V>> MakeVector(ReflectedClass* cls, const V& value)
{
    auto object = MakeStrong<CVectorObject<V>>(value);
    object->SetReflectedClass(cls);
    return object;
}

// Missing arguments default to zero, so a call with one argument 3 gives (3, 0).
Strong<CVectorObject<CVector2D>> FunctionVec2Construct(PrivateData<ReflectedClass> cls, std::optional<float> x,
                                                       std::optional<float> y)
{
    return MakeVector(cls, CVector2D{x.value_or(0.0f), y.value_or(0.0f)});
}

Strong<CVectorObject<CVector3D>> FunctionVec3Construct(PrivateData<ReflectedClass> cls, std::optional<float> x,
                                                       std::optional<float> y, std::optional<float> z)
{
    return MakeVector(cls, CVector3D{x.value_or(0.0f), y.value_or(0.0f), z.value_or(0.0f)});
}

// Builds a fresh object of the same class from the current components.
template <typename V>
Strong<CVectorObject<V>> FunctionVectorClone(PrivateData<ReflectedClass> cls, MethodThis<CVectorObject<V>> self)
{
    return MakeVector(cls, self->Value());
}

// One getter and one setter template serve every component. The member pointer picks the field at
// compile time; for example, FunctionComponentGet<CVector3D, &CVector3D::z> reads v.z.
template <typename V, float V::*Component>
float FunctionComponentGet(MethodThis<CVectorObject<V>> self)
{
    return self->Value().*Component;
}

template <typename V, float V::*Component>
void FunctionComponentSet(MethodThis<CVectorObject<V>> self, float value)
{
    // Writes through the reference Value() returns, so the object's own stored vector changes.
    self->Value().*Component = value;
}

// Formats with three decimals; for example, (1, 2) prints as "X: 1.000 Y: 2.000".
std::string FunctionVec2ToString(CNativeState& state, MethodThis<CVectorObject<CVector2D>> self)
{
    char text[MaxTextSize];
    const CVector2D& v = self->Value();
    const int length = std::snprintf(text, sizeof(text), "X: %.3f Y: %.3f", double(v.x), double(v.y));
    // snprintf reports the length it needed, so a result of 128 or more means the text was cut; a
    // script error is raised and an empty string returned.
    if (length < 0 || size_t(length) >= sizeof(text)) {
        state.Error("Unable to generate the string");
        return {};
    }
    return std::string(text, size_t(length));
}

std::string FunctionVec3ToString(CNativeState& state, MethodThis<CVectorObject<CVector3D>> self)
{
    char text[MaxTextSize];
    const CVector3D& v = self->Value();
    const int length =
        std::snprintf(text, sizeof(text), "X: %.3f Y: %.3f Z: %.3f", double(v.x), double(v.y), double(v.z));
    // Same check as Vec2; the third field makes this text longer.
    if (length < 0 || size_t(length) >= sizeof(text)) {
        state.Error("Unable to generate the string");
        return {};
    }
    return std::string(text, size_t(length));
}

template <typename V>
V FunctionAddPolar(MethodThis<CVectorObject<V>> self, float distance, float angle)
{
    return self->Value().AddPolar(distance, angle);
}

// interpolate, extrapolate and their spherical forms: (v, t) -> vector.
template <typename V, V (V::*Blend)(const V&, float) const>
V FunctionBlend(MethodThis<CVectorObject<V>> self, V to, float t)
{
    // The member pointer chosen at registration decides which of the four blends runs. t is passed
    // on unchanged.
    return (self->Value().*Blend)(to, t);
}

// The conversions without arguments: cartesianToPolar, cartesianToSpherical.
template <typename V, V (V::*Convert)() const>
V FunctionConvert(MethodThis<CVectorObject<V>> self)
{
    return (self->Value().*Convert)();
}

// The Vec3 methods that take one vector and answer a number.
template <float (CVector3D::*Measure)(const CVector3D&) const>
float FunctionMeasure(MethodThis<CVectorObject<CVector3D>> self, CVector3D other)
{
    // One template serves distance, squaredDistance, dotProduct and absDotProduct, each picked by
    // the member pointer in RegisterVectorClasses.
    return (self->Value().*Measure)(other);
}

template <float (CVector3D::*Measure)() const>
float FunctionLengthGet(MethodThis<CVectorObject<CVector3D>> self)
{
    // Backs the length and squaredLength properties, which are registered with a getter only.
    return (self->Value().*Measure)();
}

float FunctionVec3Normalise(MethodThis<CVectorObject<CVector3D>> self)
{
    // Returns the float result of CVector3D::Normalise, not a vector.
    return self->Value().Normalise();
}

CVector3D FunctionVec3CrossProduct(MethodThis<CVectorObject<CVector3D>> self, CVector3D other)
{
    return self->Value().CrossProduct(other);
}

CVector3D FunctionVec3MidPoint(MethodThis<CVectorObject<CVector3D>> self, CVector3D other)
{
    return self->Value().MidPoint(other);
}

CVector3D FunctionVec3AddSpherical(MethodThis<CVectorObject<CVector3D>> self, float distance, float inclination,
                                   float azimuth)
{
    return self->Value().AddSpherical(distance, inclination, azimuth);
}

template <typename V, float V::*Component>
void AddComponentProperty(ReflectedClass* cls, const char* name)
{
    // The getter and setter are instantiated with the same component pointer, so both reach one
    // field.
    cls->AddProperty(nullptr, name, ARGUMENT_FLOAT, BindNative<FunctionComponentGet<V, Component>>,
                     BindNative<FunctionComponentSet<V, Component>>);
}

// The blends of both classes; `mask` is "tzf" or "tvf".
template <typename V>
void AddBlends(ReflectedClass* cls, const char* mask)
{
    // All four blends of a class share the caller's mask.
    cls->RegisterFunction("interpolate", mask, BindNative<FunctionBlend<V, &V::Interpolate>>);
    cls->RegisterFunction("extrapolate", mask, BindNative<FunctionBlend<V, &V::Extrapolate>>);
    cls->RegisterFunction("sphericalInterpolate", mask, BindNative<FunctionBlend<V, &V::SphericalInterpolate>>);
    cls->RegisterFunction("sphericalExtrapolate", mask, BindNative<FunctionBlend<V, &V::SphericalExtrapolate>>);
}

} // namespace

namespace BuiltinNatives {

// Binds each class to its native object type before adding members. The class pointer passed to
// the constructor and clone registrations reaches MakeVector as the PrivateData argument.
void RegisterVectorClasses(CScripting& scripting)
{
    ReflectedNamespace* global = scripting.GetGlobal();

    ReflectedClass* vec2 = global->NewClass("Vec2");
    scripting.SetNativeClass<CVectorObject<CVector2D>>(vec2);
    vec2->RegisterConstructor("t", BindNative<FunctionVec2Construct>, vec2);
    AddComponentProperty<CVector2D, &CVector2D::x>(vec2, "x");
    AddComponentProperty<CVector2D, &CVector2D::y>(vec2, "y");
    vec2->RegisterFunction("addPolar", "tff", BindNative<FunctionAddPolar<CVector2D>>);
    // The Vec2 blends use mask "tzf" and the Vec3 ones "tvf". Among members both classes share,
    // only the blend masks differ.
    AddBlends<CVector2D>(vec2, "tzf");
    vec2->RegisterFunction("cartesianToPolar", "t",
                           BindNative<FunctionConvert<CVector2D, &CVector2D::CartesianToPolar>>);
    vec2->RegisterToString(BindNative<FunctionVec2ToString>);
    vec2->RegisterClone(BindNative<FunctionVectorClone<CVector2D>>, vec2);

    ReflectedClass* vec3 = global->NewClass("Vec3");
    scripting.SetNativeClass<CVectorObject<CVector3D>>(vec3);
    vec3->RegisterConstructor("t", BindNative<FunctionVec3Construct>, vec3);
    AddComponentProperty<CVector3D, &CVector3D::x>(vec3, "x");
    AddComponentProperty<CVector3D, &CVector3D::y>(vec3, "y");
    AddComponentProperty<CVector3D, &CVector3D::z>(vec3, "z");
    // No setter is passed, unlike the component properties, so length stays derived from x, y and
    // z.
    vec3->AddProperty(nullptr, "length", ARGUMENT_FLOAT, BindNative<FunctionLengthGet<&CVector3D::GetLength>>);
    vec3->AddProperty(nullptr, "squaredLength", ARGUMENT_FLOAT,
                      BindNative<FunctionLengthGet<&CVector3D::GetSquaredLength>>);
    vec3->RegisterFunction("distance", "tv", BindNative<FunctionMeasure<&CVector3D::GetDistance>>);
    vec3->RegisterFunction("squaredDistance", "tv", BindNative<FunctionMeasure<&CVector3D::GetSquaredDistance>>);
    vec3->RegisterFunction("dotProduct", "tv", BindNative<FunctionMeasure<&CVector3D::DotProduct>>);
    vec3->RegisterFunction("absDotProduct", "tv", BindNative<FunctionMeasure<&CVector3D::AbsDotProduct>>);
    vec3->RegisterFunction("normalise", "t", BindNative<FunctionVec3Normalise>);
    vec3->RegisterFunction("crossProduct", "tv", BindNative<FunctionVec3CrossProduct>);
    vec3->RegisterFunction("midPoint", "tv", BindNative<FunctionVec3MidPoint>);
    vec3->RegisterFunction("addPolar", "tff", BindNative<FunctionAddPolar<CVector3D>>);
    // addSpherical takes distance, inclination and azimuth in that order, matching the three f
    // letters after t.
    vec3->RegisterFunction("addSpherical", "tfff", BindNative<FunctionVec3AddSpherical>);
    AddBlends<CVector3D>(vec3, "tvf");
    vec3->RegisterFunction("cartesianToPolar", "t",
                           BindNative<FunctionConvert<CVector3D, &CVector3D::CartesianToPolar>>);
    vec3->RegisterFunction("cartesianToSpherical", "t",
                           BindNative<FunctionConvert<CVector3D, &CVector3D::CartesianToSpherical>>);
    vec3->RegisterToString(BindNative<FunctionVec3ToString>);
    vec3->RegisterClone(BindNative<FunctionVectorClone<CVector3D>>, vec3);
}

} // namespace BuiltinNatives
} // namespace Corvane3D
