/*
 * Each blip carries its position, flags, size and value in the create record after the common
 * head, and only its position in the sync record ahead of the common sync fields. GetPosition
 * prefers a transformable parent's position, so both records send where an attached blip shows.
 * ReadSyncPacket leaves the stored vector alone while a parent is set.
 */
#include "Elements/Blip.h"

#include "RovaServerManager.h"

#include "Engine/CorvaneStream.h"

using namespace Corvane3D;

// With no manager the blip keeps the net object's default stream distances and reflected class.
CServerBlip::CServerBlip(CRovaServerManager* manager) : CNetObject(manager)
{
    SetType(ELEMENT_BLIP);
    SetNetFlag(NETOBJECT_FIND_SYNCER, false);
    SetNetFlag(NETOBJECT_SEND_SYNC, true);
    SetNetFlag(NETOBJECT_DISTANCE_STREAMING, true);
    SetNetFlag(NETOBJECT_ONLY_SYNC_IF_DETACHED, true);
    if (manager) {
        SetStreamInDistance(manager->GetStreamInDistance());
        SetStreamOutDistance(manager->GetStreamOutDistance());
        SetReflectedClass(manager->GetElementClasses().blip);
    }
}

bool CServerBlip::SetPosition(const CVector3D& position)
{
    m_position = position;
    return true;
}

bool CServerBlip::GetPosition(CVector3D& position) const
{
    const CNetObject* parent = GetParent();
    // Falls back to the own position when the parent is not transformable or gives no position.
    if (parent && parent->IsType(ELEMENT_TRANSFORMABLE) && parent->GetPosition(position))
        return true;
    position = m_position;
    return true;
}

void CServerBlip::SetIconOrColour(int32_t icon, int32_t colour)
{
    // Example: icon 5 sets value 5 and FlagIcon; icon 0 with colour 0xFF0000FF sets that value and
    // clears FlagIcon. The switch bits stay either way.
    if (icon != 0) {
        m_value = uint32_t(icon);
        m_flags |= FlagIcon;
    } else {
        m_value = uint32_t(colour);
        m_flags &= uint8_t(~FlagIcon);
    }
}

bool CServerBlip::ReadCreatePacket(CBinaryReader& reader)
{
    CVector3D position;
    uint8_t flags = 0;
    uint8_t size = 0;
    uint32_t value = 0;
    // Fields go into locals first, so a short record leaves the blip's own fields as they were.
    if (!CNetObject::ReadCreatePacket(reader) || !reader.ReadVector3D(position) || !reader.ReadUInt8(flags) ||
        !reader.ReadUInt8(size) || !reader.ReadUInt32(value))
        return false;
    m_position = position;
    m_flags = flags;
    m_size = size;
    m_value = value;
    return true;
}

bool CServerBlip::WriteCreatePacket(CBinaryWriter& writer)
{
    CVector3D position;
    GetPosition(position);
    return CNetObject::WriteCreatePacket(writer) && writer.WriteVector3D(position) && writer.WriteUInt8(m_flags) &&
           writer.WriteUInt8(m_size) && writer.WriteUInt32(m_value);
}

bool CServerBlip::ReadSyncPacket(CBinaryReader& reader)
{
    CVector3D position;
    if (!reader.ReadVector3D(position) || !CNetObject::ReadSyncPacket(reader))
        return false;
    // An attached blip follows its parent; the vector is not its own.
    if (!GetParent())
        m_position = position;
    return true;
}

bool CServerBlip::WriteSyncPacket(CBinaryWriter& writer)
{
    CVector3D position;
    GetPosition(position);
    return writer.WriteVector3D(position) && CNetObject::WriteSyncPacket(writer);
}
