// The server's side of the native module interface, driven as a module drives it: through the
// SDK's interface pointers only.

#include "Engine/ModuleInterfaces.h"

#include "Engine/ReflectedNamespace.h"
#include "Engine/Scripting.h"
#include "NativeTestSupport.h"
#include "Scripting/DefineHandlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane3D;
using namespace Corvane3D::Interfaces;

namespace {

// Releases an interface pointer at scope end, as a module would by hand.
template <typename T>
struct Held {
    // Owns one reference; the destructor gives it back unless the pointer stayed null.
    T* p = nullptr;
    ~Held()
    {
        if (p)
            p->Release();
    }
    // For out-parameters typed as T**; the callee stores a referenced pointer here.
    T** out() { return &p; }
    // For GetInterface and CreateInstance, which take void**.
    void** raw() { return reinterpret_cast<void**>(&p); }
    T* operator->() const { return p; }
};

// Each test gets its own scripting core, with `defines` installed as its define handlers.
class ModuleInterface : public ::testing::Test {
protected:
    ModuleInterface() { scripting.SetDefineHandlers(&defines); }
    // Detached in the destructor body, which runs before either member is destroyed.
    ~ModuleInterface() override { scripting.SetDefineHandlers(nullptr); }

    CDefineHandlers defines;
    CScripting scripting;
};

// Hands back the IArgument view of a value; callers release it, as Held does.
IArgument* Wrap(CArgument* value)
{
    return CArgumentImpl::Get(value);
}

TEST_F(ModuleInterface, GetInterfaceAnswersOnlyWhatTheObjectIsAndLeavesTheOutPointerAloneOtherwise)
{
    Held<CModuleInterfaceImpl> module{new CModuleInterfaceImpl(&scripting)};
    // Any non-null value will do; the test only checks that a failed query leaves it unchanged.
    void* untouched = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(module->GetInterface(IID_IArgument, &untouched), RESULT_NOT_FOUND);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));
    // A null out-pointer is refused before the interface is even looked up.
    EXPECT_EQ(module->GetInterface(IID_IModuleInterface, nullptr), RESULT_INVALID_ARGUMENT);

    Held<IModuleInterface> same;
    // Asking for its own interface returns the same object with one more reference, which `same`
    // gives back.
    ASSERT_EQ(module->GetInterface(IID_IModuleInterface, same.raw()), RESULT_OK);
    EXPECT_EQ(same.p, static_cast<IModuleInterface*>(module.p));
    int32_t major = 0, minor = 0;
    // The reported API version is 1.1.
    EXPECT_EQ(module->GetAPIVersion(&major, &minor), RESULT_OK);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 1);
}

TEST_F(ModuleInterface, RegistrationErrorsMarkTheModuleFailedWithTheirTexts)
{
    struct Case {
        const char* name;
        std::vector<const char*> internalNames;
        bool namespaceFirst;
        const char* error;
    };
    // Asking for the namespace before naming fails, and naming twice fails; each sets the text
    // shown.
    const Case cases[] = {
        {"namespace before a name", {}, true, "Module not registered"},
        {"named twice", {"twice", "twice"}, false, "Module already registered"},
        {"named once", {"once"}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh module for each case, so one case's error cannot carry into the next.
        Held<CModuleInterfaceImpl> module{new CModuleInterfaceImpl(&scripting)};
        if (c.namespaceFirst) {
            Held<IReflectedNamespace> space;
            EXPECT_EQ(module->GetNamespace(space.out()), RESULT_FAILED);
            // On failure the out-pointer is set to null.
            EXPECT_EQ(space.p, nullptr);
        }
        for (const char* name : c.internalNames)
            module->SetInternalName(name);
        // HasError is true only in the cases that expect an error text.
        EXPECT_EQ(module->HasError(), c.error != nullptr);
        if (c.error) {
            EXPECT_STREQ(module->GetError(), c.error);
        }
    }
    // The one named module got module.once.
    ASSERT_NE(scripting.GetModuleNamespace()->GetNamespace("once"), nullptr);
}

TEST_F(ModuleInterface, AValueHasOneArrayWrapperWhoseCountRisesAndWhichGoesWithItsLastReference)
{
    // A two-element array value.
    auto array = NativeTest::Args(int32_t(1), int32_t(2));
    Held<IArgument> argument{Wrap(array.Get())};
    IArray* first = nullptr;
    IArray* second = nullptr;
    ASSERT_EQ(argument->GetInterface(IID_IArray, reinterpret_cast<void**>(&first)), RESULT_OK);
    ASSERT_EQ(argument->GetInterface(IID_IArray, reinterpret_cast<void**>(&second)), RESULT_OK);
    // Both queries return the same wrapper, so a value has at most one live array wrapper.
    EXPECT_EQ(first, second);
    // 3 = one reference per query plus this AddRef.
    EXPECT_EQ(first->AddRef(), 3);
    EXPECT_EQ(first->Release(), 2);
    // GetCount gives the element count of the wrapped array: 2.
    EXPECT_EQ(first->GetCount(), 2u);
    first->Release();
    // These drop the two references from the queries; the wrapper's count reaches zero.
    second->Release();

    // Asking again after every reference went makes a new wrapper, counted from 1.
    IArray* third = nullptr;
    ASSERT_EQ(argument->GetInterface(IID_IArray, reinterpret_cast<void**>(&third)), RESULT_OK);
    // A new wrapper starts at 1, so AddRef returns 2.
    EXPECT_EQ(third->AddRef(), 2);
    third->Release();
    third->Release();
    void* none = nullptr;
    // An array value has no dictionary interface.
    EXPECT_EQ(argument->GetInterface(IID_IDictionary, &none), RESULT_NOT_FOUND);
}

TEST_F(ModuleInterface, ArrayElementsAreReachedByIndexAndAPastTheEndIndexGivesNothing)
{
    auto array = NativeTest::Args("a", int32_t(7));
    Held<IArray> wrapper{CArrayImpl::Get(array.Get())};
    Held<IArgument> element;
    // Index 1 is the integer 7; `element` releases the reference it receives.
    EXPECT_EQ(wrapper->GetAt(1, element.out()), RESULT_OK);
    int32_t value = 0;
    EXPECT_EQ(element->ToInt32(&value), RESULT_OK);
    EXPECT_EQ(value, 7);
    // Non-null on purpose, so the test can see that GetAt clears it on failure.
    IArgument* past = reinterpret_cast<IArgument*>(0x1);
    // GetCount() is the first index past the end.
    EXPECT_EQ(wrapper->GetAt(wrapper->GetCount(), &past), RESULT_OUT_OF_RANGE);
    EXPECT_EQ(past, nullptr);
}

// Moving into a non-empty array used to leak the target's elements; into itself, to lose them.
TEST_F(ModuleInterface, MovingAnArrayIntoANonEmptyArrayOrIntoItselfKeepsEveryElementAccountedFor)
{
    // `kept` holds its own reference, so its count shows whether the target let go of it.
    auto kept = MakeStrong<CArgumentString>("old");
    auto source = NativeTest::Args(int32_t(1), int32_t(2));
    auto target = MakeStrong<CArgumentArray>();
    target->Add(kept.Get());
    Held<IArray> from{CArrayImpl::Get(source.Get())};
    Held<IArray> to{CArrayImpl::Get(target.Get())};

    // A move into itself is a no-op: both elements stay.
    EXPECT_EQ(from->Move(from.p), RESULT_OK);
    EXPECT_EQ(from->GetCount(), 2u);

    // The source's two elements replace the target's one, and the source ends empty.
    EXPECT_EQ(from->Move(to.p), RESULT_OK);
    EXPECT_EQ(from->GetCount(), 0u);
    ASSERT_EQ(to->GetCount(), 2u);
    // Back to 1: the reference the target took in Add was released.
    EXPECT_EQ(kept->GetRefCount(), 1) << "the target's old element was released";
    EXPECT_EQ(from->Move(nullptr), RESULT_INVALID_ARGUMENT);
}

TEST_F(ModuleInterface, ConversionsAnswerTheValueAndLeaveOutputsAloneOnTheWrongType)
{
    // Indexes 0–3 are wrapped below; 2.5 at index 4 is not used.
    auto values = NativeTest::Args(true, false, "text", int32_t(-5), 2.5);
    Held<IArgument> yes{Wrap(values->GetAt(0))};
    Held<IArgument> no{Wrap(values->GetAt(1))};
    Held<IArgument> text{Wrap(values->GetAt(2))};
    Held<IArgument> number{Wrap(values->GetAt(3))};
    // The truth value comes back as the result code: OK for true, NO for false.
    EXPECT_EQ(yes->ToBoolean(), RESULT_OK);
    EXPECT_EQ(no->ToBoolean(), RESULT_NO);

    const char* string = nullptr;
    size_t length = 0;
    EXPECT_EQ(text->ToString(&string, &length), RESULT_OK);
    EXPECT_STREQ(string, "text");
    // The length counts the four characters without the terminator.
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(text->ToString(nullptr, nullptr), RESULT_INVALID_ARGUMENT);

    int64_t wide = 0;
    EXPECT_EQ(number->ToInt64(&wide), RESULT_OK);
    EXPECT_EQ(wide, -5);
    int32_t untouched = 99;
    // OK is returned, yet the output keeps 99, so a string does not write an integer; the code
    // alone does not show whether a value was written.
    EXPECT_EQ(text->ToInt32(&untouched), RESULT_OK);
    EXPECT_EQ(untouched, 99);
    float x = 1, y = 2, z = 3, w = 4;
    EXPECT_EQ(number->ToVector4D(&x, &y, &z, &w), RESULT_NOT_SUPPORTED);
    // The type name is the same text as the integer type's display name.
    EXPECT_STREQ(number->GetTypeName(), GetArgumentTypeDisplayName(ARGUMENT_INTEGER));
    EXPECT_TRUE(number->IsNumber());
    EXPECT_FALSE(number->IsString());

    Held<IArgument> clone;
    EXPECT_EQ(text->Clone(clone.out()), RESULT_OK);
    // The clone is a separate argument object that is still a string.
    EXPECT_NE(clone.p, text.p);
    EXPECT_TRUE(clone->IsString());
}

TEST_F(ModuleInterface, TheFactoryMakesEveryKindOfValueAndRefusesFourComponentVectors)
{
    Held<IArgumentFactory> factory;
    Held<IModuleInterface> module{new CModuleInterfaceImpl(&scripting)};
    ASSERT_EQ(module->CreateInstance(IID_IArgumentFactory, factory.raw()), RESULT_OK);

    Held<IArgument> unsignedValue;
    // UINT32 max has all 32 bits set; read back as int32, the same bits give -1.
    ASSERT_EQ(factory->CreateUInt32(unsignedValue.out(), 4294967295u), RESULT_OK);
    int32_t bits = 0;
    unsignedValue->ToInt32(&bits);
    EXPECT_EQ(bits, -1);

    Held<IArgument> dictionary;
    ASSERT_EQ(factory->CreateDictionary(dictionary.out()), RESULT_OK);
    Held<IDictionary> map;
    ASSERT_EQ(dictionary->GetInterface(IID_IDictionary, map.raw()), RESULT_OK);
    Held<IArgument> entry;
    ASSERT_EQ(factory->CreateStringZ(entry.out(), "value"), RESULT_OK);
    EXPECT_EQ(map->Set("key", entry.p), RESULT_OK);
    Held<IArgument> found;
    EXPECT_EQ(map->Get("key", found.out()), RESULT_OK);
    // Get returns the very argument that Set stored, not a copy.
    EXPECT_EQ(found.p, entry.p) << "the dictionary keeps the value itself";
    EXPECT_EQ(map->Remove("key"), RESULT_OK);
    // A second removal of the same key finds nothing.
    EXPECT_EQ(map->Remove("key"), RESULT_NOT_FOUND);
    EXPECT_EQ(map->Set(nullptr, entry.p), RESULT_INVALID_ARGUMENT);

    IArgument* none = nullptr;
    EXPECT_EQ(factory->CreateVector4D(&none, 1, 2, 3, 4), RESULT_NOT_SUPPORTED);
    EXPECT_EQ(factory->CreateNull(nullptr), RESULT_INVALID_ARGUMENT);
    // A function value needs a scripting core and a callback; null ones are refused.
    EXPECT_EQ(factory->CreateFunction(&none, nullptr, nullptr, nullptr), RESULT_INVALID_ARGUMENT);
}

// The native the tests below call: returns a string, then tries to return an integer.
bool ReturnTwice(INativeState* state, int32_t, void* test)
{
    // The private data given to the call is the test's result list.
    auto* results = static_cast<std::vector<tResult>*>(test);
    results->push_back(state->ReturnStringZ("first"));
    // Recorded rather than asserted, so the test can see which return was refused.
    results->push_back(state->ReturnInt32(2));
    // True, so the call itself succeeds even though the second return was refused.
    return true;
}

TEST_F(ModuleInterface, OnlyTheFirstReturnedValueIsTakenAndLaterReturnsAreRefused)
{
    std::vector<tResult> results;
    ScriptFunction function("native", "", static_cast<ModuleNativeFunction>(ReturnTwice));
    // A state with no arguments.
    CNativeState state(&scripting, nullptr, nullptr);
    ASSERT_TRUE(function.Call(&state, 0, &results));
    // The second return is refused with WRONG_STATE.
    EXPECT_EQ(results, (std::vector<tResult>{RESULT_OK, RESULT_WRONG_STATE}));
    // Only the first returned value, "first", is in the return value.
    ASSERT_EQ(state.GetReturnValue().GetArrayCount(), 1u);
    EXPECT_STREQ(state.GetReturnValue().GetAt(0)->ToString(), "first");
}

bool KeepState(INativeState* state, int32_t, void* kept)
{
    // Takes an extra reference so the view outlives the call; the test releases it.
    state->AddRef();
    *static_cast<INativeState**>(kept) = state;
    int32_t value = 0;
    if (!state->CheckInt32(0, &value))
        return false;
    // The formatted text becomes the call's error, and SetError's return value becomes the
    // native's result; the call then reports failure.
    return state->SetError("got %d", value);
}

// A module that keeps the view of a call must not reach the finished call through it.
TEST_F(ModuleInterface, ANativesErrorReachesTheCallAndAKeptStateIsDeadAfterwards)
{
    INativeState* kept = nullptr;
    ScriptFunction function("native", "i", static_cast<ModuleNativeFunction>(KeepState));
    auto arguments = NativeTest::Args(int32_t(41));
    {
        // Scoped so the state is destroyed before the kept view is used again.
        CNativeState state(&scripting, nullptr, arguments.Get());
        EXPECT_FALSE(function.Call(&state, 1, &kept));
        EXPECT_STREQ(state.GetError(), "got 41");
    }
    ASSERT_NE(kept, nullptr);
    // Once the call is over, the view refuses returns, argument checks and argument reads.
    EXPECT_EQ(kept->ReturnInt32(1), RESULT_WRONG_STATE);
    int32_t value = 0;
    EXPECT_FALSE(kept->CheckInt32(0, &value));
    IArgument* none = nullptr;
    EXPECT_EQ(kept->GetArgument(0, &none), RESULT_OUT_OF_RANGE);
    // Gives back the reference taken in KeepState.
    kept->Release();
}

// Reset at the start of each test that reads it.
int g_destructorCalls = 0;
void CountDestruction(IBaseObject* object, void* tag)
{
    ++g_destructorCalls;
    // The private pointer can still be read when the destructor runs.
    EXPECT_EQ(object->GetPrivate(), tag);
}

TEST_F(ModuleInterface, ObjectsStartWithoutAClassTakeOneAndRunOnlyTheirFirstDestructor)
{
    g_destructorCalls = 0;
    Held<CModuleInterfaceImpl> module{new CModuleInterfaceImpl(&scripting)};
    // A name must be set before GetNamespace succeeds.
    ASSERT_EQ(module->SetInternalName("objects"), RESULT_OK);
    Held<IReflectedNamespace> space;
    ASSERT_EQ(module->GetNamespace(space.out()), RESULT_OK);
    Held<IReflectedClass> cls;
    ASSERT_EQ(space->NewClass(cls.out(), "Thing", nullptr), RESULT_OK);

    int tag = 0;
    {
        Held<IBaseObject> object;
        ASSERT_EQ(module->CreateInstance(IID_IBaseObject, object.raw()), RESULT_OK);
        Held<IReflectedClass> none;
        // A new object reports success with a null class.
        EXPECT_EQ(object->GetReflectedClass(none.out()), RESULT_OK);
        EXPECT_EQ(none.p, nullptr);
        // Not belonging to a class is NO, not a failure.
        EXPECT_EQ(object->IsA(cls.p), RESULT_NO);
        EXPECT_EQ(object->AssignClass(cls.p), RESULT_OK);
        EXPECT_EQ(object->IsA(cls.p), RESULT_OK);
        object->SetPrivate(&tag);
        EXPECT_EQ(object->AddDestructor(CountDestruction, &tag), RESULT_OK);
        // A second destructor is refused; only the first one registered is run.
        EXPECT_EQ(object->AddDestructor(CountDestruction, nullptr), RESULT_NOT_SUPPORTED);
        EXPECT_EQ(g_destructorCalls, 0);
    }
    // Releasing the last reference at block end ran the destructor exactly once.
    EXPECT_EQ(g_destructorCalls, 1);
}

TEST_F(ModuleInterface, AnObjectDestroyedWhileAModuleHoldsItsWrapperLeavesTheWrapperHarmless)
{
    g_destructorCalls = 0;
    auto object = MakeStrong<CBaseObject>();
    // The wrapper holds a reference of its own, which is released at the end.
    IBaseObject* wrapper = CBaseObjectImpl::Get(object.Get());
    int tag = 0;
    object->SetPrivate(&tag);
    wrapper->AddDestructor(CountDestruction, &tag);
    // Destroyed whatever its count, as elements are.
    object.Detach()->Obliterate();
    EXPECT_EQ(g_destructorCalls, 1);
    // After destruction, the wrapper returns null and NOT_FOUND instead of reaching the object.
    EXPECT_EQ(wrapper->GetPrivate(), nullptr);
    EXPECT_EQ(wrapper->SetPrivate(nullptr), RESULT_NOT_FOUND);
    wrapper->Release();
}

// A module's wrappers of namespaces and classes used to write into the freed namespace when
// released after it was cleared.
TEST_F(ModuleInterface, NamespaceAndClassWrappersKeptPastTheirTreeAnswerNotAvailable)
{
    Held<CModuleInterfaceImpl> module{new CModuleInterfaceImpl(&scripting)};
    ASSERT_EQ(module->SetInternalName("gone"), RESULT_OK);
    Held<IReflectedNamespace> space;
    ASSERT_EQ(module->GetNamespace(space.out()), RESULT_OK);
    Held<IReflectedNamespace> child;
    ASSERT_EQ(space->AddNamespace("child", child.out()), RESULT_OK);
    Held<IReflectedClass> cls;
    ASSERT_EQ(child->NewClass(cls.out(), "Kept", nullptr), RESULT_OK);

    // Clearing removes `child` and the class inside it while the test still holds their wrappers.
    EXPECT_EQ(space->Clear(), RESULT_OK);
    EXPECT_EQ(child->RegisterFunction("f", "", ReturnTwice, nullptr), RESULT_NOT_FOUND);
    EXPECT_EQ(cls->RegisterFunction("f", "t", ReturnTwice, nullptr), RESULT_NOT_FOUND);
    // A class wrapper past its tree reports an empty name.
    EXPECT_STREQ(cls->GetName(), "");
    Held<IReflectedNamespace> missing;
    EXPECT_EQ(space->GetNamespace("child", missing.out()), RESULT_NOT_FOUND);
    // The failure text is read from the global GetError.
    EXPECT_STREQ(GetError(), "Namespace child not found.");
}

TEST_F(ModuleInterface, ModuleFunctionsPropertiesAndDefinesLandInTheTree)
{
    Held<CModuleInterfaceImpl> module{new CModuleInterfaceImpl(&scripting)};
    ASSERT_EQ(module->SetInternalName("tree"), RESULT_OK);
    Held<IReflectedNamespace> space;
    ASSERT_EQ(module->GetNamespace(space.out()), RESULT_OK);
    EXPECT_EQ(space->RegisterFunction("f", "i", ReturnTwice, nullptr), RESULT_OK);
    EXPECT_EQ(space->RegisterFunction(nullptr, "i", ReturnTwice, nullptr), RESULT_INVALID_ARGUMENT);
    // The fourth argument is required; with the fifth left null, the property is read-only.
    EXPECT_EQ(space->AddProperty(nullptr, "p", VALUE_INTEGER, ReturnTwice, nullptr), RESULT_OK);
    EXPECT_EQ(space->AddProperty(nullptr, "q", VALUE_INTEGER, nullptr, nullptr), RESULT_INVALID_ARGUMENT);
    EXPECT_STREQ(space->GetName(), "tree");

    // The module's namespace sits under the scripting core's module namespace by its internal
    // name.
    ReflectedNamespace* tree = scripting.GetModuleNamespace()->GetNamespace("tree");
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(tree->GetFunction("f"), nullptr);
    // The tree stores the module's callback pointer itself.
    EXPECT_EQ(tree->GetFunction("f")->GetFunction().GetModuleNative(), static_cast<ModuleNativeFunction>(ReturnTwice));
    ASSERT_NE(tree->GetProperty("p"), nullptr);
    EXPECT_TRUE(tree->GetProperty("p")->IsReadOnly());

    Held<IScripting> core;
    ASSERT_EQ(module->GetScripting(core.out()), RESULT_OK);
    Held<IDefineHandlers> list;
    // The handlers reached through IScripting are the fixture's `defines`.
    ASSERT_EQ(core->GetDefineHandlers(list.out()), RESULT_OK);
    EXPECT_EQ(list->DefineSigned("MODULE_MINUS", -3), RESULT_OK);
    EXPECT_EQ(list->DefineUnsigned("MODULE_BIG", 4000000000u), RESULT_OK);
    EXPECT_EQ(list->DefineSigned(nullptr, 0), RESULT_INVALID_ARGUMENT);
    // Only the two named defines were stored; the null name was refused.
    ASSERT_EQ(defines.GetDefines().size(), 2u);
    EXPECT_EQ(defines.GetDefines()[0].GetSigned(), -3);
    EXPECT_EQ(defines.GetDefines()[1].GetUnsigned(), 4000000000u);
    // Level 7 is outside the accepted log levels.
    EXPECT_EQ(module->Log(7, "too high"), RESULT_OUT_OF_RANGE);
}

bool SeeScripting(INativeState* state, int32_t argumentCount, void* seen)
{
    *static_cast<CScripting**>(seen) = static_cast<CNativeStateImpl*>(state)->GetState()->GetScripting();
    int32_t value = 0;
    // Fails with no argument, or when argument 0 is not an integer.
    if (argumentCount < 1 || !state->CheckInt32(0, &value))
        return false;
    return state->ReturnInt32(value * 2) == RESULT_OK;
}

// A module's function value used to run its callback with no scripting core in the state.
TEST_F(ModuleInterface, AModuleFunctionValueRunsWithTheScriptingCoreAndHandsBackItsResult)
{
    CScripting* seen = nullptr;
    Held<CModuleInterfaceImpl> module{new CModuleInterfaceImpl(&scripting)};
    Held<IArgumentFactory> factory;
    ASSERT_EQ(module->CreateInstance(IID_IArgumentFactory, factory.raw()), RESULT_OK);
    Held<IScripting> core;
    ASSERT_EQ(module->GetScripting(core.out()), RESULT_OK);
    Held<IArgument> value;
    // `seen` is the private data the callback receives on each call.
    ASSERT_EQ(factory->CreateFunction(value.out(), core.p, SeeScripting, &seen), RESULT_OK);
    ASSERT_TRUE(value->IsFunction());

    CFunction* function = static_cast<CArgumentImpl*>(value.p)->GetValue()->ToFunction();
    ASSERT_NE(function, nullptr);
    // The function value belongs to the core's function class.
    EXPECT_EQ(function->GetReflectedClass(), scripting.GetFunctionClass());
    CReturnValue results;
    // 21 doubled gives 42, and `seen` now points at the fixture's core.
    ASSERT_TRUE(function->Call(*NativeTest::Args(int32_t(21)), &results));
    EXPECT_EQ(seen, &scripting);
    int32_t doubled = 0;
    ASSERT_EQ(results.GetArrayCount(), 1u);
    results.GetAt(0)->ToNumber(doubled);
    EXPECT_EQ(doubled, 42);

    // And through the module's own IFunction.
    Held<IFunction> callable;
    ASSERT_EQ(value->ToFunction(callable.out()), RESULT_OK);
    Held<IArgument> arguments;
    ASSERT_EQ(factory->CreateArray(arguments.out()), RESULT_OK);
    Held<IArray> list;
    ASSERT_EQ(arguments->GetInterface(IID_IArray, list.raw()), RESULT_OK);
    Held<IArgument> five;
    factory->CreateInt32(five.out(), 5);
    list->Insert(five.p);
    Held<IArgument> resultValue;
    ASSERT_EQ(factory->CreateArray(resultValue.out()), RESULT_OK);
    Held<IArray> resultList;
    resultValue->GetInterface(IID_IArray, resultList.raw());
    // Arguments and results travel as IArray views: 5 in, 10 out.
    EXPECT_EQ(callable->Call(list.p, resultList.p), RESULT_OK);
    ASSERT_EQ(resultList->GetCount(), 1u);
    Held<IArgument> ten;
    resultList->GetAt(0, ten.out());
    int32_t result = 0;
    ten->ToInt32(&result);
    EXPECT_EQ(result, 10);
    EXPECT_EQ(callable->Call(nullptr, nullptr), RESULT_FAILED) << "no argument: the callback refuses";
}

} // namespace
