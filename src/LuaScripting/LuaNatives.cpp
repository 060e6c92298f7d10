// Natives called from Lua, the namespaces they are published in, and the base and coroutine
// functions the binding replaces.

#include "LuaInternal.h"

#include "Engine/Assert.h"
#include "Engine/Scripting.h"

#include <cstring>
#include <string>

namespace Corvane3D::LuaUtil {

int CallNative(lua_State* L, const ScriptFunction& function, void* privateData, int thisIndex, int first, int count)
{
    CLuaScripting* engine = EngineOf(L);
    if (!engine->HasStackRoom())
        return luaL_error(L, "stack overflow (native calls nested too deeply)");
    g_szError[0] = '\0';
    CLuaScriptEnvironment* environment = engine->GetCurrentEnvironment();
    // The receiver stays alive for the call even if the native drops the last other reference.
    Strong<CBaseObject> self;
    if (thisIndex > 0) {
        if (tLuaObject* object = ToLuaObject(L, thisIndex))
            self = object->m_pNative;
    }
    // Lua's errors unwind as exceptions: the lists go back to the engine however the call ends.
    CNativeCallLists::CScope lists(engine->GetNativeCalls());
    CArgumentArray& arguments = lists.GetArguments();
    CLuaConverter converter(L, engine);
    for (int i = 0; i < count; ++i)
        converter.AddTo(first + i, arguments);
    CNativeState state(engine->GetScripting(), environment ? environment->m_pResource : nullptr, &arguments,
                       &lists.GetResults());
    if (self)
        state.SetThis(self);
    bool result = false;
    std::string failure;
    try {
        result = function.Call(&state, int(arguments.GetArrayCount()), privateData);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure.empty())
        return luaL_error(L, "%s", failure.c_str());
    if (result == state.HasError())
        ReportAssertion(__FILE__, __PRETTY_FUNCTION__, __LINE__, "bResult != State.m_bHasError");
    if (!result)
        return luaL_error(L, "%s", state.GetError());
    const CArgument* value = state.GetReturnValue().GetAt(0);
    if (!value)
        return 0;
    converter.Push(value);
    return 1;
}

namespace {

int FunctionStatic(lua_State* L)
{
    auto* function = static_cast<const ReflectedFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (EngineOf(L)->GetScripting()->IsShuttingDown())
        return luaL_error(L, "%s is no longer available", function->GetName());
    return CallNative(L, function->GetFunction(), function->GetPrivate(), 0, 1, lua_gettop(L));
}

ReflectedNamespace* NamespaceUpvalue(lua_State* L)
{
    auto* ns = static_cast<ReflectedNamespace*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (EngineOf(L)->GetScripting()->IsShuttingDown())
        luaL_error(L, "namespace %s is no longer available", ns->GetName());
    return ns;
}

// A key the table does not hold: a property of the namespace, else nothing.
int NamespaceIndex(lua_State* L)
{
    ReflectedNamespace* ns = NamespaceUpvalue(L);
    if (lua_type(L, 2) == LUA_TSTRING) {
        if (ReflectedProperty* property = ns->GetProperty(lua_tostring(L, 2))) {
            lua_settop(L, 2);
            return CallNative(L, property->GetGetter(), property->GetPrivate(), 0, 0, 0);
        }
    }
    lua_pushnil(L);
    return 1;
}

// A key the table does not hold: a property of the namespace is set; the root namespace (a
// resource's globals) takes new variables; other namespaces take nothing new.
int NamespaceNewIndex(lua_State* L)
{
    ReflectedNamespace* ns = NamespaceUpvalue(L);
    const bool isRoot = lua_toboolean(L, lua_upvalueindex(2));
    lua_settop(L, 3);
    if (lua_type(L, 2) == LUA_TSTRING) {
        if (ReflectedProperty* property = ns->GetProperty(lua_tostring(L, 2))) {
            if (property->IsReadOnly())
                return luaL_error(L, "property '%s' readonly", property->GetName());
            CallNative(L, property->GetSetter(), property->GetPrivate(), 0, 3, 1);
            return 0;
        }
    }
    if (isRoot) {
        lua_rawset(L, 1);
        return 0;
    }
    return luaL_error(L, "property '%s' not found", luaL_tolstring(L, 2, nullptr));
}

} // namespace

void RegisterNamespace(lua_State* L, CLuaScripting* engine, ReflectedNamespace* ns, int tableIndex, bool isRoot,
                       int classTables)
{
    luaL_checkstack(L, 6, "namespace");
    for (const auto& function : ns->GetFunctions()) {
        lua_pushlightuserdata(L, function.get());
        lua_pushcclosure(L, &Guarded<FunctionStatic>, 1);
        lua_setfield(L, tableIndex, function->GetName() ? function->GetName() : "");
    }
    for (const auto& cls : ns->GetClasses()) {
        CLuaClass* binding = engine->GetClass(cls.get());
        if (!binding)
            luaL_error(L, "class %s is not defined", cls->GetName());
        PushClassTable(L, binding, classTables);
        lua_setfield(L, tableIndex, cls->GetName());
    }
    for (const auto& child : ns->GetNamespaces()) {
        lua_newtable(L);
        RegisterNamespace(L, engine, child.get(), lua_gettop(L), false, classTables);
        if (child->GetAlias()) {
            lua_pushvalue(L, -1);
            lua_setfield(L, tableIndex, child->GetAlias());
        }
        lua_setfield(L, tableIndex, child->GetName());
    }
    lua_createtable(L, 0, 2);
    lua_pushlightuserdata(L, ns);
    lua_pushcclosure(L, &Guarded<NamespaceIndex>, 1);
    lua_setfield(L, -2, "__index");
    lua_pushlightuserdata(L, ns);
    lua_pushboolean(L, isRoot);
    lua_pushcclosure(L, &Guarded<NamespaceNewIndex>, 2);
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, tableIndex);
}

int Print(lua_State* L)
{
    const int count = lua_gettop(L);
    luaL_checkstack(L, 3, "print");
    std::string line;
    for (int i = 1; i <= count; ++i) {
        lua_getfield(L, lua_upvalueindex(1), "tostring");
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        if (!text)
            return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1)
            line += '\t';
        line.append(text, length);
        lua_pop(L, 1);
    }
    if (Context* log = GetContext())
        log->Log("%s", line.c_str());
    return 0;
}

namespace {

// The piece the reader function gave last is kept in this stack slot, so it outlives the parse step
// that reads it.
constexpr int ReaderSlot = 5;

const char* ReadPiece(lua_State* L, void*, size_t* size)
{
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        *size = 0;
        return nullptr;
    }
    if (lua_type(L, -1) != LUA_TSTRING)
        luaL_error(L, "reader function must return a string");
    lua_replace(L, ReaderSlot);
    return lua_tolstring(L, ReaderSlot, size);
}

} // namespace

int Load(lua_State* L)
{
    const int arguments = lua_gettop(L);
    size_t length = 0;
    const char* text = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &length) : nullptr;
    // Only text chunks load, whatever mode is asked for: precompiled code bypasses every check the
    // compiler makes.
    int status;
    if (text) {
        const char* name = luaL_optstring(L, 2, text);
        status = luaL_loadbufferx(L, text, length, name, "t");
    } else {
        const char* name = luaL_optstring(L, 2, "=(load)");
        luaL_checktype(L, 1, LUA_TFUNCTION);
        lua_settop(L, ReaderSlot);
        status = lua_load(L, ReadPiece, nullptr, name, "t");
    }
    if (status != LUA_OK) {
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    if (arguments >= 4)
        lua_pushvalue(L, 4);
    else
        lua_pushvalue(L, lua_upvalueindex(1));
    if (!lua_setupvalue(L, -2, 1))
        lua_pop(L, 1);
    return 1;
}

int CollectGarbage(lua_State* L)
{
    // The collector is shared by every resource: scripts may run it and read it, not retune it.
    static const char* const options[] = {"collect", "count", "step", "isrunning", nullptr};
    const int option = luaL_checkoption(L, 1, "collect", options);
    switch (option) {
    case 1: {
        const int kilobytes = lua_gc(L, LUA_GCCOUNT, 0);
        const int bytes = lua_gc(L, LUA_GCCOUNTB, 0);
        lua_pushnumber(L, lua_Number(kilobytes) + lua_Number(bytes) / 1024);
        return 1;
    }
    case 2:
        lua_pushboolean(L, lua_gc(L, LUA_GCSTEP, int(luaL_optinteger(L, 2, 0))));
        return 1;
    case 3:
        lua_pushboolean(L, lua_gc(L, LUA_GCISRUNNING, 0));
        return 1;
    default:
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_pushinteger(L, 0);
        return 1;
    }
}

namespace {

// Resumes `thread` with `count` values from `L`'s top; the results (or the error value) end up on
// `L`. Returns the number of results, or -1 after an error.
int Resume(lua_State* L, lua_State* thread, int count)
{
    if (!lua_checkstack(thread, count)) {
        lua_pushliteral(L, "too many arguments to resume");
        return -1;
    }
    if (lua_status(thread) == LUA_OK && lua_gettop(thread) == 0) {
        lua_pushliteral(L, "cannot resume dead coroutine");
        return -1;
    }
    lua_xmove(L, thread, count);
    int status;
    {
        CLuaThreadScope running(EngineOf(L), thread);
        status = lua_resume(thread, L, count);
    }
    if (status == LUA_OK || status == LUA_YIELD) {
        const int results = lua_gettop(thread);
        if (!lua_checkstack(L, results + 1)) {
            lua_pop(thread, results);
            lua_pushliteral(L, "too many results to resume");
            return -1;
        }
        lua_xmove(thread, L, results);
        return results;
    }
    lua_xmove(thread, L, 1);
    return -1;
}

int WrappedCall(lua_State* L)
{
    lua_State* thread = lua_tothread(L, lua_upvalueindex(1));
    const int results = Resume(L, thread, lua_gettop(L));
    if (results < 0) {
        if (lua_type(L, -1) == LUA_TSTRING) {
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        return lua_error(L);
    }
    return results;
}

} // namespace

int CoroutineResume(lua_State* L)
{
    lua_State* thread = lua_tothread(L, 1);
    luaL_argcheck(L, thread, 1, "coroutine expected");
    const int results = Resume(L, thread, lua_gettop(L) - 1);
    if (results < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushboolean(L, 1);
    lua_insert(L, -(results + 1));
    return results + 1;
}

int CoroutineWrap(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State* thread = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, thread, 1);
    lua_pushcclosure(L, &Guarded<WrappedCall>, 1);
    return 1;
}

namespace {

// A script's message handler, which is skipped while a stopped run unwinds: the stop is raised
// from a hook, and Lua runs the handler of that error with hooks off, where nothing could stop it.
int MessageHandler(lua_State* L)
{
    if (EngineOf(L)->IsStopping())
        return 1;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

int FinishProtectedCall(lua_State* L, int status, lua_KContext extra)
{
    if (status != LUA_OK && status != LUA_YIELD) {
        lua_pushboolean(L, 0);
        lua_pushvalue(L, -2);
        return 2;
    }
    return lua_gettop(L) - int(extra);
}

// A finaliser written in Lua, run in a coroutine of its own: Lua runs finalisers with hooks off,
// where the time limit could not stop one. Its errors go on as the finaliser's.
int Finaliser(lua_State* L)
{
    CLuaScripting* engine = EngineOf(L);
    lua_State* thread = lua_newthread(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_xmove(L, thread, 2);
    int status;
    {
        CLuaThreadScope running(engine, thread);
        status = lua_resume(thread, L, 1);
    }
    if (status != LUA_OK && status != LUA_YIELD) {
        lua_xmove(thread, L, 1);
        return lua_error(L);
    }
    return 0;
}

} // namespace

int XPCall(lua_State* L)
{
    const int count = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, &Guarded<MessageHandler>, 1);
    lua_replace(L, 2);
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    lua_rotate(L, 3, 2);
    const int status = lua_pcallk(L, count - 2, LUA_MULTRET, 2, 2, FinishProtectedCall);
    return FinishProtectedCall(L, status, 2);
}

int SetMetatable(lua_State* L)
{
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        if (lua_rawget(L, 2) == LUA_TFUNCTION && !lua_iscfunction(L, -1)) {
            lua_pushcclosure(L, &Guarded<Finaliser>, 1);
            lua_pushliteral(L, "__gc");
            lua_insert(L, -2);
            lua_rawset(L, 2);
        } else {
            lua_pop(L, 1);
        }
    }
    // The base function does the rest (and honours a protected metatable).
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

} // namespace Corvane3D::LuaUtil
