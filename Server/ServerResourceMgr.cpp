#include "ServerResourceMgr.h"

#include "BaseServer.h"
#include "GameDefines.h"

#include "Multiplayer/MessageIds.h"
#include "Multiplayer/ResourceMessages.h"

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
