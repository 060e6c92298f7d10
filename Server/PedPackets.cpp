// What a client reports about the peds and pickups it syncs: deaths (107), falls, jumps and
// crouches (123 to 126), the game's ped actions that only other clients understand (128, 144 to
// 148) and collected pickups (132). Only the element's syncer speaks for it; the server raises
// the script events and relays the actions to every other client.

#include "RovaServer.h"

#include "ElementLookup.h"
#include "Elements/Ped.h"
#include "ServerManager.h"

#include "Engine/CorvaneArguments.h"
#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"

#include <array>

using namespace Corvane3D;

namespace {

// A ped action: Int32 ped id, then `fieldBytes` bytes that the server relays as they came. Only
// the fall's fields mean something here (Int32 A, Int32 B, Int8 C, the event's numbers).
struct tPedAction {
    uint32_t id;
    size_t fieldBytes;
    // Raised with the ped (and the fall's numbers) before the relay; null for none.
    const char* event;
};

constexpr size_t MaxPedActionFields = 9;

constexpr tPedAction g_PedActions[] = {
    {MESSAGE_PED_FALL, 9, "OnPedFall"},
    {MESSAGE_PED_JUMP, 0, "OnPedJump"},
    {MESSAGE_PED_CROUCH, 0, "OnPedCrouch"},
    {MESSAGE_PED_UNCROUCH, 0, "OnPedUncrouch"},
    // UInt8 A, Int32 B, Int32 C.
    {MESSAGE_PED_RELAY_128, 9, nullptr},
    {MESSAGE_PED_RELAY_144, 1, nullptr},
    {MESSAGE_PED_RELAY_145, 1, nullptr},
    // Four UInt8.
    {MESSAGE_PED_RELAY_146, 4, nullptr},
    {MESSAGE_PED_RELAY_148, 0, nullptr},
};

// The numbers of a fall as the event passes them: A, B and C, C signed.
void AddFallNumbers(CArgumentArray& arguments, const uint8_t* fields)
{
    CMemoryStream stream(fields, 9);
    CBinaryReader reader(&stream);
    int32_t a = 0;
    int32_t b = 0;
    int8_t c = 0;
    reader.ReadInt32(a);
    reader.ReadInt32(b);
    reader.ReadInt8(c);
    arguments.AddNumber(a);
    arguments.AddNumber(b);
    arguments.AddNumber(int32_t(c));
}

void HandlePedAction(CRovaServer& server, const tPedAction& action, CNetMachine* sender, CBinaryReader& body)
{
    int32_t pedId = INVALID_NETWORK_ID;
    std::array<uint8_t, MaxPedActionFields> fields{};
    if (!body.ReadInt32(pedId) || !body.Read(fields.data(), action.fieldBytes))
        return;
    CServerManager* manager = server.GetManager();
    CNetObject* found = FindElementSyncedBy(manager, pedId, ELEMENT_PED, sender);
    if (!found)
        return;
    Strong<CNetObject> ped(found);
    Strong<CNetMachine> heldSender(sender);
    if (action.event) {
        CArgumentArray arguments;
        arguments.AddObject(ped);
        if (action.id == MESSAGE_PED_FALL)
            AddFallNumbers(arguments, fields.data());
        server.TriggerEvent(action.event, arguments);
        // A handler may have removed the ped: nobody is told about an element that is gone.
        if (!ped->IsRegistered() || ped->IsDeleting())
            return;
    }
    Packet packet(action.id);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(pedId);
    writer.Write(fields.data(), action.fieldBytes);
    manager->SendPacketExcluding(packet, sender);
}

// 147: UInt8 kind, Int32 ped id; kind 1: Single t; kind 2: two 12-byte vectors, then Single t.
// Only a t in (0, 2] is relayed; NaN is not.
void HandlePedRelay147(CRovaServer& server, CNetMachine* sender, CBinaryReader& body)
{
    constexpr size_t VectorBytes = 24;
    uint8_t kind = 0;
    int32_t pedId = INVALID_NETWORK_ID;
    std::array<uint8_t, VectorBytes> vectors{};
    float t = 0.0f;
    if (!body.ReadUInt8(kind) || !body.ReadInt32(pedId) || (kind != 1 && kind != 2))
        return;
    const size_t vectorBytes = kind == 2 ? VectorBytes : 0;
    if (!body.Read(vectors.data(), vectorBytes) || !body.ReadSingle(t))
        return;
    if (!(t > 0.0f && t <= 2.0f))
        return;
    CServerManager* manager = server.GetManager();
    if (!FindElementSyncedBy(manager, pedId, ELEMENT_PED, sender))
        return;
    Packet packet(MESSAGE_PED_RELAY_147);
    CBinaryWriter writer(&packet);
    writer.WriteUInt8(kind);
    writer.WriteInt32(pedId);
    writer.Write(vectors.data(), vectorBytes);
    writer.WriteSingle(t);
    manager->SendPacketExcluding(packet, sender);
}

// 107: Int32 ped id, Int32 killer id, UInt8 and UInt8 details. Only the ped's syncer can report
// its death; nothing is relayed.
void HandlePedWasted(CRovaServer& server, CNetMachine* sender, CBinaryReader& body)
{
    int32_t pedId = INVALID_NETWORK_ID;
    int32_t killerId = INVALID_NETWORK_ID;
    uint8_t first = 0;
    uint8_t second = 0;
    if (!body.ReadInt32(pedId) || !body.ReadInt32(killerId) || !body.ReadUInt8(first) || !body.ReadUInt8(second))
        return;
    CServerManager* manager = server.GetManager();
    auto* ped = dynamic_cast<CServerPed*>(FindElementSyncedBy(manager, pedId, ELEMENT_PED, sender));
    if (!ped)
        return;
    ped->SetDead(true);
    CArgumentArray arguments;
    arguments.AddObject(ped);
    if (CNetObject* killer = FindLiveElement(manager, killerId))
        arguments.AddObject(killer);
    else
        arguments.AddNull();
    arguments.AddNumber(int32_t(first));
    arguments.AddNumber(int32_t(second));
    arguments.AddObject(sender);
    server.TriggerEvent("OnPedWasted", arguments);
}

// 132: Int32 pickup id, Int32 ped id: a pickup the sender syncs, collected by a ped.
void HandlePickupCollected(CRovaServer& server, CNetMachine* sender, CBinaryReader& body)
{
    int32_t pickupId = INVALID_NETWORK_ID;
    int32_t pedId = INVALID_NETWORK_ID;
    if (!body.ReadInt32(pickupId) || !body.ReadInt32(pedId))
        return;
    CServerManager* manager = server.GetManager();
    CNetObject* pickup = FindElementSyncedBy(manager, pickupId, ELEMENT_PICKUP, sender);
    CNetObject* ped = FindLiveElement(manager, pedId, ELEMENT_PED);
    if (!pickup || !ped)
        return;
    CArgumentArray arguments;
    arguments.AddObject(pickup);
    arguments.AddObject(ped);
    server.TriggerEvent("OnPickupCollected", arguments);
}

} // namespace

void CRovaServer::RegisterPedMessageHandlers()
{
    CNetMessageTable& table = GetMessageHandlers();
    for (const tPedAction& action : g_PedActions) {
        table.Register(action.id, eMessageGate::ANTICHEAT_PASSED,
                       [this, &action](const tNetMessage& message, CBinaryReader& body) {
                           HandlePedAction(*this, action, message.client, body);
                       });
    }
    table.Register(MESSAGE_PED_RELAY_147, eMessageGate::ANTICHEAT_PASSED,
                   [this](const tNetMessage& message, CBinaryReader& body) {
                       HandlePedRelay147(*this, message.client, body);
                   });
    table.Register(MESSAGE_PED_WASTED, eMessageGate::ANTICHEAT_PASSED,
                   [this](const tNetMessage& message, CBinaryReader& body) {
                       HandlePedWasted(*this, message.client, body);
                   });
    table.Register(MESSAGE_PICKUP_COLLECTED, eMessageGate::ANTICHEAT_PASSED,
                   [this](const tNetMessage& message, CBinaryReader& body) {
                       HandlePickupCollected(*this, message.client, body);
                   });
}
