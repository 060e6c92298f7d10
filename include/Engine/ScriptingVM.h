#pragma once
// The two interfaces every script engine binding implements: one engine object per language and
// one script environment per resource and language.

#include <cstdint>
#include <memory>

namespace Corvane3D {

class CResource;
class Stream;
class CScriptEnvironment;

// Ends the creator's hold on an environment: the engine tears it down (see CScriptEnvironment::Destroy).
struct CScriptEnvironmentDestroyer {
    void operator()(CScriptEnvironment* environment) const;
};
// The creator's hold on an environment. Its owner (a resource) tears the environment down by
// dropping it, so no path out of the owner, a C++ exception's included, leaves it standing.
using CScriptEnvironmentPtr = std::unique_ptr<CScriptEnvironment, CScriptEnvironmentDestroyer>;

class CScriptingVM {
public:
    virtual ~CScriptingVM() = default;
    // Makes every reflected class known to the core available in this engine; classes already
    // made are skipped, so it may run again after more classes were registered.
    virtual bool DefineClasses() = 0;
    virtual void CollectGarbage() = 0;
    // A new, empty environment (null on failure). `name` is the owning resource's name.
    virtual CScriptEnvironmentPtr CreateEnvironment(const char* name) = 0;

    // The id under which an engine is registered: the case-sensitive CRC-32 of its name
    // ("SpiderMonkey", "Lua", "Squirrel").
    static uint32_t GetEngineId(const char* engineName);
};

class CScriptEnvironment {
public:
    virtual ~CScriptEnvironment() = default;
    // Runs a whole script read from the stream; `name` names the chunk in error reports.
    virtual bool DoFile(Stream* stream, const char* name) = 0;

    // The resource that owns this environment (null when none); every native called from its code
    // receives it in its CNativeState.
    CResource* m_pResource = nullptr;

protected:
    friend struct CScriptEnvironmentDestroyer;
    // Tears the environment down and drops the creator's hold on it; reached only by dropping the
    // CScriptEnvironmentPtr that CreateEnvironment handed out.
    virtual void Destroy() = 0;
};

inline void CScriptEnvironmentDestroyer::operator()(CScriptEnvironment* environment) const
{
    environment->Destroy();
}

} // namespace Corvane3D
