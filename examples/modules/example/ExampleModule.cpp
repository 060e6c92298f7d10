// An example native module: the namespace "module.example" with a function and a class.
//
// From a script:
//   module.example.add(2, 3)               -> 5
//   let c = new module.example.Counter(10);
//   c.increment(); c.increment(5);
//   c.value                                -> 16
//   reflection.tostring(c)                 -> "Counter(16)"
// and the define EXAMPLE_ANSWER (42).

#include "HaldenModule.h"

#include <cstdio>
#include <memory>

using namespace Corvane3D::Interfaces;

namespace {

// Registers the namespace "example" with an add function and a Counter class whose script objects
// carry a heap Counter in their private slot. Construct makes each object through the module
// interface saved at registration, assigns the class, attaches the Counter and a destructor that
// frees it. The methods reach the Counter through This, which checks that `this` is of the Counter
// class. UnregisterModule releases the class and the module reference taken at registration.
IReflectedClass* g_counterClass = nullptr;

struct Counter {
    int64_t value = 0;
};

bool Add(INativeState* state, int32_t, void*)
{
    int32_t a = 0;
    int32_t b = 0;
    if (!state->CheckInt32(0, &a) || !state->CheckInt32(1, &b))
        return false;
    // Widened before adding, so 2147483647 + 1 gives 2147483648 rather than overflowing int32.
    state->ReturnInt64(int64_t(a) + b);
    return true;
}

void DestroyCounter(IBaseObject* object, void*)
{
    // The unique_ptr deletes the Counter on return; clearing the slot makes a later This report
    // "Counter is gone".
    std::unique_ptr<Counter> counter(static_cast<Counter*>(object->GetPrivate()));
    object->SetPrivate(nullptr);
}

// The module interface stays valid while the module registers; the constructor needs it later
// to make objects, so the module keeps its own reference.
IModuleInterface* g_module = nullptr;

bool Construct(INativeState* state, int32_t argumentCount, void*)
{
    int64_t start = 0;
    // With no argument the counter starts at 0.
    if (argumentCount > 0 && !state->CheckInt64(0, &start))
        return false;
    IBaseObject* object = nullptr;
    if (g_module->CreateInstance(IID_IBaseObject, reinterpret_cast<void**>(&object)) != RESULT_OK)
        return state->SetError("Cannot create a Counter");
    object->AssignClass(g_counterClass);
    object->SetPrivate(new Counter{start});
    object->AddDestructor(DestroyCounter, nullptr);
    state->ReturnObject(object);
    object->Release();
    return true;
}

// The Counter that `this` names, or null after reporting the error.
Counter* This(INativeState* state)
{
    IBaseObject* object = nullptr;
    if (!state->CheckThis(&object, g_counterClass))
        return nullptr;
    auto* counter = static_cast<Counter*>(object->GetPrivate());
    object->Release();
    if (!counter)
        state->SetError("Counter is gone");
    return counter;
}

bool Increment(INativeState* state, int32_t argumentCount, void*)
{
    Counter* counter = This(state);
    if (!counter)
        return false;
    int64_t step = 1;
    // Without an argument the step is 1, so from 10, increment() then increment(5) gives 16.
    if (argumentCount > 0 && !state->CheckInt64(0, &step))
        return false;
    counter->value += step;
    state->ReturnInt64(counter->value);
    return true;
}

bool GetValue(INativeState* state, int32_t, void*)
{
    Counter* counter = This(state);
    if (!counter)
        return false;
    state->ReturnInt64(counter->value);
    return true;
}

bool ToString(INativeState* state, int32_t, void*)
{
    Counter* counter = This(state);
    if (!counter)
        return false;
    char text[64];
    // 64 bytes hold the longest result: 9 characters of "Counter()" plus at most 20 digits and
    // sign, plus the terminator.
    std::snprintf(text, sizeof text, "Counter(%lld)", static_cast<long long>(counter->value));
    state->ReturnStringZ(text);
    return true;
}

} // namespace

HALDEN_MODULE_EXPORT void* RegisterModule(void*, IModuleInterface* module)
{
    // Paired with the Release in UnregisterModule.
    module->AddRef();
    g_module = module;
    if (module->SetInternalName("example") != RESULT_OK)
        return nullptr;
    IReflectedNamespace* space = nullptr;
    if (module->GetNamespace(&space) != RESULT_OK)
        return nullptr;
    space->RegisterFunction("add", "ii", Add, nullptr);
    space->NewClass(&g_counterClass, "Counter", nullptr);
    g_counterClass->RegisterConstructor("|i", Construct, nullptr);
    g_counterClass->RegisterFunction("increment", "t|i", Increment, nullptr);
    g_counterClass->AddProperty(nullptr, "value", VALUE_LONGINTEGER, GetValue, nullptr);
    g_counterClass->RegisterToString(ToString, nullptr);
    space->Release();

    IScripting* scripting = nullptr;
    IDefineHandlers* defines = nullptr;
    if (module->GetScripting(&scripting) == RESULT_OK && scripting->GetDefineHandlers(&defines) == RESULT_OK) {
        defines->DefineSigned("EXAMPLE_ANSWER", 42);
        defines->Release();
    }
    // Released here because GetScripting may succeed even when GetDefineHandlers fails.
    if (scripting)
        scripting->Release();
    module->Log(3, "The example module is registered");
    return nullptr;
}

HALDEN_MODULE_EXPORT void UnregisterModule(void*)
{
    if (g_counterClass) {
        g_counterClass->Release();
        g_counterClass = nullptr;
    }
    if (g_module) {
        g_module->Release();
        g_module = nullptr;
    }
}
