// The native call protocol: the core's functions, properties, constructors and hooks as Squirrel native
// closures, and the namespaces and classes that publish them.

#include "SqInternal.h"

#include "Engine/Assert.h"
#include "Engine/ReflectedClass.h"
#include "Engine/ReflectedNamespace.h"
#include "Engine/Scripting.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Corvane3D {

namespace {

// Fails a metamethod lookup as a plain missing key: the script sees the language's own message.
SQInteger MissingKey(HSQUIRRELVM v)
{
    // Throwing null from a `_get` or `_set` metamethod makes Squirrel report its ordinary
    // missing-index error.
    sq_pushnull(v);
    return sq_throwobject(v);
}

// One native call from Squirrel: arguments `first` .. `first + count - 1` become argument values, the
// native runs for the current environment's resource (with `self` as its object), and its first result
// is returned. A constructor (or clone hook) instead ties its object to the instance at index 1.
SQInteger CallNative(HSQUIRRELVM v, SQInteger first, SQInteger count, const ScriptFunction& function,
                     void* privateData, bool constructor, CBaseObject* self)
{
    // The VM no longer maps to a scripting object once the engine is shut down, so the call is
    // refused.
    CSqScripting* scripting = CSqScripting::FromVM(v);
    if (!scripting)
        return sq_throwerror(v, "The script engine has shut down");
    CSqScriptEnvironment* environment = scripting->GetCurrentEnvironment();
    CSqConverter converter(scripting, environment);
    // The scope lends the argument and result arrays that the native fills, for the length of this
    // call.
    CNativeCallLists::CScope lists(scripting->GetNativeCalls());
    CArgumentArray& arguments = lists.GetArguments();
    for (SQInteger i = 0; i < count; ++i) {
        if (!converter.CreateArgument(v, first + i, arguments))
            return sq_throwerror(v, converter.GetError().c_str());
    }
    // The native runs for the current environment's resource, or for none when no environment is
    // current.
    CNativeState state(scripting->GetScripting(), environment ? environment->m_pResource : nullptr, &arguments,
                       &lists.GetResults());
    // The object stays alive for the call even if the native drops the last other reference.
    Strong<CBaseObject> hold(self);
    if (self)
        state.SetThis(self);
    const bool result = function.Call(&state, int(arguments.GetArrayCount()), privateData);
    // A native must report an error exactly when it returns false. If both agree as true, or both
    // as false, the inconsistency is reported as an assertion.
    if (result == state.HasError())
        ReportAssertion(__FILE__, __PRETTY_FUNCTION__, __LINE__, "bResult != State.m_bHasError");
    if (!result)
        return sq_throwerror(v, state.GetError());
    const CArgument* value = state.GetReturnValue().GetAt(0);
    // A constructor or clone pushes nothing. Its object, if any, is tied to the instance at index
    // 1 (`this` of the constructor, or the new copy in `_cloned`).
    if (constructor) {
        CBaseObject* native = value && value->IsObject() ? value->ToObject() : nullptr;
        if (!CSqScriptReference::AttachInstance(scripting, v, 1, native))
            return SQ_ERROR;
        return 0;
    }
    // Returning 0 makes Squirrel see null, so a native with no result or a null result costs no
    // push.
    if (!value || value->IsNull())
        return 0;
    return converter.PushArgument(value, v) ? 1 : SQ_ERROR;
}

// The two free variables every function closure carries: the function and its private pointer.
bool FunctionOf(HSQUIRRELVM v, const ScriptFunction*& function, void*& privateData)
{
    SQUserPointer pointer = nullptr;
    // Free variables lie at the top of the native stack: the function pointer at -2 and the
    // private pointer at -1. The function pointer must be non-null, while the private pointer may
    // be null.
    if (SQ_FAILED(sq_getuserpointer(v, -2, &pointer)) || !pointer || SQ_FAILED(sq_getuserpointer(v, -1, &privateData)))
        return false;
    function = static_cast<const ScriptFunction*>(pointer);
    return true;
}

// Reads the single free variable at -1. If the read fails, the pointer stays null.
template <typename T>
T* FreePointer(HSQUIRRELVM v)
{
    SQUserPointer pointer = nullptr;
    sq_getuserpointer(v, -1, &pointer);
    return static_cast<T*>(pointer);
}

// Parameters after `this`, before the free variables.
SQInteger ParameterCount(HSQUIRRELVM v, SQInteger freeVariables)
{
    // For obj.f(a, b) with two free variables the stack holds this, a, b, function and private, so
    // the top is 5 and the count is 5 - 1 - 2 = 2. The result is clamped at 0.
    return std::max<SQInteger>(sq_gettop(v) - 1 - freeVariables, 0);
}

// Index 1 is `this`. The result is null for script instances and for foreign classes.
CBaseObject* ThisObject(HSQUIRRELVM v)
{
    CSqScripting* scripting = CSqScripting::FromVM(v);
    return scripting ? CSqScriptReference::FromInstance(scripting, v, 1) : nullptr;
}

SQInteger FunctionStatic(HSQUIRRELVM v)
{
    const ScriptFunction* function = nullptr;
    void* privateData = nullptr;
    if (!FunctionOf(v, function, privateData))
        return sq_throwerror(v, "The function cannot be called");
    // Parameters start at index 2, and static functions run without an object.
    return CallNative(v, 2, ParameterCount(v, 2), *function, privateData, false, nullptr);
}

SQInteger FunctionThiscall(HSQUIRRELVM v)
{
    const ScriptFunction* function = nullptr;
    void* privateData = nullptr;
    if (!FunctionOf(v, function, privateData))
        return sq_throwerror(v, "The function cannot be called");
    // The object behind `this` becomes the native's object and is held alive for the call.
    return CallNative(v, 2, ParameterCount(v, 2), *function, privateData, false, ThisObject(v));
}

SQInteger FunctionConstructor(HSQUIRRELVM v)
{
    const ScriptFunction* function = nullptr;
    void* privateData = nullptr;
    if (!FunctionOf(v, function, privateData))
        return sq_throwerror(v, "The function cannot be called");
    // The constructor's arguments follow `this`, and its first result is attached to the new
    // instance.
    return CallNative(v, 2, ParameterCount(v, 2), *function, privateData, true, nullptr);
}

// _cloned(original): the clone hook copies the original's object; the copy stands for the result.
SQInteger FunctionCloned(HSQUIRRELVM v)
{
    const ScriptFunction* function = nullptr;
    void* privateData = nullptr;
    if (!FunctionOf(v, function, privateData))
        return sq_throwerror(v, "The function cannot be called");
    CSqScripting* scripting = CSqScripting::FromVM(v);
    // Index 2 holds the original, and index 1 holds the copy that Squirrel has already made.
    CBaseObject* original = scripting ? CSqScriptReference::FromInstance(scripting, v, 2) : nullptr;
    if (!original)
        return sq_throwerror(v, "instances of this class cannot be cloned");
    // The hook takes no arguments and runs with the original's object. The object it returns is
    // tied to the copy at index 1.
    return CallNative(v, 0, 0, *function, privateData, true, original);
}

// Stored as `_inherited` on every reflected class, so that deriving a script class from one fails.
SQInteger RefuseInherited(HSQUIRRELVM v)
{
    return sq_throwerror(v, "this class cannot be inherited");
}

// This is the default `_cloned`. RegisterClassMembers stores the clone hook under the same key
// after it when the class has one.
SQInteger RefuseCloned(HSQUIRRELVM v)
{
    return sq_throwerror(v, "instances of this class cannot be cloned");
}

SQInteger ClassTypeOf(HSQUIRRELVM v)
{
    const ReflectedClass* cls = FreePointer<ReflectedClass>(v);
    // The reflected class name is used when present, and "instance" otherwise.
    sq_pushstring(v, cls ? cls->GetName() : "instance", -1);
    return 1;
}

const char* KeyOf(HSQUIRRELVM v)
{
    const SQChar* key = nullptr;
    // Only string keys name properties. Any other key gives null, which callers treat as a missing
    // key.
    if (sq_gettype(v, 2) != OT_STRING || SQ_FAILED(sq_getstring(v, 2, &key)))
        return nullptr;
    return key;
}

// Property reads and writes of instances (`_get`, `_set` of every reflected class).
SQInteger ClassGet(HSQUIRRELVM v)
{
    const ReflectedClass* cls = FreePointer<ReflectedClass>(v);
    const char* key = KeyOf(v);
    // Unknown keys, non-string keys and a missing class pointer all fall back to the missing-key
    // error.
    const ReflectedProperty* property = cls && key ? cls->GetProperty(key) : nullptr;
    if (!property)
        return MissingKey(v);
    // The getter gets no arguments and runs with the instance's object. Its first result becomes
    // the value read.
    return CallNative(v, 0, 0, property->GetGetter(), property->GetPrivate(), false, ThisObject(v));
}

SQInteger ClassSet(HSQUIRRELVM v)
{
    const ReflectedClass* cls = FreePointer<ReflectedClass>(v);
    const char* key = KeyOf(v);
    const ReflectedProperty* property = cls && key ? cls->GetProperty(key) : nullptr;
    // Writing a read-only property looks the same to the script as writing a key that does not
    // exist.
    if (!property || property->IsReadOnly())
        return MissingKey(v);
    // The new value at index 3 is the setter's only argument. A pushed result is discarded by
    // returning 0, since `_set` yields nothing.
    SQInteger result = CallNative(v, 3, 1, property->GetSetter(), property->GetPrivate(), false, ThisObject(v));
    return result < 0 ? result : 0;
}

// Reads and writes of keys a namespace table lacks: its properties.
SQInteger NamespaceGet(HSQUIRRELVM v)
{
    const ReflectedNamespace* ns = FreePointer<ReflectedNamespace>(v);
    const char* key = KeyOf(v);
    const ReflectedProperty* property = nullptr;
    if (ns && key) {
        // A linear scan in which the last property with a matching name wins.
        for (const auto& candidate : ns->GetProperties()) {
            if (std::strcmp(candidate->GetName(), key) == 0)
                property = candidate.get();
        }
    }
    if (!property) {
        SetError("Property %s not found.", key ? key : "");
        return MissingKey(v);
    }
    // Namespace properties run without an object.
    return CallNative(v, 0, 0, property->GetGetter(), property->GetPrivate(), false, nullptr);
}

SQInteger NamespaceSet(HSQUIRRELVM v)
{
    const ReflectedNamespace* ns = FreePointer<ReflectedNamespace>(v);
    const char* key = KeyOf(v);
    const ReflectedProperty* property = nullptr;
    if (ns && key) {
        for (const auto& candidate : ns->GetProperties()) {
            if (std::strcmp(candidate->GetName(), key) == 0)
                property = candidate.get();
        }
    }
    if (!property || property->IsReadOnly())
        return MissingKey(v);
    // Same protocol as ClassSet: the value at index 3, and any pushed result is dropped.
    SQInteger result = CallNative(v, 3, 1, property->GetSetter(), property->GetPrivate(), false, nullptr);
    return result < 0 ? result : 0;
}

// A native closure with one pointer as free variable, stored under `name` in the table or class on top.
void NewMember(HSQUIRRELVM v, const char* name, SQFUNCTION native, const void* pointer, const char* typemask)
{
    sq_pushstring(v, name, -1);
    sq_pushuserpointer(v, const_cast<void*>(pointer));
    sq_newclosure(v, native, 1);
    // The typemask lets Squirrel check the argument types, `this` included, before the native
    // runs. For example, "x." means an instance and then any key.
    if (typemask)
        sq_setparamscheck(v, SQ_MATCHTYPEMASKSTRING, typemask);
    sq_setnativeclosurename(v, -1, name);
    sq_newslot(v, -3, SQFalse);
}

// A hook of a reflected class: (function, private pointer) as free variables.
void NewHookMember(HSQUIRRELVM v, const char* name, SQFUNCTION native, const ReflectedClass::Hook& hook,
                   const char* typemask)
{
    sq_pushstring(v, name, -1);
    sq_pushuserpointer(v, const_cast<ScriptFunction*>(&hook.m_Function));
    sq_pushuserpointer(v, hook.m_pPrivate);
    // The two free variables match the layout that FunctionOf reads.
    sq_newclosure(v, native, 2);
    if (typemask)
        sq_setparamscheck(v, SQ_MATCHTYPEMASKSTRING, typemask);
    sq_setnativeclosurename(v, -1, name);
    sq_newslot(v, -3, SQFalse);
}

} // namespace

namespace SquirrelUtil {

void RegisterFunction(HSQUIRRELVM v, const ScriptFunction& function, void* privateData, bool isStatic)
{
    // A function without a name is stored under the empty string.
    const char* name = function.GetName() ? function.GetName() : "";
    sq_pushstring(v, name, -1);
    sq_pushuserpointer(v, const_cast<ScriptFunction*>(&function));
    sq_pushuserpointer(v, privateData);
    // Static functions pass no object. Thiscall functions take theirs from `this` at index 1.
    sq_newclosure(v, isStatic ? FunctionStatic : FunctionThiscall, 2);
    sq_setnativeclosurename(v, -1, name);
    sq_newslot(v, -3, SQFalse);
}

bool RegisterFunctions(CSqScripting* scripting, HSQUIRRELVM v, ReflectedNamespace* ns)
{
    sq_newtable(v);
    // Lookups and writes of keys the namespace table lacks go to these delegate metamethods, which
    // resolve the namespace's properties.
    NewMember(v, "_get", NamespaceGet, ns, "..");
    NewMember(v, "_set", NamespaceSet, ns, "...");
    // With the delegate on top, the namespace table sits at -2. sq_setdelegate pops the delegate.
    if (SQ_FAILED(sq_setdelegate(v, -2)))
        return false;
    for (const auto& function : ns->GetFunctions())
        RegisterFunction(v, function->GetFunction(), function->GetPrivate(), true);
    for (const auto& cls : ns->GetClasses()) {
        CSqClassBinding* binding = scripting->GetClassBinding(cls.get());
        // Classes without a binding are left out of the namespace.
        if (!binding)
            continue;
        sq_pushstring(v, cls->GetName(), -1);
        binding->m_Class.Push(v);
        sq_newslot(v, -3, SQFalse);
    }
    for (const auto& child : ns->GetNamespaces()) {
        sq_newtable(v);
        if (!RegisterFunctions(scripting, v, child.get()))
            return false;
        if (const char* alias = child->GetAlias()) {
            sq_pushstring(v, alias, -1);
            // A copy of the child table goes under the alias. The parent table is then at -4 below
            // the key and the copy.
            sq_push(v, -2);
            sq_newslot(v, -4, SQFalse);
        }
        sq_pushstring(v, child->GetName(), -1);
        sq_push(v, -2);
        sq_newslot(v, -4, SQFalse);
        // Pops the child table, leaving the parent on top for the next child.
        sq_pop(v, 1);
    }
    return true;
}

bool RegisterClassMembers(CSqScripting*, HSQUIRRELVM v, ReflectedClass* cls)
{
    // The refusals are written first, so a class with a clone hook replaces the `_cloned` refusal
    // below.
    sq_pushstring(v, "_inherited", -1);
    sq_newclosure(v, RefuseInherited, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "_cloned", -1);
    sq_newclosure(v, RefuseCloned, 0);
    sq_newslot(v, -3, SQFalse);
    // A constructor is stored only when the class can be constructed. Without one, Squirrel's
    // default construction gives an instance that stands for no object.
    if (cls->GetConstructor().CanCall())
        NewHookMember(v, "constructor", FunctionConstructor, cls->GetConstructor(), nullptr);
    if (cls->GetToStringHook().CanCall())
        NewHookMember(v, "_tostring", FunctionThiscall, cls->GetToStringHook(), "x");
    if (cls->GetCloneHook().CanCall())
        NewHookMember(v, "_cloned", FunctionCloned, cls->GetCloneHook(), "xx");
    // These three metamethods carry the reflected class pointer, which FreePointer reads back.
    NewMember(v, "_typeof", ClassTypeOf, cls, "x");
    NewMember(v, "_get", ClassGet, cls, "x.");
    NewMember(v, "_set", ClassSet, cls, "x..");
    // Member functions are all thiscall, so each one acts on the object behind its instance.
    for (const auto& function : cls->GetFunctions())
        RegisterFunction(v, function->GetFunction(), function->GetPrivate(), false);
    return true;
}

} // namespace SquirrelUtil
} // namespace Corvane3D
