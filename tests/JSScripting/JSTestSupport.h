/*
 * JSFixture builds a CScripting core with a CJSScripting engine, registers the `test` namespace
 * with its Thing, Special and Sealed classes, and then defines all classes. Tests create
 * environments on demand and run code in them through DoText. Natives registered with the fixture
 * as private data reach back through Self and store what scripts pass them in recorded and kept,
 * or hand out gift. The destructor releases the environments before these native references, and
 * all of this happens before the engine members are destroyed. Each CTestThing counts itself in
 * liveThings, so tests can tell when script wrappers have let go of their objects.
 */
#pragma once
// Shared by the JavaScript binding tests: one engine start for the whole test process, a scripting
// core (with its own vector and matrix classes) and the event and timer tables, a test namespace of
// natives, and a small class hierarchy of native objects.

#include "Engine/ArgumentTestSupport.h"
#include "Engine/NativeTestSupport.h"

#include "Engine/Context.h"
#include "Engine/ObjectValue.h"
#include "Engine/Scripting.h"
#include "JSScripting/JSScriptEnvironment.h"
#include "JSScripting/JSScripting.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/TimerHandlers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace JSTest {

using namespace Corvane3D;
using namespace NativeTest;

// A native object scripts can see; counts itself so tests can tell when it is destroyed.
class CTestThing : public CBaseObject {
public:
    // Increments the shared counter, and the destructor decrements it, so liveThings returns to 0
    // only when every thing has been destroyed. The destructor is protected, so a thing cannot be
    // deleted directly and ends when its last reference goes.
    CTestThing(std::string name, int* live) : m_name(std::move(name)), m_pLive(live) { ++*m_pLive; }

    std::string m_name;

protected:
    ~CTestThing() override { --*m_pLive; }

private:
    // Points at the fixture's liveThings, which must stay valid while any thing exists.
    int* m_pLive;
};

struct JSFixture : ::testing::Test {
    // Declared first, so it is destroyed last and still captures anything logged while the other
    // members shut down.
    ArgumentTest::LogCapture log;
    CScripting scripting;
    // AddVM takes ownership of the engine, so this raw pointer is valid only while `scripting`
    // lives.
    CJSScripting* js = nullptr;
    // Declared after `scripting`, so these tables are built with the core and destroyed before it.
    EventHandlers::CEventHandlers events{&scripting};
    TimerHandlers::CTimerHandlers timers{&scripting};
    ReflectedClass* thingClass = nullptr;
    ReflectedClass* specialClass = nullptr;
    int liveThings = 0;
    // What test.record received, one argument list per call.
    std::vector<Strong<CArgumentArray>> recorded;
    // What test.give hands out.
    Strong<CArgument> gift;
    // Objects native code keeps (test.keep).
    std::vector<Strong<CBaseObject>> kept;
    // The front entry is the default environment that Env returns, and tests that erase begin()
    // rely on this order.
    std::vector<CScriptEnvironmentPtr> environments;
    // Stand-ins for resources; only their addresses matter.
    char resources[2] = {};

    // The index must be 0 or 1.
    CResource* Resource(int index) { return reinterpret_cast<CResource*>(&resources[index]); }

    JSFixture()
    {
        auto engine = std::make_unique<CJSScripting>(&scripting);
        js = engine.get();
        scripting.AddVM(CJSScripting::GetId(), std::move(engine));
        RegisterTestNamespace();
        scripting.DefineAllClasses();
    }

    ~JSFixture() override
    {
        // Environments are released first, then the natives and arguments that tests passed
        // across, before any engine member is destroyed.
        environments.clear();
        kept.clear();
        recorded.clear();
        gift = nullptr;
    }

    CJSScriptEnvironment* NewEnvironment()
    {
        CScriptEnvironmentPtr environment = js->CreateEnvironment("test");
        if (!environment) {
            std::string lines;
            for (const auto& line : log.lines)
                lines += line.text + "\n";
            // Prints the captured log with the failure and returns null, so Run and Eval report
            // failure instead of using a missing environment.
            ADD_FAILURE() << "no environment:\n" << lines;
            return nullptr;
        }
        environments.push_back(std::move(environment));
        return static_cast<CJSScriptEnvironment*>(environments.back().get());
    }

    CJSScriptEnvironment* Env()
    {
        // The first environment created serves every call that passes no environment.
        if (environments.empty())
            return NewEnvironment();
        return static_cast<CJSScriptEnvironment*>(environments.front().get());
    }

    bool Run(const std::string& code, const char* name = "test.js", CJSScriptEnvironment* environment = nullptr)
    {
        if (!environment)
            environment = Env();
        // Returns false without running anything when no environment could be created.
        return environment && environment->DoText(code.data(), code.size(), name);
    }

    // The completion value of `code` as native code receives it; null when the script failed.
    Strong<CArgument> Eval(const std::string& code, CJSScriptEnvironment* environment = nullptr)
    {
        if (!environment)
            environment = Env();
        // The CReturnValue collects the script's completion value, and GetAt(0) takes the first
        // entry.
        auto result = MakeStrong<CReturnValue>();
        if (!environment || !environment->DoText(code.data(), code.size(), "eval.js", result))
            return nullptr;
        return Strong<CArgument>(result->GetAt(0));
    }

    std::string EvalString(const std::string& code, CJSScriptEnvironment* environment = nullptr)
    {
        return StringOf(Eval(code, environment));
    }

    bool EvalBool(const std::string& code, CJSScriptEnvironment* environment = nullptr)
    {
        Strong<CArgument> value = Eval(code, environment);
        // Only a real boolean true counts; a truthy number or string gives false.
        return value && value->IsBoolean() && value->ToBoolean();
    }

    // The function a script expression gives, as native code holds it.
    Strong<CFunction> FunctionOf(const std::string& code, CJSScriptEnvironment* environment = nullptr)
    {
        Strong<CArgument> value = Eval(code, environment);
        EXPECT_TRUE(value && value->IsFunction()) << code;
        // A value that is not a function adds a test failure and returns null.
        return value && value->IsFunction() ? Strong<CFunction>(value->ToFunction()) : nullptr;
    }

    CArgument* Recorded(size_t call, size_t index) const
    {
        // Only the call index is range-checked here; the argument index goes straight to GetAt.
        return call < recorded.size() ? recorded[call]->GetAt(index) : nullptr;
    }

    bool LogHas(int level, const std::string& text) const { return log.Contains(level, text); }

    size_t CountLog(int level, const std::string& text) const
    {
        size_t count = 0;
        for (const auto& line : log.lines)
            count += line.level == level && line.text.find(text) != std::string::npos;
        return count;
    }

    // Advances the timer table by `frames` frames of `frameTime` seconds.
    void Tick(int frames = 1, double frameTime = 0.1)
    {
        // For example, Tick(2, 0.1) makes two updates of 0.1 s each, so a 150 ms timer fires on
        // the second one.
        for (int i = 0; i < frames; ++i)
            timers.Update(frameTime);
    }

    // The private data given at registration is the fixture's `this`.
    static JSFixture* Self(void* privateData) { return static_cast<JSFixture*>(privateData); }

    Strong<CTestThing> MakeThing(const std::string& name, ReflectedClass* cls = nullptr)
    {
        auto thing = MakeStrong<CTestThing>(name, &liveThings);
        // Uses thingClass unless the caller passes another class, as the Special constructor does.
        thing->SetReflectedClass(cls ? cls : thingClass);
        return thing;
    }

private:
    // A thing named by the first argument.
    static bool MakeThingNative(CNativeState* state, int, void* self)
    {
        // Serves both as test.makeThing and as the Thing constructor.
        const char* name = nullptr;
        if (!state->CheckString(0, name))
            return false;
        state->ReturnObject(Self(self)->MakeThing(name));
        return true;
    }

    void RegisterTestNamespace()
    {
        ReflectedNamespace* test = scripting.GetGlobal()->AddNamespace("test");
        test->SetAlias("tests");
        test->RegisterFunction("record", "*", [](CNativeState* state, int, void* self) {
            // The arguments are cloned, so the recorded values outlive the call, and the detached
            // clone is adopted into a Strong.
            Self(self)->recorded.push_back(Strong<CArgumentArray>(
                static_cast<CArgumentArray*>(state->GetArguments()->Clone().Detach()), Adopt));
            state->ReturnUndefined();
            return true;
        }, this);
        // Which stand-in resource the calling code belongs to (-1 for none).
        test->RegisterFunction("resource", "", [](CNativeState* state, int, void* self) {
            int index = -1;
            for (int i = 0; i < 2; ++i) {
                if (state->GetResource() == Self(self)->Resource(i))
                    index = i;
            }
            state->ReturnNumber(index);
            return true;
        }, this);
        test->RegisterFunction("echo", ".", [](CNativeState* state, int, void*) {
            state->Return(state->GetArgument(0));
            return true;
        });
        test->RegisterFunction("typeOf", ".", [](CNativeState* state, int, void*) {
            CArgument* argument = state->GetArgument(0);
            state->ReturnString(argument ? GetArgumentTypeEnumName(argument->GetType()) : "none");
            return true;
        });
        test->RegisterFunction("give", "", [](CNativeState* state, int, void* self) {
            // Hands out whatever gift holds at call time, so tests set it before the script calls
            // give.
            state->ReturnAndOwn(Self(self)->gift);
            return true;
        }, this);
        test->RegisterFunction("needString", "s", [](CNativeState* state, int, void*) {
            const char* text = nullptr;
            if (!state->CheckString(0, text))
                return false;
            state->ReturnString(text);
            return true;
        });
        test->RegisterFunction("needNumbers", "ii", [](CNativeState* state, int, void*) {
            int32_t a = 0;
            int32_t b = 0;
            if (!state->CheckNumber(0, a) || !state->CheckNumber(1, b))
                return false;
            // Both arguments are read as int32_t and their sum is returned; for example,
            // needNumbers(2, 3) gives 5.
            state->ReturnNumber(a + b);
            return true;
        });
        test->RegisterFunction("needFunction", "c", [](CNativeState* state, int, void*) {
            CFunction* function = nullptr;
            if (!state->CheckFunction(0, function))
                return false;
            state->ReturnBoolean(true);
            return true;
        });
        test->RegisterFunction("needThing", "x", [](CNativeState* state, int, void* self) {
            CTestThing* thing = nullptr;
            if (!state->CheckClass(Self(self)->thingClass, 0, false, thing))
                return false;
            state->ReturnString(thing->m_name.c_str());
            return true;
        }, this);
        test->RegisterFunction("needVector", "v", [](CNativeState* state, int, void*) {
            CVector3D vector;
            if (!state->CheckVector3D(0, vector))
                return false;
            state->ReturnNumber(double(vector.x + vector.y + vector.z));
            return true;
        });
        test->RegisterFunction("fail", "s", [](CNativeState* state, int, void*) {
            const char* text = nullptr;
            if (!state->CheckString(0, text))
                return false;
            // The text goes through "%s", so a % in script text is not read as a format.
            return state->Error("%s", text);
        });
        test->RegisterFunction("call", "c*", [](CNativeState* state, int, void*) {
            CFunction* function = nullptr;
            // A null function is rejected with an argument error, just like a value that is not a
            // function.
            if (!state->CheckFunction(0, function) || !function)
                return state->ArgumentError("Function", 0);
            CArgumentArray arguments;
            // The arguments after the function are forwarded in order, and the function's first
            // result becomes this native's result.
            for (size_t i = 1; i < state->GetArgumentCount(); ++i)
                arguments.Add(state->GetArgument(i));
            auto results = MakeStrong<CReturnValue>();
            if (!function->Call(arguments, results))
                return state->Error("call failed");
            state->Return(results->GetAt(0));
            return true;
        });
        test->RegisterFunction("makeThing", "s", MakeThingNative, this);
        test->RegisterFunction("keep", "x", [](CNativeState* state, int, void* self) {
            CBaseObject* object = nullptr;
            if (!state->CheckReferenceable(0, object))
                return false;
            Self(self)->kept.emplace_back(object);
            state->ReturnUndefined();
            return true;
        }, this);
        test->RegisterFunction("kept", "i", [](CNativeState* state, int, void* self) {
            uint32_t index = 0;
            if (!state->CheckNumber(0, index))
                return false;
            auto& kept = Self(self)->kept;
            // An index past the end returns a null object.
            state->ReturnObject(index < kept.size() ? kept[index].Get() : nullptr);
            return true;
        }, this);
        test->AddProperty(this, "thingCount", ARGUMENT_INTEGER, [](CNativeState* state, int, void* self) {
            // Reads liveThings when accessed; for example, two things still alive give 2.
            state->ReturnNumber(Self(self)->liveThings);
            return true;
        });

        thingClass = test->NewClass("Thing");
        // This shares MakeThingNative, so `new test.Thing('t')` and `test.makeThing('t')` build
        // the same kind of object.
        thingClass->RegisterConstructor("s", MakeThingNative, this);
        thingClass->AddProperty(this, "name", ARGUMENT_STRING,
            [](CNativeState* state, int, void* self) {
                CTestThing* thing = nullptr;
                if (!state->GetThis(Self(self)->thingClass, thing))
                    return false;
                state->ReturnString(thing->m_name.c_str());
                return true;
            },
            [](CNativeState* state, int, void* self) {
                CTestThing* thing = nullptr;
                const char* name = nullptr;
                // The setter needs a Thing as `this` and a string as its first argument, or it
                // fails.
                if (!state->GetThis(Self(self)->thingClass, thing) || !state->CheckString(0, name))
                    return false;
                thing->m_name = name;
                return true;
            });
        thingClass->AddProperty(this, "kind", ARGUMENT_STRING, [](CNativeState* state, int, void*) {
            state->ReturnString("thing");
            return true;
        });
        thingClass->RegisterFunction("describe", "t|s", [](CNativeState* state, int, void* self) {
            CTestThing* thing = nullptr;
            if (!state->GetThis(Self(self)->thingClass, thing))
                return false;
            // Returns "thing:" followed by the name; for example, a thing named "t" gives
            // "thing:t".
            state->ReturnString(("thing:" + thing->m_name).c_str());
            return true;
        }, this);
        // Special derives from Thing. Its constructor passes specialClass, so its objects also
        // answer to Thing's members.
        specialClass = test->NewClass("Special", thingClass);
        specialClass->RegisterConstructor("s", [](CNativeState* state, int, void* self) {
            const char* name = nullptr;
            if (!state->CheckString(0, name))
                return false;
            state->ReturnObject(Self(self)->MakeThing(name, Self(self)->specialClass));
            return true;
        }, this);
        specialClass->RegisterFunction("shout", "t", [](CNativeState* state, int, void* self) {
            CTestThing* thing = nullptr;
            // Only a Special is accepted as `this`.
            if (!state->GetThis(Self(self)->specialClass, thing))
                return false;
            state->ReturnString((thing->m_name + "!").c_str());
            return true;
        }, this);
        // A class scripts can see but not construct.
        test->NewClass("Sealed");
    }
};

} // namespace JSTest
