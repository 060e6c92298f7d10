#include "LuaInternal.h"

#include "Engine/ScriptWatchdog.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Corvane3D {

int CLuaScripting::m_iUserDataCount = 0;

namespace {

// Native calls may use half of the thread's stack (and at most 4 MiB of it): the rest is left
// for Lua's own frames, other engines' and the sanitizers' larger ones.
const char* StackLimit()
{
    pthread_attr_t attributes;
    void* address = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstack(&attributes, &address, &size);
        pthread_attr_destroy(&attributes);
    }
    if (!address || size == 0)
        return nullptr;
    constexpr size_t Minimum = 256 * 1024;
    constexpr size_t Maximum = 4 * 1024 * 1024;
    const size_t quota = std::clamp(size / 2, Minimum, Maximum);
    // The stack grows down from its top, address + size.
    return static_cast<const char*>(address) + size - quota;
}

// Removes the named entries from the table on top of the stack.
void RemoveFields(lua_State* L, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        lua_pushnil(L);
        lua_setfield(L, -2, name);
    }
}

void OpenLibrary(lua_State* L, const char* name, lua_CFunction open)
{
    luaL_requiref(L, name, open, 1);
}

int PanicHandler(lua_State* L)
{
    // Only reached for an error outside every protected call, which the binding never makes.
    const char* message = lua_tostring(L, -1);
    if (Context* log = GetContext())
        log->LogCritical("Lua error outside a protected call: %s", message ? message : "?");
    return 0;
}

void Hook(lua_State* L, lua_Debug*)
{
    EngineOf(L)->OnHook(L);
}

} // namespace

CLuaScripting::CLuaScripting(CScripting* scripting)
    : m_pScripting(scripting), m_uiEngineId(GetId()), m_pHandle(std::make_shared<CLuaStateHandle>())
{
    m_pStackLimit = StackLimit();
    lua_State* L = lua_newstate(&CLuaScripting::Allocate, this);
    if (!L) {
        if (Context* log = GetContext())
            log->LogError("Unable to create the Lua state");
        return;
    }
    *static_cast<CLuaScripting**>(lua_getextraspace(L)) = this;
    lua_atpanic(L, PanicHandler);
    m_pHandle->m_pState = L;
    m_pHandle->m_pEngine = this;
    auto open = [this](lua_State* L) { OpenLibraries(); (void)L; };
    if (LuaUtil::RunProtected(L, open) != LUA_OK) {
        if (Context* log = GetContext())
            log->LogError("Unable to open the Lua libraries: %s", LuaUtil::ErrorText(L, -1).c_str());
        lua_pop(L, 1);
    }
    lua_gc(L, LUA_GCCOLLECT, 0);
    m_pWatchdog = std::make_unique<CScriptWatchdog>("LuaWatchdog", [this] { OnExpired(); });
}

CLuaScripting::~CLuaScripting()
{
    m_pWatchdog.reset();
    m_NativeCalls.Clear();
    for (auto& cls : m_Classes)
        cls->Detach();
    lua_State* L = m_pHandle->m_pState;
    if (L) {
        // Finalisers still run while the state closes (objects release their natives), but
        // nothing may take new references or look up the binding's tables meanwhile.
        m_pHandle->m_bClosing = true;
        lua_close(L);
    }
    m_Classes.clear();
    m_pHandle->m_pState = nullptr;
    m_pHandle->m_pEngine = nullptr;
}

void* CLuaScripting::Allocate(void* userData, void* block, size_t oldSize, size_t newSize)
{
    auto* self = static_cast<CLuaScripting*>(userData);
    // Without a block, the old size names the kind of object instead.
    const size_t old = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        self->m_uiMemoryUsed -= old;
        return nullptr;
    }
    if (newSize > old && self->m_uiMemoryLimit != 0 && self->m_uiMemoryUsed - old + newSize > self->m_uiMemoryLimit) {
        // Lua collects everything it can and asks once more before it raises its memory error.
        self->m_bRefusedMemory = true;
        return nullptr;
    }
    void* grown = std::realloc(block, newSize);
    if (!grown)
        return nullptr;
    self->m_uiMemoryUsed = self->m_uiMemoryUsed - old + newSize;
    return grown;
}

void CLuaScripting::OpenLibraries()
{
    lua_State* L = m_pHandle->m_pState;
    // The reference free list's head is always present, so that releasing a reference never
    // needs to allocate.
    lua_pushinteger(L, 0);
    lua_rawseti(L, LUA_REGISTRYINDEX, 0);

    OpenLibrary(L, "_G", luaopen_base);
    RemoveFields(L, {"dofile", "loadfile", "load", "print"});
    lua_pop(L, 1);
    OpenLibrary(L, LUA_TABLIBNAME, luaopen_table);
    lua_pop(L, 1);
    OpenLibrary(L, LUA_STRLIBNAME, luaopen_string);
    lua_pop(L, 1);
    OpenLibrary(L, LUA_UTF8LIBNAME, luaopen_utf8);
    lua_pop(L, 1);
    OpenLibrary(L, LUA_MATHLIBNAME, luaopen_math);
    lua_pop(L, 1);
    OpenLibrary(L, LUA_COLIBNAME, luaopen_coroutine);
    lua_pop(L, 1);
    // Of the debug library only the traceback is kept: the rest reaches other resources' locals,
    // upvalues, metatables and the registry.
    OpenLibrary(L, LUA_DBLIBNAME, luaopen_debug);
    lua_getfield(L, -1, "traceback");
    lua_newtable(L);
    lua_insert(L, -2);
    lua_setfield(L, -2, "traceback");
    lua_setglobal(L, LUA_DBLIBNAME);
    lua_pop(L, 1);
    OpenLibrary(L, LUA_OSLIBNAME, luaopen_os);
    RemoveFields(L, {"execute", "getenv", "remove", "rename", "tmpname", "exit", "setlocale"});
    lua_pop(L, 1);
    // No files: resources reach theirs through the server's own functions. Reading standard
    // input would block the server.
    OpenLibrary(L, LUA_IOLIBNAME, luaopen_io);
    RemoveFields(L, {"lines", "open", "popen", "input", "output", "read", "close", "stdin", "tmpfile"});
    lua_pop(L, 1);

    // Shared metatables stay out of scripts' reach: a resource that changed the string methods
    // or the file methods would change them for every other resource.
    lua_pushliteral(L, "");
    if (lua_getmetatable(L, -1)) {
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if (luaL_getmetatable(L, LUA_FILEHANDLE) == LUA_TTABLE) {
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
    }
    lua_pop(L, 1);

    // Wrapped native objects by address; a userdata nobody else reaches may be collected.
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &LuaKeys::Objects);
}

lua_State* CLuaScripting::GetState() const
{
    return m_pHandle->IsLive() ? m_pHandle->m_pState : nullptr;
}

size_t CLuaScripting::GetMemoryUsage() const
{
    return m_uiMemoryUsed;
}

size_t CLuaScripting::GetMemoryLimit() const
{
    return m_uiMemoryLimit;
}

void CLuaScripting::SetMemoryLimit(size_t bytes)
{
    m_uiMemoryLimit = bytes;
}

CLuaClass* CLuaScripting::GetClass(const ReflectedClass* cls) const
{
    if (!cls)
        return nullptr;
    return static_cast<CLuaClass*>(cls->GetUserData().GetUserData(m_uiEngineId));
}

bool CLuaScripting::DefineClasses()
{
    lua_State* L = GetState();
    if (!L)
        return false;
    bool defined = true;
    auto body = [&](lua_State* L) { defined = DefineNamespaceClasses(L, m_pScripting->GetGlobal()); };
    const int status = LuaUtil::RunProtected(L, body);
    if (status != LUA_OK) {
        if (Context* log = GetContext())
            log->LogError("Unable to define the Lua classes: %s", LuaUtil::ErrorText(L, -1).c_str());
        lua_pop(L, 1);
        return false;
    }
    return defined;
}

bool CLuaScripting::DefineNamespaceClasses(lua_State* L, ReflectedNamespace* ns)
{
    for (const auto& cls : ns->GetClasses()) {
        if (!DefineClass(L, cls.get()))
            return false;
    }
    for (const auto& child : ns->GetNamespaces()) {
        if (!DefineNamespaceClasses(L, child.get()))
            return false;
    }
    return true;
}

CLuaClass* CLuaScripting::DefineClass(lua_State* L, ReflectedClass* cls)
{
    if (CLuaClass* existing = GetClass(cls))
        return existing;
    // A parent registered after its child (or elsewhere in the tree) is made first, so that its
    // methods and properties can be inherited.
    CLuaClass* parent = nullptr;
    if (cls->GetParentClass()) {
        parent = DefineClass(L, cls->GetParentClass());
        if (!parent)
            return nullptr;
    }
    void** slot = cls->GetUserData().AddUserData(m_uiEngineId, &CLuaClass::OnBindingCleared);
    if (!slot) {
        if (Context* log = GetContext())
            log->LogError("Too many engine records for class %s", cls->GetName());
        return nullptr;
    }
    m_Classes.push_back(std::make_unique<CLuaClass>(this, cls, parent));
    CLuaClass* binding = m_Classes.back().get();
    *slot = binding;
    binding->SetBindingSlot(slot);
    binding->Create(L);
    return binding;
}

void CLuaScripting::CollectGarbage()
{
    if (lua_State* L = GetState())
        lua_gc(L, LUA_GCCOLLECT, 0);
}

CScriptEnvironmentPtr CLuaScripting::CreateEnvironment(const char*)
{
    if (!GetState())
        return nullptr;
    // Classes registered since the last definition become available to the new environment.
    if (!DefineClasses())
        return nullptr;
    Strong<CLuaScriptEnvironment> environment(new CLuaScriptEnvironment(this), Adopt);
    if (!environment->Initialise())
        return nullptr;
    // The creator's reference; Destroy releases it when the holder drops the environment.
    return CScriptEnvironmentPtr(environment.Detach());
}

void CLuaScripting::PushScriptEnvironment(CLuaScriptEnvironment* environment)
{
    m_EnvironmentStack.push_back(environment);
    environment->AddRef();
}

void CLuaScripting::PopScriptEnvironment()
{
    if (m_EnvironmentStack.empty())
        return;
    CLuaScriptEnvironment* environment = m_EnvironmentStack.back();
    m_EnvironmentStack.pop_back();
    environment->Release();
}

void CLuaScripting::EnterThread(lua_State* thread)
{
    bool outermost = false;
    {
        std::lock_guard<std::mutex> lock(m_ThreadMutex);
        outermost = m_RunningThreads.empty();
        m_RunningThreads.push_back(thread);
    }
    if (outermost) {
        m_bStopReported = false;
        m_bRefusedMemory = false;
        m_pWatchdog->Begin(m_uiScriptTimeLimitMs);
    }
}

void CLuaScripting::LeaveThread()
{
    lua_State* resumed = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_ThreadMutex);
        if (m_RunningThreads.empty())
            return;
        lua_State* left = m_RunningThreads.back();
        m_RunningThreads.pop_back();
        if (m_RunningThreads.empty()) {
            // A stop that arrived late must not carry over into the next run.
            lua_sethook(left, nullptr, 0, 0);
            lua_sethook(m_pHandle->m_pState, nullptr, 0, 0);
        } else {
            resumed = m_RunningThreads.back();
        }
    }
    if (!resumed) {
        m_pWatchdog->End();
        return;
    }
    // An expired run goes on stopping in the thread that is running again.
    if (m_pWatchdog->HasExpired())
        lua_sethook(resumed, Hook, LUA_MASKCOUNT, 1);
}

void CLuaScripting::OnExpired()
{
    // Watchdog thread: the hook is the one thing Lua lets another thread set on a running state.
    std::lock_guard<std::mutex> lock(m_ThreadMutex);
    if (!m_RunningThreads.empty())
        lua_sethook(m_RunningThreads.back(), Hook, LUA_MASKCOUNT, 1);
}

void CLuaScripting::OnHook(lua_State* thread)
{
    if (!m_pWatchdog->HasExpired()) {
        // Left over from an earlier run.
        lua_sethook(thread, nullptr, 0, 0);
        return;
    }
    if (!m_bStopReported) {
        m_bStopReported = true;
        if (Context* log = GetContext())
            log->LogError("A script ran for more than %u ms and was stopped", m_uiScriptTimeLimitMs);
    }
    // Raised at every instruction until the whole run has unwound: a script's own pcall cannot
    // keep it going.
    luaL_error(thread, "the script ran for more than %d ms and was stopped", int(m_uiScriptTimeLimitMs));
}

bool CLuaScripting::IsStopping() const
{
    return m_pWatchdog && m_pWatchdog->HasExpired();
}

} // namespace Corvane3D
