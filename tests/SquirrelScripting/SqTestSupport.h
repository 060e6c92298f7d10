/*
 * Builds one CScripting with a Squirrel engine, define, event and timer handlers, and registers a
 * Vec3 value class and a test namespace whose natives record, echo, keep and hand back values, so
 * tests can watch both sides of the binding. Tests create environments through NewEnvironment,
 * which tags each with one of two resource addresses. They run code with Run, or evaluate an
 * expression with Eval, which wraps it in test.record and reads back the recorded argument. Native
 * callbacks reach the fixture through the private-data pointer given at registration. The
 * destructor releases environments before the values natives kept.
 */
#pragma once
// Shared by the Squirrel binding tests: a scripting core with the event and timer tables, a test
// namespace of natives, a vector class, and a small class of native objects.

#include "Engine/ArgumentTestSupport.h"
#include "Engine/NativeTestSupport.h"

#include "Engine/Context.h"
#include "Engine/ObjectValue.h"
#include "Engine/Scripting.h"
#include "Scripting/DefineHandlers.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/TimerHandlers.h"
#include "SquirrelScripting/SqScriptEnvironment.h"
#include "SquirrelScripting/SqScripting.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SqTest {

using namespace Corvane3D;
using namespace NativeTest;

// A native object scripts can see; counts itself so tests can tell when it is destroyed.
class CTestThing : public CBaseObject {
public:
    // The constructor and destructor step the counter that live points to, so the fixture's
    // liveThings equals the number of CTestThing objects alive.
    CTestThing(std::string name, int* live) : m_name(std::move(name)), m_pLive(live) { ++*m_pLive; }

    std::string m_name;

protected:
    // The destructor is protected, so code outside the class hierarchy cannot delete a thing
    // directly.
    ~CTestThing() override { --*m_pLive; }

private:
    // The counter is not owned by the object and must outlive it; here it is the fixture's
    // liveThings.
    int* m_pLive;
};

// Members are destroyed in reverse order. The log capture is declared first, so it outlives
// everything and records messages during teardown. events and timers come after scripting because
// they take its address.
struct SqFixture : ::testing::Test {
    ArgumentTest::LogCapture log;
    CScripting scripting;
    CDefineHandlers defines;
    CSqScripting* sq = nullptr;
    EventHandlers::CEventHandlers events{&scripting};
    TimerHandlers::CTimerHandlers timers{&scripting};
    ReflectedClass* thingClass = nullptr;
    int liveThings = 0;
    // What test.record received, one argument list per call.
    std::vector<Strong<CArgumentArray>> recorded;
    // What test.give hands out.
    Strong<CArgument> gift;
    // Objects and functions native code keeps (test.keep).
    std::vector<Strong<CArgument>> kept;
    // While this vector holds an environment, the environment stays alive. Erasing or clearing an
    // entry destroys that environment, which is what several tests do.
    std::vector<CScriptEnvironmentPtr> environments;
    // Run by test.hook from script code.
    std::function<void()> hook;
    // Stand-ins for resources; only their addresses matter.
    char resources[2] = {};

    // The result serves only as an identity: test.resource compares it with the calling state's
    // resource.
    CResource* Resource(int index) { return reinterpret_cast<CResource*>(&resources[index]); }

    // The defines are installed before the engine is added. DefineAllClasses runs only after Vec3
    // and the test namespace are registered, so both are published to scripts. sq is a plain
    // pointer, while scripting owns the engine.
    SqFixture()
    {
        defines.Define("TEST_DEFINE", int32_t(42));
        defines.Define("TEST_UNSIGNED", uint32_t(0xFFFFFFFFu));
        scripting.SetDefineHandlers(&defines);
        auto engine = std::make_unique<CSqScripting>(&scripting);
        sq = engine.get();
        scripting.AddVM(CSqScripting::GetId(), std::move(engine));
        RegisterValueClass();
        RegisterTestNamespace();
        scripting.DefineAllClasses();
    }

    // Environments are released first, before the kept native values, the recorded argument lists
    // and gift.
    ~SqFixture() override
    {
        environments.clear();
        kept.clear();
        recorded.clear();
        gift = nullptr;
    }

    // Creates an environment named "test", tags it with the resource at index 0 or 1, and keeps
    // it. If creation fails, the test fails with the log attached and null is returned.
    CSqScriptEnvironment* NewEnvironment(int resource = 0)
    {
        CScriptEnvironmentPtr environment = sq->CreateEnvironment("test");
        if (!environment) {
            ADD_FAILURE() << "no environment:\n" << LogText();
            return nullptr;
        }
        environment->m_pResource = Resource(resource);
        environments.push_back(std::move(environment));
        return static_cast<CSqScriptEnvironment*>(environments.back().get());
    }

    // Returns the first environment, creating one when none exists, so tests that never call
    // NewEnvironment still get a default.
    CSqScriptEnvironment* Env() { return environments.empty() ? NewEnvironment() : Environment(0); }
    CSqScriptEnvironment* Environment(size_t index) const
    {
        return static_cast<CSqScriptEnvironment*>(environments[index].get());
    }

    // Returns false for a null environment or when DoText fails. name is the script name that
    // appears in log messages.
    bool Run(const std::string& code, CSqScriptEnvironment* environment = nullptr, const char* name = "test.nut")
    {
        if (!environment)
            environment = Env();
        return environment && environment->DoText(code.data(), code.size(), name);
    }

    // The value `expression` gives, as test.record received it.
    Strong<CArgument> Eval(const std::string& expression, CSqScriptEnvironment* environment = nullptr)
    {
        const size_t before = recorded.size();
        // Success needs exactly one new record, so a throwing expression fails here and does not
        // return a stale value.
        if (!Run("test.record(" + expression + ");", environment) || recorded.size() != before + 1) {
            ADD_FAILURE() << expression << "\n" << LogText();
            return nullptr;
        }
        // Returns the first argument of the last recorded call.
        return Strong<CArgument>(recorded.back()->GetAt(0));
    }

    std::string EvalString(const std::string& expression, CSqScriptEnvironment* environment = nullptr)
    {
        return StringOf(Eval(expression, environment));
    }

    std::string LogText() const
    {
        std::string lines;
        for (const auto& line : log.lines)
            lines += line.text + "\n";
        return lines;
    }

    bool LogHas(int level, const std::string& text) const { return log.Contains(level, text); }

    // Recovers the fixture from the private data that registration passed as this.
    static SqFixture* Self(void* privateData) { return static_cast<SqFixture*>(privateData); }

    // Setting the reflected class is what lets scripts see the object as a test.Thing instance.
    Strong<CTestThing> MakeThing(const std::string& name)
    {
        auto thing = MakeStrong<CTestThing>(name, &liveThings);
        thing->SetReflectedClass(thingClass);
        return thing;
    }

private:
    // Constructor of test.Thing. A non-string argument fails CheckString, e.g. test.Thing(1) gives
    // "Expected string for argument 1".
    static bool MakeThingNative(CNativeState* state, int, void* self)
    {
        const char* name = nullptr;
        if (!state->CheckString(0, name))
            return false;
        state->ReturnObject(Self(self)->MakeThing(name));
        return true;
    }

    // A shared getter and setter for Vec3 components. Index 0, 1 and 2 select x, y and z by
    // reading the vector as consecutive floats. The set path returns CheckNumber's result, so a
    // non-number fails.
    template <size_t Index>
    static bool Component(CNativeState* state, bool set)
    {
        CObjectValue<CVector3D>* self = nullptr;
        if (!state->GetThis(nullptr, self))
            return false;
        float* fields = reinterpret_cast<float*>(&self->Value());
        if (set)
            return state->CheckNumber(0, fields[Index]);
        state->ReturnNumber(fields[Index]);
        return true;
    }

    // Each property's lambdas forward to Component with a fixed index. No private data is needed
    // because the vector comes from the call's this.
    template <size_t Index>
    static void AddComponent(ReflectedClass* cls, const char* name)
    {
        cls->AddProperty(nullptr, name, ARGUMENT_FLOAT, [](CNativeState* s, int, void*) { return Component<Index>(s, false); },
                         [](CNativeState* s, int, void*) { return Component<Index>(s, true); });
    }

    // The Vec3 constructor writes at most three components and none past count. The class pointer
    // is passed as private data so that each new object gets its class.
    void RegisterValueClass()
    {
        ReflectedClass* vec3 = scripting.GetGlobal()->NewClass("Vec3");
        vec3->RegisterConstructor("|fff", [](CNativeState* state, int count, void* cls) {
            auto object = MakeStrong<CObjectValue<CVector3D>>();
            object->SetReflectedClass(static_cast<ReflectedClass*>(cls));
            float* fields = reinterpret_cast<float*>(&object->Value());
            for (size_t i = 0; i < 3 && i < size_t(count); ++i) {
                if (!state->CheckNumber(i, fields[i]))
                    return false;
            }
            state->ReturnObject(object);
            return true;
        }, vec3);
        AddComponent<0>(vec3, "x");
        AddComponent<1>(vec3, "y");
        AddComponent<2>(vec3, "z");
    }

    void RegisterTestNamespace()
    {
        ReflectedNamespace* test = scripting.GetGlobal()->AddNamespace("test");
        test->SetAlias("tests");
        // record clones the whole argument list, so later calls cannot change what was stored. The
        // clone's reference is handed to the Strong with Adopt.
        test->RegisterFunction("record", "*", [](CNativeState* state, int, void* self) {
            Self(self)->recorded.push_back(Strong<CArgumentArray>(
                static_cast<CArgumentArray*>(state->GetArguments()->Clone().Detach()), Adopt));
            return true;
        }, this);
        // Returns -1 when the calling resource matches neither address, as it does once the
        // environment has been destroyed.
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
        // Returns "none" when no argument object exists.
        test->RegisterFunction("typeOf", ".", [](CNativeState* state, int, void*) {
            CArgument* argument = state->GetArgument(0);
            state->ReturnString(argument ? GetArgumentTypeEnumName(argument->GetType()) : "none");
            return true;
        });
        test->RegisterFunction("give", "", [](CNativeState* state, int, void* self) {
            state->Return(Self(self)->gift);
            return true;
        }, this);
        // The text goes through "%s", so percent signs in a script's message are not read as
        // format directives.
        test->RegisterFunction("fail", "s", [](CNativeState* state, int, void*) {
            const char* text = nullptr;
            if (!state->CheckString(0, text))
                return false;
            return state->Error("%s", text);
        });
        test->RegisterFunction("hook", "", [](CNativeState*, int, void* self) {
            if (Self(self)->hook)
                Self(self)->hook();
            return true;
        }, this);
        // Calls the given function with the remaining arguments and returns its first result. A
        // failed call becomes a script error that carries GetError's text.
        test->RegisterFunction("call", "c*", [](CNativeState* state, int, void*) {
            CFunction* function = nullptr;
            if (!state->CheckFunction(0, function) || !function)
                return state->ArgumentError("Function", 0);
            CArgumentArray arguments;
            for (size_t i = 1; i < state->GetArgumentCount(); ++i)
                arguments.Add(state->GetArgument(i));
            auto results = MakeStrong<CReturnValue>();
            if (!function->Call(arguments, results))
                return state->Error("call failed: %s", GetError());
            state->Return(results->GetAt(0));
            return true;
        });
        // keep stores a clone, which stays independent of the argument storage. hold below does
        // not clone.
        test->RegisterFunction("keep", ".", [](CNativeState* state, int, void* self) {
            Self(self)->kept.emplace_back(state->GetArgument(0)->Clone());
            return true;
        }, this);
        // Keeps the argument value itself, and the whole argument list, as natives may.
        test->RegisterFunction("hold", ".", [](CNativeState* state, int, void* self) {
            Self(self)->kept.emplace_back(state->GetArgument(0));
            // The list is stored as received, without cloning; the const_cast is needed because
            // GetArguments returns a const list.
            Self(self)->recorded.emplace_back(const_cast<CArgumentArray*>(state->GetArguments()));
            return true;
        }, this);
        // An index past the end returns null instead of failing.
        test->RegisterFunction("kept", "i", [](CNativeState* state, int, void* self) {
            uint32_t index = 0;
            if (!state->CheckNumber(0, index))
                return false;
            auto& kept = Self(self)->kept;
            state->Return(index < kept.size() ? kept[index].Get() : nullptr);
            return true;
        }, this);
        // Only a getter is given, so a script write fails as a missing index.
        test->AddProperty(this, "thingCount", ARGUMENT_INTEGER, [](CNativeState* state, int, void* self) {
            state->ReturnNumber(Self(self)->liveThings);
            return true;
        });

        // Thing is created in the test namespace, so scripts reach it as test.Thing.
        thingClass = test->NewClass("Thing");
        thingClass->RegisterConstructor("s", MakeThingNative, this);
        thingClass->RegisterToString([](CNativeState* state, int, void* self) {
            CTestThing* thing = nullptr;
            if (!state->GetThis(Self(self)->thingClass, thing))
                return false;
            state->ReturnString(("Thing " + thing->m_name).c_str());
            return true;
        }, this);
        // name has both a getter and a setter, and the setter needs a string argument.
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
                if (!state->GetThis(Self(self)->thingClass, thing) || !state->CheckString(0, name))
                    return false;
                thing->m_name = name;
                return true;
            });
        // kind has only a getter, so writes to it fail.
        thingClass->AddProperty(this, "kind", ARGUMENT_STRING, [](CNativeState* state, int, void*) {
            state->ReturnString("thing");
            return true;
        });
        thingClass->RegisterFunction("describe", "t", [](CNativeState* state, int, void* self) {
            CTestThing* thing = nullptr;
            if (!state->GetThis(Self(self)->thingClass, thing))
                return false;
            state->ReturnString(("thing:" + thing->m_name).c_str());
            return true;
        }, this);
    }
};

} // namespace SqTest
