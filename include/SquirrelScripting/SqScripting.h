#pragma once
// The Squirrel engine binding: one shared state of our interpreter serves every resource. Its main
// machine holds the reflected classes (made once); each resource runs in a thread of that machine with
// a root table and a constant table of its own.
//
//     scripting.AddVM(CSqScripting::GetId(), std::make_unique<CSqScripting>(&scripting));
//     CScriptEnvironmentPtr env = scripting.GetVM(CSqScripting::EngineName)->CreateEnvironment("name");
//     env->m_pResource = resource;
//     env->DoFile(stream, "script.nut");              // errors are logged; false when it failed
//     ...                                             // script functions reach natives as CFunction
//     env.reset();                                    // tears the environment down

#include "Engine/CorvaneArguments.h"
#include "Engine/Scripting.h"
#include "Engine/ScriptingVM.h"
#include "Squirrel/Squirrel.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace Corvane3D {

class CSqScriptEnvironment;
struct CSqClassBinding;
class tSquirrelStrongReference;

class CSqScripting final : public CScriptingVM {
public:
    static constexpr const char* EngineName = "Squirrel";
    // A script that runs this long without returning to native code is stopped (as in JavaScript).
    static constexpr uint32_t DefaultScriptTimeLimitMs = 10000;
    // Loops and calls between two looks at the clock.
    static constexpr SQInteger BudgetInterval = 4096;
    // Nested script calls per machine; deeper recursion is an error scripts can catch.
    static constexpr SQInteger MaxCallDepth = 10000;
    // Every machine starts with this many stack slots.
    static constexpr SQInteger InitialStackSize = 1024;

    static uint32_t GetId() { return GetEngineId(EngineName); }
    // The binding that owns a machine (the main one or any of its threads).
    static CSqScripting* FromVM(HSQUIRRELVM v) { return static_cast<CSqScripting*>(sq_getsharedforeignptr(v)); }

    // Opens the shared state with the standard libraries; the engine is ready at once.
    explicit CSqScripting(CScripting* scripting);
    ~CSqScripting() override;
    CSqScripting(const CSqScripting&) = delete;
    CSqScripting& operator=(const CSqScripting&) = delete;

    bool DefineClasses() override;
    void CollectGarbage() override;
    // A new environment, or null after logging why. The name is not used.
    CScriptEnvironmentPtr CreateEnvironment(const char* name) override;

    CScripting* GetScripting() const { return m_pScripting; }
    uint32_t GetEngineIdValue() const { return m_uiEngineId; }
    HSQUIRRELVM GetMainVM() const { return m_pMainVM; }

    // The environment whose code runs now (the innermost entry), or null.
    CSqScriptEnvironment* GetCurrentEnvironment() const
    {
        return m_EnvironmentStack.empty() ? nullptr : m_EnvironmentStack.back();
    }

    // 0 lets scripts run for ever.
    void SetScriptTimeLimit(uint32_t milliseconds) { m_uiScriptTimeLimitMs = milliseconds; }
    uint32_t GetScriptTimeLimit() const { return m_uiScriptTimeLimitMs; }
    // Bytes that everything scripts make may hold together (0: no limit). Beyond it allocations fail
    // with the catchable script error "out of memory".
    void SetMemoryLimit(size_t bytes) override;
    size_t GetMemoryUsage() const;
    size_t GetEnvironmentCount() const { return m_Environments.size(); }

    // --- used by the binding's own units ---
    CSqClassBinding* GetClassBinding(const ReflectedClass* cls) const;
    // Whether a class type tag is one of this engine's reflected classes.
    bool IsBindingTag(const void* tag) const { return m_BindingTags.count(tag) != 0; }
    void ForgetBinding(CSqClassBinding* binding);
    // The constant table the engine started with: every environment's is a copy of it.
    const tSquirrelStrongReference& GetBaseConstants() const { return *m_pBaseConstants; }

    // The argument and return lists of native calls, reused from call to call.
    CNativeCallLists& GetNativeCalls() { return m_NativeCalls; }

    void AddHolder(tSquirrelStrongReference* holder) { m_Holders.insert(holder); }
    void RemoveHolder(tSquirrelStrongReference* holder) { m_Holders.erase(holder); }
    // Lets go of every value held for native code on behalf of the environment.
    void ReleaseHoldersOf(const CSqScriptEnvironment* environment);
    // The live environment whose root table this is, or null.
    CSqScriptEnvironment* FindEnvironmentByRoot(const HSQOBJECT& root) const;
    void AddEnvironment(CSqScriptEnvironment* environment) { m_Environments.insert(environment); }
    void RemoveEnvironment(CSqScriptEnvironment* environment) { m_Environments.erase(environment); }

    // One entry from native code into an environment's code (see CSqEntry).
    void PushScriptEnvironment(CSqScriptEnvironment* environment);
    void PopScriptEnvironment();

private:
    bool DefineNamespaceClasses(ReflectedNamespace* ns);
    CSqClassBinding* DefineClass(ReflectedClass* cls);
    static SQRESULT OnBudget(HSQUIRRELVM v);

    using Clock = std::chrono::steady_clock;

    CScripting* m_pScripting;
    HSQUIRRELVM m_pMainVM = nullptr;
    std::vector<CSqScriptEnvironment*> m_EnvironmentStack;
    std::unordered_set<CSqScriptEnvironment*> m_Environments;
    uint32_t m_uiEngineId;
    std::unique_ptr<tSquirrelStrongReference> m_pBaseConstants;
    std::unordered_set<tSquirrelStrongReference*> m_Holders;
    CNativeCallLists m_NativeCalls;
    std::unordered_set<CSqClassBinding*> m_Bindings;
    std::unordered_set<const void*> m_BindingTags;
    uint32_t m_uiScriptTimeLimitMs = DefaultScriptTimeLimitMs;
    Clock::time_point m_Deadline;
    // Set once the running entry has been stopped for its time, so it is reported once.
    bool m_bStopReported = false;
};

} // namespace Corvane3D
