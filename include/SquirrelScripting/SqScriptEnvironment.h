#pragma once
// One resource's Squirrel environment: a thread of the engine's shared state with its own root table
// (the standard library entries, the published namespaces and classes, the thread helpers) and its own
// constant table (the shared constants and every define).

#include "Engine/ScriptingVM.h"
#include "Squirrel/Squirrel.h"

#include <cstddef>
#include <memory>

namespace Corvane3D {

class CSqScripting;
class CSqScriptEnvironment;
class tSquirrelStrongReference;

// What functions held by native code keep of their environment: a link that goes null when the
// environment is torn down, so a later call is refused instead of reaching freed memory.
struct CSqEnvironmentLink {
    CSqScriptEnvironment* m_pEnvironment = nullptr;
};

class CSqScriptEnvironment final : public CScriptEnvironment {
public:
    // Reads the whole stream as text (byte-order mark honoured) and runs it.
    bool DoFile(Stream* stream, const char* name) override;
    // Compiles UTF-8 text under the source name `name` and runs it with the root table as `this`. Errors
    // are logged; false when the script failed.
    bool DoText(const char* text, size_t length, const char* name);

    // Whether Destroy has run (the teardown may wait for the environment's code to return).
    bool IsDestroyed() const { return m_bDestroyed; }
    CSqScripting* GetScripting() const { return m_pScripting; }
    HSQUIRRELVM GetThread() const { return m_pThread; }
    const std::shared_ptr<CSqEnvironmentLink>& GetLink() const { return m_pLink; }
    // The root table (null once torn down).
    const HSQOBJECT& GetRootTable() const;

    // After a run: the shared constant table becomes this environment's (a script may have replaced
    // it with setconsttable) and `saved` is installed again as the shared one.
    void RestoreTables(const HSQOBJECT& saved);
    // Installs this environment's constant table as the shared one; `saved` receives a hold on the
    // table it replaced.
    void InstallTables(HSQOBJECT& saved);

    // Entries from native code that are running this environment's code now.
    int GetEntryDepth() const { return m_iEntryDepth; }
    void Enter() { ++m_iEntryDepth; }
    // Ends an entry; the last one of a destroyed environment finishes its teardown (and deletes it).
    void Leave();

    // The engine is going away: let go of everything without calling it.
    void Detach();

private:
    friend class CSqScripting;

    explicit CSqScriptEnvironment(CSqScripting* scripting);
    ~CSqScriptEnvironment() override;

    // Deletes the environment, or marks it and lets the last running entry delete it.
    void Destroy() override;
    void TearDown();

    bool Initialise();
    bool MakeRootTable();
    bool MakeConstantTable();

    CSqScripting* m_pScripting;
    HSQUIRRELVM m_pThread = nullptr;
    std::unique_ptr<tSquirrelStrongReference> m_pThreadObject;
    std::unique_ptr<tSquirrelStrongReference> m_pRootTable;
    std::unique_ptr<tSquirrelStrongReference> m_pConstants;
    std::shared_ptr<CSqEnvironmentLink> m_pLink;
    int m_iEntryDepth = 0;
    // No new code may enter (torn down, or waiting for the running code to return).
    bool m_bDestroyed = false;
    // The owner has dropped the environment: the last entry to leave deletes it.
    bool m_bDeleteWhenIdle = false;
};

} // namespace Corvane3D
