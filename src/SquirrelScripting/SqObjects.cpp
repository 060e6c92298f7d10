// Native objects as Squirrel instances, Squirrel functions and values held by native code, and native
// functions handed to scripts.

#include "SqInternal.h"

#include "Engine/Reflection.h"

#include <algorithm>
#include <new>

namespace Corvane3D {

namespace {

// The record address kept in an instance's own memory.
CSqScriptReference*& RecordSlot(void* memory)
{
    // The first bytes of a bound instance's user data hold its record pointer, since DefineClass
    // sizes that memory to one pointer. A null slot means the instance stands for no object.
    return *static_cast<CSqScriptReference**>(memory);
}

// The nearest class of the object's chain that this engine has made.
CSqClassBinding* BindingOf(CSqScripting* scripting, const ReflectedClass* cls)
{
    // Walks from the object's own class up through its parents, so an object whose class has no
    // binding is shown to scripts as its nearest bound ancestor.
    for (; cls; cls = cls->GetParentClass()) {
        if (CSqClassBinding* binding = scripting->GetClassBinding(cls))
            return binding;
    }
    return nullptr;
}

// Type tag of the user data that carries a CFunction into a native closure.
int kFunctionValueTag;

// Release hook of the holder user data. It drops the reference that PushFunctionValue took when
// Squirrel frees the holder.
SQInteger ReleaseFunctionValue(SQUserPointer memory, SQInteger)
{
    if (CFunction* function = *static_cast<CFunction**>(memory))
        function->Release();
    return 0;
}

// Only user data whose tag is the address of kFunctionValueTag counts. Any other value, or user
// data with another tag, gives null.
CFunction* FunctionOfHolder(HSQUIRRELVM v, SQInteger index)
{
    SQUserPointer memory = nullptr;
    SQUserPointer tag = nullptr;
    if (SQ_FAILED(sq_getuserdata(v, index, &memory, &tag)) || tag != &kFunctionValueTag || !memory)
        return nullptr;
    return *static_cast<CFunction**>(memory);
}

// A native function (another engine's script function, or one of the server's) called from Squirrel.
SQInteger CallFunctionValue(HSQUIRRELVM v)
{
    CSqScripting* scripting = CSqScripting::FromVM(v);
    // A native closure's free variables are pushed after its parameters, so the holder sits at the
    // top of the stack.
    CFunction* function = FunctionOfHolder(v, -1);
    if (!scripting || !function)
        return sq_throwerror(v, "The function cannot be called");
    // Keeps the function alive even if the called code drops the last other reference to it.
    Strong<CFunction> hold(function);
    CSqScriptEnvironment* environment = scripting->GetCurrentEnvironment();
    // The stack holds this at 1, then the arguments, then the holder. With a top of 5, there are
    // three arguments, at 2 to 4.
    const SQInteger count = sq_gettop(v) - 2;
    CArgumentArray arguments(size_t(std::max<SQInteger>(count, 0)));
    CSqConverter converter(scripting, environment);
    for (SQInteger i = 0; i < count; ++i) {
        // The first argument that cannot be converted ends the call, and its message is raised as
        // a script exception.
        if (!converter.CreateArgument(v, 2 + i, arguments))
            return sq_throwerror(v, converter.GetError().c_str());
    }
    CNativeState state(scripting->GetScripting(), environment ? environment->m_pResource : nullptr, &arguments);
    if (!Reflection::FunctionTrampoline(&state, int(arguments.GetArrayCount()), function))
        return sq_throwerror(v, state.GetError());
    // Only the first return value reaches the script. Returning 0 for an absent or null value
    // makes the script see null.
    const CArgument* first = state.GetReturnValue().GetAt(0);
    if (!first || first->IsNull())
        return 0;
    return converter.PushArgument(first, v) ? 1 : SQ_ERROR;
}

} // namespace

namespace SquirrelUtil {

// Leaves one native closure on the stack, with the holder user data as its only free variable. The
// holder keeps a reference to the function until Squirrel frees it.
void PushFunctionValue(HSQUIRRELVM v, CFunction* function)
{
    auto* memory = static_cast<CFunction**>(sq_newuserdata(v, sizeof(CFunction*)));
    *memory = function;
    function->AddRef();
    sq_settypetag(v, -1, &kFunctionValueTag);
    sq_setreleasehook(v, -1, ReleaseFunctionValue);
    sq_newclosure(v, CallFunctionValue, 1);
}

// Undoes PushFunctionValue: it finds the wrapped function through the closure's first free
// variable, without adding a reference. Any other value gives null.
CFunction* GetFunctionValueTarget(HSQUIRRELVM v, SQInteger index)
{
    if (sq_gettype(v, index) != OT_NATIVECLOSURE)
        return nullptr;
    CSqStackGuard guard(v);
    // Null means the closure has no free variable at index 0.
    if (!sq_getfreevariable(v, index, 0))
        return nullptr;
    return FunctionOfHolder(v, -1);
}

} // namespace SquirrelUtil

// --- native objects ---

CSqScriptReference::~CSqScriptReference()
{
    // The object goes before its instances (it was destroyed by force): they stand for nothing now.
    for (void* memory : m_Memories)
        RecordSlot(memory) = nullptr;
}

// Keeps one record per object for each engine, owned by the object's user data under this engine's
// id. The cast rejects anything else stored under that id.
CSqScriptReference* CSqScriptReference::RecordOf(CSqScripting* scripting, CBaseObject* native)
{
    const uint32_t id = scripting->GetEngineIdValue();
    if (auto* record = dynamic_cast<CSqScriptReference*>(native->GetUserData(id)))
        return record;
    auto record = std::make_unique<CSqScriptReference>(native);
    CSqScriptReference* result = record.get();
    native->SetUserData(id, std::move(record));
    return result;
}

// Writes the record into the instance memory and makes this instance the one that
// PushReferenceable reuses. The latest attach replaces an earlier one, and m_Memories lets the
// destructor clear every slot.
void CSqScriptReference::Attach(HSQUIRRELVM v, SQInteger index)
{
    SQUserPointer memory = nullptr;
    sq_getinstanceup(v, index, &memory, nullptr);
    RecordSlot(memory) = this;
    // This handle takes no Squirrel reference, so it does not keep the instance alive. Finaliser
    // resets it when that instance is freed.
    sq_getstackobj(v, index, &m_Instance);
    m_pInstanceMemory = memory;
    m_Memories.push_back(memory);
    // The instance keeps its object for as long as it lives.
    m_pNative->AddRef();
}

// Always pushes exactly one value: the object's current instance, a new instance of its nearest
// bound class, or null.
void CSqScriptReference::PushReferenceable(CSqScripting* scripting, CBaseObject* object, HSQUIRRELVM v)
{
    if (!object) {
        sq_pushnull(v);
        return;
    }
    auto* record = dynamic_cast<CSqScriptReference*>(object->GetUserData(scripting->GetEngineIdValue()));
    // Reusing the instance gives an object one script identity for as long as that instance lives.
    if (record && record->HasInstance()) {
        sq_pushobject(v, record->m_Instance);
        return;
    }
    CSqClassBinding* binding = BindingOf(scripting, object->GetReflectedClass());
    if (!binding) {
        sq_pushnull(v);
        return;
    }
    binding->m_Class.Push(v);
    if (SQ_FAILED(sq_createinstance(v, -1))) {
        // Pops the class before pushing null, so the stack still grows by exactly one value.
        sq_pop(v, 1);
        sq_pushnull(v);
        return;
    }
    // Removes the class under the new instance, leaving only the instance.
    sq_remove(v, -2);
    RecordOf(scripting, object)->Attach(v, -1);
}

// Ties a script-made instance to an existing native object. On failure it raises a script error
// and returns false.
bool CSqScriptReference::AttachInstance(CSqScripting* scripting, HSQUIRRELVM v, SQInteger index, CBaseObject* native)
{
    if (!native || !BindingOf(scripting, native->GetReflectedClass())) {
        sq_throwerror(v, "Class not part of reflection");
        return false;
    }
    SQUserPointer tag = nullptr;
    // The type tag must be one of this engine's bindings, so instances of script classes are
    // refused.
    if (sq_gettype(v, index) != OT_INSTANCE || SQ_FAILED(sq_gettypetag(v, index, &tag)) ||
        !scripting->IsBindingTag(tag)) {
        sq_throwerror(v, "the object is not a class instance");
        return false;
    }
    SQUserPointer memory = nullptr;
    sq_getinstanceup(v, index, &memory, nullptr);
    // A slot that is already set means the instance already stands for an object, so a second
    // binding is refused.
    if (!memory || RecordSlot(memory)) {
        sq_throwerror(v, "the object is not a class instance");
        return false;
    }
    RecordOf(scripting, native)->Attach(v, index);
    return true;
}

CBaseObject* CSqScriptReference::FromInstance(CSqScripting* scripting, HSQUIRRELVM v, SQInteger index)
{
    if (sq_gettype(v, index) != OT_INSTANCE)
        return nullptr;
    SQUserPointer tag = nullptr;
    if (SQ_FAILED(sq_gettypetag(v, index, &tag)) || !scripting->IsBindingTag(tag))
        return nullptr;
    SQUserPointer memory = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, index, &memory, nullptr)) || !memory)
        return nullptr;
    CSqScriptReference* record = RecordSlot(memory);
    // The slot is null once the object has been destroyed before its instance.
    return record ? record->m_pNative : nullptr;
}

SQInteger CSqScriptReference::Finaliser(SQUserPointer memory, SQInteger)
{
    CSqScriptReference* record = memory ? RecordSlot(memory) : nullptr;
    // A null slot means the instance was never attached, or its object's destructor has already
    // cleared it.
    if (!record)
        return 0;
    RecordSlot(memory) = nullptr;
    auto& memories = record->m_Memories;
    memories.erase(std::remove(memories.begin(), memories.end(), memory), memories.end());
    // Another instance of the same object leaves the remembered instance untouched.
    if (record->m_pInstanceMemory == memory) {
        record->m_pInstanceMemory = nullptr;
        sq_resetobject(&record->m_Instance);
    }
    // May destroy the object, and the record with it.
    record->m_pNative->Release();
    return 0;
}

// --- script functions held by native code ---

CSqFunction::CSqFunction(CSqScripting* scripting, CSqScriptEnvironment* environment, HSQUIRRELVM v, SQInteger index)
    : m_pLink(environment ? environment->GetLink() : std::make_shared<CSqEnvironmentLink>()),
      m_Closure(scripting, m_pLink.get())
{
    // The closure is held under the environment's link, or under a fresh link when there is no
    // environment. ReleaseHoldersOf frees holders by that link.
    m_Closure.Set(v, index);
}

// Runs the closure on the environment's thread with the root table as this. When results is given,
// the one return value is converted into it; every failure returns false through SetError.
bool CSqFunction::Call(const CArgumentArray& arguments, CReturnValue* results)
{
    CSqScriptEnvironment* environment = GetEnvironment();
    CSqScripting* scripting = m_Closure.GetScripting();
    // A stopped resource's functions must not run: the caller's script sees the failure.
    if (!environment || !scripting || environment->IsDestroyed()) {
        // Marks a refusal to run, as distinct from a failure inside the script.
        m_bRefused = true;
        return SetError("The script that owns this function has stopped");
    }
    // The call may drop the last other reference to this function (a handler removing itself).
    Strong<CSqFunction> hold(this);
    try {
        CSqEntry entry(scripting, environment);
        HSQUIRRELVM v = environment->GetThread();
        // Restores the thread's stack top on every return path.
        CSqStackGuard guard(v);
        m_Closure.Push(v);
        sq_pushroottable(v);
        CSqConverter converter(scripting, environment);
        for (size_t i = 0; i < arguments.GetArrayCount(); ++i) {
            if (!converter.PushArgument(arguments.GetAt(i), v)) {
                sq_reseterror(v);
                if (Context* log = GetContext())
                    log->LogError("sqvm: %s.", converter.GetError().c_str());
                return SetError("The arguments could not be passed to the script function");
            }
        }
        // The root table counts as a parameter, so two arguments give a count of 3.
        const SQInteger count = SQInteger(arguments.GetArrayCount()) + 1;
        if (SQ_FAILED(sq_call(v, count, results ? SQTrue : SQFalse, SQTrue)))
            return SetError("The script function failed");
        if (results && !converter.CreateArgument(v, -1, *results)) {
            if (Context* log = GetContext())
                log->LogError("sqvm: %s.", converter.GetError().c_str());
            // A return value that cannot be converted becomes undefined rather than failing a call
            // that has already run.
            results->AddUndefined();
        }
        return true;
    } catch (const std::bad_alloc&) {
        if (Context* log = GetContext())
            log->LogError("sqvm: out of memory.");
        return SetError("The script function failed");
    }
}

// --- opaque values ---

CSqArgumentRef::CSqArgumentRef(CSqScripting* scripting, const std::shared_ptr<CSqEnvironmentLink>& link,
                               const HSQOBJECT& value)
    : m_pLink(link), m_Value(scripting, link.get())
{
    m_Value.Set(value);
}

Strong<CArgument> CSqArgumentRef::Clone() const
{
    CSqScripting* scripting = m_Value.GetScripting();
    // Once the holder no longer has an engine, a copy can only be nil.
    if (!scripting)
        return MakeStrong<CArgument>(ARGUMENT_NIL);
    // The copy is a new holder of the same value under the same link, so it goes when that
    // environment's holders are released.
    return MakeStrong<CSqArgumentRef>(scripting, m_pLink, m_Value.Get());
}

} // namespace Corvane3D
