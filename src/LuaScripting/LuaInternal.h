#pragma once
// The binding's own pieces: the state handle every reference shares, registry references, Lua
// functions held by native code, opaque Lua values, class bindings, the records that tie
// userdata to native objects, entries from native code, and the value conversions.
//
// Lua raises its errors as C++ exceptions here (the C++ build of the library). Every call from
// native code into the state therefore runs inside RunProtected, every Lua function of the binding
// is GuardedFunction-wrapped so that a C++ exception of ours becomes a Lua error, and everything
// the binding holds across a call that may raise is held by RAII.

#include "LuaScripting/LuaScriptEnvironment.h"
#include "LuaScripting/LuaScripting.h"

#include "Engine/Context.h"
#include "Engine/CorvaneArguments.h"
#include "Engine/CorvaneNative.h"
#include "Engine/Function.h"

#include <lua.hpp>

#include <cstddef>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

namespace Corvane3D {

// What references to the state share: they let go by themselves once the engine has closed it.
struct CLuaStateHandle {
    lua_State* m_pState = nullptr;
    CLuaScripting* m_pEngine = nullptr;
    // Set while the state is being closed: finalisers run, but nothing may be added or looked up.
    bool m_bClosing = false;

    bool IsLive() const { return m_pState && !m_bClosing; }
};

// Registry keys of the binding's own tables (their addresses are the keys).
namespace LuaKeys {
// Wrapped native objects by object address; weak values.
inline const char Objects = 0;
// The metatable of the userdata that holds a native function for Lua.
inline const char FunctionHolder = 0;
// Set in the metatable of every wrapped native object's userdata, to the class binding.
inline const char ClassTag = 0;
} // namespace LuaKeys

// The engine of a state (or of any of its threads).
inline CLuaScripting* EngineOf(lua_State* L)
{
    return *static_cast<CLuaScripting**>(lua_getextraspace(L));
}

// A reference from the registry to one Lua value. Setting one may raise (protected code only);
// clearing one never does, and does nothing once the state is gone.
class CLuaStrongReference {
public:
    CLuaStrongReference() = default;
    ~CLuaStrongReference() { Clear(); }
    CLuaStrongReference(const CLuaStrongReference&) = delete;
    CLuaStrongReference& operator=(const CLuaStrongReference&) = delete;

    // References the value at `index` of `L`'s stack, replacing the earlier one.
    void Set(const std::shared_ptr<CLuaStateHandle>& handle, lua_State* L, int index);
    void Clear() noexcept;
    // Pushes the value (nil once cleared or after the state closed).
    void Push(lua_State* L) const;

    bool IsSet() const { return m_iRef != LUA_NOREF; }
    // The engine while the state lives, else null.
    CLuaScripting* GetEngine() const;
    const std::shared_ptr<CLuaStateHandle>& GetHandle() const { return m_pHandle; }

private:
    std::shared_ptr<CLuaStateHandle> m_pHandle;
    int m_iRef = LUA_NOREF;
};

// A Lua function held by native code (event handlers, commands, timers, exports).
class CLuaFunction final : public CFunction {
public:
    // Refers to the function at `index`; protected code only.
    CLuaFunction(CLuaScripting* engine, CLuaScriptEnvironment* environment, lua_State* L, int index);

    bool Call(const CArgumentArray& arguments, CReturnValue* results) override;

    CLuaScriptEnvironment* GetEnvironment() const { return m_pEnvironment.Get(); }
    const CLuaStrongReference& GetReference() const { return m_Function; }

protected:
    ~CLuaFunction() override = default;

private:
    Strong<CLuaScriptEnvironment> m_pEnvironment;
    CLuaStrongReference m_Function;
};

// A Lua value without an argument form (a coroutine), carried opaquely through native code.
class CLuaArgumentRef final : public CArgumentLuaRef {
public:
    CLuaArgumentRef(const std::shared_ptr<CLuaStateHandle>& handle, lua_State* L, int index);

    Strong<CArgument> Clone() const override;
    // Pushes the value when it belongs to `engine`'s state, else nil.
    void Push(lua_State* L, CLuaScripting* engine) const;

protected:
    ~CLuaArgumentRef() override = default;

private:
    CLuaStrongReference m_Value;
};

// One reflected class made into Lua: the metatable of its objects' userdata, the table of its
// methods (own and inherited), the table of its properties (own and inherited, by name), and the
// metatable every environment's class table gets.
class CLuaClass {
public:
    CLuaClass(CLuaScripting* engine, ReflectedClass* reflected, CLuaClass* parent);
    ~CLuaClass();
    CLuaClass(const CLuaClass&) = delete;
    CLuaClass& operator=(const CLuaClass&) = delete;

    // Makes the tables; protected code only.
    void Create(lua_State* L);

    const char* GetName() const { return m_szName; }
    ReflectedClass* GetReflectedClass() const { return m_pReflected; }
    CLuaClass* GetParent() const { return m_pParent; }
    bool IsA(const CLuaClass* other) const;
    void PushObjectMetatable(lua_State* L) const { m_Metatable.Push(L); }
    void PushMembers(lua_State* L) const { m_Members.Push(L); }
    void PushProperties(lua_State* L) const { m_Properties.Push(L); }
    // A new class table for one environment (its own, so no script can change what another sees).
    void PushNewClassTable(lua_State* L) const;

    void SetBindingSlot(void** slot) { m_ppBinding = slot; }
    void Detach();
    static void OnBindingCleared(void** data);

private:
    CLuaScripting* m_pEngine;
    ReflectedClass* m_pReflected;
    CLuaClass* m_pParent;
    // Class names are cut to 63 characters.
    char m_szName[64] = {};
    CLuaStrongReference m_Metatable;
    CLuaStrongReference m_Members;
    CLuaStrongReference m_Properties;
    CLuaStrongReference m_ClassMetatable;
    void** m_ppBinding = nullptr;
};

// The userdata of a wrapped native object. It holds one reference to the object, released by
// its finaliser.
struct tLuaObject {
    CBaseObject* m_pNative;
    CLuaClass* m_pClass;
};

// The native object's record for this engine: when the object is destroyed while a userdata
// still refers to it (forced destruction), the userdata forgets it instead of dangling.
class CLuaObjectRecord final : public IUserData {
public:
    CLuaObjectRecord(std::shared_ptr<CLuaStateHandle> handle, CBaseObject* native)
        : m_pHandle(std::move(handle)), m_pNative(native)
    {
    }
    ~CLuaObjectRecord() override;

private:
    std::shared_ptr<CLuaStateHandle> m_pHandle;
    CBaseObject* m_pNative;
};

// The wrapped object at `index`, or null when the value is no such userdata (or its object is
// gone).
tLuaObject* ToLuaObject(lua_State* L, int index);
// Pushes the one userdata of a native object (made on first use); nil for null or an object of
// a class without binding.
void PushObject(lua_State* L, CLuaScripting* engine, CBaseObject* native);

// One entry from native code into Lua code: the environment is current for natives, the thread
// is the running one for the watchdog, and the outermost entry runs under the time limit.
class CLuaEntry {
public:
    CLuaEntry(CLuaScripting* engine, CLuaScriptEnvironment* environment, lua_State* thread);
    ~CLuaEntry();
    CLuaEntry(const CLuaEntry&) = delete;
    CLuaEntry& operator=(const CLuaEntry&) = delete;

private:
    CLuaScripting* m_pEngine;
    bool m_bEnvironment;
};

// Keeps a coroutine marked as the running thread while it is resumed.
class CLuaThreadScope {
public:
    CLuaThreadScope(CLuaScripting* engine, lua_State* thread) : m_pEngine(engine) { m_pEngine->EnterThread(thread); }
    ~CLuaThreadScope() { m_pEngine->LeaveThread(); }
    CLuaThreadScope(const CLuaThreadScope&) = delete;
    CLuaThreadScope& operator=(const CLuaThreadScope&) = delete;

private:
    CLuaScripting* m_pEngine;
};

namespace LuaUtil {

// Runs `body(L)` in a protected call on `L`. Returns Lua's status; on failure the error value is
// left on the stack.
template <typename Body>
int RunProtected(lua_State* L, Body& body);

// The error value at `index` as text for the log.
std::string ErrorText(lua_State* L, int index);
// Logs "SCRIPT ERROR: %s" for the error value on top of the stack and pops it.
void ReportError(lua_State* L, int status);

// A C++ exception that reaches Lua would be taken for one of Lua's own errors with a garbage
// error value; every function the binding gives Lua turns them into proper Lua errors.
[[noreturn]] void RaiseException(lua_State* L, const std::exception& error);

template <lua_CFunction Function>
int Guarded(lua_State* L)
{
    const char* failure = nullptr;
    std::string text;
    try {
        return Function(L);
    } catch (const std::exception& error) {
        text = error.what();
        failure = text.c_str();
    }
    return luaL_error(L, "%s", failure);
}

// Calls a native with the Lua values as arguments: `thisIndex` (0: none) names the object of a
// method, `count` arguments start at `first`. The native's first result is pushed; returns the
// number of results (0 or 1). A failed native raises its error text as a Lua error.
int CallNative(lua_State* L, const ScriptFunction& function, void* privateData, int thisIndex, int first, int count);

// Publishes a namespace (functions, classes, child namespaces, properties) into the table at
// `tableIndex`; `classTables` indexes the environment's class tables by binding.
void RegisterNamespace(lua_State* L, CLuaScripting* engine, ReflectedNamespace* ns, int tableIndex, bool isRoot,
                       int classTables);
// The environment's class table for a binding, made on first use.
void PushClassTable(lua_State* L, CLuaClass* cls, int classTables);

// Pushes a function that calls a native CFunction (and keeps it alive while the function lives).
void PushFunctionValue(lua_State* L, CFunction* function);
// The CFunction behind such a function, or null.
CFunction* GetFunctionValueTarget(lua_State* L, int index);

// The binding's replacements of base functions and coroutine functions.
int Print(lua_State* L);
int Load(lua_State* L);
int CollectGarbage(lua_State* L);
int CoroutineResume(lua_State* L);
int XPCall(lua_State* L);
// A closure over the base setmetatable.
int SetMetatable(lua_State* L);
int CoroutineWrap(lua_State* L);

} // namespace LuaUtil

// Value conversions between Lua values and argument values. Tables are followed to the argument
// nesting limit, a table met again on its own path is refused, and a whole conversion visits a
// bounded number of elements, so a table that contains itself or an enormous one raises an error
// instead of exhausting the stack or the memory.
class CLuaConverter {
public:
    static constexpr size_t MaxElements = 1u << 20;

    CLuaConverter(lua_State* L, CLuaScripting* engine) : m_L(L), m_pEngine(engine) {}

    // The argument form of the value at `index`; raises on the errors above.
    Strong<CArgument> Create(int index, unsigned depth = 0);
    // Appends the argument form of the value at `index` to `target`; numbers, booleans, nil and
    // texts go straight in, so that a reused list can take them without allocating.
    void AddTo(int index, CArgumentArray& target);
    // Pushes the Lua form of an argument (nil for null); raises when it cannot.
    void Push(const CArgument* argument, unsigned depth = 0);

private:
    Strong<CArgument> CreateTable(int index, unsigned depth);
    Strong<CArgument> CreateFunction(int index);
    void PushValueObject(ReflectedClass* cls, const CArgument* argument);
    void CountElement();

    lua_State* m_L;
    CLuaScripting* m_pEngine;
    size_t m_uiElements = 0;
    // The tables on the path from the converted value to the one being converted.
    // Only the entries below the current depth are read, each written first: left uninitialised,
    // so that a converter costs nothing to make for every native call.
    const void* m_Path[MaxArgumentDepth + 1];
};

// --- inline and template definitions ---

inline void CLuaConverter::CountElement()
{
    if (++m_uiElements > MaxElements)
        luaL_error(m_L, "Value too large to convert (more than %d elements)", int(MaxElements));
}

// Inline: it runs for every argument of every native call.
inline void CLuaConverter::AddTo(int index, CArgumentArray& target)
{
    switch (lua_type(m_L, index)) {
    case LUA_TNIL:
    case LUA_TNONE:
        CountElement();
        target.AddNull();
        return;
    case LUA_TBOOLEAN:
        CountElement();
        target.AddBoolean(lua_toboolean(m_L, index) != 0);
        return;
    case LUA_TNUMBER:
        CountElement();
        if (lua_isinteger(m_L, index)) {
            const lua_Integer value = lua_tointeger(m_L, index);
            // The same split as Create's.
            if (value >= std::numeric_limits<int32_t>::min() && value < std::numeric_limits<int32_t>::max())
                target.AddNumber(int32_t(value));
            else
                target.AddNumber(int64_t(value));
        } else {
            target.AddNumber(double(lua_tonumber(m_L, index)));
        }
        return;
    case LUA_TSTRING: {
        CountElement();
        size_t length = 0;
        const char* text = lua_tolstring(m_L, index, &length);
        target.AddString(text, length);
        return;
    }
    default:
        if (Strong<CArgument> value = Create(index))
            target.AddAndOwn(std::move(value));
        return;
    }
}

namespace LuaUtil {

template <typename Body>
int ProtectedTrampoline(lua_State* L)
{
    auto* body = static_cast<Body*>(lua_touserdata(L, 1));
    lua_remove(L, 1);
    try {
        (*body)(L);
    } catch (const std::exception& error) {
        RaiseException(L, error);
    }
    return 0;
}

template <typename Body>
int RunProtected(lua_State* L, Body& body)
{
    if (!lua_checkstack(L, 2)) {
        lua_pushliteral(L, "stack overflow");
        return LUA_ERRRUN;
    }
    lua_pushcfunction(L, &ProtectedTrampoline<Body>);
    lua_pushlightuserdata(L, &body);
    return lua_pcall(L, 1, 0, 0);
}

} // namespace LuaUtil
} // namespace Corvane3D
