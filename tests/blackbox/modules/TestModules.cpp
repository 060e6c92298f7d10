// Native modules for the black-box tests, one per TEST_MODULE_* definition:
//   NO_REGISTER   exports no RegisterModule
//   FAILING       registers a function, then reports an error
//   TWICE         calls SetInternalName twice
//   KEEPER        hands scripts an object with a destructor and a function value, and holds a
//                 script function, all still alive when the server shuts down

#include "HaldenModule.h"

#include <cstdio>

using namespace Corvane3D::Interfaces;

namespace {

// Registered as "early" by the FAILING module before it reports its error.
[[maybe_unused]] bool Answer(INativeState* state, int32_t, void*)
{
    state->ReturnStringZ("still loaded");
    return true;
}

// Written straight to the output: at shutdown the server's log may be closed already.
[[maybe_unused]] void Say(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

} // namespace

#if defined(TEST_MODULE_NO_REGISTER)

// Exported under another name, so the module offers no RegisterModule at all.
HALDEN_MODULE_EXPORT int NotTheEntryPoint()
{
    return 0;
}

#elif defined(TEST_MODULE_FAILING)

// Sets a name and registers one function, then sets an error and returns nullptr, so loading fails
// after the namespace already holds "early".
HALDEN_MODULE_EXPORT void* RegisterModule(void*, IModuleInterface* module)
{
    module->SetInternalName("failing");
    IReflectedNamespace* space = nullptr;
    if (module->GetNamespace(&space) == RESULT_OK) {
        space->RegisterFunction("early", "", Answer, nullptr);
        space->Release();
    }
    module->SetError("the test module refuses to register");
    return nullptr;
}

#elif defined(TEST_MODULE_TWICE)

// Sets the same internal name twice in a row and returns nullptr.
HALDEN_MODULE_EXPORT void* RegisterModule(void*, IModuleInterface* module)
{
    module->SetInternalName("twice");
    module->SetInternalName("twice");
    return nullptr;
}

#elif defined(TEST_MODULE_KEEPER)

HALDEN_MODULE_NAME("keeper")

namespace {

// Set and AddRef'd in RegisterModule and released in UnregisterModule; Make and Callback create
// their instances through it.
IModuleInterface* g_module = nullptr;
// The "Kept" class made by NewClass, which is assigned to every object Make returns.
IReflectedClass* g_keptClass = nullptr;
// A clone of the last argument passed to hold, or null; each hold releases the earlier clone
// before storing a new one.
IArgument* g_held = nullptr;

void KeptDestroyed(IBaseObject*, void*)
{
    Say("keeper: the kept object's destructor ran");
}

// Gives the new object the Kept class and a destructor that prints when it dies, returns it to the
// script, then drops this function's own reference so that only the script's reference keeps it
// alive.
bool Make(INativeState* state, int32_t, void*)
{
    IBaseObject* object = nullptr;
    if (g_module->CreateInstance(IID_IBaseObject, reinterpret_cast<void**>(&object)) != RESULT_OK)
        return state->SetError("no object");
    object->AssignClass(g_keptClass);
    object->AddDestructor(KeptDestroyed, nullptr);
    state->ReturnObject(object);
    object->Release();
    return true;
}

bool CalledBack(INativeState* state, int32_t, void*)
{
    state->ReturnStringZ("called back");
    return true;
}

// Wraps CalledBack in a script function value and returns it; the factory and scripting references
// are released whether or not the function was made.
bool Callback(INativeState* state, int32_t, void*)
{
    IArgumentFactory* factory = nullptr;
    IScripting* scripting = nullptr;
    IArgument* function = nullptr;
    g_module->CreateInstance(IID_IArgumentFactory, reinterpret_cast<void**>(&factory));
    g_module->GetScripting(&scripting);
    const bool made = factory->CreateFunction(&function, scripting, CalledBack, nullptr) == RESULT_OK;
    factory->Release();
    scripting->Release();
    if (!made)
        return state->SetError("no function");
    state->Return(function);
    function->Release();
    return true;
}

bool Hold(INativeState* state, int32_t, void*)
{
    IFunction* function = nullptr;
    // CheckFunction checks that argument 0 is a function; the reference it hands out is not needed
    // and is released at once.
    if (!state->CheckFunction(0, &function))
        return false;
    function->Release();
    IArgument* argument = nullptr;
    state->GetArgument(0, &argument);
    if (g_held)
        g_held->Release();
    // The clone keeps a reference that outlives this call, unlike argument, which is released on
    // the next line.
    argument->Clone(&g_held);
    argument->Release();
    return true;
}

bool CallHeld(INativeState* state, int32_t, void*)
{
    IFunction* function = nullptr;
    if (!g_held || g_held->ToFunction(&function) != RESULT_OK)
        return state->SetError("nothing held");
    // Calls the held function with no arguments and hands its result code back to the script as an
    // int32.
    const tResult result = function->Call(nullptr, nullptr);
    function->Release();
    state->ReturnInt32(result);
    return true;
}

} // namespace

HALDEN_MODULE_EXPORT void* RegisterModule(void* namespaceHandle, IModuleInterface* module)
{
    // The extra reference keeps the module interface usable by the native functions after
    // registration returns.
    module->AddRef();
    g_module = module;
    module->SetInternalName("keeper");
    IReflectedNamespace* space = nullptr;
    module->GetNamespace(&space);
    space->RegisterFunction("make", "", Make, nullptr);
    space->RegisterFunction("callback", "", Callback, nullptr);
    // Only hold declares a parameter signature, "f".
    space->RegisterFunction("hold", "f", Hold, nullptr);
    space->RegisterFunction("callHeld", "", CallHeld, nullptr);
    space->NewClass(&g_keptClass, "Kept", nullptr);
    space->Release();
    // The value handed back at unregistration: the namespace handle the server passed.
    return namespaceHandle;
}

HALDEN_MODULE_EXPORT void UnregisterModule(void* registered)
{
    // Prints whether the handle returned by RegisterModule came back, then drops the held clone,
    // the class and, last, the module reference.
    Say(registered ? "keeper: unregistered with its namespace handle" : "keeper: unregistered without a handle");
    if (g_held)
        g_held->Release();
    g_keptClass->Release();
    g_module->Release();
}

#endif
