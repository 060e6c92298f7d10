/*
 * Keeps Lua values alive from native code and lets native code call Lua functions.
 * CLuaStrongReference pins a value in the registry through a shared state handle; once the state
 * is no longer live, it pushes nil and releases nothing. CLuaFunction and CLuaArgumentRef are
 * built on it. CLuaFunction::Call first enters the function's environment and thread through a
 * CLuaEntry. It then pushes the converted arguments and calls the function inside a protected run.
 * The LuaUtil part wraps native CFunctions as Lua closures whose userdata upvalue holds a
 * reference, and turns Lua error values into logged messages.
 */
#include "LuaInternal.h"

#include "Engine/Reflection.h"

#include <cstdio>

namespace Corvane3D {

// The new reference is taken before the old one is cleared, so re-pointing at the same value never
// leaves it unpinned in between.
void CLuaStrongReference::Set(const std::shared_ptr<CLuaStateHandle>& handle, lua_State* L, int index)
{
    lua_pushvalue(L, index);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    Clear();
    m_pHandle = handle;
    m_iRef = ref;
}

// Releasing needs a live state and three free stack slots; without them the registry entry is left
// as it is. Either way, the reference ends up empty.
void CLuaStrongReference::Clear() noexcept
{
    // The registry keeps its free list head and every referenced key, so unref never allocates.
    if (m_iRef != LUA_NOREF && m_pHandle && m_pHandle->IsLive() && lua_checkstack(m_pHandle->m_pState, 3))
        luaL_unref(m_pHandle->m_pState, LUA_REGISTRYINDEX, m_iRef);
    m_iRef = LUA_NOREF;
    m_pHandle.reset();
}

// Pushes exactly one value: the pinned one, or nil when the reference is empty or its state is no
// longer live.
void CLuaStrongReference::Push(lua_State* L) const
{
    if (m_iRef == LUA_NOREF || !m_pHandle || !m_pHandle->IsLive())
        lua_pushnil(L);
    else
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_iRef);
}

// Null means the reference cannot be used, whether it is empty or its state is no longer live.
CLuaScripting* CLuaStrongReference::GetEngine() const
{
    return m_pHandle && m_pHandle->IsLive() && m_iRef != LUA_NOREF ? m_pHandle->m_pEngine : nullptr;
}

// Scoped entry: pushes the environment, if any, then enters the thread, and the destructor undoes
// both in reverse order, so entries must nest.
CLuaEntry::CLuaEntry(CLuaScripting* engine, CLuaScriptEnvironment* environment, lua_State* thread)
    : m_pEngine(engine), m_bEnvironment(environment != nullptr)
{
    if (environment)
        m_pEngine->PushScriptEnvironment(environment);
    m_pEngine->EnterThread(thread);
}

CLuaEntry::~CLuaEntry()
{
    m_pEngine->LeaveThread();
    if (m_bEnvironment)
        m_pEngine->PopScriptEnvironment();
}

CLuaFunction::CLuaFunction(CLuaScripting* engine, CLuaScriptEnvironment* environment, lua_State* L, int index)
    : m_pEnvironment(environment)
{
    m_Function.Set(engine->GetHandle(), L, index);
}

// Runs the function and, when results is given, appends its first result. Each failure is recorded
// with SetError and returns false.
bool CLuaFunction::Call(const CArgumentArray& arguments, CReturnValue* results)
{
    CLuaScripting* engine = m_Function.GetEngine();
    if (!engine)
        return SetError("The script engine of this function has shut down");
    // A stopped resource's functions must not run in its torn-down environment.
    if (m_pEnvironment && m_pEnvironment->IsDestroyed())
        return SetError("The script that owns this function has stopped");
    lua_State* L = engine->GetState();
    if (!engine->HasStackRoom()) {
        if (Context* log = GetContext())
            log->LogError("SCRIPT ERROR: stack overflow (native calls nested too deeply)");
        return SetError("Native calls nested too deeply");
    }
    // The call may drop the last other reference to this function (a handler removing itself).
    Strong<CLuaFunction> hold(this);
    CLuaEntry entry(engine, m_pEnvironment, L);
    auto body = [&](lua_State* L) {
        const size_t count = arguments.GetArrayCount();
        // The two extra slots are for the function and its result. The count is capped so the
        // conversion to int stays in range.
        luaL_checkstack(L, int(std::min<size_t>(count, 1000000)) + 2, "too many arguments");
        CLuaConverter converter(L, engine);
        m_Function.Push(L);
        for (size_t i = 0; i < count; ++i)
            converter.Push(arguments.GetAt(i));
        // One result is requested only when results is given. Extra returns are discarded, and a
        // missing return arrives as nil.
        lua_call(L, int(count), results ? 1 : 0);
        if (results) {
            // A result that fails to convert leaves results unchanged, and the call still counts
            // as a success.
            if (Strong<CArgument> value = converter.Create(-1))
                results->AddAndOwn(std::move(value));
            lua_pop(L, 1);
        }
    };
    const int status = LuaUtil::RunProtected(L, body);
    if (status != LUA_OK) {
        // ReportError pops the error value that the failed run left on top of the stack.
        LuaUtil::ReportError(L, status);
        return SetError("The script function failed");
    }
    return true;
}

CLuaArgumentRef::CLuaArgumentRef(const std::shared_ptr<CLuaStateHandle>& handle, lua_State* L, int index)
{
    m_Value.Set(handle, L, index);
}

// Makes a second registry reference to the same value. A shut-down engine or a failed run yields
// nil instead.
Strong<CArgument> CLuaArgumentRef::Clone() const
{
    CLuaScripting* engine = m_Value.GetEngine();
    lua_State* L = engine ? engine->GetState() : nullptr;
    if (!L)
        return MakeStrong<CArgument>(ARGUMENT_NIL);
    Strong<CArgument> clone;
    auto body = [&](lua_State* L) {
        m_Value.Push(L);
        clone = MakeStrong<CLuaArgumentRef>(engine->GetHandle(), L, -1);
        lua_pop(L, 1);
    };
    if (LuaUtil::RunProtected(L, body) != LUA_OK) {
        // The failed run leaves its error value on top; popping it keeps the stack balanced.
        lua_pop(L, 1);
        return MakeStrong<CArgument>(ARGUMENT_NIL);
    }
    return clone;
}

// A reference pushes only into its own engine; any other engine gets nil.
void CLuaArgumentRef::Push(lua_State* L, CLuaScripting* engine) const
{
    if (m_Value.GetEngine() == engine)
        m_Value.Push(L);
    else
        lua_pushnil(L);
}

namespace LuaUtil {

namespace {

// The userdata that keeps a native function alive for the Lua function that calls it.
struct tFunctionHolder {
    // Counted reference to the native. It is null until PushFunctionValue has finished and again
    // after the finaliser has released it.
    CFunction* m_pFunction;
};

// The holder's __gc releases the native and clears the pointer, so a later run does nothing.
int FunctionHolderGC(lua_State* L)
{
    auto* holder = static_cast<tFunctionHolder*>(lua_touserdata(L, 1));
    if (holder && holder->m_pFunction) {
        CFunction* function = holder->m_pFunction;
        holder->m_pFunction = nullptr;
        function->Release();
    }
    return 0;
}

// Calls the held native through the reflection trampoline, passing every stack value as an
// argument. A holder already finalised passes a null function.
int FunctionValueCall(lua_State* L)
{
    auto* holder = static_cast<tFunctionHolder*>(lua_touserdata(L, lua_upvalueindex(1)));
    static const ScriptFunction trampoline("", "", Reflection::FunctionTrampoline);
    CFunction* function = holder ? holder->m_pFunction : nullptr;
    return CallNative(L, trampoline, function, 0, 1, lua_gettop(L));
}

} // namespace

// Pushes a closure whose only upvalue is the holder userdata. The holder's metatable is shared
// through the registry and created on first use. Its __metatable field hides the metatable from
// scripts and stops them replacing it.
void PushFunctionValue(lua_State* L, CFunction* function)
{
    luaL_checkstack(L, 3, "function");
    auto* holder = static_cast<tFunctionHolder*>(lua_newuserdata(L, sizeof(tFunctionHolder)));
    // Cleared before anything can raise, so the finaliser sees null if setup stops early.
    holder->m_pFunction = nullptr;
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &LuaKeys::FunctionHolder) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 2);
        lua_pushcfunction(L, FunctionHolderGC);
        lua_setfield(L, -2, "__gc");
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &LuaKeys::FunctionHolder);
    }
    lua_setmetatable(L, -2);
    // Taken only once nothing more can fail, so the finaliser always has it to give back.
    function->AddRef();
    holder->m_pFunction = function;
    lua_pushcclosure(L, &Guarded<FunctionValueCall>, 1);
}

// Recognises closures made by PushFunctionValue by their C function and returns the native they
// hold, or null for any other value.
CFunction* GetFunctionValueTarget(lua_State* L, int index)
{
    if (lua_tocfunction(L, index) != &Guarded<FunctionValueCall>)
        return nullptr;
    if (!lua_getupvalue(L, index, 1))
        return nullptr;
    auto* holder = static_cast<tFunctionHolder*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return holder ? holder->m_pFunction : nullptr;
}

// Text of an error value without calling any metamethod. Tables and other values are described
// only by their type name.
std::string ErrorText(lua_State* L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TSTRING:
    case LUA_TNUMBER: {
        // A number is read from a copy: reading it as text in place would turn it into a string.
        lua_pushvalue(L, index);
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        std::string result(text ? text : "", text ? length : 0);
        lua_pop(L, 1);
        return result;
    }
    case LUA_TNIL:
        return "nil";
    default: {
        char buffer[96];
        std::snprintf(buffer, sizeof(buffer), "(error object is a %s value)", luaL_typename(L, index));
        return buffer;
    }
    }
}

void ReportError(lua_State* L, int status)
{
    std::string text = ErrorText(L, -1);
    lua_pop(L, 1);
    CLuaScripting* engine = EngineOf(L);
    // Some library functions report a refused allocation as an ordinary error of their own words.
    const bool outOfMemory = status == LUA_ERRMEM || text.find("not enough memory") != std::string::npos;
    // The memory note is added only when the engine actually refused an allocation, whichever way
    // the error was worded.
    if (outOfMemory && engine && engine->HasRefusedMemory()) {
        char limit[96];
        // The limit is shown in whole MiB: 67108864 bytes shifted right by 20 shows as 64.
        std::snprintf(limit, sizeof(limit), " (Lua scripts may hold %zu MiB together)", engine->GetMemoryLimit() >> 20);
        text += limit;
    }
    if (Context* log = GetContext())
        log->LogError("SCRIPT ERROR: %s", text.c_str());
}

void RaiseException(lua_State* L, const std::exception& error)
{
    luaL_error(L, "%s", error.what());
    // luaL_error does not return.
    std::abort();
}

} // namespace LuaUtil
} // namespace Corvane3D
