#pragma once
// The Lua engine binding: one Lua state for the whole process, one globals table per resource
// with its own copies of the standard libraries, the scripting core's namespaces and classes made
// into Lua tables and userdata, and the runaway limits (time, memory, native stack depth) that
// keep a bad script from taking the server down.
//
//     scripting.AddVM(CLuaScripting::GetId(), std::make_unique<CLuaScripting>(&scripting));
//     scripting.DefineAllClasses();
//     CScriptEnvironmentPtr env = scripting.GetVM(CLuaScripting::EngineName)->CreateEnvironment("name");
//     env->m_pResource = resource;
//     env->DoFile(stream, "/resources/name/server.lua");   // errors are logged; false when it failed
//     env.reset();                                          // tears the environment down

#include "Engine/Scripting.h"
#include "Engine/ScriptingVM.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct lua_State;

namespace Corvane3D {

class CLuaScriptEnvironment;
class CLuaClass;
class CScriptWatchdog;
struct CLuaStateHandle;

class CLuaScripting final : public CScriptingVM {
public:
    static constexpr const char* EngineName = "Lua";
    // A script that runs this long without returning to native code is stopped.
    static constexpr uint32_t DefaultScriptTimeLimitMs = 10000;
    // What the scripts of every resource may hold together until the server sets its own limit.
    static constexpr size_t DefaultMemoryLimit = size_t(256) << 20;

    static uint32_t GetId() { return GetEngineId(EngineName); }

    // Creates the state and its shared libraries.
    explicit CLuaScripting(CScripting* scripting);
    ~CLuaScripting() override;
    CLuaScripting(const CLuaScripting&) = delete;
    CLuaScripting& operator=(const CLuaScripting&) = delete;

    bool DefineClasses() override;
    void CollectGarbage() override;
    // A new environment whose holder owns one reference, or null after logging why.
    CScriptEnvironmentPtr CreateEnvironment(const char* name) override;
    // Allocations of the state beyond `bytes` fail with Lua's memory error (0: no limit).
    void SetMemoryLimit(size_t bytes) override;
    // 0 lets scripts run for ever.
    void SetScriptTimeLimit(uint32_t milliseconds) { m_uiScriptTimeLimitMs = milliseconds; }

    CScripting* GetScripting() const { return m_pScripting; }
    uint32_t GetEngineIdValue() const { return m_uiEngineId; }
    // The state's main thread; for tests and tools that register raw Lua functions.
    lua_State* GetState() const;
    // Bytes the state holds now, and its limit.
    size_t GetMemoryUsage() const;
    size_t GetMemoryLimit() const;
    // Live wrapped native objects (userdata) of every engine instance.
    static int GetObjectCount() { return m_iUserDataCount; }

    // The environment whose code runs now (the innermost entry), or null.
    CLuaScriptEnvironment* GetCurrentEnvironment() const
    {
        return m_EnvironmentStack.empty() ? nullptr : m_EnvironmentStack.back();
    }

    // --- used by the binding's own units ---
    const std::shared_ptr<CLuaStateHandle>& GetHandle() const { return m_pHandle; }
    CLuaClass* GetClass(const ReflectedClass* cls) const;
    void PushScriptEnvironment(CLuaScriptEnvironment* environment);
    void PopScriptEnvironment();
    // Every run of Lua code on a thread of the state (an entry from native code, a resumed
    // coroutine) is bracketed by these, so the watchdog can stop whichever one runs now.
    void EnterThread(lua_State* thread);
    void LeaveThread();
    // The count hook stops the running script once the watchdog reports it expired.
    void OnHook(lua_State* thread);
    // Whether the running run has passed its time limit and is being stopped.
    bool IsStopping() const;
    // Whether a native call may go one level deeper on the native stack.
    bool HasStackRoom() const
    {
        return !m_pStackLimit || static_cast<const char*>(__builtin_frame_address(0)) > m_pStackLimit;
    }
    // Set while the state's allocator refuses to grow past the limit, until the next entry.
    bool HasRefusedMemory() const { return m_bRefusedMemory; }
    // The argument and return lists of native calls, reused from call to call.
    CNativeCallLists& GetNativeCalls() { return m_NativeCalls; }

    static int m_iUserDataCount;

private:
    friend class CLuaScriptEnvironment;

    static void* Allocate(void* userData, void* block, size_t oldSize, size_t newSize);
    void OpenLibraries();
    bool DefineNamespaceClasses(lua_State* L, ReflectedNamespace* ns);
    CLuaClass* DefineClass(lua_State* L, ReflectedClass* cls);
    void OnExpired();

    CScripting* m_pScripting;
    uint32_t m_uiEngineId;
    std::shared_ptr<CLuaStateHandle> m_pHandle;
    std::vector<CLuaScriptEnvironment*> m_EnvironmentStack;
    std::vector<std::unique_ptr<CLuaClass>> m_Classes;
    size_t m_uiMemoryUsed = 0;
    size_t m_uiMemoryLimit = DefaultMemoryLimit;
    bool m_bRefusedMemory = false;
    uint32_t m_uiScriptTimeLimitMs = DefaultScriptTimeLimitMs;
    bool m_bStopReported = false;
    // Threads running Lua code now, innermost last; shared with the watchdog's thread.
    std::mutex m_ThreadMutex;
    std::vector<lua_State*> m_RunningThreads;
    std::unique_ptr<CScriptWatchdog> m_pWatchdog;
    // Native calls nest no deeper than this address on the main thread's stack.
    const char* m_pStackLimit = nullptr;
    CNativeCallLists m_NativeCalls;
};

} // namespace Corvane3D
