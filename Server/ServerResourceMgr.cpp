#include "ServerResourceMgr.h"

#include "GameDefines.h"

using namespace Corvane3D;

CServerResourceMgr::CServerResourceMgr(Context* context, CBaseServer* server)
    : CResourceMgr(context), m_pServer(server), m_pNetworkHandlers(std::make_unique<CNetworkHandlers>(GetScripting()))
{
    m_pNetworkHandlers->SetCallObserver(this);
    AddRegistry(m_pNetworkHandlers.get(), IResourceRegistry::STAGE_HANDLERS);
    RegisterFunctions(GetScripting());
    DefineServerConstants(*GetDefineHandlers());
    CreateResourceEventTypes();
    SetServerSide(true);
    m_pNetworkHandlers->SetPassSource(true);
    GetKeyBinds()->SetServerMode(true);
}

CServerResourceMgr::~CServerResourceMgr()
{
    // Stopping runs the overrides above, which must not run once this part is gone.
    ClearAllResources();
    // The handlers hold script functions, which must go while their engines still exist; the
    // base manager must not reach the table once it is gone.
    RemoveRegistry(m_pNetworkHandlers.get());
    m_pNetworkHandlers->RemoveAll();
    m_pNetworkHandlers->SetCallObserver(nullptr);
    m_pNetworkHandlers.reset();
}

void CServerResourceMgr::RefreshResourceState(CResource* resource)
{
    (void)resource;
}
