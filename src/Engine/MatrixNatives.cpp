// The class "Matrix4x4": a 4x4 matrix of 32-bit reals for row vectors. Methods whose names begin
// with "set", and "multiply", change the matrix; a failed check leaves it as it was.

#include "BuiltinNatives.h"

#include "Engine/NativeBinder.h"
#include "Engine/ObjectValue.h"

#include <utility>

namespace Corvane3D {

namespace {

using CMatrixObject = CObjectValue<CMatrix4x4>;

// Flat element indices run from 0 to 15, row by row, as the m11 to m44 properties show.
constexpr uint64_t LastElement = 15;
// Rows for getVector3 run from 0 to 3.
constexpr uint64_t LastRow = 3;

// Each new object starts as the identity and carries the class it was registered under.
Strong<CMatrixObject> FunctionMatrixConstruct(PrivateData<ReflectedClass> cls)
{
    auto matrix = MakeStrong<CMatrixObject>(CMatrix4x4::Identity());
    matrix->SetReflectedClass(cls);
    return matrix;
}

void FunctionMatrixSetIdentity(MethodThis<CMatrixObject> self)
{
    self->Value() = CMatrix4x4::Identity();
}

void FunctionMatrixSetTranslate(MethodThis<CMatrixObject> self, CVector3D offset)
{
    self->Value() = CMatrix4x4::Translation(offset);
}

void FunctionMatrixSetScale(MethodThis<CMatrixObject> self, CVector3D scale)
{
    self->Value() = CMatrix4x4::Scaling(scale);
}

// The axis builder is a template argument, so setRotateX, setRotateY and setRotateZ each bind
// their own instance.
template <CMatrix4x4 (*Rotation)(float)>
void FunctionMatrixSetRotateAxis(MethodThis<CMatrixObject> self, float angle)
{
    self->Value() = Rotation(angle);
}

void FunctionMatrixSetRotate(MethodThis<CMatrixObject> self, CVector3D angles)
{
    self->Value() = CMatrix4x4::Rotation(angles);
}

// `product` times every matrix argument from `first` on; false after a check failed.
bool MultiplyArguments(CNativeState& state, size_t first, CMatrix4x4& product)
{
    // Multiplies on the right in argument order, giving first · second · third and so on; for row
    // vectors the first argument's transform applies first.
    for (size_t i = first; i < state.GetArgumentCount(); ++i) {
        CMatrix4x4 next;
        if (!state.CheckMatrix4x4(i, next))
            return false;
        product = product * next;
    }
    return true;
}

void FunctionMatrixSetMultiply(CNativeState& state, MethodThis<CMatrixObject> self, CMatrix4x4 first,
                               CMatrix4x4 second)
{
    CMatrix4x4 product = first * second;
    // Arguments from index 2 on are the extra matrices beyond the two bound ones.
    if (MultiplyArguments(state, 2, product))
        self->Value() = product;
}

void FunctionMatrixMultiply(CNativeState& state, MethodThis<CMatrixObject> self, CMatrix4x4 first)
{
    // The object's own matrix is the leftmost factor, giving self · first · rest, so for row
    // vectors the arguments' transforms follow its own.
    CMatrix4x4 product = self->Value() * first;
    if (MultiplyArguments(state, 1, product))
        self->Value() = product;
}

// The matrix holds the adjugate of the argument afterwards even when its determinant is 0 (the
// result is then null); otherwise the adjugate is scaled to the inverse and 1/determinant returned.
std::optional<float> FunctionMatrixSetInverse(MethodThis<CMatrixObject> self, CMatrix4x4 source)
{
    CMatrix4x4& matrix = self->Value();
    const float determinant = CMatrix4x4::Adjugate(source, matrix);
    // Only a determinant of exactly 0 counts as singular; tiny ones are still divided by.
    if (determinant == 0.0f)
        return std::nullopt;
    // For diag(2, 2, 2, 1) the determinant is 8 and the scale 0.125, which leaves diag(0.5, 0.5,
    // 0.5, 1) and returns 0.125.
    const float scale = 1.0f / determinant;
    for (float& element : matrix.m)
        element *= scale;
    return scale;
}

CVector3D FunctionMatrixTransformCoordinate(MethodThis<CMatrixObject> self, CVector3D point)
{
    return self->Value().TransformCoordinate(point);
}

// Indices are unsigned 64-bit, so a negative integer is a huge index and fails like 16 does.
float FunctionMatrixGetElement(CNativeState& state, MethodThis<CMatrixObject> self, uint64_t index)
{
    if (index > LastElement) {
        state.Error("invalid index");
        return 0.0f;
    }
    // Here index is at most 15, so the narrowing to size_t keeps its value.
    return self->Value()[size_t(index)];
}

// The index is checked before the value is looked at.
void FunctionMatrixSetElement(CNativeState& state, MethodThis<CMatrixObject> self, uint64_t index)
{
    if (index > LastElement) {
        state.Error("invalid index");
        return;
    }
    float value = 0.0f;
    // Argument 0 is the index, so the value is argument 1; if it is not a number, nothing is
    // written.
    if (state.CheckNumber(1, value))
        self->Value()[size_t(index)] = value;
}

CVector3D FunctionMatrixGetVector3(CNativeState& state, MethodThis<CMatrixObject> self, uint64_t row)
{
    if (row > LastRow) {
        state.Error("invalid index");
        return {};
    }
    // Reached only with rows 0 to 3; row 3 is the one that holds the translation.
    return self->Value().GetRow3(size_t(row));
}

// One getter and one setter per flat index, fixed at compile time, back the sixteen properties.
template <size_t Index>
float FunctionMatrixElementGet(MethodThis<CMatrixObject> self)
{
    return self->Value()[Index];
}

template <size_t Index>
void FunctionMatrixElementSet(MethodThis<CMatrixObject> self, float value)
{
    self->Value()[Index] = value;
}

// "m11" ... "m44": row, then column, both counted from 1.
template <size_t... Index>
void AddElementProperties(ReflectedClass* matrix, std::index_sequence<Index...>)
{
    // Names[k] belongs to flat index k, which makes the layout row-major: m42 is Names[13],
    // element 13.
    static constexpr const char* Names[] = {"m11", "m12", "m13", "m14", "m21", "m22", "m23", "m24",
                                            "m31", "m32", "m33", "m34", "m41", "m42", "m43", "m44"};
    (matrix->AddProperty(nullptr, Names[Index], ARGUMENT_FLOAT, BindNative<FunctionMatrixElementGet<Index>>,
                         BindNative<FunctionMatrixElementSet<Index>>),
     ...);
}

} // namespace

namespace BuiltinNatives {

// Creates the global class, ties it to CMatrixObject, and registers the constructor, the methods
// and the sixteen element properties.
void RegisterMatrixClass(CScripting& scripting)
{
    ReflectedClass* matrix = scripting.GetGlobal()->NewClass("Matrix4x4");
    scripting.SetNativeClass<CMatrixObject>(matrix);
    // The class pointer given with the constructor reaches FunctionMatrixConstruct as its
    // PrivateData<ReflectedClass>, which sets it on each new object.
    matrix->RegisterConstructor("t", BindNative<FunctionMatrixConstruct>, matrix);
    matrix->RegisterFunction("setIdentity", "t", BindNative<FunctionMatrixSetIdentity>);
    matrix->RegisterFunction("setTranslate", "tv", BindNative<FunctionMatrixSetTranslate>);
    matrix->RegisterFunction("setScale", "tv", BindNative<FunctionMatrixSetScale>);
    matrix->RegisterFunction("setRotateX", "tf", BindNative<FunctionMatrixSetRotateAxis<&CMatrix4x4::RotationX>>);
    matrix->RegisterFunction("setRotateY", "tf", BindNative<FunctionMatrixSetRotateAxis<&CMatrix4x4::RotationY>>);
    matrix->RegisterFunction("setRotateZ", "tf", BindNative<FunctionMatrixSetRotateAxis<&CMatrix4x4::RotationZ>>);
    matrix->RegisterFunction("setRotate", "tv", BindNative<FunctionMatrixSetRotate>);
    matrix->RegisterFunction("setMultiply", "txx*", BindNative<FunctionMatrixSetMultiply>);
    matrix->RegisterFunction("multiply", "tx*", BindNative<FunctionMatrixMultiply>);
    matrix->RegisterFunction("setInverse", "tx", BindNative<FunctionMatrixSetInverse>);
    matrix->RegisterFunction("transformCoordinate", "tv", BindNative<FunctionMatrixTransformCoordinate>);
    matrix->RegisterFunction("getElement", "ti", BindNative<FunctionMatrixGetElement>);
    matrix->RegisterFunction("setElement", "tif", BindNative<FunctionMatrixSetElement>);
    matrix->RegisterFunction("getVector3", "ti", BindNative<FunctionMatrixGetVector3>);
    // Indices 0 to 15, one for each name in AddElementProperties.
    AddElementProperties(matrix, std::make_index_sequence<16>());
}

} // namespace BuiltinNatives
} // namespace Corvane3D
