/*
 * Console commands that start, stop, restart and stop all resources, rescan the resources folder
 * and dump documentation, each handler working through the resource manager it was built with. The
 * single-resource handlers resolve their argument with FindNamed and act only when the resource's
 * state allows it. They log one success or failure line and then ask the manager to collect script
 * garbage. Start and restart run inside a CReloadMetaForCall scope, which turns on meta reloading
 * for folder resources only for the length of that call. RegisterResourceCommands binds each
 * handler to its command word in the manager's command table.
 */
#include "Scripting/ResourceCommands.h"

#include "Scripting/ResourceMgr.h"

namespace Corvane3D {

namespace {

// The resource named by the arguments, or null after answering why there is none.
CResource* FindNamed(CResourceMgr* manager, const char* arguments, Logger* logger)
{
    // A null or empty argument string is treated the same way, so a bare "start" logs "No resource
    // specified!" and never reaches the lookup.
    if (!arguments || !*arguments) {
        logger->LogFormatted(LOG_ERROR, "No resource specified!");
        return nullptr;
    }
    // The manager looks the name up by its hashed key, so the spelling accepted here is whatever
    // the manager's key function accepts.
    CResource* resource = manager->FindResourceByName(arguments);
    if (!resource)
        logger->LogFormatted(LOG_ERROR, "Unable to find the resource %s!", arguments);
    return resource;
}

// A console start or restart of a folder resource reads its meta file again first.
class CReloadMetaForCall {
public:
    // The flag is saved before any change and restored unconditionally, so an archive resource,
    // whose flag is never touched, gets back exactly the value it had.
    explicit CReloadMetaForCall(CResource* resource)
        : m_pResource(resource), m_bOld(resource->GetReloadMeta())
    {
        if (!resource->IsArchive())
            resource->SetReloadMeta(true);
    }
    // The handlers wrap this object in inner braces, so the old flag is back in place before the
    // result is logged and before garbage is collected.
    ~CReloadMetaForCall() { m_pResource->SetReloadMeta(m_bOld); }
    CReloadMetaForCall(const CReloadMetaForCall&) = delete;
    CReloadMetaForCall& operator=(const CReloadMetaForCall&) = delete;

private:
    // Kept as a Strong reference, not a raw pointer, because the destructor still calls into the
    // resource after Start or Restart has returned.
    Strong<CResource> m_pResource;
    bool m_bOld;
};

// A stop that waits for the resource's code leaves garbage to collect once it is done.
void CollectWhenDone(CResource* resource)
{
    // With no pending action, the manager's CollectGarbage at the end of the handler is the only
    // collection.
    if (resource->HasPendingAction())
        resource->CollectGarbageWhenPendingDone();
}

} // namespace

void CStartResourceCommandHandler::Execute(const char*, const char* arguments, CNetMachine*, Logger* logger)
{
    // Held strongly for the whole handler, so the name logged after Start, Stop or Restart is read
    // from an object this handler still references.
    Strong<CResource> resource = FindNamed(m_pResourceMgr, arguments, logger);
    if (!resource)
        return;
    bool started = false;
    // A resource that is already started or still starting is never started again, and the handler
    // reports "Failed to start".
    if (!resource->IsStarted() && !resource->IsStarting()) {
        {
            CReloadMetaForCall reload(resource);
            started = resource->Start();
        }
    }
    if (started)
        logger->LogFormatted(LOG_INFO, "Started resource %s", resource->GetName().c_str());
    else
        logger->LogFormatted(LOG_ERROR, "Failed to start resource %s", resource->GetName().c_str());
    m_pResourceMgr->CollectGarbage();
}

void CStopResourceCommandHandler::Execute(const char*, const char* arguments, CNetMachine*, Logger* logger)
{
    Strong<CResource> resource = FindNamed(m_pResourceMgr, arguments, logger);
    if (!resource)
        return;
    bool stopped = false;
    // Stopping a resource that is not started counts as a failure and is logged as one.
    if (resource->IsStarted()) {
        stopped = resource->Stop(false, false);
        CollectWhenDone(resource);
    }
    if (stopped)
        logger->LogFormatted(LOG_INFO, "Stopped resource %s", resource->GetName().c_str());
    else
        logger->LogFormatted(LOG_ERROR, "Failed to stop resource %s", resource->GetName().c_str());
    m_pResourceMgr->CollectGarbage();
}

void CRestartResourceCommandHandler::Execute(const char*, const char* arguments, CNetMachine*, Logger* logger)
{
    Strong<CResource> resource = FindNamed(m_pResourceMgr, arguments, logger);
    if (!resource)
        return;
    bool restarted = false;
    // Only a running resource is restarted; a stopped one is reported as failed rather than being
    // started.
    if (resource->IsStarted()) {
        {
            CReloadMetaForCall reload(resource);
            restarted = resource->Restart();
        }
        CollectWhenDone(resource);
    }
    if (restarted)
        logger->LogFormatted(LOG_INFO, "Restarted resource %s", resource->GetName().c_str());
    else
        logger->LogFormatted(LOG_ERROR, "Failed to restart resource %s", resource->GetName().c_str());
    m_pResourceMgr->CollectGarbage();
}

void CStopAllResourcesCommandHandler::Execute(const char*, const char*, CNetMachine*, Logger* logger)
{
    int stopped = 0;
    // GetResources returns a snapshot vector, so stopping resources here cannot disturb the
    // manager's map while it is being walked. Only stops that return true are counted.
    for (const Strong<CResource>& resource : m_pResourceMgr->GetResources()) {
        if (resource->IsStarted() && resource->Stop(false, true))
            ++stopped;
    }
    logger->LogFormatted(LOG_INFO, "Stopped %d resources", stopped);
    m_pResourceMgr->CollectGarbage();
}

void CRefreshResourcesCommandHandler::Execute(const char*, const char*, CNetMachine*, Logger*)
{
    // Verbose, so every resource found for the first time and every one removed is logged by the
    // manager.
    m_pResourceMgr->RefreshResources(true);
}

void CDumpDocumentationCommandHandler::Execute(const char*, const char*, CNetMachine*, Logger* logger)
{
    // A failed dump logs nothing.
    if (m_pResourceMgr->DumpDocumentation())
        logger->LogFormatted(LOG_INFO, "Documentation dumped");
}

void RegisterResourceCommands(CResourceMgr* manager)
{
    // Each command word is paired with a new handler that shares this manager.
    CCommandHandlers* commands = manager->GetCommandHandlers();
    commands->AddCommandHandler(MakeStrong<CStartResourceCommandHandler>(manager), "start");
    commands->AddCommandHandler(MakeStrong<CStopResourceCommandHandler>(manager), "stop");
    commands->AddCommandHandler(MakeStrong<CStopAllResourcesCommandHandler>(manager), "stopall");
    commands->AddCommandHandler(MakeStrong<CRestartResourceCommandHandler>(manager), "restart");
    commands->AddCommandHandler(MakeStrong<CRefreshResourcesCommandHandler>(manager), "refresh");
    commands->AddCommandHandler(MakeStrong<CDumpDocumentationCommandHandler>(manager), "dumpdoc");
}

} // namespace Corvane3D
