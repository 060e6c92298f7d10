/*
 * Reads and writes a player's sync record, which is the ped's part and, outside the game with the
 * entity block, the player state, and then hands a vehicle the player drives to the player's
 * syncer. Reading stages everything in locals and applies it, followed by the hand-over, only
 * after the base net object's fields were read as well.
 */
#include "Elements/Player.h"

#include "RovaServerManager.h"

#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"

using namespace Corvane3D;

CServerPlayer::CServerPlayer(CRovaServerManager* manager) : CServerPed(manager)
{
    SetType(ELEMENT_PLAYER);
    SetNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
    if (manager)
        SetReflectedClass(manager->GetElementClasses().player);
}

bool CServerPlayer::ReadPlayerState(CBinaryReader& reader, tPlayerState& state)
{
    // The 48 bytes are read straight into the array, so their count is fixed by its size.
    return reader.ReadUInt16(state.word) && reader.ReadUInt8(state.bytes.data(), state.bytes.size()) &&
           reader.ReadUInt32(state.value) && reader.ReadBoolean(state.switched) && reader.ReadUInt16(state.count);
}

bool CServerPlayer::WritePlayerState(CBinaryWriter& writer) const
{
    return writer.WriteUInt16(m_playerState.word) &&
           writer.WriteUInt8(m_playerState.bytes.data(), m_playerState.bytes.size()) &&
           writer.WriteUInt32(m_playerState.value) && writer.WriteBoolean(m_playerState.switched) &&
           writer.WriteUInt16(m_playerState.count);
}

bool CServerPlayer::ReadSyncPacket(CBinaryReader& reader)
{
    tPedSync sync;
    // Starts from the stored state so that, when the record has no state block, storing it keeps
    // the old one.
    tPlayerState state = m_playerState;
    const bool hasState = GetGameId() != GAME_ID_WITH_ENTITY_BLOCK;
    if (!ReadPedSync(reader, sync) || (hasState && !ReadPlayerState(reader, state)) ||
        !CNetObject::ReadSyncPacket(reader))
        return false;
    ApplyPedSync(sync);
    m_playerState = state;
    // Only reached once the whole record was read and applied, so a short record never moves the
    // vehicle's syncer.
    TakeOverDrivenVehicle();
    return true;
}

bool CServerPlayer::WriteSyncPacket(CBinaryWriter& writer)
{
    if (!WritePedSync(writer))
        return false;
    if (GetGameId() != GAME_ID_WITH_ENTITY_BLOCK && !WritePlayerState(writer))
        return false;
    return CNetObject::WriteSyncPacket(writer);
}

void CServerPlayer::TakeOverDrivenVehicle()
{
    // Whoever syncs the driver syncs the vehicle.
    if (GetVehicleId() == INVALID_NETWORK_ID || GetSeat() != 0 ||
        GetVehicleEnteringState() != VEHICLE_ENTERING_STATE_IN_VEHICLE)
        return;
    CNetObject* vehicle = GetVehicleElement();
    if (!vehicle || vehicle->GetSyncer() == GetSyncer() || vehicle->HasNetFlag(NETOBJECT_FORCED_SYNCER))
        return;
    vehicle->SetSyncer(GetSyncer(), false);
}

bool CServerPlayer::SetPosition(const CVector3D& position)
{
    // The ped's position is stored first, so the message carries the position the server now
    // holds.
    CServerPed::SetPosition(position);
    SendChange(MESSAGE_PLAYER_POSITION, [&](CBinaryWriter& writer) { writer.WriteVector3D(position); });
    return true;
}
