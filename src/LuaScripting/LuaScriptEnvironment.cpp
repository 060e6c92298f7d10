/*
 * Each script environment gets its own globals table inside the shared Lua state, held by a
 * registry reference. Initialise fills it inside a protected call with selected base functions,
 * the binding's replacements for xpcall, setmetatable, collectgarbage, load and print, private
 * copies of the libraries, integer defines, the reflected namespace and a cooperative-thread
 * prelude. DoFile and DoText load text-only chunks, replace their first upvalue with these globals
 * and run them protected, reporting any error and returning false. Destroy releases the registry
 * reference and the creator's reference once; the destructor unreferences what is left.
 */
#include "LuaInternal.h"

#include "Engine/Stream.h"
#include "Scripting/DefineHandlers.h"

#include <cstring>

namespace Corvane3D {

namespace {

// Cooperative threads on coroutines: a function started with thread.create runs until it calls
// thread.wait(ms), and goes on from a timer that many milliseconds later.
constexpr const char kThreadPrelude[] = R"LUA(
local function Resume(Coroutine, ErrorLevel)
    local Ok, DelayOrError = coroutine.resume(Coroutine)
    if not Ok then
        error(DelayOrError, ErrorLevel and ErrorLevel + 1 or 2)
    end
    if coroutine.status(Coroutine) == "suspended" then
        setTimeout(Resume, DelayOrError, Coroutine)
    end
end
thread = {}
thread.create = function(Function) Resume(coroutine.create(Function), 2) end
thread.wait = coroutine.yield
)LUA";

// The base functions every environment gets from the shared ones; xpcall and setmetatable are the
// binding's own (see LuaUtil).
constexpr const char* kBaseEntries[] = {
    "assert", "error",  "getmetatable", "ipairs", "next",     "pairs",  "pcall",  "rawequal", "rawlen", "rawget",
    "rawset", "select", "tonumber", "tostring", "type", "_VERSION",
};

// Libraries each environment gets a copy of, so that changing one changes only its own.
constexpr const char* kLibraries[] = {"string", "table", "math", "os", "debug", "utf8", "coroutine", "io"};

// A Lua reader over a stream, 512 bytes at a time, that drops a leading UTF-8 byte-order mark.
struct tStreamReader {
    // Read only during lua_load and not owned.
    Stream* m_pStream;
    char m_Buffer[512];
    // Set by the first Read, so a mark is dropped only when it lies wholly in the first block.
    bool m_bStarted = false;

    // Called by lua_load until it returns null; a first block of 512 bytes that starts with the
    // mark yields the buffer plus 3 and a size of 509.
    static const char* Read(lua_State*, void* data, size_t* size)
    {
        auto* self = static_cast<tStreamReader*>(data);
        size_t length = self->m_pStream->Read(self->m_Buffer, sizeof(self->m_Buffer));
        const char* start = self->m_Buffer;
        if (!self->m_bStarted) {
            self->m_bStarted = true;
            if (length >= 3 && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0) {
                start += 3;
                length -= 3;
            }
        }
        *size = length;
        // A first block holding only the mark leaves length 0 and so ends the chunk at once, as an
        // empty one.
        return length > 0 ? start : nullptr;
    }
};

// Copies every field of the table at `source` into the table on top of the stack.
void CopyFields(lua_State* L, int source)
{
    // source must be absolute and the target directly on top: during the loop the target sits at
    // -4 beneath key, key copy and value. Values are copied, not cloned, so nested tables stay
    // shared.
    lua_pushnil(L);
    while (lua_next(L, source)) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, -4);
    }
}

} // namespace

// m_iGlobals stays LUA_NOREF until Initialise takes its reference.
CLuaScriptEnvironment::CLuaScriptEnvironment(CLuaScripting* scripting)
    : m_pHandle(scripting->GetHandle()), m_iGlobals(LUA_NOREF)
{
}

CLuaScriptEnvironment::~CLuaScriptEnvironment()
{
    // Unreferences only while the handle reports live and three stack slots are free; Destroy
    // resets the reference, so the two never release it twice.
    if (m_pHandle->IsLive() && m_iGlobals != LUA_NOREF && lua_checkstack(m_pHandle->m_pState, 3))
        luaL_unref(m_pHandle->m_pState, LUA_REGISTRYINDEX, m_iGlobals);
}

// Null once the handle no longer reports live, which DoFile and DoText treat as refusal.
CLuaScripting* CLuaScriptEnvironment::GetScripting() const
{
    return m_pHandle->IsLive() ? m_pHandle->m_pEngine : nullptr;
}

// Without a reference nil is pushed, and a chunk given nil as its first upvalue fails on its first
// global access.
void CLuaScriptEnvironment::PushGlobals(lua_State* L) const
{
    if (m_iGlobals == LUA_NOREF || !m_pHandle->IsLive())
        lua_pushnil(L);
    else
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_iGlobals);
}

bool CLuaScriptEnvironment::Initialise()
{
    CLuaScripting* engine = GetScripting();
    lua_State* L = engine->GetState();
    CLuaEntry entry(engine, this, L);
    auto body = [&](lua_State* L) {
        luaL_checkstack(L, 12, "environment");
        lua_createtable(L, 0, 64);
        const int globals = lua_gettop(L);
        // The state's shared global table, source of every entry copied below.
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        const int shared = lua_gettop(L);
        for (const char* name : kBaseEntries) {
            lua_getfield(L, shared, name);
            lua_setfield(L, globals, name);
        }
        lua_pushcfunction(L, &LuaUtil::Guarded<LuaUtil::XPCall>);
        lua_setfield(L, globals, "xpcall");
        // The original setmetatable becomes the wrapper's upvalue.
        lua_getfield(L, shared, "setmetatable");
        lua_pushcclosure(L, &LuaUtil::Guarded<LuaUtil::SetMetatable>, 1);
        lua_setfield(L, globals, "setmetatable");
        lua_pushcfunction(L, &LuaUtil::Guarded<LuaUtil::CollectGarbage>);
        lua_setfield(L, globals, "collectgarbage");
        // load and print receive this environment's globals as their upvalue.
        lua_pushvalue(L, globals);
        lua_pushcclosure(L, &LuaUtil::Guarded<LuaUtil::Load>, 1);
        lua_setfield(L, globals, "load");
        lua_pushvalue(L, globals);
        lua_pushcclosure(L, &LuaUtil::Guarded<LuaUtil::Print>, 1);
        lua_setfield(L, globals, "print");
        lua_pushvalue(L, globals);
        lua_setfield(L, globals, "_G");
        for (const char* name : kLibraries) {
            lua_getfield(L, shared, name);
            // A fresh table per library, so a script changing string.format changes only its own
            // copy.
            lua_newtable(L);
            CopyFields(L, lua_gettop(L) - 1);
            if (std::strcmp(name, "coroutine") == 0) {
                // Resumed coroutines are tracked, so the time limit stops whichever one runs.
                lua_pushcfunction(L, &LuaUtil::Guarded<LuaUtil::CoroutineResume>);
                lua_setfield(L, -2, "resume");
                lua_pushcfunction(L, &LuaUtil::Guarded<LuaUtil::CoroutineWrap>);
                lua_setfield(L, -2, "wrap");
            }
            lua_setfield(L, globals, name);
            lua_pop(L, 1);
        }
        // Pops the shared global table.
        lua_pop(L, 1);

        lua_pushvalue(L, globals);
        m_iGlobals = luaL_ref(L, LUA_REGISTRYINDEX);

        if (const CDefineHandlers* defines = engine->GetScripting()->GetDefineHandlers()) {
            for (const CDefineHandlers::IntDefine& define : defines->GetDefines()) {
                // Unsigned values are converted to lua_Integer, so one above the signed maximum
                // arrives negative.
                lua_pushinteger(L, define.m_bUnsigned ? lua_Integer(define.GetUnsigned())
                                                      : lua_Integer(define.GetSigned()));
                lua_setfield(L, globals, define.m_name.c_str());
            }
        }
        // The environment's own class tables, by binding.
        lua_newtable(L);
        // Scratch cache for PushClassTable during this registration only; popped right after.
        const int classTables = lua_gettop(L);
        LuaUtil::RegisterNamespace(L, engine, engine->GetScripting()->GetGlobal(), globals, true, classTables);
        lua_pop(L, 1);

        // The length excludes the terminating NUL; the chunk name appears verbatim in error
        // messages.
        const int status = luaL_loadbufferx(L, kThreadPrelude, sizeof(kThreadPrelude) - 1, "=builtin", "t");
        if (status != LUA_OK)
            lua_error(L);
        lua_pushvalue(L, globals);
        // A main chunk's first upvalue is its _ENV, so thread is defined in this environment's
        // globals rather than the shared ones.
        lua_setupvalue(L, -2, 1);
        lua_call(L, 0, 0);
        // Pops the globals table pushed at the start.
        lua_pop(L, 1);
    };
    const int status = LuaUtil::RunProtected(L, body);
    if (status != LUA_OK) {
        LuaUtil::ReportError(L, status);
        return false;
    }
    return true;
}

void CLuaScriptEnvironment::Destroy()
{
    // Checked by DoFile and DoText, which refuse from now on.
    m_bDestroyed = true;
    if (m_iGlobals != LUA_NOREF && m_pHandle->IsLive() && lua_checkstack(m_pHandle->m_pState, 3)) {
        luaL_unref(m_pHandle->m_pState, LUA_REGISTRYINDEX, m_iGlobals);
        m_iGlobals = LUA_NOREF;
    }
    if (m_bReleased)
        return;
    m_bReleased = true;
    // Release may free this object, so it comes last; m_bReleased makes a second Destroy return
    // before it.
    Release();
}

bool CLuaScriptEnvironment::DoFile(Stream* stream, const char* name)
{
    CLuaScripting* engine = GetScripting();
    if (!stream || m_bDestroyed || !engine)
        return false;
    lua_State* L = engine->GetState();
    // Keeps this alive when the running script ends in Destroy.
    Strong<CLuaScriptEnvironment> hold(this);
    CLuaEntry entry(engine, this, L);
    // The leading @ makes Lua show the name as a file name in messages and tracebacks.
    const std::string chunkName = std::string("@") + (name ? name : "");
    tStreamReader reader{stream, {}};
    auto body = [&](lua_State* L) {
        luaL_checkstack(L, 4, "chunk");
        // Text only: a precompiled chunk would bypass the compiler's checks.
        if (lua_load(L, &tStreamReader::Read, &reader, chunkName.c_str(), "t") != LUA_OK)
            lua_error(L);
        PushGlobals(L);
        // The loaded function sits at -2 under the globals, which become its _ENV.
        lua_setupvalue(L, -2, 1);
        lua_call(L, 0, 0);
    };
    const int status = LuaUtil::RunProtected(L, body);
    if (status != LUA_OK) {
        LuaUtil::ReportError(L, status);
        return false;
    }
    return true;
}

bool CLuaScriptEnvironment::DoText(const char* text, size_t length, const char* name, CReturnValue* result)
{
    CLuaScripting* engine = GetScripting();
    if (m_bDestroyed || !engine)
        return false;
    lua_State* L = engine->GetState();
    Strong<CLuaScriptEnvironment> hold(this);
    CLuaEntry entry(engine, this, L);
    const std::string chunkName = std::string("@") + (name ? name : "");
    if (!text)
        text = "";
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        text += 3;
        length -= 3;
    }
    auto body = [&](lua_State* L) {
        luaL_checkstack(L, 4, "chunk");
        if (luaL_loadbufferx(L, text, length, chunkName.c_str(), "t") != LUA_OK)
            lua_error(L);
        PushGlobals(L);
        lua_setupvalue(L, -2, 1);
        // With a result wanted, Lua adjusts the chunk's returns to exactly one: the first value,
        // or nil when it returns nothing.
        lua_call(L, 0, result ? 1 : 0);
        if (result) {
            CLuaConverter converter(L, engine);
            // A value the converter cannot represent adds nothing, but the call still succeeds.
            if (Strong<CArgument> value = converter.Create(-1))
                result->AddAndOwn(std::move(value));
            lua_pop(L, 1);
        }
    };
    const int status = LuaUtil::RunProtected(L, body);
    if (status != LUA_OK) {
        LuaUtil::ReportError(L, status);
        return false;
    }
    return true;
}

} // namespace Corvane3D
