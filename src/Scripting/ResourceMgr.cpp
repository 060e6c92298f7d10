/*
 * CResourceMgr owns the scripting engine, the handler tables for events, commands, timers and key
 * binds, and a map of resources keyed by a CRC32 of their name. The constructor wires these
 * together: it makes itself the call observer of each table and of the engine, and it registers
 * the tables as registries in stage order. RefreshResources scans the resources folder through the
 * DiscoverEntry callback, creating or updating entries with EnsureLoadedResource. It then drops
 * resources that were not seen or whose meta file fails to load. RemoveEverythingOf asks each
 * registry to forget a resource, and EnterResource and LeaveResource keep a stack of code scopes
 * for nested calls into resource code. The destructor tears this down in reverse order: resources
 * first, then the handler tables, then the engine.
 */
#include "Scripting/ResourceMgr.h"

#include "Engine/Assert.h"
#include "Engine/CRC32Hash.h"
#include "Engine/Context.h"
#include "Engine/FileSystem.h"

#include <algorithm>
#include <cstdarg>

#include <strings.h>

#include <cstring>
#include <string>

namespace Corvane3D {

namespace {

// Used as the key for both m_Resources and the discovery set, so lookups, inserts and erases must
// all go through this function. A null name hashes as the empty string.
uint32_t NameKey(const char* name)
{
    return CRC32Hash::HashString(name ? name : "", true);
}

// What the discovery callback collects during one enumeration of /resources.
struct tDiscovery {
    // Gives the static callback access to the file system and to EnsureLoadedResource.
    CResourceMgr* m_pManager;
    bool m_bVerbose;
    // The keys of every resource name met during the scan. They are compared afterwards against
    // the map to find resources that have vanished.
    std::unordered_set<uint32_t> m_Seen;
};

} // namespace

// Members are initialized in declaration order, and the later initializers pass
// m_pScripting.get(), so m_pScripting must be declared before the tables that use it.
CResourceMgr::CResourceMgr(Context* context)
    : m_pContext(context),
      m_pScripting(std::make_unique<CScripting>()),
      m_pEventHandlers(std::make_unique<EventHandlers::CEventHandlers>(m_pScripting.get())),
      m_pCommandHandlers(std::make_unique<CCommandHandlers>(m_pScripting.get())),
      m_pDefineHandlers(std::make_unique<CDefineHandlers>()),
      m_pTimers(std::make_unique<TimerHandlers::CTimerHandlers>(m_pScripting.get())),
      m_pXmlInterface(std::make_unique<CXmlInterface>(this)),
      m_pKeyBinds(std::make_unique<CKeyBinds>(m_pScripting.get()))
{
    m_pXmlInterface->RegisterFunctions(m_pScripting.get());
    m_pScripting->SetDefineHandlers(m_pDefineHandlers.get());
    m_pEventHandlers->SetCallObserver(this);
    m_pCommandHandlers->SetCallObserver(this);
    m_pTimers->SetCallObserver(this);
    m_pKeyBinds->SetCallObserver(this);
    m_pScripting->SetCallObserver(this);
    // All four tables are added at the same stage, and AddRegistry places a new entry after
    // existing entries of equal stage, so they keep this order.
    AddRegistry(m_pEventHandlers.get(), IResourceRegistry::STAGE_HANDLERS);
    AddRegistry(m_pCommandHandlers.get(), IResourceRegistry::STAGE_HANDLERS);
    AddRegistry(m_pTimers.get(), IResourceRegistry::STAGE_HANDLERS);
    AddRegistry(m_pKeyBinds.get(), IResourceRegistry::STAGE_HANDLERS);
    // A command coming from no resource (null) is never privileged.
    m_pCommandHandlers->SetPrivilegeCheck([](CResource* resource) { return resource && resource->IsPrivileged(); });
    Defines();
}

CResourceMgr::~CResourceMgr()
{
    // Resources are stopped while the tables and the engine they run on still exist.
    ClearAllResources();
    // Resources that something still holds (a script wrapper) must not reach the tables below
    // once they are gone.
    for (CResource* resource : m_LiveResources)
        resource->DetachFromManager();
    m_LiveResources.clear();
    m_Registries.clear();
    m_pOnResourceStart = nullptr;
    m_pOnResourceStop = nullptr;
    // Handler tables hold script functions of the engines: drop them before the engines go.
    m_pTimers->RemoveTimers(nullptr);
    m_pKeyBinds->RemoveAll();
    m_pEventHandlers->RemoveHandlers(nullptr);
    // Observers are unset before the tables are reset, so no later call reports back into this
    // manager while it is being destroyed.
    m_pEventHandlers->SetCallObserver(nullptr);
    m_pCommandHandlers->SetCallObserver(nullptr);
    m_pTimers->SetCallObserver(nullptr);
    m_pKeyBinds->SetCallObserver(nullptr);
    m_pScripting->SetCallObserver(nullptr);
    // Garbage is collected while the engine still exists and after the tables have dropped their
    // script functions.
    CollectGarbage();
    m_pXmlInterface.reset();
    m_pKeyBinds.reset();
    m_pTimers.reset();
    m_pCommandHandlers.reset();
    m_pEventHandlers.reset();
    m_NativeModules.UnregisterModules();
    // The engine's pointer to the define handlers is cleared before either object is destroyed,
    // and the engine goes before the define handlers.
    m_pScripting->SetDefineHandlers(nullptr);
    m_pScripting.reset();
    m_pDefineHandlers.reset();
}

CFileSystem* CResourceMgr::GetFileSystem() const
{
    // Without a context there is no file system, and callers such as RefreshResources treat a null
    // result as a scan that did not complete.
    return m_pContext ? m_pContext->GetFileSystem() : nullptr;
}

CResource* CResourceMgr::FindResourceByName(const char* name) const
{
    if (!name)
        return nullptr;
    // Returns a raw pointer; the map keeps the owning reference, so the pointer is only good while
    // the entry stays in the map.
    auto found = m_Resources.find(NameKey(name));
    return found == m_Resources.end() ? nullptr : found->second.Get();
}

std::vector<Strong<CResource>> CResourceMgr::GetResources() const
{
    // A snapshot copy, so callers may stop or erase resources while they loop over it.
    std::vector<Strong<CResource>> resources;
    resources.reserve(m_Resources.size());
    for (const auto& [key, resource] : m_Resources)
        resources.push_back(resource);
    return resources;
}

Strong<CResource> CResourceMgr::NewResource(const char* name)
{
    return MakeStrong<CResource>(this, name);
}

// A null or empty name yields null. An existing entry keeps its object and only has its paths
// replaced. RefreshResources blanks every path first, so an entry seen again gets its current
// paths back, while an unseen one keeps empty paths.
CResource* CResourceMgr::EnsureLoadedResource(const char* name, const char* directoryPath, const char* archivePath,
                                              bool verbose)
{
    if (!name || !*name)
        return nullptr;
    const std::string directory = directoryPath ? directoryPath : "";
    const std::string archive = archivePath ? archivePath : "";
    const uint32_t key = NameKey(name);
    auto found = m_Resources.find(key);
    if (found != m_Resources.end()) {
        found->second->SetPaths(directory, archive);
        return found->second.Get();
    }
    Strong<CResource> resource = NewResource(name);
    if (!resource)
        return nullptr;
    resource->SetPaths(directory, archive);
    CResource* raw = resource.Get();
    // The map takes over the strong reference, and the returned raw pointer stays valid only while
    // the entry remains in the map.
    m_Resources.emplace(key, std::move(resource));
    if (verbose)
        Say(LOG_INFO, "Found new resource %s", name);
    return raw;
}

// Returning true keeps the enumeration going, and a false from a nested enumeration is passed up
// and ends the whole scan.
bool CResourceMgr::DiscoverEntry(const CFileMgr::tDirectoryEntry& entry, void* user)
{
    auto* discovery = static_cast<tDiscovery*>(user);
    const std::string name = entry.m_name ? entry.m_name : "";
    // Empty names and names starting with a dot are skipped, which covers "." and "..".
    if (name.empty() || name[0] == '.')
        return true;
    std::string path = entry.m_directory ? entry.m_directory : "";
    // Joins the parts with exactly one slash: "/resources" with "race" gives "/resources/race",
    // and "/resources/" with "race" gives the same path.
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    if (entry.m_isDirectory) {
        // A bracketed folder such as "[maps]" is only a group. Its contents are scanned in turn,
        // and it never becomes a resource itself.
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
            CFileSystem* fileSystem = discovery->m_pManager->GetFileSystem();
            return !fileSystem || fileSystem->Enumerate(path.c_str(), DiscoverEntry, user);
        }
        // A folder and an archive with the same name share one key, so whichever is enumerated
        // last sets the entry's paths.
        discovery->m_Seen.insert(NameKey(name.c_str()));
        discovery->m_pManager->EnsureLoadedResource(name.c_str(), path.c_str(), "", discovery->m_bVerbose);
        return true;
    }
    const size_t dot = name.rfind('.');
    // The extension is compared without regard to case, so "race.tar" and "race.TAR" both become
    // the resource "race". "a.b.tar" becomes "a.b", and a file with no dot is ignored.
    if (entry.m_isFile && dot != std::string::npos && dot > 0 && strcasecmp(name.c_str() + dot + 1, "tar") == 0) {
        const std::string resourceName = name.substr(0, dot);
        discovery->m_Seen.insert(NameKey(resourceName.c_str()));
        discovery->m_pManager->EnsureLoadedResource(resourceName.c_str(), "", path.c_str(), discovery->m_bVerbose);
    }
    return true;
}

// Returns false only when a refresh is already under way; otherwise it returns true even if the
// scan did not complete.
bool CResourceMgr::RefreshResources(bool verbose)
{
    // A script run by a stop below could ask for another refresh of the map being walked.
    if (m_bRefreshing)
        return false;
    m_bRefreshing = true;
    Say(LOG_INFO, "Scanning resources...");
    for (const Strong<CResource>& resource : GetResources())
        resource->SetPaths("", "");

    tDiscovery discovery{this, verbose, {}};
    CFileSystem* fileSystem = GetFileSystem();
    // When there is no file system or the enumeration stops early, the removal pass is skipped, so
    // a partial scan never drops resources it did not reach.
    const bool completed = fileSystem && fileSystem->Enumerate(ResourcesFolder, DiscoverEntry, &discovery);
    if (completed) {
        for (const Strong<CResource>& resource : GetResources()) {
            if (discovery.m_Seen.count(NameKey(resource->GetName().c_str())))
                continue;
            if (verbose)
                Say(LOG_INFO, "Removing resource %s", resource->GetName().c_str());
            // Erased before it is stopped; the snapshot's Strong reference keeps it alive through
            // the Stop call.
            m_Resources.erase(NameKey(resource->GetName().c_str()));
            if (resource->IsStarted())
                resource->Stop(false, true);
        }
    }

    Say(LOG_INFO, "Loading resources...");
    // Resources that are running or starting keep their current meta. Every other resource must
    // load its meta successfully or it is removed from the map.
    for (const Strong<CResource>& resource : GetResources()) {
        // Reading the meta file of a running resource would clear its scripts and exports under
        // it; it is read again when the resource next starts.
        if (resource->IsStarted() || resource->IsStarting() || resource->LoadMeta(m_bServerSide))
            continue;
        Say(LOG_WARN, "Failed to load resource %s!", resource->GetName().c_str());
        m_Resources.erase(NameKey(resource->GetName().c_str()));
        if (resource->IsStarted())
            resource->Stop(false, true);
    }
    // The count is taken after both removal passes.
    Say(LOG_INFO, "%d resources in the resource cache", int(m_Resources.size()));
    CollectGarbage();
    // Nothing between setting and clearing the flag returns early, so a refresh that gets this far
    // never leaves it set.
    m_bRefreshing = false;
    return true;
}

void CResourceMgr::ClearAllResources()
{
    for (const Strong<CResource>& resource : GetResources()) {
        if (resource->IsStarted())
            resource->Stop(false, true);
    }
    // The map is cleared only after every started resource has been stopped.
    m_Resources.clear();
    CollectGarbage();
}

// Existing event types are reused, so calling this again does not create duplicates. Either
// pointer may stay null if creation fails, and the stored pointers are null in that case too.
void CResourceMgr::CreateResourceEventTypes()
{
    using EventHandlers::CEventType;
    CEventType* start = m_pEventHandlers->GetEventType("OnResourceStart");
    if (!start)
        start = m_pEventHandlers->CreateEventType("OnResourceStart", "Called when a resource starts", 1, true);
    CEventType* stop = m_pEventHandlers->GetEventType("OnResourceStop");
    if (!stop)
        stop = m_pEventHandlers->CreateEventType("OnResourceStop", "Called when a resource stops", 2, true);
    // Handlers may be bound to the resource they care about.
    if (start)
        start->SetSourceIndex(0);
    if (stop)
        stop->SetSourceIndex(0);
    m_pOnResourceStart = start;
    m_pOnResourceStop = stop;
}

void CResourceMgr::CollectGarbage()
{
    // Guarded because the destructor resets the engine and can still reach this afterwards.
    if (m_pScripting)
        m_pScripting->CollectGarbage();
}

void CResourceMgr::AddRegistry(IResourceRegistry* registry, IResourceRegistry::eStage stage)
{
    if (!registry)
        return;
    // Removing first means a registry appears only once; adding it again moves it to its new
    // stage.
    RemoveRegistry(registry);
    // Inserts before the first entry with a higher stage, keeping ascending order. With stages
    // [1,1,2], a new stage-1 entry goes in at index 2.
    auto after = std::find_if(m_Registries.begin(), m_Registries.end(),
                              [stage](const tRegistry& entry) { return entry.m_stage > stage; });
    m_Registries.insert(after, tRegistry{registry, stage});
}

void CResourceMgr::RemoveRegistry(IResourceRegistry* registry)
{
    // Erases every entry for that registry, not only the first.
    m_Registries.erase(std::remove_if(m_Registries.begin(), m_Registries.end(),
                                      [registry](const tRegistry& entry) { return entry.m_pRegistry == registry; }),
                       m_Registries.end());
}

void CResourceMgr::RemoveEverythingOf(CResource* resource)
{
    if (!resource)
        return;
    // A removal may run script code (an element's destruction raises events) that adds or
    // removes registries: walk a copy, skipping registries that are gone by their turn.
    const std::vector<tRegistry> registries = m_Registries;
    for (const tRegistry& entry : registries) {
        const bool present = std::any_of(m_Registries.begin(), m_Registries.end(), [&entry](const tRegistry& live) {
            return live.m_pRegistry == entry.m_pRegistry;
        });
        if (present)
            entry.m_pRegistry->RemoveEverythingOf(resource);
    }
}

void CResourceMgr::EnterResource(CResource* resource)
{
    // Each call into resource code pushes a scope here and must be matched by a LeaveResource for
    // the same resource.
    m_CodeScopes.emplace_back(resource);
}

void CResourceMgr::LeaveResource(CResource* resource)
{
    // Calls nest (each is bracketed by a CResourceCallScope), so the innermost is this one.
    CORVANE_ASSERT(!m_CodeScopes.empty() && m_CodeScopes.back().GetResource() == resource);
    // An empty stack is tolerated and left untouched.
    if (m_CodeScopes.empty())
        return;
    // Taken out before it ends: ending it may run a deferred stop, whose code enters again.
    CResource::CCodeScope ending = std::move(m_CodeScopes.back());
    // The entry is popped before `ending` is destroyed at the end of the function, so code that
    // re-enters while the scope ends sees a consistent stack.
    m_CodeScopes.pop_back();
}

} // namespace Corvane3D
