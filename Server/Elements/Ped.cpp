/*
 * Peds read and write their create record as the entity's fields plus a ped type, and their sync
 * record through tPedSync. ReadPedSync fills it, ApplyPedSync stores it once the common sync
 * fields were read too, and WritePedSync sends the stored state back in the same order. The
 * vehicle id ties the ped to a vehicle: GetVehicleElement resolves it, UpdateSeatReference points
 * the vehicle's seat at the ped, and CanExistForMachine keeps the ped off machines that lack that
 * vehicle. Script-facing setters store fields and tell clients through SendChange.
 */
#include "Elements/Ped.h"

#include "Elements/VehicleSeats.h"
#include "RovaServerManager.h"

#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"
#include "Scripting/EventHandlers.h"

using namespace Corvane3D;

CServerPed::CServerPed(CRovaServerManager* manager) : CServerPhysical(manager)
{
    SetType(ELEMENT_PED);
    if (manager)
        SetReflectedClass(manager->GetElementClasses().ped);
}

bool CServerPed::ReadCreatePacket(CBinaryReader& reader)
{
    tEntityCreate fields;
    int32_t pedType = 0;
    // The ped type is read before anything is stored, so the entity fields are applied only when
    // the whole record was there.
    if (!ReadEntityCreateFields(reader, fields) || !reader.ReadInt32(pedType))
        return false;
    ApplyEntityCreateFields(fields);
    m_pedType = pedType;
    return true;
}

bool CServerPed::WriteCreatePacket(CBinaryWriter& writer)
{
    return CServerEntity::WriteCreatePacket(writer) && writer.WriteInt32(m_pedType);
}

bool CServerPed::ReadPedSync(CBinaryReader& reader, tPedSync& sync) const
{
    if (!reader.ReadInt32(sync.reference) || !reader.ReadVector3D(sync.position) || !reader.ReadVector3D(sync.vector) ||
        !reader.ReadVector3D(sync.velocity) || !reader.ReadSingle(sync.currentHeading) ||
        !reader.ReadSingle(sync.heading) || !reader.ReadSingle(sync.health) || !reader.ReadUInt8(sync.enteringState) ||
        !reader.ReadInt32(sync.vehicleId) || !reader.ReadUInt8(sync.seat) || !reader.ReadUInt16(sync.weapon))
        return false;
    // For this game the record ends with the entity block right after the weapon. hasBlock is set
    // even when the block turns out empty.
    if (GetGameId() == GAME_ID_WITH_ENTITY_BLOCK) {
        sync.hasBlock = true;
        return sync.block.Read(reader);
    }
    uint8_t flag = 0;
    if (!reader.ReadUInt16(sync.ammunition) || !reader.ReadUInt16(sync.clipAmmunition) ||
        !reader.ReadUInt8(sync.weaponState) || !reader.ReadSingle(sync.armour) || !reader.ReadUInt8(sync.pedByte) ||
        !reader.ReadUInt8(flag))
        return false;
    // Example: flag 0 reads nothing more and keeps the ped's stored block; any non-zero flag reads
    // a block.
    sync.hasBlock = flag != 0;
    return !sync.hasBlock || sync.block.Read(reader);
}

void CServerPed::ApplyPedSync(const tPedSync& sync)
{
    SetPedSyncFields(sync.reference, sync.vector);
    // A ped's orientation is its current heading alone: whatever the matrix held is replaced.
    CMatrix4x4 matrix;
    matrix.SetRotateZ(sync.currentHeading);
    matrix.SetTranslation(sync.position);
    SetMatrix(matrix);
    SetVelocity(sync.velocity);
    m_currentHeading = sync.currentHeading;
    m_heading = sync.heading;
    m_health = sync.health;
    m_vehicleEnteringState = sync.enteringState;
    m_vehicleId = sync.vehicleId;
    m_seat = sync.seat;
    m_weapon = sync.weapon;
    // The entity-block game leaves ammunition, clip ammunition, weapon state, armour, ped byte and
    // the ped block as they were.
    if (GetGameId() == GAME_ID_WITH_ENTITY_BLOCK) {
        GetEntityBlockForUpdate() = sync.block;
    } else {
        m_ammunition = sync.ammunition;
        m_clipAmmunition = sync.clipAmmunition;
        m_weaponState = sync.weaponState;
        m_armour = sync.armour;
        m_pedByte = sync.pedByte;
        // Without the flag the stored block stays and goes on being relayed.
        if (sync.hasBlock)
            m_pedBlock = sync.block;
    }
    // Runs last so it sees the vehicle id and seat just stored. An unregistered ped takes its seat
    // later in OnCreated.
    UpdateSeatReference();
}

bool CServerPed::WritePedSync(CBinaryWriter& writer) const
{
    CVector3D position;
    GetPosition(position);
    if (!writer.WriteInt32(GetPedSyncReference()) || !writer.WriteVector3D(position) ||
        !writer.WriteVector3D(GetPedSyncVector()) || !writer.WriteVector3D(GetVelocity()) ||
        !writer.WriteSingle(m_currentHeading) || !writer.WriteSingle(m_heading) || !writer.WriteSingle(m_health) ||
        !writer.WriteUInt8(m_vehicleEnteringState) || !writer.WriteInt32(m_vehicleId) || !writer.WriteUInt8(m_seat) ||
        !writer.WriteUInt16(m_weapon))
        return false;
    if (GetGameId() == GAME_ID_WITH_ENTITY_BLOCK)
        return GetEntityBlock().Write(writer);
    if (!writer.WriteUInt16(m_ammunition) || !writer.WriteUInt16(m_clipAmmunition) ||
        !writer.WriteUInt8(m_weaponState) || !writer.WriteSingle(m_armour) || !writer.WriteUInt8(m_pedByte))
        return false;
    // A zero or oversized block goes out as flag 0, so the flag and the block that follows always
    // agree.
    if (!m_pedBlock.HoldsBytes())
        return writer.WriteUInt8(0);
    return writer.WriteUInt8(1) && m_pedBlock.Write(writer);
}

bool CServerPed::ReadSyncPacket(CBinaryReader& reader)
{
    tPedSync sync;
    if (!ReadPedSync(reader, sync) || !CNetObject::ReadSyncPacket(reader))
        return false;
    ApplyPedSync(sync);
    return true;
}

bool CServerPed::WriteSyncPacket(CBinaryWriter& writer)
{
    return WritePedSync(writer) && CNetObject::WriteSyncPacket(writer);
}

CNetObject* CServerPed::GetVehicleElement() const
{
    if (m_vehicleId == INVALID_NETWORK_ID || !GetManager())
        return nullptr;
    CNetObject* element = GetManager()->GetElement(m_vehicleId);
    // A vehicle id naming the ped itself (or anything that is no vehicle) names no vehicle: the
    // ped would otherwise wait for itself to be created before it could be created.
    if (!element || element == this || !element->IsType(ELEMENT_VEHICLE))
        return nullptr;
    return element;
}

void CServerPed::UpdateSeatReference()
{
    if (m_seat > HighestSeat || !IsRegistered())
        return;
    // The cast gives null both when no vehicle is named and when the vehicle has no IVehicleSeats.
    // The seat is written only when it does not already name this ped.
    auto* seats = dynamic_cast<IVehicleSeats*>(GetVehicleElement());
    if (seats && seats->GetOccupantReference(m_seat) != this)
        seats->SetOccupantReference(m_seat, this);
}

void CServerPed::OnCreated()
{
    // The base runs first; the seat follows because UpdateSeatReference does nothing for a ped
    // that is not yet registered.
    CServerPhysical::OnCreated();
    UpdateSeatReference();
}

bool CServerPed::CanExistForMachine(const CNetMachine* machine) const
{
    // Example: a ped in a vehicle that machine A lacks is not created for A, and the base rule is
    // not consulted.
    if (const CNetObject* vehicle = GetVehicleElement())
        return vehicle->IsCreatedFor(machine);
    return CNetObject::CanExistForMachine(machine);
}

void CServerPed::SetHeading(float heading)
{
    CServerEntity::SetHeading(heading);
    // Both heading fields follow because GetHeading answers m_heading, not the matrix.
    m_currentHeading = heading;
    m_heading = heading;
}

float CServerPed::GetHeading() const
{
    return m_heading;
}

void CServerPed::SetVehicleEnteringState(CNetObject* vehicle, uint8_t seat, uint8_t state)
{
    m_vehicleEnteringState = state;
    if (vehicle) {
        m_vehicleId = vehicle->GetId();
        m_seat = seat;
        // The seat is the ped's at once, not only after its syncer's next record.
        UpdateSeatReference();
        if (CNetMachine* syncer = GetSyncer(); syncer && GetManager())
            GetManager()->CreateObjectsAsNeeded(syncer, ELEMENT_VEHICLE);
    } else {
        // The seat stays as it was, but GetSeatInVehicle now answers -1 because the id is invalid.
        m_vehicleId = INVALID_NETWORK_ID;
    }
    SendChange(MESSAGE_PED_VEHICLE_STATE, [&](CBinaryWriter& writer) {
        // The message carries the `seat` argument even without a vehicle, though the stored seat
        // was left unchanged.
        writer.WriteInt32(vehicle ? vehicle->GetId() : INVALID_NETWORK_ID);
        writer.WriteUInt8(seat);
        writer.WriteUInt8(state);
    });
}

void CServerPed::WarpIntoVehicle(CNetObject* vehicle, uint8_t seat)
{
    if (vehicle)
        SetVehicleEnteringState(vehicle, seat, VEHICLE_ENTERING_STATE_IN_VEHICLE);
    else
        SetVehicleEnteringState(nullptr, 0, VEHICLE_ENTERING_STATE_NONE);
}

void CServerPed::GiveWeapon(int32_t weapon, int32_t ammunition, bool makeCurrent)
{
    if (makeCurrent) {
        // Example: weapon 70000 is stored as 70000 - 65536 = 4464, while the message still sends
        // the full Int32 values.
        m_weapon = uint16_t(weapon);
        m_ammunition = uint16_t(ammunition);
    }
    SendChange(MESSAGE_GIVE_WEAPON, [&](CBinaryWriter& writer) {
        writer.WriteInt32(weapon);
        writer.WriteInt32(ammunition);
        writer.WriteUInt8(makeCurrent ? 1 : 0);
    });
}

void CServerPed::OnSpawned()
{
    EventHandlers::CEventHandlers* events = GetManager() ? GetManager()->GetEventHandlers() : nullptr;
    EventHandlers::CEventType* type = events ? events->GetEventType("OnPedSpawn") : nullptr;
    if (!type)
        return;
    // The strong reference keeps the event type held while its handlers run.
    Strong<EventHandlers::CEventType> held(type);
    CArgumentArray arguments;
    arguments.AddObject(this);
    held->Trigger(arguments);
}

CNetObject* CServerPed::GetVehicle() const
{
    // States 1, 2 and 4 give null even when the vehicle id names a vehicle.
    return m_vehicleEnteringState == VEHICLE_ENTERING_STATE_IN_VEHICLE ? GetVehicleElement() : nullptr;
}

int32_t CServerPed::GetSeatInVehicle() const
{
    // Unlike GetVehicle, this does not check that the id names an existing vehicle.
    const bool inVehicle =
        m_vehicleId != INVALID_NETWORK_ID && m_vehicleEnteringState == VEHICLE_ENTERING_STATE_IN_VEHICLE;
    return inVehicle ? int32_t(m_seat) : -1;
}

bool CServerPed::IsEnteringVehicle() const
{
    return m_vehicleEnteringState == VEHICLE_ENTERING_STATE_ENTERING ||
           m_vehicleEnteringState == VEHICLE_ENTERING_STATE_ENTERING_SEAT;
}

bool CServerPed::IsExitingVehicle() const
{
    return m_vehicleEnteringState == VEHICLE_ENTERING_STATE_EXITING;
}
