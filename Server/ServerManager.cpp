#include "ServerManager.h"

#include "BaseServer.h"

#include "Engine/CorvaneStream.h"
#include "Engine/NativeBinder.h"
#include "Engine/Scripting.h"
#include "Multiplayer/MessageIds.h"

using namespace Corvane3D;

namespace {

// Message 10 with the name and the arguments after the first two: to one joined client, or to
// every joined client when none is given. False (with an error) when the arguments have no wire
// form; true also when nobody was there to get it.
template <bool Reliable>
bool TriggerNetworkEvent(CNativeState& state, PrivateData<CServerManager> manager, std::string_view name,
                         OrNull<CNetMachine> client)
{
    CArgumentArray arguments(state.GetArgumentCount());
    for (size_t index = 2; index < state.GetArgumentCount(); ++index)
        arguments.Add(state.GetArgument(index));
    Packet packet(MESSAGE_NETWORK_EVENT);
    CBinaryWriter writer(&packet);
    if (!writer.WriteString(name) || !arguments.Write(&packet))
        return state.Error("The arguments of network event %.*s cannot be sent", int(name.size()), name.data());
    const ePacketFlags reliable = Reliable ? PACKET_FLAG_RELIABLE : PACKET_FLAG_NONE;
    if (client) {
        if (client->IsJoined() && !client->IsConsole())
            client->SendPacket(packet, PACKET_PRIORITY_LOW, reliable, 0);
        return true;
    }
    std::vector<NetPeer> peers;
    for (int32_t index = 0; index < int32_t(CNetMachines::SlotCount); ++index) {
        const CNetMachine* joined = manager->GetMachines()->GetMachine(index);
        if (joined && joined->IsJoined() && !joined->IsConsole() && joined->GetPeer())
            peers.push_back(joined->GetPeer());
    }
    if (!peers.empty() && manager->GetTransport())
        manager->GetTransport()->SendPacketToPeers(peers, packet, PACKET_PRIORITY_LOW,
                                                   reliable | PACKET_FLAG_EVERYONE, 0);
    return true;
}

} // namespace

CServerManager::CServerManager(CBaseServer* server)
    : CNetObjectMgr(server->GetScripting(), &server->GetSender(), &server->GetMachines(), true), m_pServer(server)
{
    SetEventHandlers(server->GetEventHandlers());
    server->GetResourceMgr()->AddRegistry(this, IResourceRegistry::STAGE_OBJECTS);
    ReflectedNamespace* global = GetScripting()->GetGlobal();
    global->RegisterFunction("triggerNetworkEvent", "sx*", BindNative<TriggerNetworkEvent<true>>, this);
    global->RegisterFunction("triggerNetworkEventUnreliable", "sx*", BindNative<TriggerNetworkEvent<false>>, this);
}

CServerManager::~CServerManager()
{
    // The resource manager forgets its registries when it goes; one that is still there must not
    // keep this one.
    if (CServerResourceMgr* resources = m_pServer->GetResourceMgr())
        resources->RemoveRegistry(this);
}

void CServerManager::DisconnectMachine(CNetMachine* machine, uint32_t reason)
{
    m_pServer->DisconnectClient(machine, reason);
}
