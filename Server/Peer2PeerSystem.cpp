#include "Peer2PeerSystem.h"

#include "RovaServer.h"
#include "RovaServerManager.h"

#include "Elements/Entity.h"

#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"
#include "Multiplayer/NetMessageTable.h"
#include "Network/Packet.h"

#include <cmath>

using namespace Corvane3D;

namespace {

// The local-entity kinds of vehicles that are refused when they would appear on top of an entity.
bool IsKindCheckedForRoom(uint8_t kind)
{
    return kind == 1 || kind == 3;
}

} // namespace

CPeer2PeerSystem::CPeer2PeerSystem(CRovaServerManager& manager) : m_manager(manager) {}

void CPeer2PeerSystem::ProcessPacket(const tNetMessage& message, CBinaryReader& body)
{
    if (message.id != MESSAGE_ADOPT_VEHICLE && message.id != MESSAGE_ADOPT_PED)
        return;
    CRovaServer* server = m_manager.GetGameServer();
    if (!server || !server->GetSettings().m_syncLocalEntities || !message.client || message.client->IsConsole())
        return;
    Adopt(message.client, message.id == MESSAGE_ADOPT_VEHICLE ? ELEMENT_VEHICLE : ELEMENT_PED, body);
}

void CPeer2PeerSystem::Adopt(CNetMachine* client, int32_t type, CBinaryReader& body)
{
    int32_t localId = 0;
    uint64_t tag = 0;
    if (!body.ReadInt32(localId) || !body.ReadUInt64(tag))
        return;
    Strong<CNetObject> element = m_manager.Create(type);
    auto* entity = dynamic_cast<CServerEntity*>(element.Get());
    if (entity)
        entity->SetLocalId(localId);
    if (!entity || !BuildAndRegister(*entity, type, body)) {
        SendResult(client, type, localId, tag, INVALID_NETWORK_ID);
        return;
    }
    SendResult(client, type, localId, tag, element->GetId());
    // The sender already has the entity: it must never be sent a create record of its own.
    const int32_t index = client->GetIndex();
    element->SetCreatedFor(index, true);
    if (element->GetOwnerIndex() == -1 || element->GetOwnerIndex() > index)
        element->SetOwnerIndex(index);
    element->SetSyncer(client, false);
}

bool CPeer2PeerSystem::BuildAndRegister(CServerEntity& element, int32_t type, CBinaryReader& body)
{
    // The element is read while detached: its records change nothing outside it (no name table
    // entry, no parent link, no seat reference) until registration succeeds.
    if (!element.ReadCreatePacket(body) || !element.ReadSyncPacket(body))
        return false;
    // Whatever syncer the record named, the sender syncs what it made. The flags are set after
    // the syncer is cleared, since clearing a transient element's syncer drops
    // alwaysExistForSyncer.
    element.SetSyncer(nullptr, false);
    element.SetNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
    element.SetNetFlag(NETOBJECT_TRANSIENT, true);
    if (type == ELEMENT_VEHICLE && IsKindCheckedForRoom(element.GetLocalEntityKind())) {
        // A position that is no point (NaN, infinite) is at no distance from anything, so the
        // test could never refuse it.
        CVector3D position;
        if (!element.GetPosition(position) || !std::isfinite(position.x) || !std::isfinite(position.y) ||
            !std::isfinite(position.z) || m_manager.IsAnythingBlocking(position))
            return false;
    }
    return m_manager.RegisterNetObject(&element);
}

void CPeer2PeerSystem::SendResult(CNetMachine* client, int32_t type, int32_t localId, uint64_t tag, int32_t id)
{
    Packet packet(MESSAGE_ADOPTION_RESULT);
    CBinaryWriter writer(&packet);
    if (writer.WriteInt32(type) && writer.WriteInt32(localId) && writer.WriteUInt64(tag) && writer.WriteInt32(id))
        client->SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}
