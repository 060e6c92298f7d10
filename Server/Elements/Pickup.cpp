/*
 * Sets a pickup up as a net object that is streamed by distance but has no syncer and sends no
 * sync, and reads and writes its create record. Its position lives in its own field rather than in
 * an entity matrix, and the create record carries the base fields, then position, model, type and
 * value.
 */
#include "Elements/Pickup.h"

#include "RovaServer.h"
#include "RovaServerManager.h"

#include "Engine/CorvaneStream.h"

using namespace Corvane3D;

CServerPickup::CServerPickup(CRovaServerManager* manager) : CNetObject(manager)
{
    SetType(ELEMENT_PICKUP);
    SetNetFlag(NETOBJECT_FIND_SYNCER, false);
    SetNetFlag(NETOBJECT_SEND_SYNC, false);
    SetNetFlag(NETOBJECT_DISTANCE_STREAMING, true);
    if (manager) {
        const CServerSettings& settings = manager->GetGameServer()->GetSettings();
        SetStreamInDistance(settings.m_pickupStreamInDistance);
        SetStreamOutDistance(settings.m_pickupStreamOutDistance);
        SetReflectedClass(manager->GetElementClasses().pickup);
    }
}

bool CServerPickup::SetPosition(const CVector3D& position)
{
    m_position = position;
    return true;
}

bool CServerPickup::GetPosition(CVector3D& position) const
{
    position = m_position;
    return true;
}

bool CServerPickup::ReadCreatePacket(CBinaryReader& reader)
{
    // Read into locals and stored only when every field was there, so a short record leaves the
    // pickup as it was.
    CVector3D position;
    int32_t model = 0;
    uint8_t type = 0;
    int32_t value = 0;
    if (!CNetObject::ReadCreatePacket(reader) || !reader.ReadVector3D(position) || !reader.ReadInt32(model) ||
        !reader.ReadUInt8(type) || !reader.ReadInt32(value))
        return false;
    m_position = position;
    m_model = model;
    m_pickupType = type;
    m_value = value;
    return true;
}

bool CServerPickup::WriteCreatePacket(CBinaryWriter& writer)
{
    return CNetObject::WriteCreatePacket(writer) && writer.WriteVector3D(m_position) && writer.WriteInt32(m_model) &&
           writer.WriteUInt8(m_pickupType) && writer.WriteInt32(m_value);
}
