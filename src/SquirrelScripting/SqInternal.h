#pragma once
// The binding's own classes: holds on Squirrel values for native code, reflected classes made into
// Squirrel classes, the records that tie an instance to a native object, script functions and opaque
// values carried through native code, the entry bracket, the native call protocol and the value
// conversions.

#include "SquirrelScripting/SqScriptEnvironment.h"
#include "SquirrelScripting/SqScripting.h"

#include "Engine/Context.h"
#include "Engine/CorvaneArguments.h"
#include "Engine/CorvaneNative.h"
#include "Engine/Function.h"
#include "Squirrel/SqStdLib.h"
#include "Squirrel/Squirrel.h"

#include <memory>
#include <string>
#include <vector>

namespace Corvane3D {

class CSqConverter;

// A counted hold on one Squirrel value for native code. The engine knows every hold, so that none
// outlives the shared state; a hold made for an environment is let go when that environment goes.
class tSquirrelStrongReference {
public:
    tSquirrelStrongReference() { sq_resetobject(&m_Object); }
    explicit tSquirrelStrongReference(CSqScripting* scripting, const CSqEnvironmentLink* owner = nullptr)
        : m_pScripting(scripting), m_pOwner(owner)
    {
        sq_resetobject(&m_Object);
    }
    ~tSquirrelStrongReference() { Clear(); }
    tSquirrelStrongReference(const tSquirrelStrongReference&) = delete;
    tSquirrelStrongReference& operator=(const tSquirrelStrongReference&) = delete;

    // Holds the value at `index` of `v`'s stack (replacing what was held).
    void Set(HSQUIRRELVM v, SQInteger index);
    void Set(const HSQOBJECT& object);
    void Clear();
    // Hands the held value over (with its count) and holds nothing from then on.
    HSQOBJECT Take();
    // Pushes the held value (null when nothing is held or the engine is gone).
    void Push(HSQUIRRELVM v) const;

    const HSQOBJECT& Get() const { return m_Object; }
    bool IsNull() const { return sq_isnull(m_Object); }
    CSqScripting* GetScripting() const { return m_pScripting; }
    const CSqEnvironmentLink* GetOwner() const { return m_pOwner; }
    // The engine is gone: the value went with the shared state.
    void Detach();

private:
    CSqScripting* m_pScripting = nullptr;
    const CSqEnvironmentLink* m_pOwner = nullptr;
    HSQOBJECT m_Object;
    bool m_bRegistered = false;
};

// A reflected class made into a Squirrel class on the main machine. Its address is the class's type
// tag, so an instance leads back to it.
struct CSqClassBinding {
    CSqScripting* m_pScripting = nullptr;
    ReflectedClass* m_pReflected = nullptr;
    tSquirrelStrongReference m_Class;

    CSqClassBinding(CSqScripting* scripting, ReflectedClass* reflected) : m_pScripting(scripting),
        m_pReflected(reflected), m_Class(scripting) {}

    // Deleter of the reflected class's per-engine entry.
    static void OnBindingCleared(void** data);
};

// Ties a native object to the Squirrel instance that stands for it (stored as the object's record for
// this engine). While an instance lives it holds one reference to the object; pushing the object
// again gives the same instance.
class CSqScriptReference final : public IUserData {
public:
    explicit CSqScriptReference(CBaseObject* native) : m_pNative(native) { sq_resetobject(&m_Instance); }
    ~CSqScriptReference() override;

    // Pushes the object's instance (made when it has none); null for a null object or one whose class
    // Squirrel does not know.
    static void PushReferenceable(CSqScripting* scripting, CBaseObject* object, HSQUIRRELVM v);
    // Makes the instance at `index` stand for `native` (a constructor or clone gave it). False with
    // the script error raised.
    static bool AttachInstance(CSqScripting* scripting, HSQUIRRELVM v, SQInteger index, CBaseObject* native);
    // The native object an instance stands for; null for script instances and foreign classes.
    static CBaseObject* FromInstance(CSqScripting* scripting, HSQUIRRELVM v, SQInteger index);
    // Release hook of every instance of a reflected class.
    static SQInteger Finaliser(SQUserPointer memory, SQInteger size);

    CBaseObject* GetNative() const { return m_pNative; }
    bool HasInstance() const { return m_pInstanceMemory != nullptr; }

private:
    // The record of an object for this engine, made when it has none.
    static CSqScriptReference* RecordOf(CSqScripting* scripting, CBaseObject* native);
    // Ties the instance at `index` (already of a reflected class) to this record's object.
    void Attach(HSQUIRRELVM v, SQInteger index);

    CBaseObject* m_pNative;
    // Uncounted: the instance that stands for the object now, and its memory; null while none lives.
    HSQOBJECT m_Instance;
    void* m_pInstanceMemory = nullptr;
    // The memory of every live instance tied to the object (a constructor may tie a second one). Each
    // holds the address of this record, cleared should the object go first.
    std::vector<void*> m_Memories;
};

// A Squirrel function held by native code (event handlers, timers, commands, exports). It reaches its
// environment through a weak link: once the environment is gone, calls are refused with an error that
// the calling script sees.
class CSqFunction final : public CFunction {
public:
    CSqFunction(CSqScripting* scripting, CSqScriptEnvironment* environment, HSQUIRRELVM v, SQInteger index);

    bool Call(const CArgumentArray& arguments, CReturnValue* results) override;
    bool RaisesFailure() const override { return m_bRefused; }

    // Null once the environment has been torn down.
    CSqScriptEnvironment* GetEnvironment() const { return m_pLink ? m_pLink->m_pEnvironment : nullptr; }
    const tSquirrelStrongReference& GetClosure() const { return m_Closure; }

protected:
    ~CSqFunction() override = default;

private:
    std::shared_ptr<CSqEnvironmentLink> m_pLink;
    tSquirrelStrongReference m_Closure;
    bool m_bRefused = false;
};

// Any other Squirrel value (a table, a class, a generator ...) carried opaquely through native code.
class CSqArgumentRef final : public CArgumentSqRef {
public:
    CSqArgumentRef(CSqScripting* scripting, const std::shared_ptr<CSqEnvironmentLink>& link, const HSQOBJECT& value);

    Strong<CArgument> Clone() const override;

    const tSquirrelStrongReference& GetValue() const { return m_Value; }

protected:
    ~CSqArgumentRef() override = default;

private:
    std::shared_ptr<CSqEnvironmentLink> m_pLink;
    tSquirrelStrongReference m_Value;
};

// One entry from native code into an environment's code: the environment is current for natives,
// its constant table is the shared one, and the clock of the time limit runs from the outermost
// entry. Leaving restores all of it, however the code ended.
class CSqEntry {
public:
    CSqEntry(CSqScripting* scripting, CSqScriptEnvironment* environment);
    ~CSqEntry();
    CSqEntry(const CSqEntry&) = delete;
    CSqEntry& operator=(const CSqEntry&) = delete;

private:
    CSqScripting* m_pScripting;
    CSqScriptEnvironment* m_pEnvironment;
    HSQOBJECT m_SavedConstants;
};

// Puts a machine's stack back to its height at construction, however the scope ends.
class CSqStackGuard {
public:
    explicit CSqStackGuard(HSQUIRRELVM v) : m_v(v), m_top(sq_gettop(v)) {}
    ~CSqStackGuard() { sq_settop(m_v, m_top); }
    CSqStackGuard(const CSqStackGuard&) = delete;
    CSqStackGuard& operator=(const CSqStackGuard&) = delete;

private:
    HSQUIRRELVM m_v;
    SQInteger m_top;
};

// Value conversions between Squirrel values and argument values. Arrays are followed to the argument
// nesting limit, an array that contains itself is refused, and a whole conversion visits a bounded
// number of elements, so no script value can exhaust the stack or the memory.
class CSqConverter {
public:
    static constexpr size_t MaxElements = 1u << 20;

    CSqConverter(CSqScripting* scripting, CSqScriptEnvironment* environment)
        : m_pScripting(scripting), m_pEnvironment(environment)
    {
    }

    // Appends the argument form of the value at `index`; false with the reason in GetError().
    bool CreateArgument(HSQUIRRELVM v, SQInteger index, CArgumentArray& target);
    // Pushes the Squirrel form of an argument (null for a null pointer); false with the script error
    // raised (the value pushed is then null).
    bool PushArgument(const CArgument* argument, HSQUIRRELVM v);

    const std::string& GetError() const { return m_error; }

private:
    bool Create(HSQUIRRELVM v, SQInteger index, CArgumentArray& target, unsigned depth);
    bool Push(const CArgument* argument, HSQUIRRELVM v, unsigned depth);
    void PushFunction(CFunction* function, HSQUIRRELVM v);
    void PushValueObject(ReflectedClass* cls, const CArgument* argument, HSQUIRRELVM v);
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

    CSqScripting* m_pScripting;
    CSqScriptEnvironment* m_pEnvironment;
    size_t m_uiElements = 0;
    // Arrays being converted, outermost first.
    std::vector<const void*> m_Path;
    std::string m_error;
};

namespace SquirrelUtil {

// Publishes a namespace into the table on top of `v`'s stack: its functions, its classes that have a
// binding, its child namespaces as tables, and its properties through the table's delegate.
bool RegisterFunctions(CSqScripting* scripting, HSQUIRRELVM v, ReflectedNamespace* ns);
// A native closure calling the function, stored in the table or class on top of the stack.
void RegisterFunction(HSQUIRRELVM v, const ScriptFunction& function, void* privateData, bool isStatic);
// Creates the members of a class binding (the class is on top of `v`'s stack).
bool RegisterClassMembers(CSqScripting* scripting, HSQUIRRELVM v, ReflectedClass* cls);

// Pushes a native closure calling a CFunction (which it keeps alive while it lives).
void PushFunctionValue(HSQUIRRELVM v, CFunction* function);
// The CFunction behind such a closure at `index`, or null.
CFunction* GetFunctionValueTarget(HSQUIRRELVM v, SQInteger index);

// The text of a Squirrel error value (through tostring for values that are not strings).
std::string ErrorText(HSQUIRRELVM v, const HSQOBJECT& error);

// Handlers given to the shared state.
void PrintFunction(HSQUIRRELVM v, const SQChar* format, ...) __attribute__((format(printf, 2, 3)));
void ErrorFunction(HSQUIRRELVM v, const SQChar* format, ...) __attribute__((format(printf, 2, 3)));
void CompileError(HSQUIRRELVM v, const SQChar* description, const SQChar* source, SQInteger line, SQInteger column);
SQInteger RuntimeError(HSQUIRRELVM v);

} // namespace SquirrelUtil
} // namespace Corvane3D
