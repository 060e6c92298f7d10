/*
 * Gives the tests of the built-in library a gtest fixture that owns a log capture, a scripting
 * core and a call helper bound to that core. The fixture looks up global functions, classes,
 * methods and properties by name through reflection and hands what it finds to the helper. When a
 * name is missing, the lookup records a test failure and returns an empty result instead of
 * calling. The free helpers read a number, a vector or an error out of a call result, falling back
 * to a fixed value so that a missing or mistyped value shows up as a mismatch.
 */
#pragma once
// Shared by the tests of the core's built-in library: a scripting core with its natives, and calls
// of functions, methods, properties and constructors by name, as an engine makes them.

#include "Engine/ArgumentTestSupport.h"
#include "Engine/NativeTestSupport.h"

#include "Engine/NativeCallHelper.h"
#include "Engine/Scripting.h"

#include <gtest/gtest.h>

#include <string>

namespace BuiltinTest {

using namespace Corvane3D;
using namespace NativeTest;

struct BuiltinFixture : ::testing::Test {
    // Declared first, so it is built before the core and destroyed after it, and captures what the
    // core logs during both.
    ArgumentTest::LogCapture log;
    CScripting scripting;
    // Members are built in declaration order, so the core already exists when its address is
    // handed to the helper.
    CNativeCallHelper helper{&scripting};

    ReflectedNamespace* Global() const { return scripting.GetGlobal(); }

    tNativeCallResult Call(const char* name, const Strong<CArgumentArray>& arguments)
    {
        const ReflectedFunction* function = Global()->GetFunction(name);
        EXPECT_NE(function, nullptr) << name;
        // A missing function has already failed the test above; the empty result lets the caller's
        // own checks run on without a crash.
        return function ? helper.Call(function, *arguments) : tNativeCallResult{};
    }

    tNativeCallResult Method(CBaseObject* self, const char* name, const Strong<CArgumentArray>& arguments)
    {
        const ReflectedClass* cls = self->GetReflectedClass();
        // A self without a reflected class counts as a missing method rather than being
        // dereferenced.
        const ReflectedFunction* function = cls ? cls->GetFunction(name) : nullptr;
        EXPECT_NE(function, nullptr) << name;
        return function ? helper.Call(function, *arguments, self) : tNativeCallResult{};
    }

    tNativeCallResult Get(CBaseObject* self, const char* name)
    {
        const ReflectedProperty* property = self->GetReflectedClass()->GetProperty(name);
        EXPECT_NE(property, nullptr) << name;
        return property ? helper.Get(property, self) : tNativeCallResult{};
    }

    tNativeCallResult Set(CBaseObject* self, const char* name, const Strong<CArgumentArray>& value)
    {
        const ReflectedProperty* property = self->GetReflectedClass()->GetProperty(name);
        EXPECT_NE(property, nullptr) << name;
        // Only the array's first element is passed on as the property's new value, so the caller
        // must put the value there.
        return property ? helper.Set(property, value->GetAt(0), self) : tNativeCallResult{};
    }

    // Runs the class's constructor with the arguments; the result holds the new object.
    tNativeCallResult Construct(const char* className, const Strong<CArgumentArray>& arguments)
    {
        const ReflectedClass* cls = Global()->GetClass(className);
        EXPECT_NE(cls, nullptr) << className;
        if (!cls)
            return {};
        // A constructor is called through its function and private data with no self; the new
        // object comes back as the result's value.
        return helper.Call(cls->GetConstructor().m_Function, cls->GetConstructor().m_pPrivate, *arguments);
    }

    Strong<CBaseObject> New(const char* className, const Strong<CArgumentArray>& arguments = Args())
    {
        tNativeCallResult result = Construct(className, arguments);
        EXPECT_TRUE(result.m_bResult) << result.m_error;
        // A failed or non-object result has already been reported by the check above, so the
        // caller gets null to test against.
        if (!result.m_value || !result.m_value->IsObject())
            return nullptr;
        return Strong<CBaseObject>(result.m_value->ToObject());
    }
};

inline double NumberOf(const tNativeCallResult& result)
{
    // This value is returned unchanged when the result holds no value or a value that is not a
    // number.
    double value = -12345.0;
    if (result.m_value && result.m_value->IsNumber())
        result.m_value->ToNumber(value);
    return value;
}

inline CVector3D Vector3Of(const tNativeCallResult& result)
{
    CVector3D value{-1, -1, -1};
    if (result.m_value && result.m_value->IsVector3D())
        result.m_value->ToVector3D(value);
    return value;
}

inline CVector2D Vector2Of(const tNativeCallResult& result)
{
    CVector2D value{-1, -1};
    if (result.m_value && result.m_value->IsVector2D())
        result.m_value->ToVector2D(value);
    return value;
}

// What a failed call reports; empty when it succeeded (and kept the native contract).
inline std::string ErrorOf(const tNativeCallResult& result)
{
    // Checked for successful calls too, so every call passed through this helper is held to the
    // native contract.
    EXPECT_TRUE(result.KeptContract());
    return result.m_bResult ? std::string() : result.m_error;
}

} // namespace BuiltinTest
