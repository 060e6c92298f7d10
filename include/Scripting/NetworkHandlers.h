#pragma once
// Network handlers: script functions called when a client sends a named network event. Names are
// case-insensitive (keyed by the CRC-32 of the lower-cased name) and several handlers may share
// one; they run in the order they were added. On the server each handler receives the client
// that sent the event first, then the event's values.

#include "Engine/CorvaneNative.h"
#include "Scripting/HandlerTable.h"
#include "Scripting/ResourceRegistry.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Corvane3D {

class CNetworkHandlers;
class CScripting;

class CNetworkHandler : public CRefCounted {
public:
    // `source` is the sender (null when there is none); `arguments` are the event's values.
    virtual void Execute(CBaseObject* source, const CArgumentArray& arguments) = 0;

    CNetworkHandlers* GetOwner() const { return m_pOwner; }
    uint32_t GetNameHash() const { return m_uiNameHash; }
    CResource* GetResource() const { return m_Entry.GetResource(); }
    bool IsRemoved() const { return m_Entry.IsRemoved(); }

private:
    friend class CNetworkHandlers;

    CNetworkHandlers* m_pOwner = nullptr;
    uint32_t m_uiNameHash = 0;
    CHandlerEntry m_Entry;
};

// Calls a script function with ([source,] values...).
class CScriptNetworkHandler : public CNetworkHandler {
public:
    explicit CScriptNetworkHandler(CFunction* function) : m_pFunction(function) {}

    void Execute(CBaseObject* source, const CArgumentArray& arguments) override;
    CFunction* GetFunction() const { return m_pFunction.Get(); }

private:
    Strong<CFunction> m_pFunction;
};

class CNetworkHandlers : public CHandlerTable, public IResourceRegistry {
public:
    // Registers "addNetworkHandler" and "removeNetworkHandler" in the core's root namespace.
    explicit CNetworkHandlers(CScripting* scripting);
    ~CNetworkHandlers() override;

    // With the flag, handlers receive the sending object before the event's values (the server
    // sets it).
    void SetPassSource(bool passSource) { m_bPassSource = passSource; }
    bool IsPassingSource() const { return m_bPassSource; }

    // Appends a handler for the name, owned by `resource`.
    bool AddNetworkHandler(Strong<CNetworkHandler> handler, const char* name, CResource* resource);
    // The handlers of that name that `resource` added, or all of them for null; returns how many.
    size_t RemoveNetworkHandler(const char* name, CResource* resource);
    // Every handler `resource` added (null removes nothing); returns how many.
    size_t RemoveHandlers(CResource* resource);
    size_t RemoveEverythingOf(CResource* resource) override { return RemoveHandlers(resource); }
    // Every handler, at shutdown.
    void RemoveAll();

    // Runs the handlers of the name in the order they were added; true when one ran.
    bool Trigger(CBaseObject* source, const char* name, const CArgumentArray& arguments);

    // Handlers of the name not yet removed; with a null name, of every name.
    size_t GetHandlerCount(const char* name = nullptr) const;
    CScripting* GetScripting() const { return m_pScripting; }

    static uint32_t HashName(const char* name);

private:
    void RegisterFunctions();
    template <typename Predicate>
    size_t RemoveWhere(Predicate matches);
    void FinishedIterating() override;

    CScripting* m_pScripting;
    std::unordered_map<uint32_t, std::vector<Strong<CNetworkHandler>>> m_Handlers;
    bool m_bPassSource = false;
    bool m_bHasMarked = false;
};

} // namespace Corvane3D
