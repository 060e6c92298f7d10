// The vehicle messages that a client reports for the peds and vehicles it syncs: entering and
// leaving (106), the engine (120) and the vehicle switch (121).

#include "RovaServer.h"
#include "RovaServerManager.h"

#include "ElementLookup.h"

#include "Elements/Ped.h"
#include "Elements/Vehicle.h"

#include "Engine/CorvaneArguments.h"
#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"
#include "Network/Packet.h"

using namespace Corvane3D;

namespace {

// What a client may say in message 106.
enum eVehicleEntryAction : uint8_t {
    VEHICLE_ENTRY_EXIT = 1,
    VEHICLE_ENTRY_ENTER = 2,
    // Entering without the game's usual approach; scripts see 0 as the event's third argument.
    VEHICLE_ENTRY_ENTER_DIRECT = 3,
};

// The element of that type that the sender syncs, as T; null otherwise.
template <typename T>
T* SyncedBy(CNetObjectMgr* manager, int32_t id, int32_t type, const CNetMachine* sender)
{
    return dynamic_cast<T*>(FindElementSyncedBy(manager, id, type, sender));
}

} // namespace

void CRovaServer::RegisterVehicleMessageHandlers()
{
    CNetMessageTable& table = GetMessageHandlers();
    table.Register(MESSAGE_VEHICLE_ENTRY, eMessageGate::ANTICHEAT_PASSED,
                   [this](const tNetMessage& message, CBinaryReader& body) { HandleVehicleEntry(message.client, body); });
    table.Register(MESSAGE_VEHICLE_ENGINE, eMessageGate::ANTICHEAT_PASSED,
                   [this](const tNetMessage& message, CBinaryReader& body) { HandleVehicleEngine(message.client, body); });
    table.Register(MESSAGE_VEHICLE_SWITCH, eMessageGate::ANTICHEAT_PASSED,
                   [this](const tNetMessage& message, CBinaryReader& body) { HandleVehicleSwitch(message.client, body); });
}

void CRovaServer::HandleVehicleEntry(CNetMachine* client, CBinaryReader& body)
{
    int32_t pedId = INVALID_NETWORK_ID;
    uint8_t action = 0;
    if (!body.ReadInt32(pedId) || !body.ReadUInt8(action))
        return;
    CNetObjectMgr* manager = GetManager();
    Strong<CServerPed> ped(SyncedBy<CServerPed>(manager, pedId, ELEMENT_PED, client));
    if (!ped)
        return;
    Packet relay(MESSAGE_VEHICLE_ENTRY);
    CBinaryWriter writer(&relay);
    writer.WriteInt32(pedId);
    writer.WriteUInt8(action);
    bool prevented = false;
    if (action == VEHICLE_ENTRY_EXIT) {
        if (ped->GetVehicleId() == INVALID_NETWORK_ID)
            return;
        CArgumentArray arguments;
        arguments.AddObject(ped);
        arguments.AddObject(manager->GetElement(ped->GetVehicleId()));
        TriggerCancellableEvent("OnPedExitVehicle", arguments, prevented);
    } else if (action == VEHICLE_ENTRY_ENTER || action == VEHICLE_ENTRY_ENTER_DIRECT) {
        int32_t vehicleId = INVALID_NETWORK_ID;
        if (!body.ReadInt32(vehicleId))
            return;
        Strong<CServerVehicle> vehicle(dynamic_cast<CServerVehicle*>(FindLiveElement(manager, vehicleId, ELEMENT_VEHICLE)));
        if (!vehicle)
            return;
        CArgumentArray arguments;
        arguments.AddObject(ped);
        arguments.AddObject(vehicle);
        arguments.AddNumber(action == VEHICLE_ENTRY_ENTER ? 1 : 0);
        TriggerCancellableEvent("OnPedEnterVehicle", arguments, prevented);
        // A handler may have destroyed either; the syncer of a ped that is gone is nobody's.
        if (prevented || !ped->IsRegistered() || !vehicle->IsRegistered())
            return;
        // Whoever syncs the ped drives the vehicle, unless a script has fixed its syncer.
        if (!vehicle->HasNetFlag(NETOBJECT_FORCED_SYNCER))
            vehicle->SetSyncer(ped->GetSyncer(), false);
        writer.WriteInt32(vehicleId);
    } else {
        return;
    }
    if (prevented || !ped->IsRegistered())
        return;
    manager->SendObjectRelatedPacket(relay, ped);
}

void CRovaServer::HandleVehicleEngine(CNetMachine* client, CBinaryReader& body)
{
    int32_t vehicleId = INVALID_NETWORK_ID;
    uint8_t on = 0;
    if (!body.ReadInt32(vehicleId) || !body.ReadUInt8(on))
        return;
    if (CServerVehicle* vehicle = SyncedBy<CServerVehicle>(GetManager(), vehicleId, ELEMENT_VEHICLE, client))
        vehicle->SetEngine(on != 0);
}

void CRovaServer::HandleVehicleSwitch(CNetMachine* client, CBinaryReader& body)
{
    int32_t vehicleId = INVALID_NETWORK_ID;
    uint8_t value = 0;
    if (!body.ReadInt32(vehicleId) || !body.ReadUInt8(value))
        return;
    CServerVehicle* vehicle = SyncedBy<CServerVehicle>(GetManager(), vehicleId, ELEMENT_VEHICLE, client);
    const uint8_t switched = value != 0 ? 1 : 0;
    if (!vehicle || vehicle->GetVehicleSwitch() == switched)
        return;
    vehicle->SetVehicleSwitch(switched);
    Packet relay(MESSAGE_VEHICLE_SWITCH);
    CBinaryWriter writer(&relay);
    writer.WriteInt32(vehicleId);
    writer.WriteUInt8(switched);
    GetManager()->SendObjectRelatedPacket(relay, vehicle);
}
