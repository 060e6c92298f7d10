/*
 * Reads and writes a train's create and sync records. The create record is the vehicle's followed
 * by the flag byte and the track. The sync record starts with the flag byte and then takes one of
 * two shapes: the physical's fields when derailed, or a track position and speed. Both shapes end
 * with the base net object's fields.
 */
#include "Elements/Train.h"

#include "RovaServerManager.h"

#include "Engine/CorvaneStream.h"

using namespace Corvane3D;

CServerTrain::CServerTrain(CRovaServerManager* manager) : CServerVehicle(manager)
{
    SetType(ELEMENT_TRAIN);
    SetNetFlag(NETOBJECT_DISTANCE_STREAMING, false);
    SetNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
    if (manager)
        SetReflectedClass(manager->GetElementClasses().train);
}

uint8_t CServerTrain::GetFlagByte() const
{
    // With the defaults, headlights and taillights on and the other two off, the byte is 4 | 8 =
    // 12.
    return uint8_t((m_trainFlag ? FlagTrain : 0) | (m_derailed ? FlagDerailed : 0) |
                   (m_headlights ? FlagHeadlights : 0) | (m_taillights ? FlagTaillights : 0));
}

bool CServerTrain::ReadCreatePacket(CBinaryReader& reader)
{
    tVehicleCreate fields;
    uint8_t flags = 0;
    uint8_t track = 0;
    // The vehicle's own fields are read first, then the two train bytes; nothing is stored unless
    // all were there.
    if (!ReadVehicleCreateFields(reader, fields) || !reader.ReadUInt8(flags) || !reader.ReadUInt8(track))
        return false;
    ApplyVehicleCreateFields(fields);
    m_trainFlag = (flags & FlagTrain) != 0;
    m_derailed = (flags & FlagDerailed) != 0;
    m_headlights = (flags & FlagHeadlights) != 0;
    m_taillights = (flags & FlagTaillights) != 0;
    m_track = track;
    return true;
}

bool CServerTrain::WriteCreatePacket(CBinaryWriter& writer)
{
    return CServerVehicle::WriteCreatePacket(writer) && writer.WriteUInt8(GetFlagByte()) && writer.WriteUInt8(m_track);
}

bool CServerTrain::ReadSyncPacket(CBinaryReader& reader)
{
    uint8_t flags = 0;
    if (!reader.ReadUInt8(flags))
        return false;
    // Only the derailed bit is the syncer's to change; the lights and the train flag are the
    // scripts'.
    if ((flags & FlagDerailed) != 0) {
        // Bypasses the vehicle's sync fields: a derailed record carries only the physical's matrix
        // and velocities, and health and damage stay as they were.
        if (!CServerPhysical::ReadSyncPacket(reader))
            return false;
        m_derailed = true;
        return true;
    }
    float position = 0.0f;
    float speed = 0.0f;
    if (!reader.ReadSingle(position) || !reader.ReadSingle(speed) || !CNetObject::ReadSyncPacket(reader))
        return false;
    m_derailed = false;
    m_trackPosition = position;
    m_speed = speed;
    return true;
}

bool CServerTrain::WriteSyncPacket(CBinaryWriter& writer)
{
    if (!writer.WriteUInt8(GetFlagByte()))
        return false;
    if (m_derailed)
        return CServerPhysical::WriteSyncPacket(writer);
    return writer.WriteSingle(m_trackPosition) && writer.WriteSingle(m_speed) && CNetObject::WriteSyncPacket(writer);
}
