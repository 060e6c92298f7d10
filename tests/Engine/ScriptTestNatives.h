/*
 * Registers a script namespace "test" (alias "tests") of natives, plus the classes Thing, Special
 * (derived from Thing) and Sealed, and keeps the state those natives share. Every native that
 * needs state is registered with `this` as its private data, and Self casts that pointer back, so
 * the struct must outlive the engine's use of the natives. test.record, test.give, test.keep and
 * the Thing class read or fill the recorded, gift and kept members. CTestThing objects adjust
 * liveThings as they are made and destroyed. thingClass and specialClass stay null until
 * RegisterScriptTestNatives runs, so MakeThing is only useful after it.
 */
#pragma once
// Shared by the script engine tests: a test namespace of natives ("test", alias "tests") and a
// small class hierarchy of native objects, with what the natives saw and kept (the vector and
// matrix classes are the scripting core's own). Fixtures derive from it and call RegisterScriptTestNatives.

#include "Engine/ArgumentTestSupport.h"
#include "Engine/NativeTestSupport.h"

#include "Engine/ObjectValue.h"
#include "Engine/Scripting.h"

#include <cmath>
#include <string>
#include <vector>

namespace ScriptTest {

using namespace Corvane3D;
using namespace NativeTest;

// A native object scripts can see; counts itself so tests can tell when it is destroyed.
class CTestThing : public CBaseObject {
public:
    // Increments the counter `live` points to; the destructor decrements it, so that counter must
    // outlive every thing made with it.
    CTestThing(std::string name, int* live) : m_name(std::move(name)), m_pLive(live) { ++*m_pLive; }

    std::string m_name;

protected:
    ~CTestThing() override { --*m_pLive; }

private:
    int* m_pLive;
};

struct ScriptTestNatives {
    // Both stay null until RegisterTestNamespace creates the classes.
    ReflectedClass* thingClass = nullptr;
    ReflectedClass* specialClass = nullptr;
    // Changed only by CTestThing, and read by the script property test.thingCount.
    int liveThings = 0;
    // What test.record received, one argument list per call.
    std::vector<Strong<CArgumentArray>> recorded;
    // What test.give hands out.
    Strong<CArgument> gift;
    // Objects native code keeps (test.keep).
    std::vector<Strong<CBaseObject>> kept;
    // Stand-ins for resources; only their addresses matter.
    char resources[2] = {};

    CResource* Resource(int index) { return reinterpret_cast<CResource*>(&resources[index]); }

    void RegisterScriptTestNatives(CScripting& scripting)
    {
        RegisterTestNamespace(scripting);
    }

    // Drops what the natives kept; fixtures call it before their engines go.
    void ClearScriptTestNatives()
    {
        kept.clear();
        recorded.clear();
        gift = nullptr;
    }

    // Answers null when no such call was recorded.
    CArgument* Recorded(size_t call, size_t index) const
    {
        return call < recorded.size() ? recorded[call]->GetAt(index) : nullptr;
    }

    // privateData is the `this` given at registration.
    static ScriptTestNatives* Self(void* privateData) { return static_cast<ScriptTestNatives*>(privateData); }

    // Without a class argument the thing gets thingClass, the class the Thing constructor and
    // test.makeThing hand out.
    Strong<CTestThing> MakeThing(const std::string& name, ReflectedClass* cls = nullptr)
    {
        auto thing = MakeStrong<CTestThing>(name, &liveThings);
        thing->SetReflectedClass(cls ? cls : thingClass);
        return thing;
    }

private:
    // A thing named by the first argument.
    static bool MakeThingNative(CNativeState* state, int, void* self)
    {
        const char* name = nullptr;
        if (!state->CheckString(0, name))
            return false;
        state->ReturnObject(Self(self)->MakeThing(name));
        return true;
    }

    void RegisterTestNamespace(CScripting& scripting)
    {
        ReflectedNamespace* test = scripting.GetGlobal()->AddNamespace("test");
        test->SetAlias("tests");
        test->RegisterFunction("record", "*", [](CNativeState* state, int, void* self) {
            // The arguments are cloned, so later changes to the script's values do not alter the
            // stored list.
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
            // Hands argument 0 back unchanged.
            state->Return(state->GetArgument(0));
            return true;
        });
        test->RegisterFunction("typeOf", ".", [](CNativeState* state, int, void*) {
            CArgument* argument = state->GetArgument(0);
            // Answers "none" when no argument was passed.
            state->ReturnString(argument ? GetArgumentTypeEnumName(argument->GetType()) : "none");
            return true;
        });
        test->RegisterFunction("give", "", [](CNativeState* state, int, void* self) {
            // Hands out whatever gift holds at the time of the call, which may be null.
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
            // Both numbers are read as 32-bit integers before adding.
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
            // Fails the call unless argument 0 is an object of thingClass.
            if (!state->CheckClass(Self(self)->thingClass, 0, false, thing))
                return false;
            state->ReturnString(thing->m_name.c_str());
            return true;
        }, this);
        test->RegisterFunction("needVector", "v", [](CNativeState* state, int, void*) {
            CVector3D vector;
            if (!state->CheckVector3D(0, vector))
                return false;
            // The components are summed, then widened to double for the script.
            state->ReturnNumber(double(vector.x + vector.y + vector.z));
            return true;
        });
        test->RegisterFunction("fail", "s", [](CNativeState* state, int, void*) {
            const char* text = nullptr;
            if (!state->CheckString(0, text))
                return false;
            // The script gets the argument's text as its error message.
            return state->Error("%s", text);
        });
        test->RegisterFunction("call", "c*", [](CNativeState* state, int, void*) {
            CFunction* function = nullptr;
            // A missing function is refused with the same argument error as a wrong type.
            if (!state->CheckFunction(0, function) || !function)
                return state->ArgumentError("Function", 0);
            CArgumentArray arguments;
            // Every argument after the function is forwarded to it.
            for (size_t i = 1; i < state->GetArgumentCount(); ++i)
                arguments.Add(state->GetArgument(i));
            auto results = MakeStrong<CReturnValue>();
            if (!function->Call(arguments, results))
                return state->Error("call failed");
            // Only the first return value of the called function is passed on.
            state->Return(results->GetAt(0));
            return true;
        });
        test->RegisterFunction("makeThing", "s", MakeThingNative, this);
        test->RegisterFunction("keep", "x", [](CNativeState* state, int, void* self) {
            CBaseObject* object = nullptr;
            if (!state->CheckReferenceable(0, object))
                return false;
            // The strong reference keeps the object alive after the script drops it, until
            // ClearScriptTestNatives.
            Self(self)->kept.emplace_back(object);
            state->ReturnUndefined();
            return true;
        }, this);
        test->RegisterFunction("kept", "i", [](CNativeState* state, int, void* self) {
            uint32_t index = 0;
            if (!state->CheckNumber(0, index))
                return false;
            auto& kept = Self(self)->kept;
            // An index past the end answers a null object instead of failing.
            state->ReturnObject(index < kept.size() ? kept[index].Get() : nullptr);
            return true;
        }, this);
        test->AddProperty(this, "thingCount", ARGUMENT_INTEGER, [](CNativeState* state, int, void* self) {
            state->ReturnNumber(Self(self)->liveThings);
            return true;
        });

        thingClass = test->NewClass("Thing");
        thingClass->RegisterConstructor("s", MakeThingNative, this);
        thingClass->AddProperty(this, "name", ARGUMENT_STRING,
            [](CNativeState* state, int, void* self) {
                CTestThing* thing = nullptr;
                // Refuses a call whose `this` is not a Thing.
                if (!state->GetThis(Self(self)->thingClass, thing))
                    return false;
                state->ReturnString(thing->m_name.c_str());
                return true;
            },
            [](CNativeState* state, int, void* self) {
                CTestThing* thing = nullptr;
                const char* name = nullptr;
                // The setter needs both a Thing as `this` and a string value before it renames.
                if (!state->GetThis(Self(self)->thingClass, thing) || !state->CheckString(0, name))
                    return false;
                thing->m_name = name;
                return true;
            });
        thingClass->AddProperty(this, "kind", ARGUMENT_STRING, [](CNativeState* state, int, void*) {
            state->ReturnString("thing");
            return true;
        });
        // Answers "thing:" plus the name; the optional string the signature allows is never read.
        thingClass->RegisterFunction("describe", "t|s", [](CNativeState* state, int, void* self) {
            CTestThing* thing = nullptr;
            if (!state->GetThis(Self(self)->thingClass, thing))
                return false;
            state->ReturnString(("thing:" + thing->m_name).c_str());
            return true;
        }, this);
        // Special derives from Thing, so natives that check for thingClass can be given Special
        // objects too.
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
            // shout checks for specialClass, so a plain Thing cannot call it.
            if (!state->GetThis(Self(self)->specialClass, thing))
                return false;
            state->ReturnString((thing->m_name + "!").c_str());
            return true;
        }, this);
        // A class scripts can see but not construct.
        test->NewClass("Sealed");
    }
};

} // namespace ScriptTest
