// The core's built-in functions, namespaces and value classes as scripts call them: results,
// error texts and which calls change the object.

#include "Engine/BuiltinTestSupport.h"

#include "Engine/ObjectValue.h"
#include "Engine/OS.h"
#include "Engine/Reflection.h"
#include "Engine/ScriptingVM.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using namespace BuiltinTest;

using BuiltinFunctions = BuiltinFixture;
using VectorClasses = BuiltinFixture;
using MatrixClass = BuiltinFixture;

// The first three arguments fill the red, green and blue bytes, and the optional fourth goes in
// the top byte. Each component contributes only its low 8 bits: 256 gives 0, and -1 gives 0xFF.
// Examples: (1, 2, 3, 4) packs to 0x04010203, and three arguments get a top byte of 0xFF, so (255,
// 0, 0) is 0xFFFF0000. A top byte of 128 or more makes the int32 negative. Floats are truncated,
// so 1.9 gives 1.
TEST_F(BuiltinFunctions, ToColourPacksTheLowBytesOfEachComponentAsSignedArgb)
{
    struct Case {
        Strong<CArgumentArray> arguments;
        int32_t colour;
    };
    const Case cases[] = {
        {Args(255, 0, 0), int32_t(0xFFFF0000u)},
        {Args(1, 2, 3, 4), 0x04010203},
        {Args(256, 0, 0, 0), 0},
        {Args(0, 0, 0, 127), 0x7F000000},
        {Args(0, 0, 0, 128), int32_t(0x80000000u)},
        {Args(-1, 0, 0, 0), 0x00FF0000},
        {Args(1.9, 2.0, 3.0), int32_t(0xFF010203u)},
    };
    for (const Case& c : cases) {
        tNativeCallResult result = Call("toColour", c.arguments);
        ASSERT_TRUE(result.m_bResult) << result.m_error;
        ASSERT_EQ(result.m_value->GetType(), ARGUMENT_INTEGER);
        EXPECT_EQ(IntegerOf(result.m_value), c.colour);
    }
    EXPECT_EQ(ErrorOf(Call("toColour", Args(1, 2))), "Expected integer for argument 3");
    EXPECT_EQ(ErrorOf(Call("toColour", Args(1, "2", 3))), "Expected integer for argument 2");
}

// The first argument is the point and every later one is a vertex; with no vertices the answer is
// false. Against the square (0,0) to (2,2), the point (1,1) is inside and (3,1) is outside.
TEST_F(BuiltinFunctions, InPolyTakesThePointThenUpTo128Vertices)
{
    const CVector2D a{0, 0}, b{2, 0}, c{2, 2}, d{0, 2};
    struct Case {
        Strong<CArgumentArray> arguments;
        bool inside;
    };
    const Case cases[] = {
        {Args(CVector2D{1, 1}, a, b, c, d), true},
        {Args(CVector2D{3, 1}, a, b, c, d), false},
        {Args(CVector2D{1, 1}), false},
        // Arrays of two numbers are vectors too.
        {Args(NumberList{{1, 1}}, NumberList{{0, 0}}, NumberList{{2, 0}}, NumberList{{2, 2}}, NumberList{{0, 2}}),
         true},
    };
    for (const Case& entry : cases) {
        tNativeCallResult result = Call("inPoly", entry.arguments);
        ASSERT_TRUE(result.m_bResult) << result.m_error;
        EXPECT_EQ(result.m_value->ToBoolean(), entry.inside);
    }

    // Builds the point (0.5, 0.1) followed by `vertices` points spaced evenly on the unit circle.
    // The limit counts vertices only: 128 succeeds with an empty error, and 129 fails.
    auto polygon = [](size_t vertices) {
        auto arguments = Args(CVector2D{0.5f, 0.1f});
        for (size_t i = 0; i < vertices; ++i) {
            const float angle = float(i) * 6.2831853f / float(vertices);
            arguments->AddVector2D({std::cos(angle), std::sin(angle)});
        }
        return arguments;
    };
    EXPECT_EQ(ErrorOf(Call("inPoly", polygon(128))), "");
    EXPECT_EQ(ErrorOf(Call("inPoly", polygon(129))), "Too many points");
    // The count is checked before any vertex is looked at.
    auto spoiled = polygon(129);
    spoiled->AddString("x");
    EXPECT_EQ(ErrorOf(Call("inPoly", spoiled)), "Too many points");
    // Argument positions in the error count from 1 and include the point, so the string in the
    // third slot is "argument 3".
    EXPECT_EQ(ErrorOf(Call("inPoly", Args(a, b, "c"))), "Expected Vector2D for argument 3");
    EXPECT_EQ(ErrorOf(Call("inPoly", Args())), "Expected Vector2D for argument 1");
}

// collectAllGarbage calls CollectGarbage once on each engine added with AddVM and returns no
// value. CountingEngine overrides just enough to be registered and to count the calls.
TEST_F(BuiltinFunctions, CollectAllGarbageAsksEveryEngine)
{
    struct CountingEngine : CScriptingVM {
        explicit CountingEngine(int* collections) : m_pCollections(collections) {}
        bool DefineClasses() override { return true; }
        void CollectGarbage() override { ++*m_pCollections; }
        CScriptEnvironmentPtr CreateEnvironment(const char*) override { return nullptr; }
        int* m_pCollections;
    };
    int first = 0;
    int second = 0;
    scripting.AddVM(1, std::make_unique<CountingEngine>(&first));
    scripting.AddVM(2, std::make_unique<CountingEngine>(&second));
    tNativeCallResult result = Call("collectAllGarbage", Args());
    EXPECT_TRUE(result.m_bResult);
    EXPECT_EQ(result.m_value, nullptr);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

// Both namespaces report "Linux" as the platform, and the modifier state reads 0 both as the
// property and through getModState. toString and valueOf on the platform namespace also return the
// name.
TEST_F(BuiltinFunctions, PlatformAndSdlNamespacesDescribeTheServerPlatform)
{
    ReflectedNamespace* platform = Global()->GetNamespace("platform");
    ReflectedNamespace* sdl = Global()->GetNamespace("sdl");
    ASSERT_NE(platform, nullptr);
    ASSERT_NE(sdl, nullptr);
    EXPECT_EQ(StringOf(helper.Get(platform->GetProperty("name")).m_value), "Linux");
    EXPECT_EQ(StringOf(helper.Get(sdl->GetProperty("platform")).m_value), "Linux");
    EXPECT_EQ(IntegerOf(helper.Get(platform->GetProperty("modState")).m_value), 0);
    EXPECT_EQ(IntegerOf(helper.Call(sdl->GetFunction("getModState"), *Args()).m_value), 0);
    // The global name "platform" also reads as the platform's name.
    EXPECT_EQ(StringOf(helper.Call(platform->GetFunction("toString"), *Args()).m_value), "Linux");
    EXPECT_EQ(StringOf(helper.Call(platform->GetFunction("valueOf"), *Args()).m_value), "Linux");
    EXPECT_EQ(Global()->GetProperty("platform"), nullptr) << "a property would hide the namespace";

    // Each namespace's ticks must be an integer between two OS::GetTicks readings taken around the
    // read.
    for (ReflectedNamespace* ns : {platform, sdl}) {
        const int64_t before = int64_t(OS::GetTicks());
        tNativeCallResult ticks = helper.Get(ns->GetProperty("ticks"));
        const int64_t after = int64_t(OS::GetTicks());
        ASSERT_EQ(ticks.m_value->GetType(), ARGUMENT_INTEGER);
        EXPECT_GE(IntegerOf(ticks.m_value), before);
        EXPECT_LE(IntegerOf(ticks.m_value), after);
    }
}

// Missing trailing components become 0: Vec3(1, 2) is (1, 2, 0), and Vec2() is (0, 0). Any
// supplied component that is not a number fails with its 1-based position. The object's class is
// the global Vector3D class.
TEST_F(VectorClasses, ConstructorsFillMissingComponentsWithZeroAndCheckTheOthers)
{
    Strong<CBaseObject> vec3 = New("Vec3", Args(1, 2));
    ASSERT_NE(vec3, nullptr);
    EXPECT_EQ(vec3->GetReflectedClass(), Global()->GetVector3DClass());
    EXPECT_EQ(dynamic_cast<CObjectValue<CVector3D>*>(vec3.Get())->Value(), (CVector3D{1, 2, 0}));
    Strong<CBaseObject> vec2 = New("Vec2", Args(2.5));
    EXPECT_EQ(dynamic_cast<CObjectValue<CVector2D>*>(vec2.Get())->Value(), (CVector2D{2.5f, 0}));
    EXPECT_EQ(dynamic_cast<CObjectValue<CVector2D>*>(New("Vec2").Get())->Value(), (CVector2D{0, 0}));
    EXPECT_EQ(ErrorOf(Construct("Vec3", Args(1, "2"))), "Expected number for argument 2");
    EXPECT_EQ(ErrorOf(Construct("Vec2", Args(true))), "Expected number for argument 1");
}

// A failed Set leaves the component unchanged, so x stays 1. With y set to 7.5, squaredLength is 1
// + 56.25 + 9 = 66.25. After x becomes -1, the Vec2 is (-1, 5), which equals the target passed to
// interpolate, so the result is (-1, 5).
TEST_F(VectorClasses, ComponentsReadAndWriteAsNumbers)
{
    Strong<CBaseObject> vec3 = New("Vec3", Args(1, 2, 3));
    EXPECT_EQ(NumberOf(Get(vec3, "z")), 3.0);
    EXPECT_TRUE(Set(vec3, "y", Args(7.5)).m_bResult);
    EXPECT_EQ(NumberOf(Get(vec3, "y")), 7.5);
    EXPECT_EQ(ErrorOf(Set(vec3, "x", Args("1"))), "Expected number for argument 1");
    EXPECT_EQ(NumberOf(Get(vec3, "x")), 1.0);
    EXPECT_EQ(NumberOf(Get(vec3, "squaredLength")), 1 + 7.5 * 7.5 + 9);
    Strong<CBaseObject> vec2 = New("Vec2", Args(4, 5));
    EXPECT_TRUE(Set(vec2, "x", Args(-1)).m_bResult);
    EXPECT_EQ(Vector2Of(Method(vec2, "interpolate", Args(CVector2D{-1, 5}, 0))), (CVector2D{-1, 5}));
}

// Every method in the table returns a new vector and leaves v at zero, which the check after the
// loop confirms. For example, midPoint of zero and (2, 4, 6) is (1, 2, 3).
TEST_F(VectorClasses, MethodsAnswerWithNewValuesAndOnlyNormaliseChangesTheVector)
{
    Strong<CBaseObject> v = New("Vec3", Args(0, 0, 0));
    struct Case {
        const char* method;
        Strong<CArgumentArray> arguments;
        CVector3D result;
    };
    const Case cases[] = {
        {"interpolate", Args(CVector3D{10, 0, 0}, 2), {10, 0, 0}},
        {"interpolate", Args(CVector3D{10, 0, 0}, -2), {-10, 0, 0}},
        {"extrapolate", Args(CVector3D{10, 0, 0}, 2), {20, 0, 0}},
        {"midPoint", Args(NumberList{{2, 4, 6}}), {1, 2, 3}},
        {"crossProduct", Args(CVector3D{1, 0, 0}), {0, 0, 0}},
        {"addPolar", Args(3, 0), {3, 0, 0}},
        {"addSpherical", Args(2, 0, 0), {0, 0, 2}},
        {"cartesianToPolar", Args(), {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        tNativeCallResult result = Method(v, c.method, c.arguments);
        ASSERT_TRUE(result.m_bResult) << result.m_error;
        EXPECT_EQ(Vector3Of(result), c.result);
    }
    EXPECT_EQ(dynamic_cast<CObjectValue<CVector3D>*>(v.Get())->Value(), (CVector3D{0, 0, 0}));

    struct Measure {
        const char* method;
        CVector3D other;
        double value;
    };
    Strong<CBaseObject> w = New("Vec3", Args(3, 4, 0));
    // With w = (3, 4, 0): distance to the origin is 5, and squaredDistance is 25. dotProduct with
    // (1, -1, 9) is 3 - 4 + 0 = -1. absDotProduct sums absolute products, 3 + 4 + 0 = 7.
    const Measure measures[] = {
        {"distance", {0, 0, 0}, 5},   {"squaredDistance", {0, 0, 0}, 25}, {"dotProduct", {1, -1, 9}, -1},
        {"absDotProduct", {1, -1, 9}, 7},
    };
    for (const Measure& m : measures) {
        SCOPED_TRACE(m.method);
        EXPECT_EQ(NumberOf(Method(w, m.method, Args(m.other))), m.value);
    }
    EXPECT_EQ(NumberOf(Get(w, "length")), 5.0);
    EXPECT_EQ(ErrorOf(Method(w, "distance", Args(NumberList{{1, 2}}))), "Expected Vector3D for argument 1");
    EXPECT_EQ(ErrorOf(Method(w, "interpolate", Args(CVector3D{1, 2, 3}))), "Expected number for argument 2");

    // normalise is the one method that changes the object: it returns the old length, 5, and
    // leaves w at (0.6, 0.8, 0). Normalising the zero vector returns 0.
    EXPECT_EQ(NumberOf(Method(w, "normalise", Args())), 5.0);
    const CVector3D unit = dynamic_cast<CObjectValue<CVector3D>*>(w.Get())->Value();
    EXPECT_NEAR(unit.x, 0.6f, 1e-6f);
    EXPECT_NEAR(unit.y, 0.8f, 1e-6f);
    EXPECT_EQ(NumberOf(Method(v, "normalise", Args())), 0.0);
}

// Each component is printed with three decimals after its label. Output over the 128-character
// limit fails with "Unable to generate the string" instead of being truncated. Clone gives a
// separate object of the same class and value.
TEST_F(VectorClasses, ToStringShowsThreeDecimalsWithinItsLimitAndCloneCopies)
{
    Strong<CBaseObject> vec3 = New("Vec3", Args(1, 2));
    std::string text;
    ASSERT_TRUE(Reflection::ToString(vec3, text)) << GetError();
    EXPECT_EQ(text, "X: 1.000 Y: 2.000 Z: 0.000");
    Strong<CBaseObject> vec2 = New("Vec2", Args(-0.25, 1000.5));
    ASSERT_TRUE(Reflection::ToString(vec2, text)) << GetError();
    EXPECT_EQ(text, "X: -0.250 Y: 1000.500");
    // Three components near the largest float need more than 128 characters.
    Strong<CBaseObject> huge = New("Vec3", Args(3e38, -3e38, 3e38));
    EXPECT_FALSE(Reflection::ToString(huge, text));
    EXPECT_STREQ(GetError(), "Unable to generate the string");

    Strong<CBaseObject> copy = Reflection::Clone(vec3);
    ASSERT_NE(copy, nullptr) << GetError();
    EXPECT_NE(copy.Get(), vec3.Get());
    EXPECT_EQ(copy->GetReflectedClass(), vec3->GetReflectedClass());
    EXPECT_EQ(dynamic_cast<CObjectValue<CVector3D>*>(copy.Get())->Value(), (CVector3D{1, 2, 0}));
    Strong<CBaseObject> copy2 = Reflection::Clone(vec2);
    ASSERT_NE(copy2, nullptr) << GetError();
    EXPECT_EQ(dynamic_cast<CObjectValue<CVector2D>*>(copy2.Get())->Value(), (CVector2D{-0.25f, 1000.5f}));
    // Objects of the vector classes reach natives as vector values.
    Strong<CArgument> value = Reflection::ToArgument(vec3, &scripting);
    EXPECT_TRUE(value->IsVector3D());
}

TEST_F(MatrixClass, ANewMatrixIsTheIdentityAndElementsAreIndexedRowByRow)
{
    // Constructor arguments are ignored; the matrix starts as the identity. Its diagonal is at
    // elements 0, 5, 10 and 15, which are exactly those with i % 5 == 0.
    Strong<CBaseObject> matrix = New("Matrix4x4", Args(5, "ignored"));
    ASSERT_NE(matrix, nullptr);
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_EQ(NumberOf(Method(matrix, "getElement", Args(i))), i % 5 == 0 ? 1.0 : 0.0) << i;

    // setTranslate writes the fourth row, elements 12 to 14. getVector3(3) and m41 to m43 read the
    // same values back.
    EXPECT_TRUE(Method(matrix, "setTranslate", Args(CVector3D{1, 2, 3})).m_bResult);
    EXPECT_EQ(Vector3Of(Method(matrix, "transformCoordinate", Args(CVector3D{0, 0, 0}))), (CVector3D{1, 2, 3}));
    EXPECT_EQ(NumberOf(Method(matrix, "getElement", Args(12))), 1.0);
    EXPECT_EQ(NumberOf(Method(matrix, "getElement", Args(13))), 2.0);
    EXPECT_EQ(NumberOf(Method(matrix, "getElement", Args(14))), 3.0);
    EXPECT_EQ(Vector3Of(Method(matrix, "getVector3", Args(3))), (CVector3D{1, 2, 3}));
    EXPECT_EQ(NumberOf(Get(matrix, "m41")), 1.0);
    EXPECT_EQ(NumberOf(Get(matrix, "m43")), 3.0);

    // "mIJ" is row I, column J.
    EXPECT_TRUE(Set(matrix, "m23", Args(7)).m_bResult);
    // m23 is row 2, column 3, which is element (2 - 1) * 4 + (3 - 1) = 6. Element 11 is row 3,
    // column 4, which is m34.
    EXPECT_EQ(NumberOf(Method(matrix, "getElement", Args(6))), 7.0);
    EXPECT_TRUE(Method(matrix, "setElement", Args(11, 9.5)).m_bResult);
    EXPECT_EQ(NumberOf(Get(matrix, "m34")), 9.5);
}

// getElement accepts 0 to 15 and getVector3 accepts 0 to 3. 2^40 is rejected rather than wrapped
// into range. setElement validates the index before its value. None of the failures change the
// matrix, whose element 0 is still 1 afterwards.
TEST_F(MatrixClass, IndicesOutsideTheMatrixFailWithInvalidIndex)
{
    Strong<CBaseObject> matrix = New("Matrix4x4");
    struct Case {
        const char* method;
        Strong<CArgumentArray> arguments;
        const char* error;
    };
    const Case cases[] = {
        {"getElement", Args(16), "invalid index"},
        {"getElement", Args(-1), "invalid index"},
        {"getElement", Args(int64_t(1) << 40), "invalid index"},
        {"getVector3", Args(4), "invalid index"},
        {"getVector3", Args(-1), "invalid index"},
        // The index is checked before the value.
        {"setElement", Args(16, "x"), "invalid index"},
        {"setElement", Args(0, "x"), "Expected number for argument 2"},
        {"getElement", Args("0"), "Expected integer for argument 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(ErrorOf(Method(matrix, c.method, c.arguments)), c.error);
    }
    EXPECT_EQ(NumberOf(Method(matrix, "getElement", Args(0))), 1.0);
}

// setInverse returns the reciprocal of the determinant. For diag(2, 1, 1, 1) the determinant is 2,
// so it returns 0.5, and m11 becomes 0.5. For a singular (all-zero) matrix it returns null but
// still stores the unscaled adjugate, which is zero here.
TEST_F(MatrixClass, SetInverseReturnsTheReciprocalDeterminantOrNullForASingularMatrix)
{
    Strong<CBaseObject> matrix = New("Matrix4x4");
    CMatrix4x4 doubled = CMatrix4x4::Identity();
    doubled[0] = 2.0f;
    tNativeCallResult result = Method(matrix, "setInverse", Args(doubled));
    ASSERT_TRUE(result.m_bResult) << result.m_error;
    EXPECT_EQ(NumberOf(result), 0.5);
    EXPECT_EQ(NumberOf(Get(matrix, "m11")), 0.5);
    EXPECT_EQ(NumberOf(Get(matrix, "m22")), 1.0);

    result = Method(matrix, "setInverse", Args(CMatrix4x4()));
    ASSERT_TRUE(result.m_bResult) << result.m_error;
    EXPECT_TRUE(result.m_value->IsNull());
    EXPECT_EQ(NumberOf(Get(matrix, "m11")), 0.0) << "the unscaled adjugate stays";
    EXPECT_EQ(ErrorOf(Method(matrix, "setInverse", Args(CVector3D{1, 2, 3}))), "Expected Matrix4x4 for argument 1");
}

TEST_F(MatrixClass, ProductsTakeAnyNumberOfMatricesAndAFailedCheckChangesNothing)
{
    CMatrix4x4 scale = CMatrix4x4::Scaling({2, 2, 2});
    CMatrix4x4 move = CMatrix4x4::Translation({1, 0, 0});
    Strong<CBaseObject> matrix = New("Matrix4x4");
    ASSERT_TRUE(Method(matrix, "setMultiply", Args(scale, move, scale)).m_bResult);
    // (1, 0, 0) scaled to (2, 0, 0), moved to (3, 0, 0), scaled to (6, 0, 0).
    EXPECT_EQ(Vector3Of(Method(matrix, "transformCoordinate", Args(CVector3D{1, 0, 0}))), (CVector3D{6, 0, 0}));
    // multiply applies the new matrix after the stored one, so the translation adds 1: 6 becomes
    // 7.
    ASSERT_TRUE(Method(matrix, "multiply", Args(move)).m_bResult);
    EXPECT_EQ(Vector3Of(Method(matrix, "transformCoordinate", Args(CVector3D{1, 0, 0}))), (CVector3D{7, 0, 0}));

    // Every argument is checked before anything is written, and setMultiply needs at least two
    // matrices. The unchanged result of 7 afterwards shows both failures left the matrix alone.
    EXPECT_EQ(ErrorOf(Method(matrix, "multiply", Args(move, "x"))), "Expected Matrix4x4 for argument 2");
    EXPECT_EQ(ErrorOf(Method(matrix, "setMultiply", Args(move))), "Expected Matrix4x4 for argument 2");
    EXPECT_EQ(Vector3Of(Method(matrix, "transformCoordinate", Args(CVector3D{1, 0, 0}))), (CVector3D{7, 0, 0}));

    // A quarter turn about Z maps (1, 0, 0) to (0, 1, 0), within float error.
    ASSERT_TRUE(Method(matrix, "setRotateZ", Args(std::numbers::pi_v<float> / 2)).m_bResult);
    const CVector3D turned = Vector3Of(Method(matrix, "transformCoordinate", Args(CVector3D{1, 0, 0})));
    EXPECT_NEAR(turned.x, 0.0f, 1e-6f);
    EXPECT_NEAR(turned.y, 1.0f, 1e-6f);
    // setScale puts the vector on the first three diagonal elements and keeps m44 at 1.
    // setIdentity resets them.
    ASSERT_TRUE(Method(matrix, "setScale", Args(CVector3D{1, 2, 3})).m_bResult);
    EXPECT_EQ(NumberOf(Get(matrix, "m44")), 1.0);
    EXPECT_EQ(NumberOf(Get(matrix, "m33")), 3.0);
    ASSERT_TRUE(Method(matrix, "setIdentity", Args()).m_bResult);
    EXPECT_EQ(NumberOf(Get(matrix, "m33")), 1.0);
}

} // namespace
