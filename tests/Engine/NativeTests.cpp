/*
 * Exercises the native-call layer from the test side. CheckByMask reads a type mask from its
 * private pointer and checks a CNativeState's arguments against it, and CallWithMask runs it
 * through CNativeCallHelper, so the mask tests see the same result record (m_bResult, m_error,
 * KeptContract) that a real call produces. Other tests drive CNativeState directly to pin down
 * number conversion, string, bytes, class and stream checks, how return values are stored, and how
 * long error texts are cut. Further groups cover nested native calls, ScriptFunction callability
 * with copy and move, and how CNativeCallLists scopes hand out per-depth lists.
 */
#include "Engine/NativeTestSupport.h"

#include "Engine/CorvaneNative.h"
#include "Engine/NativeCallHelper.h"
#include "Engine/ReflectedClass.h"
#include "Engine/ScriptStream.h"
#include "Engine/Scripting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

using namespace Corvane3D;
using namespace NativeTest;

namespace {

// Checks its arguments the way a native written for the mask in its private pointer would:
// required parameters, then optional ones when present, and nothing after "*".
bool CheckByMask(CNativeState* state, int, void* privateData)
{
    // The mask arrives as the private pointer, so CallWithMask must pass the same string it built
    // the ScriptFunction from.
    const char* mask = static_cast<const char*>(privateData);
    bool optional = false;
    // index counts arguments, not mask characters: 't' and '|' use none, so for "ts.|b" the 's'
    // checks argument 0, '.' argument 1 and 'b' argument 2.
    size_t index = 0;
    for (const char* p = mask; *p; ++p) {
        if (*p == 't')
            continue;
        if (*p == '|') {
            optional = true;
            continue;
        }
        // '*' ends all checking, so whatever follows it in the mask, and any number of extra
        // arguments, passes untested.
        if (*p == '*')
            break;
        // After '|', a missing argument ends the checks successfully, but a present one is still
        // type-checked, which is why "s|i" with ("a", true) fails on argument 2. Before '|', a
        // missing argument reaches its Check call and is reported as the wrong type.
        if (optional && index >= state->GetArgumentCount())
            break;
        bool ok = true;
        switch (*p) {
        case 'b': {
            bool value;
            ok = state->CheckBoolean(index, value);
            break;
        }
        case 'i': {
            int32_t value;
            ok = state->CheckNumber(index, value);
            break;
        }
        case 'f': {
            float value;
            ok = state->CheckNumber(index, value);
            break;
        }
        case 's': {
            const char* value;
            ok = state->CheckString(index, value);
            break;
        }
        case 'c': {
            CFunction* value;
            ok = state->CheckFunction(index, value);
            break;
        }
        case 'x': {
            CBaseObject* value;
            ok = state->CheckReferenceable(index, value);
            break;
        }
        case 'z': {
            CVector2D value;
            ok = state->CheckVector2D(index, value);
            break;
        }
        case 'v': {
            CVector3D value;
            ok = state->CheckVector3D(index, value);
            break;
        }
        // '.' and any unlisted character use up one argument without checking it, even if that
        // argument is absent.
        default: // '.': any value
            break;
        }
        // The failed Check call has already recorded its message in the state, so returning false
        // leaves that message as the call's error.
        if (!ok)
            return false;
        ++index;
    }
    state->ReturnBoolean(true);
    return true;
}

// The const_cast only fits the void* parameter; CheckByMask reads the mask through a const pointer
// and never writes to it.
tNativeCallResult CallWithMask(const char* mask, const CArgumentArray& arguments)
{
    ScriptFunction function("checked", mask, CheckByMask);
    return CNativeCallHelper().Call(function, const_cast<char*>(mask), arguments);
}

} // namespace

// Only required argument characters are counted: 't' is skipped and counting stops at the first
// '|' or '*'. For example, "ts.|b" counts 's' and '.' for 2, "tsi" gives 2, "|s" gives 0, and a
// null mask gives 0 like the empty one.
TEST(NativeMask, RequiredArgumentCountStopsAtTheFirstOptionalOrVariadicMarkAndSkipsThis)
{
    struct Case {
        const char* mask;
        int count;
    };
    const Case cases[] = {
        {"ts.|b", 2}, {"t", 0}, {"*", 0}, {"sx*", 2}, {"iii|i", 3}, {"", 0}, {nullptr, 0}, {"tsi", 2}, {"|s", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask ? c.mask : "(null)");
        EXPECT_EQ(ScriptFunction::CalcArgumentCount(c.mask), c.count);
        // The member form reads the mask stored in the function, so it must agree with the static
        // form in every case, null included.
        EXPECT_EQ(ScriptFunction("f", c.mask, CheckByMask).CalcArgumentCount(), c.count);
    }
}

// Each mask and argument pair goes through a real call. The error names the first wrong or missing
// argument, numbered from 1, and the type word depends on the check: 'i' says integer, 'f' says
// number, 'x' says Instance.
TEST(NativeMask, ArgumentChecksAcceptTheRightTypesAndNameTheFirstWrongOrMissingArgument)
{
    auto object = MakeStrong<CBaseObject>();
    auto function = MakeStrong<CLambdaFunction>(nullptr);
    struct Case {
        const char* mask;
        Strong<CArgumentArray> arguments;
        const char* error; // null: the call succeeds
    };
    // Numbers pass 'i' even when fractional (4.5 after the optional mark) and pass 'f' beyond 32
    // bits, but strings are never coerced. A two-element list or a CVector2D is no Vector3D, and
    // an empty mask accepts any arguments.
    const Case cases[] = {
        {"sib", Args("a", 1, true), nullptr},
        {"sib", Args("a", "1", true), "Expected integer for argument 2"},
        {"sib", Args("a", 1), "Expected boolean for argument 3"},
        {"sib", Args(), "Expected string for argument 1"},
        {"b", Args(1), "Expected boolean for argument 1"},
        {"s", Args(nullptr), "Expected string for argument 1"},
        {"s", Args(Undefined), "Expected string for argument 1"},
        {"s|i", Args("a"), nullptr},
        {"s|i", Args("a", 2), nullptr},
        {"s|i", Args("a", true), "Expected integer for argument 2"},
        {"iii|i", Args(1, 2), "Expected integer for argument 3"},
        {"iii|i", Args(1, 2, 3, 4.5), nullptr},
        {"sx*", Args("a", object, 1, "x", nullptr), nullptr},
        {"sx*", Args("a", 5), "Expected Instance for argument 2"},
        {"ts.|b", Args("a", 7), nullptr},
        {"ts.|b", Args("a", nullptr, 1), "Expected boolean for argument 3"},
        {"f", Args(1), nullptr},
        {"f", Args(int64_t(1) << 40), nullptr},
        {"f", Args("1"), "Expected number for argument 1"},
        {"c", Args(function), nullptr},
        {"c", Args(object), "Expected Function for argument 1"},
        {"v", Args(CVector3D{1, 2, 3}), nullptr},
        {"v", Args(NumberList{{1, 2, 3}}), nullptr},
        {"v", Args(NumberList{{1, 2}}), "Expected Vector3D for argument 1"},
        {"v", Args(NumberList{{1, 2, 3}, 2}), "Expected Vector3D for argument 1"},
        {"v", Args(CVector2D{1, 2}), "Expected Vector3D for argument 1"},
        {"z", Args(NumberList{{1, 2}}), nullptr},
        {"z", Args(NumberList{{1, 2, 3}}), "Expected Vector2D for argument 1"},
        {"", Args(1, 2, 3), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        const tNativeCallResult result = CallWithMask(c.mask, *c.arguments);
        // KeptContract must hold whether the call passes or fails.
        EXPECT_TRUE(result.KeptContract());
        if (c.error) {
            EXPECT_FALSE(result.m_bResult);
            EXPECT_EQ(result.m_error, c.error);
        } else {
            // Streaming m_error shows the unexpected message when a call that should pass fails.
            EXPECT_TRUE(result.m_bResult) << result.m_error;
        }
    }
}

// CheckNumber converts any numeric argument to the requested C type. Examples: 3.9 truncates to 3,
// -1 reads as 4294967295 in a uint32_t, 300 keeps its low byte 44 in an int8_t, 1.5f gives 1, and
// -5.0 into a uint64_t becomes 0.
TEST(NativeChecks, NumbersConvertToTheOutputTypeWithoutCoercingOtherTypes)
{
    auto arguments = Args(3.9, -1, 300, 1.5f, int64_t(-2), "7");
    CNativeState state(nullptr, nullptr, arguments);

    int32_t fromDouble = 0;
    EXPECT_TRUE(state.CheckNumber(0, fromDouble));
    EXPECT_EQ(fromDouble, 3);
    uint32_t unsignedPattern = 0;
    EXPECT_TRUE(state.CheckNumber(1, unsignedPattern));
    EXPECT_EQ(unsignedPattern, 4294967295u);
    int8_t lowBits = 0;
    EXPECT_TRUE(state.CheckNumber(2, lowBits));
    EXPECT_EQ(lowBits, int8_t(300 - 256));
    uint16_t fromFloat = 0;
    EXPECT_TRUE(state.CheckNumber(3, fromFloat));
    EXPECT_EQ(fromFloat, 1);
    double fromLong = 0;
    EXPECT_TRUE(state.CheckNumber(4, fromLong));
    EXPECT_EQ(fromLong, -2.0);
    uint64_t negativeDoubleSaturates = 99;
    auto negative = Args(-5.0);
    CNativeState negativeState(nullptr, nullptr, negative);
    EXPECT_TRUE(negativeState.CheckNumber(0, negativeDoubleSaturates));
    EXPECT_EQ(negativeDoubleSaturates, 0u);

    // The conversions above left no error behind; only the failing checks below set one.
    EXPECT_FALSE(state.HasError());
    int32_t fromString = 0;
    // Failure wording follows the output type: "integer" for int32_t here and "number" for double
    // just below.
    EXPECT_FALSE(state.CheckNumber(5, fromString));
    EXPECT_STREQ(state.GetError(), "Expected integer for argument 6");
    double fromStringDouble = 0;
    EXPECT_FALSE(state.CheckNumber(5, fromStringDouble));
    EXPECT_STREQ(state.GetError(), "Expected number for argument 6");
    // Index 6 is past the last of six arguments, and a missing argument gets the same message as a
    // wrong type.
    EXPECT_FALSE(state.CheckNumber(6, fromStringDouble));
    EXPECT_STREQ(state.GetError(), "Expected number for argument 7");
    EXPECT_TRUE(state.HasError());
}

// CheckString reports the full length even across an embedded NUL. CheckBytes accepts both bytes
// and strings, while a bytes value is no string, and neither a number nor a missing argument
// counts as bytes.
TEST(NativeChecks, StringsAndBytesGiveTheirDataAndLength)
{
    const char raw[] = {'a', '\0', 'b'};
    auto arguments = Args(std::string(raw, 3), Strong<CArgument>(MakeStrong<CArgumentBytes>("xyz", 3)), 5);
    CNativeState state(nullptr, nullptr, arguments);

    const char* text = nullptr;
    size_t length = 0;
    // The length pointer is optional; the call at 219 omits it.
    ASSERT_TRUE(state.CheckString(0, text, &length));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(text, raw, 3), 0);
    EXPECT_FALSE(state.CheckString(1, text));
    EXPECT_STREQ(state.GetError(), "Expected string for argument 2");

    const uint8_t* data = nullptr;
    ASSERT_TRUE(state.CheckBytes(1, data, length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "xyz");
    // A string argument also passes as bytes, with all three characters including the NUL.
    ASSERT_TRUE(state.CheckBytes(0, data, length));
    EXPECT_EQ(length, 3u);
    EXPECT_FALSE(state.CheckBytes(2, data, length));
    EXPECT_STREQ(state.GetError(), "Expected bytes for argument 3");
    EXPECT_FALSE(state.CheckBytes(3, data, length));
    EXPECT_STREQ(state.GetError(), "Expected bytes for argument 4");
}

// Only a matrix value passes. A flat list of 16 numbers is rejected, and the accepted matrix comes
// back equal to the one given.
TEST(NativeChecks, MatrixOnlyAcceptsMatrixValues)
{
    CMatrix4x4 matrix;
    // Changing one element makes the equality at 241 meaningful, rather than a match between two
    // freshly built matrices.
    matrix[12] = 5.0f;
    auto arguments = Args(matrix, NumberList{std::vector<double>(16, 1.0)});
    CNativeState state(nullptr, nullptr, arguments);
    CMatrix4x4 out;
    ASSERT_TRUE(state.CheckMatrix4x4(0, out));
    EXPECT_EQ(out, matrix);
    EXPECT_FALSE(state.CheckMatrix4x4(1, out));
    EXPECT_STREQ(state.GetError(), "Expected Matrix4x4 for argument 2");
}

namespace {

// Derived has Base as its parent and Other is unrelated; Instance makes a fresh object carrying
// the given reflected class.
struct ClassFixture : ::testing::Test {
    ReflectedClass base{"Base"};
    ReflectedClass derived{"Derived", &base};
    ReflectedClass other{"Other"};

    Strong<CBaseObject> Instance(ReflectedClass* cls)
    {
        auto object = MakeStrong<CBaseObject>();
        object->SetReflectedClass(cls);
        return object;
    }
};

} // namespace

// CheckClass accepts an object of the class or of a descendant. With the optional flag, undefined
// and nil pass and set out to null, while a classless object, a number, an instance value holding
// no object, or a missing argument fail either way.
TEST_F(ClassFixture, CheckClassAcceptsTheClassAndItsDescendantsAndOptionallyNull)
{
    auto derivedObject = Instance(&derived);
    auto otherObject = Instance(&other);
    auto classless = MakeStrong<CBaseObject>();
    auto arguments = Args(derivedObject, otherObject, Undefined, nullptr, classless, 3,
                          Strong<CArgument>(MakeStrong<CArgumentObject>(nullptr)));
    CNativeState state(nullptr, nullptr, arguments);
    CBaseObject* out = nullptr;

    EXPECT_TRUE(state.CheckClass(&base, 0, false, out));
    EXPECT_EQ(out, derivedObject.Get());
    EXPECT_FALSE(state.CheckClass(&derived, 1, false, out));
    EXPECT_STREQ(state.GetError(), "Expected Derived for argument 2");
    // A failed check clears out, so a stale object cannot be mistaken for a match.
    EXPECT_EQ(out, nullptr);

    // Preloading out shows that an accepted undefined argument really writes null.
    out = derivedObject;
    EXPECT_TRUE(state.CheckClass(&base, 2, true, out));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(state.CheckClass(&base, 3, true, out));
    EXPECT_FALSE(state.CheckClass(&base, 3, false, out));
    EXPECT_STREQ(state.GetError(), "Expected Base for argument 4");
    EXPECT_FALSE(state.CheckClass(&base, 4, false, out));
    EXPECT_STREQ(state.GetError(), "Expected Base for argument 5");
    EXPECT_FALSE(state.CheckClass(&base, 5, true, out));
    EXPECT_STREQ(state.GetError(), "Expected Base for argument 6");
    // An instance value without an object must not come back as a valid object of the class.
    EXPECT_FALSE(state.CheckClass(&base, 6, false, out));
    // Index 7 is past the seven arguments; the optional flag lets an empty value through, but not
    // a missing argument.
    EXPECT_FALSE(state.CheckClass(&base, 7, true, out));
    EXPECT_STREQ(state.GetError(), "Expected Base for argument 8");

    // Unlike CheckClass, CheckReferenceable accepts the instance value with no object and yields
    // null, while a number still fails and is reported as Instance.
    EXPECT_TRUE(state.CheckReferenceable(6, out));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(state.CheckReferenceable(5, out));
    EXPECT_STREQ(state.GetError(), "Expected Instance for argument 6");
}

// GetThis fails with "'this' is null" when no this was set, and with "<class> expected for 'this'"
// when this has the wrong class; a null class skips the class test.
TEST_F(ClassFixture, GetThisNamesTheExpectedClassOrReportsAMissingThis)
{
    CNativeState plain(nullptr, nullptr, nullptr);
    CBaseObject* self = nullptr;
    EXPECT_FALSE(plain.GetThis(&base, self));
    EXPECT_STREQ(plain.GetError(), "'this' is null");
    EXPECT_TRUE(plain.HasError());

    auto otherObject = Instance(&other);
    CNativeState method(nullptr, nullptr, nullptr);
    method.SetThis(otherObject);
    EXPECT_FALSE(method.GetThis(&base, self));
    EXPECT_STREQ(method.GetError(), "Base expected for 'this'");
    EXPECT_TRUE(method.GetThis(nullptr, self));
    EXPECT_EQ(self, otherObject.Get());

    // `this` is held weakly: an object that dies during the call is reported, not used.
    auto derivedObject = Instance(&derived);
    CNativeState dying(nullptr, nullptr, nullptr);
    dying.SetThis(derivedObject);
    EXPECT_TRUE(dying.GetThis(&base, self));
    // Releasing the test's strong reference ends the object, so the weakly held this is gone on
    // the second GetThis.
    derivedObject = nullptr;
    EXPECT_FALSE(dying.GetThis(&base, self));
    EXPECT_STREQ(dying.GetError(), "'this' is null");
}

// CheckStream needs an open CScriptStream. A closed one fails with "Stream closed" instead of the
// type message, and a plain object or a string names Stream as the expected type. The state is
// built with the scripting that registered the "Stream" class.
TEST(NativeChecks, StreamsMustBeOpenScriptStreams)
{
    CScripting scripting;
    ReflectedClass* streamClass = scripting.GetGlobal()->NewClass("Stream");
    auto open = MakeStrong<CScriptStream>(MakeStrong<CUnlimitedStream>());
    open->SetReflectedClass(streamClass);
    auto closed = MakeStrong<CScriptStream>(MakeStrong<CUnlimitedStream>());
    closed->SetReflectedClass(streamClass);
    closed->Close();
    auto plain = MakeStrong<CBaseObject>();

    auto arguments = Args(open, closed, plain, "file");
    CNativeState state(&scripting, nullptr, arguments);
    Stream* stream = nullptr;
    EXPECT_TRUE(state.CheckStream(0, stream));
    EXPECT_EQ(stream, open->GetStream());
    EXPECT_FALSE(state.CheckStream(1, stream));
    EXPECT_STREQ(state.GetError(), "Stream closed");
    EXPECT_FALSE(state.CheckStream(2, stream));
    EXPECT_STREQ(state.GetError(), "Expected Stream for argument 3");
    EXPECT_FALSE(state.CheckStream(3, stream));
    EXPECT_STREQ(state.GetError(), "Expected Stream for argument 4");
}

// ReturnNumber picks the value kind from the C type: 32-bit and smaller integers become integers,
// 64-bit ones become long integers, and float and double keep their kinds. So uint32_t 4294967295
// comes back as integer -1, while uint8_t 200 stays 200.
TEST(NativeReturns, NumbersTakeTheirValueTypeFromTheCType)
{
    CNativeState state(nullptr, nullptr, nullptr);
    state.ReturnNumber(uint32_t(4294967295u));
    state.ReturnNumber(uint64_t(5));
    state.ReturnNumber(int16_t(-3));
    state.ReturnNumber(uint8_t(200));
    state.ReturnNumber(1.5f);
    state.ReturnNumber(2.25);
    state.ReturnNumber(int64_t(-1) << 40);

    struct Case {
        uint8_t type;
        double value;
    };
    const Case cases[] = {
        {ARGUMENT_INTEGER, -1},    {ARGUMENT_LONGINTEGER, 5}, {ARGUMENT_INTEGER, -3},
        {ARGUMENT_INTEGER, 200},   {ARGUMENT_FLOAT, 1.5},     {ARGUMENT_DOUBLE, 2.25},
        {ARGUMENT_LONGINTEGER, -1099511627776.0},
    };
    // Each Return call appends one entry, so the results line up with the calls in order.
    const CReturnValue& results = state.GetReturnValue();
    ASSERT_EQ(results.GetArrayCount(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results.GetAt(i)->GetType(), cases[i].type);
        double value = 0;
        results.GetAt(i)->ToNumber(value);
        EXPECT_EQ(value, cases[i].value);
    }
}

// The results are, in order: a string cut to the given length, a referenced object, nil for a null
// object, a stream wrapped in a CScriptStream of the global Stream class, a copy of the given
// argument from Return, and the value given to ReturnAndOwn.
TEST(NativeReturns, ValuesAreCopiedObjectsAreReferencedAndStreamsWrapped)
{
    CScripting scripting;
    ReflectedClass* streamClass = scripting.GetGlobal()->NewClass("Stream");
    CNativeState state(&scripting, nullptr, nullptr);

    std::string text = "hello";
    state.ReturnString(text.c_str(), 3);
    // Changing the source after ReturnString shows the text was copied, since the result still
    // reads "hel".
    text[0] = 'J';
    auto object = MakeStrong<CBaseObject>();
    state.ReturnObject(object);
    state.ReturnObject(nullptr);
    auto stream = MakeStrong<CUnlimitedStream>();
    state.ReturnStream(stream);
    auto original = MakeStrong<CArgumentInteger>(7);
    state.Return(original);
    state.ReturnAndOwn(MakeStrong<CArgumentDouble>(0.5));

    const CReturnValue& results = state.GetReturnValue();
    ASSERT_EQ(results.GetArrayCount(), 6u);
    EXPECT_EQ(StringOf(results.GetAt(0)), "hel");
    EXPECT_EQ(results.GetAt(1)->ToObject(), object.Get());
    // Two references: the test's own and the one held by the result.
    EXPECT_EQ(object->GetRefCount(), 2);
    EXPECT_EQ(results.GetAt(2)->GetType(), ARGUMENT_NIL);
    auto* wrapped = dynamic_cast<CScriptStream*>(results.GetAt(3)->ToObject());
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->GetStream(), stream.Get());
    EXPECT_EQ(wrapped->GetReflectedClass(), streamClass);
    // Return stores a new argument with the same value rather than the given one itself.
    EXPECT_NE(results.GetAt(4), original.Get());
    EXPECT_EQ(IntegerOf(results.GetAt(4)), 7);
    EXPECT_EQ(results.GetAt(5)->GetType(), ARGUMENT_DOUBLE);
}

// SetError cuts text to ErrorTextSize - 1 bytes and returns false, so a native can return its
// result directly. A new CNativeState starts with an empty error, and its Error cuts text the same
// way.
TEST(NativeErrors, ErrorTextsAreCutTo1023BytesAndAStateStartsWithoutOne)
{
    const std::string longText(2000, 'e');
    EXPECT_FALSE(SetError("%s", longText.c_str()));
    EXPECT_EQ(std::strlen(GetError()), ErrorTextSize - 1);

    SetError("outer %d", 1);
    // Re-reporting the current text through itself keeps it intact.
    SetError("%s", g_szError);
    EXPECT_STREQ(GetError(), "outer 1");

    CNativeState state(nullptr, nullptr, nullptr);
    EXPECT_STREQ(state.GetError(), "");
    EXPECT_FALSE(state.HasError());
    // Error returns false as well, which is what a failing native returns.
    EXPECT_FALSE(state.Error("failed with %s", longText.c_str()));
    EXPECT_TRUE(state.HasError());
    EXPECT_EQ(std::strlen(state.GetError()), ErrorTextSize - 1);
    EXPECT_EQ(std::strncmp(state.GetError(), "failed with eee", 15), 0);
}

namespace {

// The outer native of the nested-call cases: it reports its own error around a call to a script
// function (here a lambda) that runs the inner native, and fails.
struct NestedCall {
    // The native run inside the nested call.
    const ScriptFunction* inner;
    // True reports the outer error before the nested call, false reports it after.
    bool errorBeforeNestedCall;
};

bool FailsAroundANestedCall(CNativeState* state, int, void* privateData)
{
    // The NestedCall case comes from the private pointer the test passes through
    // CNativeCallHelper.
    const auto* nested = static_cast<const NestedCall*>(privateData);
    if (nested->errorBeforeNestedCall)
        state->Error("outer failed");
    // The lambda stands in for a script function and starts a second native call through its own
    // CNativeCallHelper while the outer call is still running.
    auto function = MakeStrong<CLambdaFunction>([nested](const CArgumentArray& arguments, CReturnValue*) {
        return CNativeCallHelper().Call(*nested->inner, nullptr, arguments).m_bResult;
    });
    function->Call(CArgumentArray(), nullptr);
    if (!nested->errorBeforeNestedCall)
        state->Error("outer failed");
    // The outer native fails in every case, so only the surviving message is under test.
    return false;
}

bool InnerFails(CNativeState* state, int, void*)
{
    // Error returns false, which becomes this native's failing result.
    return state->Error("inner failed");
}

bool InnerSucceeds(CNativeState* state, int, void*)
{
    state->ReturnBoolean(true);
    return true;
}

} // namespace

// The outer result must carry "outer failed" whether the nested native failed or succeeded, and
// whether the outer error came before or after it.
TEST(NativeErrors, ANestedNativeCallKeepsTheOuterCallsErrorText)
{
    // Hazard: every state used to clear one process-wide buffer and every error to overwrite it, so
    // a native whose error was reported around a nested native call lost its own message.
    const ScriptFunction failing("inner", "", InnerFails);
    const ScriptFunction succeeding("inner", "", InnerSucceeds);
    struct Case {
        const char* name;
        NestedCall nested;
    };
    const Case cases[] = {
        {"a failing nested call after the error", {&failing, true}},
        {"a succeeding nested call after the error", {&succeeding, true}},
        {"a failing nested call before the error", {&failing, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptFunction outer("outer", "", FailsAroundANestedCall);
        const tNativeCallResult result =
            CNativeCallHelper().Call(outer, const_cast<NestedCall*>(&c.nested), CArgumentArray());
        EXPECT_FALSE(result.m_bResult);
        EXPECT_TRUE(result.m_bHasError);
        EXPECT_EQ(result.m_error, "outer failed");
    }
}

namespace {

// A callback taking the module interface type; returning true without a value still counts as a
// successful call at 528.
bool ModuleCallback(Interfaces::INativeState*, int, void*)
{
    return true;
}

} // namespace

// A function with no callback cannot be called. The error names the function, and a null or
// default name leaves just "Cannot call ".
TEST(NativeFunctions, FunctionsWithoutACallableCallbackFailWithCannotCall)
{
    CArgumentArray none;
    struct Case {
        ScriptFunction function;
        const char* error;
    };
    const Case cases[] = {
        {ScriptFunction("spawn", "i", static_cast<NativeFunction>(nullptr)), "Cannot call spawn"},
        {ScriptFunction(nullptr, nullptr, static_cast<NativeFunction>(nullptr)), "Cannot call "},
        {ScriptFunction(), "Cannot call "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const tNativeCallResult result = CNativeCallHelper().Call(c.function, nullptr, none);
        EXPECT_FALSE(result.m_bResult);
        EXPECT_TRUE(result.m_bHasError);
        EXPECT_EQ(result.m_error, c.error);
    }
    EXPECT_FALSE(ScriptFunction().CanCall());
    // A module callback is called through the module interface.
    const ScriptFunction fromModule("fromModule", "", ModuleCallback);
    EXPECT_TRUE(fromModule.CanCall());
    EXPECT_TRUE(CNativeCallHelper().Call(fromModule, nullptr, none).m_bResult);
}

// A copy keeps the name, mask and callback in both objects. A move, by construction or by
// assignment, leaves the source with a null name and mask and makes it uncallable.
TEST(NativeFunctions, MovingAFunctionLeavesTheSourceEmptyAndCopyingDoesNot)
{
    ScriptFunction source("name", "si", CheckByMask);
    ScriptFunction copy(source);
    EXPECT_STREQ(copy.GetName(), "name");
    EXPECT_STREQ(source.GetMask(), "si");

    ScriptFunction moved(std::move(source));
    EXPECT_STREQ(moved.GetName(), "name");
    EXPECT_STREQ(moved.GetMask(), "si");
    EXPECT_TRUE(moved.CanCall());
    EXPECT_EQ(source.GetName(), nullptr);
    EXPECT_EQ(source.GetMask(), nullptr);
    EXPECT_FALSE(source.CanCall());

    ScriptFunction assigned("old", "b", CheckByMask);
    assigned = std::move(moved);
    EXPECT_STREQ(assigned.GetName(), "name");
    EXPECT_EQ(moved.GetName(), nullptr);
}

// Each CScope takes the lists for the next nesting depth. An inner scope gets distinct lists and
// raises GetDepth to 2, and once both scopes end, a new outer scope reuses the first argument
// list, emptied.
TEST(NativeCallLists, EachNestingDepthHasItsOwnListsReusedByTheNextCallThere)
{
    CNativeCallLists lists;
    const CArgumentArray* outerArguments = nullptr;
    {
        CNativeCallLists::CScope outer(lists);
        outerArguments = &outer.GetArguments();
        outer.GetArguments().AddNumber(1.0);
        {
            // A native that runs a script that calls a native: the inner call must not touch
            // the outer call's arguments.
            CNativeCallLists::CScope inner(lists);
            EXPECT_NE(&inner.GetArguments(), &outer.GetArguments());
            EXPECT_EQ(lists.GetDepth(), 2u);
            inner.GetArguments().AddNumber(2.0);
        }
        ASSERT_EQ(outer.GetArguments().GetArrayCount(), 1u);
        double value = 0;
        ASSERT_TRUE(outer.GetArguments().GetAt(0)->ToNumber(value));
        EXPECT_EQ(value, 1.0);
    }
    EXPECT_EQ(lists.GetDepth(), 0u);
    CNativeCallLists::CScope again(lists);
    // The same address as the first outer scope's list, now empty, shows the list is cleared and
    // reused rather than replaced.
    EXPECT_EQ(&again.GetArguments(), outerArguments);
    EXPECT_EQ(again.GetArguments().GetArrayCount(), 0u);
    EXPECT_EQ(again.GetResults().GetArrayCount(), 0u);
}

// A list that a native still holds strongly after its scope ends keeps its contents, and the next
// scope at that depth gets a different list.
TEST(NativeCallLists, AListANativeKeptIsLeftToItAndTheNextCallGetsANewOne)
{
    CNativeCallLists lists;
    Strong<CArgumentArray> kept;
    {
        CNativeCallLists::CScope scope(lists);
        scope.GetArguments().AddNumber(int32_t(3));
        // Holding the list past the scope's end is what makes the lists treat it as kept.
        kept = &scope.GetArguments();
    }
    CNativeCallLists::CScope next(lists);
    EXPECT_NE(&next.GetArguments(), kept.Get());
    next.GetArguments().AddNumber(int32_t(4));
    int32_t value = 0;
    // Hazard: the kept list was emptied when its call ended, and would be refilled by the next.
    ASSERT_EQ(kept->GetArrayCount(), 1u);
    ASSERT_TRUE(kept->GetAt(0)->ToNumber(value));
    EXPECT_EQ(value, 3);
    ASSERT_TRUE(next.GetArguments().GetAt(0)->ToNumber(value));
    EXPECT_EQ(value, 4);
}

// A scope left by an exception still lowers the depth and empties both lists, so the next call at
// that depth starts clean.
TEST(NativeCallLists, ListsComeBackEmptyWhenTheCallEndsByException)
{
    CNativeCallLists lists;
    try {
        CNativeCallLists::CScope scope(lists);
        scope.GetArguments().AddString("text");
        scope.GetResults().AddNumber(1.0);
        throw std::runtime_error("native failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(lists.GetDepth(), 0u);
    CNativeCallLists::CScope scope(lists);
    EXPECT_EQ(scope.GetArguments().GetArrayCount(), 0u);
    EXPECT_EQ(scope.GetResults().GetArrayCount(), 0u);
}

// A state given a result list returns into it; a state given none keeps its own result list.
TEST(NativeCallLists, AStateReturnsIntoTheGivenListAndKeepsItsOwnOtherwise)
{
    CNativeCallLists lists;
    CNativeCallLists::CScope scope(lists);
    CNativeState borrowed(nullptr, nullptr, &scope.GetArguments(), &scope.GetResults());
    borrowed.ReturnNumber(5);
    EXPECT_EQ(&borrowed.GetReturnValue(), &scope.GetResults());
    EXPECT_EQ(scope.GetResults().GetArrayCount(), 1u);
    CNativeState own(nullptr, nullptr, nullptr);
    own.ReturnBoolean(true);
    EXPECT_NE(&own.GetReturnValue(), &scope.GetResults());
    EXPECT_EQ(own.GetReturnValue().GetArrayCount(), 1u);
}
