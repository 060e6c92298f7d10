#include "ServerResourceMgr.h"

#include "BaseServer.h"
#include "GameDefines.h"
#include "ServerManager.h"

using namespace Corvane3D;

CServerResourceMgr::CServerResourceMgr(Context* context, CBaseServer* server) : CResourceMgr(context), m_pServer(server)
{
    RegisterFunctions(GetScripting());
    DefineServerConstants(*GetDefineHandlers());
    CreateResourceEventTypes();
    SetServerSide(true);
}

CServerResourceMgr::~CServerResourceMgr()
{
    // Stopping runs the overrides above, which must not run once this part is gone.
    ClearAllResources();
}

void CServerResourceMgr::RefreshResourceState(CResource* resource)
{
    (void)resource;
}

bool CServerResourceMgr::LoadMap(CElementChunk* map, CResource* resource)
{
    CServerManager* manager = m_pServer ? m_pServer->GetManager() : nullptr;
    return !manager || manager->LoadMap(map, resource);
}
