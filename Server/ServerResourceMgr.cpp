#include "ServerResourceMgr.h"

#include "BaseServer.h"
#include "GameDefines.h"

using namespace Corvane3D;

CServerResourceMgr::CServerResourceMgr(Context* context, CBaseServer* server)
    : CResourceMgr(context), m_pServer(server), m_elementRegistry(server)
{
    AddRegistry(&m_elementRegistry, IResourceRegistry::STAGE_OBJECTS);
    RegisterFunctions(GetScripting());
    DefineServerConstants(*GetDefineHandlers());
    CreateResourceEventTypes();
    SetServerSide(true);
}

CServerResourceMgr::~CServerResourceMgr()
{
    // Stopping runs the overrides above, which must not run once this part is gone.
    ClearAllResources();
    RemoveRegistry(&m_elementRegistry);
}

void CServerResourceMgr::RefreshResourceState(CResource* resource)
{
    (void)resource;
}

size_t CServerResourceMgr::CElementRegistry::RemoveEverythingOf(CResource* resource)
{
    CServerManager* manager = m_pServer->GetManager();
    return manager ? manager->DestroyElementsOf(resource) : 0;
}
