/*
 * Keeps script network handlers in lists keyed by a CRC-32 of the handler name and runs them when
 * a named message arrives. Trigger walks the list for the name's hash in order of adding and
 * passes the message arguments, with the source object first when the owner is passing sources.
 * Removal only marks handlers; the lists are compacted right away when no walk runs, or in
 * FinishedIterating otherwise. The script functions addNetworkHandler and removeNetworkHandler tie
 * handlers to the calling resource.
 */
#include "Scripting/NetworkHandlers.h"

#include "Engine/CRC32Hash.h"
#include "Engine/NativeBinder.h"
#include "Engine/Scripting.h"

#include <algorithm>

namespace Corvane3D {

void CScriptNetworkHandler::Execute(CBaseObject* source, const CArgumentArray& arguments)
{
    if (!m_pFunction)
        return;
    CNetworkHandlers* owner = GetOwner();
    const bool passSource = owner && owner->IsPassingSource();
    // One extra slot leaves room for the source ahead of the copied arguments.
    CArgumentArray list(arguments.GetArrayCount() + 1);
    if (passSource)
        list.AddObject(source);
    arguments.InsertTo(list);
    // Held for the call: the handler may remove itself or stop its resource.
    Strong<CFunction> function = m_pFunction;
    CResourceCallScope scope(owner ? owner->GetCallObserver() : nullptr, GetResource());
    function->Call(list, nullptr);
}

uint32_t CNetworkHandlers::HashName(const char* name)
{
    // A null name hashes as the empty string, so it and "" share one list.
    return CRC32Hash::HashString(name ? name : "", true);
}

CNetworkHandlers::CNetworkHandlers(CScripting* scripting) : m_pScripting(scripting)
{
    RegisterFunctions();
}

CNetworkHandlers::~CNetworkHandlers()
{
    RemoveAll();
}

bool CNetworkHandlers::AddNetworkHandler(Strong<CNetworkHandler> handler, const char* name, CResource* resource)
{
    if (!handler || !name)
        return false;
    handler->m_pOwner = this;
    handler->m_uiNameHash = HashName(name);
    Admit(handler->m_Entry, resource);
    // Handlers are filed and found by the name's hash alone; two names with the same hash share a
    // list.
    m_Handlers[handler->m_uiNameHash].push_back(std::move(handler));
    return true;
}

template <typename Predicate>
size_t CNetworkHandlers::RemoveWhere(Predicate matches)
{
    size_t removed = 0;
    for (auto& [hash, handlers] : m_Handlers) {
        for (const Strong<CNetworkHandler>& handler : handlers) {
            if (matches(*handler) && MarkRemoved(handler->m_Entry))
                ++removed;
        }
    }
    if (removed == 0)
        return 0;
    m_bHasMarked = true;
    if (!IsIterating())
        FinishedIterating();
    return removed;
}

size_t CNetworkHandlers::RemoveNetworkHandler(const char* name, CResource* resource)
{
    const uint32_t hash = HashName(name);
    return RemoveWhere([hash, resource](const CNetworkHandler& handler) {
        // A null resource removes the handlers of this name from every resource.
        return handler.m_uiNameHash == hash && (!resource || handler.GetResource() == resource);
    });
}

size_t CNetworkHandlers::RemoveHandlers(CResource* resource)
{
    // Unlike a named removal, a null resource here removes nothing.
    if (!resource)
        return 0;
    return RemoveWhere([resource](const CNetworkHandler& handler) { return handler.GetResource() == resource; });
}

void CNetworkHandlers::RemoveAll()
{
    RemoveWhere([](const CNetworkHandler&) { return true; });
}

void CNetworkHandlers::FinishedIterating()
{
    if (!m_bHasMarked)
        return;
    m_bHasMarked = false;
    // Released only once every list is consistent: a handler's function may be the last hold on
    // something whose destruction reaches this table again.
    std::vector<Strong<CNetworkHandler>> dropped;
    for (auto it = m_Handlers.begin(); it != m_Handlers.end();) {
        auto& handlers = it->second;
        auto firstRemoved =
            std::stable_partition(handlers.begin(), handlers.end(),
                                  [](const Strong<CNetworkHandler>& handler) { return !handler->IsRemoved(); });
        std::move(firstRemoved, handlers.end(), std::back_inserter(dropped));
        handlers.erase(firstRemoved, handlers.end());
        // Empty lists are erased, so Trigger's count check reports no handlers for that hash.
        it = handlers.empty() ? m_Handlers.erase(it) : std::next(it);
    }
}

bool CNetworkHandlers::Trigger(CBaseObject* source, const char* name, const CArgumentArray& arguments)
{
    const uint32_t hash = HashName(name);
    // Returns false without holding the source or starting a walk when no list exists for the
    // hash.
    if (!m_Handlers.count(hash))
        return false;
    // The sender stays valid for every handler, whatever the first one does to it.
    Strong<CBaseObject> holdSource(source);
    CWalk walk(*this);
    bool ran = false;
    // Looked up again on each step: a handler may add handlers of other names, which can move
    // the lists. Additions only append and removals only mark while the walk lasts.
    for (size_t i = 0;; ++i) {
        auto found = m_Handlers.find(hash);
        // The bound is re-read each step, so handlers appended during the walk fall within the
        // index range; walk.Reaches decides whether they run.
        if (found == m_Handlers.end() || i >= found->second.size())
            break;
        Strong<CNetworkHandler> handler = found->second[i];
        // Handlers the walk does not reach are skipped without counting as run.
        if (!walk.Reaches(handler->m_Entry))
            continue;
        ran = true;
        handler->Execute(source, arguments);
    }
    return ran;
}

size_t CNetworkHandlers::GetHandlerCount(const char* name) const
{
    // A null name counts the handlers of every name; marked handlers are never counted.
    const uint32_t hash = name ? HashName(name) : 0;
    size_t count = 0;
    for (const auto& [key, handlers] : m_Handlers) {
        if (name && key != hash)
            continue;
        count += size_t(std::count_if(handlers.begin(), handlers.end(),
                                      [](const Strong<CNetworkHandler>& handler) { return !handler->IsRemoved(); }));
    }
    return count;
}

namespace {

using Table = PrivateData<CNetworkHandlers>;

bool FunctionAddNetworkHandler(CNativeState& state, Table table, const char* name, CFunction* function)
{
    // The handler belongs to the calling resource; false when the name is null.
    return table->AddNetworkHandler(MakeStrong<CScriptNetworkHandler>(function), name, state.GetResource());
}

bool FunctionRemoveNetworkHandler(CNativeState& state, Table table, const char* name)
{
    // A script without a resource removes the name's handlers of every resource.
    return table->RemoveNetworkHandler(name, state.GetResource()) > 0;
}

} // namespace

void CNetworkHandlers::RegisterFunctions()
{
    ReflectedNamespace* global = m_pScripting->GetGlobal();
    global->RegisterFunction("addNetworkHandler", "sc", BindNative<FunctionAddNetworkHandler>, this);
    global->RegisterFunction("removeNetworkHandler", "s", BindNative<FunctionRemoveNetworkHandler>, this);
}

} // namespace Corvane3D
