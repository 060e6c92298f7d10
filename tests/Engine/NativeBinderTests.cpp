/*
 * Exercises BindNative, which turns a typed C++ lambda into a NativeFunction: each parameter
 * type's check of script arguments and its error text, the `this` check for methods, and how each
 * return type maps to an argument type. The fixture registers the reflected classes Shape, Circle
 * (derived from Shape), Other and Stream, and ties CShape and CCircle to the first two. Objects
 * can be given a class that differs from their native type. Every call runs through
 * CNativeCallHelper with an empty signature, so all argument checking comes from the bound
 * parameter types.
 */
#include "Engine/NativeTestSupport.h"

#include "Engine/NativeBinder.h"
#include "Engine/NativeCallHelper.h"
#include "Engine/ScriptStream.h"

#include <gtest/gtest.h>

#include <string>

using namespace Corvane3D;
using namespace NativeTest;

namespace {

// A native type with a reflected class of its own, and one derived from it.
struct CShape : CBaseObject {
    // Read by the method test through MethodThis.
    std::string m_name = "shape";
};
struct CCircle : CShape {
};

struct NativeBinder : ::testing::Test {
    NativeBinder()
    {
        shapeClass = scripting.GetGlobal()->NewClass("Shape");
        // Shape is Circle's parent, so a Circle object passes where a Shape is expected, but not
        // the reverse.
        circleClass = scripting.GetGlobal()->NewClass("Circle", shapeClass);
        otherClass = scripting.GetGlobal()->NewClass("Other");
        scripting.GetGlobal()->NewClass("Stream");
        scripting.SetNativeClass<CShape>(shapeClass);
        // Maps each native type to its class; class-typed parameters check against these.
        scripting.SetNativeClass<CCircle>(circleClass);
    }

    // The class is chosen freely, so a CShape can carry the Other class and fail class checks
    // despite its C++ type.
    template <typename T>
    Strong<T> Make(ReflectedClass* cls)
    {
        auto object = MakeStrong<T>();
        object->SetReflectedClass(cls);
        return object;
    }

    // A closed stream triggers the "Stream closed" refusal.
    Strong<CScriptStream> MakeStream(bool closed)
    {
        auto stream = MakeStrong<CScriptStream>(MakeStrong<CUnlimitedStream>());
        stream->SetReflectedClass(scripting.GetGlobal()->GetStreamClass());
        if (closed)
            stream->Close();
        return stream;
    }

    tNativeCallResult Call(NativeFunction native, const Strong<CArgumentArray>& arguments, CBaseObject* self = nullptr,
                           void* privateData = nullptr)
    {
        // `self` becomes the call's `this`, and `privateData` is what PrivateData<T> parameters
        // read.
        return CNativeCallHelper(&scripting).Call(ScriptFunction("bound", "", native), privateData, *arguments, self);
    }

    CScripting scripting;
    ReflectedClass* shapeClass = nullptr;
    ReflectedClass* circleClass = nullptr;
    ReflectedClass* otherClass = nullptr;
};

} // namespace

TEST_F(NativeBinder, EachParameterTypeRefusesWrongArgumentsWithTheTextOfItsCheck)
{
    auto shape = Make<CShape>(shapeClass);
    auto circle = Make<CCircle>(circleClass);
    auto other = Make<CShape>(otherClass);
    auto function = MakeStrong<CLambdaFunction>(nullptr);
    auto emptyFunction = Strong<CArgument>(MakeStrong<CArgumentFunction>(nullptr));
    auto open = MakeStream(false);
    auto closed = MakeStream(true);
    struct Case {
        const char* name;
        NativeFunction native;
        Strong<CArgumentArray> arguments;
        const char* error; // null: the call succeeds
    };
    // Worked cases: 2.5 is accepted for int32_t, but "1" is not; a two-element list is not a
    // Vector3D, while three numbers are; 16 numbers are not a Matrix4x4. Argument numbers count
    // from 1, and CNativeState and PrivateData parameters take no argument.
    const Case cases[] = {
        {"boolean", BindNative<[](bool) {}>, Args(true), nullptr},
        {"boolean from a number", BindNative<[](bool) {}>, Args(1), "Expected boolean for argument 1"},
        {"integer from a double", BindNative<[](int32_t) {}>, Args(2.5), nullptr},
        {"integer from a string", BindNative<[](int32_t) {}>, Args("1"), "Expected integer for argument 1"},
        {"64-bit integer missing", BindNative<[](uint64_t) {}>, Args(), "Expected integer for argument 1"},
        {"float from a boolean", BindNative<[](float) {}>, Args(false), "Expected number for argument 1"},
        {"double from null", BindNative<[](double) {}>, Args(nullptr), "Expected number for argument 1"},
        {"text from a number", BindNative<[](const char*) {}>, Args(3), "Expected string for argument 1"},
        {"view from undefined", BindNative<[](std::string_view) {}>, Args(Undefined), "Expected string for argument 1"},
        {"copy from an object", BindNative<[](const std::string&) {}>, Args(shape), "Expected string for argument 1"},
        {"second of two", BindNative<[](int32_t, const char*) {}>, Args(1, 2), "Expected string for argument 2"},
        {"vector from a short array", BindNative<[](CVector3D) {}>, Args(NumberList{{1, 2}}),
         "Expected Vector3D for argument 1"},
        {"vector from an array", BindNative<[](const CVector3D&) {}>, Args(NumberList{{1, 2, 3}}), nullptr},
        {"2D vector from a 3D one", BindNative<[](CVector2D) {}>, Args(CVector3D{1, 2, 3}),
         "Expected Vector2D for argument 1"},
        {"matrix from an array", BindNative<[](CMatrix4x4) {}>, Args(NumberList{std::vector<double>(16, 1.0)}),
         "Expected Matrix4x4 for argument 1"},
        {"function", BindNative<[](CFunction*) {}>, Args(function), nullptr},
        {"function from an object", BindNative<[](CFunction*) {}>, Args(shape), "Expected Function for argument 1"},
        {"function value without a function", BindNative<[](CFunction*) {}>, Args(emptyFunction.Get()),
         "Expected Function for argument 1"},
        {"open stream", BindNative<[](Stream*) {}>, Args(open), nullptr},
        {"closed stream", BindNative<[](Stream*) {}>, Args(closed), "Stream closed"},
        {"stream from an object", BindNative<[](Stream*) {}>, Args(shape), "Expected Stream for argument 1"},
        {"any object", BindNative<[](CBaseObject*) {}>, Args(other), nullptr},
        {"any object from a number", BindNative<[](CBaseObject*) {}>, Args(4), "Expected Instance for argument 1"},
        {"class object of a derived class", BindNative<[](CShape*) {}>, Args(circle), nullptr},
        {"class object of another class", BindNative<[](CShape*) {}>, Args(other), "Expected Shape for argument 1"},
        {"class object of the parent class", BindNative<[](CCircle*) {}>, Args(shape), "Expected Circle for argument 1"},
        {"class object from null", BindNative<[](CShape*) {}>, Args(nullptr), "Expected Shape for argument 1"},
        {"nullable class object from null", BindNative<[](OrNull<CShape>) {}>, Args(nullptr), nullptr},
        {"nullable class object from a number", BindNative<[](OrNull<CShape>) {}>, Args(1),
         "Expected Shape for argument 1"},
        {"optional left out", BindNative<[](const char*, std::optional<bool>) {}>, Args("a"), nullptr},
        {"optional given wrong", BindNative<[](const char*, std::optional<bool>) {}>, Args("a", "b"),
         "Expected boolean for argument 2"},
        {"optional given null", BindNative<[](std::optional<int32_t>) {}>, Args(nullptr),
         "Expected integer for argument 1"},
        {"any value missing", BindNative<[](const CArgument*) {}>, Args(), nullptr},
        {"state and private data read no argument", BindNative<[](CNativeState&, PrivateData<int>, bool) {}>,
         Args(1), "Expected boolean for argument 1"},
        {"method without this", BindNative<[](MethodThis<CShape>) {}>, Args(), "'this' is null"},
        {"a failed check stops before later ones", BindNative<[](bool, MethodThis<CShape>) {}>, Args(1),
         "Expected boolean for argument 1"},
        {"an error the function reports", BindNative<[](CNativeState& state) { return state.Error("refused %d", 7); }>,
         Args(), "refused 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tNativeCallResult result = Call(c.native, c.arguments);
        // Every case, passing or failing, must keep the call contract.
        EXPECT_TRUE(result.KeptContract());
        if (c.error) {
            EXPECT_FALSE(result.m_bResult);
            EXPECT_EQ(result.m_error, c.error);
            // A failed call also returns no value.
            EXPECT_EQ(result.m_value, nullptr) << "a failed call returns nothing";
        } else {
            EXPECT_TRUE(result.m_bResult) << result.m_error;
        }
    }
}

TEST_F(NativeBinder, MethodsReceiveTheirObjectOfTheClassOfTheirNativeType)
{
    // The lambda reads the object passed as `this` through MethodThis.
    NativeFunction name = BindNative<[](MethodThis<CShape> self) { return self->m_name; }>;
    auto circle = Make<CCircle>(circleClass);
    circle->m_name = "round";
    // A Circle object is accepted for MethodThis<CShape> through class inheritance.
    tNativeCallResult result = Call(name, Args(), circle);
    ASSERT_TRUE(result.m_bResult) << result.m_error;
    EXPECT_EQ(StringOf(result.m_value), "round");
    result = Call(name, Args(), Make<CShape>(otherClass));
    // The `this` refusal has its own wording, unlike argument refusals.
    EXPECT_EQ(result.m_error, "Shape expected for 'this'");
}

TEST_F(NativeBinder, ArgumentsArriveAsTheirTypesAndResultsReturnAsTheMatchingValues)
{
    int privateValue = 40;
    NativeFunction sum = BindNative<[](PrivateData<int> base, int64_t a, std::optional<double> b) {
        return double(*base + a) + b.value_or(0.5);
    }>;
    // 40 + 2 + 1.25 = 43.25, returned as a double; leaving out the second argument would add 0.5
    // instead.
    tNativeCallResult result = Call(sum, Args(2, 1.25), nullptr, &privateValue);
    ASSERT_TRUE(result.m_bResult) << result.m_error;
    EXPECT_EQ(result.m_value->GetType(), ARGUMENT_DOUBLE);
    double number = 0;
    result.m_value->ToNumber(number);
    EXPECT_EQ(number, 43.25);

    NativeFunction length = BindNative<[](std::string_view text) { return uint32_t(text.size()); }>;
    // Three bytes with a NUL in the middle; the view's size is 3, not 1.
    result = Call(length, Args(std::string("a\0b", 3)));
    EXPECT_EQ(IntegerOf(result.m_value), 3) << "the view keeps bytes after a NUL";

    auto shape = Make<CShape>(shapeClass);
    struct Case {
        const char* name;
        NativeFunction native;
        Strong<CArgumentArray> arguments;
        int type; // -1: nothing returned
    };
    // Return types map as follows: nothing gives no value, int16 gives INTEGER, uint64 gives
    // LONGINTEGER, a null object or empty optional gives NIL, and a missing argument gives
    // UNDEFINED.
    const Case cases[] = {
        {"nothing", BindNative<[] {}>, Args(), -1},
        {"boolean", BindNative<[] { return true; }>, Args(), ARGUMENT_BOOLEAN},
        {"integer", BindNative<[] { return int16_t(-3); }>, Args(), ARGUMENT_INTEGER},
        {"long integer", BindNative<[] { return uint64_t(5); }>, Args(), ARGUMENT_LONGINTEGER},
        {"float", BindNative<[] { return 1.5f; }>, Args(), ARGUMENT_FLOAT},
        {"text", BindNative<[] { return "text"; }>, Args(), ARGUMENT_STRING},
        {"string", BindNative<[] { return std::string("text"); }>, Args(), ARGUMENT_STRING},
        {"vector", BindNative<[] { return CVector3D{1, 2, 3}; }>, Args(), ARGUMENT_VECTOR3D},
        {"null object", BindNative<[] { return static_cast<CShape*>(nullptr); }>, Args(), ARGUMENT_NIL},
        {"object", BindNative<[](CShape* given) { return given; }>, Args(shape), ARGUMENT_OBJECT},
        {"empty optional", BindNative<[] { return std::optional<bool>(); }>, Args(), ARGUMENT_NIL},
        {"given optional", BindNative<[] { return std::optional<int32_t>(4); }>, Args(), ARGUMENT_INTEGER},
        {"value", BindNative<[](const CArgument* value) { return value; }>, Args(9), ARGUMENT_INTEGER},
        {"missing value", BindNative<[](const CArgument* value) { return value; }>, Args(), ARGUMENT_UNDEFINED},
        {"owned value", BindNative<[] { return MakeStrong<CArgumentArray>(); }>, Args(), ARGUMENT_ARRAY},
        {"stream", BindNative<[] { return Strong<Stream>(MakeStrong<CUnlimitedStream>()); }>, Args(), ARGUMENT_OBJECT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        result = Call(c.native, c.arguments);
        ASSERT_TRUE(result.m_bResult) << result.m_error;
        // A void lambda returns no value at all, not NIL.
        if (c.type < 0) {
            EXPECT_EQ(result.m_value, nullptr);
            continue;
        }
        ASSERT_NE(result.m_value, nullptr);
        EXPECT_EQ(result.m_value->GetType(), c.type);
    }
    result = Call(BindNative<[] { return Strong<Stream>(MakeStrong<CUnlimitedStream>()); }>, Args());
    // A returned Stream comes back as an object that is a CScriptStream wrapping it.
    EXPECT_NE(dynamic_cast<CScriptStream*>(result.m_value->ToObject()), nullptr) << "streams are wrapped";
}
