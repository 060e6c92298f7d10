#include "ServerResourceMgr.h"

#include "BaseServer.h"
#include "GameDefines.h"
#include "ServerManager.h"

#include "Multiplayer/MessageIds.h"
#include "Multiplayer/ResourceMessages.h"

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
    if (!resource || !m_pServer)
        return;
    // Only clients that are ready have the list; the others get it whole when they are.
    std::vector<NetPeer> peers;
    CNetMachines& machines = m_pServer->GetMachines();
    for (int32_t index = 0; index < CNetMachines::ConsoleSlot; ++index) {
        const CNetMachine* client = machines.GetMachine(index);
        if (client && client->IsJoined() && !client->IsConsole() && !client->IsDeparting() && client->GetPeer())
            peers.push_back(client->GetPeer());
    }
    if (peers.empty())
        return;
    const bool started = resource->IsStarted();
    Packet packet(started ? MESSAGE_RESOURCE_LIST : MESSAGE_RESOURCE_STATE);
    const bool written = started ? ResourceMessages::WriteResourceStarted(packet, *resource)
                                 : ResourceMessages::WriteResourceStopped(packet, *resource);
    if (written)
        m_pServer->GetSender().SendPacketToPeers(peers, packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

void CServerResourceMgr::SendResourceList(CNetMachine* client)
{
    if (!client)
        return;
    Packet packet(MESSAGE_RESOURCE_LIST);
    if (ResourceMessages::WriteResourceList(packet, GetResources()))
        client->SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

bool CServerResourceMgr::LoadMap(CElementChunk* map, CResource* resource)
{
    CServerManager* manager = m_pServer ? m_pServer->GetManager() : nullptr;
    return !manager || manager->LoadMap(map, resource);
}
